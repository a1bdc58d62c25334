// vxhost --state: an identity written through the COM port in one run is what the adapter presents
// in the next; a state the run cannot use ends it with exit code 3 before the machine boots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "eeprom_command.h"
#include "hardware/identity_image.h"
#include "hardware/profiles.h"
#include "host_run.h"
#include "rig/bench_state.h"

namespace vx::vxhost {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Outcome {
  int result = -1;
  std::string out, err;
};

class StateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("vxhost_state_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome Eeprom(EepromOptions options, const char* adapter = "qr") {
    options.adapters = {adapter};
    options.state = dir_.string();
    Outcome o;
    o.result = RunEeprom(options, TextSink::String(o.out), TextSink::String(o.err));
    return o;
  }

  Outcome Host(bool with_state) {
    HostOptions options;
    rig::AdapterSpec spec;
    EXPECT_TRUE(ParseAdapterSpec("qr", spec));
    options.adapters.push_back(std::move(spec));
    if (with_state) options.state = dir_.string();
    Outcome o;
    o.result = RunHost(options, TextSink::String(o.out), TextSink::String(o.err));
    return o;
  }

  fs::path dir_;
};

// The descriptor image of `identity` for the bank at 0x60, as hex for --data: 0x5F bytes, from
// the signature to the end of the serial block.
std::string ImageHex(const hardware::FactoryIdentity& identity) {
  std::vector<uint8_t> memory(256, 0xFF);
  hardware::WriteDescriptorImage(memory, hardware::kBankHigh, identity);
  std::string hex;
  char byte[4];
  for (size_t i = hardware::kBankHigh; i < hardware::kBankHigh + 0x5F; ++i) {
    std::snprintf(byte, sizeof byte, "%02X", memory[i]);
    hex += byte;
  }
  return hex;
}

EepromOptions WriteImage(const std::string& hex) {
  EepromOptions options;
  options.write = true;
  options.address = "0x60";
  options.data = hex;
  return options;
}

TEST_F(StateRun, AnIdentityWrittenInOneRunIsPresentedInTheNext) {
  hardware::FactoryIdentity identity = hardware::profiles::ProductIdentity();
  identity.product = u"Bench Product";
  identity.serial = u"BENCH007";
  Outcome write = Eeprom(WriteImage(ImageHex(identity)));
  ASSERT_EQ(write.result, 0) << write.err;
  EXPECT_EQ(write.out, "wrote 95 bytes from 0x0060, read back and verified\n");

  const std::string presented =
      "adapter 1\n  profile:          QR\n  usb identity:     VID_3A71&PID_0C17, bcdDevice 0400, "
      "\"Vornelix Technology\" / \"Bench Product\" / \"BENCH007\"\n";
  Outcome next = Host(true);
  ASSERT_EQ(next.result, 0) << next.err;
  EXPECT_NE(next.out.find(presented), std::string::npos) << next.out;
  // A new identity is a new device to Windows: a new instance key and the next COM number, COM3
  // staying with the factory identity's instance.
  EXPECT_NE(next.out.find("  device instance:  USB\\VID_3A71&PID_0C17\\BENCH007 (started)\n  "
                          "friendly name:    Vornelix USB-to-Serial Comm Port (COM4)\n"),
            std::string::npos)
      << next.out;

  Outcome fresh = Host(false);  // without the state: the factory identity
  ASSERT_EQ(fresh.result, 0) << fresh.err;
  EXPECT_EQ(fresh.out.find("BENCH007"), std::string::npos);
  EXPECT_NE(fresh.out.find("usb identity:     VID_5E2A&PID_4810"), std::string::npos);

  EepromOptions read;
  read.address = "0x60";
  read.length = "3";
  read.port = "COM4";
  Outcome again = Eeprom(read);
  ASSERT_EQ(again.result, 0) << again.err;
  EXPECT_EQ(again.out, "0060  2A 5E 71                                         |*^q|\n");
}

TEST_F(StateRun, AStateTheRunCannotUseEndsItWithExitCode3AndStaysAsItWas) {
  ASSERT_EQ(Eeprom(WriteImage("00")).result, 0);
  const fs::path file = dir_ / rig::kBenchStateFile;
  const std::string saved = ReadFile(file);

  Outcome other = Eeprom(WriteImage("11"), "r450");
  EXPECT_EQ(other.result, 3);
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.err, "vxhost: bench state " + dir_.string() +
                           ": adapter 1 is a \"R450\" chip, but the bench holds a \"QR\" chip "
                           "there (name the adapters the bench holds, in their order, or use "
                           "another state directory)\n");
  EXPECT_EQ(ReadFile(file), saved);

  std::ofstream(file, std::ios::binary) << saved.substr(0, saved.size() - 40);
  Outcome truncated = Eeprom(WriteImage("22"));
  EXPECT_EQ(truncated.result, 3);
  EXPECT_EQ(truncated.out, "");
  EXPECT_EQ(truncated.err, "vxhost: bench state " + file.string() +
                               ": corrupt or truncated (not a complete JSON document)\n");
  EXPECT_EQ(ReadFile(file), saved.substr(0, saved.size() - 40));
}

}  // namespace
}  // namespace vx::vxhost
