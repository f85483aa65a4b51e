-- Class helpers: class(name, super) makes a class table whose instances are
-- created with Class.New(...) (calling Class:ctor(...) when defined) and
-- whose missing fields are looked up in the super class.

function class(name, super)
    local cls = { __name = name, super = super }
    cls.__index = cls
    if super then setmetatable(cls, { __index = super }) end
    cls.New = function(...)
        local instance = setmetatable({}, cls)
        if instance.ctor then instance:ctor(...) end
        return instance
    end
    return cls
end

-- True when `value` is an instance of `cls` or of a class derived from it.
function IsKindOf(value, cls)
    if type(value) ~= "table" then return false end
    local c = getmetatable(value)
    while c do
        if c == cls then return true end
        c = c.super
    end
    return false
end

-- The class name of a class instance, else Lua's type name.
function TypeName(value)
    local mt = type(value) == "table" and getmetatable(value)
    if mt and mt.__name then return mt.__name end
    return type(value)
end

return class
