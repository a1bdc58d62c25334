/*
 * Forwards clock, context, work and timer calls to one scheduler and builds the blocking
 * primitives on top. Sleeps, waits and spins end in Scheduler::Block with a predicate, a deadline
 * or both. No waiter is woken explicitly: Event::Set and Mutex::Unlock change a field and offer a
 * switch point, and the waiter's predicate sees the change. Misuse of a mutex ends in BugCheck,
 * which records a report, halts the scheduler and throws.
 */
#include "machine/machine.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

#include "machine/verifier.h"
#include "scheduler.h"

namespace vx::machine {

Machine* CurrentMachineOfThread();
void SetCurrentMachineOfThread(Machine* m);

// The shared pointers in in_order own the components in creation order; by_slot holds plain
// pointers to the same objects and keeps nothing alive.
struct Machine::Components {
  std::vector<void*> by_slot;  // lookup by the type's slot; null where none was created
  std::vector<std::shared_ptr<void>> in_order;
  std::unique_ptr<BugCheckReport> last_bugcheck;
};

Machine::Machine(Settings settings)
    : settings_(settings),
      trace_(std::make_unique<Trace>(settings.trace_capacity)),
      verifier_(std::make_unique<Verifier>(*this)),
      pool_(std::make_unique<PoolTracker>(*this)),
      components_(std::make_unique<Components>()) {
  if (CurrentMachineOfThread() != nullptr) {
    std::fprintf(stderr, "machine: a thread can host only one machine at a time\n");
    std::abort();
  }
  if (settings_.clock_tick <= 0) {
    std::fprintf(stderr, "machine: the clock tick must be a positive interval\n");
    std::abort();
  }
  SetCurrentMachineOfThread(this);
  scheduler_ = std::make_unique<Scheduler>(*this, settings_, *trace_);
}

Machine::~Machine() {
  scheduler_->Shutdown();
  // Layers above are destroyed newest first, while the machine is still whole. The lookup table
  // is emptied first, so that it never hands out a component already destroyed.
  components_->by_slot.clear();
  while (!components_->in_order.empty()) components_->in_order.pop_back();
  // The scheduler outlives the components because their destructors may still call the machine,
  // for instance to disarm a timer, and such calls go through scheduler_. The thread's machine is
  // cleared last so that Current() still finds it meanwhile.
  scheduler_.reset();
  SetCurrentMachineOfThread(nullptr);
}

Machine* Machine::Current() { return CurrentMachineOfThread(); }

Machine& Machine::Require(const char* routine) {
  Machine* m = Current();
  if (m == nullptr) {
    std::fprintf(stderr, "%s called outside a simulated machine\n", routine);
    std::abort();
  }
  return *m;
}

Ticks Machine::Now() const { return scheduler_->now(); }
Ticks Machine::ReadCounter() { return scheduler_->ReadCounter(); }

ContextId Machine::Spawn(std::string name, std::function<void()> body) {
  return scheduler_->Spawn(std::move(name), std::move(body));
}
void Machine::Join(ContextId id) { scheduler_->Join(id); }
ContextId Machine::CurrentContext() const { return scheduler_->current(); }
std::string Machine::ContextName(ContextId id) const { return scheduler_->Name(id); }
uint8_t Machine::CurrentIrql() const { return scheduler_->irql(); }
void Machine::SetCurrentIrql(uint8_t irql) { scheduler_->set_irql(irql); }
bool Machine::AtDispatchWork() const { return scheduler_->in_dispatch_work(); }
void Machine::SwitchPoint(const char* what) { scheduler_->SwitchPoint(what); }

bool Machine::QueueDispatch(DispatchWork& work) { return scheduler_->QueueDispatch(work); }
bool Machine::CancelDispatch(DispatchWork& work) { return scheduler_->CancelDispatch(work); }
void Machine::WaitDispatchIdle(DispatchWork& work) {
  verifier_->RequirePassive("wait for dispatch work");
  // Both conditions are needed: work that has left the queue may still be running, and an owner
  // that freed it then would pull it from under a processor.
  scheduler_->Block([&work] { return !work.queued && work.running == 0; }, kInfinite,
                    "wait dpc idle");
}
bool Machine::ArmTimer(TimerEntry& timer, Ticks due) { return scheduler_->ArmTimer(timer, due); }
bool Machine::DisarmTimer(TimerEntry& timer) { return scheduler_->DisarmTimer(timer); }
uint64_t Machine::ScheduleEvent(Ticks due, std::function<void()> fire, const char* name) {
  return scheduler_->ScheduleEvent(due, std::move(fire), name);
}
bool Machine::CancelEvent(uint64_t id) { return scheduler_->CancelEvent(id); }

void Machine::RunFor(Ticks duration) { Sleep(duration); }

Ticks Machine::RunUntilIdle(Ticks horizon) {
  Ticks start = Now();
  // The comparison keeps start + horizon from overflowing: at time 100 a horizon of 50 gives the
  // deadline 150, while a horizon of kInfinite stays kInfinite instead of wrapping.
  scheduler_->BlockUntilIdle(horizon >= kInfinite - start ? kInfinite : start + horizon);
  return Now() - start;
}

void Machine::Sleep(Ticks duration) {
  verifier_->RequireAtMost(kApcLevel, "sleep");
  Ticks now = Now();
  scheduler_->Block(nullptr, duration >= kInfinite - now ? kInfinite : now + duration, "sleep");
}

void Machine::SpinUntil(const std::function<bool()>& ready, const char* what) {
  // Unlike WaitUntil, this checks no IRQL and offers no switch point when the condition already
  // holds.
  if (ready()) return;
  scheduler_->Block(ready, kInfinite, what);
}

bool Machine::WaitUntil(const std::function<bool()>& ready, Ticks timeout, const char* what) {
  verifier_->RequireAtMost(kApcLevel, what);
  // The switch point comes before the test, so other contexts may run even when the wait would
  // succeed at once. The test and the deadline use the state and time after it, so time spent
  // there does not count against the timeout.
  scheduler_->SwitchPoint(what);
  if (ready()) return true;
  Ticks now = Now();
  return scheduler_->Block(ready, timeout >= kInfinite - now ? kInfinite : now + timeout, what);
}

void Machine::Post(std::function<void()> fn) { scheduler_->Post(std::move(fn)); }

Verifier& Machine::verifier() { return *verifier_; }
PoolTracker& Machine::pool() { return *pool_; }
Trace& Machine::trace() { return *trace_; }

void Machine::BugCheck(uint32_t code, const char* call, uint64_t p1, uint64_t p2, uint64_t p3,
                       uint64_t p4) {
  BugCheckReport r;
  r.code = code;
  r.args[0] = p1;
  r.args[1] = p2;
  r.args[2] = p3;
  r.args[3] = p4;
  r.context = ContextName(CurrentContext());
  r.call = call ? call : "";
  std::ostringstream out;
  char head[200];
  std::snprintf(head, sizeof head, "*** STOP: 0x%08X (0x%llX, 0x%llX, 0x%llX, 0x%llX)\n", code,
                static_cast<unsigned long long>(p1), static_cast<unsigned long long>(p2),
                static_cast<unsigned long long>(p3), static_cast<unsigned long long>(p4));
  out << head << "    context: " << r.context << " (irql " << int(CurrentIrql()) << ")\n"
      << "    call:    " << r.call << "\n"
      << "    time:    " << Now() << " (100 ns)\n"
      << "    last trace events:\n";
  for (const TraceEvent& e : trace_->Recent()) {
    char line[200];
    std::snprintf(line, sizeof line, "      %12lld %-8s %-10s a=%llu b=%llu %s\n",
                  static_cast<long long>(e.time), ContextName(e.context).c_str(),
                  Trace::KindName(e.kind), static_cast<unsigned long long>(e.a),
                  static_cast<unsigned long long>(e.b), e.what ? e.what : "");
    out << line;
  }
  r.text = out.str();
  std::fputs(r.text.c_str(), stderr);
  // A copy is stored for LastBugCheck because r is moved into the exception. Storing and halting
  // precede the throw, so code that runs during unwinding already finds the report and a halted
  // scheduler.
  components_->last_bugcheck = std::make_unique<BugCheckReport>(r);
  scheduler_->Halt();
  throw BugCheckError(std::move(r));
}

bool Machine::Halted() const { return scheduler_->halted(); }
const BugCheckReport* Machine::LastBugCheck() const { return components_->last_bugcheck.get(); }

size_t Machine::NewComponentSlot() {
  // Slots are numbered across all machines of the process, and several host threads may ask at
  // once. Only uniqueness matters, so relaxed order is enough.
  static std::atomic<size_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}

void* Machine::FindComponent(size_t slot) const {
  const std::vector<void*>& by_slot = components_->by_slot;
  return slot < by_slot.size() ? by_slot[slot] : nullptr;
}

void Machine::AddComponent(size_t slot, std::shared_ptr<void> component) {
  std::vector<void*>& by_slot = components_->by_slot;
  // Types used by other machines take numbers too, so gaps are normal: slot 5 in a table of two
  // grows it to six and leaves slots 2 to 4 null, which FindComponent returns as not created.
  if (slot >= by_slot.size()) by_slot.resize(slot + 1, nullptr);
  by_slot[slot] = component.get();
  components_->in_order.push_back(std::move(component));
}

// ---- Blocking primitives ----

Event::~Event() = default;

void Event::Set() {
  signaled_ = true;
  if (Machine* m = Machine::Current()) m->SwitchPoint("event set");
}

void Event::Reset() { signaled_ = false; }

bool Event::Wait(Ticks timeout, const char* why) {
  Machine& m = Machine::Require("Event::Wait");
  bool set = m.WaitUntil([this] { return signaled_; }, timeout, why);
  // The successful waiter clears the flag itself, so later waiters block until the next Set; a
  // time-out leaves the flag alone.
  if (set && kind_ == Kind::kSynchronization) signaled_ = false;
  return set;
}

void Mutex::Lock(const char* why) {
  Machine& m = Machine::Require("Mutex::Lock");
  // Caught before waiting, because a context waiting for itself would never see owner_ cleared.
  if (owner_ == m.CurrentContext()) {
    m.BugCheck(bugcheck::kDriverVerifierDetectedViolation, why, bugcheck::kViolationDeadlock,
               owner_);
  }
  m.WaitUntil([this] { return owner_ == kNoContext; }, kInfinite, why);
  owner_ = m.CurrentContext();
}

void Mutex::Unlock() {
  Machine& m = Machine::Require("Mutex::Unlock");
  if (owner_ != m.CurrentContext()) {
    m.BugCheck(bugcheck::kDriverVerifierDetectedViolation, "Mutex::Unlock",
               bugcheck::kViolationMutexNotOwned, owner_);
  }
  // Ownership is cleared before the switch point, so that a context chosen there can already take
  // the mutex.
  owner_ = kNoContext;
  m.SwitchPoint("mutex release");
}

bool Mutex::HeldByCurrent() const {
  Machine* m = Machine::Current();
  return m != nullptr && owner_ == m->CurrentContext();
}

}  // namespace vx::machine
