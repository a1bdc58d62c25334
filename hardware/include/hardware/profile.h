// What one chip model is: its USB descriptors, factory identity, register personality, memories,
// UART sizes and counterfeit traits. Built by the factories of profiles.h; tests may adjust fields.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "machine/clock.h"

namespace vx::hardware {

// The request sets the chip serves besides the standard and class requests.
enum class Family : uint8_t {
  kClassic,  // bRequest 0x01 register form
  kY,        // VX4810Y: register file, OTP, external 24C02, I2C (bRequest 0x7D, 0x80-0x86)
  kVx519x,   // VX519X: MTP, GPIO, resets, interface-qualified registers (0x7D, 0x80-0x97)
};

// What registers 0x0E and 0x0F are on a classic chip.
enum class HighRegisterPair : uint8_t {
  kNone,           // absent: stall
  kEepromHigh,     // configuration EEPROM addresses 256-511 (write byte / read address + data)
  kControlBits,    // control bits 1 and 2: plain read/write registers
  kWholePortGpio,  // whole-port GPIO direction and level (16 bits)
};

// Optional classic register groups.
enum RegisterGroup : uint32_t {
  kGp23 = 1u << 0,              // 0x0C/0x0D GP2/GP3 direction and level
  kClockLedAt0D = 1u << 1,      // 0x0D is the clock/LED drive register (instead of GP2/GP3 level)
  kClockLedAt1D = 1u << 2,      // 0x1D clock/LED drive
  kWholePortAt1E = 1u << 3,     // 0x1E/0x1F whole-port GPIO direction and level
  kPwm = 1u << 4,               // 0x10-0x13 PWM0-PWM3
  kCommandRegisters = 1u << 5,  // read-only command registers 0x51, 0x59, 0x5D, 0x64, 0x6C, 0x72,
                                // 0x79, 0x7B (read forms 0xD1D1 ... 0xFBFB)
  kIoDrive = 1u << 6,           // 0x20/0x21 write, 0xA0A0 read
};

// Content of the configuration memory when the chip leaves the factory.
enum class MemoryPreset : uint8_t {
  kFactoryImage,  // the factory identity stored as an image at address 0x00, the rest erased
  kErased,        // every byte 0xFF
  kBlank,         // every byte 0x00
};

// Layout of the identity images the chip reads from configuration memory.
enum class ImageKind : uint8_t {
  kDescriptor,  // banks at 0x00 and 0x60 with product and serial string descriptors
  kCompact,     // one block at 0x00 with the serial number only
  kNone,        // identity comes from the factory values only
};

struct EndpointDesc {
  uint8_t address = 0;
  uint8_t attributes = 0;  // 2 bulk, 3 interrupt
  uint16_t max_packet = 64;
  uint8_t interval = 0;
};

struct InterfaceDesc {
  uint8_t interface_class = 0xFF;
  uint8_t interface_subclass = 0;
  uint8_t interface_protocol = 0;
  std::vector<EndpointDesc> endpoints;
};

struct FactoryIdentity {
  uint16_t vendor_id = 0x5E2A;
  uint16_t product_id = 0x4810;
  std::u16string manufacturer = u"Vornelix Technology";
  std::u16string product = u"USB-Serial Controller";
  std::u16string serial = u"VX000001";
};

struct ChipProfile {
  std::string name;
  int chip_type = 2;  // identification outcome the profile is built to produce (-1: none)
  Family family = Family::kClassic;

  // Device descriptor.
  uint16_t bcd_usb = 0x0200;
  uint8_t device_class = 0x00;
  uint8_t device_subclass = 0x00;
  uint8_t device_protocol = 0x00;
  uint8_t max_packet0 = 64;
  uint16_t bcd_device = 0x0300;
  bool remote_wakeup_capable = true;
  uint8_t max_power_2ma = 50;
  bool interface_association = false;  // an IAD precedes the first two interfaces

  // Configuration and the UART's endpoints.
  std::vector<InterfaceDesc> interfaces;
  uint8_t interrupt_endpoint = 0x81;
  uint8_t bulk_out_endpoint = 0x02;
  uint8_t bulk_in_endpoint = 0x83;
  uint16_t uart_interface = 0;  // wIndex that class requests must carry

  FactoryIdentity identity;

  // Registers.
  uint8_t dcr_defaults[3] = {0x01, 0x00, 0x44};
  uint8_t id_registers[4] = {0, 0, 0, 0};  // 0x8C-0x8F
  bool id_registers_stall = false;
  bool identity_probe_stalls = false;
  uint16_t identity_word = 0x0000;  // answer to the identity probe
  bool authenticates = false;       // answers the probe with the signature and runs the exchange
  uint16_t chip_version = 0x0044;
  bool chip_version_stalls = false;
  std::map<uint8_t, uint16_t> command_registers;  // register number -> value
  std::vector<uint8_t> stalled_command_registers;
  HighRegisterPair high_pair = HighRegisterPair::kNone;
  uint32_t register_groups = 0;

  // Configuration memory.
  size_t eeprom_size = 256;
  MemoryPreset memory_preset = MemoryPreset::kFactoryImage;
  ImageKind image_kind = ImageKind::kDescriptor;
  uint16_t refinement_word = 0xFFFF;  // stored at 0x00FA
  machine::Ticks eeprom_write_cycle = machine::Milliseconds(4);

  // UART.
  size_t rx_fifo_size = 512;
  size_t tx_fifo_size = 256;
  uint32_t max_baud = 12'000'000;
  machine::Ticks rx_latency = machine::Milliseconds(1);

  // Sibling commands on a classic chip.
  bool vx51xx_commands = false;
  bool vx58xx_commands = false;

  // Counterfeit traits.
  bool echo_broken = false;  // the chip-identity register reads back 0x00
  // The UART state words the interrupt endpoint reports instead of the UART's own, one every
  // 16 ms from attach (one per poll when the host polls less often), the last one repeated for
  // ever. Empty: the UART's real state.
  std::vector<uint16_t> frozen_states;
  bool authentication_broken = false;  // answers with a wrong stage-2 answer
};

}  // namespace vx::hardware
