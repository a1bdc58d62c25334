// The vendor control requests through DeviceIoControl, by family: the pin shadows (GPIO12 words,
// the DCR2 pins, GP4-GP7 levels from the last write), failed preliminary reads, the key byte,
// the suspend time, the views and gates, parameters from a zero-padded copy and fixed-size reads
// through a scratch area, and the raw pipe reads.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "chip_protocol/request_keys.h"
#include "hardware/faults.h"
#include "vendor_port.h"
#include "wdf/host.h"

namespace vx::driver::test {
namespace {

using machine::Milliseconds;

// Control requests of one kind since the mark: (bmRequestType, bRequest, wValue).
std::vector<hardware::ControlRecord> Matching(const VendorPort& p, uint8_t type, uint16_t value) {
  std::vector<hardware::ControlRecord> out;
  for (const auto& r : p.s.Requests()) {
    if (r.setup.bmRequestType == type && r.setup.bRequest == 0x01 && r.setup.wValue == value) {
      out.push_back(r);
    }
  }
  return out;
}

void StallOnce(VendorPort& p, uint8_t type, uint16_t value) {
  p.s.chip.faults().Add(
      hardware::ControlFault{{type, 0x01, value, std::nullopt}, hardware::FaultAction::kStall});
}

// ---- GPIO12 (the whole-port pins of type 6: level register 0x0F, direction 0x0E) ----

TEST(VendorGpio12, PinsEightAndThirteenLiveInTheHighByte) {
  VendorPort p(6);
  ASSERT_NE(p.handle, INVALID_HANDLE_VALUE);
  // Pins 8 and 13 high, every other pin low.
  ASSERT_TRUE(Ok(p.Call(0x2224B8, {0x00, 0x21}, 0)));
  struct Pin {
    DWORD code;
    uint8_t level;
  };
  for (const Pin& pin :
       {Pin{0x22256C, 0}, Pin{0x22258C, 1}, Pin{0x222598, 0}, Pin{0x222600, 0}, Pin{0x222604, 1}}) {
    const VendorReply r = p.Call(pin.code, {}, 4);
    ASSERT_TRUE(Ok(r)) << std::hex << pin.code << " " << r.error;
    EXPECT_EQ(r.bytes, 1u);
    EXPECT_EQ(r.out[0], pin.level) << std::hex << pin.code;
  }
  // Setting pin 12 writes the word read with bit 12 added; the reply holds the word read.
  p.s.Mark();
  const VendorReply r = p.Call(0x2225F8, {1}, 2);
  ASSERT_TRUE(Ok(r));
  EXPECT_EQ(r.bytes, 2u);
  EXPECT_EQ(r.out, (std::vector<uint8_t>{0x00, 0x21}));
  const auto writes = Matching(p, 0x40, 0x0F0F);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].setup.wIndex, 0x3100);
  // Clearing pin 13 starts from the chip's word again.
  p.s.Mark();
  ASSERT_TRUE(Ok(p.Call(0x2225FC, {0}, 0)));
  ASSERT_EQ(Matching(p, 0x40, 0x0F0F).size(), 1u);
  EXPECT_EQ(Matching(p, 0x40, 0x0F0F)[0].setup.wIndex, 0x1100);
}

TEST(VendorGpio12, OutputEnableKeepsEveryOtherPinsDirection) {
  VendorPort p(6);
  ASSERT_TRUE(Ok(p.Call(0x2225F4, {1}, 0)));  // pin 13
  ASSERT_TRUE(Ok(p.Call(0x22252C, {7}, 0)));  // pin 8
  ASSERT_TRUE(Ok(p.Call(0x22250C, {1}, 0)));  // pin 0
  p.s.Mark();
  ASSERT_TRUE(Ok(p.Call(0x22252C, {0}, 0)));  // pin 8 off again
  const auto writes = Matching(p, 0x40, 0x0E0E);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].setup.wIndex, 0x2001);
}

