#include "client_protocol.h"

namespace vx::rfc2217 {

bool ClientProtocol::Receive(std::span<const uint8_t> bytes, std::vector<uint8_t>& reply,
                             std::vector<PortWork>& work) {
  if (!error_.empty()) return false;
  events_.clear();
  const bool read = reader_.Feed(bytes, events_);
  // The events before an error are still the client's: they are carried out in order.
  for (TelnetEvent& e : events_) {
    switch (e.kind) {
      case TelnetEvent::Kind::kData:
        work.push_back(PortWork{PortWork::Kind::kData, 0, std::move(e.bytes)});
        break;
      case TelnetEvent::Kind::kOption:
        if (++option_requests_ > kMaxOptionRequests) {
          error_ = "more than " + std::to_string(kMaxOptionRequests) + " option requests";
          return false;
        }
        options_.Receive(e.verb, e.option, reply);
        if (!announced_ && options_.ComPortAgreed()) {
          announced_ = true;
          work.push_back(PortWork{PortWork::Kind::kAgreed, 0, {}});
        }
        break;
      case TelnetEvent::Kind::kSubnegotiation:
        if (e.option != kOptionComPort || !options_.ComPortAgreed()) break;  // not ours to serve
        if (e.bytes.empty()) {
          error_ = "COM-port subnegotiation without a command";
          return false;
        }
        work.push_back(PortWork{PortWork::Kind::kCommand, e.bytes[0],
                                std::vector<uint8_t>(e.bytes.begin() + 1, e.bytes.end())});
        break;
      case TelnetEvent::Kind::kCommand:
        break;  // NOP, AYT, BRK...: nothing to do on a COM port
    }
  }
  if (!read) error_ = reader_.error();
  return read;
}

}  // namespace vx::rfc2217
