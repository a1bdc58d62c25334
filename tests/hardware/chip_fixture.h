// A chip plugged into a fake bus port on a real machine: tests talk to it through the
// DeviceModel interface exactly as the host side of the bus would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hardware/chip.h"
#include "hardware/profiles.h"
#include "machine/machine.h"
#include "usb/device_model.h"

namespace vx::hardware::test {

// Puts a chip model on a fake bus port and gives tests helpers that issue the control, bulk and
// interrupt transfers a host would. The ChipBench constructor ties port and chip together and
// configures the chip, so a test starts with a working device. Signals travel the other way
// through FakePort, which keeps readiness and unplugs for later checks. Among the helpers only the
// EEPROM ones run the machine, so a test must advance time itself for other delayed effects.
class FakePort : public usb::DevicePort {
 public:
  explicit FakePort(machine::Machine& machine) : machine_(machine) {}
  machine::Machine& machine() override { return machine_; }
  void EndpointReady(uint8_t endpoint) override { ready.emplace_back(machine_.Now(), endpoint); }
  void Unplug() override {
    ++unplugs;
    // The unplug is passed back to the chip, so a detach the chip starts itself also leaves it
    // detached.
    if (model != nullptr) model->OnDetach();
  }
  bool ReadySignalled(uint8_t endpoint) const {
    for (const auto& r : ready) {
      if (r.second == endpoint) return true;
    }
    return false;
  }

  usb::DeviceModel* model = nullptr;
  // Signals stay in arrival order with their time, repeats included; a test interested only in
  // later ones clears the list first.
  std::vector<std::pair<machine::Ticks, uint8_t>> ready;
  int unplugs = 0;

 private:
  machine::Machine& machine_;
};

// One attached, configured chip.
class ChipBench {
 public:
  // With a null `shared` the bench owns its machine; otherwise it borrows the caller's, which must
  // outlive the bench.
  explicit ChipBench(ChipProfile profile, machine::Machine* shared = nullptr)
      : owned_(shared == nullptr ? std::make_unique<machine::Machine>() : nullptr),
        machine(shared != nullptr ? *shared : *owned_),
        port(machine),
        chip(std::move(profile)) {
    port.model = &chip;
    Plug();
  }

  void Plug() {
    chip.OnAttach(port);
    Request(0x00, 0x09, 1, 0);  // SET_CONFIGURATION 1
  }
  void Replug() {
    // Calls the chip directly, not port.Unplug(), so port.unplugs does not count a replug.
    chip.OnDetach();
    Plug();
  }

  usb::ControlReply Request(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                            uint16_t length = 0, std::vector<uint8_t> out = {}) {
    // Bit 7 of the type marks a device-to-host request, the only kind that uses `length`.
    // Otherwise the size of `out` is sent, so SetLineCoding passes 0 and still announces 7 bytes.
    usb::SetupPacket s{type, request, value, index,
                       (type & 0x80) != 0 ? length : static_cast<uint16_t>(out.size())};
    return chip.Control(s, out);
  }
  // Classic register forms.
  usb::ControlReply Read(uint16_t value, uint16_t length = 2) {
    return Request(0xC0, 0x01, value, 0, length);
  }
  usb::ControlReply Write(uint16_t value, uint16_t index) {
    return Request(0x40, 0x01, value, index);
  }
  uint16_t ReadWord(uint16_t value) {
    usb::ControlReply r = Read(value);
    EXPECT_EQ(r.handshake, usb::Handshake::kAck) << std::hex << value;
    // Low byte first: 0x44, 0x31 gives 0x3144. A reply under two bytes gives 0xFFFF.
    return r.data.size() >= 2 ? static_cast<uint16_t>(r.data[0] | r.data[1] << 8) : 0xFFFF;
  }
  usb::ControlReply SetLineCoding(uint32_t rate, uint8_t stop = 0, uint8_t parity = 0,
                                  uint8_t bits = 8) {
    return Request(
        0x21, 0x20, 0, chip.profile().uart_interface, 0,
        {static_cast<uint8_t>(rate), static_cast<uint8_t>(rate >> 8),
         static_cast<uint8_t>(rate >> 16), static_cast<uint8_t>(rate >> 24), stop, parity, bits});
  }
  usb::ControlReply SetControlLines(bool dtr, bool rts) {
    return Request(0x21, 0x22, static_cast<uint16_t>((dtr ? 1 : 0) | (rts ? 2 : 0)),
                   chip.profile().uart_interface);
  }

  // Waits out the EEPROM write cycle as the driver's busy poll does, then writes one byte.
  void EepromWrite(uint16_t address, uint8_t value) {
    while (ReadWord(0x8484) & 1) machine.RunFor(machine::Milliseconds(2));
    // Address bit 8 is carried only by the choice of register: writing 0x5A to 0x105 uses 0x0E0E
    // with index 0x5A05.
    const uint16_t reg = address < 256 ? 0x0303 : 0x0E0E;
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(Write(reg, static_cast<uint16_t>(value << 8 | (address & 0xFF))).handshake,
              usb::Handshake::kAck);
  }
  uint8_t EepromRead(uint16_t address) {
    while (ReadWord(0x8484) & 1) machine.RunFor(machine::Milliseconds(2));
    // Reading takes two requests: one hands over the address, the next fetches the byte from the
    // matching register.
    EXPECT_EQ(Write(address < 256 ? 0x0404 : 0x0F0F, address).handshake, usb::Handshake::kAck);
    return static_cast<uint8_t>(ReadWord(address < 256 ? 0x8383 : 0x8E8E));
  }

  // Bulk-out of `data` in 64-byte packets; returns false when a packet was NAKed.
  bool BulkOut(const std::vector<uint8_t>& data) {
    for (size_t i = 0; i < data.size(); i += 64) {
      std::span<const uint8_t> packet(data.data() + i, std::min<size_t>(64, data.size() - i));
      // Packets accepted before a refusal stay with the chip, so a false result does not mean that
      // nothing was sent.
      if (chip.Out(chip.profile().bulk_out_endpoint, packet) != usb::Handshake::kAck) return false;
    }
    return true;
  }
  // Drains the bulk-in endpoint as far as it answers.
  std::vector<uint8_t> BulkInAll() {
    std::vector<uint8_t> all;
    for (;;) {
      usb::InReply r = chip.In(chip.profile().bulk_in_endpoint, 64);
      if (r.handshake != usb::Handshake::kAck) break;
      all.insert(all.end(), r.data.begin(), r.data.end());
    }
    return all;
  }
  // The state word of the next interrupt packet, or -1 when the endpoint NAKs.
  int NextState() {
    usb::InReply r = chip.In(chip.profile().interrupt_endpoint, 10);
    if (r.handshake != usb::Handshake::kAck) return -1;
    EXPECT_EQ(r.data.size(), 10u);
    return r.data[8] | r.data[9] << 8;
  }

 private:
  // Must stay declared before `machine`, `port` and `chip`: members are initialised in this order,
  // and each depends on an earlier one. Destruction runs in reverse, so the chip goes before its
  // port and machine.
  std::unique_ptr<machine::Machine> owned_;

 public:
  machine::Machine& machine;
  FakePort port;
  Chip chip;
};

inline std::u16string StringOf(const usb::ControlReply& r) {
  std::u16string s;
  // Starts at 2 to skip the length and type bytes; an empty reply gives an empty string.
  for (size_t i = 2; i + 1 < r.data.size(); i += 2)
    s.push_back(char16_t(r.data[i] | r.data[i + 1] << 8));
  return s;
}

}  // namespace vx::hardware::test
