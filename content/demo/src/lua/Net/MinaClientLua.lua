-- The demo's side of the game-server connection. The host calls Init once the
-- main phase has started; from then on everything arrives through Event:
-- "onConnectStatus" (a bool) and "OnNetPacket" (event id, call id, body).
require("Net/Event")
local Config = require("Info/DemoConfig")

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

local function sendAll()
    local c = client()
    local id = c:SendClientCall(PLAIN, '{"ask":"plain"}', false, false)
    pending[PLAIN] = id
    print_log("MinaClientLua: SendClientCall(" .. PLAIN .. ") sent as call " .. id)
    id = c:SendClientCallWithZip(ZIPPED, '{"ask":"zipped and encrypted"}', true, true)
    pending[ZIPPED] = id
    print_log("MinaClientLua: SendClientCallWithZip(" .. ZIPPED .. ") sent as call " .. id)
    id = c:SendClienCallByString(TEXT, '{"ask":"text"}', false, false)
    pending[TEXT] = id
    print_log("MinaClientLua: SendClienCallByString(" .. TEXT .. ") sent as call " .. id)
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
        print_log("MinaClientLua: push " .. eventId .. ": " .. body)
    elseif pending[eventId] then
        print_log("MinaClientLua: reply " .. eventId .. " to call " .. callId .. ": " .. body)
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
    print_log("MinaClientLua: connecting to " .. Config.gameHost .. ":" .. Config.gamePort)
    client():ConnectServer(Config.gameHost, Config.gamePort)
end

return MinaClientLua
