/*
 * Lets drivers read the time and wait, all on the machine's own clock. System time is converted
 * from the machine's current instant, while interrupt time is that instant as it stands. A stall
 * polls the counter, whereas a delay hands the wait to the machine.
 */
#include "kernel/timing.h"

#include "guest.h"
#include "kernel/irql.h"
#include "kernel/system_time.h"

using vx::kernel::detail::Guest;
using vx::kernel::detail::RequirePointer;

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency) {
  auto& m = Guest("KeQueryPerformanceCounter");
  if (PerformanceFrequency != nullptr) {
    PerformanceFrequency->QuadPart = vx::machine::kCounterFrequency;
  }
  LARGE_INTEGER counter;
  counter.QuadPart = m.ReadCounter();
  return counter;
}

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
  auto& m = Guest("KeQuerySystemTime");
  RequirePointer(m, CurrentTime, "KeQuerySystemTime", 1);
  CurrentTime->QuadPart = vx::kernel::SystemTimeAt(m.Now());
}

// Takes the same reading as KeQuerySystemTime, so at one instant both give the same value.
void KeQuerySystemTimePrecise(PLARGE_INTEGER CurrentTime) {
  auto& m = Guest("KeQuerySystemTimePrecise");
  RequirePointer(m, CurrentTime, "KeQuerySystemTimePrecise", 1);
  CurrentTime->QuadPart = vx::kernel::SystemTimeAt(m.Now());
}

ULONGLONG KeQueryInterruptTime() {
  return static_cast<ULONGLONG>(Guest("KeQueryInterruptTime").Now());
}

void KeStallExecutionProcessor(ULONG MicroSeconds) {
  auto& m = Guest("KeStallExecutionProcessor");
  vx::machine::Ticks start = m.ReadCounter();
  vx::machine::Ticks end = start + vx::machine::Microseconds(MicroSeconds);
  // The body is empty, so the loop ends only because the counter moves on between readings.
  while (m.ReadCounter() < end) {
  }
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval) {
  constexpr const char* kCall = "KeDelayExecutionThread";
  auto& m = Guest(kCall);
  UNREFERENCED_PARAMETER(WaitMode);
  UNREFERENCED_PARAMETER(Alertable);
  RequirePointer(m, Interval, kCall, 3);
  m.verifier().RequireAtMost(APC_LEVEL, kCall);
  vx::machine::Ticks now = m.Now();
  vx::machine::Ticks due = vx::kernel::DueInstant(now, Interval->QuadPart);
  // An endless wait is kept apart, because subtracting now would turn it into a finite one.
  vx::machine::Ticks duration = due == vx::machine::kInfinite ? vx::machine::kInfinite : due - now;
  if (duration > 0) {
    m.Sleep(duration);
  } else {
    // With nothing left to wait for, the call still passes a switch point.
    m.SwitchPoint(kCall);
  }
  return STATUS_SUCCESS;
}
