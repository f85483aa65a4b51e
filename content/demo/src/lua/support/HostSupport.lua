-- The host's own support scripts start here: the value types the host hands
-- across, the frame events, the waits on host time and a few helpers. The
-- update phase requires this module once, before the patcher runs.

local valueTypes = { "Vector2", "Vector3", "Vector4", "Color", "Quaternion" }
for _, name in ipairs(valueTypes) do
    local class = require("types." .. name)
    -- Tables the host pushes for this kind get the class as metatable, so
    -- they have the same operators as tables made by scripts.
    HostBinder.setValueTypeMetatable(name, class)
end

require "misc.Class"
require "misc.ScriptEvent"
require "misc.Routines"
require "base.List"
require "reflect.Reflect"
require "json.JsonUtil"

-- True for nil and for host objects that have been destroyed (`obj == nil`
-- cannot tell a destroyed object apart).
IsMissing = HostBinder.isMissing

return true
