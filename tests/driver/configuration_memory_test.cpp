// The chips' non-volatile memories through the chip command layer: the classic configuration
// EEPROM, the Y generation's OTP and external 24C02, and the VX519X MTP. Each operation is called
// as the vendor path calls it (PASSIVE_LEVEL, no lock) and observed on the chip: its memories, the
// requests it received and the virtual clock.
#include "chip/chip.h"
#include "chip_port.h"
#include "hardware/faults.h"

namespace vx::driver::test {
namespace {

using hardware::ControlFault;
using hardware::ControlRecord;
using hardware::FaultAction;
using hardware::kForever;

ControlFault StallOn(uint8_t type, uint8_t request, std::optional<uint16_t> value,
                     uint32_t skip = 0, uint32_t times = kForever) {
  return ControlFault{{type, request, value, std::nullopt}, FaultAction::kStall, skip, times};
}

// The requests that are not busy polls (status reads), in order.
std::vector<ControlRecord> WithoutPolls(const std::vector<ControlRecord>& all, uint8_t request,
                                        uint16_t status_value) {
  std::vector<ControlRecord> out;
  for (const auto& r : all) {
    const bool poll = r.setup.bmRequestType == 0xC0 && r.setup.bRequest == request &&
                      r.setup.wValue == status_value && r.setup.wLength == 1;
    if (!poll) out.push_back(r);
  }
  return out;
}

size_t CountPolls(const std::vector<ControlRecord>& all, uint8_t request, uint16_t status_value) {
  return all.size() - WithoutPolls(all, request, status_value).size();
}

machine::Ticks Now(ChipPort& s) { return s.bench.machine.Now(); }

// ---- Classic configuration EEPROM ----

// A read from 0x00FE of four bytes takes 0xFE and 0xFF from the first bank and 0x100 and 0x101
// from the second, each through its own address and data registers, two busy polls per byte.
TEST(ClassicEeprom, AReadCrossesIntoTheSecondBank) {
  ChipPort s(hardware::profiles::R450(), [](hardware::Chip& chip) {
    auto m = chip.eeprom().bytes();
    m[0xFE] = 0x11;
    m[0xFF] = 0x22;
    m[0x100] = 0x33;
    m[0x101] = 0x44;
  });
  ASSERT_NE(s.port, nullptr);
  UCHAR buffer[4] = {0xFE, 0x00, 0xEE, 0xEE};
  ULONG bytes = 0;
  const machine::Ticks start = Now(s);
  ASSERT_EQ(SerialUSB_EEPROM_ReadData(s.port, buffer, 4, &bytes), STATUS_SUCCESS);
  const machine::Ticks took = Now(s) - start;
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(std::vector<UCHAR>(buffer, buffer + 4), (std::vector<UCHAR>{0x11, 0x22, 0x33, 0x44}));
  const auto sent = WithoutPolls(s.Requests(), 0x01, 0x8484);
  const std::vector<std::pair<uint16_t, uint16_t>> expected = {
      {0x0404, 0x00FE}, {0x8383, 0}, {0x0404, 0x00FF}, {0x8383, 0},
      {0x0F0F, 0x0100}, {0x8E8E, 0}, {0x0F0F, 0x0101}, {0x8E8E, 0}};
  ASSERT_EQ(sent.size(), expected.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].setup.wValue, expected[i].first) << i;
    EXPECT_EQ(sent[i].setup.wIndex, expected[i].second) << i;
  }
  EXPECT_EQ(CountPolls(s.Requests(), 0x01, 0x8484), 8u);
  // Eight busy polls of 5 ms on chip type 10.
  EXPECT_GE(took, machine::Milliseconds(40));
  EXPECT_LT(took, machine::Milliseconds(60));
}

