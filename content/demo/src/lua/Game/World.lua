-- The demo's world: a floor of tiles, three overlapping sprites and a corner
-- view, seen by the scene's "WorldCamera". A drag of the first finger pans
-- the camera; a tap and the Space key are reported. Game/Motion runs the
-- world's physics, tweens and animator.
local Motion = require("Game/Motion")

local World = {}

local function manager(name)
    return Engine.SceneObject.Find("GameManager"):GetComponent(name)
end

local function xy(v)
    return string.format("(%.2f, %.2f)", v.x, v.y)
end

local function pixels(v)
    return string.format("(%.0f, %.0f)", v.x, v.y)
end

-- The world point under a screen point, in the camera's plane of the sprites.
local function toWorld(camera, screen)
    local depth = -camera.transform.position.z
    return camera:ScreenToWorldPoint(Vector3.New(screen.x, screen.y, depth))
end

local function logScreen(camera)
    local Screen = Engine.Screen
    print_log(string.format("world: screen %dx%d at %d dpi", Screen.width, Screen.height, Screen.dpi))
    local centre = Vector3.New(Screen.width / 2, Screen.height / 2, 0)
    local world = toWorld(camera, centre)
    local back = camera:WorldToScreenPoint(world)
    print_log("world: screen centre " .. pixels(centre) .. " is world " .. xy(world)
        .. ", back to screen " .. pixels(back))
end

-- The corner camera draws the sprites (not the floor) into its own render
-- texture; the framed quad in the screen's top right corner shows it, over
-- everything else, and goes with the main camera.
local function showCornerView(world, camera)
    local cornerCamera = world.transform:Find("CornerCamera"):GetComponent("Camera")
    local view = world.transform:Find("CornerView")
    view.transform:SetParent(camera.transform, false)
    local material = view:GetComponent("MeshRenderer").material
    material.mainTexture = cornerCamera.targetTexture
    material.renderQueue = 3100
    view.transform:Find("CornerFrame"):GetComponent("MeshRenderer").material.renderQueue = 3100
    local target = cornerCamera.targetTexture
    print_log(string.format("world: CornerCamera draws into a %dx%d render texture",
        target.width, target.height))
end

-- Follows the first finger each frame: a moved one pans the camera (the
-- world stays under the finger), a quick lift without a move and without a
-- second finger is a tap (a hold or a spread's still finger is none).
local function watchInput(world, camera)
    local Input = Engine.Input
    local disc = world.transform:Find("Disc")
    local dragged, panned = false, Vector3.New(0, 0, 0)
    local began, fingers = 0, 1
    while true do
        Routines.Frames(1)
        if Input.touchCount > 0 then
            local touch = Input.GetTouch(0)
            local phase = touch.phase
            fingers = math.max(fingers, Input.touchCount)
            if phase == Engine.TouchPhase.Began then
                dragged, panned = false, Vector3.New(0, 0, 0)
                began, fingers = Engine.Time.unscaledTime, Input.touchCount
            elseif phase == Engine.TouchPhase.Moved then
                local at, delta = touch.position, touch.delta
                local now = toWorld(camera, at)
                local before = toWorld(camera, Vector3.New(at.x - delta.x, at.y - delta.y, 0))
                local p = camera.transform.position
                camera.transform.position =
                    Vector3.New(p.x + before.x - now.x, p.y + before.y - now.y, p.z)
                panned = Vector3.New(panned.x + before.x - now.x, panned.y + before.y - now.y, 0)
                dragged = true
            elseif phase == Engine.TouchPhase.Ended then
                if dragged then
                    print_log("world: camera panned by " .. xy(panned) .. " to "
                        .. xy(camera.transform.position))
                    print_log("world: tinted sprite Disc at screen "
                        .. pixels(camera:WorldToScreenPoint(disc.transform.position)))
                elseif fingers == 1 and Engine.Time.unscaledTime - began < 0.5 then
                    print_log("world: tap at screen " .. pixels(touch.position) .. " is world "
                        .. xy(toWorld(camera, touch.position)))
                end
            end
        end
        if Input.KeyWentDown(Engine.KeyCode.Space) then
            print_log("world: key Space went down")
        end
    end
end

function World.Start()
    manager("ResourceManager"):LoadTemplate("world@World", function(template)
        if not template then
            print_error("world: the template world@World did not load")
            return
        end
        local world = Engine.Instantiate(template)
        local camera = Engine.Camera.main
        if not camera then
            print_error("world: no main camera")
            return
        end
        logScreen(camera)
        showCornerView(world, camera)
        Routines.Start(watchInput, world, camera)
        Motion.Start(world, camera)
    end)
end

return World
