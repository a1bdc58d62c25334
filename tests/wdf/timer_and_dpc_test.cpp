// Framework timers and DPC objects: what Start, Stop, Enqueue and Cancel answer, the level a
// callback runs at, periodic re-arming, and waiting for a callback that is running.
#include <gtest/gtest.h>

#include "contract_bed.h"
#include "test_support/clock_tick.h"

namespace vx::wdf::contract {

// What a timer's or DPC's callback saw (the object's context).
struct Watch {
  // The framework zeroes a new context, so the count starts at 0 without any set-up.
  ULONG fires;
  machine::Ticks at[4];  // the instants of the first four calls
  KIRQL irql;
  BOOLEAN at_dispatch_work;
  BOOLEAN hold;  // the callback spins until the test releases it
  BOOLEAN finished;
  LONG io_running;  // I/O callbacks of the device running meanwhile
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(Watch, GetWatch);

namespace {

using machine::Milliseconds;
using machine::Ticks;

// Releases held callbacks. It outlives a single machine, so a test that holds a callback must set
// it back to false first.
bool g_released = false;

void Note(Watch* w) {
  machine::Machine& m = Bed().machine;
  // Only four instants fit; later calls are still counted in fires.
  if (w->fires < 4) w->at[w->fires] = m.Now();
  w->fires++;
  w->irql = KeGetCurrentIrql();
  w->at_dispatch_work = m.AtDispatchWork();
  w->io_running = Bed().io_running;
  // The count goes up before the spin and finished is set after it, so one fire with finished
  // still false means the callback is running right now.
  if (w->hold) m.SpinUntil([] { return g_released; }, "held callback");
  w->finished = TRUE;
}

void TimerFired(WDFTIMER timer) { Note(GetWatch(timer)); }
void DpcRan(WDFDPC dpc) { Note(GetWatch(dpc)); }

enum class Level { kPassive, kDispatch };

// A timer of the bed's device: serialized with the device (its level) or not (DISPATCH_LEVEL).
WDFTIMER MakeTimer(Level level, ULONG period_ms = 0) {
  WDF_TIMER_CONFIG config;
  WDF_TIMER_CONFIG_INIT(&config, TimerFired);
  // A period of 0 makes a one-shot timer.
  config.Period = period_ms;
  // With serialization the callback joins the device's synchronization and runs at its level,
  // which is passive only if the bed was made with PassiveDevice().
  config.AutomaticSerialization = level == Level::kPassive;
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, Watch);
  attributes.ParentObject = Bed().device;
  WDFTIMER timer = nullptr;
  // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning a handle
  // cannot do.
  EXPECT_EQ(WdfTimerCreate(&config, &attributes, &timer), STATUS_SUCCESS);
  return timer;
}

WDFDPC MakeDpc() {
  WDF_DPC_CONFIG config;
  WDF_DPC_CONFIG_INIT(&config, DpcRan);
  // A DPC runs at DISPATCH_LEVEL and cannot be serialized with a device whose callbacks run at
  // passive level; creation would fail.
  config.AutomaticSerialization = FALSE;
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, Watch);
  attributes.ParentObject = Bed().device;
  WDFDPC dpc = nullptr;
  EXPECT_EQ(WdfDpcCreate(&config, &attributes, &dpc), STATUS_SUCCESS);
  return dpc;
}

// A device whose callbacks run at PASSIVE_LEVEL, one at a time.
Config PassiveDevice() {
  Config c;
  // Both settings are needed: the level makes the callbacks passive, the scope gives them the lock
  // that a serialized timer shares.
  c.level = WdfExecutionLevelPassive;
  c.scope = WdfSynchronizationScopeDevice;
  return c;
}

const char* Name(Level level) { return level == Level::kPassive ? "passive" : "dispatch"; }

TEST(WdfTimer, StartAnswersWhetherTheTimerWasAlreadyQueuedAndARestartMovesTheDueTime) {
  for (Level level : {Level::kPassive, Level::kDispatch}) {
    SCOPED_TRACE(Name(level));
    machine::Machine m;
    ContractBed bed(m, PassiveDevice());
    bed.Start();
    WDFTIMER timer = MakeTimer(level);
    Watch* w = GetWatch(timer);
    // Timers fire on clock ticks. Starting on a whole millisecond puts the due times on ticks, so
    // the exact comparison below needs no rounding.
    AlignToMillisecond(m);
    Ticks t0 = m.Now();
    EXPECT_FALSE(WdfTimerStart(timer, WDF_REL_TIMEOUT_IN_MS(10)));
    m.RunFor(Milliseconds(4));
    // Replaces the first due time of t0 + 10 ms instead of adding a second one: 4 + 10 = 14 ms,
    // and a single fire.
    EXPECT_TRUE(WdfTimerStart(timer, WDF_REL_TIMEOUT_IN_MS(10)));  // re-armed for t0 + 14 ms
    m.RunUntilIdle();
    EXPECT_EQ(w->fires, 1u);
    EXPECT_EQ(w->at[0], t0 + Milliseconds(14));
    EXPECT_FALSE(WdfTimerStart(timer, WDF_REL_TIMEOUT_IN_MS(10)));  // fired: no longer queued
    m.RunUntilIdle();
    EXPECT_EQ(w->fires, 2u);
  }
}

TEST(WdfTimer, StopAnswersWhetherItRemovedAQueuedTimer) {
  for (Level level : {Level::kPassive, Level::kDispatch}) {
    SCOPED_TRACE(Name(level));
    machine::Machine m;
    ContractBed bed(m, PassiveDevice());
    bed.Start();
    WDFTIMER timer = MakeTimer(level);
    EXPECT_FALSE(WdfTimerStop(timer, FALSE));  // never started
    WdfTimerStart(timer, WDF_REL_TIMEOUT_IN_MS(10));
    m.RunFor(Milliseconds(5));
    EXPECT_TRUE(WdfTimerStop(timer, FALSE));
    // The stop before this one emptied the queue, so there is nothing left to remove.
    EXPECT_FALSE(WdfTimerStop(timer, FALSE));
    m.RunUntilIdle();
    EXPECT_EQ(GetWatch(timer)->fires, 0u);
    // A stopped timer can be started again; the earlier stop has no lasting effect.
    WdfTimerStart(timer, WDF_REL_TIMEOUT_IN_MS(10));
    m.RunUntilIdle();
    EXPECT_EQ(GetWatch(timer)->fires, 1u);
    // FALSE here, even with the wait, because the callback has already ended.
    EXPECT_FALSE(WdfTimerStop(timer, TRUE));  // already fired
  }
}

TEST(WdfTimer, CallbackRunsAtTheLevelOfItsExecutionLevel) {
  struct Case {
    Level level;
    KIRQL irql;
    bool at_dispatch_work;
  };
  // The two levels differ both in IRQL and in whether the machine counts the callback as dispatch
  // work, so each case checks both.
  for (Case c : {Case{Level::kPassive, PASSIVE_LEVEL, false},
                 Case{Level::kDispatch, DISPATCH_LEVEL, true}}) {
    SCOPED_TRACE(Name(c.level));
    machine::Machine m;
    ContractBed bed(m, PassiveDevice());
    bed.Start();
    WDFTIMER timer = MakeTimer(c.level);
    WdfTimerStart(timer, WDF_REL_TIMEOUT_IN_MS(1));
    m.RunUntilIdle();
    Watch* w = GetWatch(timer);
    ASSERT_EQ(w->fires, 1u);
    EXPECT_EQ(w->irql, c.irql);
    EXPECT_EQ(static_cast<bool>(w->at_dispatch_work), c.at_dispatch_work);
  }
}

TEST(WdfTimer, PeriodicTimerFiresEveryPeriodUntilStopped) {
  for (Level level : {Level::kPassive, Level::kDispatch}) {
    SCOPED_TRACE(Name(level));
    machine::Machine m;
    ContractBed bed(m, PassiveDevice());
    bed.Start();
    WDFTIMER timer = MakeTimer(level, 10);
    Watch* w = GetWatch(timer);
    AlignToMillisecond(m);
    Ticks t0 = m.Now();
    EXPECT_FALSE(WdfTimerStart(timer, WDF_REL_TIMEOUT_IN_MS(5)));
    // Due at 5, then every 10 ms: 5, 15 and 25 fall within the 30 ms, and the fourth, at 35, is
    // still queued for the stop to remove.
    m.RunFor(Milliseconds(30));
    ASSERT_EQ(w->fires, 3u);
    EXPECT_EQ(w->at[0], t0 + Milliseconds(5));
    EXPECT_EQ(w->at[1], t0 + Milliseconds(15));
    EXPECT_EQ(w->at[2], t0 + Milliseconds(25));
    EXPECT_TRUE(WdfTimerStop(timer, TRUE));  // the next period was queued
    // Ten more periods' worth of time, to show that the stop ended the re-arming and not just one
    // fire.
    m.RunFor(Milliseconds(100));
    EXPECT_EQ(w->fires, 3u);
  }
}

// The clock that absolute due times are measured against, in units of 100 ns.
LONGLONG SystemTimeNow() {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  return now.QuadPart;
}

TEST(WdfTimer, FiresOnTheFirstClockTickAtOrAfterItsDueTime) {
  enum class Due { kRelative, kAbsolute };
  struct Case {
    Ticks tick;
    Ticks into_tick;  // where in a tick the timer is started
    Due kind;
    Ticks after;  // the due time, after the start
    Ticks fires;  // after the start
  };
  // Each row rounds the due time up to a tick. Started 300 us into a 1 ms tick, an absolute 2 ms
  // is due at 2.3 ms and fires at 3 ms, 2700 us after the start. On the standard 15.625 ms tick,
  // 20 ms waits for the second tick at 31.25 ms. The last row is due in the past and fires at
  // once.
  const Case cases[] = {
      {machine::kFineClockTick, 0, Due::kRelative, 1, Milliseconds(1)},
      {machine::kFineClockTick, machine::Microseconds(300), Due::kRelative, 1,
       machine::Microseconds(700)},
      {machine::kFineClockTick, 0, Due::kRelative, Milliseconds(3), Milliseconds(3)},
      {machine::kStandardClockTick, 0, Due::kRelative, 1, machine::kStandardClockTick},
      {machine::kStandardClockTick, 0, Due::kRelative, Milliseconds(20),
       2 * machine::kStandardClockTick},
      {machine::kFineClockTick, machine::Microseconds(300), Due::kAbsolute, Milliseconds(2),
       machine::Microseconds(2700)},
      {machine::kStandardClockTick, Milliseconds(5), Due::kAbsolute, Milliseconds(5),
       machine::kStandardClockTick - Milliseconds(5)},
      {machine::kFineClockTick, machine::Microseconds(300), Due::kAbsolute, -Milliseconds(5), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "tick " << c.tick << ", " << c.into_tick << " into it, "
                 << (c.kind == Due::kRelative ? "relative " : "absolute ") << c.after);
    machine::Settings settings;
    // The tick length is a property of the machine, so it has to be set before the machine is
    // built.
    settings.clock_tick = c.tick;
    machine::Machine m(settings);
    ContractBed bed(m, PassiveDevice());
    bed.Start();
    WDFTIMER timer = MakeTimer(Level::kDispatch);
    Ticks start = vx::test::RunIntoClockTick(m, c.into_tick);
    // The sign picks the kind: negative due times are relative to now, positive ones are absolute
    // system time.
    WdfTimerStart(timer, c.kind == Due::kRelative ? -c.after : SystemTimeNow() + c.after);
    m.RunUntilIdle();
    Watch* w = GetWatch(timer);
    ASSERT_EQ(w->fires, 1u);
    EXPECT_EQ(w->at[0] - start, c.fires);
  }
}

// Due 5 ms after a tick boundary, then every 20 ms: at 5, 25, 45 and 65 ms, so on the ticks at
// 15.625, 31.25, 46.875 and 78.125 ms.
TEST(WdfTimer, PeriodicTimerKeepsItsPeriodOnTheStandardClockTick) {
  for (Level level : {Level::kPassive, Level::kDispatch}) {
    SCOPED_TRACE(Name(level));
    machine::Settings settings;
    settings.clock_tick = machine::kStandardClockTick;
    machine::Machine m(settings);
    ContractBed bed(m, PassiveDevice());
    bed.Start();
    WDFTIMER timer = MakeTimer(level, 20);
    Ticks start = vx::test::RunIntoClockTick(m, 0);
    WdfTimerStart(timer, WDF_REL_TIMEOUT_IN_MS(5));
    // The run ends just after the fourth fire at 78.125 ms; the next due time, 85 ms, lies outside
    // it.
    m.RunFor(Milliseconds(80));
    WdfTimerStop(timer, TRUE);
    Watch* w = GetWatch(timer);
    ASSERT_EQ(w->fires, 4u);
    const Ticks tick = machine::kStandardClockTick;
    EXPECT_EQ(w->at[0] - start, tick);
    EXPECT_EQ(w->at[1] - start, 2 * tick);
    EXPECT_EQ(w->at[2] - start, 3 * tick);
    // Tick 4, at 62.5 ms, comes before the due time of 65 ms and is passed over. Counting each
    // period from the tick that fired would give fires at 15.625, 46.875 and 78.125 ms only, three
    // instead of four.
    EXPECT_EQ(w->at[3] - start, 5 * tick);
  }
}

// A driver polling with the shortest due time gets one callback a clock tick.
void PollAgain(WDFTIMER timer) {
  Note(GetWatch(timer));
  // Due 100 ns from now. The callback runs on a tick, so that is just past it and the timer waits
  // for the next one.
  WdfTimerStart(timer, -1);
}

TEST(WdfTimer, PollingWithTheShortestRelativeDueTimeFiresOnceATick) {
  machine::Machine m;
  ContractBed bed(m, PassiveDevice());
  bed.Start();
  WDF_TIMER_CONFIG config;
  WDF_TIMER_CONFIG_INIT(&config, PollAgain);
  config.AutomaticSerialization = FALSE;
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, Watch);
  attributes.ParentObject = bed.device;
  WDFTIMER timer;
  ASSERT_EQ(WdfTimerCreate(&config, &attributes, &timer), STATUS_SUCCESS);
  Ticks start = vx::test::RunIntoClockTick(m, machine::Microseconds(400));
  WdfTimerStart(timer, -1);
  // The callback re-arms the timer every time, so the machine would not become idle; the run is
  // limited by time instead.
  m.RunFor(Milliseconds(4));
  Watch* w = GetWatch(timer);
  ASSERT_EQ(w->fires, 4u);
  for (int i = 0; i < 4; ++i) {
    // Started 400 us into a 1 ms tick, the first fire comes 600 us later and the others at 1.6,
    // 2.6 and 3.6 ms.
    EXPECT_EQ(w->at[i] - start, machine::Microseconds(600) + Milliseconds(i)) << i;
  }
  WdfTimerStop(timer, TRUE);
}

