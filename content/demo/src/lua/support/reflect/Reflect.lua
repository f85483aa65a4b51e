-- Looking into values at run time: sorted field names, and a readable dump
-- for logs.

Reflect = {}

function Reflect.Fields(t)
    local names = {}
    for k in pairs(t) do names[#names + 1] = tostring(k) end
    table.sort(names)
    return names
end

function Reflect.HasMethod(value, name)
    local ok, f = pcall(function() return value[name] end)
    return ok and type(f) == "function"
end

function Reflect.Dump(value, depth)
    depth = depth or 2
    if type(value) ~= "table" or depth <= 0 then return tostring(value) end
    local parts = {}
    for _, k in ipairs(Reflect.Fields(value)) do
        local v = value[k]
        if v == nil then v = value[tonumber(k)] end
        parts[#parts + 1] = k .. " = " .. Reflect.Dump(v, depth - 1)
    end
    return "{" .. table.concat(parts, ", ") .. "}"
end

return Reflect
