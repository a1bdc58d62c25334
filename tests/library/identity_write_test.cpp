// Identity writes through VX4810DLL on chips of the rig: the image in configuration memory, the
// bank chosen by the word at address 0, the waits between the blocks on the virtual clock, and
// the identity the chip presents after re-plugging.
#include <gtest/gtest.h>

#include "library_rig.h"

namespace vx::library::test {
namespace {

constexpr machine::Ticks kMs = machine::kTicksPerMillisecond;

// The header of a descriptor image: signature, VID, PID, 0x0400, 0x0001, fixed word, 0x69.
std::vector<uint8_t> DescriptorHeader(uint16_t vid, uint16_t pid, uint16_t fixed) {
  return {0x2A,
          0x5E,
          static_cast<uint8_t>(vid & 0xFF),
          static_cast<uint8_t>(vid >> 8),
          static_cast<uint8_t>(pid & 0xFF),
          static_cast<uint8_t>(pid >> 8),
          0x00,
          0x04,
          0x01,
          0x00,
          static_cast<uint8_t>(fixed & 0xFF),
          static_cast<uint8_t>(fixed >> 8),
          0x69};
}

std::vector<uint8_t> Block(std::initializer_list<uint8_t> head, const std::vector<uint8_t>& tail) {
  std::vector<uint8_t> out(head);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// The time of the one write to `address`; fails the test when there is not exactly one.
machine::Ticks WriteTime(const std::vector<MemoryWrite>& writes, uint16_t address) {
  machine::Ticks time = 0;
  int count = 0;
  for (const MemoryWrite& w : writes) {
    if (w.address == address) {
      time = w.time;
      ++count;
    }
  }
  EXPECT_EQ(count, 1) << "writes to 0x" << std::hex << address;
  return time;
}

void ExpectBetween(machine::Ticks gap, machine::Ticks wait, machine::Ticks slack,
                   const char* what) {
  EXPECT_GE(gap, wait) << what;
  EXPECT_LE(gap, wait + slack) << what;
}

// A QR adapter as it leaves the factory: the factory image at 0x00 (layout 1).
class FactoryImage : public testing::Test {
 protected:
  ~FactoryImage() override { VX4810_CloseEEPROM(); }
  void SetUp() override {
    ASSERT_EQ(VX4810_OpenEEPROM(a.port.c_str()), VX4810_SUCCESS);
    a.Mark();
  }
  LibraryRig a{"qr"};
};

TEST_F(FactoryImage, WriteGoesToTheHighBankAndTheChipPresentsItAfterReplug) {
  const std::vector<uint8_t> factory_bank = Bytes(a.memory(), 0x00, 0x5F);
  const IdRecord id = Record(0x3A71, 0x0C17, "Celvano Tag Reader", "11111111");
  ASSERT_EQ(VX4810_Write_EEPROM(&id), VX4810_SUCCESS);

  EXPECT_EQ(Bytes(a.memory(), 0x60, 13), DescriptorHeader(0x3A71, 0x0C17, 0x6960));
  EXPECT_EQ(Bytes(a.memory(), 0x6D, 62), Block({0x3E, 0x03}, Units(u"Celvano Tag Reader", 30)));
  EXPECT_EQ(Bytes(a.memory(), 0xAB, 20), Block({0x12, 0x03}, Units(u"11111111", 9)));
  EXPECT_EQ(a.memory()[0x5F], 0x43);
  EXPECT_EQ(Bytes(a.memory(), 0x00, 0x5F), factory_bank);
  // Nothing but the three blocks and the flag byte was written.
  EXPECT_EQ(a.Writes().size(), 13u + 62u + 20u + 1u);

  VX4810_CloseEEPROM();
  const rig::AdapterView view = a.Replug();
  EXPECT_EQ(view.vendor_id, 0x3A71);
  EXPECT_EQ(view.product_id, 0x0C17);
  EXPECT_EQ(view.product, u"Celvano Tag Reader");
  EXPECT_EQ(view.serial_number, u"11111111");

  // A read through the library takes the bank at 0x60 only when word 0 is zero: here the
  // factory image at 0x00 still carries the signature, so the read returns it.
  ASSERT_EQ(VX4810_OpenEEPROM(view.port_name.c_str()), VX4810_SUCCESS);
  IdRecord back{};
  ASSERT_EQ(VX4810_Read_EEPROM(&back), VX4810_SUCCESS);
  EXPECT_EQ(back.Vid, 0x5E2A);
  EXPECT_EQ(back.Pid, 0x4810);
  EXPECT_STREQ(back.Product, "USB-Serial Controller D");
  EXPECT_STREQ(back.Serial, "VX000001");
}

TEST_F(FactoryImage, WaitsBetweenTheBlocksOnTheVirtualClock) {
  const IdRecord id = Record(0x1234, 0x5678, "P", "S");
  const machine::Ticks start = a.now();
  ASSERT_EQ(VX4810_Write_EEPROM(&id), VX4810_SUCCESS);
  const machine::Ticks end = a.now();
  const std::vector<MemoryWrite> w = a.Writes();
  ASSERT_FALSE(w.empty());
  // The busy poll before each byte (2 ms on this chip) and the requests' frames.
  constexpr machine::Ticks kSlack = 8 * kMs;
  // Layout 1: 200 ms, then the 100 ms before the header.
  ExpectBetween(w.front().time - a.LastReadTime(), 300 * kMs, kSlack, "probe to header");
  EXPECT_EQ(w.front().address, 0x60);
  ExpectBetween(WriteTime(w, 0x6D) - WriteTime(w, 0x6C), 200 * kMs, kSlack, "header to product");
  ExpectBetween(WriteTime(w, 0xAB) - WriteTime(w, 0xAA), 200 * kMs, kSlack, "product to serial");
  ExpectBetween(WriteTime(w, 0x5F) - WriteTime(w, 0xBE), 200 * kMs, kSlack, "serial to flag");
  ExpectBetween(end - WriteTime(w, 0x5F), 200 * kMs, kSlack, "flag to return");
  // 1,100 ms of waits in all, and the 96 byte writes.
  EXPECT_GE(end - start, 1100 * kMs);
  EXPECT_LE(end - start, 1100 * kMs + 96 * kSlack);
}

TEST_F(FactoryImage, HandleWriteClearsTheSignatureAndLeavesTheFlagByte) {
  const uint8_t flag_before = a.memory()[0x5F];
  const IdRecord id = Record(0x3A71, 0x0C17, "Tag", "22222222");
  // The module's own handle serves as a caller's handle: reopen it as one.
  VX4810_CloseEEPROM();
  HANDLE h = CreateFileA(("\\\\.\\" + a.port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const machine::Ticks start = a.now();
  ASSERT_EQ(VX4810_Write_EEPROM_H(h, &id), VX4810_SUCCESS);
  const machine::Ticks end = a.now();

  EXPECT_EQ(a.memory()[0x00], 0x00);
  EXPECT_EQ(a.memory()[0x01], 0x00);
  EXPECT_EQ(Bytes(a.memory(), 0x60, 13), DescriptorHeader(0x3A71, 0x0C17, 0x6920));
  EXPECT_EQ(Bytes(a.memory(), 0x6D, 62), Block({0x3E, 0x03}, Units(u"Tag", 30)));
  EXPECT_EQ(Bytes(a.memory(), 0xAB, 20), Block({0x12, 0x03}, Units(u"22222222", 9)));
  EXPECT_EQ(a.memory()[0x5F], flag_before);
  const std::vector<MemoryWrite> w = a.Writes();
  ASSERT_EQ(w.size(), 2u + 13u + 62u + 20u);
  EXPECT_EQ(w[0].address, 0x00);
  EXPECT_EQ(w[1].address, 0x01);
  // The same waits as the module's write: 200 after the clearing, 100, then 4 x 200.
  constexpr machine::Ticks kSlack = 8 * kMs;
  ExpectBetween(w[2].time - w[1].time, 300 * kMs, kSlack, "clearing to header");
  ExpectBetween(end - WriteTime(w, 0xBE), 400 * kMs, kSlack, "serial to return");
  EXPECT_GE(end - start, 1100 * kMs);

  // Word 0 is zero now: a read takes the bank at 0x60, a module write is refused.
  a.Mark();
  IdRecord back{};
  ASSERT_EQ(VX4810_Read_EEPROM_H(h, &back), VX4810_SUCCESS);
  const std::vector<uint16_t> reads = a.ReadAddresses();
  ASSERT_GE(reads.size(), 3u);
  EXPECT_EQ(reads[2], 0x60);
  EXPECT_EQ(back.Vid, 0x3A71);
  EXPECT_STREQ(back.Product, "Tag");
  EXPECT_STREQ(back.Serial, "22222222");
  a.Mark();
  EXPECT_EQ(VX4810_Write_EEPROM_H(h, &id), VX4810_ERROR_BLANK_IMAGE);
  EXPECT_TRUE(a.Writes().empty());
  CloseHandle(h);

  const rig::AdapterView view = a.Replug();
  EXPECT_EQ(view.vendor_id, 0x3A71);
  EXPECT_EQ(view.serial_number, u"22222222");
}

TEST_F(FactoryImage, LongProductAndSerialAreCut) {
  const std::string product = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";  // 36 characters
  const IdRecord id = Record(0x1111, 0x2222, product, "SERIAL-NUMBER");
  ASSERT_EQ(VX4810_Write_EEPROM(&id), VX4810_SUCCESS);
  EXPECT_EQ(Bytes(a.memory(), 0x6D, 62),
            Block({0x3E, 0x03}, Units(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 30)));
  // Nine units, while the length byte speaks of eight.
  EXPECT_EQ(Bytes(a.memory(), 0xAB, 20), Block({0x12, 0x03}, Units(u"SERIAL-NU", 9)));

  const rig::AdapterView view = a.Replug();
  EXPECT_EQ(view.product, u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  EXPECT_EQ(view.serial_number, u"SERIAL-N");
}

TEST_F(FactoryImage, StringsAreReadOnlyWithinTheirRecordFields) {
  // Neither string is terminated: each is read up to its 260 bytes.
  auto id = std::make_unique<IdRecord>();
  id->Vid = 0x0101;
  id->Pid = 0x0202;
  std::memset(id->Product, 'P', sizeof id->Product);
  std::memset(id->Serial, 'S', sizeof id->Serial);
  ASSERT_EQ(VX4810_Write_EEPROM(id.get()), VX4810_SUCCESS);
  EXPECT_EQ(Bytes(a.memory(), 0x6D, 62), Block({0x3E, 0x03}, Units(std::u16string(30, u'P'), 30)));
  EXPECT_EQ(Bytes(a.memory(), 0xAB, 20), Block({0x12, 0x03}, Units(std::u16string(9, u'S'), 9)));
}

TEST_F(FactoryImage, NullRecordIsRefusedBeforeAnythingIsSent) {
  EXPECT_EQ(VX4810_Write_EEPROM(nullptr), VX4810_ERROR_WRITE_FAILED);
  EXPECT_TRUE(a.Writes().empty());
  EXPECT_TRUE(a.ReadAddresses().empty());
}

// Word 0 neither zero nor the signature: layout 2, the identity goes to the bank at 0x00.
TEST(LowBankImage, WriteGoesToTheLowBankWithTheShorterWait) {
  LibraryRig a("zk", [](hardware::Chip& chip) {
    chip.eeprom().bytes()[0] = 0x34;
    chip.eeprom().bytes()[1] = 0x12;
  });
  ASSERT_EQ(VX4810_OpenEEPROM(a.port.c_str()), VX4810_SUCCESS);
  a.Mark();
  const IdRecord id = Record(0x3A71, 0x0C17, "Low", "33333333");
  const machine::Ticks start = a.now();
  ASSERT_EQ(VX4810_Write_EEPROM(&id), VX4810_SUCCESS);
  const machine::Ticks end = a.now();
  VX4810_CloseEEPROM();

  EXPECT_EQ(Bytes(a.memory(), 0x00, 13), DescriptorHeader(0x3A71, 0x0C17, 0x6960));
  EXPECT_EQ(Bytes(a.memory(), 0x0D, 62), Block({0x3E, 0x03}, Units(u"Low", 30)));
  EXPECT_EQ(Bytes(a.memory(), 0x4B, 20), Block({0x12, 0x03}, Units(u"33333333", 9)));
  EXPECT_EQ(a.memory()[0x5F], 0x43);
  const std::vector<MemoryWrite> w = a.Writes();
  ASSERT_FALSE(w.empty());
  // This chip polls busy for 5 ms before each byte.
  constexpr machine::Ticks kSlack = 12 * kMs;
  ExpectBetween(w.front().time - a.LastReadTime(), 100 * kMs, kSlack, "probe to header");
  EXPECT_GE(end - start, 900 * kMs);
  EXPECT_LT(end - start, 1100 * kMs + 96 * kSlack);

  const rig::AdapterView view = a.Replug();
  EXPECT_EQ(view.vendor_id, 0x3A71);
  EXPECT_EQ(view.product_id, 0x0C17);
  EXPECT_EQ(view.product, u"Low");
  EXPECT_EQ(view.serial_number, u"33333333");
}

TEST(BlankImage, WriteIsRefusedWithNothingWritten) {
  LibraryRig a("qr", [](hardware::Chip& chip) {
    chip.eeprom().bytes()[0] = 0;
    chip.eeprom().bytes()[1] = 0;
  });
  ASSERT_EQ(VX4810_OpenEEPROM(a.port.c_str()), VX4810_SUCCESS);
  a.Mark();
  const IdRecord id = Record(0x3A71, 0x0C17, "Blank", "44444444");
  EXPECT_EQ(VX4810_Write_EEPROM(&id), VX4810_ERROR_BLANK_IMAGE);
  EXPECT_TRUE(a.Writes().empty());
  EXPECT_EQ(a.ReadAddresses(), (std::vector<uint16_t>{0x00, 0x01}));
  // The port stays open after a refused write.
  EXPECT_EQ(VX4810_OpenEEPROM(a.port.c_str()), VX4810_ERROR_ALREADY_OPEN);
  VX4810_CloseEEPROM();
}

// Chip type 5: the compact image at 0x00, one block after a 1,000 ms wait.
class CompactImage : public testing::Test {
 protected:
  ~CompactImage() override { VX4810_CloseEEPROM(); }
  void SetUp() override {
    ASSERT_EQ(VX4810_OpenEEPROM(a.port.c_str()), VX4810_SUCCESS);
    a.Mark();
  }
  LibraryRig a{"lm"};
};

TEST_F(CompactImage, WriteStoresTheBlockAfterTheWaitThenTheFlag) {
  const IdRecord id = Record(0x3A71, 0x0C17, "ignored", "SERIAL-NUMBER");
  const machine::Ticks start = a.now();
  ASSERT_EQ(VX4810_Write_EEPROM(&id), VX4810_SUCCESS);
  std::vector<uint8_t> expected = {0x2A, 0x5E, 0x71, 0x3A, 0x17, 0x0C,
                                   0x00, 0x03, 0x01, 0x00, 0x60, 0x69};
  // Eight characters and a terminating unit.
  const std::vector<uint8_t> serial = Units(u"SERIAL-N", 9);
  expected.insert(expected.end(), serial.begin(), serial.end());
  EXPECT_EQ(Bytes(a.memory(), 0x00, 30), expected);
  EXPECT_EQ(a.memory()[0x1E], 0x40);
  const std::vector<MemoryWrite> w = a.Writes();
  ASSERT_EQ(w.size(), 31u);
  EXPECT_EQ(w.back().address, 0x1E);
  ExpectBetween(w.front().time - start, 1000 * kMs, 12 * kMs, "call to block");
  // The image holds no product string: nothing else was read or written.
  EXPECT_TRUE(a.ReadAddresses().empty());

  const rig::AdapterView view = a.Replug();
  EXPECT_EQ(view.vendor_id, 0x3A71);
  EXPECT_EQ(view.product_id, 0x0C17);
  EXPECT_EQ(view.serial_number, u"SERIAL-N");
}

TEST_F(CompactImage, HandleWriteUsesItsFixedWordAndNoFlag) {
  const uint8_t flag_before = a.memory()[0x1E];
  VX4810_CloseEEPROM();
  HANDLE h = CreateFileA(("\\\\.\\" + a.port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const IdRecord id = Record(0x0BDA, 0x1234, "", "AB");
  ASSERT_EQ(VX4810_Write_EEPROM_H(h, &id), VX4810_SUCCESS);
  std::vector<uint8_t> expected = {0x2A, 0x5E, 0xDA, 0x0B, 0x34, 0x12,
                                   0x00, 0x03, 0x01, 0x00, 0x20, 0x69};
  const std::vector<uint8_t> serial = Units(u"AB", 9);
  expected.insert(expected.end(), serial.begin(), serial.end());
  EXPECT_EQ(Bytes(a.memory(), 0x00, 30), expected);
  EXPECT_EQ(a.memory()[0x1E], flag_before);
  EXPECT_EQ(a.Writes().size(), 30u);
  CloseHandle(h);
}

}  // namespace
}  // namespace vx::library::test
