// The scheduler behind Machine: contexts backed by host threads, a baton that only one of them
// holds, the virtual clock, pending timers and hardware events, and the dispatch-work queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "baton.h"
#include "host_processor.h"
#include "machine/machine.h"
#include "pending_queue.h"

namespace vx::machine {

// Unwinds a context when the machine is being torn down. Caught only at the context's base.
struct ContextStop {};

class Scheduler {
 public:
  Scheduler(Machine& machine, const Settings& settings, Trace& trace);
  ~Scheduler();

  // Called by ~Machine before anything else is destroyed.
  void Shutdown();

  Ticks now() const { return now_; }
  Ticks ReadCounter();

  ContextId Spawn(std::string name, std::function<void()> body);
  void Join(ContextId id);
  ContextId current() const { return current_; }
  std::string Name(ContextId id) const;
  uint8_t irql() const;
  void set_irql(uint8_t irql);
  bool in_dispatch_work() const;

  void SwitchPoint(const char* what);
  // Blocks the running context until ready() or the absolute deadline. Returns true when ready.
  bool Block(const std::function<bool()>& ready, Ticks deadline, const char* what);
  // Blocks the main context until the machine is idle up to the absolute `limit`.
  void BlockUntilIdle(Ticks limit);

  bool QueueDispatch(DispatchWork& work);
  bool CancelDispatch(DispatchWork& work);
  bool ArmTimer(TimerEntry& timer, Ticks due);
  bool DisarmTimer(TimerEntry& timer);
  uint64_t ScheduleEvent(Ticks due, std::function<void()> fire, const char* name);
  bool CancelEvent(uint64_t id);
  void Post(std::function<void()> fn);

  // Marks the run halted by a bug check raised in the running context.
  void Halt();
  bool halted() const { return halted_; }

 private:
  enum class Kind { kMain, kPassive, kProcessor };
  enum class State { kRunnable, kBlocked, kIdleWait, kFinished };
  struct Context {
    ContextId id;
    std::string name;
    Kind kind;
    State state = State::kRunnable;
    uint8_t irql = kPassiveLevel;
    Baton baton;  // given when this context is to run
    std::thread thread;
    std::function<void()> body;
    const std::function<bool()>* ready = nullptr;  // while blocked: the caller's predicate
    Ticks deadline = kInfinite;
    Ticks idle_limit = kInfinite;
    DispatchWork* work = nullptr;  // processors: the work being run
    bool started = false;
  };

  Context& Self() { return *contexts_[current_]; }
  ContextId AddContext(std::string name, Kind kind, std::function<void()> body);
  void StartThread(Context& c);
  void ThreadBase(Context* c);
  void ProcessorLoop(Context& c);
  bool Runnable(const Context& c) const;
  // Chooses the next context to run, advancing the clock through pending events as needed.
  ContextId PickNext();
  void FireDue();
  // The first clock tick at or after `t`.
  Ticks TickAtOrAfter(Ticks t) const;
  // Puts an unarmed timer in the pending set for the requested due time.
  void Insert(TimerEntry& timer, Ticks requested);
  void DrainPosted();
  Ticks NextDue() const;
  void AdvanceTo(Ticks t);
  void HandOff(ContextId next);
  // Gives the baton to `next` (starting its thread on first use); does not wait.
  void Pass(ContextId next);
  void WaitForBaton(Context& c);
  uint64_t Random();
  void Record(TraceKind kind, uint64_t a, uint64_t b, const char* what);

  Machine& machine_;
  const Settings& settings_;
  HostProcessor host_processor_;  // before the contexts: released after their threads end
  Trace& trace_;
  std::vector<std::unique_ptr<Context>> contexts_;
  ContextId current_ = 0;
  Ticks now_ = kBootTime;
  uint64_t rng_;
  uint64_t sequence_ = 0;
  uint64_t preemptions_ = 0;
  PendingQueue pending_;
  DispatchWork* work_head_ = nullptr;
  DispatchWork* work_tail_ = nullptr;
  bool in_scheduler_ = false;
  bool halted_ = false;
  bool stopping_ = false;
  std::mutex post_mu_;
  std::condition_variable post_cv_;
  std::deque<std::function<void()>> posted_;
  // posted_ is not empty (set and cleared under post_mu_).
  std::atomic<bool> posted_waiting_{false};
  // Reused by PickNext, so that a pick allocates nothing.
  std::vector<ContextId> candidates_;
  // The processors' wait: work is queued.
  const std::function<bool()> work_waiting_ = [this] { return work_head_ != nullptr; };
  std::chrono::steady_clock::time_point wall_start_;
};

}  // namespace vx::machine
