/*
 * Loads bundles and assets on one worker thread and hands the results back through the m_done
 * queue. A request becomes a job that the worker runs in posting order; it does the reading and
 * decoding, then pushes a closure that creates the objects and calls the caller's callback when
 * the queue is drained. m_mutex guards the job list, the stop flag and the count of outstanding
 * requests. That count rises when a request is made and falls just before its callback runs, so
 * decoded but undelivered work still counts.
 */
#include "runtime/content/content_loader.hpp"

#include "asset_decoder.hpp"
#include "runtime/app/log.hpp"
#include "runtime/content/bundle.hpp"

namespace pc::content {

using app::Log;

// The thread may enter run() before this constructor returns. Members are initialised in
// declaration order, so m_worker must be declared after everything run() and its jobs touch.
ContentLoader::ContentLoader(bool autoDrain)
    : m_done([](std::function<void()>& f) { f(); }, autoDrain), m_worker([this] { run(); }) {}

// Jobs still queued are dropped and their callbacks are not called. A job already running is
// completed first, since join waits for it.
ContentLoader::~ContentLoader() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    m_worker.join();
}

size_t ContentLoader::outstanding() const {
    std::lock_guard lock(m_mutex);
    return m_outstanding;
}

void ContentLoader::post(std::function<void()> work) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(work));
        ++m_outstanding;
    }
    m_wake.notify_one();
}

void ContentLoader::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
            // Stop is tested before the queue, so a stopping worker takes no further job.
            if (m_stop)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // The job runs without the lock, so other threads can post or read the count during a long
        // decode.
        job();
    }
}

void ContentLoader::openFile(std::filesystem::path file, std::string bundleName, BundleDone done) {
    post([this, file = std::move(file), name = std::move(bundleName),
          done = std::move(done)]() mutable {
        std::string error;
        std::shared_ptr<const BundleArchive> archive = BundleArchive::openFile(file, name, error);
        // The worker goes no further than the archive; Bundle::adopt waits for the drain. A failed
        // open reaches done as nullptr.
        m_done.push([this, archive, error, done = std::move(done)] {
            {
                // The lock covers the count alone and is released before done runs, so the
                // callback may start another load without deadlocking on m_mutex.
                std::lock_guard lock(m_mutex);
                --m_outstanding;
            }
            if (!archive)
                Log::error("{}", error);
            done(archive ? Bundle::adopt(archive) : nullptr);
        });
    });
}

void ContentLoader::openMemory(std::vector<uint8_t> bytes, std::string bundleName,
                               BundleDone done) {
    post([this, bytes = std::move(bytes), name = std::move(bundleName),
          done = std::move(done)]() mutable {
        std::string error;
        std::shared_ptr<const BundleArchive> archive =
            BundleArchive::open(std::move(bytes), name, error);
        m_done.push([this, archive, error, done = std::move(done)] {
            {
                std::lock_guard lock(m_mutex);
                --m_outstanding;
            }
            if (!archive)
                Log::error("{}", error);
            done(archive ? Bundle::adopt(archive) : nullptr);
        });
    });
}

void ContentLoader::openBundle(std::string bundleName, BundleLocations where, bool packageOnly,
                               BundleDone done) {
    post([this, name = std::move(bundleName), where = std::move(where), packageOnly,
          done = std::move(done)]() mutable {
        std::string error;
        // readBundle logs its own failures.
        std::shared_ptr<const BundleArchive> archive = readBundle(name, where, packageOnly, error);
        m_done.push([this, archive, done = std::move(done)] {
            {
                std::lock_guard lock(m_mutex);
                --m_outstanding;
            }
            done(archive ? Bundle::adopt(archive) : nullptr);
        });
    });
}

namespace {

// What a worker hands back for one asset load: the decoded asset and the
// textures it needs, ready to become objects.
struct Decoded {
    std::vector<detail::DecodedAsset> assets;
};

}  // namespace

