// The COM-port server's protocol engine, fed bytes: the Telnet reader and encoders, the option
// negotiation, the client protocol and the COM-port commands on a recording serial line.
#include <gtest/gtest.h>

#include <vector>

#include "rfc2217/client_protocol.h"
#include "rfc2217/com_port_control.h"
#include "rfc2217/option_negotiation.h"
#include "rfc2217/telnet.h"

namespace vx::rfc2217 {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- Telnet reader ----

std::string Describe(const std::vector<TelnetEvent>& events) {
  // Each event becomes its kind, its numbers in decimal and a closing semicolon, so {kIac, kWill,
  // 44, 'x'} reads "opt 251 44;data 120;". No events give an empty string, which is how the
  // failing and truncated cases are written.
  std::string text;
  for (const TelnetEvent& e : events) {
    switch (e.kind) {
      case TelnetEvent::Kind::kData:
        text += "data";
        break;
      case TelnetEvent::Kind::kOption:
        text += "opt " + std::to_string(e.verb) + " " + std::to_string(e.option);
        break;
      case TelnetEvent::Kind::kSubnegotiation:
        text += "sb " + std::to_string(e.option);
        break;
      case TelnetEvent::Kind::kCommand:
        text += "cmd " + std::to_string(e.verb);
        break;
    }
    // Bytes are printed for each kind, so stray bytes left on an option or command event would
    // show up as a mismatch.
    for (uint8_t b : e.bytes) text += " " + std::to_string(b);
    text += ";";
  }
  return text;
}

// One input with what Feed must return and the events it must leave behind. ok is false only for a
// protocol error, and events decoded before the error still count.
struct ReaderCase {
  const char* name;
  Bytes input;
  bool ok;
  std::string events;  // what comes out before the end or the error
};

// Each case runs twice, since a socket may split the stream anywhere. The expected text is the
// same both times, so data bytes from separate Feed calls must join the data event already at the
// end of the vector: 'a' then 'b' gives "data 97 98;", not two events.
TEST(TelnetReader, SplitsTheStreamWholeAndFedByteByByte) {
  // A truncated sequence is not an error: Feed returns true and emits nothing, because the rest
  // may arrive with the next call. A wrong byte after IAC fails at once, and an unfinished
  // subnegotiation is dropped with it.
  const std::vector<ReaderCase> cases = {
      {"data", {'a', 'b'}, true, "data 97 98;"},
      {"doubled IAC is one data byte", {'a', kIac, kIac, 'b'}, true, "data 97 255 98;"},
      {"option request", {kIac, kWill, 44, 'x'}, true, "opt 251 44;data 120;"},
      {"subnegotiation", {kIac, kSb, 44, 1, 0, 1, 194, 0, kIac, kSe}, true, "sb 44 1 0 1 194 0;"},
      {"doubled IAC inside a subnegotiation",
       {kIac, kSb, 44, 5, kIac, kIac, kIac, kSe},
       true,
       "sb 44 5 255;"},
      {"two-byte command", {kIac, 241, 'z'}, true, "cmd 241;data 122;"},
      {"IAC then no command", {'a', kIac, 17}, false, "data 97;"},
      {"IAC SE outside a subnegotiation", {kIac, kSe}, false, ""},
      {"subnegotiation without option", {kIac, kSb, kIac, kSe}, false, ""},
      {"IAC then other byte inside a subnegotiation", {kIac, kSb, 44, 1, kIac, 1}, false, ""},
      {"truncated subnegotiation", {kIac, kSb, 44, 1, 0}, true, ""},
      {"truncated option request", {kIac, kDo}, true, ""},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetReader whole;
    std::vector<TelnetEvent> events;
    EXPECT_EQ(whole.Feed(c.input, events), c.ok);
    EXPECT_EQ(Describe(events), c.events);
    // The error text and the return value must agree: a message is present exactly when Feed
    // failed.
    EXPECT_EQ(whole.error().empty(), c.ok);

    TelnetReader pieces;
    std::vector<TelnetEvent> piece_events;
    bool ok = true;
    // Feed stands left of && so that it still runs after a failure. With the operands swapped, the
    // bytes after the error would never reach the reader, and the test could not see events
    // wrongly produced from them.
    for (uint8_t b : c.input) ok = pieces.Feed(Bytes{b}, piece_events) && ok;
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(Describe(piece_events), c.events);
  }
}

// An error is final. The 'a' would be plain data to a fresh reader, but here it is refused and
// leaves no event, so a caller cannot resume in the middle of a broken stream.
TEST(TelnetReader, TakesNothingMoreAfterAnError) {
  TelnetReader reader;
  std::vector<TelnetEvent> events;
  EXPECT_FALSE(reader.Feed(Bytes{kIac, 7}, events));
  EXPECT_FALSE(reader.Feed(Bytes{'a'}, events));
  EXPECT_TRUE(events.empty());
}

// The limit counts the payload after the option byte: kMaxSubnegotiation bytes arrive as one
// complete event, and one more makes Feed fail with no event instead of a shortened one.
TEST(TelnetReader, TakesASubnegotiationUpToTheLimitAndRefusesALongerOne) {
  for (size_t length : {kMaxSubnegotiation, kMaxSubnegotiation + 1}) {
    Bytes input = {kIac, kSb, 44};
    input.insert(input.end(), length, 'x');
    input.insert(input.end(), {kIac, kSe});
    TelnetReader reader;
    std::vector<TelnetEvent> events;
    const bool fits = length <= kMaxSubnegotiation;
    EXPECT_EQ(reader.Feed(input, events), fits) << length;
    ASSERT_EQ(events.size(), fits ? 1u : 0u);
    if (fits) {
      EXPECT_EQ(events[0].bytes.size(), kMaxSubnegotiation);
    }
  }
}

TEST(TelnetEncoding, DoublesIacInDataAndSubnegotiations) {
  Bytes out;
  // Three of the five bytes are 0xFF and each is doubled, giving eight. The zero byte passes
  // unchanged.
  AppendEscapedData(Bytes{0x00, 0xFF, 0x41, 0xFF, 0xFF}, out);
  EXPECT_EQ(out, (Bytes{0x00, 0xFF, 0xFF, 0x41, 0xFF, 0xFF, 0xFF, 0xFF}));
  out.clear();
  // Only the payload is escaped. The IAC bytes that frame the subnegotiation stay single, or the
  // reader would take them for data.
  AppendSubnegotiation(44, Bytes{101, 0xFF}, out);
  EXPECT_EQ(out, (Bytes{kIac, kSb, 44, 101, 0xFF, 0xFF, kIac, kSe}));
  out.clear();
  AppendOption(kWont, 1, out);
  EXPECT_EQ(out, (Bytes{kIac, kWont, 1}));
}

TEST(TelnetEncoding, EveryByteValueSurvivesEscapingAndReading) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  Bytes escaped;
  AppendEscapedData(all, escaped);
  // 256 values plus one extra byte for the doubled 255.
  EXPECT_EQ(escaped.size(), 257u);
  TelnetReader reader;
  std::vector<TelnetEvent> events;
  ASSERT_TRUE(reader.Feed(escaped, events));
  // The escaped 255 must not split the run, so everything comes back as a single data event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].bytes, all);
}

