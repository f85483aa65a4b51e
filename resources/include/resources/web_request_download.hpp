#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/loop/routine.hpp"
#include "runtime/scene/component.hpp"

namespace pc::web {
class WebClient;
class WebRequest;
}  // namespace pc::web

namespace pc::resources {

/// Downloads one file over HTTP into a path under the persistent data folder
/// and resumes where an earlier attempt stopped: a HEAD asks for the length,
/// and only the bytes the local file lacks are requested. The scripts add it
/// to a scene object, start downloads with DownLoad, watch progress(), may
/// set the stop flag, and learn the outcome through the callback's code.
///
/// A resume continues only the version of the server's file it began: the
/// length and validator (ETag, else Last-Modified) of the length reply are
/// kept in "<file>.resume" while the file is partial and sent as If-Range;
/// another version (by its length request, a 200 or a 206 of another total)
/// makes it start again from zero. One file has one writer in the process:
/// a download of a path that another component's download is writing fails
/// (codes 0 then 3) without sending anything.
///
/// Main thread only. The transfer runs on the web worker and is polled once
/// per frame by a routine on this component; the routine (and its transfer)
/// ends when the component is destroyed or its object deactivated.
class WebRequestDownLoad : public scene::Behaviour {
  public:
    PC_OBJECT_TYPE(WebRequestDownLoad, scene::Behaviour)

    /// The callback's codes.
    static constexpr int kFailed = 0;      // the transfer or the set-up failed
    static constexpr int kComplete = 1;    // the file holds every byte
    static constexpr int kStopped = 2;     // the stop flag ended it
    static constexpr int kIncomplete = 3;  // it ended with bytes missing

    /// Called with one code, on the main thread inside a frame, never inside
    /// DownLoad itself. A failed or stopped download calls it twice: 0 or 2,
    /// then 1 or 3.
    using DownLoadCallback = std::function<void(int code)>;

    WebRequestDownLoad();
    ~WebRequestDownLoad() override;

    /// Main thread. Replaces the process-wide web client that every download
    /// starts on (null: back to a default one, made on first use). The client
    /// must be drained by the frame loop (its auto-drain on). A download keeps
    /// the client it started on.
    static void setWebClient(std::shared_ptr<web::WebClient> client);
    /// Main thread. The process-wide client, made with the current
    /// application's limits on first use when none was set.
    static std::shared_ptr<web::WebClient> webClient();

    /// Main thread. Downloads `url` into `filePath` (absolute, or relative
    /// to the persistent data folder; it must resolve inside that folder),
    /// appending to what the file holds. A download still running is
    /// cancelled first: its file is closed before this returns, and its
    /// routine calls nothing more and leaves isDone() alone. The stop flag,
    /// isDone() and progress() keep their values. `callBack` may be empty.
    void DownLoad(std::string url, std::string filePath, DownLoadCallback callBack);

    /// Main thread. fileLength() as decimal text.
    std::string GetfileLength() const;

    /// Fraction of the file present, 0 to 1; 1 only once every byte is there.
    float progress() const { return m_progress; }
    /// Set when a download routine has finished (never cleared).
    bool isDone() const { return m_isDone; }
    /// Set by the scripts to stop the running download (and every download
    /// started while it stays set, at its first poll).
    bool isStop() const { return m_isStop; }
    void setIsStop(bool stop) { m_isStop = stop; }
    /// Bytes in the local file so far.
    int64_t fileLength() const { return m_fileLength; }

    void onDestroy() override;

  private:
    class PathClaim;
    loop::Routine run(uint64_t generation, std::string url, std::filesystem::path file,
                      std::optional<std::string> refused, PathClaim claim,
                      DownLoadCallback callBack);
    bool superseded(uint64_t generation) const { return generation != m_generation; }

    float m_progress = 0;
    bool m_isDone = false;
    bool m_isStop = false;
    int64_t m_fileLength = 0;

    // Each DownLoad gets a new number; a routine whose number is no longer
    // current has been replaced and must not touch the fields or call back.
    uint64_t m_generation = 0;
    uint64_t m_startedGeneration = 0;
    loop::RoutineRef m_routine;
    // The transfer of the current routine, so DownLoad can end it even while
    // that routine is inside its own callback.
    std::shared_ptr<web::WebRequest> m_transfer;
};

}  // namespace pc::resources
