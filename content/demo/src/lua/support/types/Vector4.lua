-- Four-component vector with value semantics for scripts.

local sqrt = math.sqrt

Vector4 = {}
Vector4.__index = Vector4

function Vector4.New(x, y, z, w)
    return setmetatable({ x = x or 0, y = y or 0, z = z or 0, w = w or 0 }, Vector4)
end

setmetatable(Vector4, { __call = function(_, x, y, z, w) return Vector4.New(x, y, z, w) end })

function Vector4:Clone() return Vector4.New(self.x, self.y, self.z, self.w) end
function Vector4:SqrMagnitude() return Vector4.Dot(self, self) end
function Vector4:Magnitude() return sqrt(Vector4.Dot(self, self)) end
function Vector4.Dot(a, b) return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w end

Vector4.__add = function(a, b) return Vector4.New(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w) end
Vector4.__sub = function(a, b) return Vector4.New(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w) end
Vector4.__unm = function(a) return Vector4.New(-a.x, -a.y, -a.z, -a.w) end
Vector4.__mul = function(a, b)
    if type(a) == "number" then a, b = b, a end
    return Vector4.New(a.x * b, a.y * b, a.z * b, a.w * b)
end
Vector4.__div = function(a, d) return Vector4.New(a.x / d, a.y / d, a.z / d, a.w / d) end
Vector4.__eq = function(a, b) return (a - b):SqrMagnitude() < 1e-10 end
Vector4.__tostring = function(a)
    return string.format("(%f, %f, %f, %f)", a.x, a.y, a.z, a.w)
end

function Vector4.zero() return Vector4.New(0, 0, 0, 0) end
function Vector4.one() return Vector4.New(1, 1, 1, 1) end

return Vector4
