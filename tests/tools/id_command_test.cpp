// vxhost id: identities read and written through VX4810DLL on the simulated machine, observed in
// what the chips present after their re-plug, in the chip model's memory and in the log.
#include "id_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "hardware/chip.h"
#include "host_run.h"
#include "serial_pattern.h"

namespace vx::vxhost {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The -1 differs from each exit code the tests expect (0, 1 and 2), so a result that was not
// filled in fails the comparison.
struct Outcome {
  int result = -1;
  std::string out, err;
};

// A file that cannot be opened gives an empty list rather than an error; the callers' check of the
// line count then fails before any line is indexed.
std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Returns a copy. bytes() is a view into the chip's memory, through which a test below fills it,
// so a snapshot taken before a command has to be detached from it to show later changes.
std::vector<uint8_t> Eeprom(hardware::Chip& chip) {
  return {chip.eeprom().bytes().begin(), chip.eeprom().bytes().end()};
}

// Gives each test a directory of its own for the log and the bench state, a valid set of write
// options to vary, and two ways to run the command: on a rig the test holds, or on a machine made
// from the options.
class IdCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and the test's name keep test processes running side by side out of each
    // other's files.
    dir_ = fs::path(::testing::TempDir()) /
           ("vxhost_id_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier process with the same ID would break the tests: the command
    // appends to its log, and they count the log's lines.
    fs::remove_all(dir_);
    // The log's directory has to exist beforehand, as the command does not create it; a test below
    // relies on that to make the log fail to open.
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A complete, valid write. The number starts at 17, so with the default pattern the first
  // adapter gets "VX0017", the second "VX0018". Tests change single fields of the result to reach
  // one refusal at a time.
  IdOptions WriteOptions(const char* serial = "VX{:04}") {
    IdOptions options;
    options.write = true;
    options.vid = "0x3A71";
    options.pid = "0x0C17";
    options.product = "Bench Product";
    options.serial = serial;
    options.start = "17";
    options.log = log().string();
    return options;
  }

  // For tests that prepare the chips or look into their memory afterwards: the rig outlives the
  // command. The adapters are those already plugged in, so options.adapters stays empty.
  static Outcome On(rig::Rig& rig, const IdOptions& options) {
    Outcome o;
    o.result = RunIdOn(rig, options, TextSink::String(o.out), TextSink::String(o.err));
    return o;
  }

  // The machine lasts only for this call; whatever a later call should find has to pass through
  // options.state.
  static Outcome Run(const IdOptions& options) {
    Outcome o;
    o.result = RunId(options, TextSink::String(o.out), TextSink::String(o.err));
    return o;
  }

  fs::path log() const { return dir_ / "ids.jsonl"; }
  // SetUp does not create this directory; the first run that is given it as its state does.
  fs::path state() const { return dir_ / "bench"; }

  fs::path dir_;
};

TEST_F(IdCommand, WritesVerifiesAndLogsABatchOfFourAndTheNextRunReadsThemBack) {
  // A line written beforehand shows that the command appends to an existing log instead of
  // replacing it.
  std::ofstream(log()) << "{\"earlier\":true}\n";
  IdOptions options = WriteOptions();
  options.adapters = {"qr", "qr", "qr", "qr"};
  // Carries the chips' memories and the COM number assignments over to the second run below;
  // without it that run would start with factory-fresh chips on COM3 to COM6.
  options.state = state().string();
  Outcome write = Run(options);
  ASSERT_EQ(write.result, 0) << write.err;
  EXPECT_EQ(write.err, "");
  std::string expected;
  // The four factory identities hold COM3 to COM6. Each new identity counts as a new device and
  // takes the next free number: adapter 1 moves from COM3 to COM7, adapter 4 from COM6 to COM10.
  // The numbers 17 to 20 have two digits, so a literal "VX00" stands for the padding of {:04}.
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(17 + i);
    expected += "adapter " + std::to_string(i + 1) + ", COM" + std::to_string(3 + i) +
                ", chip type 4 (DRIVER_TYPE_VX4810QR)\n"
                "  old:       VID_5E2A&PID_4810, \"USB-Serial Controller D\", \"VX000001\"\n"
                "  write:     VID_3A71&PID_0C17, \"Bench Product\", \"VX00" +
                n +
                "\"\n"
                "  replugged: COM" +
                std::to_string(7 + i) + ", VID_3A71&PID_0C17, \"Bench Product\", \"VX00" + n +
                "\": verified\n";
  }
  expected += "written and verified: 4 of 4 adapters; log " + log().string() + "\n";
  EXPECT_EQ(write.out, expected);

