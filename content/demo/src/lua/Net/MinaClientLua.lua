-- The demo's side of the game-server connection. The host calls Init once the
-- main phase has started; from then on everything arrives through Event:
-- "onConnectStatus" (a bool) and "OnNetPacket" (event id, call id, body).
-- Bodies both ways are protocol-buffer messages of proto/demo.proto, whose
-- compiled descriptor set travels as the text asset proto@demo.pb.
require("Net/Event")
local Config = require("Info/DemoConfig")

local SCHEMA = "proto@demo.pb"

MinaClientLua = MinaClientLua or {}

-- The requests of the demo's exchange; the replies the development server
-- scripts for them come back under the same event ids.
local PLAIN, ZIPPED, TEXT, PUSH = 1001, 1002, 1003, 2001

local pending = {}
local pushes = 0

local function client()
    return Mina.MinaClient.app
end

local function finishIfDone()
    if next(pending) == nil and pushes > 0 then
        print_log("MinaClientLua: every request answered and a push received; closing")
        client():Close()
        Network.Open()
    end
end

-- A decoded message as one line: keys in order, arrays in order, byte
-- strings that are not plain text in hex.
local function show(v)
    if type(v) == "table" then
        local parts = {}
        if #v > 0 then
            for _, x in ipairs(v) do
                parts[#parts + 1] = show(x)
            end
        else
            local keys = {}
            for k in pairs(v) do
                keys[#keys + 1] = k
            end
            table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
            for _, k in ipairs(keys) do
                parts[#parts + 1] = tostring(k) .. " = " .. show(v[k])
            end
        end
        return "{" .. table.concat(parts, ", ") .. "}"
    elseif type(v) == "string" and v:find("[^%w%p ]") then
        return "0x" .. v:gsub(".", function(c) return string.format("%02x", c:byte()) end)
    end
    return tostring(v)
end

local function request(ask, wanted)
    return pb.encode("demo.Request", {ask = ask, edition = 1, wanted = wanted})
end

local function sendAll()
    local c = client()
    local id = c:SendClientCall(PLAIN, request("plain", {1, 2}), false, false)
    pending[PLAIN] = id
    print_log("MinaClientLua: SendClientCall(" .. PLAIN .. ") sent as call " .. id)
    id = c:SendClientCallWithZip(ZIPPED, request("zipped and encrypted", {3}), true, true)
    pending[ZIPPED] = id
    print_log("MinaClientLua: SendClientCallWithZip(" .. ZIPPED .. ") sent as call " .. id)
    id = c:SendClienCallByString(TEXT, request("text", {}), false, false)
    pending[TEXT] = id
    print_log("MinaClientLua: SendClienCallByString(" .. TEXT .. ") sent as call " .. id)
end

-- The message of a body, or nil after logging why it is not one.
local function decoded(typeName, what, body)
    local message, err = pb.decode(typeName, body)
    if message == nil then
        print_error("MinaClientLua: " .. what .. " is not a " .. typeName .. ": " .. err)
    end
    return message
end

local function onConnectStatus(ok)
    if ok then
        print_log("MinaClientLua: connected to the game server")
        sendAll()
    else
        print_warning("MinaClientLua: no connection to the game server at "
            .. Config.gameHost .. ":" .. Config.gamePort
            .. " (scripts/demo.sh starts tools/devserver there)")
    end
end

local function onNetPacket(eventId, callId, body)
    if eventId == PUSH then
        pushes = pushes + 1
        local what = "push " .. eventId
        local push = decoded("demo.Push", what, body)
        if push then
            print_log("MinaClientLua: " .. what .. ": demo.Push " .. show(push))
        end
    elseif pending[eventId] then
        local what = "reply " .. eventId .. " to call " .. callId
        local reply = decoded("demo.Reply", what, body)
        if reply then
            print_log("MinaClientLua: " .. what .. ": demo.Reply " .. show(reply))
        end
        pending[eventId] = nil
    else
        print_warning("MinaClientLua: unexpected message " .. eventId .. " (call " .. callId .. ")")
    end
    finishIfDone()
end

function MinaClientLua.Init()
    if MinaClientLua.started then
        return
    end
    MinaClientLua.started = true
    Event.AddListener("onConnectStatus", onConnectStatus)
    Event.AddListener("OnNetPacket", onNetPacket)
    -- The message types first: nothing can be sent or read without them.
    LuaFramework.Util.GetjsonFile(SCHEMA, function(bytes)
        local ok, err = pb.load(bytes)
        if not ok then
            print_error("MinaClientLua: the message types of " .. SCHEMA .. " (" .. #bytes .. " bytes) do not load: " .. err)
            return
        end
        local count = 0
        for _, _, kind in pb.types() do
            if kind == "message" then
                count = count + 1
            end
        end
        print_log("MinaClientLua: " .. count .. " message types loaded from " .. SCHEMA)
        print_log("MinaClientLua: connecting to " .. Config.gameHost .. ":" .. Config.gamePort)
        client():ConnectServer(Config.gameHost, Config.gamePort)
    end)
end

return MinaClientLua
