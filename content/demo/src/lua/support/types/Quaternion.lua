-- Rotation quaternion (x, y, z, w). Euler angles are in degrees, applied
-- about z, then x, then y, as the host's transforms apply them.

local sin, cos, rad, sqrt = math.sin, math.cos, math.rad, math.sqrt

Quaternion = {}
Quaternion.__index = Quaternion

function Quaternion.New(x, y, z, w)
    return setmetatable({ x = x or 0, y = y or 0, z = z or 0, w = w or 1 }, Quaternion)
end

setmetatable(Quaternion, { __call = function(_, x, y, z, w) return Quaternion.New(x, y, z, w) end })

function Quaternion.identity() return Quaternion.New(0, 0, 0, 1) end

function Quaternion.AngleAxis(angle, axis)
    local n = axis:Normalize()
    local h = rad(angle) * 0.5
    local s = sin(h)
    return Quaternion.New(n.x * s, n.y * s, n.z * s, cos(h))
end

function Quaternion.Euler(x, y, z)
    if type(x) == "table" then x, y, z = x.x, x.y, x.z end
    local qx = Quaternion.AngleAxis(x, Vector3.New(1, 0, 0))
    local qy = Quaternion.AngleAxis(y, Vector3.New(0, 1, 0))
    local qz = Quaternion.AngleAxis(z, Vector3.New(0, 0, 1))
    return qy * qx * qz
end

function Quaternion.Dot(a, b) return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w end

function Quaternion:Normalize()
    local m = sqrt(Quaternion.Dot(self, self))
    if m < 1e-10 then return Quaternion.identity() end
    return Quaternion.New(self.x / m, self.y / m, self.z / m, self.w / m)
end

function Quaternion:Inverse() return Quaternion.New(-self.x, -self.y, -self.z, self.w) end

-- Quaternion * Quaternion composes; Quaternion * Vector3 rotates the vector.
Quaternion.__mul = function(a, b)
    if getmetatable(b) == Quaternion then
        return Quaternion.New(
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
            a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z)
    end
    local u = Vector3.New(a.x, a.y, a.z)
    local v = Vector3.New(b.x, b.y, b.z)
    local t = Vector3.Cross(u, v) * 2
    return v + t * a.w + Vector3.Cross(u, t)
end

Quaternion.__eq = function(a, b) return math.abs(Quaternion.Dot(a, b)) > 1 - 1e-6 end
Quaternion.__tostring = function(a)
    return string.format("(%f, %f, %f, %f)", a.x, a.y, a.z, a.w)
end

return Quaternion
