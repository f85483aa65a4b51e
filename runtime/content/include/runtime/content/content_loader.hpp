#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/content/asset.hpp"
#include "runtime/content/bundle_locations.hpp"
#include "runtime/loop/main_queue.hpp"

namespace pc::content {

class Bundle;

/// Asynchronous bundle opening and asset loading: files are read, archives
/// checked and assets decoded on one worker thread; bundles and asset objects
/// are made on the main thread when its completion queue is drained (by the
/// frame loop, or by `drain()` when made with autoDrain off). Completions run
/// in request order of finishing, never inside the call that asked. Requests
/// and callbacks are main-thread only; destroying the loader stops the worker
/// and drops what has not been delivered.
class ContentLoader {
  public:
    using BundleDone = std::function<void(Bundle*)>;
    using AssetDone = std::function<void(Asset*)>;
    using AssetsDone = std::function<void(std::vector<Asset*>)>;

    /// Main thread. With `autoDrain` the frame loop delivers completions.
    explicit ContentLoader(bool autoDrain = true);
    ~ContentLoader();
    ContentLoader(const ContentLoader&) = delete;
    ContentLoader& operator=(const ContentLoader&) = delete;

    /// Main thread. Opens a file as bundle `bundleName`; `done` gets the
    /// bundle, or nullptr after a logged error.
    void openFile(std::filesystem::path file, std::string bundleName, BundleDone done);
    /// Main thread. Opens an archive held in memory.
    void openMemory(std::vector<uint8_t> bytes, std::string bundleName, BundleDone done);
    /// Main thread. Opens by name with the signature policy of readBundle.
    void openBundle(std::string bundleName, BundleLocations where, bool packageOnly,
                    BundleDone done);

    /// Main thread. Loads one asset as Bundle::loadAsset does; `done` gets
    /// nullptr when the bundle holds none or was unloaded meanwhile.
    void loadAsset(Bundle& bundle, std::string assetName, const scene::TypeInfo& type,
                   AssetDone done);
    /// Main thread. Loads every asset of exactly `type`, as Bundle::loadAllAssets.
    void loadAllAssets(Bundle& bundle, const scene::TypeInfo& type, AssetsDone done);

    /// Main thread. Delivers every finished request; returns how many.
    size_t drain() { return m_done.drain(); }
    /// Any thread. Requests not yet delivered (queued, running or finished).
    size_t outstanding() const;

  private:
    void post(std::function<void()> work);
    void run();

    loop::MainQueue<std::function<void()>> m_done;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    size_t m_outstanding = 0;
    bool m_stop = false;
    std::thread m_worker;
};

}  // namespace pc::content
