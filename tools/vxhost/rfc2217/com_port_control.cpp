/*
 * Carries out COM-port commands on a SerialLine and encodes the results as Telnet subnegotiations.
 * Handle checks the payload length and dispatches; setting and control commands act on the line
 * and then read it back, so the answer tells what the port has, not what was asked. Polls in
 * Handle and notifications from Notify share last_levels_ and last_line_, so a level change
 * reported by one is not reported again by the other. A failed read of the line leaves its answer
 * out.
 */
#include "com_port_control.h"

#include "telnet.h"

namespace vx::rfc2217 {

namespace {

// A value out of range is no error: SetSetting skips Apply and answers with the current value.
// Asked for data size 9, a port at 8 answers 8.
bool ValidSetting(uint8_t command, uint32_t value) {
  switch (command) {
    case kSetDataSize:
      return value >= 5 && value <= 8;
    case kSetParity:
      return value >= kParityNone && value <= kParitySpace;
    case kSetStopSize:
      return value >= kStopOne && value <= kStopOneAndHalf;
    default:
      return true;  // any rate: the port decides
  }
}

}  // namespace

// The value is passed unescaped, since AppendSubnegotiation doubles any 255 in it. kSetBaudRate
// (1) goes out as 101.
void ComPortControl::Answer(uint8_t command, std::span<const uint8_t> value,
                            std::vector<uint8_t>& out) {
  std::vector<uint8_t> payload;
  payload.reserve(value.size() + 1);
  payload.push_back(static_cast<uint8_t>(command + kServerOffset));
  payload.insert(payload.end(), value.begin(), value.end());
  AppendSubnegotiation(kOptionComPort, payload, out);
}

void ComPortControl::AnswerByte(uint8_t command, uint8_t value, std::vector<uint8_t>& out) {
  const uint8_t byte[1] = {value};
  Answer(command, byte, out);
}

// Zero asks for the current value. Zero, an unchanged value and an invalid one all skip Apply and
// fall through to the same answer.
void ComPortControl::SetSetting(uint8_t command, uint32_t value, std::vector<uint8_t>& out) {
  LineSettings settings;
  if (!line_.Read(settings)) return;
  auto field = [&](LineSettings& s) -> uint32_t {
    switch (command) {
      case kSetBaudRate:
        return s.baud_rate;
      case kSetDataSize:
        return s.data_size;
      case kSetParity:
        return s.parity;
      default:
        return s.stop_size;
    }
  };
  if (value != 0 && value != field(settings) && ValidSetting(command, value)) {
    // Starts from what was just read, so that Apply changes one setting and hands back the others,
    // flow control included, as they were.
    LineSettings wanted = settings;
    switch (command) {
      case kSetBaudRate:
        wanted.baud_rate = value;
        break;
      case kSetDataSize:
        wanted.data_size = static_cast<uint8_t>(value);
        break;
      case kSetParity:
        wanted.parity = static_cast<uint8_t>(value);
        break;
      default:
        wanted.stop_size = static_cast<uint8_t>(value);
        break;
    }
    line_.Apply(wanted);  // refused: the answer below carries the value the port kept
    // Without this second read the answer would carry the old value even after Apply succeeded.
    if (!line_.Read(settings)) return;
  }
  const uint32_t now = field(settings);
  if (command == kSetBaudRate) {
    // High byte first, the order Handle reads: 115200 is 0x0001C200 and goes out as 0, 1, 194, 0.
    const uint8_t bytes[4] = {static_cast<uint8_t>(now >> 24), static_cast<uint8_t>(now >> 16),
                              static_cast<uint8_t>(now >> 8), static_cast<uint8_t>(now)};
    Answer(command, bytes, out);
  } else {
    AnswerByte(command, static_cast<uint8_t>(now), out);
  }
}

// The first switch acts and the chain after it answers. Results of Apply and the Set calls are not
// checked, because the state read back shows whether they took effect.
void ComPortControl::Control(uint8_t value, std::vector<uint8_t>& out) {
  LineSettings settings;
  bool dtr = false, rts = false, in_break = false;
  switch (value) {
    case kQueryOutboundFlow:
    case kQueryInboundFlow:
      break;
    case kOutboundNone:
    case kOutboundXonXoff:
    case kOutboundHardware:
      // Both directions (the option's outbound/both values).
      if (!line_.Read(settings)) return;
      settings.outbound_flow = value;
      // The inbound codes lie 13 above the outbound ones: kOutboundXonXoff (2) gives
      // kInboundXonXoff (15).
      settings.inbound_flow = static_cast<uint8_t>(value + (kInboundNone - kOutboundNone));
      line_.Apply(settings);
      break;
    case kOutboundDcd:
    case kOutboundDsr:
      if (!line_.Read(settings)) return;
      settings.outbound_flow = value;
      line_.Apply(settings);
      break;
    case kInboundNone:
    case kInboundXonXoff:
    case kInboundHardware:
    case kInboundDtr:
      if (!line_.Read(settings)) return;
      settings.inbound_flow = value;
      line_.Apply(settings);
      break;
    case kBreakOn:
    case kBreakOff:
      line_.SetBreak(value == kBreakOn);
      break;
    case kDtrOn:
    case kDtrOff:
      line_.SetDtr(value == kDtrOn);
      break;
    case kRtsOn:
    case kRtsOff:
      line_.SetRts(value == kRtsOn);
      break;
    case kQueryBreak:
    case kQueryDtr:
    case kQueryRts:
      break;
    default:
      // Must return here: a value such as 20 would otherwise reach the last branch below and be
      // answered with the RTS state.
      return;  // reserved
  }
  // The answer is the state after the command, as a value of the same group.
  if (value <= kOutboundHardware || value == kOutboundDcd || value == kOutboundDsr) {
    if (line_.Read(settings)) AnswerByte(kSetControl, settings.outbound_flow, out);
  } else if ((value >= kQueryInboundFlow && value <= kInboundHardware) || value == kInboundDtr) {
    if (line_.Read(settings)) AnswerByte(kSetControl, settings.inbound_flow, out);
  } else if (line_.ReadControlLines(dtr, rts, in_break)) {
    // Only 4 to 12 get here: up to 6 is break, up to 9 DTR, the rest RTS. kQueryDtr (7) with DTR
    // on is answered with kDtrOn (8).
    uint8_t answer = 0;
    if (value <= kBreakOff) {
      answer = in_break ? kBreakOn : kBreakOff;
    } else if (value <= kDtrOff) {
      answer = dtr ? kDtrOn : kDtrOff;
    } else {
      answer = rts ? kRtsOn : kRtsOff;
    }
    AnswerByte(kSetControl, answer, out);
  }
}

// Each call moves the baseline for the next, so call it once per reading. With last levels 0x10
// and new levels 0x30, DSR has changed and the result is 0x32.
uint8_t ComPortControl::ModemValue(uint8_t levels) {
  const uint8_t changed = levels ^ last_levels_;
  uint8_t deltas = 0;
  if (changed & kModemCts) deltas |= kModemDeltaCts;
  if (changed & kModemDsr) deltas |= kModemDeltaDsr;
  if (changed & kModemDcd) deltas |= kModemDeltaDcd;
  // Only the end of a ring has a change bit; its start shows in the level alone.
  if ((last_levels_ & kModemRing) && !(levels & kModemRing)) deltas |= kModemRingEnded;
  last_levels_ = levels;
  return static_cast<uint8_t>(levels | deltas);
}

// True means only that the length was acceptable: a command the line refused or could not serve
// still returns true and the session goes on.
bool ComPortControl::Handle(uint8_t command, std::span<const uint8_t> payload,
                            std::vector<uint8_t>& out) {
  const size_t n = payload.size();
  switch (command) {
    case kSignature:
      if (n == 0) {
        Answer(kSignature,
               std::span(reinterpret_cast<const uint8_t*>(signature_.data()), signature_.size()),
               out);
      } else {
        client_signature_.assign(payload.begin(), payload.end());
      }
      return true;
    case kSetBaudRate:
      if (n != 4) return false;
      // Each byte is widened before its shift; a plain uint8_t would be promoted to int, where a
      // high byte of 128 or more does not fit after shifting by 24.
      SetSetting(command,
                 (uint32_t{payload[0]} << 24) | (uint32_t{payload[1]} << 16) |
                     (uint32_t{payload[2]} << 8) | payload[3],
                 out);
      return true;
    case kSetDataSize:
    case kSetParity:
    case kSetStopSize:
      if (n != 1) return false;
      SetSetting(command, payload[0], out);
      return true;
    case kSetControl:
      if (n != 1) return false;
      Control(payload[0], out);
      return true;
    case kNotifyLineState: {
      // A client's poll: the current state, whatever the mask.
      if (n > 1) return false;
      uint8_t state = 0;
      if (line_.ReadLineState(state)) {
        // Error bits stay out of the baseline because reading clears them: one seen later is a new
        // error, even if the same bit was set here.
        last_line_ = state & ~kLineErrorBits;
        AnswerByte(kNotifyLineState, state, out);
      }
      return true;
    }
    case kNotifyModemState: {
      if (n > 1) return false;
      uint8_t levels = 0;
      if (line_.ReadModemState(levels)) AnswerByte(kNotifyModemState, ModemValue(levels), out);
      return true;
    }
    case kFlowControlSuspend:
    case kFlowControlResume:
      if (n != 0) return false;
      suspended_ = command == kFlowControlSuspend;
      return true;
    case kSetLineStateMask:
    case kSetModemStateMask:
      if (n != 1) return false;
      (command == kSetLineStateMask ? line_mask_ : modem_mask_) = payload[0];
      AnswerByte(command, payload[0], out);
      return true;
    case kPurgeData:
      if (n != 1) return false;
      // Bit 0 purges receive and bit 1 transmit, so 3 does both. Other values and a failed purge
      // get no answer.
      if (payload[0] >= 1 && payload[0] <= 3 &&
          line_.Purge((payload[0] & 1) != 0, (payload[0] & 2) != 0)) {
        AnswerByte(kPurgeData, payload[0], out);
      }
      return true;
    default:
      return true;  // unknown to this server (or a server's code sent by a client): ignored
  }
}

// Both baselines advance even when a mask hides the change, so widening a mask later does not
// bring up old changes.
void ComPortControl::Notify(bool initial, std::vector<uint8_t>& out) {
  uint8_t levels = 0;
  if (line_.ReadModemState(levels)) {
    // Saved first, because ModemValue overwrites last_levels_.
    const uint8_t before = last_levels_;
    const uint8_t value = ModemValue(levels);
    // The level comparison catches what the change bits miss: a ring starting from 0x00 gives
    // levels 0x40 and no change bit, yet moved is 0x40.
    const uint8_t moved = static_cast<uint8_t>((levels ^ before) | (value & 0x0F));
    if (initial || (moved & modem_mask_) != 0) {
      AnswerByte(kNotifyModemState, value & modem_mask_, out);
    }
  }
  uint8_t state = 0;
  if (line_.ReadLineState(state)) {
    // An error bit counts as moved whenever it is set. With baseline 0x01 and state 0x03, moved is
    // 0x02, the overrun alone.
    const uint8_t moved = static_cast<uint8_t>((state ^ last_line_) | (state & kLineErrorBits));
    last_line_ = state & ~kLineErrorBits;
    if ((moved & line_mask_) != 0) AnswerByte(kNotifyLineState, state & line_mask_, out);
  }
}

}  // namespace vx::rfc2217
