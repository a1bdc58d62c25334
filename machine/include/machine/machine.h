// The simulated machine: virtual clock, execution contexts, seeded scheduler, processors that run
// dispatch-level work, hardware events, blocking primitives and the always-on verifier.
//
// Exactly one context runs at a time. Every context is backed by a host thread, but only the
// context holding the machine's baton executes; the others sleep until the scheduler hands the
// baton to them. All choices (which context runs next, whether to preempt) come from a generator
// seeded per run, so a seed reproduces a run event for event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "machine/bugcheck.h"
#include "machine/clock.h"
#include "machine/settings.h"
#include "machine/trace.h"

namespace vx::machine {

class Scheduler;
class Verifier;
class PoolTracker;

using ContextId = uint32_t;
inline constexpr ContextId kNoContext = 0xFFFFFFFFu;

// Interrupt request levels as the kernel numbers them.
inline constexpr uint8_t kPassiveLevel = 0;
inline constexpr uint8_t kApcLevel = 1;
inline constexpr uint8_t kDispatchLevel = 2;
inline constexpr uint8_t kHighLevel = 15;

// Work run at DISPATCH_LEVEL on one of the machine's processors (the machine's view of a DPC).
// The owner keeps the object alive while it is queued or running.
struct DispatchWork {
  std::function<void()> run;
  const char* name = "dpc";
  // Scheduler bookkeeping; owners do not touch these.
  bool queued = false;
  uint32_t running = 0;
  DispatchWork* next = nullptr;
};

// A timer of the system clock: it expires at the first clock tick at or after its due time (at
// once when that time has passed). When it expires, `fire` runs inside the scheduler, not in a
// context: it must not block; it typically queues DispatchWork or signals an Event. A periodic
// timer is armed again as it expires, for the first of the due times `due + k * period` after
// that instant, so that it keeps its period on the ticks (due times that fall in a tick already
// past are skipped).
struct TimerEntry {
  std::function<void()> fire;
  const char* name = "timer";
  Ticks period = 0;  // 0: one-shot; set by the owner while the timer is not armed
  // Scheduler bookkeeping.
  bool armed = false;
  Ticks requested = 0;  // the due time asked for
  Ticks due = 0;        // the tick it expires at
  uint64_t sequence = 0;
};

// Blocking primitives for contexts at or below APC_LEVEL.
class Event {
 public:
  enum class Kind { kNotification, kSynchronization };
  explicit Event(Kind kind = Kind::kNotification, bool signaled = false)
      : kind_(kind), signaled_(signaled) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();
  void Set();
  void Reset();
  bool IsSet() const { return signaled_; }
  // Waits until set or until `timeout` ticks (relative) pass; kInfinite waits forever.
  // Returns true when the event was set, false on time-out.
  bool Wait(Ticks timeout = kInfinite, const char* why = "wait");

 private:
  friend class Scheduler;
  Kind kind_;
  bool signaled_;
};

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock(const char* why = "mutex");
  void Unlock();
  bool HeldByCurrent() const;

 private:
  ContextId owner_ = kNoContext;
};

