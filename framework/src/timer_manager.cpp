/*
 * Calls TimerUpdate on registered targets at a fixed period. StartTimer schedules Run on the frame
 * loop, and Run walks a copy of the entry list. Adding an entry changes the list at once, but
 * removal only marks the entry, and Run erases it later.
 */
#include "framework/timer_manager.hpp"

#include <algorithm>
#include <exception>

#include "framework/app_const.hpp"
#include "runtime/app/log.hpp"
#include "runtime/loop/frame_loop.hpp"

namespace pc::framework {

using app::Log;

TimerInfo::TimerInfo(std::string className_, scene::Object* target_)
    : target(target_), className(std::move(className_)) {}

void TimerManager::StartTimer(float value) {
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(value > 0))
        throw TimerError(
            fmt::format("StartTimer: the period must be above 0 seconds, not {}", value));
    m_interval = value;
    // A second start replaces the first: two schedules would tick every target twice.
    StopTimer();
    m_scheduled = loop::invokeRepeating(*this, 0, value, [this] { Run(); });
    if (m_scheduled == 0)
        Log::error("StartTimer: no frame loop runs; the timers stay stopped");
}

void TimerManager::StopTimer() {
    loop::cancelInvokes(*this);
    m_scheduled = 0;
}

// Compares pointers, so two entries with equal contents count as different.
bool TimerManager::listed(const std::shared_ptr<TimerInfo>& info) const {
    return std::find(m_objects.begin(), m_objects.end(), info) != m_objects.end();
}

// A null entry throws and a listed one is ignored, so no entry is ticked twice in a run.
void TimerManager::AddTimerEvent(const std::shared_ptr<TimerInfo>& info) {
    if (!info)
        throw TimerError("AddTimerEvent: no timer entry given");
    if (!listed(info))
        m_objects.push_back(info);
}

void TimerManager::RemoveTimerEvent(const std::shared_ptr<TimerInfo>& info) {
    // Marking leaves the list intact; the erasing is left to the end of a run.
    if (info && listed(info))
        info->deleted = true;
}

void TimerManager::StopTimerEvent(const std::shared_ptr<TimerInfo>& info) {
    if (info && listed(info))
        info->stop = true;
}

void TimerManager::ResumeTimerEvent(const std::shared_ptr<TimerInfo>& info) {
    if (info && listed(info))
        info->deleted = false;
}

void TimerManager::Run() {
    // A target that calls Run from its TimerUpdate gets an immediate return instead of endless
    // recursion.
    if (m_inRun)
        return;
    m_inRun = true;
    struct Seen {
        std::shared_ptr<TimerInfo> info;
        bool markedAtStart;
        bool eligible;
    };
    // Work on a snapshot so a target that adds or removes entries changes
    // only the next run, never the walk in progress.
    std::vector<Seen> snapshot;
    snapshot.reserve(m_objects.size());
    // Eligibility is fixed here, so an entry marked or stopped during the walk still gets its tick
    // in this run.
    for (const auto& info : m_objects)
        snapshot.push_back({info, info->deleted, !info->deleted && !info->stop});

    for (const Seen& s : snapshot) {
        TimerInfo& info = *s.info;
        if (!s.eligible)
            continue;
        // A target that is gone gives a null cast, which the next test catches before alive() is
        // called.
        auto* behaviour = dynamic_cast<ITimerBehaviour*>(info.target.get());
        if (!behaviour || !info.target->alive())
            continue;
        try {
            behaviour->TimerUpdate();
            // Reached only when TimerUpdate returns normally, so failed updates are not counted.
            ++info.tick;
        } catch (const std::exception& e) {
            Log::error("TimerManager: TimerUpdate of {} failed: {}", info.className, e.what());
        } catch (...) {
            Log::error("TimerManager: TimerUpdate of {} failed: unknown exception", info.className);
        }
    }

    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        // An entry is erased only if it was marked before the run and still is. One marked during
        // run 5 is skipped and erased in run 6.
        if (!it->markedAtStart || !it->info->deleted)
            continue;
        auto pos = std::find(m_objects.begin(), m_objects.end(), it->info);
        if (pos != m_objects.end())
            m_objects.erase(pos);
    }
    // Reached even after a target fails, since the loop catches every exception; otherwise later
    // runs would return at once.
    m_inRun = false;
}

void TimerManager::onFirstFrame() {
    StartTimer(static_cast<float>(AppConst::TimerInterval));
}

void TimerManager::onDestroy() {
    StopTimer();
}

}  // namespace pc::framework
