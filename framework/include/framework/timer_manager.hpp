#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/base.hpp"
#include "runtime/scene/object.hpp"

namespace pc::framework {

/// What a timer target implements: one call per timer tick. Main thread.
class ITimerBehaviour {
  public:
    virtual ~ITimerBehaviour() = default;
    virtual void TimerUpdate() = 0;
};

/// One entry of the timer list. `target` is an engine object that also
/// implements ITimerBehaviour; a destroyed target reads as missing and is
/// skipped. Main thread only.
class TimerInfo {
  public:
    /// Main thread. `deleted` starts false; `target` may be null (never called).
    TimerInfo(std::string className, scene::Object* target);

    int64_t tick = 0;
    bool stop = false;
    /// The entry's removal mark (the word "delete" is taken by the language).
    bool deleted = false;
    scene::Handle<scene::Object> target;
    std::string className;
};

/// A timer call that cannot be honoured (no entry, a period that is not
/// above 0). The script bindings turn it into a script error.
class TimerError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

/// Registered as "TimeManager". Ticks the listed targets on scaled time,
/// starting with AppConst::TimerInterval at its first frame. Main thread only.
class TimerManager : public Manager {
  public:
    PC_OBJECT_TYPE(TimerManager, Manager)

    /// Main thread. Sets the interval and (re)schedules Run every `value`
    /// seconds of scaled time, the first call at the next timed-call point;
    /// an earlier schedule is replaced. Throws TimerError for `value` <= 0.
    void StartTimer(float value);
    /// Main thread. Cancels the scheduled runs.
    void StopTimer();
    /// Main thread. Reading and writing the interval; writing does not reschedule.
    float Interval() const { return m_interval; }
    void setInterval(float value) { m_interval = value; }

    /// Main thread. Appends `info` unless it is listed. Throws TimerError for null.
    void AddTimerEvent(const std::shared_ptr<TimerInfo>& info);
    /// Main thread. Marks a listed entry for removal by the next Run.
    void RemoveTimerEvent(const std::shared_ptr<TimerInfo>& info);
    /// Main thread. Stops a listed entry: every later Run skips it; it stays listed.
    void StopTimerEvent(const std::shared_ptr<TimerInfo>& info);
    /// Main thread. Clears a listed entry's removal mark.
    void ResumeTimerEvent(const std::shared_ptr<TimerInfo>& info);

    /// Main thread. One tick: every entry that, when the run began, was listed
    /// and neither marked nor stopped gets TimerUpdate (a target that throws is
    /// logged; the others still run); then the entries that were marked
    /// before the run began and still are leave the list. Changes made during
    /// the run take effect at the next one. Not re-entrant.
    void Run();

    /// Main thread. The listed entries, in order.
    const std::vector<std::shared_ptr<TimerInfo>>& objects() const { return m_objects; }
    /// Main thread. Whether Run is scheduled.
    bool running() const { return m_scheduled != 0; }

    void onFirstFrame() override;
    void onDestroy() override;

  private:
    bool listed(const std::shared_ptr<TimerInfo>& info) const;

    float m_interval = 0;
    std::vector<std::shared_ptr<TimerInfo>> m_objects;
    uint64_t m_scheduled = 0;
    bool m_inRun = false;
};

}  // namespace pc::framework
