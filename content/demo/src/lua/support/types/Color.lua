-- RGBA colour with components from 0 to 1.

Color = {}
Color.__index = Color

function Color.New(r, g, b, a)
    return setmetatable({ r = r or 0, g = g or 0, b = b or 0, a = a or 1 }, Color)
end

setmetatable(Color, { __call = function(_, r, g, b, a) return Color.New(r, g, b, a) end })

function Color:Clone() return Color.New(self.r, self.g, self.b, self.a) end

function Color.Lerp(x, y, t)
    t = t < 0 and 0 or (t > 1 and 1 or t)
    return Color.New(x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t,
        x.a + (y.a - x.a) * t)
end

Color.__add = function(x, y) return Color.New(x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a) end
Color.__sub = function(x, y) return Color.New(x.r - y.r, x.g - y.g, x.b - y.b, x.a - y.a) end
Color.__mul = function(x, y)
    if type(x) == "number" then x, y = y, x end
    if type(y) == "number" then return Color.New(x.r * y, x.g * y, x.b * y, x.a * y) end
    return Color.New(x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a)
end
Color.__div = function(x, d) return Color.New(x.r / d, x.g / d, x.b / d, x.a / d) end
Color.__eq = function(x, y)
    local d = x - y
    return d.r * d.r + d.g * d.g + d.b * d.b + d.a * d.a < 1e-10
end
Color.__tostring = function(x)
    return string.format("RGBA(%f, %f, %f, %f)", x.r, x.g, x.b, x.a)
end

function Color.white() return Color.New(1, 1, 1, 1) end
function Color.black() return Color.New(0, 0, 0, 1) end
function Color.clear() return Color.New(0, 0, 0, 0) end
function Color.red() return Color.New(1, 0, 0, 1) end
function Color.green() return Color.New(0, 1, 0, 1) end
function Color.blue() return Color.New(0, 0, 1, 1) end

return Color
