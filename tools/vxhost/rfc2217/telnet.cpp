/*
 * Turns a Telnet byte stream into events, one byte at a time, and encodes the sequences sent back.
 * Feed keeps its state, the pending verb or option and the partial payload in the reader between
 * calls, so a sequence may be cut anywhere; its event is pushed only once the last byte arrives.
 * Fail moves the reader to a state it never leaves.
 */
#include "telnet.h"

namespace vx::rfc2217 {

namespace {

// The two-byte commands: SE (240) is only valid ending a subnegotiation, SB (250) and the four
// option verbs open longer sequences.
bool IsTwoByteCommand(uint8_t b) { return b > kSe && b < kSb; }
bool IsVerb(uint8_t b) { return b == kWill || b == kWont || b == kDo || b == kDont; }

}  // namespace

// Drops the partial payload, but events already appended stay with the caller. The constant false
// lets Feed fail and return in one statement.
bool TelnetReader::Fail(std::string error) {
  state_ = State::kFailed;
  error_ = std::move(error);
  sub_.clear();
  return false;
}

bool TelnetReader::Feed(std::span<const uint8_t> bytes, std::vector<TelnetEvent>& events) {
  if (state_ == State::kFailed) return false;
  // Consecutive data bytes go into one event.
  auto data = [&](uint8_t b) {
    // An option or command in between starts a new data event, which keeps data in order with what
    // surrounds it.
    if (events.empty() || events.back().kind != TelnetEvent::Kind::kData) {
      events.push_back(TelnetEvent{});
    }
    events.back().bytes.push_back(b);
  };
  for (uint8_t b : bytes) {
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
        } else {
          data(b);
        }
        break;
      case State::kIac:
        if (b == kIac) {
          // The bytes 255 255 stand for a single 255 of data.
          data(b);
          state_ = State::kData;
        } else if (IsVerb(b)) {
          verb_ = b;
          state_ = State::kVerb;
        } else if (b == kSb) {
          state_ = State::kSbOption;
        } else if (IsTwoByteCommand(b)) {
          events.push_back(TelnetEvent{TelnetEvent::Kind::kCommand, b, 0, {}});
          state_ = State::kData;
        } else {
          return Fail("IAC followed by " + std::to_string(b) + ", which is no command");
        }
        break;
      case State::kVerb:
        events.push_back(TelnetEvent{TelnetEvent::Kind::kOption, verb_, b, {}});
        state_ = State::kData;
        break;
      case State::kSbOption:
        if (b == kIac) return Fail("subnegotiation without an option");
        option_ = b;
        sub_.clear();
        state_ = State::kSbData;
        break;
      case State::kSbData:
        if (b == kIac) {
          state_ = State::kSbIac;
        } else {
          // Tested before the push, so a payload of exactly 256 bytes passes and one more fails. A
          // doubled 255 counts once.
          if (sub_.size() >= kMaxSubnegotiation) return Fail("subnegotiation too long");
          sub_.push_back(b);
        }
        break;
      case State::kSbIac:
        if (b == kSe) {
          // The event gets a copy of sub_, so clearing it next leaves the event intact.
          events.push_back(TelnetEvent{TelnetEvent::Kind::kSubnegotiation, kSb, option_, sub_});
          sub_.clear();
          state_ = State::kData;
        } else if (b == kIac) {
          if (sub_.size() >= kMaxSubnegotiation) return Fail("subnegotiation too long");
          sub_.push_back(b);
          state_ = State::kSbData;
        } else {
          return Fail("IAC followed by " + std::to_string(b) + " inside a subnegotiation");
        }
        break;
      case State::kFailed:
        return false;
    }
  }
  return true;
}

// The bytes 1, 255, 2 become 1, 255, 255, 2.
void AppendEscapedData(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
  for (uint8_t b : data) {
    out.push_back(b);
    if (b == kIac) out.push_back(kIac);
  }
}

void AppendOption(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) {
  out.insert(out.end(), {kIac, verb, option});
}

// Only the payload is escaped; the framing IACs must stay single to be read as commands. Option 44
// with payload 101, 8 becomes 255, 250, 44, 101, 8, 255, 240.
void AppendSubnegotiation(uint8_t option, std::span<const uint8_t> payload,
                          std::vector<uint8_t>& out) {
  out.insert(out.end(), {kIac, kSb, option});
  AppendEscapedData(payload, out);
  out.insert(out.end(), {kIac, kSe});
}

}  // namespace vx::rfc2217
