-- The world's moving parts: a crate falling onto the ground, a mover crossing
-- a gate, an L-shaped rock and a beacon probed once a second, and a sign that
-- the first touch on it moves, then shows, with the animator's states logged.
local Motion = {}

local function xy(v)
    return string.format("(%.2f, %.2f)", v.x, v.y)
end

local function names(colliders)
    local list = {}
    for _, c in ipairs(colliders) do
        list[#list + 1] = c.sceneObject.name
    end
    table.sort(list)
    return #list > 0 and table.concat(list, ", ") or "nothing"
end

local function probe(world, second)
    local Physics = Engine.Physics
    local crate = world.transform:Find("Crate")
    local body = crate:GetComponent("Body")
    local v = body.velocity
    local resting = math.abs(v.x) < 0.01 and math.abs(v.y) < 0.01
    print_log(string.format("motion: %d s crate at height %.2f, %s", second,
        crate.transform.position.y, resting and "at rest" or "falling"))
    local hit = Physics.RayCast(Vector2.New(-5, 7), Vector2.New(0, -1))
    print_log("motion: ray down from (-5.00, 7.00) hits "
        .. (hit and (hit.collider.sceneObject.name .. " at " .. xy(hit.point)) or "nothing"))
    local mover = world.transform:Find("Mover").transform.position
    print_log("motion: at the mover " .. xy(mover) .. ": "
        .. names(Physics.CollidersAt(Vector2.New(mover.x, mover.y))))
    local rock = world.transform:Find("Rock")
    local shape = rock:GetComponent("PolygonCollider")
    local base = rock.transform.position
    print_log(string.format("motion: rock holds its inside %s, its notch %s",
        tostring(shape:OverlapPoint(Vector2.New(base.x + 0.5, base.y + 0.5))),
        tostring(shape:OverlapPoint(Vector2.New(base.x + 1.5, base.y + 1.5)))))
    local beacon = world.transform:Find("Beacon").transform.position
    local ray = Engine.Physics3D.RayCast(Vector3.New(beacon.x, beacon.y, -10), Vector3.New(0, 0, 1))
    print_log("motion: 3D ray at the beacon hits "
        .. (ray and string.format("%s at distance %.2f", ray.collider.sceneObject.name, ray.distance)
            or "nothing"))
end

-- The first probe follows the first physics step, so the crate has begun
-- to fall.
local function probeEachSecond(world)
    Routines.FixedStep()
    local second = 0
    while true do
        probe(world, second)
        Routines.Seconds(1)
        second = second + 1
    end
end

-- Logs the animator's state each frame until the one-shot state has run once.
local function showSign(animator)
    animator:SetInteger("state", 12)
    local last = ""
    for _ = 1, 200 do
        Routines.Frames(1)
        local line = string.format("%s %.2f", animator.stateName, animator.normalizedTime)
        if line ~= last then
            print_log("motion: sign animator " .. line)
            last = line
        end
        if animator.stateName == "Show" and animator.normalizedTime > 1 then
            return
        end
    end
end

local function moveSign(world, camera)
    local Input = Engine.Input
    local sign = world.transform:Find("Sign")
    local shape = sign:GetComponent("BoxCollider")
    local animator = sign:GetComponent("Animator")
    print_log("motion: sign animator " .. animator.stateName .. ", particles playing "
        .. tostring(sign:GetComponent("ParticleSystem").isPlaying))
    -- Waits for a touch that begins on the sign.
    while true do
        Routines.Frames(1)
        if Input.touchCount > 0 then
            local touch = Input.GetTouch(0)
            if touch.phase == Engine.TouchPhase.Began then
                local at = camera:ScreenToWorldPoint(Vector3.New(touch.position.x, touch.position.y,
                    -camera.transform.position.z))
                if shape:OverlapPoint(Vector2.New(at.x, at.y)) then
                    break
                end
            end
        end
    end
    local Tween = Tweening.Tween
    local moved = false
    Tween.Move(sign.transform, {x = 4, y = 3.5, z = 0}, 0.3, function()
        print_log("motion: sign move 1 done at " .. xy(sign.transform.position))
        moved = true
    end):SetEase(Tweening.Ease.OutBack)
    while not moved do
        Routines.Frames(1)
    end
    local second = Tween.Move(sign.transform, {x = 4, y = -4, z = 0}, 1, function()
        print_log("motion: sign move 2 done")
    end)
    second:Kill()
    print_log("motion: sign move 2 killed, active " .. tostring(second:IsActive()))
    Tween.Move(sign.transform, {x = 4, y = 3.5, z = 0}, 5, function()
        print_log("motion: sign move 3 done at " .. xy(sign.transform.position))
    end):Complete()
    showSign(animator)
end

-- The mover crosses the gate at its template velocity and stops once clear
-- of it, so it stays in view.
local function stopMover(world)
    local mover = world.transform:Find("Mover")
    local body = mover:GetComponent("Body")
    while mover.transform.position.x < 7 do
        Routines.FixedStep()
    end
    body.velocity = Vector2.New(0, 0)
    print_log("motion: mover stopped past the gate at " .. xy(mover.transform.position))
end

function Motion.Start(world, camera)
    Routines.Start(stopMover, world)
    Routines.Start(probeEachSecond, world)
    Routines.Start(moveSign, world, camera)
end

return Motion