// Each data byte is one uncounted write whose wIndex carries the data over the address's low
// byte; from 256 on the second bank's register takes it. A buffer holding only the start address
// writes nothing.
TEST(ClassicEeprom, AWriteSendsOneRequestPerDataByte) {
  ChipPort s(hardware::profiles::R450());
  ASSERT_NE(s.port, nullptr);
  UCHAR address_only[1] = {0x10};
  EXPECT_EQ(SerialUSB_EEPROM_Write(s.port, address_only, 1), STATUS_SUCCESS);
  EXPECT_TRUE(s.Requests().empty());

  UCHAR two[3] = {0x10, 0xAB, 0xCD};
  ASSERT_EQ(SerialUSB_EEPROM_Write(s.port, two, 3), STATUS_SUCCESS);
  UCHAR across[4] = {0xFE, 0x01, 0x02, 0x03};
  ASSERT_EQ(SerialUSB_EEPROM_Write(s.port, across, 4), STATUS_SUCCESS);
  const auto writes = WithoutPolls(s.Requests(), 0x01, 0x8484);
  const std::vector<std::pair<uint16_t, uint16_t>> expected = {
      {0x0303, 0xAB10}, {0x0303, 0xCD11}, {0x0303, 0x01FE}, {0x0303, 0x02FF}, {0x0E0E, 0x0300}};
  ASSERT_EQ(writes.size(), expected.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].setup.bmRequestType, 0x40);
    EXPECT_EQ(writes[i].setup.wValue, expected[i].first) << i;
    EXPECT_EQ(writes[i].setup.wIndex, expected[i].second) << i;
  }
  auto m = s.chip.eeprom().bytes();
  EXPECT_EQ(m[0x10], 0xAB);
  EXPECT_EQ(m[0x11], 0xCD);
  EXPECT_EQ(m[0xFE], 0x01);
  EXPECT_EQ(m[0xFF], 0x02);
  EXPECT_EQ(m[0x100], 0x03);

  // Writes are not counted: stalled ones do not move the failure count.
  s.port->ErrorTimes = 0;
  s.chip.faults().Add(StallOn(0x40, 0x01, 0x0303));
  EXPECT_EQ(SerialUSB_EEPROM_Write(s.port, two, 3), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(s.port->ErrorTimes, 0u);
}

