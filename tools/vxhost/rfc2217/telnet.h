// Telnet as the COM-port server speaks it: the command and option codes, a reader that splits a
// client's byte stream into data, option requests and subnegotiations, and the encoders of what
// the server sends. Toolkit-free: no sockets, no machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vx::rfc2217 {

// Telnet commands.
inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;

// Telnet options the server knows.
inline constexpr uint8_t kOptionBinary = 0;
inline constexpr uint8_t kOptionEcho = 1;
inline constexpr uint8_t kOptionSuppressGoAhead = 3;
inline constexpr uint8_t kOptionComPort = 44;

// The longest subnegotiation payload (after the option byte) the reader takes; a longer one is
// an error. The longest the COM-port option defines is a signature text.
inline constexpr size_t kMaxSubnegotiation = 256;

// One piece of the client's stream.
struct TelnetEvent {
  enum class Kind {
    kData,            // `bytes`: data with IAC IAC undone
    kOption,          // `verb` (WILL, WONT, DO, DONT) for `option`
    kSubnegotiation,  // `option` and the payload in `bytes`, IAC IAC undone
    kCommand,         // a two-byte command (NOP, AYT, BRK...) in `verb`; carries nothing here
  };
  Kind kind = Kind::kData;
  uint8_t verb = 0;
  uint8_t option = 0;
  std::vector<uint8_t> bytes;
};

// Splits a byte stream, fed in pieces of any size, into events. A sequence cut between two pieces
// is kept until the next one completes it. Errors (an IAC followed by a byte that is no command,
// a subnegotiation longer than kMaxSubnegotiation, one with no option, IAC other than IAC or SE
// inside one) end the stream: Feed returns false and the reader takes nothing more.
class TelnetReader {
 public:
  // Appends the events of `bytes` to `events`; false on a protocol error (`error()` says which).
  bool Feed(std::span<const uint8_t> bytes, std::vector<TelnetEvent>& events);
  const std::string& error() const { return error_; }
  // True while a sequence is open (an IAC, an option request or a subnegotiation not yet ended).
  bool InSequence() const { return state_ != State::kData; }

 private:
  enum class State { kData, kIac, kVerb, kSbOption, kSbData, kSbIac, kFailed };
  bool Fail(std::string error);

  State state_ = State::kData;
  uint8_t verb_ = 0;
  uint8_t option_ = 0;
  std::vector<uint8_t> sub_;
  std::string error_;
};

// Data with every 0xFF doubled, appended to `out`.
void AppendEscapedData(std::span<const uint8_t> data, std::vector<uint8_t>& out);
// IAC <verb> <option>.
void AppendOption(uint8_t verb, uint8_t option, std::vector<uint8_t>& out);
// IAC SB <option> <payload, 0xFF doubled> IAC SE.
void AppendSubnegotiation(uint8_t option, std::span<const uint8_t> payload,
                          std::vector<uint8_t>& out);

}  // namespace vx::rfc2217
