// GetCommState and SetCommState against a fake serial port: the requests and records each sends,
// the DCB's mapping onto the port's hand flow both ways, the restore after a refused step, and
// the DCB rules checked before any request.
#include <functional>
#include <string>
#include <vector>

#include "comm_fixture.h"

namespace vx::test {
namespace {

// The port's settings before SetCommState: 1200 baud 7E1, DTR and RTS control, the DCD handshake
// and the break-character flag (which no DCB member describes), break character 0x55.
const SERIAL_BAUD_RATE kOldBaud{1200};
// The initialisers follow the record's member order: stop bits, parity, word length. All three
// differ from what the DCB in the longest test asks for, so a new record cannot be mistaken for
// the old one.
const SERIAL_LINE_CONTROL kOldLine{STOP_BIT_1, EVEN_PARITY, 7};
// Member order is EOF, error, break, event, XON, XOFF. Break 0x55 is the value to watch: no test
// puts it in a DCB, so seeing it in a sent record means it was carried over from the port.
const SERIAL_CHARS kOldChars{0x04, 0x00, 0x55, 0x00, 0x11, 0x13};
// The limits 100 and 200 differ from the base DCB's 2048 and 512, which tells a restored record
// from a newly built one.
const SERIAL_HANDFLOW kOldHandFlow{SERIAL_DTR_CONTROL | SERIAL_DCD_HANDSHAKE,
                                   SERIAL_RTS_CONTROL | SERIAL_BREAK_CHAR, 100, 200};

// The fixture makes the port answer the four reads with the old settings, so request positions are
// fixed: 0 to 3 are the reads, 4 to 7 the baud, line, character and hand flow writes, and line
// requests or restores start at 8. Tests index the log by these positions; a change in
// SetCommState's order moves them all.
class CommState : public CommFixture {
 protected:
  // The read answers stay the same whatever is set later, so a restore is judged by the records
  // sent and not by reading the port again.
  CommState() {
    port.Always(IOCTL_SERIAL_GET_BAUD_RATE, {STATUS_SUCCESS, BytesOf(kOldBaud)});
    port.Always(IOCTL_SERIAL_GET_LINE_CONTROL, {STATUS_SUCCESS, BytesOf(kOldLine)});
    port.Always(IOCTL_SERIAL_GET_CHARS, {STATUS_SUCCESS, BytesOf(kOldChars)});
    port.Always(IOCTL_SERIAL_GET_HANDFLOW, {STATUS_SUCCESS, BytesOf(kOldHandFlow)});
  }

  // A DCB as an application fills it: 115200 8N1, no flow control, DTR and RTS on.
  static DCB BaseDcb() {
    // Zeroing first leaves the unnamed flags FALSE and the error, EOF and event characters 0, so a
    // test that turns on one flag changes just that one thing.
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = CBR_115200;
    // Win32 supports binary mode only, so an application's DCB has this flag set.
    dcb.fBinary = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // XON and XOFF have to be filled in: left at zero they would be equal, and SetCommState
    // refuses a DCB in which they match.
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
  }

  // The record a request carried.
  template <class T>
  T Sent(size_t index) const {
    // ASSERT_LT cannot be used in a function that returns a value, so the check is non-fatal and
    // the next line guards the index itself. A missing request gives a zeroed record and a failed
    // test, not an out-of-range access.
    EXPECT_LT(index, port.requests().size());
    return index < port.requests().size() ? RecordOf<T>(port.requests()[index].input) : T{};
  }