// Pins 6, 7 and 9 write 0 to DCR2 first, which also clears the tri-state bit; others leave it.
TEST(VendorGpio12, PinsSixSevenAndNineClearDcr2First) {
  for (DWORD pin = 0; pin < 12; ++pin) {
    SCOPED_TRACE(pin);
    VendorPort p(6);
    ASSERT_TRUE(Ok(p.Call(0x2220D4, {0}, 0)));  // tri-state: DCR2 bit 6 set
    ASSERT_NE(p.s.chip.uart().dcr(2) & 0x40, 0);
    p.s.Mark();
    ASSERT_TRUE(Ok(p.Call(0x22250C + 4 * pin, {1}, 0)));
    const bool clears = pin == 6 || pin == 7 || pin == 9;
    const auto dcr = p.s.DcrWrites();
    if (clears) {
      ASSERT_EQ(dcr, (std::vector<std::pair<int, int>>{{2, 0}}));
      EXPECT_EQ(p.s.chip.uart().dcr(2), 0);
      // DCR2 goes first, the direction word after it.
      const auto requests = p.s.Requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].setup.wValue, 0x0E0E);
    } else {
      EXPECT_TRUE(dcr.empty());
      EXPECT_NE(p.s.chip.uart().dcr(2) & 0x40, 0);
    }
  }
}

// On a chip without the whole-port pins the direction request is refused and DCR2 stays.
TEST(VendorGpio12, PinSixOnAChipWithoutThePortKeepsDcr2) {
  VendorPort p(4);
  ASSERT_TRUE(Ok(p.Call(0x2220D4, {0}, 0)));  // tri-state: DCR2 bit 6 set
  const uint8_t dcr2 = p.s.chip.uart().dcr(2);
  ASSERT_NE(dcr2 & 0x40, 0);
  p.s.Mark();
  const VendorReply r = p.Call(0x222524, {1}, 2);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(p.s.Requests().empty());
  EXPECT_EQ(p.s.chip.uart().dcr(2), dcr2);
}

// A failed read of the port word sends nothing and is the request's status.
TEST(VendorGpio12, SetValueAfterAFailedReadSendsNothing) {
  VendorPort p(6);
  StallOnce(p, 0xC0, 0x8F8F);
  p.s.Mark();
  const VendorReply r = p.Call(0x22253C, {1, 0}, 2);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_TRUE(Matching(p, 0x40, 0x0F0F).empty());
}

// ---- GP2/GP3 and GP4-GP7 (type 4) ----

TEST(VendorGp23, SetValueChangesOneLevelOfTheLevelsRead) {
  VendorPort p(4);
  ASSERT_TRUE(Ok(p.Call(0x2220C0, {1}, 0)));  // GP3 high: the chip's levels were 0
  EXPECT_EQ(Matching(p, 0x40, 0x0D0D).back().setup.wIndex, 0x02);
  p.s.Mark();
  const VendorReply r = p.Call(0x2220BC, {1}, 2);  // GP2 high keeps GP3
  ASSERT_TRUE(Ok(r));
  EXPECT_EQ(r.bytes, 2u);
  EXPECT_EQ(r.out[0], 0x02);  // the level byte read
  EXPECT_EQ(Matching(p, 0x40, 0x0D0D).back().setup.wIndex, 0x03);
  // A failed read sends nothing and is the request's status.
  StallOnce(p, 0xC0, 0x8D8D);
  p.s.Mark();
  const VendorReply failed = p.Call(0x2220BC, {0}, 2);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_TRUE(Matching(p, 0x40, 0x0D0D).empty());
  // The get-value requests report one bit.
  const VendorReply gp3 = p.Call(0x2220C8, {}, 1);
  ASSERT_TRUE(Ok(gp3));
  EXPECT_EQ(gp3.out[0], 1);
}