// The last address the register pairs reach is 0x1FF: a write running past it would wrap onto the
// second bank's first bytes and is refused before anything is sent; one ending on it goes out.
TEST(ClassicEeprom, AWritePastTheLastAddressIsRefusedWhole) {
  ChipPort s(hardware::profiles::R450());
  ASSERT_NE(s.port, nullptr);
  std::vector<UCHAR> buffer(1 + 0x102, 0x5A);
  buffer[0] = 0xFF;  // 0xFF + 0x102 bytes: the last one would be 0x200
  EXPECT_EQ(SerialUSB_EEPROM_Write(s.port, buffer.data(), static_cast<ULONG>(buffer.size())),
            STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(s.Requests().empty());
  // One byte fewer ends on 0x1FF: it is sent (the first write is made to fail to keep this short).
  s.chip.faults().Add(StallOn(0x40, 0x01, 0x0303));
  EXPECT_EQ(SerialUSB_EEPROM_Write(s.port, buffer.data(), static_cast<ULONG>(buffer.size() - 1)),
            STATUS_UNSUCCESSFUL);
  EXPECT_EQ(WithoutPolls(s.Requests(), 0x01, 0x8484).size(), 1u);
}

// A byte that cannot be read ends the read: its failure comes back with 0 bytes, nothing more is
// sent, and it is counted once.
TEST(ClassicEeprom, AFailedByteEndsTheReadWithNoBytes) {
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  s.port->ErrorTimes = 0;
  s.chip.faults().Add(StallOn(0xC0, 0x01, 0x8383, 1, 1));  // the second data byte
  UCHAR buffer[4] = {0x20, 0x00, 0, 0};
  ULONG bytes = 9;
  EXPECT_EQ(SerialUSB_EEPROM_ReadData(s.port, buffer, 4, &bytes), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(bytes, 0u);
  const auto sent = WithoutPolls(s.Requests(), 0x01, 0x8484);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent.back().setup.wValue, 0x8383);
  EXPECT_EQ(s.port->ErrorTimes, 1u);
}

// A memory whose write cycle never ends: the poll gives up after its bound with
// STATUS_IO_TIMEOUT, before the address is sent, and the write stores nothing.
TEST(ClassicEeprom, AStuckBusyMemoryTimesOut) {
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  s.chip.eeprom().stuck_busy = true;
  UCHAR buffer[2] = {0x20, 0x00};
  ULONG bytes = 9;
  const machine::Ticks start = Now(s);
  EXPECT_EQ(SerialUSB_EEPROM_ReadData(s.port, buffer, 2, &bytes), STATUS_IO_TIMEOUT);
  const machine::Ticks took = Now(s) - start;
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(CountPolls(s.Requests(), 0x01, 0x8484), kMemoryBusyPollLimit);
  EXPECT_TRUE(WithoutPolls(s.Requests(), 0x01, 0x8484).empty());
  // 64 polls of 2 ms on chip type 4, each with its status read.
  EXPECT_GE(took, machine::Milliseconds(128));
  EXPECT_LT(took, machine::Milliseconds(200));

  s.Mark();
  const uint8_t before = s.chip.eeprom().bytes()[0x20];
  UCHAR write[2] = {0x20, static_cast<UCHAR>(before ^ 0xFF)};
  EXPECT_EQ(SerialUSB_EEPROM_Write(s.port, write, 2), STATUS_IO_TIMEOUT);
  EXPECT_TRUE(WithoutPolls(s.Requests(), 0x01, 0x8484).empty());
  EXPECT_EQ(s.chip.eeprom().bytes()[0x20], before);
}

// The option bytes: 0xAA marks a wish, anything else does not; the COM number changes only when
// its byte was read.
TEST(ClassicEeprom, OptionBytes) {
  ChipPort s(hardware::profiles::QR(), [](hardware::Chip& chip) {
    auto m = chip.eeprom().bytes();
    m[0xCF] = 0xAB;
    m[0xDE] = 0xAA;
    m[0xDF] = 0x03;  // the port's own number: start-up renames nothing
  });
  ASSERT_NE(s.port, nullptr);
  ASSERT_EQ(VX4810Q_Get_CN_PS_Flag(s.port), STATUS_SUCCESS);
  EXPECT_FALSE(s.port->bIsOTPChangeFriendlyName);
  EXPECT_TRUE(s.port->bIsOTPChangePortName);
  s.chip.eeprom().bytes()[0xCF] = 0xAA;
  ASSERT_EQ(VX4810Q_Get_CN_PS_Flag(s.port), STATUS_SUCCESS);
  EXPECT_TRUE(s.port->bIsOTPChangeFriendlyName);

  s.port->OTP_TargetComNumber = 0;
  ASSERT_EQ(VX4810Q_Get_OTP_CN(s.port), STATUS_SUCCESS);
  EXPECT_EQ(s.port->OTP_TargetComNumber, 3u);
  s.chip.eeprom().bytes()[0xDF] = 0x09;
  s.chip.faults().Add(StallOn(0xC0, 0x01, 0x8383));
  EXPECT_EQ(VX4810Q_Get_OTP_CN(s.port), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(s.port->OTP_TargetComNumber, 3u);
}

// ---- Y generation ----

TEST(YMemories, OtpWriteWaitsForTheMemoryAndReadsBack) {
  ChipPort s(hardware::profiles::VX4810Y());
  ASSERT_NE(s.port, nullptr);
  const USHORT words[2] = {0x0010, 0x005A};
  ASSERT_EQ(VX4810Y_USB_Vendor_OTP_Write(s.port, words), STATUS_SUCCESS);
  EXPECT_EQ(s.chip.otp().bytes()[0x10], 0x5A);
  auto sent = s.Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].setup.bmRequestType, 0xC0);  // the status poll first
  EXPECT_EQ(sent[0].setup.bRequest, 0x82);
  EXPECT_EQ(sent[1].setup.bmRequestType, 0x40);
  EXPECT_EQ(sent[1].setup.wValue, 0x0010);
  EXPECT_EQ(sent[1].setup.wIndex, 0x005A);

  UCHAR buffer[3] = {0x10, 0x00, 0x00};
  ULONG bytes = 0;
  ASSERT_EQ(VX4810Y_USB_Vendor_OTP_Read(s.port, buffer, 3, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 3u);
  EXPECT_EQ(buffer[0], 0x5A);
  EXPECT_EQ(buffer[1], 0xFF);

  // A memory stuck in its write cycle: 64 polls of 5 ms, then STATUS_IO_TIMEOUT, nothing written.
  s.chip.otp().stuck_busy = true;
  s.Mark();
  const machine::Ticks start = Now(s);
  const USHORT again[2] = {0x0011, 0x0000};
  EXPECT_EQ(VX4810Y_USB_Vendor_OTP_Write(s.port, again), STATUS_IO_TIMEOUT);
  const machine::Ticks took = Now(s) - start;
  EXPECT_EQ(s.Requests().size(), kMemoryBusyPollLimit);
  EXPECT_EQ(s.chip.otp().bytes()[0x11], 0xFF);
  EXPECT_GE(took, machine::Milliseconds(320));
  EXPECT_LT(took, machine::Milliseconds(400));
}

// The 24C02 write polls the memory after the write and waits out its 11 ms cycle; the read sets
// the address, polls, then reads.
TEST(YMemories, ExternalEepromWriteAndRead) {
  ChipPort s(hardware::profiles::VX4810Y());
  ASSERT_NE(s.port, nullptr);
  const USHORT words[2] = {0x0020, 0x0077};
  const machine::Ticks start = Now(s);
  ASSERT_EQ(VX4810Y_USB_24C02_Write(s.port, words), STATUS_SUCCESS);
  const machine::Ticks took = Now(s) - start;
  EXPECT_EQ(s.chip.external_eeprom().bytes()[0x20], 0x77);
  // The chip's 5 ms cycle is polled out, then 11 ms more.
  EXPECT_GE(took, machine::Milliseconds(16));
  EXPECT_LT(took, machine::Milliseconds(30));
  const auto writes = s.chip.log().Controls(0x40, 0x84);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].setup.wValue, 0x0020);
  EXPECT_EQ(writes[0].setup.wIndex, 0x0077);

  s.Mark();
  UCHAR buffer[2] = {0x20, 0x00};
  ULONG bytes = 0;
  ASSERT_EQ(VX4810Y_USB_24C02_ReadData(s.port, buffer, 2, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(buffer[0], 0x77);
  EXPECT_EQ(buffer[1], 0xFF);
  auto sent = s.Requests();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent.front().setup.bmRequestType, 0x40);
  EXPECT_EQ(sent.front().setup.bRequest, 0x85);
  EXPECT_EQ(sent.front().setup.wValue, 0x0020);
  EXPECT_EQ(sent.back().setup.bmRequestType, 0xC0);
  EXPECT_EQ(sent.back().setup.bRequest, 0x85);
  EXPECT_EQ(sent.back().setup.wLength, 2);

  // Stuck busy: the back-to-back poll gives up after 50 ms, without reading.
  s.chip.external_eeprom().stuck_busy = true;
  s.Mark();
  const machine::Ticks stuck_start = Now(s);
  buffer[0] = 0x20;
  buffer[1] = 0x00;
  EXPECT_EQ(VX4810Y_USB_24C02_ReadData(s.port, buffer, 2, &bytes), STATUS_IO_TIMEOUT);
  const machine::Ticks stuck_took = Now(s) - stuck_start;
  EXPECT_EQ(bytes, 0u);
  EXPECT_GE(stuck_took, machine::Milliseconds(50));
  EXPECT_LT(stuck_took, machine::Milliseconds(55));
  const auto stuck = s.Requests();
  ASSERT_GT(stuck.size(), 2u);
  EXPECT_EQ(stuck.front().setup.bmRequestType, 0x40);
  EXPECT_EQ(stuck.back().setup.bmRequestType, 0xC0);
  EXPECT_EQ(stuck.back().setup.bRequest, 0x84);
}

