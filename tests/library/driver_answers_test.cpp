// The identity functions against answers the driver does not give on the rig: byte counts that
// differ from the request's, failures of a chosen request. The fake port records each request.
#include "library_fake_port.h"

namespace vx::library::test {
namespace {

using DriverAnswers = FakePortTest;

constexpr uint32_t kRead = IOCTL_VX4810_EEPROM_READ;
constexpr uint32_t kWrite = IOCTL_VX4810_EEPROM_WRITE;
constexpr uint32_t kType = IOCTL_VX4810_GET_CHIP_TYPE;

// A chip-type "success" without its byte fails the chip-type step: 12, and nothing else is
// asked, nor the record touched.
TEST_F(DriverAnswers, ChipTypeWithoutItsByteIs12) {
  port.Always(kType, {STATUS_SUCCESS, {}});
  ASSERT_EQ(VX4810_OpenEEPROM("COM9"), VX4810_SUCCESS);
  IdRecord r = {};
  r.Vid = 0x1234;
  EXPECT_EQ(VX4810_Read_EEPROM(&r), VX4810_ERROR_CHIP_TYPE);
  EXPECT_EQ(VX4810_Write_EEPROM(&r), VX4810_ERROR_CHIP_TYPE);
  EXPECT_EQ(VX4810_Read_EEPROM_H(handle, &r), VX4810_ERROR_CHIP_TYPE);
  EXPECT_EQ(VX4810_Write_EEPROM_H(handle, &r), VX4810_ERROR_CHIP_TYPE);
  EXPECT_EQ(port.Codes(), (std::vector<ULONG>{kType, kType, kType, kType}));
  EXPECT_EQ(port.requests()[0].output_length, 1u);
  EXPECT_EQ(r.Vid, 0x1234);
}

TEST_F(DriverAnswers, FailedChipTypeRequestIs12) {
  port.Always(kType, {STATUS_NO_SUCH_DEVICE, {}});
  ASSERT_EQ(VX4810_OpenEEPROM("COM9"), VX4810_SUCCESS);
  IdRecord r = {};
  EXPECT_EQ(VX4810_Read_EEPROM(&r), VX4810_ERROR_CHIP_TYPE);
  EXPECT_EQ(VX4810_Write_EEPROM(&r), VX4810_ERROR_CHIP_TYPE);
  EXPECT_EQ(port.Codes(), (std::vector<ULONG>{kType, kType}));
}

// The layout probe takes two bytes: one byte, or a failure, is 14 and ends the call.
TEST_F(DriverAnswers, ShortOrFailedLayoutProbeIs14) {
  ChipType(4);
  ASSERT_EQ(VX4810_OpenEEPROM("COM9"), VX4810_SUCCESS);
  const vx::test::FakeReply answers[] = {{STATUS_SUCCESS, {0x2A}}, {STATUS_IO_TIMEOUT, {}}};
  for (const vx::test::FakeReply& answer : answers) {
    IdRecord r = {};
    for (int i = 0; i < 4; ++i) port.Script(kRead, answer);
    port.ClearLog();
    EXPECT_EQ(VX4810_Read_EEPROM(&r), VX4810_ERROR_LAYOUT_PROBE);
    EXPECT_EQ(VX4810_Write_EEPROM(&r), VX4810_ERROR_LAYOUT_PROBE);
    EXPECT_EQ(VX4810_Read_EEPROM_H(handle, &r), VX4810_ERROR_LAYOUT_PROBE);
    EXPECT_EQ(VX4810_Write_EEPROM_H(handle, &r), VX4810_ERROR_LAYOUT_PROBE);
    EXPECT_EQ(port.Codes(),
              (std::vector<ULONG>{kType, kRead, kType, kRead, kType, kRead, kType, kRead}));
    for (size_t i = 1; i < port.requests().size(); i += 2) {
      EXPECT_EQ(port.requests()[i].input, (std::vector<uint8_t>{0x00, 0x00}));
      EXPECT_EQ(port.requests()[i].output_length, 2u);
    }
  }
}

// A short image read is not an image: 16, the record untouched.
TEST_F(DriverAnswers, ShortImageReadIs16) {
  ChipType(9);
  ASSERT_EQ(VX4810_OpenEEPROM("COM9"), VX4810_SUCCESS);
  port.Script(kRead, {STATUS_SUCCESS, {0x2A, 0x5E}});
  std::vector<uint8_t> image(96, 0);
  image[0] = 0x2A;
  image[1] = 0x5E;
  image.resize(95);  // one byte short
  port.Script(kRead, {STATUS_SUCCESS, image});
  IdRecord r;
  std::memset(&r, 0x5A, sizeof r);
  EXPECT_EQ(VX4810_Read_EEPROM(&r), VX4810_ERROR_SIGNATURE);
  EXPECT_EQ(r.Vid, 0x5A5A);
  EXPECT_EQ(static_cast<uint8_t>(r.Serial[259]), 0x5A);
}

// A failed block write returns 5 at once; the port stays open.
TEST_F(DriverAnswers, FailedBlockWriteStopsWith5) {
  ChipType(8);
  port.Always(kRead, {STATUS_SUCCESS, {0x2A, 0x5E}});
  port.Script(kWrite, {STATUS_SUCCESS, {}});
  port.Script(kWrite, {STATUS_UNSUCCESSFUL, {}});
  ASSERT_EQ(VX4810_OpenEEPROM("COM9"), VX4810_SUCCESS);
  const IdRecord r = {0x3A71, 0x0C17, "P", "S"};
  EXPECT_EQ(VX4810_Write_EEPROM(&r), VX4810_ERROR_WRITE_FAILED);
  // Header written, product refused, nothing after it.
  EXPECT_EQ(port.Codes(), (std::vector<ULONG>{kType, kRead, kWrite, kWrite}));
  EXPECT_EQ(port.requests()[2].input.size(), 14u);
  EXPECT_EQ(port.requests()[2].input[0], 0x60);
  EXPECT_EQ(port.requests()[3].input.size(), 63u);
  EXPECT_EQ(port.requests()[3].input[0], 0x6D);
  EXPECT_EQ(VX4810_OpenEEPROM("COM9"), VX4810_ERROR_ALREADY_OPEN);

  // The handle-taking write on layout 1 fails at its first step, the clearing of address 0.
  port.ClearLog();
  port.Script(kWrite, {STATUS_UNSUCCESSFUL, {}});
  EXPECT_EQ(VX4810_Write_EEPROM_H(handle, &r), VX4810_ERROR_WRITE_FAILED);
  EXPECT_EQ(port.Codes(), (std::vector<ULONG>{kType, kRead, kWrite}));
  EXPECT_EQ(port.requests()[2].input, (std::vector<uint8_t>{0x00, 0x00, 0x00}));
}

// Compact image: the flag byte follows a failed block write all the same; the result is 5.
TEST_F(DriverAnswers, CompactWriteSendsTheFlagAfterAFailedBlock) {
  ChipType(5);
  port.Script(kWrite, {STATUS_UNSUCCESSFUL, {}});
  ASSERT_EQ(VX4810_OpenEEPROM("COM9"), VX4810_SUCCESS);
  const IdRecord r = {0x3A71, 0x0C17, "", "12345678"};
  EXPECT_EQ(VX4810_Write_EEPROM(&r), VX4810_ERROR_WRITE_FAILED);
  EXPECT_EQ(port.Codes(), (std::vector<ULONG>{kType, kWrite, kWrite}));
  EXPECT_EQ(port.requests()[1].input.size(), 31u);
  EXPECT_EQ(port.requests()[2].input, (std::vector<uint8_t>{0x1E, 0x40}));
  // The handle-taking variant's result is its one block write.
  port.ClearLog();
  port.Script(kWrite, {STATUS_UNSUCCESSFUL, {}});
  EXPECT_EQ(VX4810_Write_EEPROM_H(handle, &r), VX4810_ERROR_WRITE_FAILED);
  EXPECT_EQ(port.Codes(), (std::vector<ULONG>{kType, kWrite}));
}

// A NULL record is refused before anything is sent, with the function's failure code.
TEST_F(DriverAnswers, NullRecordSendsNothing) {
  ChipType(4);
  ASSERT_EQ(VX4810_OpenEEPROM("COM9"), VX4810_SUCCESS);
  EXPECT_EQ(VX4810_Read_EEPROM(nullptr), VX4810_ERROR_SIGNATURE);
  EXPECT_EQ(VX4810_Write_EEPROM(nullptr), VX4810_ERROR_WRITE_FAILED);
  EXPECT_EQ(VX4810_Read_EEPROM_H(handle, nullptr), VX4810_ERROR_SIGNATURE);
  EXPECT_EQ(VX4810_Write_EEPROM_H(handle, nullptr), VX4810_ERROR_WRITE_FAILED);
  EXPECT_TRUE(port.requests().empty());
}

}  // namespace
}  // namespace vx::library::test
