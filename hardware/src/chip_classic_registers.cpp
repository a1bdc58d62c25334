// The classic register requests (requests::kClassicRegister): DCRs, identification registers,
// configuration EEPROM, flow registers, pins, command registers and the VX51XX command words.
#include "chip_protocol/identification.h"
#include "chip_protocol/request_keys.h"
#include "control_reply.h"
#include "hardware/chip.h"
#include "hardware/profiles.h"
#include "hardware/registers.h"
#include "hardware/requests.h"

namespace vx::hardware {
namespace {

using namespace registers;

// The register number must appear in both bytes: 0x1515 passes, 0x1516 does not.
bool RepeatedForm(uint16_t value) { return (value >> 8) == (value & 0xFF); }

bool InRange(uint8_t r, uint8_t first, uint8_t last) { return r >= first && r <= last; }

}  // namespace

usb::ControlReply Chip::Classic(const usb::SetupPacket& s) {
  if (s.bmRequestType == requests::kVendorRead) return ClassicRead(s.wValue);
  if (s.bmRequestType == requests::kVendorWrite && s.wLength == 0) {
    return ClassicWrite(s.wValue, s.wIndex);
  }
  return Stall();
}

// The DCR and identification ranges are decoded first, as plain offsets. What remains must be in
// the repeated form with the read bit set, and the register then has to exist in this profile, or
// the read stalls.
usb::ControlReply Chip::ClassicRead(uint16_t value) {
  if (value >= kDcrReadFirst && value <= kDcrReadLast) {
    return AckWord(uart_.dcr(value - kDcrReadFirst));
  }
  if (value >= kIdRegisterFirst && value <= kIdRegisterLast) {
    return profile_.id_registers_stall ? Stall()
                                       : AckWord(profile_.id_registers[value - kIdRegisterFirst]);
  }
  if (!RepeatedForm(value) || (value & kReadForm) == 0) return Stall();
  // Dropping the read bit leaves the register number, so 0x8282 becomes 2.
  const uint8_t r = value & ~kReadForm & 0xFF;
  // The DCRs also answer the repeated read form (0x8080-0x8282).
  if (r <= kDcr2) return AckWord(uart_.dcr(r));
  const bool eeprom_high = profile_.high_pair == HighRegisterPair::kEepromHigh;
  const bool high_plain = profile_.high_pair == HighRegisterPair::kControlBits ||
                          profile_.high_pair == HighRegisterPair::kWholePortGpio;
  // Computed once for both address registers, so the low and the high window report the same busy
  // state.
  const uint16_t eeprom_status = eeprom_.Busy(Now()) ? kStatusBusy : 0;
  if (InRange(r, kPwmFirst, kPwmLast)) return HasGroup(kPwm) ? AckWord(Register(r)) : Stall();
  switch (r) {
    case kEepromData:
      // One pointer serves both EEPROM windows. This register covers cells below 256, so after the
      // pointer is set to 300 it stalls and the cell is read through kHighPairLow instead.
      if (eeprom_.pointer >= 256 || eeprom_.pointer >= eeprom_.size()) return Stall();
      return AckWord(*eeprom_.Read(eeprom_.pointer));
    case kEepromAddress:
      return AckWord(eeprom_status);
    case kChipIdentity:
      // With echo_broken the read gives 0 whatever was written before.
      return AckWord(profile_.echo_broken ? 0 : Register(kChipIdentity));
    case kInputSignals:
      return AckWord(Register(kInputSignals));
    case kGp23Direction:
      return HasGroup(kGp23) ? AckWord(Register(r)) : Stall();
    case kGp23LevelOrLed:
      // Two register groups share this number, and having either one is enough.
      return HasGroup(kGp23) || HasGroup(kClockLedAt0D) ? AckWord(Register(r)) : Stall();
    case kHighPairLow:
      if (eeprom_high) {
        if (eeprom_.pointer < 256 || eeprom_.pointer >= eeprom_.size()) return Stall();
        return AckWord(*eeprom_.Read(eeprom_.pointer));
      }
      return high_plain ? AckWord(Register(r)) : Stall();
    case kHighPairHigh:
      if (eeprom_high) return AckWord(eeprom_status);
      return high_plain ? AckWord(Register(r)) : Stall();
    case kChipVersion:
      return profile_.chip_version_stalls ? Stall() : AckWord(profile_.chip_version);
    case kIdentityProbe:
      if (profile_.identity_probe_stalls) return Stall();
      // On an authenticating chip the signature takes the place of the profile's identity word.
      return AckWord(profile_.authenticates ? chip_protocol::kAuthenticationSignature
                                            : profile_.identity_word);
    case kClockLed:
      return HasGroup(kClockLedAt1D) ? AckWord(Register(r)) : Stall();
    case kWholePortDirection:
    case kWholePortLevel:
      return HasGroup(kWholePortAt1E) ? AckWord(Register(r)) : Stall();
    case kIoDriveFirst:
      return HasGroup(kIoDrive) ? AckWord(Register(r)) : Stall();
    default:
      break;
  }
  if (!HasGroup(kCommandRegisters)) return Stall();
  // Checked ahead of the table, so a listed register stalls even if command_registers holds a
  // value for it.
  for (uint8_t stalled : profile_.stalled_command_registers) {
    if (stalled == r) return Stall();
  }
  auto it = profile_.command_registers.find(r);
  return it != profile_.command_registers.end() ? AckWord(it->second) : Stall();
}

// wValue selects the register and wIndex carries the data. DCR numbers are taken first in their
// plain form, then the VX51XX command words, then the repeated form.
usb::ControlReply Chip::ClassicWrite(uint16_t value, uint16_t index) {
  if (value <= kDcr2) {
    uart_.SetDcr(value, static_cast<uint8_t>(index));
    return Ack();
  }
  // The command words need both the profile flag and the unlock index; other values with that
  // index fall through to the ordinary register decoding.
  if (profile_.vx51xx_commands && index == chip_protocol::kSiblingUnlockIndex) {
    if (value == profiles::kVx51xxEnableMassStorage) {
      msd_enabled_ = true;
      return Ack();
    }
    if (value == profiles::kVx51xxForceFirmwareUpdate) {
      firmware_update_ = true;
      return Ack();
    }
  }
  // Writes use the repeated form with the read bit clear, so a read-form value stalls here.
  if (!RepeatedForm(value) || (value & kReadForm) != 0) return Stall();
  const uint8_t r = static_cast<uint8_t>(value);
  const uint8_t low = static_cast<uint8_t>(index);
  const uint8_t high = static_cast<uint8_t>(index >> 8);
  const bool eeprom_high = profile_.high_pair == HighRegisterPair::kEepromHigh;
  // Keeps the full 16-bit index. It is called after the group checks, so a stalled write leaves
  // registers_ as it was.
  auto store = [&] {
    registers_[r] = index;
    return Ack();
  };
  if (InRange(r, kPwmFirst, kPwmLast)) return HasGroup(kPwm) ? store() : Stall();
  switch (r) {
    case kEepromData:
      // The low byte is the address and the high byte the data: index 0x4110 writes 0x41 to cell
      // 0x10. A write that the memory refuses becomes a stall.
      return eeprom_.Write(low, high, Now()) ? Ack() : Stall();
    case kEepromAddress:
      if (index >= 256 || index >= eeprom_.size()) return Stall();
      eeprom_.pointer = index;
      return Ack();
    case kFlowCharacters:
      // The UART gets the two characters separately, while the register keeps the combined word.
      uart_.SetFlowCharacters(low, high);
      return store();
    case kChipIdentity:
    case kInputSignals:
      return store();
    case kResetTransmit:
      uart_.ResetTransmit();
      return Ack();
    case kResetReceive:
      uart_.ResetReceive();
      return Ack();
    case kFlowThreshold:
      uart_.SetFlowThreshold(low);
      return store();
    case kGp23Direction:
      return HasGroup(kGp23) ? store() : Stall();
    case kGp23LevelOrLed:
      return HasGroup(kGp23) || HasGroup(kClockLedAt0D) ? store() : Stall();
    case kHighPairLow:
      // The same packing as kEepromData, moved up by 256: index 0x4110 writes 0x41 to cell 272.
      if (eeprom_high) return eeprom_.Write(256u + low, high, Now()) ? Ack() : Stall();
      return profile_.high_pair == HighRegisterPair::kNone ? Stall() : store();
    case kHighPairHigh:
      if (eeprom_high) {
        // Takes the absolute address, not an offset into the upper half, so cell 272 is selected
        // with index 272.
        if (index < 256 || index >= eeprom_.size()) return Stall();
        eeprom_.pointer = index;
        return Ack();
      }
      return profile_.high_pair == HighRegisterPair::kNone ? Stall() : store();
    case kClockLed:
      return HasGroup(kClockLedAt1D) ? store() : Stall();
    case kWholePortDirection:
    case kWholePortLevel:
      return HasGroup(kWholePortAt1E) ? store() : Stall();
    case kIoDriveFirst:
    case kIoDriveLast:
      return HasGroup(kIoDrive) ? store() : Stall();
    default:
      return Stall();
  }
}

}  // namespace vx::hardware