void ContentLoader::loadAsset(Bundle& bundle, std::string assetName, const scene::TypeInfo& type,
                              AssetDone done) {
    const IndexEntry* entry = bundle.index().find(assetName, type);
    scene::Handle<Bundle> handle(bundle);
    // An unknown name or a kind that does not fit takes the same short path as an asset that
    // already exists, and ends in a callback with nullptr.
    if (!entry || bundle.made(entry)) {
        // Nothing to read: still delivered at the drain point, like every load.
        {
            std::lock_guard lock(m_mutex);
            ++m_outstanding;
        }
        m_done.push([this, handle, entry, done = std::move(done)] {
            {
                std::lock_guard lock(m_mutex);
                --m_outstanding;
            }
            // The bundle may have been unloaded while the closure waited, so the handle is
            // resolved again here; a bundle that is gone gives nullptr.
            Bundle* b = handle.get();
            done(b && entry ? b->made(entry) : nullptr);
        });
        return;
    }
    // Holding the archive by shared_ptr lets the worker read it even if the bundle is unloaded in
    // the meantime.
    std::shared_ptr<const BundleArchive> archive = bundle.archive();
    post([this, archive, entry, handle, done = std::move(done)]() mutable {
        // std::function needs a copyable callable; with a shared_ptr, copying the closure does not
        // copy the decoded data.
        auto decoded = std::make_shared<Decoded>();
        detail::DecodedAsset main = detail::decodeEntry(*archive, *entry);
        for (const IndexEntry* t : detail::neededTextures(*archive, main)) {
            decoded->assets.push_back(detail::decodeEntry(*archive, *t));
        }
        // The requested asset goes in last, behind the textures it needs, and materialize receives
        // the list in that order.
        decoded->assets.push_back(std::move(main));
        m_done.push([this, decoded, entry, handle, done = std::move(done)] {
            {
                std::lock_guard lock(m_mutex);
                --m_outstanding;
            }
            Bundle* b = handle.get();
            done(b ? b->materialize(decoded->assets, entry) : nullptr);
        });
    });
}

void ContentLoader::loadAllAssets(Bundle& bundle, const scene::TypeInfo& type, AssetsDone done) {
    std::vector<const IndexEntry*> entries;
    for (const IndexEntry& e : bundle.index().assets()) {
        // Comparing addresses selects the exact kind: assets of a derived kind are left out,
        // unlike in a lookup by name.
        if (&assetKindType(e.kind) == &type)
            entries.push_back(&e);
    }
    scene::Handle<Bundle> handle(bundle);
    std::shared_ptr<const BundleArchive> archive = bundle.archive();
    // The whole set is one job and counts once as outstanding. With no matching entry it still
    // runs and delivers an empty list.
    post([this, archive, entries, handle, done = std::move(done)]() mutable {
        auto decoded = std::make_shared<std::vector<Decoded>>();
        for (const IndexEntry* e : entries) {
            Decoded d;
            detail::DecodedAsset main = detail::decodeEntry(*archive, *e);
            for (const IndexEntry* t : detail::neededTextures(*archive, main)) {
                d.assets.push_back(detail::decodeEntry(*archive, *t));
            }
            d.assets.push_back(std::move(main));
            // One Decoded is pushed for each entry, failed decodes included, because delivery
            // pairs the two lists by position.
            decoded->push_back(std::move(d));
        }
        m_done.push([this, decoded, entries, handle, done = std::move(done)] {
            {
                std::lock_guard lock(m_mutex);
                --m_outstanding;
            }
            std::vector<Asset*> out;
            if (Bundle* b = handle.get()) {
                for (size_t i = 0; i < entries.size(); ++i) {
                    // Assets that cannot be made are skipped, so the result may be shorter than
                    // the entry list but keeps its order.
                    if (Asset* a = b->materialize((*decoded)[i].assets, entries[i]))
                        out.push_back(a);
                }
            }
            done(std::move(out));
        });
    });
}

}  // namespace pc::content
