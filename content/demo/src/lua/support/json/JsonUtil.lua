-- JSON for scripts over the native cjson module: decoding that returns an
-- error instead of raising, and encoding.

local safe = require "cjson.safe"

JsonUtil = {}

-- The decoded value, or nil and the reason.
function JsonUtil.Decode(text)
    if type(text) ~= "string" then return nil, "JSON text expected, got " .. type(text) end
    return safe.decode(text)
end

-- The JSON text, or nil and the reason.
function JsonUtil.Encode(value)
    return safe.encode(value)
end

JsonUtil.null = safe.null

return JsonUtil
