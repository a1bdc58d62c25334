// Requests the port does not serve itself, through the Win32 surface an application uses: the
// renaming request (served by its rename, whose outcome is not the request's) and zero-length
// reads and writes.
#include "driver_bench.h"
#include "win32/windows.h"

namespace vx::driver::test {
namespace {

TEST(UnservedRequests, RenameRequestSucceedsAndThePortOpensAgain) {
  DriverBench bench;
  bench.Plug(hardware::profiles::QR());
  HANDLE port = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();

  DWORD bytes = 99;
  UCHAR mode = 0;
  EXPECT_TRUE(DeviceIoControl(port, 0x222AEC, &mode, 1, nullptr, 0, &bytes, nullptr))
      << GetLastError();
  EXPECT_EQ(bytes, 0u);
  EXPECT_TRUE(CloseHandle(port));
  // The port opens again after the close.
  port = CreateFileA("COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(CloseHandle(port));
}

// Zero-length reads and writes are completed by the framework with success and no data: the
// default queue does not accept them, so they never reach the port (which refuses the reads of
// this chip: it does not carry the product identity).
TEST(UnservedRequests, ZeroLengthReadsAndWritesSucceedWithoutReachingThePort) {
  DriverBench bench;
  bench.Plug(hardware::profiles::QR());
  HANDLE port = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  char buffer[1] = {};
  DWORD bytes = 99;
  EXPECT_TRUE(ReadFile(port, buffer, 0, &bytes, nullptr)) << GetLastError();
  EXPECT_EQ(bytes, 0u);
  bytes = 99;
  EXPECT_TRUE(WriteFile(port, buffer, 0, &bytes, nullptr)) << GetLastError();
  EXPECT_EQ(bytes, 0u);
  bytes = 99;
  EXPECT_FALSE(ReadFile(port, buffer, 1, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);  // STATUS_NO_SUCH_DEVICE
  EXPECT_TRUE(CloseHandle(port));
}

}  // namespace
}  // namespace vx::driver::test