  // The log: what was there, then one record per adapter in order, on the machine's clock.
  std::vector<std::string> lines = Lines(log());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "{\"earlier\":true}");
  const std::regex utc("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z");
  // Starting from 0 holds the first record to the same minimum as the others: even adapter 1 must
  // be logged later than 1100 ms on the machine's clock.
  int64_t last_ms = 0;
  for (int i = 0; i < 4; ++i) {
    // Index i + 1 skips the line that was there before the run.
    json record = json::parse(lines[i + 1]);
    EXPECT_TRUE(std::regex_match(record.at("time").get<std::string>(), utc)) << record.dump();
    const int64_t ms = record.at("machine_ms").get<int64_t>();
    // Each adapter takes its write's waits (100 + 4 x 200 + 200 ms) and a re-plug.
    EXPECT_GT(ms, last_ms + 1100);
    last_ms = ms;
    // The two clock values have been checked by form and by distance. With them removed, the rest
    // is compared as a whole, so a missing or an additional key fails as well.
    record.erase("time");
    record.erase("machine_ms");
    const std::string serial = "VX00" + std::to_string(17 + i);
    // Serves as both "requested" and "new": a verified record has the chip presenting exactly what
    // was asked for.
    const json wanted = {
        {"vid", 0x3A71}, {"pid", 0x0C17}, {"product", "Bench Product"}, {"serial", serial}};
    EXPECT_EQ(record, json({{"adapter", i + 1},
                            {"port", "COM" + std::to_string(3 + i)},
                            {"chip_type", 4},
                            {"old",
                             {{"vid", 0x5E2A},
                              {"pid", 0x4810},
                              {"product", "USB-Serial Controller D"},
                              {"serial", "VX000001"}}},
                            {"old_result", 0},
                            {"requested", wanted},
                            {"call", "VX4810_Write_EEPROM"},
                            {"result", 0},
                            {"meaning", "success"},
                            {"new", wanted},
                            {"port_after", "COM" + std::to_string(7 + i)},
                            {"verified", true}}));
  }

  // The next run on the same bench: the chips present what was written, under the ports the
  // machine gave the new devices; the library still reads the factory image at 0x00.
  IdOptions read;
  // The list has to name the chips the bench holds, in the same order; a state that does not match
  // the adapters ends the run.
  read.adapters = {"qr", "qr", "qr", "qr"};
  read.state = state().string();
  Outcome again = Run(read);
  ASSERT_EQ(again.result, 0) << again.err;
  for (int i = 0; i < 4; ++i) {
    const std::string block =
        "adapter " + std::to_string(i + 1) + ", COM" + std::to_string(7 + i) +
        ", chip type 4 (DRIVER_TYPE_VX4810QR)\n"
        "  library:   VID_5E2A&PID_4810, \"USB-Serial Controller D\", \"VX000001\"\n"
        "  presented: VID_3A71&PID_0C17, \"Bench Product\", \"VX00" +
        std::to_string(17 + i) + "\"\n";
    EXPECT_NE(again.out.find(block), std::string::npos) << again.out;
  }
}

