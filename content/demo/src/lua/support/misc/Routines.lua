-- Coroutines that wait on host time. Start one with Routines.Start(fn, ...);
-- inside it, the waits below suspend it until the host resumes it.

Routines = {}

local function report(co, ok, err)
    if not ok then print_error("routine failed: " .. debug.traceback(co, tostring(err))) end
end

function Routines.Start(fn, ...)
    local co = coroutine.create(fn)
    report(co, coroutine.resume(co, ...))
    return co
end

-- Waits `n` frames (at least one).
function Routines.Frames(n)
    HostWaits.frames(n or 1)
    return coroutine.yield()
end

-- Waits `seconds` of scaled game time.
function Routines.Seconds(seconds)
    HostWaits.seconds(seconds)
    return coroutine.yield()
end

-- Waits `seconds` of real time, whatever the time scale.
function Routines.RealSeconds(seconds)
    HostWaits.realSeconds(seconds)
    return coroutine.yield()
end

-- Waits for the next fixed step.
function Routines.FixedStep()
    HostWaits.fixedStep()
    return coroutine.yield()
end

-- Waits for the end of the current frame.
function Routines.EndOfFrame()
    HostWaits.endOfFrame()
    return coroutine.yield()
end

-- Waits until the host's asynchronous operation `op` is done.
function Routines.Operation(op)
    HostWaits.operation(op)
    return coroutine.yield()
end

return Routines