// GP4_SET_VALUE starts from the levels last written, not from levels a get-value read.
TEST(VendorGp4567, SetValueStartsFromTheLastWrittenLevels) {
  VendorPort p(4);
  ASSERT_TRUE(Ok(p.Call(0x2225AC, {1}, 0)));  // GP4 high: 0x01 written
  EXPECT_EQ(Matching(p, 0x40, 0x0707).back().setup.wIndex, 0x01);
  // The chip's level register now reads 0x0E (set behind the pin requests' back).
  ASSERT_TRUE(Ok(p.Call(0x2220CC, {0x07, 0x07, 0x0E, 0x00}, 0)));
  const VendorReply gp5 = p.Call(0x2225C0, {}, 1);
  ASSERT_TRUE(Ok(gp5));
  EXPECT_EQ(gp5.out[0], 1);  // bit 1 of 0x0E
  p.s.Mark();
  ASSERT_TRUE(Ok(p.Call(0x2225B4, {1}, 0)));  // GP6 high
  const auto writes = Matching(p, 0x40, 0x0707);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].setup.wIndex, 0x05);  // 0x01 | 0x04, not 0x0E | 0x04
}

TEST(VendorGp4567, OutputEnableSetsTwoDirectionBitsPerPin) {
  VendorPort p(8);
  ASSERT_TRUE(Ok(p.Call(0x2225A8, {1}, 0)));  // GP7
  ASSERT_TRUE(Ok(p.Call(0x2225A0, {1}, 0)));  // GP5
  p.s.Mark();
  ASSERT_TRUE(Ok(p.Call(0x2225A8, {0}, 0)));
  ASSERT_EQ(Matching(p, 0x40, 0x0606).size(), 1u);
  EXPECT_EQ(Matching(p, 0x40, 0x0606)[0].setup.wIndex, 0x0C);
}

// ---- GP0/GP1 in DCR1 ----

TEST(VendorGp01, LevelsAreDcr1BitsSixAndSeven) {
  VendorPort p(4);
  ASSERT_TRUE(Ok(p.Call(0x22205C, {9}, 0)));  // GP1 level high
  EXPECT_NE(p.s.chip.uart().dcr(1) & 0x80, 0);
  const VendorReply gp1 = p.Call(0x222064, {}, 1);
  const VendorReply gp0 = p.Call(0x222060, {}, 1);
  ASSERT_TRUE(gp1.ok && gp0.ok);
  EXPECT_EQ(gp1.out[0], 1);
  EXPECT_EQ(gp0.out[0], 0);
}

// ---- Key byte ----

static_assert(chip_protocol::kVendorKeyByte != 0x54);

TEST(VendorKeyByte, OnlyTheKeyByteSendsTheCommand) {
  VendorPort p(hardware::profiles::VX51XX());
  ASSERT_NE(p.handle, INVALID_HANDLE_VALUE);
  for (uint8_t wrong : {uint8_t{0x54}, uint8_t{0x00}}) {
    const VendorReply r = p.Call(0x2225D8, {wrong}, 0);
    EXPECT_TRUE(Ok(r));
    EXPECT_TRUE(p.s.Requests().empty());
  }
  EXPECT_FALSE(p.s.chip.firmware_update_requested());
  ASSERT_TRUE(Ok(p.Call(0x2225D8, {chip_protocol::kVendorKeyByte}, 0)));
  EXPECT_TRUE(p.s.chip.firmware_update_requested());
  EXPECT_FALSE(p.s.chip.mass_storage_enabled());
  ASSERT_TRUE(Ok(p.Call(0x2225DC, {chip_protocol::kVendorKeyByte}, 0)));
  EXPECT_TRUE(p.s.chip.mass_storage_enabled());
  EXPECT_EQ(p.s.Requests().size(), 2u);
}

// ---- Suspend time ----

TEST(VendorSuspendTime, ZeroSecondsIsOneSecond) {
  VendorPort p(6);
  const VendorReply r = p.Call(0x2220D8, {0}, 2);
  ASSERT_TRUE(Ok(r));
  EXPECT_EQ(r.bytes, 2u);
  EXPECT_EQ(wdf::PowerView(p.s.port->DeviceObject).idle_timeout, Milliseconds(1000));
  ASSERT_TRUE(Ok(p.Call(0x2220D8, {9}, 0)));
  EXPECT_EQ(wdf::PowerView(p.s.port->DeviceObject).idle_timeout, Milliseconds(9000));
}