// Three adapters with three outcomes: a normal write, a blank chip and one without a port. Each
// uses up its serial number even when refused, so adapter 3 is still offered "VX0019", and one
// refusal is enough for exit code 1.
TEST_F(IdCommand, TheLibrarysRefusalsShowTheirCodeAndMeaningAndTheBatchGoesOn) {
  rig::Rig rig;
  for (int i = 0; i < 3; ++i) {
    rig::AdapterSpec spec;
    ASSERT_TRUE(ParseAdapterSpec("qr", spec));
    if (i == 1) {
      spec.prepare = [](hardware::Chip& chip) {
        // Zeros, not the erased value 0xFF: a zero word at address 0 is what the library refuses
        // with code 15, while it does write to an erased memory, as the next test shows.
        std::fill(chip.eeprom().bytes().begin(), chip.eeprom().bytes().end(), 0);
      };
    }
    rig.Plug(std::move(spec));
  }
  // Index 2 is adapter 3. Plugged in and then removed, it stays in the batch but has no COM port.
  // It had already taken COM5, which is why adapter 1 comes back as COM6.
  rig.Unplug(2);  // no port to open
  Outcome o = On(rig, WriteOptions());
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "adapter 1, COM3, chip type 4 (DRIVER_TYPE_VX4810QR)\n"
            "  old:       VID_5E2A&PID_4810, \"USB-Serial Controller D\", \"VX000001\"\n"
            "  write:     VID_3A71&PID_0C17, \"Bench Product\", \"VX0017\"\n"
            "  replugged: COM6, VID_3A71&PID_0C17, \"Bench Product\", \"VX0017\": verified\n"
            "adapter 2, COM4, chip type 4 (DRIVER_TYPE_VX4810QR)\n"
            "  old:       VX4810_Read_EEPROM refused: 16 (the image does not start with the "
            "signature 0x5E2A)\n"
            "  write:     VID_3A71&PID_0C17, \"Bench Product\", \"VX0018\"\n"
            "  VX4810_Write_EEPROM refused: 15 (blank image: the word at address 0 is zero, "
            "there is no image to write over)\n"
            "adapter 3, no COM port\n"
            "  write:     VID_3A71&PID_0C17, \"Bench Product\", \"VX0019\"\n"
            "  VX4810_Open refused: 1 (the port could not be opened)\n"
            "written and verified: 1 of 3 adapters; log " +
                log().string() + "\n");
  EXPECT_EQ(Eeprom(rig.chip(1)), std::vector<uint8_t>(512, 0));  // nothing written

  std::vector<std::string> lines = Lines(log());
  ASSERT_EQ(lines.size(), 3u);
  json blank = json::parse(lines[1]);
  // A default json is null, and at() throws on a missing key, so this asks for the key to be
  // present with a null value.
  EXPECT_EQ(blank.at("old"), json());
  EXPECT_EQ(blank.at("old_result"), 16);
  EXPECT_EQ(blank.at("call"), "VX4810_Write_EEPROM");
  EXPECT_EQ(blank.at("result"), 15);
  EXPECT_EQ(blank.at("meaning"),
            "blank image: the word at address 0 is zero, there is no image to write over");
  EXPECT_EQ(blank.at("new"), json());
  EXPECT_EQ(blank.at("verified"), false);
  json gone = json::parse(lines[2]);
  EXPECT_EQ(gone.at("call"), "VX4810_Open");
  EXPECT_EQ(gone.at("result"), 1);
  EXPECT_EQ(gone.at("port"), "");
  EXPECT_EQ(gone.at("chip_type"), json());
  // Absent rather than null: the port did not open, so there was no read that could have a result.
  EXPECT_FALSE(gone.contains("old_result"));
  EXPECT_EQ(gone.at("requested").at("serial"), "VX0019");
}

