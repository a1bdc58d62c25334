// The vendor request transport on a started port: time-outs, failure accounting and the port
// recycle, the level rule, the data-stage forms and the asynchronous bulk transfer.
#include <algorithm>

#include "chip/chip.h"
#include "driver_bench.h"
#include "hardware/faults.h"
#include "serial/serial.h"

namespace vx::driver::test {
namespace {

constexpr char16_t kPort0[] = u"\\Device\\VornelixSerial0";

struct StartedPort {
  explicit StartedPort(hardware::ChipProfile profile = hardware::profiles::QR())
      : chip(bench.Plug(std::move(profile))), port(bench.Port(kPort0)) {}
  size_t ControlCount() { return bench.DriverControlRequests().size(); }

  DriverBench bench;
  hardware::Chip& chip;
  PSERIAL_DEVICE_EXTENSION port;
};

TEST(Transport, UnansweredReadTimesOutAfter150msWithoutCounting) {
  StartedPort s;
  ASSERT_NE(s.port, nullptr);
  s.chip.faults().Add(hardware::ControlFault{{0xC0, 0x01, 0x8080, std::nullopt},
                                             hardware::FaultAction::kNoResponse});
  const USHORT before = s.port->ErrorTimes;
  UCHAR data[2] = {};
  ULONG bytes = 99;
  const machine::Ticks start = s.bench.machine.Now();
  NTSTATUS status =
      VXUSB_VENDOR_GET(s.port, "test", 0x01, 0x8080, 0, TRUE, data, sizeof(data), &bytes);
  EXPECT_EQ(status, STATUS_IO_TIMEOUT);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(s.port->ErrorTimes, before);
  // 150 ms, and at most the timer's clock tick (1 ms) and the transfer's own time on top.
  const machine::Ticks elapsed = s.bench.machine.Now() - start;
  EXPECT_GE(elapsed, machine::Milliseconds(150));
  EXPECT_LT(elapsed, machine::Milliseconds(152));
}

TEST(Transport, ThirdCountedStallRecyclesThePortUncountedNever) {
  StartedPort s;
  ASSERT_NE(s.port, nullptr);
  s.chip.faults().Add(hardware::ControlFault{
      {0x40, 0x01, 0x0B0B, std::nullopt}, hardware::FaultAction::kStall, 0, hardware::kForever});
  const size_t nodes = s.bench.Nodes().size();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(VXUSB_VENDOR_SET(s.port, "test", 0x01, 0x0B0B, 2, FALSE), STATUS_UNSUCCESSFUL);
  }
  EXPECT_EQ(s.port->ErrorTimes, 0u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(VXUSB_VENDOR_SET(s.port, "test", 0x01, 0x0B0B, 2, TRUE), STATUS_UNSUCCESSFUL);
  }
  EXPECT_EQ(s.port->ErrorTimes, 2u);
  s.bench.Settle();
  EXPECT_EQ(s.bench.Nodes().size(), nodes) << "no cycle before the third counted failure";
  EXPECT_EQ(VXUSB_VENDOR_SET(s.port, "test", 0x01, 0x0B0B, 2, TRUE), STATUS_UNSUCCESSFUL);
  s.bench.Settle();
  EXPECT_GT(s.bench.Nodes().size(), nodes) << "the cycled device arrives as a new instance";
}

TEST(Transport, CompositeDeviceIsNeverRecycled) {
  StartedPort s;
  ASSERT_NE(s.port, nullptr);
  s.port->IsCompositeIad = TRUE;
  s.port->ErrorTimes = 10;
  const size_t nodes = s.bench.Nodes().size();
  ReCycle_VX4810_USB_Port(s.port);
  s.bench.Settle();
  EXPECT_EQ(s.bench.Nodes().size(), nodes);
}

TEST(Transport, AboveDispatchLevelNothingIsSent) {
  StartedPort s;
  ASSERT_NE(s.port, nullptr);
  const size_t before = s.ControlCount();
  WDF_USB_CONTROL_SETUP_PACKET packet;
  SerialBuildSetupPacket(&packet, 0x40, 0x01, 0x0B0B, 0, 0);
  KIRQL old;
  KeRaiseIrql(CLOCK_LEVEL, &old);
  NTSTATUS status =
      UsbTargetDeviceSendControlTransfer(s.port->UsbDevice, &packet, nullptr, nullptr);
  KeLowerIrql(old);
  EXPECT_EQ(status, STATUS_INVALID_LEVEL);
  EXPECT_EQ(s.ControlCount(), before);
}

TEST(Transport, ElementWriteSendsLowBytesOnly) {
  StartedPort s;
  ASSERT_NE(s.port, nullptr);
  const USHORT elements[] = {0x1234, 0x00AB};
  (void)VXUSB_VENDOR_WP_Data(s.port, "test", 0x82, 0x0010, 0, elements, 2, FALSE);
  // What the chip received (a classic chip refuses request 0x82 after its data stage).
  const hardware::ControlRecord& last = s.chip.log().controls.back();
  EXPECT_EQ(last.setup.bRequest, 0x82);
  EXPECT_EQ(last.setup.wLength, 2);
  EXPECT_EQ(last.out_data, (std::vector<uint8_t>{0x34, 0xAB}));
}

TEST(Transport, AsyncTransferIndexAndZeroLengthRules) {
  StartedPort s;
  ASSERT_NE(s.port, nullptr);
  UCHAR byte = 0x11;
  EXPECT_EQ(SerialUSB_AsyncTransfer(s.port, 3, &byte, 1, kTransferForXonXoff),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(SerialUSB_AsyncTransfer(s.port, PIPE_BULK_OUT, &byte, 0, kTransferForXonXoff),
            STATUS_SUCCESS);
  s.bench.Settle();
  const usb::TransferRecord& last = s.bench.bus().log().records().back();
  EXPECT_EQ(last.endpoint, s.chip.profile().bulk_out_endpoint);
  EXPECT_EQ(last.data.size(), 1u);
}

TEST(Transport, DataPipeResetIsRefusedOnTypeOne) {
  StartedPort s(hardware::profiles::Type1Legacy());
  ASSERT_NE(s.port, nullptr);
  ASSERT_EQ(s.port->DriverType, DRIVER_TYPE_1);
  const size_t before = s.ControlCount();
  EXPECT_EQ(SerialUSB_ResetDataPipe(s.port, TRUE), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(s.ControlCount(), before);
}

}  // namespace
}  // namespace vx::driver::test

namespace vx::driver::test {
namespace {

// Above PASSIVE_LEVEL a read's data would arrive after the caller had gone on: refused unsent.
// A write goes asynchronously with its data copied: the caller may reuse its buffer at once.
TEST(Transport, AboveStartLevelReadsAreRefusedAndWritesCarryACopy) {
  StartedPort s;
  ASSERT_NE(s.port, nullptr);
  const size_t before = s.ControlCount();
  UCHAR data[2] = {0x5A, 0x5A};
  ULONG bytes = 7;
  UCHAR payload[3] = {0x11, 0x22, 0x33};
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  const NTSTATUS read =
      VXUSB_VENDOR_GET(s.port, "test", 0x01, 0x8080, 0, FALSE, data, sizeof(data), &bytes);
  const NTSTATUS write =
      VXUSB_VENDOR_WP_Data_M1(s.port, "test", 0x82, 0x0010, 0, payload, sizeof(payload), FALSE);
  payload[0] = payload[1] = payload[2] = 0xEE;  // the caller's buffer is reused at once
  KeLowerIrql(old);
  EXPECT_EQ(read, STATUS_INVALID_LEVEL);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(data[0], 0x5A);
  EXPECT_EQ(write, STATUS_SUCCESS);
  s.bench.Settle();
  ASSERT_EQ(s.ControlCount(), before + 1) << "only the write was sent";
  const hardware::ControlRecord& last = s.chip.log().controls.back();
  EXPECT_EQ(last.setup.bRequest, 0x82);
  EXPECT_EQ(last.out_data, (std::vector<uint8_t>{0x11, 0x22, 0x33}));
}

// A short answer reports what arrived; a read that needs a fixed size fails on it.
TEST(Transport, ShortAnswersReportWhatArrived) {
  StartedPort s;
  ASSERT_NE(s.port, nullptr);
  hardware::ControlFault shortRead{{0xC0, 0x01, 0x0080, std::nullopt},
                                   hardware::FaultAction::kShortRead};
  shortRead.short_length = 1;
  s.chip.faults().Add(shortRead);
  UCHAR buffer[2] = {0x80, 0x00};
  ULONG bytes = 0;
  EXPECT_EQ(SerialUSB_GetCMD(s.port, buffer, sizeof(buffer), &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 1u);

  hardware::ControlFault emptyRead{{0xC0, 0x01, 0x8383, std::nullopt},
                                   hardware::FaultAction::kShortRead};
  emptyRead.short_length = 0;
  s.chip.faults().Add(emptyRead);
  EXPECT_EQ(SerialUSB_EEPROM_ReadWord(s.port, 0x0010, 1), STATUS_DEVICE_PROTOCOL_ERROR);
}

// The synchronous pipe transfers of the vendor interface give up after 1 s on an idle line.
TEST(Transport, SynchronousBulkReadOnAnIdleLineTimesOutAfterOneSecond) {
  StartedPort s;
  ASSERT_NE(s.port, nullptr);
  UCHAR buffer[16];
  ULONG bytes = 99;
  const machine::Ticks start = s.bench.machine.Now();
  EXPECT_EQ(SerialUSB_ReadBulk(s.port, buffer, sizeof(buffer), &bytes), STATUS_IO_TIMEOUT);
  const machine::Ticks elapsed = s.bench.machine.Now() - start;
  EXPECT_GE(elapsed, machine::Milliseconds(1000));
  EXPECT_LT(elapsed, machine::Milliseconds(1020));
  EXPECT_EQ(bytes, 0u);
}

}  // namespace
}  // namespace vx::driver::test

namespace vx::driver::test {
namespace {

size_t Attaches(hardware::Chip& chip) {
  return static_cast<size_t>(
      std::count_if(chip.log().events.begin(), chip.log().events.end(),
                    [](const hardware::EventRecord& e) { return e.text == "attach"; }));
}

// A chip whose counted start-up requests all stall (here every configuration-memory address
// write) starts once with its failures recorded instead of cycling without end.
TEST(RecycleBounds, StartUpFailuresAreRecordedNotCycled) {
  DriverBench bench;
  hardware::Chip& chip = bench.Plug(hardware::profiles::QR(), [](hardware::Chip& c) {
    c.faults().Add(hardware::ControlFault{
        {0x40, 0x01, 0x0404, std::nullopt}, hardware::FaultAction::kStall, 0, hardware::kForever});
  });
  bench.Settle();
  EXPECT_EQ(Attaches(chip), 1u);
  ASSERT_EQ(bench.LastNode().state, io::DeviceNodeState::kStarted);
  PSERIAL_DEVICE_EXTENSION port = bench.Port(kPort0);
  ASSERT_NE(port, nullptr);
  EXPECT_GE(port->StartupErrorTimes, 3u);
  EXPECT_EQ(port->ErrorTimes, 0u);
}

// The Y generation answers no classic register request: it starts once too.
TEST(RecycleBounds, AChipStallingEveryClassicRequestStartsOnce) {
  DriverBench bench;
  hardware::Chip& chip = bench.Plug(hardware::profiles::VX4810Y());
  bench.Settle();
  EXPECT_EQ(Attaches(chip), 1u);
  EXPECT_EQ(bench.LastNode().state, io::DeviceNodeState::kStarted)
      << std::hex << bench.LastNode().status;
}

// After start, the third counted failure cycles the port once. A chip that comes back and fails
// again before any counted request succeeded is left as it is.
TEST(RecycleBounds, AChipFailingAgainRightAfterItsCycleIsNotCycledAgain) {
  StartedPort s;
  ASSERT_NE(s.port, nullptr);
  hardware::ControlFault stall{
      {0x40, 0x01, 0x0B0B, std::nullopt}, hardware::FaultAction::kStall, 0, hardware::kForever};
  s.chip.faults().Add(stall);
  for (int i = 0; i < 3; ++i) (void)VXUSB_VENDOR_SET(s.port, "test", 0x01, 0x0B0B, 2, TRUE);
  s.bench.Settle();
  ASSERT_EQ(Attaches(s.chip), 2u) << "cycled once";
  PSERIAL_DEVICE_EXTENSION again = s.bench.Port(kPort0);
  ASSERT_EQ(again, nullptr) << "the cycled port is a new device";
  const io::DeviceNode node = s.bench.LastNode();
  ASSERT_EQ(node.state, io::DeviceNodeState::kStarted);
  PSERIAL_DEVICE_EXTENSION port = s.bench.Port(u"\\Device\\VornelixSerial1");
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->CycledForFailures);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(VXUSB_VENDOR_SET(port, "test", 0x01, 0x0B0B, 2, TRUE), STATUS_UNSUCCESSFUL);
  }
  s.bench.Settle();
  EXPECT_EQ(Attaches(s.chip), 2u) << "not cycled again";
  EXPECT_TRUE(port->CyclingRefused);
}

TEST(RecycleBounds, AChipThatWorksAfterItsCycleMayBeCycledAgain) {
  StartedPort t;
  hardware::ControlFault stall{
      {0x40, 0x01, 0x0B0B, std::nullopt}, hardware::FaultAction::kStall, 0, hardware::kForever};
  ASSERT_NE(t.port, nullptr);
  t.chip.faults().Add(stall);
  for (int i = 0; i < 3; ++i) (void)VXUSB_VENDOR_SET(t.port, "test", 0x01, 0x0B0B, 2, TRUE);
  t.bench.Settle();
  PSERIAL_DEVICE_EXTENSION back = t.bench.Port(u"\\Device\\VornelixSerial1");
  ASSERT_NE(back, nullptr);
  t.chip.faults().Clear();
  EXPECT_EQ(VXUSB_VENDOR_SET(back, "test", 0x01, 0x0B0B, 2, TRUE), STATUS_SUCCESS);
  EXPECT_FALSE(back->CycledForFailures);
  t.chip.faults().Add(stall);
  for (int i = 0; i < 3; ++i) (void)VXUSB_VENDOR_SET(back, "test", 0x01, 0x0B0B, 2, TRUE);
  t.bench.Settle();
  EXPECT_EQ(Attaches(t.chip), 3u) << "a chip that worked in between is cycled again";
}

}  // namespace
}  // namespace vx::driver::test
