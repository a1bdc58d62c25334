// The bench state: what one machine and its adapters leave in the state directory, the next
// machine finds; files that are not a whole bench state of this version are refused untouched.
#include "rig/bench_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hardware/chip.h"
#include "hardware/identity_image.h"
#include "hardware/profiles.h"
#include "io/ports_installer.h"
#include "kernel/registry.h"
#include "kernel/registry_hive.h"
#include "rig/rig.h"

namespace vx::rig {
namespace {

namespace fs = std::filesystem;

constexpr char kBenchKey[] = "\\Registry\\Machine\\SOFTWARE\\Bench";
constexpr char kSerialComm[] = "\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr char kServiceEnum[] =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\QVUART64\\Enum";
constexpr char kVersionKey[] =
    "\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The bench's directory, new for each test and removed after it.
class BenchStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("bench_state_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file() const { return dir_ / kBenchStateFile; }

  AdapterSpec Qr(std::function<void(hardware::Chip&)> prepare = {}) {
    AdapterSpec spec;
    spec.profile = hardware::profiles::QR();
    spec.prepare = std::move(prepare);
    return spec;
  }

  // One run that plugs a QR chip and saves: a valid state file to spoil.
  void SaveOneRun() {
    BenchState state = BenchState::Open(dir_);
    Rig rig({}, &state);
    rig.Plug(Qr());
    rig.SaveState();
  }

  fs::path dir_;
};

// A pattern of its own in each memory, so that swapped or shifted memories show.
void FillPattern(hardware::NonVolatileMemory& memory, uint8_t seed) {
  std::span<uint8_t> bytes = memory.bytes();
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
}

std::vector<uint8_t> BytesOf(hardware::NonVolatileMemory& memory) {
  return {memory.bytes().begin(), memory.bytes().end()};
}

TEST_F(BenchStateTest, RegistryAndEveryChipMemoryComeBackInTheNextMachine) {
  hardware::FactoryIdentity written = hardware::profiles::ProductIdentity();
  written.serial = u"BENCH042";
  std::array<std::vector<uint8_t>, 5> run1;
  {
    BenchState state = BenchState::Open(dir_);
    EXPECT_TRUE(state.fresh());
    Rig rig({}, &state);
    rig.Plug(Qr([&](hardware::Chip& chip) {
      FillPattern(chip.eeprom(), 1);
      FillPattern(chip.otp(), 2);
      FillPattern(chip.hidden_otp(), 3);
      FillPattern(chip.external_eeprom(), 4);
      FillPattern(chip.mtp(), 5);
      hardware::WriteDescriptorImage(chip.eeprom().bytes(), hardware::kBankHigh, written);
    }));
    kernel::Registry& hive = rig.machine().Component<kernel::Registry>();
    hive.SetString(kBenchKey, "Operator", "Ada");
    hive.SetDword(kBenchKey, "Station", 7);
    hive.SetBinary(kBenchKey, "Blob", {0x00, 0xFF, 0x5A});
    hive.SetMultiString(kBenchKey, "Lines", {"one", "two"});
    hive.CreateKey(std::string(kBenchKey) + "\\Empty");
    EXPECT_EQ(rig.View(0).port_name, "COM3");
    hardware::Chip& chip = rig.chip(0);
    run1 = {BytesOf(chip.eeprom()), BytesOf(chip.otp()), BytesOf(chip.hidden_otp()),
            BytesOf(chip.external_eeprom()), BytesOf(chip.mtp())};
    rig.SaveState();
  }

  BenchState state = BenchState::Open(dir_);
  EXPECT_FALSE(state.fresh());
  Rig rig({}, &state);
  rig.Plug(Qr());
  rig.Plug(Qr());  // a position the bench has never seen: a chip as it left the factory
  hardware::Chip& chip = rig.chip(0);
  EXPECT_EQ(BytesOf(chip.eeprom()), run1[0]);
  EXPECT_EQ(BytesOf(chip.otp()), run1[1]);
  EXPECT_EQ(BytesOf(chip.hidden_otp()), run1[2]);
  EXPECT_EQ(BytesOf(chip.external_eeprom()), run1[3]);
  EXPECT_EQ(BytesOf(chip.mtp()), run1[4]);
  EXPECT_EQ(chip.mtp().bytes()[1023], static_cast<uint8_t>(1023 * 7 + 5));

  // The chip presents the identity its memory holds, and the machine knows the device: the same
  // instance key, so the same COM number; the new adapter gets the next one.
  AdapterView v = rig.View(0);
  EXPECT_EQ(v.vendor_id, 0x3A71);
  EXPECT_EQ(v.product_id, 0x0C17);
  EXPECT_EQ(v.serial_number, u"BENCH042");
  EXPECT_EQ(v.port_name, "COM3");
  EXPECT_EQ(rig.View(1).port_name, "COM4");
  EXPECT_EQ(rig.View(1).serial_number, u"VX000001");
  EXPECT_EQ(BytesOf(rig.chip(1).mtp()), std::vector<uint8_t>(1024, 0xFF));

  const kernel::Registry& hive = rig.machine().Component<kernel::Registry>();
  EXPECT_EQ(hive.GetString(kBenchKey, "Operator"), "Ada");
  EXPECT_EQ(hive.GetDword(kBenchKey, "Station"), 7u);
  EXPECT_EQ(hive.GetBinary(kBenchKey, "Blob"), (std::vector<uint8_t>{0x00, 0xFF, 0x5A}));
  EXPECT_EQ(hive.GetMultiString(kBenchKey, "Lines"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(hive.SubkeyNames(kBenchKey), std::vector<std::string>{"Empty"});
  EXPECT_EQ(hive.ValueNames(kBenchKey),
            (std::vector<std::string>{"Operator", "Station", "Blob", "Lines"}));
}

TEST_F(BenchStateTest, HardwareAndServiceEnumKeysAreRebuiltNotStored) {
  std::vector<uint8_t> com_db;
  {
    BenchState state = BenchState::Open(dir_);
    Rig rig({}, &state);
    rig.Plug(Qr());
    const kernel::Registry& hive = rig.machine().Component<kernel::Registry>();
    ASSERT_EQ(hive.GetString(kSerialComm, "\\Device\\VornelixSerial0"), "COM3");
    ASSERT_EQ(hive.GetDword(kServiceEnum, "Count"), 1u);
    com_db = *hive.GetBinary(io::kComNameArbiterKey, "ComDB");
    rig.SaveState();
    size_t hardware_keys = 0, com_db_keys = 0;
    for (const StoredKey& key : state.registry()) {
      if (IsVolatileRegistryKey(key.path)) ++hardware_keys;
      if (kernel::UpcaseName(key.path) ==
          u"\\REGISTRY\\MACHINE\\SYSTEM\\CURRENTCONTROLSET\\CONTROL\\COM NAME ARBITER") {
        ++com_db_keys;
      }
    }
    EXPECT_EQ(hardware_keys, 0u);
    EXPECT_EQ(com_db_keys, 1u);
  }
  BenchState state = BenchState::Open(dir_);
  Rig rig({}, &state);  // no adapter plugged in this run
  const kernel::Registry& hive = rig.machine().Component<kernel::Registry>();
  EXPECT_TRUE(hive.KeyExists("\\Registry\\Machine\\HARDWARE\\DEVICEMAP"));
  EXPECT_FALSE(hive.KeyExists(kSerialComm));
  EXPECT_FALSE(hive.KeyExists(kServiceEnum));
  EXPECT_EQ(hive.GetBinary(io::kComNameArbiterKey, "ComDB"), com_db);
  EXPECT_EQ(com_db[0], 0x04);  // COM3 stays claimed
}

TEST(BenchStateVolatileKeys, HardwareAndEveryServicesEnumKey) {
  struct Case {
    std::u16string_view path;
    bool is_volatile;
  };
  const Case kCases[] = {
      {u"\\REGISTRY\\MACHINE\\HARDWARE", true},
      {u"\\Registry\\Machine\\Hardware\\DeviceMap\\SERIALCOMM", true},
      {u"\\REGISTRY\\MACHINE\\HARDWAREX", false},
      {u"\\REGISTRY\\MACHINE\\SOFTWARE", false},
      {u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\QVUART64\\Enum", true},
      {u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\QVUART64\\enum\\x", true},
      {u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\QVUART64", false},
      {u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\QVUART64\\Enumerator", false},
      {u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\QVUART64\\Parameters\\Enum",
       false},
      {u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsVolatileRegistryKey(c.path), c.is_volatile)
        << std::string(c.path.begin(), c.path.end());
  }
}

TEST_F(BenchStateTest, TheMachineSettingsSayWhichWindowsRunsOverStoredValues) {
  {
    BenchState state = BenchState::Open(dir_);
    Rig rig({}, &state);
    rig.machine().Component<kernel::Registry>().SetString(kVersionKey, "RegisteredOwner", "Lab");
    rig.SaveState();
  }
  BenchState state = BenchState::Open(dir_);
  machine::Settings settings;
  settings.windows_build = 19045;
  Rig rig(settings, &state);
  const kernel::Registry& hive = rig.machine().Component<kernel::Registry>();
  EXPECT_EQ(hive.GetString(kVersionKey, "CurrentBuildNumber"), "19045");
  EXPECT_EQ(hive.GetString(kVersionKey, "RegisteredOwner"), "Lab");
}

TEST_F(BenchStateTest, StampedIdentityAppliesToANewChipOnly) {
  {
    BenchState state = BenchState::Open(dir_);
    Rig rig({}, &state);
    AdapterSpec spec = Qr();
    spec.stamped_identity = hardware::profiles::ProductIdentity();
    rig.Plug(spec);
    ASSERT_EQ(rig.View(0).product_id, 0x0C17);
    rig.SaveState();
  }
  BenchState state = BenchState::Open(dir_);
  Rig rig({}, &state);
  AdapterSpec spec = Qr();
  hardware::FactoryIdentity other = hardware::profiles::ProductIdentity();
  other.product_id = 0x1234;
  spec.stamped_identity = other;
  rig.Plug(spec);
  EXPECT_EQ(rig.View(0).product_id, 0x0C17);
}

TEST_F(BenchStateTest, AnotherChipAtAStoredPositionIsRefusedAndShelvedChipsAreKept) {
  {
    BenchState state = BenchState::Open(dir_);
    Rig rig({}, &state);
    rig.Plug(Qr());
    AdapterSpec ln;
    ln.profile = hardware::profiles::LN();
    rig.Plug(ln);
    rig.SaveState();
  }
  {
    BenchState state = BenchState::Open(dir_);
    Rig rig({}, &state);
    rig.Plug(Qr());
    AdapterSpec r450;
    r450.profile = hardware::profiles::R450();
    try {
      rig.Plug(r450);
      FAIL() << "plugged";
    } catch (const BenchStateError& e) {
      EXPECT_EQ(std::string(e.what()),
                "bench state " + dir_.string() +
                    ": adapter 2 is a \"R450\" chip, but the bench holds a \"LN\" chip there "
                    "(name the adapters the bench holds, in their order, or use another state "
                    "directory)");
    }
    EXPECT_EQ(rig.adapter_count(), 1u);
    rig.SaveState();  // one adapter in this run: the second stays on the shelf
  }
  BenchState state = BenchState::Open(dir_);
  ASSERT_EQ(state.chips().size(), 2u);
  EXPECT_EQ(state.chips().at(0).profile, "QR");
  EXPECT_EQ(state.chips().at(1).profile, "LN");
  EXPECT_EQ(state.chips().at(1).chip_type, 6);
}

TEST_F(BenchStateTest, ASecondRunOnTheSameBenchIsRefusedWhileTheFirstHoldsIt) {
  {
    BenchState first = BenchState::Open(dir_);
    try {
      BenchState::Open(dir_);
      FAIL() << "opened twice";
    } catch (const BenchStateError& e) {
      EXPECT_EQ(std::string(e.what()), "bench state " + dir_.string() + ": in use by another run");
    }
  }
  EXPECT_NO_THROW(BenchState::Open(dir_));
}

// CRC-32 as the file carries it, to build files whose checksum is right and content wrong.
std::string Crc32Hex(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  char text[16];
  std::snprintf(text, sizeof text, "%08X", ~crc);
  return text;
}

TEST_F(BenchStateTest, FilesThatAreNotAWholeBenchStateAreRefusedAndLeftAsTheyAre) {
  SaveOneRun();
  const std::string valid = ReadFile(file());
  ASSERT_NE(valid.find("\"format\": \"vx4810-bench-state\""), std::string::npos);
  auto replaced = [&valid](const std::string& from, const std::string& to) {
    std::string text = valid;
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // A content whose checksum is right: only its structure is wrong.
  auto resealed = [](const std::string& content) {
    return "{\"content\":" + content + ",\"crc32\":\"" + Crc32Hex(content) +
           "\",\"format\":\"vx4810-bench-state\",\"version\":1}";
  };
  const std::string where = "bench state " + file().string() + ": ";
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case kCases[] = {
      {"truncated", valid.substr(0, valid.size() / 2),
       "corrupt or truncated (not a complete JSON document)"},
      {"empty", "", "corrupt or truncated (not a complete JSON document)"},
      {"foreign JSON", "{\"name\": \"something else\", \"version\": 1}\n",
       "a foreign file, not a bench state (no format \"vx4810-bench-state\")"},
      {"foreign format name", replaced("vx4810-bench-state", "vx4810-bench-stat"),
       "a foreign file, not a bench state (no format \"vx4810-bench-state\")"},
      {"newer version", replaced("\"version\": 1", "\"version\": 2"),
       "written by a newer version (format version 2; this one reads version 1)"},
      {"no version", replaced("\"version\": 1", "\"versio\": 1"),
       "corrupt (no valid format version)"},
      {"one memory byte changed", replaced("\"mtp\": \"FF", "\"mtp\": \"FE"),
       "corrupt (its checksum does not match its content)"},
      {"registry not a list", resealed("{\"adapters\":[],\"registry\":\"x\"}"),
       "corrupt (\"registry\" is not a list)"},
      {"memory missing",
       resealed("{\"adapters\":[{\"adapter\":1,\"chip_type\":4,\"memories\":{},"
                "\"profile\":\"QR\"}],\"registry\":[]}"),
       "corrupt (\"eeprom\" is missing)"},
      {"odd hex",
       resealed("{\"adapters\":[{\"adapter\":1,\"chip_type\":4,\"memories\":{\"eeprom\":"
                "\"ABC\"},\"profile\":\"QR\"}],\"registry\":[]}"),
       "corrupt (eeprom has an odd number of digits)"},
      {"key path outside the registry",
       resealed("{\"adapters\":[],\"registry\":[{\"key\":\"\\\\Device\",\"values\":[]}]}"),
       "corrupt (a key path is not a registry path)"},
      {"adapter 0", resealed("{\"adapters\":[{\"adapter\":0}],\"registry\":[]}"),
       "corrupt (adapter 0 is not a new position from 1)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(file(), c.text);
    try {
      BenchState::Open(dir_);
      ADD_FAILURE() << "accepted";
    } catch (const BenchStateError& e) {
      EXPECT_EQ(std::string(e.what()), where + c.error);
    }
    EXPECT_EQ(ReadFile(file()), c.text);
    EXPECT_FALSE(fs::exists(dir_ / "bench-state.json.new"));
  }
}

TEST_F(BenchStateTest, AFailedSaveLeavesTheOldStateWhole) {
  SaveOneRun();
  const std::string before = ReadFile(file());
  fs::create_directory(dir_ / "bench-state.json.new");  // the new file cannot be created
  BenchState state = BenchState::Open(dir_);
  Rig rig({}, &state);
  rig.Plug(Qr([](hardware::Chip& chip) { chip.eeprom().bytes()[0x1FF] = 0x42; }));
  try {
    rig.SaveState();
    FAIL() << "saved";
  } catch (const BenchStateError& e) {
    EXPECT_EQ(std::string(e.what()), "bench state " + file().string() + ": cannot write " +
                                         (dir_ / "bench-state.json.new").string() +
                                         " (Is a directory)");
  }
  EXPECT_EQ(ReadFile(file()), before);
  fs::remove(dir_ / "bench-state.json.new");
  rig.SaveState();
  EXPECT_NE(ReadFile(file()), before);
  EXPECT_FALSE(fs::exists(dir_ / "bench-state.json.new"));
}

TEST_F(BenchStateTest, AStateDirectoryThatIsAFileIsRefused) {
  fs::create_directories(dir_);
  WriteFile(dir_ / "plain", "x");
  try {
    BenchState::Open(dir_ / "plain");
    FAIL() << "opened";
  } catch (const BenchStateError& e) {
    EXPECT_EQ(std::string(e.what()), "bench state " + (dir_ / "plain").string() +
                                         ": cannot use it as a directory (Not a directory)");
  }
}

}  // namespace
}  // namespace vx::rig
