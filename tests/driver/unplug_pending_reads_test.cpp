// Reads waiting for characters when the chip leaves the bus: every one of them ends, the current
// one and those queued behind it, without waiting for the application to close the port.
#include <memory>
#include <vector>

#include "receive_port.h"

namespace vx::driver::test {
namespace {

using machine::Milliseconds;

TEST(UnplugPendingReads, EveryWaitingReadEndsWhenTheChipLeaves) {
  ReceivePort p(hardware::profiles::QR());
  ASSERT_NE(p.port, nullptr);
  machine::Machine& m = p.bench.machine;
  HANDLE handle = p.Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(ReceivePort::SetTimeouts(handle, SERIAL_TIMEOUTS{})) << GetLastError();
  std::vector<std::unique_ptr<PendingRead>> reads;
  for (int i = 0; i < 3; ++i) reads.push_back(std::make_unique<PendingRead>(m, handle, 10));
  m.RunFor(Milliseconds(5));
  for (const auto& read : reads) ASSERT_FALSE(read->done);
  const machine::Ticks unplug = m.Now() + Milliseconds(1);
  p.chip.DetachAt(unplug);
  m.RunFor(Milliseconds(50));
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_TRUE(reads[i]->Wait(0)) << "read " << i << " still waits after the chip left";
  }
  EXPECT_TRUE(CloseHandle(handle));
}

}  // namespace
}  // namespace vx::driver::test