// ---- Option negotiation ----

Bytes Answer(OptionNegotiation& n, uint8_t verb, uint8_t option) {
  // A fresh buffer for each call shows only the answer to this one request. An empty result means
  // that the negotiation stayed silent.
  Bytes out;
  n.Receive(verb, option, out);
  return out;
}

TEST(OptionNegotiation, OffersBinaryAndTheComPortOption) {
  OptionNegotiation n;
  Bytes out;
  n.Open(out);
  EXPECT_EQ(out, (Bytes{kIac, kWill, 0, kIac, kDo, 0, kIac, kWill, 44}));
  // An offer alone does not switch anything on; the COM-port option counts as agreed only once the
  // client has answered.
  EXPECT_FALSE(n.ComPortAgreed());
  // The client's acknowledgements get no answer.
  EXPECT_EQ(Answer(n, kDo, kOptionBinary), Bytes{});
  EXPECT_EQ(Answer(n, kWill, kOptionBinary), Bytes{});
  EXPECT_EQ(Answer(n, kDo, kOptionComPort), Bytes{});
  EXPECT_TRUE(n.Local(kOptionBinary));
  EXPECT_TRUE(n.Remote(kOptionBinary));
  EXPECT_TRUE(n.ComPortAgreed());
}

// The option can also be agreed from the client's side: its WILL 44 is answered with DO 44. Only a
// change of state or a refusal is answered. If repeats were acknowledged too, two peers could keep
// answering each other forever.
TEST(OptionNegotiation, AnswersAClientsRequestsOnceAndRefusesUnknownOptions) {
  OptionNegotiation n;
  EXPECT_EQ(Answer(n, kWill, kOptionComPort), (Bytes{kIac, kDo, 44}));
  EXPECT_TRUE(n.ComPortAgreed());
  EXPECT_EQ(Answer(n, kWill, kOptionComPort), Bytes{});  // already on: no loop
  EXPECT_EQ(Answer(n, kDo, kOptionSuppressGoAhead), (Bytes{kIac, kWill, 3}));
  EXPECT_EQ(Answer(n, kDo, kOptionEcho), (Bytes{kIac, kWont, 1}));
  EXPECT_EQ(Answer(n, kWill, 24), (Bytes{kIac, kDont, 24}));
  EXPECT_EQ(Answer(n, kWont, 24), Bytes{});  // off already
  EXPECT_EQ(Answer(n, kDont, kOptionSuppressGoAhead), (Bytes{kIac, kWont, 3}));
  EXPECT_EQ(Answer(n, kDont, kOptionSuppressGoAhead), Bytes{});
  EXPECT_FALSE(n.Local(kOptionSuppressGoAhead));
  EXPECT_FALSE(n.Remote(24));
}