// The callback starts 1 ms after the start and spins until a hardware event 5 ms after the start
// releases it; the stop with wait begins 2 ms after the start, while the callback runs.
TEST(WdfTimerAndDpc, StopAndCancelWithWaitReturnOnlyOnceARunningCallbackHasEnded) {
  enum class Kind { kPassiveTimer, kDispatchTimer, kDpc };
  for (Kind kind : {Kind::kPassiveTimer, Kind::kDispatchTimer, Kind::kDpc}) {
    SCOPED_TRACE(static_cast<int>(kind));
    machine::Machine m;
    ContractBed bed(m, PassiveDevice());
    bed.Start();
    // Left true by the case before; without this the callback would not be held.
    g_released = false;
    AlignToMillisecond(m);
    Ticks t0 = m.Now();
    // The callback can only end through this event, so the stop or cancel has to let simulated
    // time go on while it waits.
    m.ScheduleEvent(t0 + Milliseconds(5), [] { g_released = true; });
    WDFTIMER timer = nullptr;
    WDFDPC dpc = nullptr;
    Watch* w;
    if (kind == Kind::kDpc) {
      dpc = MakeDpc();
      w = GetWatch(dpc);
      // Set before the DPC is queued, so that its first call already holds.
      w->hold = TRUE;
      // Queued from a hardware event, as an interrupt would.
      m.ScheduleEvent(t0 + Milliseconds(1), [dpc] { WdfDpcEnqueue(dpc); });
    } else {
      timer = MakeTimer(kind == Kind::kPassiveTimer ? Level::kPassive : Level::kDispatch);
      w = GetWatch(timer);
      w->hold = TRUE;
      WdfTimerStart(timer, WDF_REL_TIMEOUT_IN_MS(1));
    }
    m.RunFor(Milliseconds(2));
    // Makes sure that the callback has started and not ended; otherwise the wait below would prove
    // nothing.
    ASSERT_EQ(w->fires, 1u);
    ASSERT_FALSE(w->finished);
    BOOLEAN removed = dpc != nullptr ? WdfDpcCancel(dpc, TRUE) : WdfTimerStop(timer, TRUE);
    EXPECT_FALSE(removed);  // nothing was queued any more
    EXPECT_TRUE(w->finished);
    // The exact instant shows that the call neither returned early nor waited beyond the end of
    // the callback.
    EXPECT_EQ(m.Now(), t0 + Milliseconds(5));
  }
}

