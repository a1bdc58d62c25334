/*
 * Runs contexts on host threads, one at a time: the baton holder is current_ and owns the
 * scheduler's state, so only the posted queue needs a mutex. A context gives the baton up when it
 * blocks, reaches a switch point, reads the counter or finishes. PickNext then draws a random
 * runnable context or, when there is none, moves the clock towards the next due time and fires
 * what is due. Queued dispatch work is run by the processor contexts. After a bug check the baton
 * goes back to the main context, which also drives Shutdown.
 */
#include "scheduler.h"

#include <chrono>
#include <cstdio>

#include "machine/verifier.h"

namespace vx::machine {

namespace {
thread_local Machine* t_machine = nullptr;
}  // namespace

Machine* CurrentMachineOfThread() { return t_machine; }
void SetCurrentMachineOfThread(Machine* m) { t_machine = m; }

Scheduler::Scheduler(Machine& machine, const Settings& settings, Trace& trace)
    : machine_(machine),
      settings_(settings),
      host_processor_(settings.one_host_processor),
      trace_(trace),
      rng_(settings.seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull),
      wall_start_(std::chrono::steady_clock::now()) {
  AddContext("main", Kind::kMain, nullptr);
  contexts_[0]->started = true;
  for (unsigned i = 0; i < settings.processors; ++i) {
    ContextId id = AddContext("cpu" + std::to_string(i), Kind::kProcessor, nullptr);
    Context& c = *contexts_[id];
    // Processors begin blocked on work_waiting_, so none gets a host thread before work is queued
    // and it is chosen to run.
    c.state = State::kBlocked;
    c.irql = kDispatchLevel;
    c.ready = &work_waiting_;
  }
}

Scheduler::~Scheduler() { Shutdown(); }

ContextId Scheduler::AddContext(std::string name, Kind kind, std::function<void()> body) {
  auto c = std::make_unique<Context>();
  c->id = static_cast<ContextId>(contexts_.size());
  c->name = std::move(name);
  c->kind = kind;
  c->body = std::move(body);
  contexts_.push_back(std::move(c));
  return contexts_.back()->id;
}

uint64_t Scheduler::Random() {
  // splitmix64: the same sequence on every host.
  uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void Scheduler::Record(TraceKind kind, uint64_t a, uint64_t b, const char* what) {
  trace_.Record(now_, current_, kind, a, b, what);
}

std::string Scheduler::Name(ContextId id) const {
  return id < contexts_.size() ? contexts_[id]->name : std::string("?");
}

uint8_t Scheduler::irql() const { return contexts_[current_]->irql; }
void Scheduler::set_irql(uint8_t irql) { contexts_[current_]->irql = irql; }
bool Scheduler::in_dispatch_work() const {
  const Context& c = *contexts_[current_];
  return c.kind == Kind::kProcessor && c.work != nullptr;
}

// ---- Contexts and the baton ----

ContextId Scheduler::Spawn(std::string name, std::function<void()> body) {
  ContextId id = AddContext(std::move(name), Kind::kPassive, std::move(body));
  // The new context's thread starts when it is first picked; with preemption on, that may be here,
  // before the caller has the id.
  SwitchPoint("spawn");
  return id;
}

void Scheduler::Join(ContextId id) {
  Block([this, id] { return contexts_[id]->state == State::kFinished; }, kInfinite, "join");
}

void Scheduler::StartThread(Context& c) {
  c.started = true;
  // Contexts are held by unique_ptr, so this pointer stays valid when contexts_ grows.
  c.thread = std::thread([this, p = &c] { ThreadBase(p); });
}

// The baton: the running context gives the next one's (release) and takes its own (acquire), so
// the next context sees every change made before the hand-off.
void Scheduler::Pass(ContextId next) {
  current_ = next;
  Context& n = *contexts_[next];
  // A new thread is stored before its flag is raised: once raised, the passer touches nothing.
  if (!n.started) StartThread(n);
  n.baton.Give();
}

void Scheduler::WaitForBaton(Context& c) {
  c.baton.Take();
  // A context woken during Shutdown must unwind instead of going on; the main context is exempt
  // because it drives the shutdown.
  if (stopping_ && c.kind != Kind::kMain) throw ContextStop{};
}

void Scheduler::HandOff(ContextId next) {
  ContextId self = current_;
  if (next == self) return;
  Record(TraceKind::kSwitch, self, next, "switch");
  // Once passed, the baton holder may grow contexts_: take the reference before.
  Context& me = *contexts_[self];
  Pass(next);
  WaitForBaton(me);
}

void Scheduler::ThreadBase(Context* c) {
  t_machine = &machine_;
  host_processor_.Enter();
  c->baton.Take();
  if (!stopping_) {
    try {
      if (c->kind == Kind::kProcessor) {
        ProcessorLoop(*c);
      } else {
        c->body();
      }
    } catch (const ContextStop&) {
    } catch (const BugCheckError&) {
      // The run is halted; the main context reports it.
    }
  }
  // Set before PickNext, which could otherwise choose this context again. The body is released
  // while the baton is still held.
  c->state = State::kFinished;
  c->body = nullptr;
  ContextId next = 0;
  if (!stopping_ && !halted_) {
    try {
      next = PickNext();
    } catch (const BugCheckError&) {
      next = 0;
    }
  }
  Record(TraceKind::kSwitch, c->id, next, "exit");
  Pass(next);
}

void Scheduler::ProcessorLoop(Context& c) {
  for (;;) {
    c.irql = kDispatchLevel;
    Block(work_waiting_, kInfinite, "idle");
    DispatchWork* work = work_head_;
    if (work == nullptr) continue;
    work_head_ = work->next;
    if (work_head_ == nullptr) work_tail_ = nullptr;
    work->next = nullptr;
    // Cleared before run(), so the work can be queued again while it runs.
    work->queued = false;
    ++work->running;
    c.work = work;
    Record(TraceKind::kDpcRun, c.id, 0, work->name);
    work->run();
    if (c.irql != kDispatchLevel) {
      machine_.BugCheck(bugcheck::kIrqlUnexpectedValue, work->name, c.irql, kDispatchLevel);
    }
    if (!machine_.verifier().HeldBy(c.id).empty()) {
      machine_.BugCheck(bugcheck::kDriverVerifierDetectedViolation, work->name,
                        bugcheck::kViolationLockHeldAtReturn,
                        reinterpret_cast<uint64_t>(machine_.verifier().HeldBy(c.id).back()));
    }
    --work->running;
    c.work = nullptr;
  }
}

bool Scheduler::Runnable(const Context& c) const {
  switch (c.state) {
    case State::kRunnable:
      return true;
    case State::kBlocked:
      return (c.ready != nullptr && *c.ready && (*c.ready)()) || now_ >= c.deadline;
    // Not a candidate for an ordinary pick: PickNext itself wakes an idle waiter once nothing else
    // can run.
    case State::kIdleWait:
    case State::kFinished:
      return false;
  }
  return false;
}

Ticks Scheduler::NextDue() const {
  Ticks due = pending_.FirstDue();
  for (const auto& c : contexts_) {
    if (c->state == State::kBlocked && c->deadline < due) due = c->deadline;
  }
  return due;
}

void Scheduler::AdvanceTo(Ticks t) {
  if (t <= now_) return;
  now_ = t;
  Record(TraceKind::kClock, static_cast<uint64_t>(t), 0, "clock");
}

void Scheduler::FireDue() {
  bool outer = in_scheduler_;
  // SwitchPoint returns at once while this is set, so a callback that arms timers or queues work
  // is not preempted halfway. The old value is put back for nested calls.
  in_scheduler_ = true;
  while (pending_.FirstDue() <= now_) {
    PendingQueue::Entry p = pending_.TakeFirst();
    if (p.timer != nullptr) {
      TimerEntry& timer = *p.timer;
      timer.armed = false;
      Record(TraceKind::kTimerFire, timer.sequence, 0, timer.name);
      if (timer.period > 0) {
        // Counts from the requested time, so rounding to ticks does not add up. Missed periods are
        // skipped: with requested 1000, period 100 and now_ 1350, next is 1100, then 1100 + (250 /
        // 100 + 1) * 100 = 1400.
        Ticks next = timer.requested + timer.period;
        if (next <= now_) next += ((now_ - next) / timer.period + 1) * timer.period;
        Insert(timer, next);
      }
      // A periodic timer is already armed again here, so its callback can disarm it or set a new
      // due time.
      timer.fire();
    } else {
      Record(TraceKind::kEvent, p.sequence, 0, p.name);
      p.fire();
    }
  }
  in_scheduler_ = outer;
}

void Scheduler::DrainPosted() {
  if (!posted_waiting_.load(std::memory_order_acquire)) return;
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(post_mu_);
    posted_waiting_.store(false, std::memory_order_relaxed);
    // Taken out under the lock but run outside it, so a posted function may itself call Post; that
    // one lands in the next batch.
    batch.swap(posted_);
  }
  bool outer = in_scheduler_;
  in_scheduler_ = true;
  for (auto& fn : batch) fn();
  in_scheduler_ = outer;
}

ContextId Scheduler::PickNext() {
  std::vector<ContextId>& candidates = candidates_;
  for (;;) {
    DrainPosted();
    candidates.clear();
    for (const auto& c : contexts_) {
      if (Runnable(*c)) candidates.push_back(c->id);
    }
    // Uses one random number even for a single candidate; skipping the draw would shift the later
    // choices made for a seed.
    if (!candidates.empty()) return candidates[Random() % candidates.size()];

    Ticks due = NextDue();
    for (const auto& c : contexts_) {
      // Wakes the waiter only if the next due time lies beyond its limit: with limit 500, an entry
      // due at 500 still fires first, while one due at 501 ends the wait. The clock is not moved
      // to the limit.
      if (c->state == State::kIdleWait && due > c->idle_limit) {
        c->state = State::kRunnable;
        return c->id;
      }
    }
    if (settings_.real_time) {
      auto wall_now = [this] {
        auto elapsed = std::chrono::steady_clock::now() - wall_start_;
        return kBootTime +
               std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
      };
      std::unique_lock<std::mutex> lock(post_mu_);
      if (due == kInfinite) {
        post_cv_.wait(lock, [this] { return !posted_.empty(); });
      } else {
        // One tick is 100 ns: a due time of kBootTime + 10000 is 1 ms after wall_start_. A post
        // ends the wait early.
        auto wake = wall_start_ + std::chrono::nanoseconds((due - kBootTime) * 100);
        post_cv_.wait_until(lock, wake, [this] { return !posted_.empty(); });
      }
      lock.unlock();
      // Not past due, so an entry fires at its own time even if the host woke late; not back
      // either, since ReadCounter may have put now_ ahead of the wall clock.
      AdvanceTo(std::min(due, std::max(now_, wall_now())));
      FireDue();
      continue;
    }
    if (due == kInfinite) {
      machine_.BugCheck(bugcheck::kDriverVerifierDetectedViolation,
                        "scheduler: every context blocked", bugcheck::kViolationDeadlock, current_);
    }
    AdvanceTo(due);
    FireDue();
  }
}

bool Scheduler::Block(const std::function<bool()>& ready, Ticks deadline, const char* what) {
  if (stopping_) return false;
  Context& me = Self();
  if (halted_ && me.kind == Kind::kMain) throw BugCheckError(*machine_.LastBugCheck());
  // Set before PickNext, which judges this context along with the others and may choose it right
  // away; HandOff then returns without a switch.
  me.state = State::kBlocked;
  me.ready = &ready;
  me.deadline = deadline;
  // The predicate is the caller's: it is not kept past this call, also when a stop unwinds it.
  struct Forget {
    Context& c;
    ~Forget() { c.ready = nullptr; }
  } forget{me};
  Record(TraceKind::kBlock, me.id, 0, what);
  for (;;) {
    ContextId next = PickNext();
    HandOff(next);
    if (halted_ && me.kind == Kind::kMain) throw BugCheckError(*machine_.LastBugCheck());
    bool is_ready = ready && ready();
    if (is_ready || now_ >= me.deadline) {
      me.state = State::kRunnable;
      me.deadline = kInfinite;
      Record(TraceKind::kWake, me.id, is_ready ? 1 : 0, what);
      return is_ready;
    }
  }
}

void Scheduler::BlockUntilIdle(Ticks limit) {
  if (stopping_) return;
  Context& me = Self();
  if (halted_ && me.kind == Kind::kMain) throw BugCheckError(*machine_.LastBugCheck());
  me.state = State::kIdleWait;
  me.idle_limit = limit;
  Record(TraceKind::kBlock, me.id, 1, "idle wait");
  // No loop as in Block: PickNext returns an idle waiter only once its limit condition holds, and
  // the other way back, a halted run, throws below.
  ContextId next = PickNext();
  HandOff(next);
  if (halted_ && me.kind == Kind::kMain) throw BugCheckError(*machine_.LastBugCheck());
  me.state = State::kRunnable;
  me.idle_limit = kInfinite;
}

void Scheduler::SwitchPoint(const char* what) {
  if (in_scheduler_ || halted_ || stopping_) return;
  if (settings_.preemption_ppm == 0 || preemptions_ >= settings_.max_preemptions) return;
  // A chance in parts per million: 250000 passes this test about one time in four.
  if (Random() % 1'000'000 >= settings_.preemption_ppm) return;
  std::vector<ContextId> others;
  for (const auto& c : contexts_) {
    if (c->id != current_ && Runnable(*c)) others.push_back(c->id);
  }
  if (others.empty()) return;
  ContextId next = others[Random() % others.size()];
  ++preemptions_;
  Record(TraceKind::kPreempt, current_, next, what);
  ContextId self = current_;
  HandOff(next);
  if (halted_ && contexts_[self]->kind == Kind::kMain) {
    throw BugCheckError(*machine_.LastBugCheck());
  }
}

Ticks Scheduler::ReadCounter() {
  // Each read adds counter_quantum, so a loop that polls the counter moves the clock towards its
  // own timeout.
  now_ += settings_.counter_quantum;
  if (in_scheduler_ || halted_ || stopping_) return now_;
  FireDue();
  if (work_head_ != nullptr) {
    // An idle processor picks up work that fell due, in parallel with the busy reader.
    for (const auto& c : contexts_) {
      if (c->id != current_ && c->kind == Kind::kProcessor && c->state == State::kBlocked &&
          c->work == nullptr) {
        ContextId self = current_;
        Record(TraceKind::kPreempt, self, c->id, "counter: idle processor");
        HandOff(c->id);
        if (halted_ && contexts_[self]->kind == Kind::kMain) {
          throw BugCheckError(*machine_.LastBugCheck());
        }
        // Needed after HandOff: other contexts may have grown contexts_ meanwhile, which
        // invalidates this loop's iterator.
        break;
      }
    }
  }
  SwitchPoint("counter");
  return now_;
}

// ---- Work, timers and events ----

bool Scheduler::QueueDispatch(DispatchWork& work) {
  if (work.queued) return false;
  work.queued = true;
  work.next = nullptr;
  if (work_tail_ != nullptr) {
    work_tail_->next = &work;
  } else {
    work_head_ = &work;
  }
  work_tail_ = &work;
  Record(TraceKind::kDpcQueue, 0, 0, work.name);
  SwitchPoint("queue dpc");
  return true;
}

// Removes only work still in the list; an item a processor has taken runs on. Cancelling C in A,
// B, C moves work_tail_ to B; cancelling a lone item leaves both ends null.
bool Scheduler::CancelDispatch(DispatchWork& work) {
  bool removed = false;
  if (work.queued) {
    DispatchWork* prev = nullptr;
    for (DispatchWork* w = work_head_; w != nullptr; prev = w, w = w->next) {
      if (w != &work) continue;
      (prev ? prev->next : work_head_) = w->next;
      if (work_tail_ == w) work_tail_ = prev;
      w->next = nullptr;
      w->queued = false;
      removed = true;
      break;
    }
  }
  SwitchPoint("cancel dpc");
  return removed;
}

// With a tick of 100, 250 becomes 250 + (100 - 50) = 300, while 300 stays. A result beyond
// kInfinite is clamped to it.
Ticks Scheduler::TickAtOrAfter(Ticks t) const {
  const Ticks tick = settings_.clock_tick;
  const Ticks into = t % tick;
  if (into == 0) return t;
  return t > kInfinite - (tick - into) ? kInfinite : t + (tick - into);
}

void Scheduler::Insert(TimerEntry& timer, Ticks requested) {
  timer.armed = true;
  timer.requested = requested;
  timer.due = requested <= now_ ? now_ : TickAtOrAfter(requested);
  // New for each insertion, as Remove looks the entry up by it. Events draw from the same counter,
  // so their ids differ from timer sequences.
  timer.sequence = ++sequence_;
  pending_.Add(timer.due, timer.sequence, &timer, nullptr, "");
}

bool Scheduler::ArmTimer(TimerEntry& timer, Ticks due) {
  bool was_armed = timer.armed;
  if (was_armed) pending_.Remove(timer.sequence, &timer);
  Insert(timer, due);
  SwitchPoint("arm timer");
  return was_armed;
}

bool Scheduler::DisarmTimer(TimerEntry& timer) {
  bool was_armed = timer.armed;
  if (was_armed) {
    pending_.Remove(timer.sequence, &timer);
    timer.armed = false;
  }
  SwitchPoint("disarm timer");
  return was_armed;
}

uint64_t Scheduler::ScheduleEvent(Ticks due, std::function<void()> fire, const char* name) {
  uint64_t id = ++sequence_;
  pending_.Add(due < now_ ? now_ : due, id, nullptr, std::move(fire), name);
  return id;
}

bool Scheduler::CancelEvent(uint64_t id) { return pending_.Remove(id, nullptr); }

// Needs no baton, as it touches only the state under post_mu_. The function runs later, in the
// context that next enters PickNext.
void Scheduler::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(post_mu_);
    posted_.push_back(std::move(fn));
    posted_waiting_.store(true, std::memory_order_release);
  }
  post_cv_.notify_all();
}

void Scheduler::Halt() { halted_ = true; }

// Must run in the main context while it holds the baton, because the loop waits on main's own
// baton. A second call returns at once.
void Scheduler::Shutdown() {
  if (stopping_) return;
  stopping_ = true;
  for (auto& c : contexts_) {
    if (c->kind == Kind::kMain) continue;
    if (!c->started) {
      c->state = State::kFinished;
      continue;
    }
    if (c->state != State::kFinished) {
      // The woken context throws ContextStop in its WaitForBaton, unwinds, and ThreadBase gives
      // the baton back to context 0. Contexts thus unwind one at a time, before the joins below.
      Context& main = *contexts_[0];
      Pass(c->id);
      WaitForBaton(main);
    }
  }
  for (auto& c : contexts_) {
    if (c->thread.joinable()) c->thread.join();
  }
}

}  // namespace vx::machine
