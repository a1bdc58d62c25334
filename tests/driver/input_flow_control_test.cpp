// Flow control on the receive side, as the far end and an application see it: XON/XOFF input flow
// control holds the far end (and stops fetching from the chip) as the receive ring fills and
// releases it as reads drain it; XOFF and XON from the far end hold and release the port's writes
// and are not data.
#include <string>
#include <vector>

#include "receive_port.h"

namespace vx::driver::test {
namespace {

using machine::Milliseconds;
using machine::Ticks;

constexpr uint8_t kBulkIn = 0x83;
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

// Letters only: no flow character among them.
std::string Letters(size_t count) {
  std::string text(count, 'a');
  for (size_t i = 0; i < count; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

std::string Read(HANDLE handle, DWORD length) {
  std::string data(length, '\0');
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(handle, data.data(), length, &read, nullptr)) << GetLastError();
  data.resize(read);
  return data;
}

// Sizes of the bulk-in packets the chip delivered from `since` on.
std::vector<size_t> BulkInPackets(hardware::Chip& chip, Ticks since) {
  std::vector<size_t> sizes;
  for (const hardware::EndpointRecord& r : chip.log().endpoints) {
    if (r.endpoint == kBulkIn && r.time >= since) sizes.push_back(r.data.size());
  }
  return sizes;
}

struct FlowCase {
  std::string name;
  hardware::ChipProfile (*profile)();
  ULONG windows_build;
  bool driver_sends_flow_chars;  // types 0 and 1; later chips send them themselves
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

hardware::ChipProfile Type1() { return hardware::profiles::Type1Legacy(); }

class InputFlowControl : public ::testing::TestWithParam<FlowCase> {};

// With a 4096-byte ring and XoffLimit 512 the hold starts with the first character that arrives
// while the ring holds 3200 (384 short of 4096 - 512): the chain of bulk-in reads stops after
// that character's packet, and starts again once reads leave XonLimit (2048) characters or fewer.
TEST_P(InputFlowControl, HoldsNearTheXoffLimitAndResumesAtTheXonLimit) {
  const FlowCase& c = GetParam();
  machine::Settings settings;
  settings.windows_build = c.windows_build;
  ReceivePort p(c.profile(), settings);
  ASSERT_NE(p.port, nullptr);
  machine::Machine& m = p.bench.machine;
  HANDLE handle = p.Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(p.SetBaud(handle, 115200)) << GetLastError();
  SERIAL_HANDFLOW flow = ReceivePort::HandFlow(handle);
  flow.FlowReplace |= SERIAL_AUTO_RECEIVE;
  flow.XonLimit = 2048;
  flow.XoffLimit = 512;
  ASSERT_TRUE(ReceivePort::SetHandFlow(handle, flow)) << GetLastError();
  p.peer->ClearReceived();
  const std::vector<uint8_t> xoff =
      c.driver_sends_flow_chars ? std::vector<uint8_t>{kXoff} : std::vector<uint8_t>{};
  const std::vector<uint8_t> xoffThenXon =
      c.driver_sends_flow_chars ? std::vector<uint8_t>{kXoff, kXon} : std::vector<uint8_t>{};

  const std::string sent = Letters(3300);
  const Ticks start = m.Now();
  p.peer->Send(sent);
  m.RunFor(p.CharTime() * static_cast<Ticks>(sent.size()) + Milliseconds(20));
  std::vector<size_t> packets = BulkInPackets(p.chip, start);
  ASSERT_FALSE(packets.empty());
  size_t delivered = 0;
  for (size_t size : packets) delivered += size;
  EXPECT_LE(delivered - packets.back(), 3200u) << "the chain ran on past the hold";
  EXPECT_GT(delivered, 3200u) << "the hold came early";
  ASSERT_LT(delivered, sent.size()) << "the rest waits in the chip";
  EXPECT_EQ(p.peer->ReceivedBytes(), xoff);

  // Drained to one above XonLimit: still held.
  EXPECT_EQ(Read(handle, static_cast<DWORD>(delivered - 2049)), sent.substr(0, delivered - 2049));
  m.RunFor(Milliseconds(10));
  EXPECT_EQ(BulkInPackets(p.chip, start).size(), packets.size());
  EXPECT_EQ(p.peer->ReceivedBytes(), xoff);

  // At XonLimit the chain resumes and the chip's characters follow in order.
  EXPECT_EQ(Read(handle, 1), sent.substr(delivered - 2049, 1));
  m.RunFor(Milliseconds(10));
  EXPECT_GT(BulkInPackets(p.chip, start).size(), packets.size());
  EXPECT_EQ(p.peer->ReceivedBytes(), xoffThenXon);
  EXPECT_EQ(Read(handle, 4096), sent.substr(delivered - 2048));
  EXPECT_TRUE(CloseHandle(handle));
}

INSTANTIATE_TEST_SUITE_P(Chips, InputFlowControl,
                         ::testing::Values(FlowCase{"Qr", hardware::profiles::QR, 22631, false},
                                           FlowCase{"Type1", Type1, 7601, true}),
                         [](const ::testing::TestParamInfo<FlowCase>& info) {
                           return info.param.name;
                         });

struct HandshakeCase {
  std::string name;
  bool rts;  // the RTS handshake, else the DTR handshake
  size_t sent;
  size_t held_at;        // the ring's fill when the line falls
  bool stops_the_chain;  // the RTS hold stops fetching from the chip as XOFF does
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class InputHandshake : public ::testing::TestWithParam<HandshakeCase> {};

// The RTS handshake lowers RTS with the first character that arrives while the ring holds 3200,
// the DTR handshake lowers DTR one character before BufferSize - XoffLimit (3583); each line rises
// again once reads leave XonLimit (2048) characters or fewer, so that the far end goes on.
TEST_P(InputHandshake, LowersTheLineAsTheRingFillsAndRaisesItAtTheXonLimit) {
  const HandshakeCase& c = GetParam();
  ReceivePort p(hardware::profiles::QR());
  ASSERT_NE(p.port, nullptr);
  machine::Machine& m = p.bench.machine;
  HANDLE handle = p.Open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(p.SetBaud(handle, 115200)) << GetLastError();
  SERIAL_HANDFLOW flow = ReceivePort::HandFlow(handle);
  if (c.rts) {
    flow.FlowReplace = (flow.FlowReplace & ~SERIAL_RTS_MASK) | SERIAL_RTS_HANDSHAKE;
  } else {
    flow.ControlHandShake = (flow.ControlHandShake & ~SERIAL_DTR_MASK) | SERIAL_DTR_HANDSHAKE;
  }
  flow.XonLimit = 2048;
  flow.XoffLimit = 512;
  ASSERT_TRUE(ReceivePort::SetHandFlow(handle, flow)) << GetLastError();
  m.RunFor(Milliseconds(5));
  auto line = [&] { return c.rts ? p.peer->chip_outputs().rts : p.peer->chip_outputs().dtr; };
  ASSERT_TRUE(line());
  // A far end on RTS/CTS sends only while RTS is up.
  p.peer->HonourRts(c.rts);

  const std::string sent = Letters(c.sent);
  const Ticks start = m.Now();
  p.peer->Send(sent);
  m.RunFor(p.CharTime() * static_cast<Ticks>(sent.size()) + Milliseconds(20));
  EXPECT_FALSE(line());
  // The line fell as the packet bringing the ring past the fill was stored.
  Ticks crossing = 0;
  size_t delivered = 0;
  size_t last_packet = 0;
  for (const hardware::EndpointRecord& r : p.chip.log().endpoints) {
    if (r.endpoint != kBulkIn || r.time < start) continue;
    if (delivered <= c.held_at && delivered + r.data.size() > c.held_at) crossing = r.time;
    delivered += r.data.size();
    last_packet = r.data.size();
  }
  ASSERT_NE(crossing, 0);
  Ticks fell = 0;
  for (const hardware::line::ScriptedPeer::OutputChange& change : p.peer->output_history()) {
    if (change.time >= start && !(c.rts ? change.outputs.rts : change.outputs.dtr)) {
      fell = change.time;
      break;
    }
  }
  EXPECT_GE(fell, crossing);
  EXPECT_LE(fell, crossing + Milliseconds(2));
  if (c.stops_the_chain) {
    EXPECT_LE(delivered - last_packet, c.held_at) << "the chain ran on past the hold";
    ASSERT_LT(delivered, sent.size()) << "the rest waits in the chip";
  } else {
    ASSERT_EQ(delivered, sent.size());
  }

  EXPECT_EQ(Read(handle, static_cast<DWORD>(delivered - 2049)), sent.substr(0, delivered - 2049));
  m.RunFor(Milliseconds(10));
  EXPECT_FALSE(line()) << "still above XonLimit";
  EXPECT_EQ(Read(handle, 1), sent.substr(delivered - 2049, 1));
  m.RunFor(Milliseconds(10));
  EXPECT_TRUE(line()) << "at XonLimit";
  m.RunFor(p.CharTime() * static_cast<Ticks>(sent.size() - delivered) + Milliseconds(5));
  EXPECT_EQ(Read(handle, 4096), sent.substr(delivered - 2048));
  EXPECT_TRUE(CloseHandle(handle));
}

INSTANTIATE_TEST_SUITE_P(Lines, InputHandshake,
                         ::testing::Values(HandshakeCase{"Rts", true, 3300, 3200, true},
                                           HandshakeCase{"Dtr", false, 3700, 3583, false}),
                         [](const ::testing::TestParamInfo<HandshakeCase>& info) {
                           return info.param.name;
                         });

// Under output flow control an XOFF from the far end holds the next write and an XON sends it; the
// two characters are not data. (Early chips leave them to the driver; later ones act on them
// themselves.)
TEST(OutputFlowControl, XoffFromTheFarEndHoldsAWriteUntilXon) {
  machine::Settings settings;
  settings.windows_build = 7601;
  ReceivePort p(hardware::profiles::Type1Legacy(), settings);
  ASSERT_NE(p.port, nullptr);
  machine::Machine& m = p.bench.machine;
  HANDLE handle = p.Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  SERIAL_HANDFLOW flow = ReceivePort::HandFlow(handle);
  flow.FlowReplace |= SERIAL_AUTO_TRANSMIT;
  ASSERT_TRUE(ReceivePort::SetHandFlow(handle, flow)) << GetLastError();
  p.peer->ClearReceived();
  p.peer->Send(std::vector<uint8_t>{'x', kXoff, 'y'});
  m.RunFor(p.CharTime() * 3 + Milliseconds(2));

  OVERLAPPED write{};
  write.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD written = 0;
  ASSERT_FALSE(WriteFile(handle, "abc", 3, &written, &write));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(write.hEvent, 50), WAIT_TIMEOUT);
  EXPECT_TRUE(p.peer->ReceivedBytes().empty());

  const Ticks xon = m.Now();
  p.peer->Send(std::vector<uint8_t>{kXon, 'z'});
  ASSERT_EQ(WaitForSingleObject(write.hEvent, 100), WAIT_OBJECT_0);
  ASSERT_TRUE(GetOverlappedResult(handle, &write, &written, FALSE)) << GetLastError();
  EXPECT_EQ(written, 3u);
  m.RunFor(p.CharTime() * 4);
  EXPECT_EQ(p.peer->ReceivedBytes(), (std::vector<uint8_t>{'a', 'b', 'c'}));
  ASSERT_FALSE(p.peer->received().empty());
  // The XON reaches the port 1 ms after its stop bit; the three characters then take their time.
  EXPECT_GE(p.peer->received().front().time - xon, p.CharTime() * 2 + Milliseconds(1));
  EXPECT_LE(p.peer->received().back().time - xon, p.CharTime() * 4 + Milliseconds(3));

  PendingRead read(m, handle, 16);
  ASSERT_TRUE(read.Wait(0));
  EXPECT_EQ(read.status, STATUS_SUCCESS);
  EXPECT_EQ(read.Data(), "xyz");
  CloseHandle(write.hEvent);
  EXPECT_TRUE(CloseHandle(handle));
}

}  // namespace
}  // namespace vx::driver::test
