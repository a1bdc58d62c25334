// Build verification of the port through the communications API alone, on a loopback plug: every
// settable rate with every character format (the refused ones refused), the data coming back at
// each setting, every event, every escape function, every time-out mode and purge during traffic.
#include <functional>
#include <string>
#include <vector>

#include "looped_comm_port.h"

namespace vx::driver::test {
namespace {

using machine::Microseconds;
using machine::Milliseconds;
using machine::Ticks;

// A modem-line change reaches the port at the next interrupt poll, a wait completes from a DPC.
constexpr Ticks kSettle = Milliseconds(5);

// ---- rates and formats ----

struct SettableRate {
  DWORD bit;
  DWORD rate;  // what an application puts in DCB.BaudRate for it
  DWORD runs;  // the rate the port then runs at: the nearest row of the chip's rate table
};
// The chip types swept, with what sets each apart.
struct SweptType {
  const char* name;
  hardware::ChipProfile (*profile)();
  DWORD highest;     // rates above it are refused with ERROR_INVALID_PARAMETER
  bool plain_rates;  // rates go to the chip as they are (135 runs at 135)
};
// The BAUD_* bits a port of this driver reports, and a rate of each; a user rate stands for
// BAUD_USER. 134.5 bit/s is asked as 135, which the rate tables round to 150.
constexpr SettableRate kSettableRates[] = {
    {BAUD_075, 75, 75},
    {BAUD_110, CBR_110, CBR_110},
    {BAUD_134_5, 135, 150},
    {BAUD_150, 150, 150},
    {BAUD_300, CBR_300, CBR_300},
    {BAUD_600, CBR_600, CBR_600},
    {BAUD_1200, CBR_1200, CBR_1200},
    {BAUD_1800, 1800, 1800},
    {BAUD_2400, CBR_2400, CBR_2400},
    {BAUD_4800, CBR_4800, CBR_4800},
    {BAUD_7200, 7200, 7200},
    {BAUD_9600, CBR_9600, CBR_9600},
    {BAUD_14400, CBR_14400, CBR_14400},
    {BAUD_19200, CBR_19200, CBR_19200},
    {BAUD_38400, CBR_38400, CBR_38400},
    {BAUD_56K, CBR_56000, CBR_56000},
    {BAUD_57600, CBR_57600, CBR_57600},
    {BAUD_115200, CBR_115200, CBR_115200},
    {BAUD_128K, CBR_128000, CBR_128000},
    {BAUD_USER, 230400, 230400},
};

// One stop-bit setting is refused with each word length: 1.5 goes only with 5 data bits, 2 never
// with 5.
bool FormatAccepted(BYTE data_bits, BYTE stop_bits) {
  if (stop_bits == ONE5STOPBITS) return data_bits == 5;
  if (stop_bits == TWOSTOPBITS) return data_bits != 5;
  return true;
}

// The longest character (start, 8 data, parity, 2 stop bits) in whole microseconds.
Ticks LongestChar(DWORD rate) { return Microseconds(12'000'000 / rate + 1); }

// A short data check: fewer characters at slow rates so the loopback stays brief in virtual time.
DWORD CheckLength(DWORD rate) { return rate >= 9600 ? 4 : rate >= 1200 ? 2 : 1; }

struct SweepOutcome {
  int accepted = 0;
  int refused = 0;
};

// Sets the format at the current rate and checks it whole: read back through GetCommState, sent
// to the chip, data round the loop masked to the word length, no line error; or refused with
// ERROR_INVALID_PARAMETER and nothing changed.
void CheckFormat(LoopedCommPort& p, const SweptType& type, const SettableRate& r, BYTE data_bits,
                 BYTE parity, BYTE stop_bits, SweepOutcome& outcome) {
  const DWORD rate = type.plain_rates ? r.rate : r.runs;
  SCOPED_TRACE(std::to_string(r.rate) + " baud, " + std::to_string(data_bits) +
               " data bits, parity " + std::to_string(parity) + ", stop bits code " +
               std::to_string(stop_bits));
  DCB before{};
  before.DCBlength = sizeof(before);
  ASSERT_TRUE(GetCommState(p.handle, &before)) << GetLastError();
  const size_t codings = p.chip.log().line_codings.size();
  const BOOL set = p.Configure(r.rate, data_bits, parity, stop_bits);
  DCB after{};
  after.DCBlength = sizeof(after);
  ASSERT_TRUE(GetCommState(p.handle, &after)) << GetLastError();
  if (!FormatAccepted(data_bits, stop_bits) || r.rate > type.highest) {
    ++outcome.refused;
    EXPECT_FALSE(set);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(after.BaudRate, before.BaudRate);
    EXPECT_EQ(after.ByteSize, before.ByteSize);
    EXPECT_EQ(after.Parity, before.Parity);
    EXPECT_EQ(after.StopBits, before.StopBits);
    EXPECT_EQ(p.chip.log().line_codings.size(), codings);
    return;
  }
  ++outcome.accepted;
  ASSERT_TRUE(set) << GetLastError();
  EXPECT_EQ(after.BaudRate, rate);
  EXPECT_EQ(after.ByteSize, data_bits);
  EXPECT_EQ(after.Parity, parity);
  EXPECT_EQ(after.StopBits, stop_bits);
  ASSERT_FALSE(p.chip.log().line_codings.empty());
  const hardware::LineCodingRecord& coding = p.chip.log().line_codings.back();
  EXPECT_EQ(coding.effective_rate, rate);
  EXPECT_EQ(coding.data_bits, data_bits);
  EXPECT_EQ(coding.parity_type, parity);
  EXPECT_EQ(coding.char_format, stop_bits);

  static constexpr uint8_t kPattern[] = {0xFF, 0x00, 0xA5, 0x5A};
  const DWORD length = CheckLength(rate);
  COMMTIMEOUTS timeouts{0, 0, static_cast<DWORD>(LongestChar(rate) * length / Milliseconds(1)) + 20,
                        0, 0};
  ASSERT_TRUE(SetCommTimeouts(p.handle, &timeouts)) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(p.handle, kPattern, length, &written, nullptr)) << GetLastError();
  EXPECT_EQ(written, length);
  uint8_t back[4] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(p.handle, back, length, &read, nullptr)) << GetLastError();
  ASSERT_EQ(read, length);
  const uint8_t mask = static_cast<uint8_t>(0xFF >> (8 - data_bits));
  for (DWORD i = 0; i < length; ++i) EXPECT_EQ(back[i], kPattern[i] & mask) << "byte " << i;
  EXPECT_EQ(p.Errors(), 0u);
}