TEST(VendorSuspendTime, TypesBelowThreeSucceedWithoutEffect) {
  machine::Settings windows7;  // where type 2 is still served
  windows7.windows_major = 6;
  windows7.windows_minor = 1;
  windows7.windows_build = 7601;
  VendorPort old(windows7, 2);
  ASSERT_FALSE(old.s.bench.View(0).refused);
  const auto before = wdf::PowerView(old.s.port->DeviceObject).idle_timeout;
  const VendorReply r = old.Call(0x2220D8, {0}, 2);
  ASSERT_TRUE(Ok(r));
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_EQ(wdf::PowerView(old.s.port->DeviceObject).idle_timeout, before);
}

// ---- Views, gates and unlisted codes ----

// Set input-signal data takes its value through the output view.
TEST(VendorViews, SetInputSignalDataNeedsAnOutputBuffer) {
  VendorPort p(4);
  VendorReply r = p.Call(0x222084, {0x34, 0x12}, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_TRUE(p.s.Requests().empty());
  r = p.Call(0x222084, {0x34, 0x12}, 2);
  ASSERT_TRUE(Ok(r));
  EXPECT_EQ(r.bytes, 2u);
  ASSERT_EQ(Matching(p, 0x40, 0x0707).size(), 1u);
  EXPECT_EQ(Matching(p, 0x40, 0x0707)[0].setup.wIndex, 0x1234);
}

TEST(VendorViews, TheNoOperationCodeAndItsNeighbour) {
  VendorPort p(4);
  VendorReply r = p.Call(0x222030, {1, 2, 3}, 8);
  EXPECT_TRUE(Ok(r));
  EXPECT_EQ(r.bytes, 0u);
  r = p.Call(0x222034, {1, 2, 3}, 8);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  r = p.Call(0x223A90, {1}, 8);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(p.s.Requests().empty());
}

// The buffer is checked before the chip type; the set-CB rows check their second byte after it.
TEST(VendorViews, BufferFirstThenType) {
  VendorPort e(6);
  VendorReply r = e.Call(0x222090, {}, 0);  // D-generation read, no output buffer
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  r = e.Call(0x222070, {0x01}, 0);  // set CB1 with one byte on a type the gate refuses
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(e.s.Requests().empty());
}

TEST(VendorViews, SetControlBitsCheckTheSecondByteAfterTheGate) {
  VendorPort d(4);
  VendorReply r = d.Call(0x222070, {0x01}, 0);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_TRUE(d.s.Requests().empty());
  ASSERT_TRUE(Ok(d.Call(0x222070, {0x01, 0x00}, 0)));
  EXPECT_EQ(Matching(d, 0x40, 0x0E0E).size(), 1u);
}

// D-generation requests are served on type 4 and refused by the gate on type 6; E-generation
// requests the other way round, refused on type 4 by their operation; GET_CHIP_VERSION_E only on
// type 6 (type 10 serves the other E-generation requests).
TEST(VendorGates, DGenerationServedOnTypeFour) {
  VendorPort d(4);
  EXPECT_TRUE(Ok(d.Call(0x22208C, {0x03, 0x00}, 0)));
  EXPECT_EQ(Matching(d, 0x40, 0x0C0C).size(), 1u);
  d.s.Mark();
  VendorReply r = d.Call(0x2224B0, {0x03, 0x00}, 0);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  r = d.Call(0x2224E8, {}, 2);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(d.s.Requests().empty());
}

TEST(VendorGates, EGenerationServedOnTypeSix) {
  VendorPort e(6);
  VendorReply r = e.Call(0x22208C, {0x03, 0x00}, 0);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(e.s.Requests().empty());
  EXPECT_TRUE(Ok(e.Call(0x2224B0, {0x03, 0x00}, 0)));
  EXPECT_EQ(Matching(e, 0x40, 0x0E0E).size(), 1u);
  r = e.Call(0x2224E8, {}, 2);
  EXPECT_TRUE(Ok(r));
  EXPECT_EQ(r.bytes, 2u);
}

TEST(VendorGates, ChipVersionOnlyOnTypeSix) {
  VendorPort r450(10);
  VendorReply r = r450.Call(0x2224E8, {}, 2);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(r450.s.Requests().empty());
  EXPECT_TRUE(Ok(r450.Call(0x2224B0, {0x03, 0x00}, 0)));
  EXPECT_EQ(Matching(r450, 0x40, 0x1E1E).size(), 1u);
}

TEST(VendorGates, MtpVendorSetAndGetAreAlwaysRefused) {
  VendorPort p(hardware::profiles::VX519X());
  ASSERT_NE(p.handle, INVALID_HANDLE_VALUE);
  for (DWORD code : {0x222D24u, 0x222D28u}) {
    const VendorReply r = p.Call(code, {1, 2, 3, 4}, 4);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(r.bytes, 0u);
  }
  EXPECT_TRUE(p.s.Requests().empty());
}

// ---- Parameters from a zero-padded copy; fixed-size reads through a scratch area ----

TEST(VendorParameters, ShortInputsReadAsZeroPadded) {
  VendorPort p(4);
  ASSERT_TRUE(Ok(p.Call(0x2220D4, {0}, 0)));  // DCR2 bit 6 set
  ASSERT_NE(p.s.chip.uart().dcr(2), 0);
  // One byte of the four: wValue 0x0002 (DCR2), wIndex 0.
  p.s.Mark();
  ASSERT_TRUE(Ok(p.Call(0x22200C, {0x02}, 4)));
  auto requests = p.s.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].setup.wValue, 0x0002);
  EXPECT_EQ(requests[0].setup.wIndex, 0x0000);
  EXPECT_EQ(p.s.chip.uart().dcr(2), 0);
  // A one-byte start address with a two-byte output reads addresses 0x20 and 0x21.
  p.s.Mark();
  const VendorReply r = p.Call(0x22202C, {0x20}, 2);
  ASSERT_TRUE(Ok(r));
  EXPECT_EQ(r.bytes, 2u);
  std::vector<uint16_t> addresses;
  for (const auto& q : p.s.Requests()) {
    if (q.setup.bmRequestType == 0x40 && q.setup.wValue == 0x0404) {
      addresses.push_back(q.setup.wIndex);
    }
  }
  EXPECT_EQ(addresses, (std::vector<uint16_t>{0x20, 0x21}));
  EXPECT_EQ(r.out[0], *p.s.chip.eeprom().Read(0x20));
  EXPECT_EQ(r.out[1], *p.s.chip.eeprom().Read(0x21));
}

