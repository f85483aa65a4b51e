-- The scripts' message bus: the host hands connection statuses and server
-- messages to Event.Brocast, and the game's modules listen by name.
Event = Event or { events = {} }

local function named(name)
    local e = Event.events[name]
    if not e then
        e = ScriptEvent.New(name)
        Event.events[name] = e
    end
    return e
end

function Event.AddListener(name, fn, self_)
    named(name):Add(fn, self_)
end

function Event.RemoveListener(name, fn, self_)
    named(name):Remove(fn, self_)
end

-- Raised on the main thread; a failing listener is logged and the others run.
function Event.Brocast(name, ...)
    local e = Event.events[name]
    if e then
        e:Raise(...)
    end
end

return Event
