#include "option_negotiation.h"

#include "telnet.h"

namespace vx::rfc2217 {

bool OptionNegotiation::Supported(uint8_t option) {
  return option == kOptionBinary || option == kOptionComPort || option == kOptionSuppressGoAhead;
}

void OptionNegotiation::Request(std::array<Side, 256>& sides, uint8_t verb, uint8_t option,
                                std::vector<uint8_t>& out) {
  sides[option].requested = true;
  AppendOption(verb, option, out);
}

void OptionNegotiation::Open(std::vector<uint8_t>& out) {
  Request(local_, kWill, kOptionBinary, out);
  Request(remote_, kDo, kOptionBinary, out);
  Request(local_, kWill, kOptionComPort, out);
}

bool OptionNegotiation::ComPortAgreed() const {
  return local_[kOptionComPort].enabled || remote_[kOptionComPort].enabled;
}

void OptionNegotiation::Receive(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) {
  // DO and DONT concern what the server performs, WILL and WONT what the client performs.
  const bool about_local = verb == kDo || verb == kDont;
  const bool yes = verb == kDo || verb == kWill;
  Side& side = about_local ? local_[option] : remote_[option];
  const uint8_t agree = about_local ? kWill : kDo;
  const uint8_t refuse = about_local ? kWont : kDont;
  const bool answer_to_us = side.requested;
  side.requested = false;
  if (yes) {
    if (!Supported(option)) {
      AppendOption(refuse, option, out);  // never enabled, so the refusal cannot loop
      return;
    }
    if (side.enabled) return;
    side.enabled = true;
    if (!answer_to_us) AppendOption(agree, option, out);
  } else {
    if (!side.enabled) return;  // already off (or our request refused): nothing to say
    side.enabled = false;
    if (!answer_to_us) AppendOption(refuse, option, out);
  }
}

}  // namespace vx::rfc2217
