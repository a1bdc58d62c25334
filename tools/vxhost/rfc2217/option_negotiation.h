// Telnet option negotiation of the COM-port server: it offers and accepts BINARY both ways, the
// COM-port option both ways and suppress-go-ahead (which it never needs: it sends no GA), and
// refuses every other option. A request for the state an option is already in gets no answer,
// and an answer to the server's own request none either, so negotiation never loops.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vx::rfc2217 {

class OptionNegotiation {
 public:
  // Appends the server's opening requests: WILL BINARY, DO BINARY, WILL COM-PORT-OPTION.
  void Open(std::vector<uint8_t>& out);
  // Takes one request or answer from the client (verb WILL, WONT, DO or DONT) and appends the
  // server's answer, if any.
  void Receive(uint8_t verb, uint8_t option, std::vector<uint8_t>& out);
  // The server performs the option (the client said DO, or answered DO to WILL).
  bool Local(uint8_t option) const { return local_[option].enabled; }
  // The client performs the option.
  bool Remote(uint8_t option) const { return remote_[option].enabled; }
  // True once either side performs the COM-port option: commands may flow.
  bool ComPortAgreed() const;

 private:
  struct Side {
    bool enabled = false;
    bool requested = false;  // our request is out, its answer not yet in
  };
  static bool Supported(uint8_t option);
  void Request(std::array<Side, 256>& sides, uint8_t verb, uint8_t option,
               std::vector<uint8_t>& out);

  std::array<Side, 256> local_{};
  std::array<Side, 256> remote_{};
};

}  // namespace vx::rfc2217
