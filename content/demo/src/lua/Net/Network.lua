-- The demo's side of the template socket. The host hands every connection
-- event and message to Network.OnSocket as (id, buffer); the demo opens the
-- socket once the game-server exchange is over, sends one message and logs
-- the answer.
local Config = require("Info/DemoConfig")

Network = Network or {}

local Protocal = { Connect = 101, Exception = 102, Disconnect = 103 }
local HELLO, ANSWER = 3001, 3002

local function manager()
    return Engine.SceneObject.Find("GameManager"):GetComponent("NetworkManager")
end

function Network.Start()
    print_log("Network: Start")
end

function Network.Open()
    local appConst = LuaFramework.AppConst
    appConst.SocketAddress = Config.socketHost
    appConst.SocketPort = Config.socketPort
    print_log("Network: opening the template socket to " .. Config.socketHost .. ":" .. Config.socketPort)
    manager():SendConnect()
end

function Network.OnSocket(id, buffer)
    if id == Protocal.Connect then
        print_log("Network: template socket connected")
        local message = LuaFramework.ByteBuffer.New()
        message:WriteShort(HELLO)
        message:WriteString("hello from the demo")
        manager():SendMessage(message)
        print_log("Network: message " .. HELLO .. " sent")
    elseif id == Protocal.Exception or id == Protocal.Disconnect then
        print_log("Network: template socket closed (" .. id .. ")")
    elseif id == ANSWER then
        print_log("Network: message " .. id .. ": " .. buffer:ReadString())
    else
        print_warning("Network: unexpected message " .. id)
    end
end

function Network.Unload()
    print_log("Network: Unload")
end

return Network
