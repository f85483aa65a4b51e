#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pc::app {
class Settings;
}  // namespace pc::app

namespace pc::resources {

/// Caps of one extraction, against archives built to fill the disk. Read from
/// the settings' "limits" (names below).
struct ZipLimits {
    /// "zipMaxTotalBytes": most bytes one extraction writes, counted as they
    /// are written; the free space of the target's disk caps it further.
    uint64_t maxTotalBytes = 4ull << 30;
    /// "zipMaxEntries": most entries an archive may list.
    uint64_t maxEntries = 1'000'000;

    /// Any thread. The caps of `settings`; a missing or non-positive value
    /// falls back to the default.
    static ZipLimits fromSettings(const app::Settings& settings);
};

/// Extracts one zip archive into a folder on a pool thread, so the content
/// update's scripts can unpack a downloaded archive without stalling frames;
/// they poll progress, error and done once per frame.
///
/// Both paths must lie inside the persistent data folder once resolved
/// (relative paths are taken from there); anything else is refused without
/// touching the disk. Entries that would land outside the target, symbolic
/// link entries and links already inside the target are never followed or
/// created. A file entry's folder is not created: archives list folders
/// before their files. The archive is deleted when the extraction ends,
/// whatever the outcome (unless its path was refused).
///
/// Objects are made and used on the main thread; the result fields may be
/// read there while the pool thread writes them. Dropping a Zipper does not
/// stop its extraction, which keeps its own state until it ends.
class Zipper {
  public:
    /// The handle of one running extraction.
    class ZipperAsyncOperation {
      public:
        /// Any thread. Whether the pool call has returned.
        bool IsCompleted() const;
        /// Any thread but the pool's. Blocks until the pool call has returned.
        void EndInvode() const;

        struct Call;
        explicit ZipperAsyncOperation(std::shared_ptr<Call> call) : m_call(std::move(call)) {}
        /// Any thread. The handle of no extraction: completed from the start.
        ZipperAsyncOperation() = default;

      private:
        std::shared_ptr<Call> m_call;
    };

    /// Main thread. Nothing happens until UnZipFile.
    Zipper(std::string zipFile, std::string outDir);
    ~Zipper();
    Zipper(const Zipper&) = delete;
    Zipper& operator=(const Zipper&) = delete;

    /// Main thread. Starts the extraction on a pool thread with the current
    /// application's data folder and caps, after clearing the results of an
    /// earlier run. While an extraction of this Zipper is still running it
    /// logs a warning and returns nullptr.
    std::shared_ptr<ZipperAsyncOperation> UnZipFile();

    /// Any thread. Entries begun / entries listed; 1 once done.
    float progress() const;
    /// Any thread. Why the extraction failed; empty while none did.
    std::string error() const;
    /// Any thread. Set last, once the extraction has ended with or without
    /// error: a reader that sees it sees the final progress and error.
    bool isDone() const;
    /// Any thread. Set when an error ended or prevented the extraction.
    bool isError() const;

    const std::string& zipFile() const;
    const std::string& outDir() const;

    /// Main thread, before UnZipFile; for tests. `hook` is called on the pool
    /// thread as each entry begins, after the progress is updated, with that
    /// progress; the extraction waits for it to return.
    void setEntryHook(std::function<void(float progress)> hook);

    struct State;

  private:
    std::shared_ptr<State> m_state;
};

}  // namespace pc::resources
