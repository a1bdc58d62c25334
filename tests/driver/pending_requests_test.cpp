// Requests pending when the handle closes or the system sleeps: the clean-up ends them on every
// chip type (after 30 ms on types above 3), so that the close follows; a power-down finishes the
// current request at once and leaves no timer behind, and the port serves requests after wake.
#include <string>

#include "driver_bench.h"
#include "engine_kinds.h"
#include "io/user_io.h"
#include "win32/windows.h"

namespace vx::driver::test {
namespace {

using machine::Milliseconds;
using machine::Ticks;

PSERIAL_DEVICE_EXTENSION Port0(DriverBench& bench) {
  return bench.Port(u"\\Device\\VornelixSerial0");
}

struct CleanupCase {
  int chip_type;
  Ticks wait;
};

class CleanupPurge : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(CleanupPurge, EndsPendingRequestsSoThatTheCloseFollows) {
  const CleanupCase& c = GetParam();
  machine::Settings settings;
  settings.windows_build = 7601;  // types 3 and below are served before Windows 8
  DriverBench bench(settings);
  bench.Plug(*hardware::profiles::ForChipType(c.chip_type));
  PSERIAL_DEVICE_EXTENSION port = Port0(bench);
  ASSERT_NE(port, nullptr);
  EngineKinds kinds(bench.machine, port);
  io::UserFileRef file = kinds.Open();
  ASSERT_NE(file, nullptr);
  Issued& pending = kinds.RequestFrom(file, {.data_ms = 0});  // never finishes by itself
  bench.machine.RunFor(Milliseconds(1));
  ASSERT_EQ(pending.completions, 0);
  ASSERT_TRUE(port->DeviceIsOpened);

  const Ticks start = bench.machine.Now();
  io::CloseUserFile(file);
  bench.machine.RunFor(Milliseconds(100));
  ASSERT_EQ(pending.completions, 1);
  EXPECT_EQ(pending.status, STATUS_CANCELLED);
  EXPECT_GE(pending.done_at - start, c.wait);
  EXPECT_LE(pending.done_at - start, c.wait + Milliseconds(1));
  EXPECT_FALSE(port->DeviceIsOpened) << "the close ran";
  EXPECT_EQ(io::OpenFilesOnStack(port->DeviceObject), 0);
  HANDLE again = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
  ASSERT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(CloseHandle(again));
  EXPECT_TRUE(kinds.faults.empty());
}

INSTANTIATE_TEST_SUITE_P(Types, CleanupPurge,
                         ::testing::Values(CleanupCase{4, Milliseconds(30)}, CleanupCase{3, 0},
                                           CleanupCase{2, 0}),
                         [](const ::testing::TestParamInfo<CleanupCase>& info) {
                           return "Type" + std::to_string(info.param.chip_type);
                         });

// System sleep with a request current: it is finished when the queues stop, its timer does not
// fire later, and after wake the reopened port serves the next request.
TEST(PowerDown, FinishesTheCurrentRequestAndServesAfterWake) {
  DriverBench bench;
  bench.Plug(hardware::profiles::QR());
  PSERIAL_DEVICE_EXTENSION port = Port0(bench);
  ASSERT_NE(port, nullptr);
  EngineKinds kinds(bench.machine, port);
  io::UserFileRef file = kinds.Open();
  ASSERT_NE(file, nullptr);
  Issued& current = kinds.RequestFrom(file, {.data_ms = 50, .timeout_ms = 30, .bytes = 5});
  bench.machine.RunFor(Milliseconds(5));
  ASSERT_EQ(kinds.starts, 1);

  const Ticks sleep = bench.machine.Now();
  ASSERT_EQ(bench.pnp().SleepSystem(), STATUS_SUCCESS);
  ASSERT_EQ(current.completions, 1);
  EXPECT_EQ(current.status, STATUS_CANCELLED);
  EXPECT_LE(current.done_at - sleep, Milliseconds(1));
  EXPECT_EQ(port->CurrentReadRequest, nullptr);
  EXPECT_FALSE(port->DeviceIsOpened);
  EXPECT_TRUE(port->ReopenAtD0Entry);
  const size_t releases = kinds.releases.size();
  bench.machine.RunFor(Milliseconds(100));
  EXPECT_EQ(kinds.releases.size(), releases) << "a timer or transfer of the request came back";
  EXPECT_EQ(current.completions, 1);

  ASSERT_EQ(bench.pnp().WakeSystem(), STATUS_SUCCESS);
  EXPECT_TRUE(port->DeviceIsOpened);
  Issued& next = kinds.Request(file, {.data_ms = 2, .bytes = 2});
  bench.machine.RunFor(Milliseconds(10));
  ASSERT_EQ(next.completions, 1);
  EXPECT_EQ(next.status, STATUS_SUCCESS);
  EXPECT_EQ(next.information, 2u);
  EXPECT_TRUE(kinds.faults.empty());
  io::CloseUserFile(file);
}

}  // namespace
}  // namespace vx::driver::test
