// The chip on the real simulated bus: enumeration, statuses of failed requests, identity after
// re-plugging and data through a loopback plug.
#include <gtest/gtest.h>

#include <optional>

#include "hardware/chip.h"
#include "hardware/identity_image.h"
#include "hardware/line/loopback_plug.h"
#include "hardware/profiles.h"
#include "machine/machine.h"
#include "usb/bus.h"

namespace vx::hardware::test {
namespace {

using namespace vx::usb;

// Runs a chip behind the simulated bus, so tests see transfer statuses instead of the handshakes
// that the bench returns.
class OnTheBus : public ::testing::Test {
 protected:
  // The bus belongs to the machine and is held by reference, so `m` must stay declared before
  // `bus`.
  OnTheBus() : bus(m.Component<Bus>()) {}

  // Enumeration happens in simulated time, so the handle is asked for after one second has been
  // run. Tests treat 0 as no device.
  DeviceHandle PlugAndEnumerate(Chip& chip) {
    port = bus.Plug(chip);
    m.RunFor(machine::Seconds(1));
    return bus.DeviceOnPort(port);
  }
  // Submits a transfer and runs the machine in 1 ms steps until it completes, for at most 1000
  // steps. The payload is copied inside the callback and kept in last_data, which is where tests
  // should read it.
  TransferResult Wait(const std::function<SubmitResult(Completion)>& submit) {
    std::optional<TransferResult> result;
    std::vector<uint8_t> data;
    SubmitResult s = submit([&](const TransferResult& r) {
      result = r;
      data.assign(r.data.begin(), r.data.end());
    });
    EXPECT_TRUE(s.ok());
    for (int i = 0; i < 1000 && !result; ++i) m.RunFor(machine::Milliseconds(1));
    EXPECT_TRUE(result.has_value());
    last_data = data;
    return result.value_or(TransferResult{});
  }
  TransferResult Control(DeviceHandle d, SetupPacket s, std::vector<uint8_t> out = {}) {
    return Wait([&](Completion c) {
      // The 150 ms timeout ends well inside the limit in Wait, so a silent device gives a status,
      // not a failed wait.
      return bus.SubmitControl(d, s, out, TransferOptions{machine::Milliseconds(150)}, c);
    });
  }

  machine::Machine m;
  Bus& bus;
  PortId port = 0;
  std::vector<uint8_t> last_data;
};

TEST_F(OnTheBus, EnumeratesWithItsFactoryIdentityAndReportsFailuresAsStatuses) {
  Chip chip(profiles::QR());
  const DeviceHandle d = PlugAndEnumerate(chip);
  ASSERT_NE(d, 0u);
  const DeviceInfo* info = bus.Info(d);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->descriptor_raw[8] | info->descriptor_raw[9] << 8, 0x5E2A);
  EXPECT_EQ(info->product, u"USB-Serial Controller D");
  EXPECT_EQ(Control(d, {0xC0, 0x01, 0x8C8C, 0, 2}).status, kStatusSuccess);  // GP2/GP3
  // A stall reaches the caller as unsuccessful, while a device that does not respond ends as a
  // timeout.
  chip.faults().Add(ControlFault{{0xC0, 0x01, 0x8686, {}}, FaultAction::kStall});
  EXPECT_EQ(Control(d, {0xC0, 0x01, 0x8686, 0, 2}).status, kStatusUnsuccessful);
  chip.faults().Add(ControlFault{{0xC0, 0x01, 0x0080, {}}, FaultAction::kNoResponse});
  EXPECT_EQ(Control(d, {0xC0, 0x01, 0x0080, 0, 2}).status, kStatusIoTimeout);
  // The chip itself refuses this unknown request, and the status equals that of the injected
  // stall.
  EXPECT_EQ(Control(d, {0xC0, 0x42, 0, 0, 2}).status, kStatusUnsuccessful);
}

TEST_F(OnTheBus, ReplugAfterAnIdentityWriteShowsTheNewIds) {
  Chip chip(profiles::QR());
  DeviceHandle d = PlugAndEnumerate(chip);
  // Writes straight into the chip's memory, so no register requests or write cycles are involved.
  WriteDescriptorImage(chip.eeprom().bytes(), kBankHigh, profiles::ProductIdentity());
  ASSERT_TRUE(bus.Unplug(port));
  // Plugging in again yields a new handle, which replaces the one from before the unplug.
  d = PlugAndEnumerate(chip);
  const DeviceInfo* info = bus.Info(d);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->descriptor_raw[8] | info->descriptor_raw[9] << 8, 0x3A71);
  EXPECT_EQ(info->descriptor_raw[10] | info->descriptor_raw[11] << 8, 0x0C17);
  EXPECT_EQ(info->serial_number, u"11111111");
}

TEST_F(OnTheBus, DataThroughALoopbackPlug) {
  Chip chip(profiles::QR());
  line::LoopbackPlug plug(chip.line());
  const DeviceHandle d = PlugAndEnumerate(chip);
  // The rate is little-endian: 0x0001C200 = 115,200.
  ASSERT_EQ(Control(d, {0x21, 0x20, 0, 0, 7}, {0x00, 0xC2, 0x01, 0x00, 0, 0, 8}).status,
            kStatusSuccess);  // 115,200
  const std::vector<uint8_t> ping = {'p', 'i', 'n', 'g'};
  EXPECT_EQ(Wait([&](Completion c) { return bus.SubmitWrite(d, 0x02, ping, {}, c); }).status,
            kStatusSuccess);
  // The read is submitted after the write has completed; it stays pending until the echo has come
  // back through the plug.
  const TransferResult r = Wait([&](Completion c) { return bus.SubmitRead(d, 0x83, 64, {}, c); });
  EXPECT_EQ(r.status, kStatusSuccess);
  EXPECT_EQ(last_data, ping);
}

}  // namespace
}  // namespace vx::hardware::test