TEST(VendorParameters, ConfigurationMemoryWriteOfTheAddressAloneSendsNothing) {
  VendorPort p(4);
  const VendorReply r = p.Call(0x222028, {0x10}, 0);
  EXPECT_TRUE(Ok(r));
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_TRUE(p.s.Requests().empty());
}

TEST(VendorScratch, TwoByteRegistersIntoAOneByteBuffer) {
  VendorPort p(4);
  ASSERT_TRUE(Ok(p.Call(0x22207C, {0x5A, 0xA5}, 0)));  // input-signal configuration 0xA55A
  p.s.Mark();
  const VendorReply r = p.Call(0x222080, {}, 1);
  ASSERT_TRUE(Ok(r));
  EXPECT_EQ(r.bytes, 1u);
  EXPECT_EQ(r.out[0], 0x5A);
  ASSERT_EQ(p.s.Requests().size(), 1u);
  EXPECT_EQ(p.s.Requests()[0].setup.wLength, 2);
}

// The stall rule's word 0x0044 reaches a one-byte buffer as its low byte.
TEST(VendorScratch, StallWordIntoAOneByteBuffer) {
  VendorPort p(6);
  StallOnce(p, 0xC0, 0xD9D9);
  const VendorReply r = p.Call(0x2224F0, {}, 1);
  ASSERT_TRUE(Ok(r));
  EXPECT_EQ(r.bytes, 1u);
  EXPECT_EQ(r.out[0], 0x44);
}

