// A request whose total timer fires at the same virtual instant as its data completion is
// completed exactly once, whatever the interleaving; without the timer's reference the verifier
// catches the double completion.
#include <gtest/gtest.h>

#include <string>

#include "machine/stress.h"
#include "test_driver.h"

namespace vx::wdf::test {
namespace {

std::string RunRace(const machine::Settings& settings, bool broken) {
  machine::Machine m(settings);
  TestBed bed(m, {.broken_completion = broken});
  if (bed.AddDevice() != STATUS_SUCCESS) return "device did not start";
  int completions = 0;
  NTSTATUS status = STATUS_PENDING;
  PIRP irp = bed.StartIoctl(kIoctlCurrent, &completions, &status);
  m.RunUntilIdle();
  IoFreeIrp(irp);
  if (completions != 1) return "completed " + std::to_string(completions) + " times";
  if (status != STATUS_SUCCESS && status != STATUS_TIMEOUT) return "unexpected status";
  return "";
}

machine::Settings Preemptive() {
  machine::Settings s;
  s.preemption_ppm = 300'000;
  return s;
}

TEST(WdfCompletionRace, TimerAndDataAtTheSameInstantCompleteExactlyOnce) {
  auto failure = machine::RunSeeds(Preemptive(), 1, 200,
                                   [](const machine::Settings& s) { return RunRace(s, false); });
  if (failure) ADD_FAILURE() << "seed " << failure->seed << ": " << failure->message;
}

TEST(WdfCompletionRace, IgnoringTheTimerReferenceIsCaughtByTheVerifier) {
  auto failure = machine::RunSeeds(Preemptive(), 1, 200,
                                   [](const machine::Settings& s) { return RunRace(s, true); });
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->message.find("0x0000010D"), std::string::npos) << failure->message;
}

}  // namespace
}  // namespace vx::wdf::test