TEST(YMemories, HiddenOtpReadCarriesTheRunTimeValueAndTheAddress) {
  ChipPort s(hardware::profiles::VX4810Y());
  ASSERT_NE(s.port, nullptr);
  s.port->DeviceRunTimeValue = 0x12340000;
  UCHAR buffer[4] = {0x02, 0xEE, 0xEE, 0xEE};
  ULONG bytes = 0;
  ASSERT_EQ(VX4810Y_USB_Hidden_OTP_Read(s.port, buffer, 4, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 4u);
  auto hidden = s.chip.hidden_otp().bytes();
  EXPECT_EQ(std::vector<UCHAR>(buffer, buffer + 4),
            std::vector<UCHAR>(hidden.begin() + 2, hidden.begin() + 6));
  const auto sent = s.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].setup.bRequest, 0x7D);
  EXPECT_EQ(sent[0].setup.wValue, 0x1234);
  EXPECT_EQ(sent[0].setup.wIndex, 0x7B02);
}

// On a composite device every Y-generation operation succeeds and sends nothing.
TEST(YMemories, ACompositeDeviceIsLeftAlone) {
  ChipPort s(hardware::profiles::VX4810Y());
  ASSERT_NE(s.port, nullptr);
  s.port->IsCompositeIad = TRUE;
  UCHAR buffer[4] = {0x10, 0x00, 0x00, 0x00};
  const USHORT words[2] = {0x0010, 0x0000};
  ULONG bytes = 0;
  EXPECT_EQ(VX4810Y_USB_Vendor_OTP_Read(s.port, buffer, 4, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(VX4810Y_USB_Vendor_OTP_Status(s.port, buffer, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(VX4810Y_USB_24C02_ReadData(s.port, buffer, 4, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(VX4810Y_USB_24C02_ReadStatus(s.port, buffer, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(VX4810Y_USB_Vendor_Register_Read(s.port, buffer, 4, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(VX4810Y_USB_Hidden_OTP_Read(s.port, buffer, 4, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(VX4810Y_USB_Vendor_OTP_Write(s.port, words), STATUS_SUCCESS);
  EXPECT_EQ(VX4810Y_USB_24C02_Write(s.port, words), STATUS_SUCCESS);
  EXPECT_EQ(VX4810Y_USB_Vendor_Register_Write(s.port, words), STATUS_SUCCESS);
  EXPECT_EQ(VX4810Y_I2C_Set_SA_CLK(s.port, words), STATUS_SUCCESS);
  VX4810Y_ChipResetControl(s.port);
  VX4810Y_Driver_Chip_ResetControl(s.port);
  EXPECT_TRUE(s.Requests().empty());
  EXPECT_EQ(s.chip.otp().bytes()[0x10], 0xFF);
}

// ---- VX519X MTP ----

struct MtpCase {
  const char* name;
  NTSTATUS (*write)(PSERIAL_DEVICE_EXTENSION, PVOID, ULONG);
  std::vector<UCHAR> buffer;
  NTSTATUS expected;
  uint8_t request;      // sent when expected is a success
  uint16_t data_bytes;  // data stage length when sent
};

std::vector<UCHAR> Elements(uint16_t address, size_t count) {
  std::vector<UCHAR> b = {static_cast<UCHAR>(address), static_cast<UCHAR>(address >> 8), 0, 0};
  for (size_t i = 0; i < count; ++i) {
    b.push_back(static_cast<UCHAR>(0x40 + i));
    b.push_back(0x99);  // high bytes are not data
  }
  return b;
}
std::vector<UCHAR> Bytes(uint16_t address, size_t count) {
  std::vector<UCHAR> b = {static_cast<UCHAR>(address), static_cast<UCHAR>(address >> 8)};
  for (size_t i = 0; i < count; ++i) b.push_back(static_cast<UCHAR>(0x40 + i));
  return b;
}

class MtpWrites : public ::testing::TestWithParam<MtpCase> {};

TEST_P(MtpWrites, RangesMustFitTheirArea) {
  ChipPort s(hardware::profiles::VX519X());
  ASSERT_NE(s.port, nullptr);
  std::vector<UCHAR> buffer = GetParam().buffer;
  EXPECT_EQ(GetParam().write(s.port, buffer.data(), static_cast<ULONG>(buffer.size())),
            GetParam().expected);
  const auto sent = s.Requests();
  if (!NT_SUCCESS(GetParam().expected)) {
    EXPECT_TRUE(sent.empty());
    return;
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].setup.bRequest, GetParam().request);
  EXPECT_EQ(sent[0].setup.wLength, GetParam().data_bytes);
  const uint16_t address = buffer[0] | buffer[1] << 8;
  EXPECT_EQ(sent[0].setup.wValue, address);
  if (GetParam().data_bytes != 0) {
    EXPECT_EQ(s.chip.mtp().bytes()[address], 0x40);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Vx519x, MtpWrites,
    ::testing::Values(
        // Element writes: (length / 2) - 2 elements, 1 to 767, inside the area.
        MtpCase{"NoCompleteElement", VX519X_USB_Vendor_MTP_Write, Elements(0, 0),
                STATUS_INVALID_PARAMETER, 0, 0},
        MtpCase{
            "LengthThree", VX519X_USB_Vendor_MTP_Write, {0, 0, 0}, STATUS_INVALID_PARAMETER, 0, 0},
        MtpCase{"OneElement", VX519X_USB_Vendor_MTP_Write, Elements(0x10, 1), STATUS_SUCCESS, 0x82,
                1},
        MtpCase{"AllElements", VX519X_USB_Vendor_MTP_Write, Elements(0, 767), STATUS_SUCCESS, 0x82,
                767},
        MtpCase{"TooManyElements", VX519X_USB_Vendor_MTP_Write, Elements(0, 768),
                STATUS_INVALID_PARAMETER, 0, 0},
        MtpCase{"ElementsIntoHidden", VX519X_USB_Vendor_MTP_Write, Elements(767, 2),
                STATUS_INVALID_PARAMETER, 0, 0},
        MtpCase{"LastVisible", VX519X_USB_Vendor_MTP_Write, Elements(767, 1), STATUS_SUCCESS, 0x82,
                1},
        MtpCase{"HiddenFirst", VX519X_USB_HIDDEN_MTP_Write, Elements(768, 1), STATUS_SUCCESS, 0x7D,
                1},
        MtpCase{"HiddenLast", VX519X_USB_HIDDEN_MTP_Write, Elements(1023, 1), STATUS_SUCCESS, 0x7D,
                1},
        MtpCase{"HiddenPastTheEnd", VX519X_USB_HIDDEN_MTP_Write, Elements(1023, 2),
                STATUS_INVALID_PARAMETER, 0, 0},
        MtpCase{"HiddenAt1024", VX519X_USB_HIDDEN_MTP_Write, Elements(1024, 1),
                STATUS_INVALID_PARAMETER, 0, 0},
        MtpCase{"HiddenBelowItsArea", VX519X_USB_HIDDEN_MTP_Write, Elements(767, 1),
                STATUS_INVALID_PARAMETER, 0, 0},
        // Byte writes: M1 takes 0 to 768 bytes, M2 at least one; both inside the visible area.
        MtpCase{"M1NoData", VX519X_USB_Vendor_MTP_Write_M1, Bytes(5, 0), STATUS_SUCCESS, 0x82, 0},
        MtpCase{"M1Whole", VX519X_USB_Vendor_MTP_Write_M1, Bytes(0, 768), STATUS_SUCCESS, 0x82,
                768},
        MtpCase{"M1IntoHidden", VX519X_USB_Vendor_MTP_Write_M1, Bytes(1, 768),
                STATUS_INVALID_PARAMETER, 0, 0},
        MtpCase{
            "M1ShortBuffer", VX519X_USB_Vendor_MTP_Write_M1, {0}, STATUS_INVALID_PARAMETER, 0, 0},
        MtpCase{"M2NoData", VX519X_USB_Vendor_MTP_Write_M2, Bytes(5, 0), STATUS_INVALID_PARAMETER,
                0, 0},
        MtpCase{"M2OneByte", VX519X_USB_Vendor_MTP_Write_M2, Bytes(767, 1), STATUS_SUCCESS, 0x82,
                1},
        MtpCase{"M2IntoHidden", VX519X_USB_Vendor_MTP_Write_M2, Bytes(767, 2),
                STATUS_INVALID_PARAMETER, 0, 0},
        MtpCase{"M2AtHidden", VX519X_USB_Vendor_MTP_Write_M2, Bytes(0x0300, 1),
                STATUS_INVALID_PARAMETER, 0, 0},
        // The single erase: visible addresses only.
        MtpCase{"EraseM1LastVisible", VX519X_USB_Vendor_MTP_Erase_M1, Bytes(767, 0), STATUS_SUCCESS,
                0x83, 0},
        MtpCase{"EraseM1Hidden", VX519X_USB_Vendor_MTP_Erase_M1, Bytes(768, 0),
                STATUS_INVALID_PARAMETER, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mtp, ElementWritesSendTheLowBytes) {
  ChipPort s(hardware::profiles::VX519X());
  ASSERT_NE(s.port, nullptr);
  const UCHAR buffer[] = {0x20, 0x00, 0xAA, 0xBB, 0x01, 0x11, 0x02, 0x22};
  ASSERT_EQ(VX519X_USB_Vendor_MTP_Write(s.port, const_cast<UCHAR*>(buffer), sizeof(buffer)),
            STATUS_SUCCESS);
  const auto sent = s.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].out_data, (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_EQ(s.chip.mtp().bytes()[0x20], 0x01);
  EXPECT_EQ(s.chip.mtp().bytes()[0x21], 0x02);
  // An odd length leaves its last byte out: still two elements.
  s.Mark();
  UCHAR odd[9] = {0x30, 0x00, 0xAA, 0xBB, 0x03, 0x33, 0x04, 0x44, 0x05};
  ASSERT_EQ(VX519X_USB_Vendor_MTP_Write(s.port, odd, sizeof(odd)), STATUS_SUCCESS);
  ASSERT_EQ(s.Requests().size(), 1u);
  EXPECT_EQ(s.Requests()[0].out_data, (std::vector<uint8_t>{0x03, 0x04}));
}

TEST(Mtp, ReadsStartInsideTheirArea) {
  ChipPort s(hardware::profiles::VX519X());
  ASSERT_NE(s.port, nullptr);
  s.chip.mtp().bytes()[1023] = 0x3C;
  s.chip.mtp().bytes()[767] = 0x3D;
  struct Case {
    NTSTATUS (*read)(PSERIAL_DEVICE_EXTENSION, PVOID, ULONG, PULONG);
    uint16_t address;
    NTSTATUS expected;
  };
  const Case cases[] = {
      {VX519X_USB_HIDDEN_MTP_Read, 767, STATUS_INVALID_PARAMETER},
      {VX519X_USB_HIDDEN_MTP_Read, 1023, STATUS_SUCCESS},
      {VX519X_USB_HIDDEN_MTP_Read, 1024, STATUS_INVALID_PARAMETER},
      {VX519X_USB_HIDDEN_MTP_Read, 1025, STATUS_INVALID_PARAMETER},
      {VX519X_USB_Vendor_MTP_Read, 767, STATUS_SUCCESS},
      {VX519X_USB_Vendor_MTP_Read, 1023, STATUS_SUCCESS},
      {VX519X_USB_Vendor_MTP_Read, 1024, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    s.Mark();
    UCHAR buffer[2] = {static_cast<UCHAR>(c.address), static_cast<UCHAR>(c.address >> 8)};
    ULONG bytes = 9;
    EXPECT_EQ(c.read(s.port, buffer, 2, &bytes), c.expected) << c.address;
    if (!NT_SUCCESS(c.expected)) {
      EXPECT_EQ(bytes, 0u);
      EXPECT_TRUE(s.Requests().empty()) << c.address;
      continue;
    }
    // The chip has only what lies before the end of its memory: the count says what arrived.
    EXPECT_EQ(bytes, c.address == 1023 ? 1u : 2u) << c.address;
    EXPECT_EQ(buffer[0], s.chip.mtp().bytes()[c.address]) << c.address;
  }
}

// The erase goes over the visible area only, 0 to 767, and stops at the first failure.
TEST(Mtp, EraseCoversTheVisibleArea) {
  ChipPort s(hardware::profiles::VX519X());
  ASSERT_NE(s.port, nullptr);
  auto m = s.chip.mtp().bytes();
  std::fill(m.begin(), m.end(), 0x00);
  UCHAR gate[2] = {0x00, 0x03};  // 768: not a visible address
  EXPECT_EQ(VX519X_USB_Vendor_MTP_Erase(s.port, gate, 2), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(s.Requests().empty());
  gate[0] = 0xFF;
  gate[1] = 0x02;  // 767
  ASSERT_EQ(VX519X_USB_Vendor_MTP_Erase(s.port, gate, 2), STATUS_SUCCESS);
  const auto erases = s.chip.log().Controls(0x40, 0x83);
  ASSERT_EQ(erases.size(), 768u);
  EXPECT_EQ(erases.front().setup.wValue, 0);
  EXPECT_EQ(erases.back().setup.wValue, 767);
  EXPECT_EQ(m[767], 0xFF);
  EXPECT_EQ(m[768], 0x00);

  s.Mark();
  s.port->ErrorTimes = 0;
  s.chip.faults().Add(StallOn(0x40, 0x83, 5, 0, 1));
  EXPECT_EQ(VX519X_USB_Vendor_MTP_Erase(s.port, gate, 2), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(s.Requests().size(), 6u);
  EXPECT_EQ(s.port->ErrorTimes, 1u);
}

}  // namespace
}  // namespace vx::driver::test
