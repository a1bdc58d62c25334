// The network side of one client of the COM-port server, without the network: the client's
// bytes become option answers (sent back at once) and, in order, the work for the port: data to
// write, COM-port commands to carry out, and the moment the COM-port option is agreed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "option_negotiation.h"
#include "telnet.h"

namespace vx::rfc2217 {

struct PortWork {
  enum class Kind {
    kData,     // `bytes` to write to the port
    kCommand,  // COM-port command `command` with its payload in `bytes`
    kAgreed,   // the COM-port option was agreed: the port starts notifying
  };
  Kind kind = Kind::kData;
  uint8_t command = 0;
  std::vector<uint8_t> bytes;
};

// Option requests one client may make in a session; more is a flood that ends it.
inline constexpr size_t kMaxOptionRequests = 1000;

class ClientProtocol {
 public:
  // Appends the server's opening option requests.
  void Open(std::vector<uint8_t>& reply) { options_.Open(reply); }
  // Takes the next bytes of the client's stream. Appends option answers to `reply` and port work
  // to `work`. Returns false when the stream is malformed or floods the server (`error()` says
  // which); the session must then end.
  bool Receive(std::span<const uint8_t> bytes, std::vector<uint8_t>& reply,
               std::vector<PortWork>& work);
  const std::string& error() const { return error_; }
  bool agreed() const { return options_.ComPortAgreed(); }

 private:
  TelnetReader reader_;
  OptionNegotiation options_;
  std::vector<TelnetEvent> events_;
  size_t option_requests_ = 0;
  bool announced_ = false;
  std::string error_;
};

}  // namespace vx::rfc2217