class Machine {
 public:
  // The calling thread becomes the machine's main context, at PASSIVE_LEVEL.
  explicit Machine(Settings settings = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine of the calling context, or nullptr on a thread that is not one of its contexts.
  static Machine* Current();
  // As Current(), but a call from outside any machine aborts with a message: a stand-in routine
  // called with no machine running is a programming error of the host, not of the guest.
  static Machine& Require(const char* routine);

  const Settings& settings() const { return settings_; }

  // ---- Clock ----
  Ticks Now() const;
  // Reads the performance counter: advances the clock by the counter quantum, fires what fell
  // due (on other processors) and is a switch point. Returns the new time.
  Ticks ReadCounter();

  // ---- Contexts ----
  // Starts a passive-level context that runs `body`; it is runnable at once.
  ContextId Spawn(std::string name, std::function<void()> body);
  // Blocks the caller until the context has finished.
  void Join(ContextId id);
  ContextId CurrentContext() const;
  std::string ContextName(ContextId id) const;
  uint8_t CurrentIrql() const;
  void SetCurrentIrql(uint8_t irql);  // raw set; rule checks are the callers' (kernel stand-in)
  bool AtDispatchWork() const;        // true while the caller runs DispatchWork on a processor

  // A place where the scheduler may switch to another runnable context (stand-in calls that
  // acquire, release, queue, cancel or complete). `what` names the call for the trace.
  void SwitchPoint(const char* what);

  // ---- Work and time ----
  // Queues work for a processor. Returns true when newly queued, false when already queued.
  bool QueueDispatch(DispatchWork& work);
  // Removes queued work. Returns true when it was queued and is now removed.
  bool CancelDispatch(DispatchWork& work);
  // Blocks (PASSIVE_LEVEL only) until the work is neither queued nor running.
  void WaitDispatchIdle(DispatchWork& work);
  // Arms a timer at an absolute due time, rounded up to the clock tick (see TimerEntry). Returns
  // true when it was already armed (re-armed).
  bool ArmTimer(TimerEntry& timer, Ticks due);
  // Disarms a timer. Returns true when an armed timer was removed.
  bool DisarmTimer(TimerEntry& timer);
  // Runs `fire` inside the scheduler at `due` (a hardware event). Returns an id for CancelEvent.
  uint64_t ScheduleEvent(Ticks due, std::function<void()> fire, const char* name = "hw");
  bool CancelEvent(uint64_t id);

  // ---- Running the machine from the main context (tests, tools) ----
  // Lets the machine run for `duration` of virtual time while the caller sleeps.
  void RunFor(Ticks duration);
  // Lets every other context run until none is runnable and nothing falls due before
  // Now() + horizon. Returns the virtual time spent.
  Ticks RunUntilIdle(Ticks horizon = 60 * kTicksPerSecond);
  // Sleeps the calling context (any passive context) for `duration` of virtual time.
  void Sleep(Ticks duration);
  // Gives the processor to other contexts until `ready()` holds (a spinning acquire). Allowed at
  // any level; a spin that nothing can end is reported as a deadlock.
  void SpinUntil(const std::function<bool()>& ready, const char* what);
  // Blocks the calling context (at most APC_LEVEL) until `ready()` holds or `timeout` ticks
  // pass. Returns true when ready. The predicate is re-evaluated whenever the scheduler looks for
  // work, so it must be cheap and must not call the machine.
  bool WaitUntil(const std::function<bool()>& ready, Ticks timeout, const char* what);
  // Thread-safe: runs `fn` inside the scheduler as soon as it looks for work (input from a host
  // thread outside the machine, such as a window; wakes a real-time machine that is idle).
  void Post(std::function<void()> fn);

  // ---- Verifier, trace and components ----
  Verifier& verifier();
  PoolTracker& pool();
  Trace& trace();
  // Stops the run: records the report, prints it, and unwinds the calling context.
  [[noreturn]] void BugCheck(uint32_t code, const char* call, uint64_t p1 = 0, uint64_t p2 = 0,
                             uint64_t p3 = 0, uint64_t p4 = 0);
  // True once a bug check stopped the run.
  bool Halted() const;
  const BugCheckReport* LastBugCheck() const;

  // Per-machine state of the layers above (registry, object namespace, USB bus...), created on
  // first use and destroyed with the machine, newest first.
  template <class T>
  T& Component() {
    static const size_t slot = NewComponentSlot();  // one per type, the same in every machine
    void* p = FindComponent(slot);
    if (p == nullptr) {
      auto owned = std::make_shared<T>(*this);
      p = owned.get();
      AddComponent(slot, std::move(owned));
    }
    return *static_cast<T*>(p);
  }

  Scheduler& scheduler() { return *scheduler_; }  // for the machine's own primitives

 private:
  static size_t NewComponentSlot();
  void* FindComponent(size_t slot) const;
  void AddComponent(size_t slot, std::shared_ptr<void> component);

  Settings settings_;
  std::unique_ptr<Trace> trace_;
  std::unique_ptr<Verifier> verifier_;
  std::unique_ptr<PoolTracker> pool_;
  std::unique_ptr<Scheduler> scheduler_;
  struct Components;
  std::unique_ptr<Components> components_;
};

}  // namespace vx::machine
