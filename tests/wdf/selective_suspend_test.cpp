// Selective suspend: a device with S0-idle settings leaves D0 after its idle time-out, I/O brings
// it back, and stop-idle holds it in D0.
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "test_driver.h"

namespace vx::wdf::test {
namespace {

using machine::Milliseconds;

TEST(WdfSelectiveSuspend, IdleDeviceLeavesD0AfterItsTimeoutAndIoBringsItBack) {
  machine::Machine m;
  Options options;
  options.idle_timeout_ms = 100;
  TestBed bed(m, options);
  ASSERT_EQ(bed.AddDevice(), STATUS_SUCCESS);
  DeviceContext* ctx = bed.context();
  EXPECT_EQ(ctx->d0_entries, 1u);

  m.RunFor(Milliseconds(99));
  EXPECT_EQ(ctx->d0_exits, 0u);
  m.RunFor(Milliseconds(2));
  EXPECT_EQ(ctx->d0_exits, 1u);
  EXPECT_EQ(ctx->last_exit_target, WdfPowerDeviceD2);

  // A request to the suspended device powers it up before the driver sees it.
  ULONG_PTR information = 0;
  EXPECT_EQ(bed.Ioctl(kIoctlNeedsFour, 4, 4, &information), STATUS_SUCCESS);
  EXPECT_EQ(ctx->d0_entries, 2u);

  // Idle again once the request is done.
  m.RunFor(Milliseconds(101));
  EXPECT_EQ(ctx->d0_exits, 2u);
}

TEST(WdfSelectiveSuspend, StopIdleHoldsTheDeviceInD0UntilResumeIdle) {
  machine::Machine m;
  Options options;
  options.idle_timeout_ms = 100;
  TestBed bed(m, options);
  ASSERT_EQ(bed.AddDevice(), STATUS_SUCCESS);
  DeviceContext* ctx = bed.context();
  m.RunFor(Milliseconds(101));
  ASSERT_EQ(ctx->d0_exits, 1u);

  EXPECT_EQ(WdfDeviceStopIdle(bed.device(), TRUE), STATUS_SUCCESS);
  EXPECT_EQ(ctx->d0_entries, 2u);  // waited for D0
  m.RunFor(Milliseconds(1000));
  EXPECT_EQ(ctx->d0_exits, 1u);

  WdfDeviceResumeIdle(bed.device());
  m.RunFor(Milliseconds(99));
  EXPECT_EQ(ctx->d0_exits, 1u);
  m.RunFor(Milliseconds(2));
  EXPECT_EQ(ctx->d0_exits, 2u);
}

// Self-managed I/O is suspended at every power-down after the start and restarted at every
// return to D0, from selective suspend and from system sleep alike; the first start restarts
// nothing.
TEST(WdfSelectiveSuspend, SelfManagedIoIsSuspendedAndRestartedAroundEveryLowPowerState) {
  machine::Machine m;
  Options options;
  options.idle_timeout_ms = 100;
  TestBed bed(m, options);
  ASSERT_EQ(bed.AddDevice(), STATUS_SUCCESS);
  DeviceContext* ctx = bed.context();
  EXPECT_EQ(ctx->io_restarts, 0u);

  m.RunFor(Milliseconds(101));
  ASSERT_EQ(ctx->d0_exits, 1u);
  EXPECT_EQ(ctx->io_suspends, 1u);
  ULONG_PTR information = 0;
  EXPECT_EQ(bed.Ioctl(kIoctlNeedsFour, 4, 4, &information), STATUS_SUCCESS);
  EXPECT_EQ(ctx->d0_entries, 2u);
  EXPECT_EQ(ctx->io_restarts, 1u);

  EXPECT_EQ(io::SendSystemPower(bed.pdo(), PowerSystemSleeping3), STATUS_SUCCESS);
  EXPECT_EQ(ctx->d0_exits, 2u);
  EXPECT_EQ(ctx->io_suspends, 2u);
  EXPECT_EQ(io::SendSystemPower(bed.pdo(), PowerSystemWorking), STATUS_SUCCESS);
  EXPECT_EQ(ctx->d0_entries, 3u);
  EXPECT_EQ(ctx->io_restarts, 2u);
}

}  // namespace
}  // namespace vx::wdf::test