  // This is the order in which both GetCommState and SetCommState read the port. One test takes a
  // prefix of it to show where a failed read stops.
  static const std::vector<ULONG>& Reads() {
    static const std::vector<ULONG> reads = {IOCTL_SERIAL_GET_BAUD_RATE,
                                             IOCTL_SERIAL_GET_LINE_CONTROL, IOCTL_SERIAL_GET_CHARS,
                                             IOCTL_SERIAL_GET_HANDFLOW};
    return reads;
  }
  // Works on a copy of the shared list, so appending does not alter what later callers of Reads()
  // see.
  static std::vector<ULONG> ReadsThen(std::vector<ULONG> more) {
    std::vector<ULONG> codes = Reads();
    codes.insert(codes.end(), more.begin(), more.end());
    return codes;
  }
};

// Sets many members at once, with values unlike the port's old ones, then checks each of the four
// records member by member. The parameterised test below isolates the flags one at a time.
TEST_F(CommState, SetSendsTheFourSettingsThenTheLineRequestsWithTheDcbsValues) {
  DCB dcb = BaseDcb();
  // Parity checking is needed along with fErrorChar: without it the error-character bit would be
  // missing from the expected flow flags.
  dcb.fParity = TRUE;
  dcb.fErrorChar = TRUE;
  dcb.fOutxCtsFlow = TRUE;
  dcb.fDsrSensitivity = TRUE;
  dcb.fAbortOnError = TRUE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = TRUE;
  dcb.fNull = TRUE;
  // With the handshake the port drives RTS itself, so no SET_RTS is expected; DTR is still enabled
  // and gives the single line request at position 8.
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  dcb.ByteSize = 6;
  dcb.Parity = MARKPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.ErrorChar = '?';
  dcb.EofChar = 0x1A;
  dcb.EvtChar = '\n';
  ASSERT_TRUE(SetCommState(handle, &dcb)) << GetLastError();

  // If this comparison fails the test goes on, which is why Sent() has to cope with a short log.
  EXPECT_EQ(port.Codes(),
            ReadsThen({IOCTL_SERIAL_SET_BAUD_RATE, IOCTL_SERIAL_SET_LINE_CONTROL,
                       IOCTL_SERIAL_SET_CHARS, IOCTL_SERIAL_SET_HANDFLOW, IOCTL_SERIAL_SET_DTR}));
  EXPECT_EQ(Sent<SERIAL_BAUD_RATE>(4).BaudRate, 115200u);
  // The size is checked beside the value, so a record with extra or missing bytes is caught even
  // when its first members are right.
  EXPECT_EQ(port.requests()[4].input.size(), sizeof(SERIAL_BAUD_RATE));
  auto line = Sent<SERIAL_LINE_CONTROL>(5);
  EXPECT_EQ(port.requests()[5].input.size(), sizeof(SERIAL_LINE_CONTROL));
  EXPECT_EQ(line.StopBits, STOP_BITS_2);
  EXPECT_EQ(line.Parity, MARK_PARITY);
  EXPECT_EQ(line.WordLength, 6);
  auto chars = Sent<SERIAL_CHARS>(6);
  EXPECT_EQ(port.requests()[6].input.size(), sizeof(SERIAL_CHARS));
  EXPECT_EQ(chars.EofChar, 0x1A);
  EXPECT_EQ(chars.ErrorChar, '?');
  // SetCommState has to start from the characters it read, since a record built from the DCB alone
  // would lose this one.
  EXPECT_EQ(chars.BreakChar, 0x55) << "the port's break character stays";
  EXPECT_EQ(chars.EventChar, '\n');
  EXPECT_EQ(chars.XonChar, 0x11);
  EXPECT_EQ(chars.XoffChar, 0x13);
  auto flow = Sent<SERIAL_HANDFLOW>(7);
  EXPECT_EQ(port.requests()[7].input.size(), sizeof(SERIAL_HANDFLOW));
  // DTR control, CTS, DSR sensitivity and error abort come from the DCB; the DCD handshake comes
  // from the record read at position 3.
  EXPECT_EQ(flow.ControlHandShake, SERIAL_DTR_CONTROL | SERIAL_CTS_HANDSHAKE |
                                       SERIAL_DSR_SENSITIVITY | SERIAL_ERROR_ABORT |
                                       SERIAL_DCD_HANDSHAKE);
  // The port's old RTS control bit has given way to the handshake, while its break-character flag
  // is kept.
  EXPECT_EQ(flow.FlowReplace, SERIAL_AUTO_TRANSMIT | SERIAL_ERROR_CHAR | SERIAL_NULL_STRIPPING |
                                  SERIAL_RTS_HANDSHAKE | SERIAL_XOFF_CONTINUE | SERIAL_BREAK_CHAR);
  EXPECT_EQ(flow.XonLimit, 2048);
  EXPECT_EQ(flow.XoffLimit, 512);
  // The DTR request is a bare command with no record.
  EXPECT_TRUE(port.requests()[8].input.empty());
}

// One DCB change against the base DCB: the hand flow it gives and the line requests it implies.
struct FlowCase {
  // Becomes the test's name suffix, so it must be unique and made of letters and digits.
  const char* name;
  // Applied to a fresh base DCB, so rows do not build on one another.
  std::function<void(DCB&)> change;
  ULONG control;  // besides the port's SERIAL_DCD_HANDSHAKE
  ULONG flow;     // besides the port's SERIAL_BREAK_CHAR
  // Expected after the hand flow write, DTR before RTS. Empty when the port drives both lines
  // itself.
  std::vector<ULONG> lines;
};

// Each row gets a newly constructed fixture, and with it a log that starts empty.
class CommStateFlow : public CommState, public testing::WithParamInterface<FlowCase> {};

// Checks the whole request sequence and both flag words for exact equality, so a stray extra bit
// or line request fails a row as surely as a missing one.
TEST_P(CommStateFlow, MapsOntoTheHandFlowAndLineRequests) {
  const FlowCase& c = GetParam();
  DCB dcb = BaseDcb();
  c.change(dcb);
  ASSERT_TRUE(SetCommState(handle, &dcb)) << GetLastError();
  std::vector<ULONG> expected =
      ReadsThen({IOCTL_SERIAL_SET_BAUD_RATE, IOCTL_SERIAL_SET_LINE_CONTROL, IOCTL_SERIAL_SET_CHARS,
                 IOCTL_SERIAL_SET_HANDFLOW});
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  EXPECT_EQ(port.Codes(), expected);
  // Position 7 is the hand flow write: four reads, then baud, line and characters at 4, 5 and 6.
  auto flow = Sent<SERIAL_HANDFLOW>(7);
  // The old record has DTR control set, so the row that disables DTR passes only if that bit is
  // cleared: 0 plus the DCD handshake is expected. Merging new bits into the old word would fail
  // here.
  EXPECT_EQ(flow.ControlHandShake, c.control | SERIAL_DCD_HANDSHAKE);
  EXPECT_EQ(flow.FlowReplace, c.flow | SERIAL_BREAK_CHAR);
}

// Short names for the line requests, to keep the rows readable.
constexpr ULONG kSetDtr = IOCTL_SERIAL_SET_DTR;
constexpr ULONG kClrDtr = IOCTL_SERIAL_CLR_DTR;
constexpr ULONG kSetRts = IOCTL_SERIAL_SET_RTS;
constexpr ULONG kClrRts = IOCTL_SERIAL_CLR_RTS;

// A row's two flag words leave out the port's own bits, which the test adds. Rows that leave DTR
// and RTS alone still expect both SET requests, because the lines are driven on each successful
// call and not just when they change.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommStateFlow,
    testing::Values(FlowCase{"DtrAndRtsEnabled",
                             [](DCB&) {},
                             SERIAL_DTR_CONTROL,
                             SERIAL_RTS_CONTROL,
                             {kSetDtr, kSetRts}},
                    FlowCase{"DtrAndRtsDisabled",
                             [](DCB& d) {
                               // Disabled means no mode bits in either word, yet the lines are
                               // still driven low by explicit CLR requests.
                               d.fDtrControl = DTR_CONTROL_DISABLE;
                               d.fRtsControl = RTS_CONTROL_DISABLE;
                             },
                             0,
                             0,
                             {kClrDtr, kClrRts}},
                    FlowCase{"DtrHandshakeRtsToggle",
                             [](DCB& d) {
                               // Handshake and toggle hand both lines to the port, so a SET or CLR
                               // request would interfere; none is expected.
                               d.fDtrControl = DTR_CONTROL_HANDSHAKE;
                               d.fRtsControl = RTS_CONTROL_TOGGLE;
                             },
                             SERIAL_DTR_HANDSHAKE,
                             SERIAL_TRANSMIT_TOGGLE,
                             {}},
                    FlowCase{"RtsHandshake",
                             [](DCB& d) { d.fRtsControl = RTS_CONTROL_HANDSHAKE; },
                             SERIAL_DTR_CONTROL,
                             SERIAL_RTS_HANDSHAKE,
                             {kSetDtr}},
                    FlowCase{"CtsOutput",
                             [](DCB& d) { d.fOutxCtsFlow = TRUE; },
                             SERIAL_DTR_CONTROL | SERIAL_CTS_HANDSHAKE,
                             SERIAL_RTS_CONTROL,
                             {kSetDtr, kSetRts}},
                    FlowCase{"DsrOutput",
                             [](DCB& d) { d.fOutxDsrFlow = TRUE; },
                             SERIAL_DTR_CONTROL | SERIAL_DSR_HANDSHAKE,
                             SERIAL_RTS_CONTROL,
                             {kSetDtr, kSetRts}},
                    FlowCase{"XonXoffOut",
                             [](DCB& d) { d.fOutX = TRUE; },
                             SERIAL_DTR_CONTROL,
                             SERIAL_RTS_CONTROL | SERIAL_AUTO_TRANSMIT,
                             {kSetDtr, kSetRts}},
                    FlowCase{"XonXoffIn",
                             [](DCB& d) { d.fInX = TRUE; },
                             SERIAL_DTR_CONTROL,
                             SERIAL_RTS_CONTROL | SERIAL_AUTO_RECEIVE,
                             {kSetDtr, kSetRts}},
                    FlowCase{"NullStripping",
                             [](DCB& d) { d.fNull = TRUE; },
                             SERIAL_DTR_CONTROL,
                             SERIAL_RTS_CONTROL | SERIAL_NULL_STRIPPING,
                             {kSetDtr, kSetRts}},
                    FlowCase{"ErrorCharNeedsParityChecking",
                             [](DCB& d) { d.fErrorChar = TRUE; },
                             SERIAL_DTR_CONTROL,
                             SERIAL_RTS_CONTROL,
                             {kSetDtr, kSetRts}},
                    FlowCase{"ErrorCharWithParityChecking",
                             [](DCB& d) {
                               // Compare the row above, where fErrorChar without fParity gives no
                               // bit at all.
                               d.fErrorChar = TRUE;
                               d.fParity = TRUE;
                             },
                             SERIAL_DTR_CONTROL,
                             SERIAL_RTS_CONTROL | SERIAL_ERROR_CHAR,
                             {kSetDtr, kSetRts}},
                    FlowCase{"AbortOnError",
                             [](DCB& d) { d.fAbortOnError = TRUE; },
                             SERIAL_DTR_CONTROL | SERIAL_ERROR_ABORT,
                             SERIAL_RTS_CONTROL,
                             {kSetDtr, kSetRts}},
                    FlowCase{"TxContinueOnXoff",
                             [](DCB& d) { d.fTXContinueOnXoff = TRUE; },
                             SERIAL_DTR_CONTROL,
                             SERIAL_RTS_CONTROL | SERIAL_XOFF_CONTINUE,
                             {kSetDtr, kSetRts}}),
    [](const testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

// A refused SET puts back, in order, the settings changed before it (each tried even when one
// of them is refused); the call fails with the refused step's error, not with a restore step's.
TEST_F(CommState, ARefusedStepRestoresWhatWasChangedBeforeIt) {
  // The hand flow is the fourth write, so three settings have already been changed when it is
  // refused.
  port.Script(IOCTL_SERIAL_SET_HANDFLOW, {STATUS_INVALID_PARAMETER});
  // Scripted answers are used up in order. This one lets the first baud write through so that the
  // refusal below meets the restore's write.
  port.Script(IOCTL_SERIAL_SET_BAUD_RATE, {STATUS_SUCCESS});
  port.Script(IOCTL_SERIAL_SET_BAUD_RATE, {STATUS_NOT_IMPLEMENTED});  // the restore's
  DCB dcb = BaseDcb();
  EXPECT_FALSE(SetCommState(handle, &dcb));
  // The two refusals map to different Win32 errors. STATUS_NOT_IMPLEMENTED would give
  // ERROR_INVALID_FUNCTION, so this value shows which one was reported.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Fatal, because the checks below index up to 10: four reads, four writes, three restores. The
  // hand flow is not restored, as its write never took effect.
  ASSERT_EQ(port.Codes(), ReadsThen({IOCTL_SERIAL_SET_BAUD_RATE, IOCTL_SERIAL_SET_LINE_CONTROL,
                                     IOCTL_SERIAL_SET_CHARS, IOCTL_SERIAL_SET_HANDFLOW,
                                     IOCTL_SERIAL_SET_BAUD_RATE, IOCTL_SERIAL_SET_LINE_CONTROL,
                                     IOCTL_SERIAL_SET_CHARS}));
  EXPECT_EQ(port.requests()[8].input, BytesOf(kOldBaud));
  EXPECT_EQ(port.requests()[9].input, BytesOf(kOldLine));
  EXPECT_EQ(port.requests()[10].input, BytesOf(kOldChars));
}

// Here DTR is accepted and RTS refused, after the four writes succeeded. The restore sends the
// four old records but no line request of its own.
TEST_F(CommState, ARefusedLineRequestRestoresAllFourSettings) {
  port.Script(IOCTL_SERIAL_SET_RTS, {STATUS_NOT_IMPLEMENTED});
  DCB dcb = BaseDcb();
  EXPECT_FALSE(SetCommState(handle, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  ASSERT_EQ(port.Codes(), ReadsThen({IOCTL_SERIAL_SET_BAUD_RATE, IOCTL_SERIAL_SET_LINE_CONTROL,
                                     IOCTL_SERIAL_SET_CHARS, IOCTL_SERIAL_SET_HANDFLOW,
                                     IOCTL_SERIAL_SET_DTR, IOCTL_SERIAL_SET_RTS,
                                     IOCTL_SERIAL_SET_BAUD_RATE, IOCTL_SERIAL_SET_LINE_CONTROL,
                                     IOCTL_SERIAL_SET_CHARS, IOCTL_SERIAL_SET_HANDFLOW}));
  // The last of 14 requests: four reads, four writes, two line requests, four restores.
  EXPECT_EQ(port.requests()[13].input, BytesOf(kOldHandFlow));
}

// With nothing changed yet there is nothing to put back, so the log must end at the refused
// request in both halves.
TEST_F(CommState, ARefusedFirstStepOrReadChangesNothing) {
  port.Script(IOCTL_SERIAL_SET_BAUD_RATE, {STATUS_INVALID_PARAMETER});
  DCB dcb = BaseDcb();
  EXPECT_FALSE(SetCommState(handle, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(port.Codes(), ReadsThen({IOCTL_SERIAL_SET_BAUD_RATE}));

  // Empties the log so that the second call's requests are again counted from position 0.
  port.ClearLog();
  port.Script(IOCTL_SERIAL_GET_CHARS, {STATUS_NOT_IMPLEMENTED});
  EXPECT_FALSE(SetCommState(handle, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  // Baud, line and the refused characters read; the hand flow is not asked for and no write
  // follows.
  EXPECT_EQ(port.Codes(), std::vector<ULONG>(Reads().begin(), Reads().begin() + 3));
}

// Each bad DCB differs from the valid base in one member, so the error can be put down to that
// member.
TEST_F(CommState, DcbRulesAreCheckedBeforeAnyRequest) {
  struct Case {
    const char* what;
    std::function<void(DCB&)> change;
  };
  // The DTR field is two bits wide, so 3 fits but names no mode. For RTS the same number is the
  // toggle mode and is valid.
  const Case cases[] = {
      {"XON equals XOFF", [](DCB& d) { d.XoffChar = d.XonChar; }},
      {"DTR control mode 3", [](DCB& d) { d.fDtrControl = 3; }},
  };
  for (const Case& c : cases) {
    DCB dcb = BaseDcb();
    c.change(dcb);
    // Clears the error left by the previous case, which has the same code and would hide a call
    // that sets none.
    SetLastError(0);
    EXPECT_FALSE(SetCommState(handle, &dcb)) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }
  EXPECT_FALSE(SetCommState(handle, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Covers the two bad DCBs and the null pointer: none of them got as far as a read.
  EXPECT_TRUE(port.requests().empty());
  DCB dcb = BaseDcb();
  // The DCB is valid here, leaving the handle as the one reason to fail.
  EXPECT_FALSE(SetCommState(reinterpret_cast<HANDLE>(0x1234), &dcb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(CommState, GetFillsTheDcbFromTheFourReads) {
  DCB dcb;
  // The fill makes a member that was not written stand out, reserved ones included. It also shows
  // that the caller need not set DCBlength before a read.
  std::memset(&dcb, 0xA5, sizeof(dcb));
  ASSERT_TRUE(GetCommState(handle, &dcb)) << GetLastError();
  EXPECT_EQ(port.Codes(), Reads());
  // Reads send no input; the output lengths below show that each asks for exactly its own record.
  for (const FakeRequest& r : port.requests()) EXPECT_TRUE(r.input.empty());
  EXPECT_EQ(port.requests()[0].output_length, sizeof(SERIAL_BAUD_RATE));
  EXPECT_EQ(port.requests()[1].output_length, sizeof(SERIAL_LINE_CONTROL));
  EXPECT_EQ(port.requests()[2].output_length, sizeof(SERIAL_CHARS));
  EXPECT_EQ(port.requests()[3].output_length, sizeof(SERIAL_HANDFLOW));
  EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
  EXPECT_EQ(dcb.BaudRate, 1200u);
  EXPECT_EQ(dcb.fBinary, 1u);
  // None of the four records has a parity-checking member; with the port's even parity the flag is
  // expected to read as 1.
  EXPECT_EQ(dcb.fParity, 1u);
  EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
  EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
  EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_ENABLE);
  EXPECT_EQ(dcb.fDsrSensitivity, 0u);
  EXPECT_EQ(dcb.fTXContinueOnXoff, 0u);
  EXPECT_EQ(dcb.fOutX, 0u);
  EXPECT_EQ(dcb.fInX, 0u);
  EXPECT_EQ(dcb.fErrorChar, 0u);
  EXPECT_EQ(dcb.fNull, 0u);
  EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE);
  EXPECT_EQ(dcb.fAbortOnError, 0u);
  EXPECT_EQ(dcb.fDummy2, 0u);
  EXPECT_EQ(dcb.wReserved, 0u);
  EXPECT_EQ(dcb.XonLim, 100u);
  EXPECT_EQ(dcb.XoffLim, 200u);
  EXPECT_EQ(dcb.ByteSize, 7u);
  EXPECT_EQ(dcb.Parity, EVENPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.XonChar, 0x11);
  EXPECT_EQ(dcb.XoffChar, 0x13);
  EXPECT_EQ(dcb.ErrorChar, 0);
  EXPECT_EQ(dcb.EofChar, 0x04);
  EXPECT_EQ(dcb.EvtChar, 0);
  EXPECT_EQ(dcb.wReserved1, 0u);
}

// It is the last read that fails, after three have succeeded, so a version that filled the DCB as
// the answers came in would be caught by the byte comparison.
TEST_F(CommState, GetFailsWithTheReadsErrorAndLeavesTheDcb) {
  port.Script(IOCTL_SERIAL_GET_HANDFLOW, {STATUS_CANCELLED});
  DCB dcb;
  std::memset(&dcb, 0xA5, sizeof(dcb));
  const DCB before = dcb;
  EXPECT_FALSE(GetCommState(handle, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(std::memcmp(&dcb, &before, sizeof(DCB)), 0);
  EXPECT_FALSE(GetCommState(handle, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Every hand flow the DCB can describe reads into a DCB that, set again, sends the same hand
// flow: GetCommState is SetCommState's inverse.
TEST_F(CommState, GetThenSetSendsBackTheSameRecords) {
  // The rows cover both lines off, handshake with toggle, a dense mix, and plain control. The
  // third row's error-character bit survives only because the port's even parity turns fParity on;
  // its limit 65535 is the largest a DCB's WORD can hold.
  const SERIAL_HANDFLOW flows[] = {
      {0, 0, 0, 0},
      {SERIAL_DTR_HANDSHAKE | SERIAL_DSR_HANDSHAKE | SERIAL_DSR_SENSITIVITY,
       SERIAL_TRANSMIT_TOGGLE | SERIAL_AUTO_RECEIVE, 1, 2},
      {SERIAL_DTR_CONTROL | SERIAL_CTS_HANDSHAKE | SERIAL_ERROR_ABORT | SERIAL_DCD_HANDSHAKE,
       SERIAL_RTS_HANDSHAKE | SERIAL_AUTO_TRANSMIT | SERIAL_ERROR_CHAR | SERIAL_NULL_STRIPPING |
           SERIAL_XOFF_CONTINUE | SERIAL_BREAK_CHAR,
       4096, 65535},
      {SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL, 0, 0},
  };
  for (const SERIAL_HANDFLOW& flow : flows) {
    // Replaces the fixture's answer for both calls. SetCommState reads this record too, which is
    // how the DCD and break-character bits, absent from the DCB, come back in the third row and
    // stay out of the others.
    port.Always(IOCTL_SERIAL_GET_HANDFLOW, {STATUS_SUCCESS, BytesOf(flow)});
    DCB dcb;
    ASSERT_TRUE(GetCommState(handle, &dcb));
    // Drops GetCommState's four reads, so positions 4 to 7 are SetCommState's writes.
    port.ClearLog();
    ASSERT_TRUE(SetCommState(handle, &dcb)) << GetLastError();
    // A minimum and not an exact count, because the line requests after the hand flow vary: two
    // for the first row, none for the second.
    ASSERT_GE(port.requests().size(), 8u);
    EXPECT_EQ(port.requests()[4].input, BytesOf(kOldBaud));
    EXPECT_EQ(port.requests()[5].input, BytesOf(kOldLine));
    EXPECT_EQ(port.requests()[6].input, BytesOf(kOldChars));
    EXPECT_EQ(port.requests()[7].input, BytesOf(flow))
        << std::hex << flow.ControlHandShake << " " << flow.FlowReplace;
  }
}

}  // namespace
}  // namespace vx::test
