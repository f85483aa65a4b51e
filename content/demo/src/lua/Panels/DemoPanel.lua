-- The demo's one panel: made by PanelManager from the template DemoPanel of
-- the bundle "demo"; its LuaBehaviour calls Awake and Start here.

DemoPanel = DemoPanel or {}

function DemoPanel.Awake(go)
    print_log("DemoPanel.Awake: " .. go.name)
    local behaviour = go:GetComponent("LuaBehaviour")
    local button = go.transform:Find("StartButton")
    if behaviour.AddClick == nil then
        print_warning("DemoPanel: this host cannot bind click handlers yet")
        return
    end
    behaviour:AddClick(button.sceneObject, DemoPanel.OnStartClicked)
    print_log("DemoPanel: click handler added to " .. button.name)
end

function DemoPanel.Start()
    print_log("DemoPanel.Start")
end

function DemoPanel.OnStartClicked(button)
    print_log("DemoPanel: " .. button.name .. " clicked")
    -- A click takes a coin from the pool and puts it back.
    local coin = LuaFramework.GameManager.GetPoolObject("coins")
    if coin == nil then
        print_warning("DemoPanel: the coin pool is empty")
        return
    end
    print_log("DemoPanel: took " .. coin.name .. " from pool coins")
    LuaFramework.GameManager.ReturnObjectToPool("coins", coin)
    print_log("DemoPanel: returned it")
end

return DemoPanel