TEST(VendorScratch, SixteenByteEncapsulatedReadIntoFourBytes) {
  VendorPort p(hardware::profiles::VX58XX());
  ASSERT_NE(p.handle, INVALID_HANDLE_VALUE);
  const VendorReply r = p.Call(0x222B00, {}, 4);
  ASSERT_TRUE(Ok(r));
  EXPECT_EQ(r.bytes, 4u);
  EXPECT_FALSE(r.wrote_past);
  ASSERT_EQ(p.s.Requests().size(), 1u);
  EXPECT_EQ(p.s.Requests()[0].setup.wLength, 16);
  EXPECT_EQ(p.s.Requests()[0].setup.bRequest, 0xF1);
}

// ---- Driver queries ----

TEST(VendorQueries, ChipTypeVersionAndFixedByte) {
  VendorPort p(9);
  VendorReply r = p.Call(0x222068, {}, 4);
  ASSERT_TRUE(Ok(r));
  EXPECT_EQ(r.bytes, 1u);
  EXPECT_EQ(r.out[0], 9);
  r = p.Call(0x2220A4, {}, 1);
  EXPECT_EQ(r.out[0], 1);
  r = p.Call(0x222190, {}, 1);
  EXPECT_EQ(r.out[0], 0xA7);
  r = p.Call(0x222000, {}, 18);
  ASSERT_TRUE(Ok(r));
  EXPECT_EQ(r.bytes, 18u);
  EXPECT_EQ(r.out[0], 18);    // bLength
  EXPECT_EQ(r.out[1], 0x01);  // device descriptor
  EXPECT_TRUE(p.s.Requests().empty());
}

TEST(VendorQueries, ConfigurationDescriptorAndStrings) {
  VendorPort p(4);
  VendorReply r = p.Call(0x222004, {}, 1);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  r = p.Call(0x222004, {}, 255);
  ASSERT_TRUE(Ok(r));
  EXPECT_EQ(r.out[1], 0x02);  // configuration descriptor
  EXPECT_EQ(r.bytes, static_cast<DWORD>(r.out[2] | r.out[3] << 8));
  // The product string, index 2 of this chip, without its header.
  const std::u16string product = u"USB-Serial Controller D";
  r = p.Call(0x222008, {2}, 128);
  ASSERT_TRUE(Ok(r));
  ASSERT_EQ(r.bytes, 2 * product.size());
  std::u16string got(product.size(), u'\0');
  std::memcpy(got.data(), r.out.data(), r.bytes);
  EXPECT_EQ(got, product);
}

// ---- Raw pipes ----

// A raw bulk-in read on a quiet line gives up after the pipe time-out, and the port's own reader
// goes on receiving afterwards.
TEST(VendorRawPipes, BulkInReadTimesOutOnAQuietLine) {
  VendorPort p(4);
  const auto start = p.s.bench.machine.Now();
  const VendorReply r = p.Call(0x22201C, {}, 8);
  const auto took = p.s.bench.machine.Now() - start;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  EXPECT_EQ(r.bytes, 0u);
  EXPECT_GE(took, Milliseconds(1000));
  EXPECT_LT(took, Milliseconds(1100));
}

// The port recycle makes the device leave and come back as a new instance, whatever the buffer
// holds; the bus reset does so only with the key byte.
struct RecycleCase {
  DWORD code;
  uint8_t byte;
  bool cycles;
};

class VendorRecycle : public ::testing::TestWithParam<RecycleCase> {};

TEST_P(VendorRecycle, CyclesThePortAsTheRowSays) {
  const RecycleCase& c = GetParam();
  VendorPort p(4);
  p.s.bench.Settle();
  const size_t nodes = p.s.bench.Nodes().size();
  const VendorReply r = p.Call(c.code, {c.byte}, 0);
  EXPECT_TRUE(Ok(r));
  EXPECT_EQ(r.bytes, 0u);
  p.s.bench.Settle();
  EXPECT_EQ(p.s.bench.Nodes().size() > nodes, c.cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, VendorRecycle,
    ::testing::Values(RecycleCase{0x222AF0, 0x00, true}, RecycleCase{0x222AF0, 0x54, true},
                      RecycleCase{0x222668, 0x54, false},
                      RecycleCase{0x222668, chip_protocol::kVendorKeyByte, true}));

}  // namespace
}  // namespace vx::driver::test
