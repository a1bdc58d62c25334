// vxhost eeprom: dumps and writes of the configuration EEPROM through the vendor requests on the
// adapter's COM port, observed in the chip model's memory and on the wire.
#include "eeprom_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hardware/chip.h"
#include "hardware/faults.h"
#include "host_run.h"

namespace vx::vxhost {
namespace {

// One adapter of `profile` with bytes 0xF8 to 0x10B seeded, as far as its memory reaches: 'A' to
// 'P' from 0xF8, then 00 7F 20 FF.
struct SeededRig {
  rig::Rig rig;
  explicit SeededRig(const char* profile = "qr") {
    rig::AdapterSpec spec;
    EXPECT_TRUE(ParseAdapterSpec(profile, spec));
    spec.prepare = [](hardware::Chip& chip) {
      std::vector<uint8_t> seed;
      for (uint8_t c = 'A'; c <= 'P'; ++c) seed.push_back(c);
      seed.insert(seed.end(), {0x00, 0x7F, 0x20, 0xFF});
      auto m = chip.eeprom().bytes();
      for (size_t i = 0; i < seed.size() && 0xF8 + i < m.size(); ++i) m[0xF8 + i] = seed[i];
    };
    rig.Plug(std::move(spec));
  }
  hardware::Chip& chip() { return rig.chip(0); }
};

struct Outcome {
  int result = -1;
  std::string out, err;
};

Outcome RunOn(rig::Rig& rig, const EepromOptions& options) {
  Outcome o;
  o.result = RunEepromOn(rig, options, TextSink::String(o.out), TextSink::String(o.err));
  return o;
}

EepromOptions Read(const char* address, const char* length) {
  EepromOptions options;
  options.address = address;
  options.length = length;
  return options;
}

EepromOptions Write(const char* address, const char* data) {
  EepromOptions options;
  options.write = true;
  options.address = address;
  options.data = data;
  return options;
}

// A dump across the two banks (0xFF to 0x100): address, 16 bytes, the ASCII column; the short
// last line keeps the column in place. --out writes the same bytes raw.
TEST(Eeprom, ReadDumpsTheSeededMemoryAcrossTheBanks) {
  SeededRig s;
  Outcome o = RunOn(s.rig, Read("0xF8", "20"));
  ASSERT_EQ(o.result, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "00F8  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  |ABCDEFGHIJKLMNOP|\n"
            "0108  00 7F 20 FF                                      |.. .|\n");

  const std::string path = ::testing::TempDir() + "eeprom_read.bin";
  EepromOptions to_file = Read("264", "3");  // 0x108
  to_file.out_file = path;
  o = RunOn(s.rig, to_file);
  ASSERT_EQ(o.result, 0) << o.err;
  EXPECT_EQ(o.out, "read 3 bytes from 0x0108 into " + path + "\n");
  std::ifstream in(path, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(raw, (std::vector<char>{0x00, 0x7F, 0x20}));
  std::remove(path.c_str());
}

// Without --length the dump runs to the memory's end: 512 bytes on type 4 end at 0x01F0's line,
// 256 on type 6 at 0x00F0's.
TEST(Eeprom, ReadWithoutALengthStopsAtTheMemorysEnd) {
  for (const auto& [profile, last_line] : {std::pair{"qr", "01F0 "}, std::pair{"ln", "00F0 "}}) {
    SeededRig s(profile);
    EepromOptions whole;
    whole.address = "0xE0";
    Outcome o = RunOn(s.rig, whole);
    ASSERT_EQ(o.result, 0) << profile << o.err;
    const size_t last = o.out.rfind('\n', o.out.size() - 2);
    EXPECT_EQ(o.out.substr(last + 1, 5), last_line) << profile << o.out;
  }
}

// A write across the banks reaches the chip's memory, and the read-back verifies it.
TEST(Eeprom, WriteIsReadBackAndVerified) {
  SeededRig s;
  Outcome o = RunOn(s.rig, Write("0xFC", "11 22:33,44 55 66"));
  ASSERT_EQ(o.result, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "wrote 6 bytes from 0x00FC, read back and verified\n");
  auto m = s.chip().eeprom().bytes();
  EXPECT_EQ(std::vector<uint8_t>(m.begin() + 0xFB, m.begin() + 0x103),
            (std::vector<uint8_t>{'D', 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 'K'}));
}

// A byte the memory does not take is reported at its address, the first that differs: here a
// memory that can only clear bits, all zero, keeps the 00 and drops the 12 and 34.
TEST(Eeprom, TheReadBackReportsTheFirstByteThatDiffers) {
  rig::Rig rig;
  rig::AdapterSpec spec;
  ASSERT_TRUE(ParseAdapterSpec("qr", spec));
  spec.prepare = [](hardware::Chip& chip) {
    chip.eeprom() =
        hardware::NonVolatileMemory(chip.eeprom().size(), 0x00, machine::Milliseconds(5),
                                    hardware::NonVolatileMemory::Programming::kClearOnly);
  };
  rig.Plug(std::move(spec));
  Outcome o = RunOn(rig, Write("0x10", "00 12 34"));
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.err, "vxhost eeprom: verify failed at 0x0011: wrote 12, read back 00\n");
  EXPECT_EQ(o.out, "");
}

// A failing request is reported with the Win32 error and its meaning, exit status 1.
TEST(Eeprom, AFailedRequestReportsTheWin32Error) {
  SeededRig s;
  s.chip().faults().Add(hardware::ControlFault{
      {0x40, 0x01, 0x0303, std::nullopt}, hardware::FaultAction::kStall, 0, hardware::kForever});
  Outcome o = RunOn(s.rig, Write("0x10", "AB"));
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.err,
            "vxhost eeprom: DeviceIoControl (EEPROM write) failed with error 31 (A device "
            "attached to the system is not functioning.)\n");
  EXPECT_EQ(o.out, "");
}

// Ranges the memory does not hold are refused before the port is opened: nothing reaches the
// chip. Type 6 has 256 bytes (the driver's own limit, 0x1FF, would let 0xF8 + 9 through).
TEST(Eeprom, AWritePastTheEndIsRefusedAndSendsNothing) {
  struct Case {
    const char* profile;
    const char* address;
    size_t bytes;
    const char* message;
  } cases[] = {
      {"ln", "0xF8", 9,
       "9 bytes from 0x00F8 run past the memory's end (256 bytes, last address 0x00FF)"},
      {"qr", "0xFF", 0x102,
       "258 bytes from 0x00FF run past the memory's end (512 bytes, last address 0x01FF)"},
      {"qr", "0x100", 1,
       "a write starts at 0xFF at the latest (the request carries a one-byte address)"},
      {"qr", "0x200", 1, "address 0x0200 is past the memory's end (512 bytes)"},
  };
  for (const Case& c : cases) {
    SeededRig s(c.profile);
    const size_t before = s.chip().log().controls.size();
    const std::vector<uint8_t> memory(s.chip().eeprom().bytes().begin(),
                                      s.chip().eeprom().bytes().end());
    Outcome o = RunOn(s.rig, Write(c.address, std::string(2 * c.bytes, '5').c_str()));
    EXPECT_EQ(o.result, 2) << c.profile << " " << c.address;
    EXPECT_EQ(o.err, std::string("vxhost eeprom: ") + c.message + "; nothing sent\n");
    EXPECT_EQ(s.chip().log().controls.size(), before) << c.address;
    EXPECT_EQ(
        std::vector<uint8_t>(s.chip().eeprom().bytes().begin(), s.chip().eeprom().bytes().end()),
        memory);
  }
  // The last byte of each memory can be written.
  SeededRig ln("ln");
  EXPECT_EQ(RunOn(ln.rig, Write("0xF8", "0102030405060708")).result, 0);
  EXPECT_EQ(ln.chip().eeprom().bytes()[0xFF], 0x08);
}

// Usage errors: exit status 2 before the machine boots.
TEST(Eeprom, UsageErrorsExitWithTwo) {
  struct Case {
    EepromOptions options;
    const char* message;
  } cases[] = {
      {Write("0x10", "ABC"), "bad --data \"ABC\" (pairs of hex digits)"},
      {Write("0x10", "A B"), "bad --data \"A B\" (pairs of hex digits)"},
      {Write("0x10g", "AB"), "bad --address \"0x10g\" (decimal or 0x hex, at most 0xFFFF)"},
      {Read("0x10000", "1"), "bad --address \"0x10000\" (decimal or 0x hex, at most 0xFFFF)"},
      {Read("0", "0"), "bad --length \"0\" (1 to 0xFFFF)"},
      {Read("0", "12a"), "bad --length \"12a\" (1 to 0xFFFF)"},
  };
  EepromOptions both = Write("0", "AB");
  both.in_file = "x.bin";
  EepromOptions neither = Write("0", "");
  neither.data.reset();
  for (const Case& c : cases) {
    std::string out, err;
    EXPECT_EQ(RunEeprom(c.options, TextSink::String(out), TextSink::String(err)), 2);
    EXPECT_EQ(err, std::string("vxhost eeprom: ") + c.message + " (see --help)\n");
    EXPECT_EQ(out, "");
  }
  for (const EepromOptions& options : {both, neither}) {
    std::string out, err;
    EXPECT_EQ(RunEeprom(options, TextSink::String(out), TextSink::String(err)), 2);
    EXPECT_EQ(err, "vxhost eeprom: write takes either --data or --in (see --help)\n");
  }
}

}  // namespace
}  // namespace vx::vxhost
