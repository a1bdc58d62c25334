// The receive path as applications and the far end see it: what a read returns of the bytes the
// far end sent, the filter before an application used the port, the bytes of a port being closed,
// and chips whose data the port does not serve.
#include <cstring>
#include <string>
#include <vector>

#include "receive_port.h"
#include "wdf/host.h"

namespace vx::driver::test {
namespace {

using machine::Milliseconds;
using machine::Ticks;

// MSSerial_PerformanceInformation.
constexpr GUID kPerformanceInformationGuid = {
    0x56415ACC, 0xB16D, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};
constexpr uint8_t kBulkIn = 0x83;

// What a read returning at once finds (the port's time-outs after open).
std::string ReadAtOnce(HANDLE handle) {
  char buffer[64] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(handle, buffer, sizeof(buffer), &read, nullptr)) << GetLastError();
  return std::string(buffer, read);
}

// ReceivedCount as a WMI consumer reads it.
uint32_t WmiReceivedCount(ReceivePort& p) {
  std::vector<uint8_t> answer;
  EXPECT_EQ(wdf::QueryWmiInstance(p.port->DeviceObject, kPerformanceInformationGuid, 24, &answer),
            STATUS_SUCCESS);
  uint32_t count = 0;
  if (answer.size() >= sizeof(count)) std::memcpy(&count, answer.data(), sizeof(count));
  return count;
}

struct FilterCase {
  std::string name;
  hardware::ChipProfile (*profile)();
  ULONG windows_build;
  std::string sent;
  std::string kept;
  bool used = false;  // the application asked the baud rate first
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FirstUseFilter : public ::testing::TestWithParam<FilterCase> {};

// Until an application used the port (a write or a baud-rate query), chips of type 4 and later
// keep the data only of a modem ('(' first) or a serial mouse ('M' among the first three bytes).
TEST_P(FirstUseFilter, KeepsOnlyAModemsOrAMousesDataOnLaterChips) {
  const FilterCase& c = GetParam();
  machine::Settings settings;
  settings.windows_build = c.windows_build;
  ReceivePort p(c.profile(), settings);
  ASSERT_NE(p.port, nullptr);
  HANDLE handle = p.Open(0, c.used);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  p.peer->Send(c.sent);
  p.bench.machine.RunFor(p.CharTime() * static_cast<Ticks>(c.sent.size()) + Milliseconds(2));
  EXPECT_EQ(ReadAtOnce(handle), c.kept);
  EXPECT_EQ(WmiReceivedCount(p), c.sent.size()) << "every byte is counted";
  EXPECT_TRUE(CloseHandle(handle));
}

INSTANTIATE_TEST_SUITE_P(
    Senders, FirstUseFilter,
    ::testing::Values(FilterCase{"QrModem", hardware::profiles::QR, 22631, "(AT", "(AT"},
                      FilterCase{"QrMouseSecond", hardware::profiles::QR, 22631, "xMy", "My"},
                      FilterCase{"QrMouseThird", hardware::profiles::QR, 22631, "xyMz", "Mz"},
                      FilterCase{"QrMouseFourth", hardware::profiles::QR, 22631, "abcM", ""},
                      FilterCase{"QrParenLater", hardware::profiles::QR, 22631, "a(b", ""},
                      FilterCase{"QrOther", hardware::profiles::QR, 22631, "hello", ""},
                      FilterCase{"R450Other", hardware::profiles::R450, 22631, "hello", ""},
                      FilterCase{"QrUsed", hardware::profiles::QR, 22631, "hello", "hello", true},
                      FilterCase{"QpOther", hardware::profiles::QP, 7601, "hello", "hello"}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

// A packet that arrives once the close has begun is counted without its first byte and not
// stored.
TEST(ReceivePath, APacketArrivingWhileThePortClosesIsCountedWithoutItsFirstByte) {
  ReceivePort p(hardware::profiles::QR());
  ASSERT_NE(p.port, nullptr);
  HANDLE handle = p.Open(0, /*mark_used=*/false);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  machine::Machine& m = p.bench.machine;
  const Ticks start = m.Now();
  // The four bytes wait in the chip and come in one packet, 80 ms on.
  p.chip.NakEndpointFor(kBulkIn, Milliseconds(80));
  p.peer->Send("(ABC");
  m.RunFor(Milliseconds(40));
  ASSERT_TRUE(p.port->DeviceIsOpened);
  const machine::ContextId closer = m.Spawn("close", [&] { EXPECT_TRUE(CloseHandle(handle)); });
  m.RunFor(Milliseconds(45));
  ASSERT_FALSE(p.port->DeviceIsOpened);
  ASSERT_NE(p.port->InterruptReadBuffer, nullptr) << "the close is still draining";
  std::vector<std::pair<Ticks, size_t>> packets;
  for (const hardware::EndpointRecord& r : p.chip.log().endpoints) {
    if (r.endpoint == kBulkIn && r.time >= start)
      packets.emplace_back(r.time - start, r.data.size());
  }
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].second, 4u);
  EXPECT_GE(packets[0].first, Milliseconds(80));
  EXPECT_EQ(WmiReceivedCount(p), 3u);
  EXPECT_EQ(p.port->CharsInInterruptBuffer, 0u);
  m.Join(closer);
}

// A chip without the product identity moves no data: its reads fail at once, those that would
// return at once with what the ring holds as well as those that would wait.
TEST(ReceivePath, AChipWithoutTheProductIdentityRefusesReads) {
  ReceivePort p(hardware::profiles::QR(), {}, /*product_identity=*/false);
  ASSERT_NE(p.port, nullptr);
  HANDLE handle = p.Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  p.peer->Send("hello");
  p.bench.machine.RunFor(Milliseconds(50));
  for (const SERIAL_TIMEOUTS& timeouts :
       {SERIAL_TIMEOUTS{MAXULONG, 0, 0, 0, 0}, SERIAL_TIMEOUTS{0, 0, 0, 0, 0}}) {
    SCOPED_TRACE(timeouts.ReadIntervalTimeout);
    ASSERT_TRUE(ReceivePort::SetTimeouts(handle, timeouts)) << GetLastError();
    PendingRead read(p.bench.machine, handle, 8);
    ASSERT_TRUE(read.Wait(100));
    EXPECT_EQ(read.error_at_once, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));  // no such device
    EXPECT_EQ(read.Elapsed(), 0);
  }
  EXPECT_TRUE(CloseHandle(handle));
}

// A second read waits behind the current one and starts when it completes: each takes its share
// of the characters, in order, as they arrive.
TEST(ReceivePath, QueuedReadsTakeTheCharactersInTurn) {
  ReceivePort p(hardware::profiles::QR());
  ASSERT_NE(p.port, nullptr);
  machine::Machine& m = p.bench.machine;
  HANDLE handle = p.Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(ReceivePort::SetTimeouts(handle, {0, 0, 0, 0, 0})) << GetLastError();
  PendingRead first(m, handle, 3);
  PendingRead second(m, handle, 4);
  const Ticks sent = m.Now();
  p.peer->Send("abcdefgh");
  ASSERT_TRUE(first.Wait(200));
  ASSERT_TRUE(second.Wait(200));
  EXPECT_EQ(first.status, STATUS_SUCCESS);
  EXPECT_EQ(first.Data(), "abc");
  EXPECT_EQ(second.status, STATUS_SUCCESS);
  EXPECT_EQ(second.Data(), "defg");
  EXPECT_GE(first.done_at - sent, p.CharTime() * 3 + Milliseconds(1));
  EXPECT_LE(first.done_at - sent, p.CharTime() * 3 + Milliseconds(2));
  EXPECT_GE(second.done_at - sent, p.CharTime() * 7 + Milliseconds(1));
  EXPECT_LE(second.done_at - sent, p.CharTime() * 7 + Milliseconds(2));
  EXPECT_TRUE(CloseHandle(handle));
}

struct BulkInFailureCase {
  std::string name;
  hardware::ChipProfile (*profile)();
  ULONG windows_build;
  bool finishes_the_read;  // chip types 4 and later, with the port in use
};

void PrintTo(const BulkInFailureCase& c, std::ostream* os) { *os << c.name; }

class BulkInFailure : public ::testing::TestWithParam<BulkInFailureCase> {};

// A failed bulk-in read ends the chain: on later chips a read waiting for characters is finished
// at once as timed out with those it holds; characters the far end sends afterwards never arrive.
TEST_P(BulkInFailure, EndsTheChainAndOnLaterChipsTheWaitingRead) {
  const BulkInFailureCase& c = GetParam();
  machine::Settings settings;
  settings.windows_build = c.windows_build;
  ReceivePort p(c.profile(), settings);
  ASSERT_NE(p.port, nullptr);
  machine::Machine& m = p.bench.machine;
  HANDLE handle = p.Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(ReceivePort::SetTimeouts(handle, {0, 0, 0, 0, 0})) << GetLastError();
  PendingRead read(m, handle, 10);
  p.peer->Send("ab");
  ASSERT_FALSE(
      read.Wait(static_cast<DWORD>((p.CharTime() * 2 + Milliseconds(5)) / Milliseconds(1))));

  // The next packet the chip has for the port fails.
  p.chip.faults().Add(hardware::EndpointFault{
      .endpoint = kBulkIn, .action = hardware::FaultAction::kStall, .times = hardware::kForever});
  const Ticks sent = m.Now();
  p.peer->Send("c");
  if (c.finishes_the_read) {
    ASSERT_TRUE(read.Wait(100));
    EXPECT_EQ(read.status, STATUS_TIMEOUT) << std::hex << read.status;
    EXPECT_EQ(read.Data(), "ab");
    EXPECT_GE(read.done_at - sent, p.CharTime() + Milliseconds(1));
    EXPECT_LE(read.done_at - sent, p.CharTime() + Milliseconds(2));
  } else {
    EXPECT_FALSE(read.Wait(100));
    read.Cancel();
    ASSERT_TRUE(read.Wait(0));
    EXPECT_EQ(read.status, STATUS_CANCELLED);
  }
  p.chip.faults().Clear();
  p.peer->Send("de");
  m.RunFor(Milliseconds(50));
  ASSERT_TRUE(ReceivePort::SetTimeouts(handle, {MAXULONG, 0, 0, 0, 0})) << GetLastError();
  PendingRead after(m, handle, 10);
  ASSERT_TRUE(after.Wait(0));
  EXPECT_EQ(after.Data(), "");
  EXPECT_TRUE(CloseHandle(handle));
}

INSTANTIATE_TEST_SUITE_P(
    Chips, BulkInFailure,
    ::testing::Values(BulkInFailureCase{"Qr", hardware::profiles::QR, 22631, true},
                      BulkInFailureCase{"Qp", hardware::profiles::QP, 7601, false}),
    [](const ::testing::TestParamInfo<BulkInFailureCase>& info) { return info.param.name; });

// The performance record as a WMI consumer reads it.
SERIAL_WMI_PERF_DATA WmiPerformance(ReceivePort& p) {
  std::vector<uint8_t> answer;
  EXPECT_EQ(wdf::QueryWmiInstance(p.port->DeviceObject, kPerformanceInformationGuid,
                                  sizeof(SERIAL_WMI_PERF_DATA), &answer),
            STATUS_SUCCESS);
  SERIAL_WMI_PERF_DATA perf{};
  if (answer.size() == sizeof(perf)) std::memcpy(&perf, answer.data(), sizeof(perf));
  return perf;
}

enum class LineEvent { kFraming, kParity, kBreak };

struct LineErrorCase {
  std::string name;
  LineEvent event;
  ULONG flow_replace_extra;
  std::string data;  // what the reads return, in order (the error and break characters are 0)
  ULONG frame_errors;
  ULONG parity_errors;
};

void PrintTo(const LineErrorCase& c, std::ostream* os) { *os << c.name; }

class LineErrors : public ::testing::TestWithParam<LineErrorCase> {};

// A receive error the chip reports is counted in the performance record and, with the error
// character on, stands in the data as that character; a break stands as the break character with
// that option on. The character received with the error is data all the same; the chip reports the
// error on its interrupt pipe before the character's bulk-in packet (sent 1 ms after it) arrives.
TEST_P(LineErrors, AreCountedAndStandInTheDataAsAsked) {
  const LineErrorCase& c = GetParam();
  ReceivePort p(hardware::profiles::QR());
  ASSERT_NE(p.port, nullptr);
  machine::Machine& m = p.bench.machine;
  HANDLE handle = p.Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  SERIAL_HANDFLOW flow = ReceivePort::HandFlow(handle);
  flow.FlowReplace |= c.flow_replace_extra;
  ASSERT_TRUE(ReceivePort::SetHandFlow(handle, flow)) << GetLastError();

  p.peer->Send("a");
  m.RunFor(p.CharTime() + Milliseconds(5));
  switch (c.event) {
    case LineEvent::kFraming:
      p.peer->SendWithErrors('x', hardware::kFramingError);
      break;
    case LineEvent::kParity:
      p.peer->SendWithErrors('x', hardware::kParityError);
      break;
    case LineEvent::kBreak:
      p.peer->SetBreak(true);
      p.peer->SetBreak(false);
      break;
  }
  m.RunFor(p.CharTime() + Milliseconds(5));
  p.peer->Send("b");
  m.RunFor(p.CharTime() + Milliseconds(5));
  EXPECT_EQ(ReadAtOnce(handle), c.data);
  const SERIAL_WMI_PERF_DATA perf = WmiPerformance(p);
  EXPECT_EQ(perf.FrameErrorCount, c.frame_errors);
  EXPECT_EQ(perf.ParityErrorCount, c.parity_errors);
  EXPECT_EQ(perf.SerialOverrunErrorCount, 0u);
  EXPECT_TRUE(CloseHandle(handle));
}

INSTANTIATE_TEST_SUITE_P(
    Events, LineErrors,
    ::testing::Values(LineErrorCase{"Framing", LineEvent::kFraming, 0, "axb", 1, 0},
                      LineErrorCase{"FramingWithErrorChar", LineEvent::kFraming, SERIAL_ERROR_CHAR,
                                    std::string("a\0xb", 4), 1, 0},
                      LineErrorCase{"ParityWithErrorChar", LineEvent::kParity, SERIAL_ERROR_CHAR,
                                    std::string("a\0xb", 4), 0, 1},
                      LineErrorCase{"BreakWithErrorChar", LineEvent::kBreak, SERIAL_ERROR_CHAR,
                                    "ab", 0, 0},
                      LineErrorCase{"BreakWithBreakChar", LineEvent::kBreak, SERIAL_BREAK_CHAR,
                                    std::string("a\0b", 3), 0, 0}),
    [](const ::testing::TestParamInfo<LineErrorCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vx::driver::test
