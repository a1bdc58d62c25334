// Classic registers, the configuration EEPROM with its write cycle, identity images across
// re-plugging, and the memories and commands of the sibling families.
#include <gtest/gtest.h>

#include "chip_fixture.h"
#include "chip_protocol/identification.h"
#include "hardware/identity_image.h"

namespace vx::hardware::test {
namespace {

using usb::Handshake;

// Value 0x0302 asks for descriptor type 3 (string) at index 2, and 0x0409 is the US English
// language id.
std::u16string ProductString(ChipBench& b) {
  return StringOf(b.Request(0x80, 0x06, 0x0302, 0x0409, 255));
}
// The serial number is string index 3, fetched in the same way as the product.
std::u16string SerialString(ChipBench& b) {
  return StringOf(b.Request(0x80, 0x06, 0x0303, 0x0409, 255));
}
// Reads the ids from the device descriptor, where they sit little-endian at offsets 8 and 10:
// bytes 0x2A 0x5E make 0x5E2A. The full 18 bytes must arrive, because the indexing has no length
// check.
std::pair<int, int> VidPid(ChipBench& b) {
  const std::vector<uint8_t> d = b.Request(0x80, 0x06, 0x0100, 0, 18).data;
  return {d[8] | d[9] << 8, d[10] | d[11] << 8};
}

// Writes an image the way the programming library does: byte by byte through the registers.
void WriteImage(ChipBench& b, uint16_t base, const FactoryIdentity& id) {
  // The image is built in a buffer as large as the EEPROM, so that the buffer's offsets equal chip
  // addresses. The loop below then copies just the 0x5F bytes from `base` and leaves the other
  // bank alone.
  std::vector<uint8_t> image(b.chip.eeprom().size(), 0xFF);
  WriteDescriptorImage(image, base, id);
  for (uint16_t a = base; a < base + 0x5F; ++a) b.EepromWrite(a, image[a]);
}

// The write value carries the data in its high byte and the address in its low byte: 0xABC0 puts
// 0xAB at 0xC0. Bit 0 of register 0x8484 is the busy flag.
TEST(Eeprom, ByteWriteIsBusyForItsWriteCycleAndThenReadsBack) {
  ChipBench b(profiles::QR());
  // Taken before the write, so that any time the requests themselves use can be subtracted from
  // the wait below.
  const machine::Ticks start = b.machine.Now();
  ASSERT_EQ(b.Write(0x0303, 0xABC0).handshake, Handshake::kAck);
  EXPECT_EQ(b.ReadWord(0x8484) & 1, 1);
  // A second write during the cycle is refused; the first byte is not disturbed.
  EXPECT_EQ(b.Write(0x0303, 0xCDC1).handshake, Handshake::kStall);
  // Stops one tick short of the 4 ms cycle. A tick is 100 ns, so the cycle is 40,000 ticks and the
  // flag must still be set at 39,999.
  b.machine.RunFor(machine::Milliseconds(4) - (b.machine.Now() - start) - 1);
  EXPECT_EQ(b.ReadWord(0x8484) & 1, 1);
  b.machine.RunFor(1);
  EXPECT_EQ(b.ReadWord(0x8484) & 1, 0);
  EXPECT_EQ(b.EepromRead(0xC0), 0xAB);
  // 0xC1 is the address that the refused 0xCDC1 named; it must still be erased.
  EXPECT_EQ(b.chip.eeprom().bytes()[0xC1], 0xFF);
}

// Addresses 0xFF, 0x100 and 0x101 straddle the border between the register pairs. A write to 0x100
// that lost its ninth bit would land at 0x00 instead.
TEST(Eeprom, HighAddressesGoThroughTheSecondRegisterPair) {
  ChipBench b(profiles::QR());
  b.EepromWrite(0xFF, 0x11);
  b.EepromWrite(0x100, 0x22);
  b.EepromWrite(0x101, 0x33);
  EXPECT_EQ(b.chip.eeprom().bytes()[0x100], 0x22);
  EXPECT_EQ(b.EepromRead(0xFF), 0x11);
  EXPECT_EQ(b.EepromRead(0x100), 0x22);
  EXPECT_EQ(b.EepromRead(0x101), 0x33);
  // Beyond the 512 bytes: refused, nothing written.
  EXPECT_EQ(b.Write(0x0F0F, 0x0200).handshake, Handshake::kStall);
  // 0x0100 does not fit the one-byte address range of the first register pair, so it is refused
  // rather than cut to 0x00.
  EXPECT_EQ(b.Write(0x0404, 0x0100).handshake, Handshake::kStall);
}

// The same register numbers mean different things by family: refused on QN, a plain 16-bit port
// register on LN.
TEST(Eeprom, ChipsWithoutTheHighBankRefuseItsRegisters) {
  machine::Machine m;
  ChipBench qn(profiles::QN(), &m);
  EXPECT_EQ(qn.Write(0x0F0F, 0x0100).handshake, Handshake::kStall);
  EXPECT_EQ(qn.Read(0x8E8E).handshake, Handshake::kStall);
  ChipBench ln(profiles::LN(), &m);  // 0x0E/0x0F are the whole-port GPIO registers there
  EXPECT_EQ(ln.Write(0x0E0E, 0x0FF0).handshake, Handshake::kAck);
  EXPECT_EQ(ln.ReadWord(0x8E8E), 0x0FF0);
  // Taken as an EEPROM access, 0x0FF0 would have put 0x0F at 0xF0; the erased byte shows that the
  // write went to the port register alone.
  EXPECT_EQ(ln.chip.eeprom().bytes()[0xF0], 0xFF);
}

// The EEPROM keeps its content through power loss, unlike the registers, which go back to their
// defaults (see DcrDefaultsAndWrites).
TEST(Eeprom, DataPersistsAcrossReplugging) {
  ChipBench b(profiles::QN());
  b.EepromWrite(0xCF, 0xAA);
  b.Replug();
  b.Replug();
  EXPECT_EQ(b.EepromRead(0xCF), 0xAA);
}

// The chip chooses its identity when it is plugged in, not when the memory changes. With a valid
// image in both banks the high one wins; if its signature fails, the low one is used.
TEST(Identity, ImageInTheHighBankIsPresentedAfterReplugging) {
  ChipBench b(profiles::QR());
  EXPECT_EQ(VidPid(b), std::make_pair(0x5E2A, 0x4810));
  WriteImage(b, kBankHigh, profiles::ProductIdentity());
  EXPECT_EQ(VidPid(b), std::make_pair(0x5E2A, 0x4810));  // not before the next enumeration
  b.Replug();
  EXPECT_EQ(VidPid(b), std::make_pair(0x3A71, 0x0C17));
  EXPECT_EQ(ProductString(b), u"USB Serial Port");
  EXPECT_EQ(SerialString(b), u"11111111");
  EXPECT_EQ(b.chip.identity().source, IdentitySource::kBankHigh);
  // The factory image at 0x00 is still there; breaking the high bank's signature brings it back.
  b.EepromWrite(kBankHigh, 0x00);
  b.Replug();
  EXPECT_EQ(VidPid(b), std::make_pair(0x5E2A, 0x4810));
  EXPECT_EQ(b.chip.identity().source, IdentitySource::kBankLow);
}

// Starts from memory that holds no image, so the chip first reports kFactory as its source. QN has
// no high bank, which makes the low bank the place for an image.
TEST(Identity, ImageInTheLowBankOfAnErasedChip) {
  ChipProfile p = profiles::QN();
  // The preset has to be changed before the bench is built, since the chip takes its profile at
  // construction.
  p.memory_preset = MemoryPreset::kErased;
  ChipBench b(p);
  EXPECT_EQ(b.chip.identity().source, IdentitySource::kFactory);
  WriteImage(b, kBankLow, profiles::ProductIdentity());
  b.Replug();
  EXPECT_EQ(VidPid(b), std::make_pair(0x3A71, 0x0C17));
  EXPECT_EQ(b.chip.identity().source, IdentitySource::kBankLow);
}

// An image counts only if its string descriptor headers are present too; otherwise the chip falls
// back to the built-in identity.
TEST(Identity, BlankOrDamagedMemoryPresentsTheFactoryIdentity) {
  ChipProfile p = profiles::QR();
  p.memory_preset = MemoryPreset::kBlank;
  ChipBench b(p);
  EXPECT_EQ(VidPid(b), std::make_pair(0x5E2A, 0x4810));
  // Signature without the string descriptor headers: not an image.
  b.EepromWrite(0x00, 0x2A);
  // Together the four bytes read little-endian as 0x5E2A and 0x3A71. The second is the vendor id
  // of ProductIdentity, so a chip that trusted the signature alone could present it.
  b.EepromWrite(0x01, 0x5E);
  b.EepromWrite(0x02, 0x71);
  b.EepromWrite(0x03, 0x3A);
  b.Replug();
  EXPECT_EQ(VidPid(b), std::make_pair(0x5E2A, 0x4810));
  EXPECT_EQ(ProductString(b), u"USB-Serial Controller D");
}

// The compact layout has no product string, so that string still comes from the factory identity
// while the ids and the serial come from memory.
TEST(Identity, CompactImageGivesIdsAndSerialButKeepsTheFactoryProduct) {
  ChipBench b(profiles::LM());
  std::vector<uint8_t> image(b.chip.eeprom().size(), 0xFF);
  WriteCompactImage(image, profiles::ProductIdentity());
  // The compact image takes the first 0x1E = 30 bytes; the rest of the EEPROM is not written.
  for (uint16_t a = 0; a < 0x1E; ++a) b.EepromWrite(a, image[a]);
  b.Replug();
  EXPECT_EQ(VidPid(b), std::make_pair(0x3A71, 0x0C17));
  EXPECT_EQ(SerialString(b), u"11111111");
  EXPECT_EQ(ProductString(b), u"USB-Serial Controller");
}

// The DCRs are written at 0x0000 to 0x0002 and read back at the same number plus 0x80. DCR2
// differs by chip type: 0x44 on QN, 0x24 on the type 0 profile.
TEST(Registers, DcrDefaultsAndWrites) {
  machine::Machine m;
  ChipBench a(profiles::QN(), &m);
  EXPECT_EQ(a.ReadWord(0x0080), 0x01);
  EXPECT_EQ(a.ReadWord(0x0081), 0x00);
  EXPECT_EQ(a.ReadWord(0x0082), 0x44);
  ChipBench b(profiles::Type0Cdc(), &m);
  EXPECT_EQ(b.ReadWord(0x0082), 0x24);
  ASSERT_EQ(a.Write(0x0000, 0x0069).handshake, Handshake::kAck);
  ASSERT_EQ(a.Write(0x0001, 0x0007).handshake, Handshake::kAck);
  EXPECT_EQ(a.ReadWord(0x0080), 0x69);
  EXPECT_EQ(a.ReadWord(0x0081), 0x07);
  // Registers return to their defaults at the next power-up.
  a.Replug();
  EXPECT_EQ(a.ReadWord(0x0080), 0x01);
}

// Both chips acknowledge the write, so the handshake tells nothing; the difference shows only when
// the value is read back.
TEST(Registers, GenuineChipEchoesTheTestValueAndCounterfeitDoesNot) {
  machine::Machine m;
  ChipBench genuine(profiles::QR(), &m);
  ASSERT_EQ(genuine.Write(0x0606, chip_protocol::kEchoTestValue).handshake, Handshake::kAck);
  EXPECT_EQ(genuine.Read(0x8686).data[0], chip_protocol::kEchoTestValue);
  ChipBench fake(profiles::CounterfeitNoEcho(), &m);
  ASSERT_EQ(fake.Write(0x0606, chip_protocol::kEchoTestValue).handshake, Handshake::kAck);
  EXPECT_NE(fake.Read(0x8686).data[0], chip_protocol::kEchoTestValue);
}

// Which identification registers answer depends on the profile: QR returns values where LM stalls.
TEST(Registers, IdentificationAndVersionRegisters) {
  machine::Machine m;
  ChipBench qr(profiles::QR(), &m);
  EXPECT_EQ(qr.ReadWord(0x008C), 0x44);
  EXPECT_EQ(qr.ReadWord(0x008D), 0x31);
  EXPECT_EQ(qr.ReadWord(0x9494), 0x0044);
  ChipBench lm(profiles::LM(), &m);
  EXPECT_EQ(lm.Read(0x008C).handshake, Handshake::kStall);
  EXPECT_EQ(lm.Read(chip_protocol::kIdentityProbeValue).handshake, Handshake::kStall);
  ChipProfile stalls = profiles::LN();
  stalls.chip_version_stalls = true;
  // Listed by base number. The read form sets the top bit and repeats the byte, so 0x59 stalls at
  // 0xD9D9 and 0x6C at 0xECEC.
  stalls.stalled_command_registers = {0x59, 0x6C};
  ChipBench ln(stalls, &m);
  EXPECT_EQ(ln.ReadWord(chip_protocol::kIdentityProbeValue),
            chip_protocol::kAuthenticationSignature);
  EXPECT_EQ(ln.Read(0x9494).handshake, Handshake::kStall);
  EXPECT_EQ(ln.Read(0xD9D9).handshake, Handshake::kStall);
  EXPECT_EQ(ln.Read(0xECEC).handshake, Handshake::kStall);
  // 0x51 is not in the list, so its read form is answered, here with the register byte 0xD1
  // itself.
  EXPECT_EQ(ln.ReadWord(0xD1D1), 0x00D1);
}

// The read form of a pin register is its write form plus 0x8080: 0x0C0C is read at 0x8C8C. Rows
// with `present` false pair a register with a profile that lacks it, and both directions must
// stall.
TEST(Registers, PinRegistersExistOnlyWhereTheProfileHasThem) {
  const struct {
    ChipProfile profile;
    uint16_t write;
    uint16_t read;
    bool present;
  } cases[] = {
      {profiles::QR(), 0x0C0C, 0x8C8C, true},   {profiles::QN(), 0x0C0C, 0x8C8C, false},
      {profiles::LN(), 0x0D0D, 0x8D8D, true},   {profiles::LN(), 0x1010, 0x9090, true},
      {profiles::QR(), 0x1010, 0x9090, false},  {profiles::R450(), 0x1E1E, 0x9E9E, true},
      {profiles::R450(), 0x2020, 0xA0A0, true}, {profiles::LM(), 0x1D1D, 0x9D9D, true},
      {profiles::LN(), 0x1D1D, 0x9D9D, false},
  };
  for (const auto& c : cases) {
    // A new chip for each row keeps a value written in one row from satisfying the next.
    ChipBench b(c.profile);
    const Handshake expected = c.present ? Handshake::kAck : Handshake::kStall;
    EXPECT_EQ(b.Write(c.write, 0x1234).handshake, expected)
        << c.profile.name << std::hex << c.write;
    EXPECT_EQ(b.Read(c.read).handshake, expected) << c.profile.name << std::hex << c.read;
    // A stalled read returns no word to compare, so the value is checked just for registers that
    // exist.
    if (c.present) {
      EXPECT_EQ(b.ReadWord(c.read), 0x1234);
    }
  }
}

TEST(Registers, UndefinedRequestsAndMalformedFormsStall) {
  ChipBench b(profiles::QR());
  EXPECT_EQ(b.Read(0x8A8A).handshake, Handshake::kStall);      // undefined register
  EXPECT_EQ(b.Read(0x8485).handshake, Handshake::kStall);      // bytes not repeated
  EXPECT_EQ(b.Write(0x8484, 0).handshake, Handshake::kStall);  // read form written
  // The register and value are well formed here; the extra payload byte is what makes the request
  // invalid.
  EXPECT_EQ(b.Request(0x40, 0x01, 0x0505, 0x1311, 0, {1}).handshake, Handshake::kStall);
  // 0x42 is not a request this chip knows, and neither is 0x77 in the class request below.
  EXPECT_EQ(b.Request(0xC0, 0x42, 0, 0, 2).handshake, Handshake::kStall);
  EXPECT_EQ(b.Request(0x41, 0x01, 0x0606, 0).handshake, Handshake::kStall);  // interface recipient
  EXPECT_EQ(b.Request(0x21, 0x77, 0, 0).handshake, Handshake::kStall);
  EXPECT_EQ(b.Request(0xC0, 0x81, 0, 0, 1).handshake, Handshake::kStall);  // a Y request
  // Nothing of the above touched the memory.
  for (uint8_t byte : std::span(b.chip.eeprom().bytes()).subspan(0x60)) ASSERT_EQ(byte, 0xFF);
}

// A memory set stuck in its write cycle reads busy and refuses writes until it is released.
TEST(Memories, StuckBusyHoldsTheWriteCycle) {
  machine::Machine m;
  ChipBench classic(profiles::QR(), &m);
  // The flag is set directly, without a write, so the busy state below does not come from a real
  // cycle.
  classic.chip.eeprom().stuck_busy = true;
  EXPECT_EQ(classic.ReadWord(0x8484) & 1, 1);
  EXPECT_EQ(classic.Write(0x0303, 0xABC0).handshake, Handshake::kStall);
  classic.chip.eeprom().stuck_busy = false;
  // No time is run between release and this read: with no write pending, busy clears at once.
  EXPECT_EQ(classic.ReadWord(0x8484) & 1, 0);

  ChipBench y(profiles::VX4810Y(), &m);
  y.chip.otp().stuck_busy = true;
  y.chip.external_eeprom().stuck_busy = true;
  // Far longer than the 2 ms OTP cycle and the 5 ms EEPROM cycle, so a normal busy state would
  // have ended.
  y.machine.RunFor(machine::Milliseconds(100));
  EXPECT_EQ(y.Request(0xC0, 0x82, 0, 0, 1).data, std::vector<uint8_t>{1});
  EXPECT_EQ(y.Request(0xC0, 0x84, 0, 0, 1).data, std::vector<uint8_t>{1});
  EXPECT_EQ(y.Request(0x40, 0x82, 0x10, 0x5A).handshake, Handshake::kStall);
  EXPECT_EQ(y.Request(0x40, 0x84, 0x10, 0x5A).handshake, Handshake::kStall);
  // The refused writes must not have been stored for later either; both bytes are still erased.
  EXPECT_EQ(y.chip.otp().bytes()[0x10], 0xFF);
  EXPECT_EQ(y.chip.external_eeprom().bytes()[0x10], 0xFF);
}

// The DCRs answer their single-byte read forms 0x0080-0x0082 and the repeated forms
// 0x8080-0x8282 alike; 0x8383 stays the EEPROM data register.
TEST(Registers, DcrsAnswerTheRepeatedReadForm) {
  ChipBench b(profiles::QR());
  // 0x35 is written through the plain form and then read through both forms, which shows that they
  // reach one register.
  ASSERT_EQ(b.Write(0x0001, 0x0035).handshake, Handshake::kAck);
  EXPECT_EQ(b.ReadWord(0x8181), 0x35);
  EXPECT_EQ(b.ReadWord(0x0081), 0x35);
  // Compares the two forms with each other, so the check holds whatever defaults the profile has.
  EXPECT_EQ(b.ReadWord(0x8080), b.ReadWord(0x0080));
  EXPECT_EQ(b.ReadWord(0x8282), b.ReadWord(0x0082));
}

// Request 0x82 programs a byte, with the address in the value and the data in the index. The read
// with the same number returns the busy flag, and 0x83 reads the memory.
TEST(YGeneration, OtpProgramsOnceAndReportsBusy) {
  ChipBench b(profiles::VX4810Y());
  EXPECT_EQ(b.Read(chip_protocol::kIdentityProbeValue).handshake, Handshake::kStall);
  ASSERT_EQ(b.Request(0x40, 0x82, 0x10, 0x5A).handshake, Handshake::kAck);
  EXPECT_EQ(b.Request(0xC0, 0x82, 0, 0, 1).data, std::vector<uint8_t>{1});
  // Busy covers the whole memory: address 0x11 is refused although the running cycle is for 0x10.
  EXPECT_EQ(b.Request(0x40, 0x82, 0x11, 0x00).handshake, Handshake::kStall);
  b.machine.RunFor(machine::Milliseconds(2));
  EXPECT_EQ(b.Request(0xC0, 0x82, 0, 0, 1).data, std::vector<uint8_t>{0});
  // A second program can only clear bits.
  ASSERT_EQ(b.Request(0x40, 0x82, 0x10, 0xF0).handshake, Handshake::kAck);
  // Programming can only turn ones into zeros, so 0x5A followed by 0xF0 leaves 0x5A & 0xF0 = 0x50.
  // The 0xFF after it is address 0x11, whose write was refused.
  EXPECT_EQ(b.Request(0xC0, 0x83, 0x10, 0, 2).data, (std::vector<uint8_t>{0x50, 0xFF}));
  EXPECT_EQ(b.Request(0xC0, 0x83, 0x100, 0, 2).handshake, Handshake::kStall);
  // The hidden OTP answers only with its 0x7B00 index form.
  EXPECT_EQ(b.Request(0xC0, 0x7D, 0x1234, 0x7B00, 2).data, (std::vector<uint8_t>{'V', 'X'}));
  EXPECT_EQ(b.Request(0xC0, 0x7D, 0x1234, 0x0000, 2).handshake, Handshake::kStall);
}

// Request 0x84 writes a byte and, as a read, reports busy. Request 0x85 sets the address register
// and, as a read, returns data from there on.
TEST(YGeneration, External24C02ThroughItsAddressRegisterAndI2cAddress) {
  ChipBench b(profiles::VX4810Y());
  ASSERT_EQ(b.Request(0x40, 0x84, 0xFF, 0x12).handshake, Handshake::kAck);
  EXPECT_EQ(b.Request(0xC0, 0x84, 0, 0, 1).data, std::vector<uint8_t>{1});
  // Waits out the write cycle, since the next write would stall while the chip is busy.
  b.machine.RunFor(machine::Milliseconds(5));
  ASSERT_EQ(b.Request(0x40, 0x84, 0x00, 0x34).handshake, Handshake::kAck);
  // Starting at 0xFF makes a two-byte read cross the end of the 256-byte memory: 0x12 from 0xFF,
  // then 0x34 from 0x00.
  ASSERT_EQ(b.Request(0x40, 0x85, 0xFF, 0).handshake, Handshake::kAck);
  EXPECT_EQ(b.Request(0xC0, 0x85, 0, 0, 2).data, (std::vector<uint8_t>{0x12, 0x34}));  // wraps
  // 0x80 and 0x81 write and read a register space separate from the memories above.
  EXPECT_EQ(b.Request(0x40, 0x80, 0x20, 0x77).handshake, Handshake::kAck);
  EXPECT_EQ(b.Request(0xC0, 0x81, 0x20, 0, 1).data, std::vector<uint8_t>{0x77});
  // Choosing an I2C address succeeds even if no device answers there; the failure appears at the
  // next read.
  ASSERT_EQ(b.Request(0x40, 0x86, 0xA2, 100).handshake, Handshake::kAck);  // no EEPROM there
  EXPECT_EQ(b.Request(0xC0, 0x85, 0, 0, 1).handshake, Handshake::kStall);
}

// The memory has 1024 bytes: 0 to 767 are open to the ordinary write 0x82, and 768 to 1023 form
// the hidden area, which has its own request 0x7D. Ordinary reads may run over both.
TEST(Vx519x, MtpWithItsHiddenArea) {
  ChipBench b(profiles::VX519X());
  EXPECT_EQ(b.Request(0x40, 0x82, 0x10, 0, 0, {1, 2, 3}).handshake, Handshake::kAck);
  EXPECT_EQ(b.Request(0xC0, 0x82, 0x10, 0, 3).data, (std::vector<uint8_t>{1, 2, 3}));
  // The hidden area is written only through its own request.
  EXPECT_EQ(b.Request(0x40, 0x82, 767, 0, 0, {9, 9}).handshake, Handshake::kStall);
  EXPECT_EQ(b.Request(0x40, 0x7D, 768, 0, 0, {0xAB}).handshake, Handshake::kAck);
  EXPECT_EQ(b.Request(0xC0, 0x7D, 768, 0, 1).data, std::vector<uint8_t>{0xAB});
  // 767 and 1024 lie just outside the hidden area on either side.
  EXPECT_EQ(b.Request(0xC0, 0x7D, 767, 0, 1).handshake, Handshake::kStall);
  EXPECT_EQ(b.Request(0xC0, 0x7D, 1024, 0, 1).handshake, Handshake::kStall);
  // Two bytes remain from 1022 to the end at 1024, so a read of four is shortened instead of
  // refused.
  EXPECT_EQ(b.Request(0xC0, 0x82, 1022, 0, 4).data.size(), 2u);  // cut at the end
  // Erase resets a byte; the hidden area survives an erase of every address.
  for (uint16_t a = 0; a <= 768; ++a)
    ASSERT_EQ(b.Request(0x40, 0x83, a, 0).handshake, Handshake::kAck);
  EXPECT_EQ(b.chip.mtp().bytes()[0x10], 0xFF);
  // The loop above also sent an erase for 768. It was acknowledged, yet the hidden byte keeps its
  // value.
  EXPECT_EQ(b.chip.mtp().bytes()[768], 0xAB);
}

// These chips use a vendor request set of their own, with 16-bit register addresses, in place of
// the classic registers.
TEST(Vx519x, RegistersGpioAndResets) {
  ChipBench b(profiles::VX519X());
  EXPECT_EQ(b.Request(0x40, 0x80, 0xE012, 0x0034).handshake, Handshake::kAck);
  EXPECT_EQ(b.chip.Vx519xRegister(0xE012), 0x0034);
  // The register comes back as two bytes, low byte first: 0x0034 is read as 0x34, 0x00.
  EXPECT_EQ(b.Request(0xC0, 0x80, 0xE012, 0, 2).data, (std::vector<uint8_t>{0x34, 0}));
  EXPECT_EQ(b.Request(0x40, 0x84, 1, 2, 0, {1, 2, 3}).handshake, Handshake::kAck);
  EXPECT_EQ(b.Request(0xC0, 0x85, 1, 2, 3).data, (std::vector<uint8_t>{1, 2, 3}));
  // The GPIO request takes a three-byte payload; two bytes are refused.
  EXPECT_EQ(b.Request(0x40, 0x84, 1, 2, 0, {1, 2}).handshake, Handshake::kStall);
  for (uint8_t request : {0x90, 0x91, 0x96, 0x97}) {
    EXPECT_EQ(b.Request(0x40, request, 0, 1).handshake, Handshake::kAck);
    // The chip is new and gets each command once, so each count is 1; at() throws if a command was
    // not recorded.
    EXPECT_EQ(b.chip.commands_seen().at(request), 1);
  }
  EXPECT_EQ(b.Read(0x8686).handshake, Handshake::kStall);  // no classic registers
}

// The VX51XX commands are ordinary register writes that need 0x2A5E in the index; with another
// index they stall. VX58XX uses separate request numbers.
TEST(SiblingCommands, Vx51xxCommandWordsAndVx58xxEncapsulatedCommands) {
  machine::Machine m;
  ChipBench a(profiles::VX51XX(), &m);
  EXPECT_EQ(a.Write(profiles::kVx51xxEnableMassStorage, 0x2A5E).handshake, Handshake::kAck);
  EXPECT_TRUE(a.chip.mass_storage_enabled());
  // Each command word sets its own flag, so enabling mass storage must not request a firmware
  // update.
  EXPECT_FALSE(a.chip.firmware_update_requested());
  EXPECT_EQ(a.Write(profiles::kVx51xxForceFirmwareUpdate, 0x2A5E).handshake, Handshake::kAck);
  EXPECT_TRUE(a.chip.firmware_update_requested());
  EXPECT_EQ(a.Write(profiles::kVx51xxEnableMassStorage, 0x0000).handshake, Handshake::kStall);
  ChipBench b(profiles::VX58XX(), &m);
  EXPECT_EQ(b.Request(0xC0, 0xF1, 0, 0, 2).data.size(), 2u);
  EXPECT_EQ(b.Request(0xC0, 0xF1, 0x2A5E, 0x00A1, 16).data.size(), 16u);
  EXPECT_EQ(b.Request(0x40, 0xF4, 0, 0).handshake, Handshake::kAck);
  EXPECT_EQ(b.Request(0x40, 0xF6, 1, 0).handshake, Handshake::kAck);
  EXPECT_EQ(b.chip.commands_seen().at(0xF6), 1);
  ChipBench c(profiles::QR(), &m);
  // A QR chip refuses the VX58XX request, which shows that these commands depend on the profile.
  EXPECT_EQ(c.Request(0xC0, 0xF1, 0, 0, 2).handshake, Handshake::kStall);
}

}  // namespace
}  // namespace vx::hardware::test