// A chip that takes the write but presents its factory identity after the re-plug (it does not
// read its configuration memory at enumeration): the library succeeded, the check does not.
TEST_F(IdCommand, AChipThatPresentsAnotherIdentityAfterTheReplugIsNotVerified) {
  rig::Rig rig;
  rig::AdapterSpec spec;
  ASSERT_TRUE(ParseAdapterSpec("qr", spec));
  // Set before Plug, so that the chip already enumerates this way the first time. As its identity
  // stays the same across the re-plug, Windows sees the same device and it keeps COM3.
  spec.profile.image_kind = hardware::ImageKind::kNone;
  rig.Plug(std::move(spec));
  Outcome o = On(rig, WriteOptions());
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.out,
            "adapter 1, COM3, chip type 4 (DRIVER_TYPE_VX4810QR)\n"
            "  old:       VX4810_Read_EEPROM refused: 16 (the image does not start with the "
            "signature 0x5E2A)\n"
            "  write:     VID_3A71&PID_0C17, \"Bench Product\", \"VX0017\"\n"
            "  replugged: COM3, VID_5E2A&PID_4810, \"USB-Serial Controller D\", \"VX000001\": NOT "
            "VERIFIED (the chip presents another identity)\n"
            "written and verified: 0 of 1 adapters; log " +
                log().string() + "\n");
  // Its memory held no image (erased, word 0xFFFF at 0): the library wrote the bank at 0x00.
  EXPECT_EQ(rig.chip(0).eeprom().bytes()[0x00], 0x2A);
  // The IDs are stored low byte first from offset 2 of the image: 0x3A71 puts 0x71 here.
  EXPECT_EQ(rig.chip(0).eeprom().bytes()[0x02], 0x71);
  // Still erased, so the image went to the bank at 0x00 alone.
  EXPECT_EQ(rig.chip(0).eeprom().bytes()[0x60], 0xFF);
  std::vector<std::string> lines = Lines(log());
  ASSERT_EQ(lines.size(), 1u);
  json record = json::parse(lines[0]);
  // "result" is the library's return code and "verified" the comparison after the re-plug; the two
  // are independent, and "new" records what the chip presents, not what was requested.
  EXPECT_EQ(record.at("result"), 0);
  EXPECT_EQ(record.at("verified"), false);
  EXPECT_EQ(record.at("new").at("vid"), 0x5E2A);
  EXPECT_EQ(record.at("port_after"), "COM3");
}

