// Power: the port's settings written back to the chip after system sleep and selective suspend,
// the idle time-out from the device key, the chip types that never idle, and the open that fails
// because the device cannot return to D0.
#include <string>
#include <vector>

#include "chip/chip.h"
#include "driver_bench.h"
#include "machine/verifier.h"
#include "wdf/host.h"
#include "win32/windows.h"

namespace vx::driver::test {
namespace {

using machine::Milliseconds;
using machine::Ticks;

constexpr char kCom3[] = "\\\\.\\COM3";

HANDLE OpenCom3() {
  return CreateFileA(kCom3, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::string DeviceParameters(const io::DeviceNode& node) {
  return std::string(io::kEnumKey) + "\\" + node.instance_path + "\\Device Parameters";
}

PSERIAL_DEVICE_EXTENSION OnlyPort(DriverBench& bench) {
  for (const char16_t* name : {u"\\Device\\VornelixSerial0", u"\\Device\\VornelixSerial1"}) {
    if (PSERIAL_DEVICE_EXTENSION port = bench.Port(name)) return port;
  }
  return nullptr;
}

wdf::DevicePowerView Power(PSERIAL_DEVICE_EXTENSION port) {
  return wdf::PowerView(port->DeviceObject);
}

// The line codings (as rates) and DCR writes the chip received from index `from` of its log on.
std::vector<std::string> PowerUpRecords(const hardware::Chip& chip, size_t from) {
  std::vector<std::string> out;
  const auto& all = const_cast<hardware::Chip&>(chip).log().controls;
  for (size_t i = from; i < all.size(); ++i) {
    const hardware::ControlRecord& r = all[i];
    if (r.setup.bmRequestType == 0x21 && r.setup.bRequest == 0x20 && r.out_data.size() >= 4) {
      const uint32_t rate = uint32_t{r.out_data[0]} | uint32_t{r.out_data[1]} << 8 |
                            uint32_t{r.out_data[2]} << 16 | uint32_t{r.out_data[3]} << 24;
      out.push_back("rate " + std::to_string(rate));
    } else if (r.setup.bmRequestType == 0x40 && r.setup.bRequest == 0x01 && r.setup.wValue <= 2) {
      out.push_back("DCR" + std::to_string(r.setup.wValue) + "=" + std::to_string(r.setup.wIndex));
    }
  }
  return out;
}

// An open port at 9600 baud with DTR and RTS raised and the RTS handshake on keeps all three
// across system sleep: on the way the chip sees the rate 0 (type 10, which sends rates unrounded:
// 1), then 9600.
struct SleepCase {
  int chip_type;
  uint32_t power_up_rate;
};

class SystemSleep : public ::testing::TestWithParam<SleepCase> {};

TEST_P(SystemSleep, AnOpenPortKeepsItsRateLinesAndHandshake) {
  const SleepCase& c = GetParam();
  DriverBench bench;
  hardware::Chip& chip = bench.Plug(*hardware::profiles::ForChipType(c.chip_type));
  PSERIAL_DEVICE_EXTENSION port = OnlyPort(bench);
  ASSERT_NE(port, nullptr);
  HANDLE handle = OpenCom3();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  port->LineControl = 0x03;
  ASSERT_EQ(SerialUSB_SetBaud(port, 9600), STATUS_SUCCESS);
  SERIAL_HANDFLOW flow{SERIAL_DTR_CONTROL, SERIAL_RTS_HANDSHAKE, 512, 512};
  SerialSetupNewHandFlow(port, &flow);
  ASSERT_TRUE(chip.uart().outputs().dtr);
  ASSERT_TRUE(chip.uart().outputs().rts);
  const uint8_t dcr0 = chip.Dcr(0);
  ASSERT_EQ(dcr0 & 0x30, 0x20);
  const size_t from = chip.log().controls.size();

  ASSERT_EQ(bench.pnp().SleepSystem(), STATUS_SUCCESS);
  EXPECT_FALSE(port->DeviceIsOpened);
  EXPECT_TRUE(port->ReopenAtD0Entry);
  ASSERT_EQ(bench.pnp().WakeSystem(), STATUS_SUCCESS);

  std::vector<std::string> rates;
  for (const std::string& record : PowerUpRecords(chip, from)) {
    if (record.rfind("rate ", 0) == 0) rates.push_back(record);
  }
  const std::vector<std::string> expected{"rate " + std::to_string(c.power_up_rate), "rate 9600"};
  EXPECT_EQ(rates, expected);
  EXPECT_EQ(port->CurrentBaud, 9600u);
  EXPECT_EQ(chip.uart().format().baud, 9600u);
  EXPECT_TRUE(chip.uart().outputs().dtr);
  EXPECT_TRUE(chip.uart().outputs().rts);
  EXPECT_EQ(chip.Dcr(0), dcr0);
  EXPECT_TRUE(port->HWRTSEnabled);
  EXPECT_TRUE(port->DeviceIsOpened);
  EXPECT_FALSE(port->ReopenAtD0Entry);
  EXPECT_TRUE(port->BulkInPending);
  EXPECT_TRUE(CloseHandle(handle));
}

INSTANTIATE_TEST_SUITE_P(Types, SystemSleep, ::testing::Values(SleepCase{4, 0}, SleepCase{10, 1}),
                         [](const ::testing::TestParamInfo<SleepCase>& info) {
                           return "Type" + std::to_string(info.param.chip_type);
                         });

// A closed port idles after the time-out; the power-up that ends the suspend sends the rate 0,
// writes the DCR shadow back and sends the saved rate, before anything else.
TEST(SelectiveSuspend, AClosedPortsPowerUpSendsRateZeroTheDcrsAndTheSavedRate) {
  DriverBench bench;
  hardware::Chip& chip = bench.Plug(hardware::profiles::LN());
  PSERIAL_DEVICE_EXTENSION port = OnlyPort(bench);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(Power(port).idle_enabled);
  EXPECT_EQ(Power(port).idle_timeout, Milliseconds(5000));
  bench.machine.RunFor(Milliseconds(6000));
  ASSERT_FALSE(Power(port).in_d0);
  const std::vector<std::string> shadow{"DCR0=" + std::to_string(chip.Dcr(0)),
                                        "DCR1=" + std::to_string(chip.Dcr(1)),
                                        "DCR2=" + std::to_string(chip.Dcr(2))};
  const size_t from = chip.log().controls.size();

  HANDLE handle = OpenCom3();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  const std::vector<std::string> records = PowerUpRecords(chip, from);
  ASSERT_GE(records.size(), 5u);
  const std::vector<std::string> power_up(records.begin(), records.begin() + 5);
  const std::vector<std::string> expected{"rate 0", shadow[0], shadow[1], shadow[2], "rate 1200"};
  EXPECT_EQ(power_up, expected);
  EXPECT_TRUE(Power(port).in_d0);
  EXPECT_TRUE(CloseHandle(handle));
}

// Interrupt-pipe reads the bus completed with data since `from`.
size_t InterruptPackets(DriverBench& bench, Ticks from) {
  size_t count = 0;
  for (const usb::TransferRecord& r : bench.bus().log().records()) {
    if (r.type == usb::EndpointType::kInterrupt && r.completed >= from && !r.data.empty()) ++count;
  }
  return count;
}

// The interrupt pipe's reader runs while the device is in D0 and stops with it: a change of the
// modem inputs reaches the driver only then.
TEST(SelectiveSuspend, TheInterruptReaderRunsOnlyInD0) {
  DriverBench bench;
  hardware::Chip& chip = bench.Plug(hardware::profiles::LN());
  PSERIAL_DEVICE_EXTENSION port = OnlyPort(bench);
  ASSERT_NE(port, nullptr);
  auto toggle_cts = [&chip, &bench] {
    hardware::ModemInputs inputs = chip.uart().inputs();
    inputs.cts = !inputs.cts;
    chip.uart().SetInputs(inputs);
    const Ticks from = bench.machine.Now();
    bench.machine.RunFor(Milliseconds(50));
    return InterruptPackets(bench, from);
  };
  HANDLE handle = OpenCom3();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(toggle_cts(), 1u) << "read while open";
  EXPECT_TRUE(CloseHandle(handle));
  bench.machine.RunFor(Milliseconds(6000));
  ASSERT_FALSE(Power(port).in_d0);
  EXPECT_EQ(toggle_cts(), 0u) << "stopped in suspend";
  handle = OpenCom3();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(toggle_cts(), 1u) << "read again after wake";
  EXPECT_TRUE(CloseHandle(handle));
}

// "VX4810C1" gives the idle time-out in seconds (5 when absent), held at the largest time-out a
// ULONG of milliseconds carries; chip types 3 and below never get an idle policy.
struct IdleCase {
  const char* what;
  int chip_type;
  std::optional<uint32_t> seconds;
  bool idle;
  Ticks timeout;
};

class IdlePolicy : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdlePolicy, FollowsTheDeviceKeyAndTheChipType) {
  const IdleCase& c = GetParam();
  machine::Settings settings;
  settings.windows_build = 7601;
  DriverBench bench(settings);
  bench.Plug(*hardware::profiles::ForChipType(c.chip_type));
  if (c.seconds) {
    bench.registry().SetDword(DeviceParameters(bench.LastNode()), "VX4810C1", *c.seconds);
    bench.Unplug(0);
    bench.Replug(0);
  }
  PSERIAL_DEVICE_EXTENSION port = OnlyPort(bench);
  ASSERT_NE(port, nullptr) << c.what;
  EXPECT_EQ(Power(port).idle_enabled, c.idle) << c.what;
  if (c.idle) {
    EXPECT_EQ(Power(port).idle_timeout, c.timeout) << c.what;
  }
  // Plug-in settles past any idle time-out: a close starts the idle time anew.
  HANDLE handle = OpenCom3();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << c.what << " " << GetLastError();
  EXPECT_TRUE(Power(port).in_d0) << c.what;
  EXPECT_TRUE(CloseHandle(handle));
  if (!c.idle) {
    bench.machine.RunFor(Milliseconds(6000));
    EXPECT_TRUE(Power(port).in_d0) << c.what;
  } else if (c.timeout <= Milliseconds(10000)) {
    bench.machine.RunFor(c.timeout - Milliseconds(5));
    EXPECT_TRUE(Power(port).in_d0) << c.what;
    bench.machine.RunFor(Milliseconds(10));
    EXPECT_FALSE(Power(port).in_d0) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, IdlePolicy,
                         ::testing::Values(IdleCase{"absent", 6, std::nullopt, true,
                                                    Milliseconds(5000)},
                                           IdleCase{"10 s", 6, 10, true, Milliseconds(10000)},
                                           IdleCase{"beyond a ULONG of ms", 6, 5000000, true,
                                                    Milliseconds(0xFFFFFFFFull)},
                                           IdleCase{"type 3", 3, std::nullopt, false, 0},
                                           IdleCase{"type 2", 2, 10, false, 0}),
                         [](const ::testing::TestParamInfo<IdleCase>& info) {
                           std::string name = info.param.what;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// The suspend-time request's form of the policy takes its own seconds.
TEST(IdlePolicyCall, TakesTheCallersSeconds) {
  DriverBench bench;
  bench.Plug(hardware::profiles::LN());
  PSERIAL_DEVICE_EXTENSION port = OnlyPort(bench);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(SerialSetPowerPolicy(port->Device, 7), STATUS_SUCCESS);
  EXPECT_EQ(Power(port).idle_timeout, Milliseconds(7000));
  EXPECT_EQ(SerialSetPowerPolicy(port->Device, 65535), STATUS_SUCCESS);
  EXPECT_EQ(Power(port).idle_timeout, Milliseconds(65535000));
  EXPECT_EQ(port->SelectiveSuspendIdleSeconds, 5u);
}

// An open whose power-up fails (the chip refuses the line coding) fails without keeping the
// receive buffer, and the port keeps its rate for the next power-up.
TEST(SelectiveSuspend, AnOpenThatCannotReturnToD0FreesItsBufferAndKeepsTheRate) {
  DriverBench bench;
  hardware::Chip& chip = bench.Plug(hardware::profiles::LN());
  PSERIAL_DEVICE_EXTENSION port = OnlyPort(bench);
  ASSERT_NE(port, nullptr);
  bench.machine.RunFor(Milliseconds(6000));
  ASSERT_FALSE(Power(port).in_d0);
  const uint32_t tag = machine::PoolTracker::Tag("COMX");
  const machine::PoolTracker::Usage before = bench.machine.pool().Outstanding(tag);
  const int fault = chip.faults().Add(hardware::ControlFault{
      {0x21, 0x20, std::nullopt, std::nullopt}, hardware::FaultAction::kStall, 0, 1});

  EXPECT_EQ(OpenCom3(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(bench.machine.pool().Outstanding(tag).blocks, before.blocks);
  EXPECT_EQ(port->InterruptReadBuffer, nullptr);
  EXPECT_EQ(port->CurrentBaud, 1200u);
  chip.faults().Remove(fault);
}

}  // namespace
}  // namespace vx::driver::test