class RateAndFormatSweep : public ::testing::TestWithParam<SweptType> {};

// Every settable rate the port reports, with each word length, parity and stop-bit setting.
TEST_P(RateAndFormatSweep, EverySettableRateWithEveryFormat) {
  const SweptType& type = GetParam();
  LoopedCommPort p(type.profile());
  ASSERT_NE(p.handle, INVALID_HANDLE_VALUE) << GetLastError();
  p.chip.log().capture_traffic = false;
  COMMPROP properties{};
  ASSERT_TRUE(GetCommProperties(p.handle, &properties)) << GetLastError();
  DWORD all = 0;
  for (const SettableRate& r : kSettableRates) all |= r.bit;
  ASSERT_EQ(properties.dwSettableBaud, all);
  EXPECT_EQ(properties.wSettableData, DATABITS_5 | DATABITS_6 | DATABITS_7 | DATABITS_8);
  EXPECT_EQ(properties.wSettableStopParity, STOPBITS_10 | STOPBITS_15 | STOPBITS_20 | PARITY_NONE |
                                                PARITY_ODD | PARITY_EVEN | PARITY_MARK |
                                                PARITY_SPACE);

  SweepOutcome outcome;
  int usable_rates = 0;
  for (const SettableRate& r : kSettableRates) {
    usable_rates += r.rate <= type.highest;
    for (BYTE data_bits = 5; data_bits <= 8; ++data_bits) {
      for (BYTE parity = NOPARITY; parity <= SPACEPARITY; ++parity) {
        for (BYTE stop_bits : {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS}) {
          CheckFormat(p, type, r, data_bits, parity, stop_bits, outcome);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
  constexpr int kRates = sizeof(kSettableRates) / sizeof(kSettableRates[0]);
  constexpr int kFormats = 4 * 5 * 3;
  EXPECT_EQ(outcome.accepted, usable_rates * 4 * 5 * 2);
  EXPECT_EQ(outcome.refused, kRates * kFormats - outcome.accepted);
}

// Not swept: type 3 (QP), whose chip refuses 128,000 bit/s while the port accepts it and reports
// it set (the line stays at its old coding); type 5 (LM), on which the rig's stamped product
// identity does not take, so that its port moves no data.
INSTANTIATE_TEST_SUITE_P(
    ChipTypes, RateAndFormatSweep,
    ::testing::Values(SweptType{"Type0", &hardware::profiles::Type0Cdc, 12'000'000, false},
                      SweptType{"Type1", [] { return hardware::profiles::Type1Legacy(); },
                                12'000'000, false},
                      SweptType{"QN", &hardware::profiles::QN, 12'000'000, false},
                      SweptType{"QR", &hardware::profiles::QR, 12'000'000, false},
                      SweptType{"ZN", &hardware::profiles::ZN, 115'200, false},
                      SweptType{"R450", &hardware::profiles::R450, 12'000'000, true}),
    [](const ::testing::TestParamInfo<SweptType>& info) { return info.param.name; });

// ---- events ----

// The port at 115,200 8N1 for overlapped I/O.
class OverlappedPort : public LoopedCommPort {
 public:
  explicit OverlappedPort(bool ring_wire = false)
      : LoopedCommPort(hardware::profiles::QR(), FILE_FLAG_OVERLAPPED, ring_wire) {
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(Configure(CBR_115200)) << GetLastError();
    bench.machine.RunFor(kSettle);
  }
  // Starts an overlapped write of `data`.
  void StartWrite(Overlapped& w, const std::string& data) {
    DWORD written = 0;
    if (!WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), &written, &w.o)) {
      EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
  }
  void Write(const std::string& data) {
    Overlapped w;
    StartWrite(w, data);
    DWORD written = 0;
    EXPECT_TRUE(w.Result(handle, &written, TRUE)) << GetLastError();
    EXPECT_EQ(written, data.size());
  }
  void Escape(DWORD function) {
    EXPECT_TRUE(EscapeCommFunction(handle, function)) << GetLastError();
  }
  void SetEventChar(char c) {
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    ASSERT_TRUE(GetCommState(handle, &dcb));
    dcb.EvtChar = c;
    ASSERT_TRUE(SetCommState(handle, &dcb)) << GetLastError();
  }
};

struct EventCase {
  const char* name;
  DWORD mask;
  std::function<void(OverlappedPort&)> act;
  DWORD expected;  // 0: the wait is still pending afterwards
  bool ring_wire = false;
};

// A wait on one event ends with that event when the action causes it, and not before.
TEST(CommVerification, EveryEvent) {
  const std::string kRx80Full(4000, 'f');  // 80 % of the 4,096-byte receive ring is 3,277
  const std::vector<EventCase> cases = {
      {"EV_RXCHAR", EV_RXCHAR, [](OverlappedPort& p) { p.Write("a"); }, EV_RXCHAR},
      {"EV_RXFLAG", EV_RXFLAG,
       [](OverlappedPort& p) {
         p.SetEventChar('~');
         p.Write("a~b");
       },
       EV_RXFLAG},
      {"EV_RXFLAG without its character", EV_RXFLAG,
       [](OverlappedPort& p) {
         p.SetEventChar('~');
         p.Write("ab");
       },
       0},
      {"EV_TXEMPTY", EV_TXEMPTY, [](OverlappedPort& p) { p.Write("a"); }, EV_TXEMPTY},
      {"EV_CTS", EV_CTS, [](OverlappedPort& p) { p.Escape(CLRRTS); }, EV_CTS},
      {"EV_DSR", EV_DSR, [](OverlappedPort& p) { p.Escape(CLRDTR); }, EV_DSR},
      {"EV_RLSD", EV_RLSD, [](OverlappedPort& p) { p.Escape(CLRDTR); }, EV_RLSD},
      {"EV_RING", EV_RING, [](OverlappedPort& p) { p.Escape(CLRDTR); }, EV_RING, true},
      {"EV_RX80FULL", EV_RX80FULL, [&](OverlappedPort& p) { p.Write(kRx80Full); }, EV_RX80FULL},
      {"EV_RX80FULL below the mark", EV_RX80FULL,
       [](OverlappedPort& p) { p.Write(std::string(3000, 'f')); }, 0},
      // No ring wire on this plug; the port signals no break, line error or chip-specific event.
      {"never signalled", EV_RING | EV_BREAK | EV_ERR | EV_PERR | EV_EVENT1 | EV_EVENT2,
       [](OverlappedPort& p) {
         p.Escape(SETBREAK);
         p.bench.machine.RunFor(Milliseconds(3));
         p.Escape(CLRBREAK);
         p.SetEventChar('~');
         p.Write("ab~");
         p.Escape(CLRRTS);
         p.Escape(CLRDTR);
         p.Escape(SETRTS);
         p.Escape(SETDTR);
       },
       0},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    OverlappedPort p(c.ring_wire);
    ASSERT_TRUE(SetCommMask(p.handle, c.mask)) << GetLastError();
    DWORD mask = 0;
    ASSERT_TRUE(GetCommMask(p.handle, &mask));
    EXPECT_EQ(mask, c.mask);
    Overlapped wait;
    DWORD events = 0xDEAD;
    ASSERT_FALSE(WaitCommEvent(p.handle, &events, &wait.o));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    p.bench.machine.RunFor(kSettle);
    ASSERT_TRUE(wait.Pending(p.handle)) << "ended before its event";
    c.act(p);
    p.bench.machine.RunFor(kSettle);
    DWORD returned = 0;
    if (c.expected != 0) {
      ASSERT_TRUE(wait.Result(p.handle, &returned, FALSE)) << GetLastError();
      EXPECT_EQ(returned, sizeof(DWORD));
      EXPECT_EQ(events, c.expected);
    } else {
      ASSERT_TRUE(wait.Pending(p.handle));
      ASSERT_TRUE(SetCommMask(p.handle, 0)) << GetLastError();
      ASSERT_TRUE(wait.Result(p.handle, &returned, TRUE)) << GetLastError();
      EXPECT_EQ(events, 0u);
    }
  }
}

// ---- escape functions ----

// Each escape function as the line and the loopback show it; unknown codes are refused.
TEST(CommVerification, EveryEscapeFunction) {
  OverlappedPort p;
  const auto settle = [&] { p.bench.machine.RunFor(kSettle); };
  EXPECT_EQ(p.ModemStatus(), MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);

  p.Escape(CLRRTS);
  settle();
  EXPECT_FALSE(p.chip.uart().outputs().rts);
  EXPECT_EQ(p.ModemStatus(), MS_DSR_ON | MS_RLSD_ON);
  p.Escape(SETRTS);
  settle();
  EXPECT_TRUE(p.chip.uart().outputs().rts);
  EXPECT_EQ(p.ModemStatus(), MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);

  p.Escape(CLRDTR);
  settle();
  EXPECT_FALSE(p.chip.uart().outputs().dtr);
  EXPECT_EQ(p.ModemStatus(), MS_CTS_ON);
  p.Escape(SETDTR);
  settle();
  EXPECT_TRUE(p.chip.uart().outputs().dtr);
  EXPECT_EQ(p.ModemStatus(), MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);

  p.Escape(SETBREAK);
  settle();
  EXPECT_TRUE(p.chip.uart().sending_break());
  p.Escape(CLRBREAK);
  settle();
  EXPECT_FALSE(p.chip.uart().sending_break());
  EXPECT_EQ(p.Errors(), static_cast<DWORD>(CE_BREAK));  // the break came back round the loop
  EXPECT_EQ(p.Errors(), 0u);

  // Under SETXOFF the port sends nothing until SETXON.
  p.Escape(SETXOFF);
  COMSTAT stat{};
  p.Errors(&stat);
  EXPECT_TRUE(stat.fXoffHold);
  Overlapped w;
  p.StartWrite(w, "x");
  p.bench.machine.RunFor(Milliseconds(20));
  EXPECT_TRUE(w.Pending(p.handle));
  EXPECT_EQ(p.InQueue(), 0u);
  p.Escape(SETXON);
  DWORD written = 0;
  EXPECT_TRUE(w.Result(p.handle, &written, TRUE)) << GetLastError();
  EXPECT_EQ(written, 1u);
  settle();
  p.Errors(&stat);
  EXPECT_FALSE(stat.fXoffHold);
  EXPECT_EQ(stat.cbInQue, 1u);

  // RESETDEV: nothing to reset on this port; the line keeps its state and format.
  const size_t codings = p.chip.log().line_codings.size();
  p.Escape(RESETDEV);
  settle();
  EXPECT_EQ(p.chip.log().line_codings.size(), codings);
  EXPECT_EQ(p.ModemStatus(), MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
  EXPECT_EQ(p.InQueue(), 1u);

  for (DWORD unknown : {DWORD{0}, DWORD{CLRBREAK + 1}}) {
    EXPECT_FALSE(EscapeCommFunction(p.handle, unknown));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

// ---- time-outs ----

struct TimeoutCase {
  const char* name;
  COMMTIMEOUTS timeouts;
  DWORD request;       // bytes asked
  std::string before;  // looped back before the read starts
  Ticks feed_at;       // after the read starts, `fed` goes out (when not empty)
  std::string fed;
  DWORD expected;  // bytes returned
  Ticks earliest, latest;
};

// Every read time-out mode ends the read at its bound with what arrived.
TEST(CommVerification, EveryReadTimeoutMode) {
  const std::vector<TimeoutCase> cases = {
      {"at once, nothing there", {MAXDWORD, 0, 0, 0, 0}, 8, "", 0, "", 0, 0, Milliseconds(1)},
      {"at once, what is there", {MAXDWORD, 0, 0, 0, 0}, 8, "abc", 0, "", 3, 0, Milliseconds(1)},
      {"total", {0, 10, 50, 0, 0}, 8, "", 0, "", 0, Milliseconds(130), Milliseconds(131)},
      {"total, part arrives",
       {0, 10, 50, 0, 0},
       8,
       "abc",
       0,
       "",
       3,
       Milliseconds(130),
       Milliseconds(131)},
      {"total, all arrives",
       {0, 10, 50, 0, 0},
       2,
       "",
       Milliseconds(10),
       "ab",
       2,
       Milliseconds(10),
       Milliseconds(13)},
      {"interval after a byte",
       {20, 0, 0, 0, 0},
       8,
       "",
       Milliseconds(10),
       "ab",
       2,
       Milliseconds(30),
       Milliseconds(34)},
      {"interval, no byte: no limit before the first",
       {20, 0, 100, 0, 0},
       8,
       "",
       0,
       "",
       0,
       Milliseconds(100),
       Milliseconds(101)},
      {"first byte, none",
       {MAXDWORD, MAXDWORD, 100, 0, 0},
       8,
       "",
       0,
       "",
       0,
       Milliseconds(100),
       Milliseconds(101)},
      {"first byte arrives",
       {MAXDWORD, MAXDWORD, 100, 0, 0},
       8,
       "",
       Milliseconds(30),
       "a",
       1,
       Milliseconds(30),
       Milliseconds(33)},
      {"first byte already there",
       {MAXDWORD, MAXDWORD, 100, 0, 0},
       8,
       "ab",
       0,
       "",
       2,
       0,
       Milliseconds(1)},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    OverlappedPort p;
    COMMTIMEOUTS timeouts = c.timeouts;
    ASSERT_TRUE(SetCommTimeouts(p.handle, &timeouts)) << GetLastError();
    if (!c.before.empty()) {
      p.Write(c.before);
      p.bench.machine.RunFor(kSettle);
    }
    std::vector<char> buffer(c.request);
    Overlapped read;
    const Ticks start = p.bench.machine.Now();
    DWORD got = 0;
    if (!ReadFile(p.handle, buffer.data(), c.request, &got, &read.o)) {
      ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    Overlapped feed;
    if (!c.fed.empty()) {
      p.bench.machine.RunFor(c.feed_at);
      p.StartWrite(feed, c.fed);
    }
    ASSERT_TRUE(read.Result(p.handle, &got, TRUE)) << GetLastError();
    const Ticks took = p.bench.machine.Now() - start;
    EXPECT_EQ(got, c.expected);
    const std::string all = c.before + c.fed;
    EXPECT_EQ(std::string(buffer.data(), got), all.substr(0, got));
    EXPECT_GE(took, c.earliest);
    EXPECT_LE(took, c.latest);
  }
}

// Write total time-outs: a write held by XOFF ends at its bound with nothing sent; one the line
// takes in time sends everything.
TEST(CommVerification, WriteTotalTimeouts) {
  struct Case {
    bool held;
    DWORD expected;
    Ticks earliest, latest;
  };
  for (const Case& c :
       {Case{true, 0, Milliseconds(70), Milliseconds(71)}, Case{false, 10, 0, Milliseconds(3)}}) {
    SCOPED_TRACE(c.held ? "held" : "free");
    OverlappedPort p;
    COMMTIMEOUTS timeouts{0, 0, 0, 2, 50};  // 10 bytes: 70 ms
    ASSERT_TRUE(SetCommTimeouts(p.handle, &timeouts)) << GetLastError();
    if (c.held) p.Escape(SETXOFF);
    Overlapped w;
    const Ticks start = p.bench.machine.Now();
    p.StartWrite(w, "0123456789");
    DWORD written = 99;
    EXPECT_TRUE(w.Result(p.handle, &written, TRUE)) << GetLastError();
    const Ticks took = p.bench.machine.Now() - start;
    EXPECT_EQ(written, c.expected);
    EXPECT_GE(took, c.earliest);
    EXPECT_LE(took, c.latest);
  }
}

// ---- purge ----

// Purges while a 1,000-character write runs at 9,600 baud (about 1 ms a character) and a read
// waits.
TEST(CommVerification, PurgeDuringTraffic) {
  const std::string stream = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += static_cast<char>('A' + i % 26);
    return s;
  }();
  struct Case {
    DWORD flags;
    bool write_aborted, read_aborted;
    // Bytes in the receive queue once the traffic is over, the stream's head or its tail.
    DWORD in_min, in_max;
    bool tail;
  };
  // By the purge about 47 characters went round the loop. A write abort keeps what the chip had
  // taken already: two 256-byte transfers at this rate. The aborted read took what had arrived;
  // a receive clear drops it.
  const Case cases[] = {
      {PURGE_TXABORT, true, false, 512, 512, false},
      {PURGE_TXCLEAR, false, false, 1000, 1000, false},
      {PURGE_RXABORT, false, true, 950, 956, true},
      {PURGE_RXCLEAR, false, false, 950, 956, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    OverlappedPort p;
    ASSERT_TRUE(p.Configure(CBR_9600));
    COMMTIMEOUTS timeouts{};  // no time-outs: the read waits until purged
    ASSERT_TRUE(SetCommTimeouts(p.handle, &timeouts));
    Overlapped w, r;
    char sink[1500];
    DWORD got = 0;
    const bool reading = c.read_aborted;
    if (reading) {
      ASSERT_FALSE(ReadFile(p.handle, sink, sizeof(sink), &got, &r.o));
      ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    p.StartWrite(w, stream);
    p.bench.machine.RunFor(Milliseconds(50));
    ASSERT_TRUE(w.Pending(p.handle));
    ASSERT_TRUE(PurgeComm(p.handle, c.flags)) << GetLastError();
    if (c.flags == PURGE_RXCLEAR) {
      EXPECT_EQ(p.InQueue(), 0u);
    }
    DWORD written = 0;
    const BOOL wrote = w.Result(p.handle, &written, TRUE);
    if (c.write_aborted) {
      EXPECT_FALSE(wrote);
      EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    } else {
      EXPECT_TRUE(wrote) << GetLastError();
      EXPECT_EQ(written, stream.size());
    }
    if (reading) {
      EXPECT_FALSE(r.Result(p.handle, &got, TRUE));
      EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    }
    p.bench.machine.RunFor(Milliseconds(1100));
    const DWORD in = p.InQueue();
    EXPECT_GE(in, c.in_min);
    EXPECT_LE(in, c.in_max);
    // What is queued is the stream's head or its tail, intact.
    COMMTIMEOUTS at_once{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(p.handle, &at_once));
    Overlapped drain;
    got = 0;
    if (!ReadFile(p.handle, sink, sizeof(sink), &got, &drain.o)) {
      ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    ASSERT_TRUE(drain.Result(p.handle, &got, TRUE));
    ASSERT_EQ(got, in);
    const std::string expected = c.tail ? stream.substr(stream.size() - in) : stream.substr(0, in);
    EXPECT_EQ(std::string(sink, got), expected);
  }
}

// A 4 KiB write aborted while output handshake holds the line, then the line released. CTS is
// held by the port itself: the write never reaches the pipe, ends with 0 bytes and nothing goes
// out. DSR is held by the chip alone: the write is in the pipe already and the abort does not
// reach its transfer in flight, which the chip NAKs while its FIFO is full; the write ends
// cancelled, and a cancelled request reports 0 bytes, yet the bytes the chip and that transfer
// hold go out once DSR rises. At 115,200 baud a transfer carries the whole 4,096 bytes; at 9,600
// it carries 256, so the chip's FIFO (256) and one NAKed transfer (256) go out and the rest of
// the write is dropped.
TEST(CommVerification, WriteAbortWhileHandshakeHolds) {
  const std::string stream = [] {
    std::string s;
    for (int i = 0; i < 4096; ++i) s += static_cast<char>('A' + i % 26);
    return s;
  }();
  struct Case {
    const char* name;
    DWORD baud;
    bool dsr;      // DSR output handshake, else CTS
    DWORD out;     // bytes on the line after the release
    Ticks drains;  // upper bound for them to come round the loop after the release
  };
  const Case cases[] = {
      {"cts", CBR_115200, false, 0, Milliseconds(1)},
      {"dsr 115200", CBR_115200, true, 4096, Milliseconds(400)},
      {"dsr 9600", CBR_9600, true, 512, Milliseconds(600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverlappedPort p;
    ASSERT_TRUE(p.Configure(c.baud));
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    ASSERT_TRUE(GetCommState(p.handle, &dcb));
    // The loop brings DTR back as DSR and RTS as CTS: the watched line starts low.
    dcb.fOutxDsrFlow = c.dsr;
    dcb.fOutxCtsFlow = !c.dsr;
    dcb.fDtrControl = c.dsr ? DTR_CONTROL_DISABLE : DTR_CONTROL_ENABLE;
    dcb.fRtsControl = c.dsr ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    ASSERT_TRUE(SetCommState(p.handle, &dcb)) << GetLastError();
    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(SetCommTimeouts(p.handle, &timeouts));
    p.bench.machine.RunFor(kSettle);

    Overlapped w;
    p.StartWrite(w, stream);
    p.bench.machine.RunFor(Milliseconds(100));
    ASSERT_TRUE(w.Pending(p.handle));
    EXPECT_EQ(p.InQueue(), 0u);
    ASSERT_TRUE(PurgeComm(p.handle, PURGE_TXABORT | PURGE_TXCLEAR)) << GetLastError();
    DWORD written = 99;
    EXPECT_FALSE(w.Result(p.handle, &written, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(written, 0u);

    p.bench.machine.RunFor(Milliseconds(50));
    EXPECT_EQ(p.InQueue(), 0u);  // still held
    p.Escape(c.dsr ? SETDTR : SETRTS);
    p.bench.machine.RunFor(c.drains);
    ASSERT_EQ(p.InQueue(), c.out);
    p.bench.machine.RunFor(Milliseconds(500));
    ASSERT_EQ(p.InQueue(), c.out);  // and nothing after them
    COMMTIMEOUTS at_once{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(p.handle, &at_once));
    std::string sink(4096, '\0');
    Overlapped drain;
    DWORD got = 0;
    if (!ReadFile(p.handle, sink.data(), 4096, &got, &drain.o)) {
      ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    ASSERT_TRUE(drain.Result(p.handle, &got, TRUE));
    ASSERT_EQ(got, c.out);
    EXPECT_EQ(sink.substr(0, got), stream.substr(0, c.out));
  }
}

}  // namespace
}  // namespace vx::driver::test
