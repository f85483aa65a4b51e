-- Where the demo finds its development servers (tools/devserver and
-- tools/updateserver, which scripts/demo.sh starts on these ports). Tests that
-- start the servers on other ports hand them over through the environment.
local function port(name, default)
    local value = tonumber(os.getenv(name) or "")
    if value then
        return value
    end
    return default
end

local host = os.getenv("PORTCITY_DEMO_HOST") or "127.0.0.1"

return {
    gameHost = host,
    gamePort = port("PORTCITY_DEMO_GAME_PORT", 6690),
    socketHost = host,
    socketPort = port("PORTCITY_DEMO_SOCKET_PORT", 6691),
    updateUrl = "http://" .. host .. ":" .. port("PORTCITY_DEMO_UPDATE_PORT", 6692) .. "/",
}
