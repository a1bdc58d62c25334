// A started port on a chip of a given type, with what the chip received since a mark: the chip
// model's request log and the line codings it took.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "driver_bench.h"
#include "hardware/profiles.h"

namespace vx::driver::test {

class ChipPort {
 public:
  explicit ChipPort(int chip_type) : ChipPort(*hardware::profiles::ForChipType(chip_type)) {}
  explicit ChipPort(hardware::ChipProfile profile)
      : chip(bench.Plug(std::move(profile))), port(bench.Port(u"\\Device\\VornelixSerial0")) {
    Started();
  }
  // On a machine with other settings (an older Windows build, say).
  ChipPort(const machine::Settings& settings, hardware::ChipProfile profile)
      : bench(settings),
        chip(bench.Plug(std::move(profile))),
        port(bench.Port(u"\\Device\\VornelixSerial0")) {
    Started();
  }
  // A chip prepared before it is plugged (its configuration memory seeded, say).
  ChipPort(hardware::ChipProfile profile, const std::function<void(hardware::Chip&)>& prepare)
      : chip(bench.Plug(std::move(profile), prepare)),
        port(bench.Port(u"\\Device\\VornelixSerial0")) {
    Started();
  }

  // Forget what the chip received so far.
  void Mark() { mark_ = chip.log().controls.size(); }
  // Requests the chip received since the mark.
  std::vector<hardware::ControlRecord> Requests() const {
    const auto& all = chip.log().controls;
    return {all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end()};
  }
  // SET_LINE_CODING requests since the mark (taken or refused).
  std::vector<hardware::ControlRecord> LineCodingRequests() const {
    std::vector<hardware::ControlRecord> out;
    for (const auto& r : Requests()) {
      if (r.setup.bmRequestType == 0x21 && r.setup.bRequest == 0x20) out.push_back(r);
    }
    return out;
  }
  // dwDTERate of a SET_LINE_CODING request.
  static uint32_t DteRate(const hardware::ControlRecord& r) {
    return r.out_data.size() < 4
               ? 0
               : uint32_t{r.out_data[0]} | uint32_t{r.out_data[1]} << 8 |
                     uint32_t{r.out_data[2]} << 16 | uint32_t{r.out_data[3]} << 24;
  }
  // DCR writes (register, value) since the mark, in order.
  std::vector<std::pair<int, int>> DcrWrites() const { return DcrWritesIn(Requests()); }
  // DCR writes (register, value) of the chip's own start-up, in order: from plug-in until the
  // port's settings were first sent (the first SET_LINE_CODING); the writes after it apply the
  // port's hand flow and restore the shadow at power-up.
  std::vector<std::pair<int, int>> StartUpDcrWrites() const {
    const auto& all = chip.log().controls;
    auto end = all.begin();
    while (end != all.begin() + static_cast<std::ptrdiff_t>(started_) &&
           !(end->setup.bmRequestType == 0x21 && end->setup.bRequest == 0x20)) {
      ++end;
    }
    return DcrWritesIn({all.begin(), end});
  }

  DriverBench bench;
  hardware::Chip& chip;
  PSERIAL_DEVICE_EXTENSION port;

 private:
  void Started() {
    if (port != nullptr) port->LineControl = 0x03;  // 8 data bits, 1 stop bit, no parity
    Mark();
    started_ = mark_;
  }
  static std::vector<std::pair<int, int>> DcrWritesIn(
      const std::vector<hardware::ControlRecord>& requests) {
    std::vector<std::pair<int, int>> out;
    for (const auto& r : requests) {
      if (r.setup.bmRequestType == 0x40 && r.setup.bRequest == 0x01 && r.setup.wValue <= 2) {
        out.emplace_back(r.setup.wValue, r.setup.wIndex);
      }
    }
    return out;
  }

  size_t mark_ = 0;
  size_t started_ = 0;
};

}  // namespace vx::driver::test