// After Open, DONT and WONT are the replies to requests already sent, so they close the exchange.
// The option simply stays off in that direction.
TEST(OptionNegotiation, AClientRefusingTheServersRequestGetsNoAnswer) {
  OptionNegotiation n;
  Bytes out;
  n.Open(out);
  EXPECT_EQ(Answer(n, kDont, kOptionBinary), Bytes{});
  EXPECT_EQ(Answer(n, kWont, kOptionBinary), Bytes{});
  EXPECT_FALSE(n.Local(kOptionBinary));
  EXPECT_FALSE(n.Remote(kOptionBinary));
}

// ---- Client protocol ----

Bytes ComPort(std::initializer_list<uint8_t> payload) {
  Bytes out;
  AppendSubnegotiation(kOptionComPort, Bytes(payload), out);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Order matters because a command changes how the data around it is sent: 'a' has to be handled
// before the rate change and 'b' after it. That is why data is cut into separate work items at
// each command instead of being gathered into one.
TEST(ClientProtocol, IgnoresCommandsUntilAgreedThenKeepsDataAndCommandsInOrder) {
  ClientProtocol p;
  Bytes reply;
  std::vector<PortWork> work;
  // A command before agreement is dropped without ending the connection: Receive returns true and
  // queues no work.
  ASSERT_TRUE(p.Receive(ComPort({kSetDataSize, 7}), reply, work));
  EXPECT_TRUE(work.empty());
  ASSERT_TRUE(p.Receive(Join({{kIac, kWill, 44, 'a'},
                              ComPort({kSetBaudRate, 0, 1, 0xC2, 0}),
                              {'b', kIac, kIac},
                              ComPort({kPurgeData, 3})}),
                        reply, work));
  EXPECT_EQ(reply, (Bytes{kIac, kDo, 44}));
  ASSERT_EQ(work.size(), 5u);
  EXPECT_EQ(work[0].kind, PortWork::Kind::kAgreed);
  EXPECT_EQ(work[1].kind, PortWork::Kind::kData);
  EXPECT_EQ(work[1].bytes, Bytes{'a'});
  EXPECT_EQ(work[2].kind, PortWork::Kind::kCommand);
  EXPECT_EQ(work[2].command, kSetBaudRate);
  EXPECT_EQ(work[2].bytes, (Bytes{0, 1, 0xC2, 0}));
  // The doubled IAC has been reduced to one 0xFF here, so the port gets the bytes the client
  // meant.
  EXPECT_EQ(work[3].bytes, (Bytes{'b', 0xFF}));
  EXPECT_EQ(work[4].command, kPurgeData);
  EXPECT_EQ(work[4].bytes, Bytes{3});
}

// A COM-port subnegotiation without a payload has no command byte, so it ends the protocol, and
// later input is refused as well.
TEST(ClientProtocol, EndsOnAnEmptyComPortSubnegotiationAndOnAnOptionFlood) {
  ClientProtocol empty;
  Bytes reply;
  std::vector<PortWork> work;
  ASSERT_TRUE(empty.Receive(Bytes{kIac, kWill, 44}, reply, work));
  EXPECT_FALSE(empty.Receive(Bytes{kIac, kSb, 44, kIac, kSe}, reply, work));
  EXPECT_FALSE(empty.error().empty());
  EXPECT_FALSE(empty.Receive(Bytes{'a'}, reply, work));

  ClientProtocol flood;
  Bytes requests;
  // Exactly kMaxOptionRequests requests are accepted and the next one fails. The count carries
  // over between Receive calls, so spreading requests over several calls does not avoid the limit.
  for (size_t i = 0; i < kMaxOptionRequests; ++i) requests.insert(requests.end(), {kIac, kDo, 9});
  EXPECT_TRUE(flood.Receive(requests, reply, work));
  EXPECT_FALSE(flood.Receive(Bytes{kIac, kDo, 9}, reply, work));
  EXPECT_EQ(flood.error(), "more than 1000 option requests");
}

// ---- COM-port commands ----

// A serial line that records what it is asked and answers from its fields.
class RecordingLine : public SerialLine {
 public:
  LineSettings settings{9600, 8, kParityNone, kStopOne, kOutboundNone, kInboundNone};
  // Makes Apply, Purge and the setters fail and leave the state as it was. Reads still succeed, so
  // the control can report what the port kept.
  bool refuse = false;
  bool dtr = true, rts = true, in_break = false;
  uint8_t levels = 0;
  uint8_t line_state = 0;
  // Counts attempts, refused ones included, so a test can tell a query or a rejected value, which
  // never reaches the line, from a setting the line turned down.
  int applies = 0;
  std::vector<std::pair<bool, bool>> purges;

  bool Read(LineSettings& s) override {
    s = settings;
    return true;
  }
  bool Apply(const LineSettings& s) override {
    ++applies;
    if (refuse) return false;
    settings = s;
    return true;
  }
  bool SetBreak(bool on) override { return Set(in_break, on); }
  bool SetDtr(bool on) override { return Set(dtr, on); }
  bool SetRts(bool on) override { return Set(rts, on); }
  bool ReadControlLines(bool& d, bool& r, bool& b) override {
    d = dtr;
    r = rts;
    b = in_break;
    return true;
  }
  bool Purge(bool receive, bool transmit) override {
    purges.emplace_back(receive, transmit);
    return !refuse;
  }
  bool ReadModemState(uint8_t& l) override {
    l = levels;
    return true;
  }
  bool ReadLineState(uint8_t& s) override {
    s = line_state;
    // Reading clears the error bits but keeps the others, so an error is reported once and a test
    // must set it again to raise it a second time.
    line_state &= ~kLineErrorBits;
    return true;
  }

 private:
  bool Set(bool& field, bool on) {
    if (refuse) return false;
    field = on;
    return true;
  }
};

// line is declared before control because members are built in that order and control is
// constructed on it. Tests change the line's fields directly, and control sees those changes at
// its next call.
struct ControlFixture : ::testing::Test {
  RecordingLine line;
  ComPortControl control{line, "sim"};
  // The answer to one command, or the notifications, as the payload after the option byte.
  Bytes Do(uint8_t command, Bytes payload) {
    Bytes out;
    // Handle returns false only for a malformed command. A refused setting or a command without an
    // answer still returns true, so this check holds for each well-formed use.
    EXPECT_TRUE(control.Handle(command, payload, out));
    return out;
  }
  // Builds the whole expected frame. The first payload byte is the server's code, 100 above the
  // client's command, so 101 answers kSetBaudRate.
  static Bytes Sb(std::initializer_list<uint8_t> payload) {
    Bytes out;
    AppendSubnegotiation(kOptionComPort, Bytes(payload), out);
    return out;
  }
};

TEST_F(ControlFixture, SetsTheRateAndAnswersWithTheRateThePortHas) {
  // The rate is four bytes, highest first: 0x0001C200 is 115200. A rate of zero asks for the
  // current one and must not call Apply.
  EXPECT_EQ(Do(kSetBaudRate, {0, 1, 0xC2, 0}), Sb({101, 0, 1, 0xC2, 0}));
  EXPECT_EQ(line.settings.baud_rate, 115200u);
  EXPECT_EQ(line.applies, 1);
  EXPECT_EQ(Do(kSetBaudRate, {0, 0, 0, 0}), Sb({101, 0, 1, 0xC2, 0}));  // a query
  EXPECT_EQ(line.applies, 1);
  line.refuse = true;
  // 0x2580 is 9600. The line is asked, which raises applies to 2, but it refuses, so the answer
  // still carries 115200.
  EXPECT_EQ(Do(kSetBaudRate, {0, 0, 0x25, 0x80}), Sb({101, 0, 1, 0xC2, 0}));
  EXPECT_EQ(line.applies, 2);
}

TEST_F(ControlFixture, SetsTheFormatAndAnswersUnsupportedValuesWithTheCurrentOne) {
  EXPECT_EQ(Do(kSetDataSize, {7}), Sb({102, 7}));
  EXPECT_EQ(Do(kSetParity, {kParityEven}), Sb({103, kParityEven}));
  EXPECT_EQ(Do(kSetStopSize, {kStopTwo}), Sb({104, kStopTwo}));
  EXPECT_EQ(line.settings,
            (LineSettings{9600, 7, kParityEven, kStopTwo, kOutboundNone, kInboundNone}));
  EXPECT_EQ(line.applies, 3);
  // Unsupported values are stopped before the line, so applies stays at 3, and the client learns
  // the real setting from the answer. Parity 0 is a query, not a request for no parity.
  EXPECT_EQ(Do(kSetDataSize, {9}), Sb({102, 7}));
  EXPECT_EQ(Do(kSetDataSize, {4}), Sb({102, 7}));
  EXPECT_EQ(Do(kSetParity, {6}), Sb({103, kParityEven}));
  EXPECT_EQ(Do(kSetStopSize, {4}), Sb({104, kStopTwo}));
  EXPECT_EQ(Do(kSetParity, {0}), Sb({103, kParityEven}));
  EXPECT_EQ(line.applies, 3);
}

TEST_F(ControlFixture, SetControlCarriesOutEachValueAndAnswersTheResultingState) {
  struct Case {
    uint8_t value;
    uint8_t answer;
  };
  // The rows run in order on one port, each building on the state before it. An outbound value
  // sets both directions, as the inbound query after kOutboundHardware shows, while an inbound
  // value changes its own side only: after kInboundNone the outbound flow is still XON/XOFF.
  const std::vector<Case> cases = {
      {kOutboundHardware, kOutboundHardware},
      {kQueryInboundFlow, kInboundHardware},
      {kQueryOutboundFlow, kOutboundHardware},
      {kOutboundXonXoff, kOutboundXonXoff},
      {kQueryInboundFlow, kInboundXonXoff},
      {kInboundNone, kInboundNone},
      {kQueryOutboundFlow, kOutboundXonXoff},
      {kOutboundDsr, kOutboundDsr},
      {kInboundDtr, kInboundDtr},
      {kOutboundNone, kOutboundNone},
      {kQueryInboundFlow, kInboundNone},
      {kInboundHardware, kInboundHardware},
      {kQueryBreak, kBreakOff},
      {kBreakOn, kBreakOn},
      {kQueryBreak, kBreakOn},
      {kBreakOff, kBreakOff},
      {kDtrOff, kDtrOff},
      {kQueryDtr, kDtrOff},
      {kDtrOn, kDtrOn},
      {kRtsOff, kRtsOff},
      {kQueryRts, kRtsOff},
      {kRtsOn, kRtsOn},
  };
  for (const Case& c : cases) {
    // The cast prints the value as a number on failure; a uint8_t would be printed as a character.
    EXPECT_EQ(Do(kSetControl, {c.value}), Sb({105, c.answer})) << int{c.value};
  }
  EXPECT_EQ(line.settings.inbound_flow, kInboundHardware);
  EXPECT_EQ(line.settings.outbound_flow, kOutboundNone);
}

TEST_F(ControlFixture, RefusedControlsAnswerTheStateThePortKept) {
  line.refuse = true;
  EXPECT_EQ(Do(kSetControl, {kDtrOff}), Sb({105, kDtrOn}));
  EXPECT_EQ(Do(kSetControl, {kRtsOff}), Sb({105, kRtsOn}));
  EXPECT_EQ(Do(kSetControl, {kBreakOn}), Sb({105, kBreakOff}));
  EXPECT_EQ(Do(kSetControl, {kOutboundHardware}), Sb({105, kOutboundNone}));
  EXPECT_EQ(Do(kSetControl, {20}), Bytes{});  // reserved: no answer
}

// A wrong payload length is refused before anything is applied or answered. An unknown command has
// no length to check, so it is accepted and ignored.
TEST_F(ControlFixture, MalformedCommandsAreRefused) {
  Bytes out;
  EXPECT_FALSE(control.Handle(kSetBaudRate, Bytes{0, 1, 0xC2}, out));
  EXPECT_FALSE(control.Handle(kSetDataSize, Bytes{}, out));
  EXPECT_FALSE(control.Handle(kSetControl, Bytes{1, 2}, out));
  EXPECT_FALSE(control.Handle(kPurgeData, Bytes{}, out));
  EXPECT_FALSE(control.Handle(kFlowControlSuspend, Bytes{1}, out));
  EXPECT_FALSE(control.Handle(kSetModemStateMask, Bytes{}, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(line.applies, 0);
  EXPECT_TRUE(control.Handle(77, Bytes{1, 2, 3}, out));  // unknown: ignored
  EXPECT_TRUE(out.empty());
}

TEST_F(ControlFixture, PurgesTheBuffersItNames) {
  EXPECT_EQ(Do(kPurgeData, {1}), Sb({112, 1}));
  EXPECT_EQ(Do(kPurgeData, {2}), Sb({112, 2}));
  EXPECT_EQ(Do(kPurgeData, {3}), Sb({112, 3}));
  EXPECT_EQ(Do(kPurgeData, {4}), Bytes{});
  // Value 1 clears the receive buffer, 2 the transmit buffer and 3 both. The unsupported 4 left no
  // entry, so it never reached the line.
  EXPECT_EQ(line.purges,
            (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}, {true, true}}));
  line.refuse = true;
  EXPECT_EQ(Do(kPurgeData, {1}), Bytes{});  // failed: no confirmation
}

TEST_F(ControlFixture, SignatureSuspendAndMasks) {
  // An empty signature asks for the server's own; one with text is stored as the client's and gets
  // no answer.
  EXPECT_EQ(Do(kSignature, {}), Sb({100, 's', 'i', 'm'}));
  EXPECT_EQ(Do(kSignature, {'p', 'y'}), Bytes{});
  EXPECT_EQ(control.client_signature(), "py");
  EXPECT_EQ(Do(kFlowControlSuspend, {}), Bytes{});
  EXPECT_TRUE(control.suspended());
  EXPECT_EQ(Do(kFlowControlResume, {}), Bytes{});
  EXPECT_FALSE(control.suspended());
  EXPECT_EQ(Do(kSetModemStateMask, {0x30}), Sb({111, 0x30}));
  EXPECT_EQ(Do(kSetLineStateMask, {0x1E}), Sb({110, 0x1E}));
  EXPECT_EQ(control.modem_state_mask(), 0x30);
  EXPECT_EQ(control.line_state_mask(), 0x1E);
}

TEST_F(ControlFixture, NotifiesModemChangesThroughItsMask) {
  Bytes out;
  line.levels = kModemCts | kModemDsr;
  control.Notify(true, out);  // the first state, with the changes from nothing
  // The upper four bits are the line levels and the lower four the changes: 0x30 is CTS and DSR
  // on, and both count as changed because the comparison starts from all lines off.
  EXPECT_EQ(out, Sb({107, 0x30 | kModemDeltaCts | kModemDeltaDsr}));
  out.clear();
  control.Notify(false, out);
  EXPECT_EQ(out, Bytes{});  // nothing moved
  line.levels = kModemDsr | kModemRing;
  control.Notify(false, out);
  // CTS fell and the ring line rose, yet only CTS has a change bit. Ringing is marked when it
  // ends, which the next step checks.
  EXPECT_EQ(out, Sb({107, kModemDsr | kModemRing | kModemDeltaCts}));
  out.clear();
  line.levels = kModemDsr;
  control.Notify(false, out);
  EXPECT_EQ(out, Sb({107, kModemDsr | kModemRingEnded}));
  out.clear();
  EXPECT_EQ(Do(kSetModemStateMask, {kModemDcd | kModemDeltaDcd}), Sb({111, 0x88}));
  line.levels = kModemDsr | kModemCts;
  control.Notify(false, out);
  EXPECT_EQ(out, Bytes{});  // CTS moved, not in the mask
  line.levels = kModemDsr | kModemCts | kModemDcd;
  control.Notify(false, out);
  // DSR and CTS are on too, but the mask 0x88 removes them from the byte that is sent.
  EXPECT_EQ(out, Sb({107, kModemDcd | kModemDeltaDcd}));
}

TEST_F(ControlFixture, NotifiesLineStateOnlyThroughItsMask) {
  Bytes out;
  line.line_state = kLineBreak | kLineShiftEmpty;
  control.Notify(false, out);
  EXPECT_EQ(out, Bytes{});  // the line mask is 0 until the client sets one
  EXPECT_EQ(Do(kSetLineStateMask, {kLineErrorBits}), Sb({110, kLineErrorBits}));
  line.line_state = kLineFraming | kLineShiftEmpty;
  control.Notify(false, out);
  // The mask filters the byte itself: kLineShiftEmpty was set as well but is left out.
  EXPECT_EQ(out, Sb({106, kLineFraming}));
  out.clear();
  line.line_state = kLineFraming;  // the same error again is a new event
  control.Notify(false, out);
  EXPECT_EQ(out, Sb({106, kLineFraming}));
  out.clear();
  line.line_state = kLineShiftEmpty;
  control.Notify(false, out);
  EXPECT_EQ(out, Bytes{});
  // A client's poll answers the whole state.
  line.line_state = kLineDataReady | kLineHoldingEmpty;
  EXPECT_EQ(Do(kNotifyLineState, {}), Sb({106, kLineDataReady | kLineHoldingEmpty}));
}

}  // namespace
}  // namespace vx::rfc2217
