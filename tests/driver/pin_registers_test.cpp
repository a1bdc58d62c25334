// The pin, PWM, clock/LED and command registers through the chip command layer: which chip types
// each operation serves and at which register, the order of its checks, the stall rule, and the
// GPIO 0-3 configuration applied at start-up. Observed on the chip: its registers and the requests
// it received.
#include "chip/chip.h"
#include "chip_port.h"
#include "hardware/faults.h"

namespace vx::driver::test {
namespace {

using hardware::ChipProfile;
namespace profiles = hardware::profiles;

using SetRoutine = NTSTATUS (*)(PSERIAL_DEVICE_EXTENSION, USHORT);

struct RegisterWriteCase {
  const char* name;
  ChipProfile (*profile)();
  SetRoutine set;
  uint16_t value_form;  // the wValue sent; 0: refused with STATUS_NOT_SUPPORTED
};

class PinRegisterWrites : public ::testing::TestWithParam<RegisterWriteCase> {};

TEST_P(PinRegisterWrites, GoToTheRegisterOfTheChipType) {
  ChipPort s(GetParam().profile());
  ASSERT_NE(s.port, nullptr);
  const uint16_t form = GetParam().value_form;
  EXPECT_EQ(GetParam().set(s.port, 0x1234), form != 0 ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED);
  const auto sent = s.Requests();
  if (form == 0) {
    EXPECT_TRUE(sent.empty());
    return;
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].setup.bmRequestType, 0x40);
  EXPECT_EQ(sent[0].setup.bRequest, 0x01);
  EXPECT_EQ(sent[0].setup.wValue, form);
  EXPECT_EQ(sent[0].setup.wIndex, 0x1234);
  EXPECT_EQ(s.chip.Register(static_cast<uint8_t>(form)), 0x1234);
}

INSTANTIATE_TEST_SUITE_P(
    ByChipType, PinRegisterWrites,
    ::testing::Values(
        RegisterWriteCase{"WholePortOnType6", profiles::LN, VX4810Z_GPALLSetConfig, 0x0E0E},
        RegisterWriteCase{"WholePortOnType10", profiles::R450, VX4810Z_GPALLSetConfig, 0x1E1E},
        RegisterWriteCase{"WholePortOnType4", profiles::QR, VX4810Z_GPALLSetConfig, 0},
        RegisterWriteCase{"WholePortDataOnType6", profiles::LN, VX4810Z_GPALLSetData, 0x0F0F},
        RegisterWriteCase{"WholePortDataOnType10", profiles::R450, VX4810Z_GPALLSetData, 0x1F1F},
        RegisterWriteCase{"ClockLedOnType5", profiles::LM, VX4810Z_GPIOSetClock_LEDDriveConf,
                          0x1D1D},
        RegisterWriteCase{"ClockLedOnType6", profiles::LN, VX4810Z_GPIOSetClock_LEDDriveConf,
                          0x0D0D},
        RegisterWriteCase{"ClockLedOnType10", profiles::R450, VX4810Z_GPIOSetClock_LEDDriveConf,
                          0x1D1D},
        RegisterWriteCase{"ClockLedOnType4", profiles::QR, VX4810Z_GPIOSetClock_LEDDriveConf, 0},
        RegisterWriteCase{"Pwm3OnType6", profiles::LN, VX4810Z_SetPWM3_CTS_Conf, 0x1313},
        RegisterWriteCase{"Pwm0OnType5", profiles::LM, VX4810Z_SetPWM0_RI_Conf, 0},
        RegisterWriteCase{"IoDrivePinOnType10", profiles::R450, VX4810Z_Set_IO_DrivingPinIndex,
                          0x2121},
        RegisterWriteCase{"IoDrivePinOnType6", profiles::LN, VX4810Z_Set_IO_DrivingPinIndex, 0},
        RegisterWriteCase{"Gp23OnType4", profiles::QR, VX4810Q_GP23SetConfig, 0x0C0C},
        RegisterWriteCase{"Gp23OnType6", profiles::LN, VX4810Q_GP23SetConfig, 0},
        RegisterWriteCase{"ControlBitsOnType3", profiles::QP, VX4810Q_SetCB1, 0x0E0E},
        RegisterWriteCase{"ControlBitsOnType2", profiles::QN, VX4810Q_SetCB2, 0},
        RegisterWriteCase{"InputSignalsOnType2", profiles::QN, VX4810Q_SetInputSignalData, 0x0707},
        RegisterWriteCase{"InputSignalsOnType1", [] { return profiles::Type1Legacy(); },
                          VX4810Q_SetInputSignalData, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads move their register's size; the whole-port read on type 6 and 10 reads its own register.
TEST(PinRegisterReads, ReadTheRegisterOfTheChipTypeAtItsSize) {
  for (ChipProfile (*profile)() : {profiles::LN, profiles::R450}) {
    ChipPort s(profile());
    ASSERT_NE(s.port, nullptr);
    ASSERT_EQ(VX4810Z_GPALLSetConfig(s.port, 0x2105), STATUS_SUCCESS);
    s.Mark();
    UCHAR word[2] = {};
    ULONG bytes = 0;
    ASSERT_EQ(VX4810Z_GPALLGetConfig(s.port, word, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 2u);
    EXPECT_EQ(word[0], 0x05);
    EXPECT_EQ(word[1], 0x21);
    ASSERT_EQ(s.Requests().size(), 1u);
    EXPECT_EQ(s.Requests()[0].setup.wValue, s.port->DriverType == 6 ? 0x8E8E : 0x9E9E);
    EXPECT_EQ(s.Requests()[0].setup.wLength, 2);
  }
  ChipPort q(profiles::QP());
  ASSERT_NE(q.port, nullptr);
  ASSERT_EQ(VX4810Q_SetCB2(q.port, 0x5A), STATUS_SUCCESS);
  UCHAR one[1] = {};
  ULONG bytes = 0;
  ASSERT_EQ(VX4810Q_GetCB2(q.port, one, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 1u);
  EXPECT_EQ(one[0], 0x5A);
  EXPECT_EQ(q.Requests().back().setup.wLength, 1);
}

// The command reads test the buffer before the chip type; the other reads the chip type first.
TEST(PinRegisterReads, CheckOrder) {
  ChipPort s(profiles::QR());
  ASSERT_NE(s.port, nullptr);
  ULONG bytes = 9;
  EXPECT_EQ(VX4810Z_GetCMD_D1(s.port, nullptr, &bytes), STATUS_NO_MEMORY);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(VX4810Z_GetCMD_EC(s.port, nullptr, &bytes), STATUS_NO_MEMORY);
  EXPECT_EQ(VX4810Z_GPALLGetConfig(s.port, nullptr, &bytes), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(VX4810Z_GetPWM1_DCD_Conf(s.port, nullptr, &bytes), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(VX4810Z_Get_IO_DrivingConfig(s.port, nullptr, 2, &bytes), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(VX4810Q_GP23GetConfig(s.port, nullptr, 1, &bytes), STATUS_NO_MEMORY);
  UCHAR word[2] = {};
  EXPECT_EQ(VX4810Z_GetCMD_D1(s.port, word, &bytes), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(bytes, 0u);
  EXPECT_TRUE(s.Requests().empty());
}

// CHIP_VERSION_E, D9 and EC answer a stalled read with the word 0x0044 and 2 bytes; the other
// command reads pass the failure on. Direct reads are not counted.
TEST(PinRegisterReads, TheStallRule) {
  ChipProfile p = profiles::LN();
  p.stalled_command_registers = {0x51, 0x59, 0x6C};
  p.chip_version_stalls = true;
  ChipPort s(p);
  ASSERT_NE(s.port, nullptr);
  s.port->ErrorTimes = 0;
  struct Case {
    NTSTATUS (*read)(PSERIAL_DEVICE_EXTENSION, PVOID, PULONG);
    uint16_t form;
    bool stall_word;
  };
  const Case cases[] = {{VX4810Z_GetCMD_D9, 0xD9D9, true},
                        {VX4810Z_GetCMD_EC, 0xECEC, true},
                        {VX4810Z_GetCHIP_VERSION_E, 0x9494, true},
                        {VX4810Z_GetCMD_D1, 0xD1D1, false}};
  for (const Case& c : cases) {
    s.Mark();
    UCHAR word[2] = {0xEE, 0xEE};
    ULONG bytes = 9;
    const NTSTATUS status = c.read(s.port, word, &bytes);
    ASSERT_EQ(s.Requests().size(), 1u);
    EXPECT_EQ(s.Requests()[0].setup.wValue, c.form);
    if (c.stall_word) {
      EXPECT_EQ(status, STATUS_SUCCESS) << std::hex << c.form;
      EXPECT_EQ(bytes, 2u);
      EXPECT_EQ(word[0], 0x44);
      EXPECT_EQ(word[1], 0x00);
    } else {
      EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
      EXPECT_EQ(bytes, 0u);
    }
  }
  EXPECT_EQ(s.port->ErrorTimes, 0u);
  // A register that answers gives its own value.
  s.Mark();
  UCHAR word[2] = {};
  ULONG bytes = 0;
  ASSERT_EQ(VX4810Z_GetCMD_DD(s.port, word, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(word[0], 0xDD);
}

// CHIP_VERSION_E is served on every chip type.
TEST(PinRegisterReads, ChipVersionOnEveryType) {
  ChipPort q(profiles::QR());
  ASSERT_NE(q.port, nullptr);
  UCHAR word[2] = {};
  ULONG bytes = 0;
  ASSERT_EQ(VX4810Z_GetCHIP_VERSION_E(q.port, word, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(word[0], 0x44);
  EXPECT_EQ(q.Requests().size(), 1u);
}

// A GPIO 0-3 block at 0xFE (none at 0xFC; the factory image with the maker's signature in
// place) on chip type 4: GP0 becomes an output at level 1, GP1 to GP3 outputs at level 0. DCR1's
// other bits (here the handshake-input select 0x05) are read from the chip first and kept.
TEST(StartupGpio, TheBlockAt0xFEConfiguresThePinsAndKeepsDcr1) {
  ChipProfile p = profiles::QR();
  p.dcr_defaults[1] = 0x05;
  ChipPort s(p, [](hardware::Chip& chip) {
    auto m = chip.eeprom().bytes();
    m[0xFC] = 0x00;
    m[0xFE] = 0x7B;
    m[0xFF] = 0x1F;
  });
  ASSERT_NE(s.port, nullptr);
  EXPECT_TRUE(s.port->GPIO_0123_Found);
  EXPECT_EQ(s.port->Conf_GPIO_0123_Data, 0x1F);
  std::vector<std::pair<int, int>> dcr1;
  for (const auto& w : s.StartUpDcrWrites()) {
    if (w.first == 1) dcr1.push_back(w);
  }
  const std::vector<std::pair<int, int>> expected = {{1, 0x15}, {1, 0x55}, {1, 0x75}, {1, 0x75}};
  EXPECT_EQ(dcr1, expected);
  EXPECT_EQ(s.chip.Register(0x0C), 0x0F);
  EXPECT_EQ(s.chip.Register(0x0D), 0x00);
  EXPECT_EQ(s.port->GP23ConfigShadow, 0x0F);
  EXPECT_EQ(s.port->GP23DataShadow, 0x00);
}

}  // namespace
}  // namespace vx::driver::test
