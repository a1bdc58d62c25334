// The receive ring as an application sees it: reads across its end, a read that takes what the
// ring holds and then fills its own buffer, a full ring dropping characters, and a larger ring
// asked for with characters in it.
#include <cstring>
#include <string>
#include <vector>

#include "receive_port.h"
#include "wdf/host.h"

namespace vx::driver::test {
namespace {

using machine::Milliseconds;
using machine::Ticks;

// MSSerial_PerformanceInformation: ReceivedCount, TransmittedCount, FrameErrorCount,
// SerialOverrunErrorCount, BufferOverrunErrorCount, ParityErrorCount.
constexpr GUID kPerformanceInformationGuid = {
    0x56415ACC, 0xB16D, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};
constexpr size_t kBufferOverrunOffset = 16;

// Characters numbered from `first` on, printable and no flow character among them.
std::string Numbered(size_t first, size_t count) {
  std::string text(count, ' ');
  for (size_t i = 0; i < count; ++i) text[i] = static_cast<char>('0' + (first + i) % 75);
  return text;
}

// Sends the characters and waits until the port has them.
void Deliver(ReceivePort& p, const std::string& text) {
  p.peer->Send(text);
  p.bench.machine.RunFor(p.CharTime() * static_cast<Ticks>(text.size()) + Milliseconds(2));
}

std::string ReadAtOnce(HANDLE handle, DWORD length) {
  std::string data(length, '\0');
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(handle, data.data(), length, &read, nullptr)) << GetLastError();
  data.resize(read);
  return data;
}

uint32_t WmiBufferOverruns(ReceivePort& p) {
  std::vector<uint8_t> answer;
  EXPECT_EQ(wdf::QueryWmiInstance(p.port->DeviceObject, kPerformanceInformationGuid, 24, &answer),
            STATUS_SUCCESS);
  uint32_t count = 0;
  if (answer.size() >= kBufferOverrunOffset + sizeof(count)) {
    std::memcpy(&count, answer.data() + kBufferOverrunOffset, sizeof(count));
  }
  return count;
}

constexpr SERIAL_TIMEOUTS kAtOnce = {MAXULONG, 0, 0, 0, 0};
constexpr SERIAL_TIMEOUTS kUntilFull = {0, 0, 0, 0, 0};

// A 64-byte ring: reads take what crosses its end in order, both the ones answered at once and a
// read that waits, which then fills its own buffer with what comes next.
TEST(ReceiveRing, ReadsAcrossItsEndAndThenIntoTheReadsOwnBuffer) {
  ReceivePort p(hardware::profiles::QR());
  ASSERT_NE(p.port, nullptr);
  p.SetRingSize(64);
  machine::Machine& m = p.bench.machine;
  HANDLE handle = p.Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_EQ(p.port->BufferSize, 64u);

  Deliver(p, Numbered(0, 40));
  {
    PendingRead first(m, handle, 30);
    ASSERT_TRUE(first.Wait(0));
    EXPECT_EQ(first.Data(), Numbered(0, 30));
  }
  // 10 characters at the ring's offsets 30 to 39, then 50 more: 24 up to its end, 26 from its
  // start.
  Deliver(p, Numbered(40, 50));
  {
    PendingRead across(m, handle, 40);
    ASSERT_TRUE(across.Wait(0));
    EXPECT_EQ(across.Data(), Numbered(30, 40));
  }
  // 20 left, from offset 6: a read that waits for 30 takes them and then fills its own buffer.
  ASSERT_TRUE(ReceivePort::SetTimeouts(handle, kUntilFull)) << GetLastError();
  PendingRead filling(m, handle, 30);
  EXPECT_FALSE(filling.Wait(20));
  const Ticks sent = m.Now();
  p.peer->Send(Numbered(90, 20));
  ASSERT_TRUE(filling.Wait(1000));
  EXPECT_EQ(filling.status, STATUS_SUCCESS);
  EXPECT_EQ(filling.Data(), Numbered(70, 30));
  EXPECT_GE(filling.done_at - sent, p.CharTime() * 10 + Milliseconds(1));
  EXPECT_LE(filling.done_at - sent, p.CharTime() * 10 + Milliseconds(2));
  // The characters after the read's last one are in the ring.
  m.RunFor(p.CharTime() * 10 + Milliseconds(2));
  ASSERT_TRUE(ReceivePort::SetTimeouts(handle, kAtOnce)) << GetLastError();
  PendingRead rest(m, handle, 64);
  ASSERT_TRUE(rest.Wait(0));
  EXPECT_EQ(rest.Data(), Numbered(100, 10));
  EXPECT_TRUE(CloseHandle(handle));
}

struct OverrunCase {
  std::string name;
  ULONG flow_replace_extra;
  char last_kept;  // what the ring's last slot holds
};

void PrintTo(const OverrunCase& c, std::ostream* os) { *os << c.name; }

class ReceiveRingOverrun : public ::testing::TestWithParam<OverrunCase> {};

// A full ring drops each further character and counts it as a buffer overrun; with the error
// character on, the last character kept is replaced by it (0 by default).
TEST_P(ReceiveRingOverrun, DropsAndCountsWhatFindsTheRingFull) {
  const OverrunCase& c = GetParam();
  ReceivePort p(hardware::profiles::QR());
  ASSERT_NE(p.port, nullptr);
  p.SetRingSize(64);
  HANDLE handle = p.Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  SERIAL_HANDFLOW flow = ReceivePort::HandFlow(handle);
  flow.FlowReplace |= c.flow_replace_extra;
  ASSERT_TRUE(ReceivePort::SetHandFlow(handle, flow)) << GetLastError();
  Deliver(p, Numbered(0, 70));
  EXPECT_EQ(WmiBufferOverruns(p), 6u);
  std::string expected = Numbered(0, 64);
  expected.back() = c.last_kept;
  EXPECT_EQ(ReadAtOnce(handle, 100), expected);
  // Room again: the next characters are kept.
  Deliver(p, Numbered(70, 3));
  EXPECT_EQ(ReadAtOnce(handle, 100), Numbered(70, 3));
  EXPECT_EQ(WmiBufferOverruns(p), 6u);
  EXPECT_TRUE(CloseHandle(handle));
}

INSTANTIATE_TEST_SUITE_P(ErrorCharacter, ReceiveRingOverrun,
                         ::testing::Values(OverrunCase{"Off", 0, Numbered(63, 1)[0]},
                                           OverrunCase{"On", SERIAL_ERROR_CHAR, '\0'}),
                         [](const ::testing::TestParamInfo<OverrunCase>& info) {
                           return info.param.name;
                         });

// A queue-size request for 8192 bytes on the 4096-byte ring keeps the 100 characters it holds
// (across the old ring's end) in order, sets XonLimit 4096 and XoffLimit 1024, and the larger
// ring then holds what the old one could not.
TEST(ReceiveRing, ALargerQueueSizeKeepsTheCharactersInOrder) {
  ReceivePort p(hardware::profiles::QR());
  ASSERT_NE(p.port, nullptr);
  HANDLE handle = p.Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(p.SetBaud(handle, 115200)) << GetLastError();
  Deliver(p, Numbered(0, 4050));
  ASSERT_EQ(ReadAtOnce(handle, 4050), Numbered(0, 4050));
  Deliver(p, Numbered(4050, 100));

  const SERIAL_QUEUE_SIZE size{8192, 0};
  ASSERT_TRUE(
      ReceivePort::Control(handle, IOCTL_SERIAL_SET_QUEUE_SIZE, &size, sizeof(size), nullptr, 0))
      << GetLastError();
  const SERIAL_HANDFLOW flow = ReceivePort::HandFlow(handle);
  EXPECT_EQ(flow.XonLimit, 4096);
  EXPECT_EQ(flow.XoffLimit, 1024);
  EXPECT_EQ(ReadAtOnce(handle, 200), Numbered(4050, 100));

  Deliver(p, Numbered(4150, 6000));
  EXPECT_EQ(ReadAtOnce(handle, 8192), Numbered(4150, 6000));
  EXPECT_EQ(WmiBufferOverruns(p), 0u);
  EXPECT_TRUE(CloseHandle(handle));
}

}  // namespace
}  // namespace vx::driver::test
