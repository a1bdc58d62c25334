// The classic register requests (bRequest 0x01): DCRs, identification registers, configuration
// EEPROM, flow registers, pins, command registers and the VX51XX command words.
#include "chip_protocol/identification.h"
#include "hardware/chip.h"
#include "hardware/profiles.h"

namespace vx::hardware {
namespace {

usb::ControlReply Stall() { return usb::ControlReply{usb::Handshake::kStall, {}, 0}; }
usb::ControlReply Ack() { return usb::ControlReply{usb::Handshake::kAck, {}, 0}; }
usb::ControlReply Word(uint16_t w) {
  return usb::ControlReply{
      usb::Handshake::kAck, {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)}, 0};
}

bool RepeatedForm(uint16_t value) { return (value >> 8) == (value & 0xFF); }

}  // namespace

usb::ControlReply Chip::Classic(const usb::SetupPacket& s) {
  if (s.bmRequestType == 0xC0) return ClassicRead(s.wValue);
  if (s.bmRequestType == 0x40 && s.wLength == 0) return ClassicWrite(s.wValue, s.wIndex);
  return Stall();
}

usb::ControlReply Chip::ClassicRead(uint16_t value) {
  if (value >= 0x0080 && value <= 0x0082) return Word(uart_.dcr(value - 0x80));
  if (value >= 0x008C && value <= 0x008F) {
    return profile_.id_registers_stall ? Stall() : Word(profile_.id_registers[value - 0x8C]);
  }
  if (!RepeatedForm(value) || (value & 0x80) == 0) return Stall();
  const uint8_t r = value & 0x7F;
  const bool eeprom_high = profile_.high_pair == HighRegisterPair::kEepromHigh;
  const bool high_plain = profile_.high_pair == HighRegisterPair::kControlBits ||
                          profile_.high_pair == HighRegisterPair::kWholePortGpio;
  switch (r) {
    case 0x03:
      if (eeprom_.pointer >= 256 || eeprom_.pointer >= eeprom_.size()) return Stall();
      return Word(*eeprom_.Read(eeprom_.pointer));
    case 0x04:
      return Word(eeprom_.Busy(Now()) ? 1 : 0);
    case 0x06:
      return Word(profile_.echo_broken ? 0 : Register(0x06));
    case 0x07:
      return Word(Register(0x07));
    case 0x0C:
      return HasGroup(kGp23) ? Word(Register(r)) : Stall();
    case 0x0D:
      return HasGroup(kGp23) || HasGroup(kClockLedAt0D) ? Word(Register(r)) : Stall();
    case 0x0E:
      if (eeprom_high) {
        if (eeprom_.pointer < 256 || eeprom_.pointer >= eeprom_.size()) return Stall();
        return Word(*eeprom_.Read(eeprom_.pointer));
      }
      return high_plain ? Word(Register(r)) : Stall();
    case 0x0F:
      if (eeprom_high) return Word(eeprom_.Busy(Now()) ? 1 : 0);
      return high_plain ? Word(Register(r)) : Stall();
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
      return HasGroup(kPwm) ? Word(Register(r)) : Stall();
    case 0x14:
      return profile_.chip_version_stalls ? Stall() : Word(profile_.chip_version);
    case 0x17:
      if (profile_.identity_probe_stalls) return Stall();
      return Word(profile_.authenticates ? chip_protocol::kAuthenticationSignature
                                         : profile_.identity_word);
    case 0x1D:
      return HasGroup(kClockLedAt1D) ? Word(Register(r)) : Stall();
    case 0x1E:
    case 0x1F:
      return HasGroup(kWholePortAt1E) ? Word(Register(r)) : Stall();
    case 0x20:
      return HasGroup(kIoDrive) ? Word(Register(r)) : Stall();
    default:
      break;
  }
  if (!HasGroup(kCommandRegisters)) return Stall();
  for (uint8_t stalled : profile_.stalled_command_registers) {
    if (stalled == r) return Stall();
  }
  auto it = profile_.command_registers.find(r);
  return it != profile_.command_registers.end() ? Word(it->second) : Stall();
}

usb::ControlReply Chip::ClassicWrite(uint16_t value, uint16_t index) {
  if (value <= 0x0002) {
    uart_.SetDcr(value, static_cast<uint8_t>(index));
    return Ack();
  }
  if (profile_.vx51xx_commands && index == 0x2A5E) {
    if (value == profiles::kVx51xxEnableMassStorage) {
      msd_enabled_ = true;
      return Ack();
    }
    if (value == profiles::kVx51xxForceFirmwareUpdate) {
      firmware_update_ = true;
      return Ack();
    }
  }
  if (!RepeatedForm(value) || (value & 0x80) != 0) return Stall();
  const uint8_t r = static_cast<uint8_t>(value);
  const uint8_t low = static_cast<uint8_t>(index);
  const uint8_t high = static_cast<uint8_t>(index >> 8);
  const bool eeprom_high = profile_.high_pair == HighRegisterPair::kEepromHigh;
  auto store = [&] {
    registers_[r] = index;
    return Ack();
  };
  switch (r) {
    case 0x03:
      return eeprom_.Write(low, high, Now()) ? Ack() : Stall();
    case 0x04:
      if (index >= 256 || index >= eeprom_.size()) return Stall();
      eeprom_.pointer = index;
      return Ack();
    case 0x05:
      uart_.SetFlowCharacters(low, high);
      return store();
    case 0x06:
    case 0x07:
      return store();
    case 0x08:
      uart_.ResetTransmit();
      return Ack();
    case 0x09:
      uart_.ResetReceive();
      return Ack();
    case 0x0B:
      uart_.SetFlowThreshold(low);
      return store();
    case 0x0C:
      return HasGroup(kGp23) ? store() : Stall();
    case 0x0D:
      return HasGroup(kGp23) || HasGroup(kClockLedAt0D) ? store() : Stall();
    case 0x0E:
      if (eeprom_high) return eeprom_.Write(256u + low, high, Now()) ? Ack() : Stall();
      return profile_.high_pair == HighRegisterPair::kNone ? Stall() : store();
    case 0x0F:
      if (eeprom_high) {
        if (index < 256 || index >= eeprom_.size()) return Stall();
        eeprom_.pointer = index;
        return Ack();
      }
      return profile_.high_pair == HighRegisterPair::kNone ? Stall() : store();
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
      return HasGroup(kPwm) ? store() : Stall();
    case 0x1D:
      return HasGroup(kClockLedAt1D) ? store() : Stall();
    case 0x1E:
    case 0x1F:
      return HasGroup(kWholePortAt1E) ? store() : Stall();
    case 0x20:
    case 0x21:
      return HasGroup(kIoDrive) ? store() : Stall();
    default:
      return Stall();
  }
}

}  // namespace vx::hardware
