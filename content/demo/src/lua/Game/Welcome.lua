-- The part of the main phase that a content update replaces: it says which
-- version of the content is running.
local Welcome = {}

Welcome.version = 1

function Welcome.Run()
    print_log("Welcome: content version " .. Welcome.version .. " (as packaged)")
end

return Welcome
