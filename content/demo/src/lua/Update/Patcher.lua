-- The update phase of the demo: fetches the file list from the update server
-- (tools/updateserver), downloads the content archive it names, resuming a
-- transfer that broke off, unpacks it into the persistent folder, checks
-- every file against the list and then hands over to the main phase. Without
-- an update server the package content runs as it is.

local util = LuaFramework.Util

-- How often a transfer that ended incomplete is started again (it resumes
-- after the bytes already there).
local kMaxAttempts = 5
local kListName = "files.json"

local function log(text) print_log("Patcher: " .. text) end
local function warn(text) print_warning("Patcher: " .. text) end
local function fail(text) print_error("Patcher: " .. text) end

local function join(folder, name)
    if folder:sub(-1) == "/" then return folder .. name end
    return folder .. "/" .. name
end

local function percent(fraction)
    return string.format("%d%%", math.floor((fraction or 0) * 100 + 0.5))
end

local function deleteIfThere(path)
    if util.FileExists(path) then util.FileDelete(path) end
end

local function gameManagerObject()
    return Engine.SceneObject.Find("GameManager")
end

-- The servers' addresses; the info bundle is there in both phases.
local function demoConfig()
    return require("Info/DemoConfig")
end

-- The main phase starts once, whatever happened here.
local handedOver = false
local function handOver()
    if handedOver then return end
    handedOver = true
    log("handing over to the main phase")
    gameManagerObject():GetComponent("GameManager"):OnResourceInited()
end

-- A connection attempt, so a missing server is one clear line rather than
-- a failed download. Without the socket library the download finds out.
local function reachable(url)
    local host, port = url:match("^http://([^/:]+):(%d+)")
    local ok, socket = pcall(require, "socket")
    if not host or not ok or type(socket) ~= "table" or not socket.tcp then return true end
    local tcp = socket.tcp()
    tcp:settimeout(2)
    local connected, why = tcp:connect(host, tonumber(port))
    tcp:close()
    return connected ~= nil, why
end

-- Downloads `url` into `file` with the component `dl`, starting the transfer
-- again when it ends incomplete. Returns true once the file is complete.
-- Must run inside a routine: it waits for the callbacks frame by frame.
local function download(dl, url, file, label)
    for attempt = 1, kMaxAttempts do
        local final, failed = nil, false
        dl:DownLoad(url, file, function(code)
            if code == 0 then
                failed = true
            elseif code == 1 or code == 3 then
                final = code
            end
        end)
        local shown = -1
        while final == nil do
            Routines.Frames(1)
            local step = math.floor((dl.progress or 0) * 4)
            if step > shown and step < 4 then
                shown = step
                log(label .. " " .. percent(dl.progress))
            end
        end
        if final == 1 then
            log(label .. " 100% (" .. dl:GetfileLength() .. " bytes)")
            return true
        end
        if attempt < kMaxAttempts then
            log(string.format("%s broke off at %s%s; resuming (attempt %d of %d)", label,
                percent(dl.progress), failed and " (the transfer failed)" or "", attempt + 1,
                kMaxAttempts))
        end
    end
    return false
end

local function readList(file)
    local list, why = JsonUtil.Decode(util.GetFileText(file))
    if type(list) ~= "table" then return nil, "not JSON: " .. tostring(why) end
    local archive = list.archive
    if type(list.version) ~= "number" or type(archive) ~= "table" or type(archive.name) ~= "string"
        or not archive.name:match("^[%w%._%-]+$") or type(archive.md5) ~= "string"
        or type(archive.size) ~= "number" or type(list.files) ~= "table" then
        return nil, "expected version, archive {name, size, md5} and files"
    end
    for i, f in ipairs(list.files) do
        if type(f.name) ~= "string" or f.name:find("%.%.") or f.name:sub(1, 1) == "/"
            or type(f.md5) ~= "string" then
            return nil, "files[" .. i .. "]: expected a name inside the data folder and an md5"
        end
    end
    return list
end

