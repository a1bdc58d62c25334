// QVUART64's published vendor device-control codes, for the driver's dispatch table and for
// applications that send them (the programming library, vxhost). Header-only and freestanding:
// usable in the driver's kernel subset and in user mode on any compiler.
//
// Every code has device type FILE_DEVICE_UNKNOWN (0x22), METHOD_BUFFERED and FILE_ANY_ACCESS:
// 0x22 << 16 | function << 2, functions from 2048.
#pragma once

#include <stdint.h>

// The code of vendor function `function`.
constexpr uint32_t Vx4810VendorCode(uint32_t function) { return 0x22u << 16 | function << 2; }

// Generic vendor write request without data: bytes 0-1 wValue, bytes 2-3 wIndex.
inline constexpr uint32_t IOCTL_VX4810_SEND_ENCAP = Vx4810VendorCode(2051);  // 0x22200C

// Configuration memory. Write: byte 0 the start address (0-255), then the data bytes. Read:
// bytes 0-1 the 16-bit start address, little-endian; the output length is the count, and the
// data overwrite the address bytes.
inline constexpr uint32_t IOCTL_VX4810_EEPROM_WRITE = Vx4810VendorCode(2058);  // 0x222028
inline constexpr uint32_t IOCTL_VX4810_EEPROM_READ = Vx4810VendorCode(2059);   // 0x22202C

// The driver's chip type (DriverType), one byte out.
inline constexpr uint32_t IOCTL_VX4810_GET_CHIP_TYPE = Vx4810VendorCode(2074);  // 0x222068

// The clock/LED drive configuration: the 16-bit word in bytes 0-1.
inline constexpr uint32_t IOCTL_VX4810_SET_CLOCK_LED_DRIVE = Vx4810VendorCode(2352);  // 0x2224C0

// PWM channel configuration, channels 0 to 3 (0x2224C8, 0x2224D0, 0x2224D8, 0x2224E0): bytes 0-1
// the channel's value.
constexpr uint32_t IoctlVx4810SetPwm(uint32_t channel) {
  return Vx4810VendorCode(2354 + 2 * channel);
}
inline constexpr uint32_t kVx4810PwmChannels = 4;

// GPIO12 pins 0 to 11, one code per pin: output enable (byte 0), set value (byte 0), get value
// (one byte out).
inline constexpr uint32_t kVx4810Gpio12Pins = 12;
constexpr uint32_t IoctlVx4810Gpio12OutputEnable(uint32_t pin) {
  return Vx4810VendorCode(2371 + pin);
}
constexpr uint32_t IoctlVx4810Gpio12SetValue(uint32_t pin) { return Vx4810VendorCode(2383 + pin); }
constexpr uint32_t IoctlVx4810Gpio12GetValue(uint32_t pin) { return Vx4810VendorCode(2395 + pin); }

static_assert(IOCTL_VX4810_SEND_ENCAP == 0x22200C);
static_assert(IOCTL_VX4810_EEPROM_WRITE == 0x222028 && IOCTL_VX4810_EEPROM_READ == 0x22202C);
static_assert(IOCTL_VX4810_GET_CHIP_TYPE == 0x222068);
static_assert(IOCTL_VX4810_SET_CLOCK_LED_DRIVE == 0x2224C0);
static_assert(IoctlVx4810SetPwm(0) == 0x2224C8 && IoctlVx4810SetPwm(3) == 0x2224E0);
static_assert(IoctlVx4810Gpio12OutputEnable(0) == 0x22250C &&
              IoctlVx4810Gpio12OutputEnable(11) == 0x222538);
static_assert(IoctlVx4810Gpio12SetValue(0) == 0x22253C &&
              IoctlVx4810Gpio12SetValue(11) == 0x222568);
static_assert(IoctlVx4810Gpio12GetValue(0) == 0x22256C &&
              IoctlVx4810Gpio12GetValue(11) == 0x222598);
