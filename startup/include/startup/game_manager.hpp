#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base.hpp"
#include "framework/game_pools.hpp"
#include "framework/noti_const.hpp"
#include "runtime/loop/routine.hpp"

namespace pc::bind {
class Value;
}

namespace pc::startup {

/// A mask entry the scripts keep on the game manager.
struct MaskInfo {
    MaskInfo(std::string cnName, std::string nameValue, std::string pathValue)
        : cn_name(std::move(cnName)), name(std::move(nameValue)), path(std::move(pathValue)) {}
    std::string cn_name;
    std::string name;
    std::string path;
};

/// A resource entry the scripts keep on the game manager.
struct ObjRes {
    ObjRes(std::string nameValue, std::string pathValue)
        : Name(std::move(nameValue)), Path(std::move(pathValue)) {}
    std::string Name;
    std::string Path;
};

using MaskMap = std::map<uint16_t, std::shared_ptr<MaskInfo>>;
using ResMap = std::map<int32_t, std::shared_ptr<ObjRes>>;

/// Registered as "GameManager". Drives the start of the scripts: the update
/// phase begins inside its own creation, the patcher's OnResourceInited loads
/// the content manifest and runs the main phase, whose end is announced on
/// the event queue as "onResourceInitFinish"; from then on application
/// focus, pause and quit reach the scripts' "Main.lua". It also keeps two
/// registries the scripts fill and fronts the object pools for them. Main
/// thread only.
class GameManager : public framework::Manager {
  public:
    PC_OBJECT_TYPE(GameManager, framework::Manager)

    /// The manifest bundle loaded between the two phases.
    static constexpr std::string_view kManifestBundle = "StreamingAssets";
    /// The in-event that announces the end of start-up.
    static constexpr std::string_view kInitFinishEvent = "onResourceInitFinish";

    /// Main thread. True once the main phase has run and been announced; it
    /// gates focus, pause and quit. Never set back (tests reset it).
    static bool initialize();

    /// Main thread. Starts the update phase again: the Lua host's restart
    /// closes the previous state first, and waits until a running script
    /// call (such as the one asking for this) has returned.
    void CheckExtractResource();
    /// Main thread. Unloads every bundle (keeping loaded objects), loads the
    /// content manifest again and, when that load has ended (also when it
    /// failed), writes "Initialize OK!!!" and starts the main phase.
    void OnResourceInited();

    /// Main thread. Adds a mask entry; false (the map unchanged) when `id` is taken.
    static bool AddMask(uint16_t id, std::string cn_name, std::string name, std::string path);
    /// Main thread. Adds a resource entry; false (the map unchanged) when `id` is taken.
    static bool AddRes(int32_t id, std::string name, std::string path);
    /// Main thread. The resource registry (the scripts read and replace it).
    static ResMap& GetResDic();
    /// Main thread. The mask registry (the scripts read and replace it).
    static MaskMap& MaskConfigs();
    /// Main thread. Logs "截屏"; the program has no screen to capture.
    void CaptureScreen();

    /// Main thread. The pool front; see framework::GamePools for each contract.
    static void CreateObjPool(const std::string& poolName, const std::string& resPath, int initSize,
                              int maxSize, framework::GamePools::PoolCallback func = {},
                              framework::GamePools::PoolCallback active = {});
    static scene::SceneObject* GetPoolObject(std::string_view poolName);
    static bool HasPool(std::string_view poolName);
    static void ReturnObjectToPool(std::string_view poolName, scene::SceneObject* obj);

    /// Main thread. Queues a download job on the thread manager whose notices
    /// come back to OnThreadCompleted. False when there is no thread manager.
    bool BeginDownload(const std::string& url, const std::string& file);
    /// Main thread. Records the file of an "UpdateDownload" notice.
    void OnThreadCompleted(const framework::NotiData& data);
    /// Main thread. Whether a download of `file` was reported done.
    bool IsDownOK(std::string_view file) const;
    /// Main thread. Sends "UpdateMessage" with "更新失败!>" + file through the facade.
    void OnUpdateFailed(const std::string& file);

    /// Tests only: forgets the announcement and empties both registries.
    static void resetStaticsForTests();

    void onCreate() override;
    void onFocus(bool focused) override;
    void onPause(bool paused) override;
    void onQuit() override;
    void onDestroy() override;

  private:
    void Init();
    loop::Routine updateRoutine();
    loop::Routine mainRoutine();
    /// Runs "Main.lua" again and calls `function` with `args`, once announced.
    void forwardToScripts(std::string_view function, const bind::Value* arg);

    std::vector<std::string> m_downloadFiles;
};

}  // namespace pc::startup
