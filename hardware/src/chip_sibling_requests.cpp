// Vendor requests of the Y generation (register file, OTP, external 24C02, I2C), the VX519X
// sibling (MTP with its hidden area, GPIO, resets, interface-qualified registers) and the
// encapsulated commands of the VX58XX chips.
#include <algorithm>

#include "control_reply.h"
#include "hardware/chip.h"
#include "hardware/registers.h"
#include "hardware/requests.h"

namespace vx::hardware {
namespace {

constexpr uint32_t kMtpHiddenStart = 768;
constexpr machine::Ticks kMtpWriteTimePerByte = machine::Microseconds(50);

// `length` bytes from `address`, cut at the end of the memory; stall when it starts beyond.
usb::ControlReply ReadSpan(const NonVolatileMemory& m, uint32_t address, size_t length) {
  if (address >= m.size()) return Stall();
  const size_t n = std::min(length, m.size() - address);
  auto bytes = m.bytes().subspan(address, n);
  return Ack(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace

usb::ControlReply Chip::YRequest(const usb::SetupPacket& s, std::span<const uint8_t>) {
  const bool in = s.bmRequestType == requests::kVendorRead;
  const bool eeprom_present = i2c_slave_ == 0xA0 || i2c_slave_ == 0x50;
  switch (s.bRequest) {
    case 0x81:  // register read
      if (!in || s.wValue > 0xFF) return Stall();
      return Ack(std::vector<uint8_t>(
          y_registers_ + s.wValue,
          y_registers_ + s.wValue + std::min<size_t>(s.wLength, 256 - s.wValue)));
    case 0x80:  // register write; register 7 bit 4 resets the chip's data path
      if (in || s.wValue > 0xFF) return Stall();
      y_registers_[s.wValue] = static_cast<uint8_t>(s.wIndex);
      if (s.wValue == registers::kYControl && (s.wIndex & registers::kYResetDataPath) != 0) {
        ++commands_seen_[0x80];
        uart_.ResetTransmit();
        uart_.ResetReceive();
      }
      return Ack();
    case 0x82:  // OTP status / OTP write
      if (in) return Ack({static_cast<uint8_t>(otp_.Busy(Now()) ? registers::kStatusBusy : 0)});
      return otp_.Write(s.wValue, static_cast<uint8_t>(s.wIndex), Now()) ? Ack() : Stall();
    case 0x83:  // OTP read
      return in ? ReadSpan(otp_, s.wValue, s.wLength) : Stall();
    case 0x7D:  // hidden OTP read: wIndex 0x7B00 + address
      if (!in || (s.wIndex & 0xFF00) != 0x7B00) return Stall();
      return ReadSpan(hidden_otp_, s.wIndex & 0xFF, s.wLength);
    case 0x84:  // 24C02 status / write
      if (!eeprom_present) return Stall();
      if (in) {
        return Ack(
            {static_cast<uint8_t>(external_eeprom_.Busy(Now()) ? registers::kStatusBusy : 0)});
      }
      return external_eeprom_.Write(s.wValue, static_cast<uint8_t>(s.wIndex), Now()) ? Ack()
                                                                                     : Stall();
    case 0x85:  // 24C02 read (from the address register, wrapping) / set read address
      if (!eeprom_present) return Stall();
      if (!in) {
        if (s.wValue >= external_eeprom_.size()) return Stall();
        external_eeprom_.pointer = s.wValue;
        return Ack();
      } else {
        std::vector<uint8_t> data;
        for (uint16_t i = 0; i < s.wLength; ++i) {
          data.push_back(external_eeprom_.bytes()[external_eeprom_.pointer]);
          external_eeprom_.pointer = (external_eeprom_.pointer + 1) % external_eeprom_.size();
        }
        return Ack(std::move(data));
      }
    case 0x86:  // I2C slave address and clock
      if (in) return Stall();
      i2c_slave_ = static_cast<uint8_t>(s.wValue);
      i2c_clock_ = s.wIndex;
      return Ack();
    default:
      return Stall();
  }
}

usb::ControlReply Chip::Vx519xRequest(const usb::SetupPacket& s, std::span<const uint8_t> out) {
  const bool in = s.bmRequestType == requests::kVendorRead;
  switch (s.bRequest) {
    case 0x82:  // MTP read (whole memory) / MTP write (below the hidden area)
      if (in) return ReadSpan(mtp_, s.wValue, s.wLength);
      if (s.wValue + out.size() > kMtpHiddenStart) return Stall();
      for (size_t i = 0; i < out.size(); ++i) mtp_.bytes()[s.wValue + i] = out[i];
      return Ack({}, kMtpWriteTimePerByte * int64_t(out.size()));
    case 0x83:  // MTP erase of one address; the hidden area is protected and left as it is
      if (in || s.wValue >= mtp_.size()) return Stall();
      if (s.wValue < kMtpHiddenStart) mtp_.bytes()[s.wValue] = 0xFF;
      return Ack();
    case 0x7D:  // hidden MTP read / write (768-1023)
      if (s.wValue < kMtpHiddenStart || s.wValue >= mtp_.size()) return Stall();
      if (in) return ReadSpan(mtp_, s.wValue, s.wLength);
      if (s.wValue + out.size() > mtp_.size()) return Stall();
      for (size_t i = 0; i < out.size(); ++i) mtp_.bytes()[s.wValue + i] = out[i];
      return Ack({}, kMtpWriteTimePerByte * int64_t(out.size()));
    case 0x80: {  // register and encapsulated read / write at interface-qualified addresses
      if (!in) {
        vx519x_registers_[s.wValue] = s.wIndex;
        return Ack();
      }
      const uint16_t v = Vx519xRegister(s.wValue);
      std::vector<uint8_t> data(s.wLength, 0);
      if (!data.empty()) data[0] = static_cast<uint8_t>(v);
      if (data.size() > 1) data[1] = static_cast<uint8_t>(v >> 8);
      return Ack(std::move(data));
    }
    case 0x85: {  // GPIO read / write: wValue port, wIndex channel select (write: level)
      std::vector<uint8_t>& port = vx519x_gpio_[s.wValue];
      if (port.size() < 3) port.resize(3, 0);
      if (!in) {
        port[0] = static_cast<uint8_t>(s.wIndex);
        return Ack();
      }
      std::vector<uint8_t> data(s.wLength, 0);
      std::copy_n(port.begin(), std::min(data.size(), port.size()), data.begin());
      return Ack(std::move(data));
    }
    case 0x84: {  // GPIO set with three data bytes
      if (in || out.size() != 3) return Stall();
      vx519x_gpio_[s.wValue] = std::vector<uint8_t>(out.begin(), out.end());
      return Ack();
    }
    case 0x90:  // FIFO reset
    case 0x96:  // UART reset
    case 0x97:  // complete reset
      if (in) return Stall();
      ++commands_seen_[s.bRequest];
      uart_.ResetTransmit();
      uart_.ResetReceive();
      if (s.bRequest == 0x97) vx519x_registers_.clear();
      return Ack();
    case 0x91:  // DMA reset
      if (in) return Stall();
      ++commands_seen_[s.bRequest];
      return Ack();
    default:
      return Stall();
  }
}

usb::ControlReply Chip::Vx58xxRequest(const usb::SetupPacket& s) {
  if (s.bmRequestType == requests::kVendorRead && s.bRequest == 0xF1) {
    ++commands_seen_[0xF1];
    if (s.wValue == 0 && s.wIndex == 0) return Ack({0x58, 0x01});
    if (s.wValue == 0x2A5E && s.wIndex == 0x00A1) {
      std::vector<uint8_t> info = {'V',  'X',  '5',  '8',  'X', 'X', 0, 0,
                                   0x01, 0x00, 0x2A, 0x5E, 0,   0,   0, 0};
      return Ack(std::move(info));
    }
    return Stall();
  }
  if (s.bmRequestType == requests::kVendorWrite && (s.bRequest == 0xF4 || s.bRequest == 0xF6) &&
      s.wLength == 0) {
    ++commands_seen_[s.bRequest];
    return Ack();
  }
  return Stall();
}

}  // namespace vx::hardware
