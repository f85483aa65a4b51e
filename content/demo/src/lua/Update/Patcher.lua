-- The update phase of the demo. A real game compares its file list with the
-- update server here and downloads what changed; the demo ships everything
-- in its package, so there is nothing to fetch yet.

local function persistentScripts()
    local util = LuaFramework.Util
    local folder = util.DataPath .. "lua"
    return util.DirExists(folder), folder
end

function Main(language)
    print_log("Patcher: Main(" .. tostring(language) .. "): checking for a content update")
    local present, folder = persistentScripts()
    if present then
        print_log("Patcher: scripts found in " .. folder .. "; they take precedence")
    else
        print_log("Patcher: no downloaded content; nothing to download yet")
    end
    local gameManager = Engine.SceneObject.Find("GameManager"):GetComponent("GameManager")
    print_log("Patcher: content is current, handing over to the main phase")
    gameManager:OnResourceInited()
end
