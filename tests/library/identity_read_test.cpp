// Identity reads through VX4810DLL on chips of the rig: the bank read, the strings, the
// signature check, and the handle-taking variant's checks.
#include <gtest/gtest.h>

#include "library_rig.h"

namespace vx::library::test {
namespace {

// A record full of 0xA5, to see what a read leaves.
std::vector<uint8_t> Pattern() { return std::vector<uint8_t>(sizeof(IdRecord), 0xA5); }

std::vector<uint8_t> BytesOf(const IdRecord& r) {
  const auto* p = reinterpret_cast<const uint8_t*>(&r);
  return {p, p + sizeof r};
}

IdRecord PatternRecord() {
  IdRecord r;
  std::memset(&r, 0xA5, sizeof r);
  return r;
}

// The factory image: the record is filled from the bank at 0x00, zero after each terminator.
TEST(ReadIdentity, FactoryImageComesFromTheLowBank) {
  LibraryRig a("qr");
  ASSERT_EQ(VX4810_OpenEEPROM(a.port.c_str()), VX4810_SUCCESS);
  a.Mark();
  IdRecord r = PatternRecord();
  ASSERT_EQ(VX4810_Read_EEPROM(&r), VX4810_SUCCESS);
  VX4810_CloseEEPROM();
  EXPECT_EQ(r.Vid, 0x5E2A);
  EXPECT_EQ(r.Pid, 0x4810);
  EXPECT_STREQ(r.Product, "USB-Serial Controller D");
  EXPECT_STREQ(r.Serial, "VX000001");
  for (size_t i = std::strlen(r.Product); i < sizeof r.Product; ++i) ASSERT_EQ(r.Product[i], 0);
  for (size_t i = std::strlen(r.Serial); i < sizeof r.Serial; ++i) ASSERT_EQ(r.Serial[i], 0);
  // The probe (2 bytes at 0), 96 bytes at the base, 62 at base + 0x0D, 20 at base + 0x4B.
  std::vector<uint16_t> expected = {0x00, 0x01};
  for (uint16_t i = 0; i < 96; ++i) expected.push_back(i);
  for (uint16_t i = 0; i < 62; ++i) expected.push_back(0x0D + i);
  for (uint16_t i = 0; i < 20; ++i) expected.push_back(0x4B + i);
  EXPECT_EQ(a.ReadAddresses(), expected);
}

// Word 0 zero: the read takes the bank at 0x60; its product of 30 units and its serial block of
// nine units come back cut to 30 and 8 characters.
TEST(ReadIdentity, BlankWordZeroReadsTheHighBank) {
  hardware::FactoryIdentity high;
  high.vendor_id = 0x3A71;
  high.product_id = 0x0C17;
  high.product = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  high.serial = u"123456789";
  LibraryRig a("zm", [&](hardware::Chip& chip) {
    auto m = chip.eeprom().bytes();
    std::fill(m.begin(), m.end(), 0);
    hardware::WriteDescriptorImage(m, 0x60, high);
  });
  ASSERT_EQ(VX4810_OpenEEPROM(a.port.c_str()), VX4810_SUCCESS);
  a.Mark();
  IdRecord r = PatternRecord();
  ASSERT_EQ(VX4810_Read_EEPROM(&r), VX4810_SUCCESS);
  VX4810_CloseEEPROM();
  const std::vector<uint16_t> reads = a.ReadAddresses();
  ASSERT_EQ(reads.size(), 2u + 96u + 62u + 20u);
  EXPECT_EQ(reads[2], 0x60);
  EXPECT_EQ(reads[2 + 96], 0x6D);
  EXPECT_EQ(reads[2 + 96 + 62], 0xAB);
  EXPECT_EQ(r.Vid, 0x3A71);
  EXPECT_EQ(r.Pid, 0x0C17);
  EXPECT_STREQ(r.Product, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  EXPECT_STREQ(r.Serial, "12345678");
}

TEST(ReadIdentity, WrongSignatureReturns16AndLeavesTheRecord) {
  struct Case {
    const char* profile;
    uint16_t signature_at;  // where the image's signature is spoilt
  };
  for (const Case& c : {Case{"qr", 0x00}, Case{"lm", 0x00}}) {
    LibraryRig a(c.profile, [&](hardware::Chip& chip) {
      // A non-zero word that is not the signature: layout 2, bank at 0x00.
      chip.eeprom().bytes()[c.signature_at] = 0x2B;
    });
    ASSERT_EQ(VX4810_OpenEEPROM(a.port.c_str()), VX4810_SUCCESS);
    IdRecord r = PatternRecord();
    EXPECT_EQ(VX4810_Read_EEPROM(&r), VX4810_ERROR_SIGNATURE) << c.profile;
    EXPECT_EQ(BytesOf(r), Pattern()) << c.profile;
    VX4810_CloseEEPROM();
  }
}

TEST(ReadIdentity, CompactImageHasNoProductAndAnEightCharacterSerial) {
  hardware::FactoryIdentity id;
  id.vendor_id = 0x1A2B;
  id.product_id = 0x3C4D;
  LibraryRig a("lm", [&](hardware::Chip& chip) {
    hardware::WriteCompactImage(chip.eeprom().bytes(), id);
    // A ninth unit where the terminator belongs.
    chip.eeprom().bytes()[0x0C + 16] = 'Z';
  });
  ASSERT_EQ(VX4810_OpenEEPROM(a.port.c_str()), VX4810_SUCCESS);
  a.Mark();
  IdRecord r = PatternRecord();
  ASSERT_EQ(VX4810_Read_EEPROM(&r), VX4810_SUCCESS);
  VX4810_CloseEEPROM();
  EXPECT_EQ(r.Vid, 0x1A2B);
  EXPECT_EQ(r.Pid, 0x3C4D);
  EXPECT_EQ(r.Product[0], 0);
  EXPECT_STREQ(r.Serial, "VX000001");
  std::vector<uint16_t> expected;
  for (uint16_t i = 0; i < 30; ++i) expected.push_back(i);
  EXPECT_EQ(a.ReadAddresses(), expected);
}

// The handle-taking read: an invalid handle (3) before anything is sent; chip types other than
// 4, 5, 8 and 9 are refused with 13 after the chip-type request, before any memory read.
TEST(ReadIdentityOnHandle, ChecksHandleAndChipType) {
  struct Case {
    const char* profile;
    int read_result;
  };
  for (const Case& c :
       {Case{"qr", VX4810_SUCCESS}, Case{"lm", VX4810_SUCCESS}, Case{"zk", VX4810_SUCCESS},
        Case{"zm", VX4810_SUCCESS}, Case{"zn", VX4810_ERROR_CHIP_NOT_SUPPORTED},
        Case{"ln", VX4810_ERROR_CHIP_NOT_SUPPORTED},
        Case{"r450", VX4810_ERROR_CHIP_NOT_SUPPORTED}}) {
    LibraryRig a(c.profile);
    HANDLE h = CreateFileA(("\\\\.\\" + a.port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.profile;
    a.Mark();
    IdRecord r = PatternRecord();
    EXPECT_EQ(VX4810_Read_EEPROM_H(INVALID_HANDLE_VALUE, &r), VX4810_ERROR_NO_PORT);
    EXPECT_EQ(VX4810_Write_EEPROM_H(INVALID_HANDLE_VALUE, &r), VX4810_ERROR_NO_PORT);
    EXPECT_TRUE(a.ReadAddresses().empty());
    EXPECT_EQ(VX4810_Read_EEPROM_H(h, &r), c.read_result) << c.profile;
    if (c.read_result != VX4810_SUCCESS) {
      EXPECT_EQ(VX4810_Write_EEPROM_H(h, &r), c.read_result) << c.profile;
      EXPECT_TRUE(a.ReadAddresses().empty()) << c.profile;
      EXPECT_TRUE(a.Writes().empty()) << c.profile;
      EXPECT_EQ(BytesOf(r), Pattern()) << c.profile;
    }
    EXPECT_EQ(VX4810_Read_EEPROM_H(h, nullptr), VX4810_ERROR_SIGNATURE);
    CloseHandle(h);
  }
}

}  // namespace
}  // namespace vx::library::test
