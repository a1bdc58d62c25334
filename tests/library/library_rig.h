// One adapter plugged into a machine, reached through VX4810DLL by its COM name, with what a
// test observes of it: the chip's configuration memory and the configuration-memory requests
// the chip received (addresses read, bytes written, with their times).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "hardware/chip.h"
#include "hardware/identity_image.h"
#include "rig/rig.h"
#include "vx4810dll/vx4810dll.h"

namespace vx::library::test {

// One byte the chip was asked to store.
struct MemoryWrite {
  machine::Ticks time = 0;
  uint16_t address = 0;
  uint8_t value = 0;
};

// An identity record with its strings set (cut to the record's 259 characters).
inline IdRecord Record(uint16_t vid, uint16_t pid, const std::string& product,
                       const std::string& serial) {
  IdRecord r{};
  r.Vid = vid;
  r.Pid = pid;
  std::strncpy(r.Product, product.c_str(), sizeof r.Product - 1);
  std::strncpy(r.Serial, serial.c_str(), sizeof r.Serial - 1);
  return r;
}

class LibraryRig {
 public:
  explicit LibraryRig(const std::string& profile,
                      std::function<void(hardware::Chip&)> prepare = {}) {
    rig::AdapterSpec spec;
    spec.profile = *rig::ProfileByName(profile);
    spec.peer = rig::LinePeer::kNone;
    spec.prepare = std::move(prepare);
    rig.Plug(std::move(spec));
    port = rig.View(0).port_name;
  }

  hardware::Chip& chip() { return rig.chip(0); }
  std::span<uint8_t> memory() { return chip().eeprom().bytes(); }
  machine::Ticks now() { return rig.machine().Now(); }

  // Forget the requests the chip received so far.
  void Mark() { mark_ = chip().log().controls.size(); }

  // The configuration-memory bytes written since the mark, in order.
  std::vector<MemoryWrite> Writes() const {
    std::vector<MemoryWrite> out;
    for (const auto& r : Since()) {
      if (r.setup.bmRequestType != 0x40 || r.setup.bRequest != 0x01) continue;
      if (r.setup.wValue != 0x0303 && r.setup.wValue != 0x0E0E) continue;
      const uint16_t high = r.setup.wValue == 0x0E0E ? 0x100 : 0;
      out.push_back({r.time, static_cast<uint16_t>(high | (r.setup.wIndex & 0xFF)),
                     static_cast<uint8_t>(r.setup.wIndex >> 8)});
    }
    return out;
  }
  // The configuration-memory addresses read since the mark, in order.
  std::vector<uint16_t> ReadAddresses() const {
    std::vector<uint16_t> out;
    for (const auto& r : Since()) {
      if (r.setup.bmRequestType == 0x40 && r.setup.bRequest == 0x01 &&
          (r.setup.wValue == 0x0404 || r.setup.wValue == 0x0F0F)) {
        out.push_back(r.setup.wIndex);
      }
    }
    return out;
  }
  // The time of the last configuration-memory data read since the mark (0 when none).
  machine::Ticks LastReadTime() const {
    machine::Ticks t = 0;
    for (const auto& r : Since()) {
      if (r.setup.bmRequestType == 0xC0 && r.setup.bRequest == 0x01 &&
          (r.setup.wValue == 0x8383 || r.setup.wValue == 0x8E8E)) {
        t = r.time;
      }
    }
    return t;
  }

  // Unplugs and re-plugs the adapter; the chip then presents what its memory holds.
  rig::AdapterView Replug() {
    rig.Unplug(0);
    rig.Replug(0);
    return rig.View(0);
  }

  rig::Rig rig;
  std::string port;

 private:
  std::vector<hardware::ControlRecord> Since() const {
    const auto& all = const_cast<rig::Rig&>(rig).chip(0).log().controls;
    return {all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end()};
  }
  size_t mark_ = 0;
};

// The bytes of `memory` from `address`, `count` of them.
inline std::vector<uint8_t> Bytes(std::span<const uint8_t> memory, size_t address, size_t count) {
  return {memory.begin() + static_cast<std::ptrdiff_t>(address),
          memory.begin() + static_cast<std::ptrdiff_t>(address + count)};
}

// `text` as UTF-16LE code units, padded with zero units to `units`.
inline std::vector<uint8_t> Units(const std::u16string& text, size_t units) {
  std::vector<uint8_t> out(2 * units, 0);
  for (size_t i = 0; i < text.size() && i < units; ++i) {
    out[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  return out;
}

}  // namespace vx::library::test
