-- Events with listener lists, and the three frame events the host raises
-- every frame through HostFrame (see the host's per-frame component).

ScriptEvent = {}
ScriptEvent.__index = ScriptEvent

function ScriptEvent.New(name)
    return setmetatable({ name = name, listeners = {}, raising = 0 }, ScriptEvent)
end

-- Adds fn (called as fn(self, ...) when self is given); adding the same pair
-- twice keeps one entry.
function ScriptEvent:Add(fn, self_)
    assert(type(fn) == "function", "ScriptEvent:Add needs a function")
    for _, l in ipairs(self.listeners) do
        if l.fn == fn and l.self == self_ and not l.removed then return end
    end
    table.insert(self.listeners, { fn = fn, self = self_ })
end

-- Removing during a raise takes effect at once: the listener is not called
-- again, not even later in the same raise.
function ScriptEvent:Remove(fn, self_)
    for i, l in ipairs(self.listeners) do
        if l.fn == fn and l.self == self_ and not l.removed then
            l.removed = true
            if self.raising == 0 then table.remove(self.listeners, i) end
            return
        end
    end
end

function ScriptEvent:Count()
    local n = 0
    for _, l in ipairs(self.listeners) do
        if not l.removed then n = n + 1 end
    end
    return n
end

-- Calls every listener; one that raises is logged and the others still run.
function ScriptEvent:Raise(...)
    self.raising = self.raising + 1
    local list = self.listeners
    local n = #list
    for i = 1, n do
        local l = list[i]
        if not l.removed then
            local ok, err
            if l.self ~= nil then
                ok, err = xpcall(l.fn, debug.traceback, l.self, ...)
            else
                ok, err = xpcall(l.fn, debug.traceback, ...)
            end
            if not ok then print_error(self.name .. " listener failed: " .. tostring(err)) end
        end
    end
    self.raising = self.raising - 1
    if self.raising == 0 then
        for i = #list, 1, -1 do
            if list[i].removed then table.remove(list, i) end
        end
    end
end

UpdateEvent = ScriptEvent.New("UpdateEvent")
LateUpdateEvent = ScriptEvent.New("LateUpdateEvent")
FixedUpdateEvent = ScriptEvent.New("FixedUpdateEvent")

-- Frame time as the last update saw it.
FrameTime = { deltaTime = 0, unscaledDeltaTime = 0, fixedDeltaTime = 0.02, frameCount = 0 }

HostFrame = {
    update = function(dt, unscaledDt)
        FrameTime.deltaTime = dt
        FrameTime.unscaledDeltaTime = unscaledDt
        FrameTime.frameCount = FrameTime.frameCount + 1
        UpdateEvent:Raise(dt, unscaledDt)
    end,
    lateUpdate = function()
        LateUpdateEvent:Raise()
    end,
    fixedUpdate = function(fixedDt)
        FrameTime.fixedDeltaTime = fixedDt
        FixedUpdateEvent:Raise(fixedDt)
    end,
}

return ScriptEvent
