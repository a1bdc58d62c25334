// Class requests to the UART interface: line coding, control lines, break, comm feature, and the
// authentication exchange of the authenticating chips.
#include <algorithm>

#include "control_reply.h"
#include "hardware/chip.h"
#include "hardware/line_rate.h"
#include "hardware/requests.h"
#include "machine/machine.h"

namespace vx::hardware {
namespace {

namespace auth = chip_protocol::auth;
using namespace requests;

}  // namespace

// Gate for the class requests: the recipient must be an interface and wIndex must name this
// profile's UART interface, otherwise the request stalls before any state is touched. Accepted
// requests change uart_ and the stored copies that the matching reads return.
usb::ControlReply Chip::ClassRequest(const usb::SetupPacket& s, std::span<const uint8_t> out) {
  if ((s.bmRequestType & kRecipientMask) != kRecipientInterface ||
      s.wIndex != profile_.uart_interface) {
    return Stall();
  }
  // Split off before the direction is looked at, because Authentication compares the whole
  // bmRequestType itself.
  if (s.bRequest == auth::kSendBlockRequest || s.bRequest == auth::kGetResponseRequest) {
    return Authentication(s, out);
  }
  const bool in = (s.bmRequestType & kDirectionIn) != 0;
  switch (s.bRequest) {
    case kSetLineCoding: {
      if (in || s.wLength != kLineCodingSize || out.size() != kLineCodingSize) return Stall();
      // The rate arrives little-endian: bytes 00 C2 01 00 give 0x0001C200, which is 115200.
      const uint32_t dw = uint32_t{out[0]} | uint32_t{out[1]} << 8 | uint32_t{out[2]} << 16 |
                          uint32_t{out[3]} << 24;
      // All fields are checked before anything is stored, so a stalled request leaves the previous
      // coding in force. The bounds also limit what the casts to Parity and StopBits can receive.
      const std::optional<uint32_t> rate = DecodeLineRate(dw, profile_.max_baud);
      if (!rate || out[4] > 2 || out[5] > 4 || out[6] < 5 || out[6] > 8) return Stall();
      // The raw bytes are kept, so kGetLineCoding returns what the host sent even where the
      // decoded rate differs from it.
      std::copy(out.begin(), out.end(), line_coding_);
      uart_.SetFormat(
          LineFormat{*rate, out[6], static_cast<Parity>(out[5]), static_cast<StopBits>(out[4])});
      log_.line_codings.push_back(LineCodingRecord{Now(), dw, out[4], out[5], out[6], *rate});
      return Ack();
    }
    case kGetLineCoding:
      if (!in) return Stall();
      return Ack(std::vector<uint8_t>(std::begin(line_coding_), std::end(line_coding_)));
    case kSetControlLineState:
      if (in || s.wLength != 0) return Stall();
      uart_.SetControlLines((s.wValue & kLineStateDtr) != 0, (s.wValue & kLineStateRts) != 0);
      return Ack();
    case kSendBreak:
      if (in || s.wLength != 0) return Stall();
      uart_.SetBreak(s.wValue != kBreakOff);
      if (s.wValue != kBreakOff && s.wValue != kBreakOn) {  // a break of wValue ms
        // With wValue 250 the break starts now and the callback ends it 250 ms later; the
        // acknowledge does not wait for that.
        Schedule(
            Now() + machine::Milliseconds(s.wValue), [this] { uart_.SetBreak(false); },
            "chip break end");
      }
      return Ack();
    case kSetCommFeature:
      // The selector is used directly as the index into comm_feature_, hence the test for 1 or 2.
      if (in || (s.wValue != 1 && s.wValue != 2) || s.wLength != kCommFeatureSize ||
          out.size() != kCommFeatureSize) {
        return Stall();
      }
      comm_feature_[s.wValue] = static_cast<uint16_t>(out[0] | out[1] << 8);
      return Ack();
    default:
      return Stall();
  }
}

// The host sends a configuration and a challenge for a stage, in either order, then fetches the
// answer with a separate request.
usb::ControlReply Chip::Authentication(const usb::SetupPacket& s, std::span<const uint8_t> out) {
  if (!profile_.authenticates) return Stall();
  if (s.bmRequestType == auth::kSendBlockRequestType && s.bRequest == auth::kSendBlockRequest) {
    // The stage is in the high byte and counts from 1, so wValue 0x0201 means stage 2, kind 1,
    // held in auth_[1].
    const uint8_t stage = static_cast<uint8_t>(s.wValue >> 8);
    const uint8_t kind = static_cast<uint8_t>(s.wValue);
    if (stage < 1 || stage > auth::kStages || out.size() != auth::kBlockSize) return Stall();
    AuthStage& st = auth_[stage - 1];
    uint8_t block[auth::kBlockSize];
    std::copy(out.begin(), out.end(), block);
    if (kind == auth::kConfiguration) {
      if (!auth::ParseConfiguration(block, stage, &st.config)) return Stall();
      st.have_config = true;
    } else if (kind == auth::kChallenge) {
      if (!auth::ParseChallenge(block, stage, st.challenge)) return Stall();
      st.have_challenge = true;
    } else {
      return Stall();
    }
    // The two flags stay set, so a later block of either kind recomputes the answer with the
    // stored other half.
    if (st.have_config && st.have_challenge) {
      uint8_t answer[auth::kAnswerSize];
      auth::ComputeAnswer(st.config, st.challenge, answer);
      if (stage == 2) {
        // Stage 2 mixes in the stage 1 answer as it stands now, so stage 1 has to be completed
        // first.
        auth::Chain(auth_[0].answer, answer, st.answer);
        if (profile_.authentication_broken) st.answer[0] ^= 0x5A;
      } else {
        std::copy(std::begin(answer), std::end(answer), st.answer);
      }
      st.ready = true;
    }
    return Ack();
  }
  if (s.bmRequestType == auth::kGetResponseRequestType && s.bRequest == auth::kGetResponseRequest) {
    // Here the stage is in the low byte, unlike in the send request.
    const uint8_t stage = static_cast<uint8_t>(s.wValue);
    if (stage < 1 || stage > auth::kStages) return Stall();
    const AuthStage& st = auth_[stage - 1];
    std::vector<uint8_t> response(auth::kBlockSize);
    // A stage without an answer still acknowledges with a full block; the null pointer tells
    // BuildResponse that there is none.
    auth::BuildResponse(stage, st.ready ? st.answer : nullptr, response.data());
    return Ack(std::move(response));
  }
  return Stall();
}

}  // namespace vx::hardware
