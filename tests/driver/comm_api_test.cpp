// The communications API against the driver and the chip model, for the requests the port serves
// today: time-outs, the queue size and the immediate character.
#include <string>
#include <vector>

#include "receive_port.h"

namespace vx::driver::test {
namespace {

using machine::Milliseconds;
using machine::Ticks;

bool SameTimeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
  return std::memcmp(&a, &b, sizeof(COMMTIMEOUTS)) == 0;
}

// The time-outs read back as set and govern the next read; the port refuses the one forbidden
// combination and keeps what it had.
TEST(CommApi, TimeoutsReadBackAndEndAReadThatGetsNothing) {
  ReceivePort p(hardware::profiles::QR());
  HANDLE handle = p.Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  COMMTIMEOUTS set{0, 0, 50, 3, 700};
  ASSERT_TRUE(SetCommTimeouts(handle, &set)) << GetLastError();
  COMMTIMEOUTS got{};
  ASSERT_TRUE(GetCommTimeouts(handle, &got)) << GetLastError();
  EXPECT_TRUE(SameTimeouts(got, set));

  char buffer[4];
  DWORD read = 99;
  const Ticks start = p.bench.machine.Now();
  EXPECT_TRUE(ReadFile(handle, buffer, sizeof(buffer), &read, nullptr)) << GetLastError();
  EXPECT_EQ(read, 0u);
  EXPECT_GE(p.bench.machine.Now() - start, Milliseconds(50));
  EXPECT_LE(p.bench.machine.Now() - start, Milliseconds(51));

  COMMTIMEOUTS forbidden{MAXDWORD, MAXDWORD, MAXDWORD, 0, 0};
  EXPECT_FALSE(SetCommTimeouts(handle, &forbidden));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(GetCommTimeouts(handle, &got));
  EXPECT_TRUE(SameTimeouts(got, set));
  EXPECT_TRUE(CloseHandle(handle));
}

// A larger input queue replaces the receive ring; a smaller one keeps it.
TEST(CommApi, SetupCommGrowsTheReceiveRing) {
  ReceivePort p(hardware::profiles::QR());
  HANDLE handle = p.Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_EQ(p.port->BufferSize, 4096u);
  EXPECT_TRUE(SetupComm(handle, 8192, 512)) << GetLastError();
  EXPECT_EQ(p.port->BufferSize, 8192u);
  EXPECT_TRUE(SetupComm(handle, 1024, 1024)) << GetLastError();
  EXPECT_EQ(p.port->BufferSize, 8192u);
  EXPECT_TRUE(CloseHandle(handle));
}

// The character goes out on the line; on a handle opened for overlapped I/O the call still
// returns only when the port has sent it.
TEST(CommApi, TransmitCommCharPutsTheCharacterOnTheLine) {
  for (DWORD flags : {DWORD{0}, DWORD{FILE_FLAG_OVERLAPPED}}) {
    SCOPED_TRACE(flags);
    ReceivePort p(hardware::profiles::QR());
    HANDLE handle = p.Open(flags);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(TransmitCommChar(handle, 'Q')) << GetLastError();
    p.bench.machine.RunFor(p.CharTime() + Milliseconds(5));
    const std::vector<uint8_t> received = p.peer->ReceivedBytes();
    EXPECT_EQ(std::string(received.begin(), received.end()), "Q");
    EXPECT_TRUE(CloseHandle(handle));
  }
}

}  // namespace
}  // namespace vx::driver::test
