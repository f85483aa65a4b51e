-- The main phase of the demo. This file runs once at start-up and again
-- before every focus, pause and quit notice, so it only defines functions;
-- the work happens in Main().

require("Panels/DemoPanel")
local Welcome = require("Game/Welcome")
local World = require("Game/World")
-- The connection modules the host calls by name (MinaClientLua, Network, Event).
require("Net/MinaClientLua")
require("Net/Network")

local function manager(name)
    return Engine.SceneObject.Find("GameManager"):GetComponent(name)
end

local function makePool()
    local gm = LuaFramework.GameManager
    gm.CreateObjPool("coins", "pool@Coin", 2, 4, function(poolName)
        if not gm.HasPool(poolName) then
            print_error("Main: pool " .. poolName .. " was not made")
            return
        end
        local taken = {}
        for i = 1, 5 do
            taken[i] = gm.GetPoolObject(poolName)
        end
        print_log("Main: pool " .. poolName .. " handed out " .. #taken .. " of at most 4 coins")
        for _, coin in ipairs(taken) do
            gm.ReturnObjectToPool(poolName, coin)
        end
        print_log("Main: pool " .. poolName .. " has its coins back")
    end)
end

function Main()
    print_log("Main: the main phase runs")
    Welcome.Run()
    manager("PanelManager"):CreatePanel("Demo", function(panel)
        print_log("Main: panel " .. panel.name .. " is up")
    end)
    makePool()
    World.Start()
end

function OnApplicationFocus(flag)
    print_log("Main: OnApplicationFocus(" .. tostring(flag) .. ")")
end

function OnApplicationPause(flag)
    print_log("Main: OnApplicationPause(" .. tostring(flag) .. ")")
end

function OnApplicationQuit()
    print_log("Main: OnApplicationQuit, goodbye")
end
