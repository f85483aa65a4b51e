-- The part of the main phase that a content update replaces: it says which
-- version of the content is running. This is version 2, which the demo's
-- update server delivers; it also shows a template that only the update brings.
local Welcome = {}

Welcome.version = 2

local function resourceManager()
    return Engine.SceneObject.Find("GameManager"):GetComponent("ResourceManager")
end

function Welcome.Run()
    print_log("Welcome: content version " .. Welcome.version .. " (updated)")
    resourceManager():LoadTemplate("news@Banner", function(template)
        if template == nil then
            print_error("Welcome: the template news@Banner of the update did not load")
            return
        end
        local banner = Engine.Instantiate(template)
        print_log("Welcome: " .. banner.name .. " from the update is up")
    end)
end

return Welcome