TEST(WdfTimer, PassiveTimerDeletedFromItsOwnCallbackReturnsFromTheDelete) {
  machine::Machine m;
  ContractBed bed(m, PassiveDevice());
  bed.Start();
  // Static because the callback is a plain function pointer, so its lambda can capture nothing.
  static bool deleted;
  deleted = false;
  WDF_TIMER_CONFIG config;
  WDF_TIMER_CONFIG_INIT(&config, [](WDFTIMER timer) {
    // The callback is still running here. A delete that waited for it to end would wait for
    // itself, and the flag below would stay false.
    WdfObjectDelete(timer);
    deleted = true;
  });
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.ParentObject = bed.device;
  WDFTIMER timer;
  ASSERT_EQ(WdfTimerCreate(&config, &attributes, &timer), STATUS_SUCCESS);
  WdfTimerStart(timer, WDF_REL_TIMEOUT_IN_MS(1));
  m.RunUntilIdle();
  EXPECT_TRUE(deleted);
}

TEST(WdfDpc, EnqueueAndCancelAnswerWhetherTheyChangedTheQueue) {
  machine::Machine m;
  ContractBed bed(m);
  bed.Start();
  WDFDPC dpc = MakeDpc();
  Watch* w = GetWatch(dpc);
  // The DPC does not run until the machine does, so the calls that follow still find it queued.
  EXPECT_TRUE(WdfDpcEnqueue(dpc));
  EXPECT_FALSE(WdfDpcEnqueue(dpc));  // already queued: still one run
  EXPECT_TRUE(WdfDpcCancel(dpc, FALSE));
  EXPECT_FALSE(WdfDpcCancel(dpc, FALSE));
  m.RunUntilIdle();
  // The first enqueue was taken back and the second added nothing, so there is no run at all.
  EXPECT_EQ(w->fires, 0u);

  EXPECT_TRUE(WdfDpcEnqueue(dpc));
  // Two enqueues before the run lead to one call, as the count of 1 below shows.
  EXPECT_FALSE(WdfDpcEnqueue(dpc));
  m.RunUntilIdle();
  EXPECT_EQ(w->fires, 1u);
  EXPECT_EQ(w->irql, DISPATCH_LEVEL);
  EXPECT_FALSE(WdfDpcCancel(dpc, TRUE));  // it ran: nothing to remove
}

}  // namespace
}  // namespace vx::wdf::contract