// Two adapters are needed because some refusals depend on the whole batch: a number that outgrows
// the chip at the second adapter, or a serial number used twice. The cases share one rig, since
// none of them may change it.
TEST_F(IdCommand, OptionsAndSerialNumbersTheChipsCannotTakeAreRefusedBeforeAnythingIsWritten) {
  rig::Rig rig;
  for (int i = 0; i < 2; ++i) {
    rig::AdapterSpec spec;
    ASSERT_TRUE(ParseAdapterSpec("qr", spec));
    rig.Plug(std::move(spec));
  }
  const std::vector<uint8_t> before = Eeprom(rig.chip(0));
  struct Case {
    const char* name;
    // Alters a fresh copy of the valid options, so that the change is the only reason for the
    // refusal.
    std::function<void(IdOptions&)> change;
    std::string error;
  };
  const Case kCases[] = {
      {"serial too long", [](IdOptions& o) { o.serial = "VX{:08}"; },
       "the serial number \"VX00000017\" of adapter 1 cannot be written: it has 10 characters; the "
       "chip keeps 8; nothing written"},
      {"number grows too long",
       [](IdOptions& o) {
         // Adapter 1 would get "X9999999", whose 8 characters just fit; adapter 2 gets "X10000000"
         // with 9. The refusal must still come before adapter 1 is written, so all serial numbers
         // are checked ahead of the first write.
         o.serial = "X{}";
         o.start = "9999999";
       },
       "the serial number \"X10000000\" of adapter 2 cannot be written: it has 9 characters; the "
       "chip keeps 8; nothing written"},
      {"space in the serial", [](IdOptions& o) { o.serial = "VX {}"; },
       "the serial number \"VX 17\" of adapter 1 cannot be written: it holds a character other "
       "than printable ASCII (space and ',' excluded); nothing written"},
      {"the same serial twice", [](IdOptions& o) { o.serial = "VX1"; },
       "every adapter would get the serial number \"VX1\" (give the pattern a number field, e.g. "
       "\"VX{:04}\"); nothing written"},
      {"field without zero", [](IdOptions& o) { o.serial = "VX{:4}"; },
       "bad --serial \"VX{:4}\": unknown field \"{:4}\" (\"{}\" or \"{:0N}\", N from 1 to 8) (see "
       "--help)"},
      {"width 9", [](IdOptions& o) { o.serial = "{:09}"; },
       "bad --serial \"{:09}\": unknown field \"{:09}\" (\"{}\" or \"{:0N}\", N from 1 to 8) (see "
       "--help)"},
      {"open brace", [](IdOptions& o) { o.serial = "VX{"; },
       "bad --serial \"VX{\": a '{' at character 3 opens no field (see --help)"},
      {"lone close brace", [](IdOptions& o) { o.serial = "V}X{}"; },
       "bad --serial \"V}X{}\": a lone '}' at character 2 (write \"}}\" for a brace) (see --help)"},
      {"two fields", [](IdOptions& o) { o.serial = "{}{}"; },
       "bad --serial \"{}{}\": more than one number field (see --help)"},
      {"product too long", [](IdOptions& o) { o.product = std::string(31, 'P'); },
       "bad --product \"" + std::string(31, 'P') +
           "\" (1 to 30 printable ASCII characters) (see --help)"},
      {"product not ASCII", [](IdOptions& o) { o.product = "Caf\xC3\xA9"; },
       "bad --product \"Caf\xC3\xA9\" (1 to 30 printable ASCII characters) (see --help)"},
      {"vendor 0", [](IdOptions& o) { o.vid = "0"; },
       "bad --vid \"0\" (1 to 0xFFFF, decimal or 0x hex) (see --help)"},
      {"product ID too large", [](IdOptions& o) { o.pid = "0x10000"; },
       "bad --pid \"0x10000\" (0 to 0xFFFF, decimal or 0x hex) (see --help)"},
      {"no product ID", [](IdOptions& o) { o.pid.reset(); },
       "write needs --vid, --pid, --product and --serial (see --help)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    IdOptions options = WriteOptions();
    c.change(options);
    Outcome o = On(rig, options);
    EXPECT_EQ(o.err, "vxhost id: " + c.error + "\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.result, 2);
    EXPECT_EQ(Eeprom(rig.chip(0)), before);
  }
  // Checked once after all the cases: a refusal by any of them must come before the log is opened,
  // as opening it for writing would create the file.
  EXPECT_FALSE(fs::exists(log()));

  // Kept out of the table because the options themselves are valid: this failure comes from the
  // file system and gives exit code 1, not 2. The log is opened before the first write, so a batch
  // that cannot be recorded leaves the chips as they were.
  IdOptions unopenable = WriteOptions();
  unopenable.log = (dir_ / "missing" / "ids.jsonl").string();
  Outcome o = On(rig, unopenable);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.err, "vxhost id: cannot open the log " + *unopenable.log +
                       " (No such file or directory); nothing written\n");
  EXPECT_EQ(Eeprom(rig.chip(0)), before);
}

// The width in a field is a minimum: {:04} pads 17 to "0017" but leaves 12345 whole. Doubled
// braces are taken first, so "{{:04}}{}" holds the text "{:04}" and one field, and 7 gives
// "{:04}7". A pattern without a field, such as "SN", parses and ignores the number; refusing
// repeated serial numbers is left to the command.
TEST(SerialPattern, NumbersFillTheFieldAndBracesStandForThemselves) {
  struct Case {
    const char* pattern;
    uint64_t number;
    const char* serial;
  };
  const Case kCases[] = {
      {"VX{:04}", 17, "VX0017"},
      {"VX{:04}", 12345, "VX12345"},
      {"{}", 5, "5"},
      {"{:01}", 0, "0"},
      {"A{{B}}{:02}C", 3, "A{B}03C"},
      {"SN", 9, "SN"},
      {"{:08}", 1, "00000001"},
      {"N{}-X", 42, "N42-X"},
      // Text that a formatting routine would read as directives is text here.
      {"%s%n{}", 17, "%s%n17"},
      {"{{:04}}{}", 7, "{:04}7"},
  };
  for (const Case& c : kCases) {
    std::string error;
    std::optional<SerialPattern> pattern = ParseSerialPattern(c.pattern, error);
    // Has to stop the test on failure, because the next line dereferences the optional; the
    // parser's message is printed with the pattern.
    ASSERT_TRUE(pattern.has_value()) << c.pattern << ": " << error;
    EXPECT_EQ(FormatSerial(*pattern, c.number), c.serial) << c.pattern;
  }
}

}  // namespace
}  // namespace vx::vxhost