-- The listed files that are missing or differ from the list.
local function differing(list, dataPath)
    local out = {}
    for _, f in ipairs(list.files) do
        local path = join(dataPath, f.name)
        if not util.FileExists(path) or util.md5file(path) ~= f.md5 then
            out[#out + 1] = f
        end
    end
    return out
end

-- Partial downloads belong to the list they were started from: one of an
-- earlier list, or longer than the archive now listed, can only be wrong.
local function deleteStale(folder, list, newList)
    local oldList = join(folder, kListName)
    local archive = join(folder, list.archive.name)
    if util.FileExists(oldList) then
        local old = readList(oldList)
        if old and (old.archive.name ~= list.archive.name or old.archive.md5 ~= list.archive.md5) then
            local stale = join(folder, old.archive.name)
            if util.FileExists(stale) then
                util.FileDelete(stale)
                log("deleted the stale partial download " .. old.archive.name
                    .. " (of content version " .. tostring(old.version) .. ")")
            end
        end
        util.FileDelete(oldList)
    end
    if util.FileExists(archive) and tonumber(util.GetFileLength(archive)) > list.archive.size then
        util.FileDelete(archive)
        log("deleted the stale partial download " .. list.archive.name
            .. " (longer than the archive listed)")
    end
    local moved, why = os.rename(newList, oldList)
    if not moved then
        warn("cannot keep the file list beside the download: " .. tostring(why))
    end
end

local function newZipper(zipFile, outDir)
    local Zipper = LuaFramework.Zipper or Zipper
    if Zipper.New then return Zipper.New(zipFile, outDir) end
    return Zipper(zipFile, outDir)
end

-- Unpacks the archive into the persistent folder; the zipper deletes it.
local function unpack(zipFile, outDir)
    local zipper = newZipper(zipFile, outDir)
    zipper:UnZipFile()
    local shown = -1
    while not zipper.isDone do
        local step = math.floor(zipper.progress * 4)
        if step > shown then
            shown = step
            log("unpacking " .. percent(zipper.progress))
        end
        Routines.Frames(1)
    end
    if zipper.isError then return false, zipper.error end
    log("unpacking 100%")
    return true
end

local function update(language)
    local url = demoConfig().updateUrl
    log("Main(" .. tostring(language) .. "): checking for a content update at " .. url)
    local present, why = reachable(url)
    if not present then
        warn("no update server at " .. url .. " (" .. tostring(why)
            .. "); running the package content")
        return
    end

    local dataPath = util.DataPath
    local folder = join(dataPath, "download")
    util.MakePathExist(folder)
    local dl = LuaFramework.LuaHelper.AddComponent(gameManagerObject(), "WebRequestDownLoad")
    if dl == nil then
        fail("this host has no WebRequestDownLoad; running the package content")
        return
    end

    -- The list is fetched whole every time: a kept one would count as complete.
    local newList = join(folder, kListName .. ".new")
    deleteIfThere(newList)
    if not download(dl, url .. kListName, newList, kListName) then
        warn("the file list could not be fetched; running the package content")
        return
    end
    local list, bad = readList(newList)
    if not list then
        fail("the file list from " .. url .. " is unusable (" .. bad .. "); running the package content")
        deleteIfThere(newList)
        return
    end
    local missing = differing(list, dataPath)
    if #missing == 0 then
        deleteIfThere(newList)
        log("content version " .. list.version .. " is installed already")
        return
    end
    log(string.format("content version %d: %d of %d files to update, in %s (%d bytes)",
        list.version, #missing, #list.files, list.archive.name, list.archive.size))

    deleteStale(folder, list, newList)
    local archive = join(folder, list.archive.name)
    local fetched = false
    for _ = 1, 2 do
        if not download(dl, url .. list.archive.name, archive, list.archive.name) then break end
        if util.md5file(archive) == list.archive.md5 then
            fetched = true
            break
        end
        -- A partial file of other bytes grew to full length: start afresh.
        fail(list.archive.name .. " does not match the MD5 of the file list; downloading it again")
        deleteIfThere(archive)
    end
    if not fetched then
        fail("the archive could not be fetched; running the package content")
        return
    end

    local unpacked, unpackError = unpack(archive, dataPath)
    deleteIfThere(join(folder, kListName))
    if not unpacked then
        fail("unpacking " .. list.archive.name .. " failed: " .. tostring(unpackError))
        return
    end
    local wrong = differing(list, dataPath)
    for _, f in ipairs(wrong) do
        -- A file that does not match is not used: the package copy stays in force.
        fail(f.name .. " does not match the file list after unpacking; deleted")
        deleteIfThere(join(dataPath, f.name))
    end
    log(string.format("content version %d installed: %d files checked against the file list",
        list.version, #list.files - #wrong))
end

function Main(language)
    Routines.Start(function()
        local ok, err = pcall(update, language)
        if not ok then
            fail("the update stopped: " .. tostring(err) .. "; running what is installed")
        end
        handOver()
    end)
end
