// vxhost's default run: the product-identity adapter's port sends a line through its loopback
// plug and shows it back, with the virtual time it took.
#include "host_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "loopback_check.h"

namespace vx::vxhost {
namespace {

// The milliseconds of "after N.NNN ms of virtual time" in a report, or -1.
double CheckMilliseconds(const std::string& report) {
  const std::string after = " after ";
  size_t at = report.find(after);
  if (at == std::string::npos) return -1;
  return std::strtod(report.c_str() + at + after.size(), nullptr);
}

TEST(DefaultRun, TheLineComesBackThroughTheLoopbackPlugOnTheVirtualClock) {
  std::string out, err;
  ASSERT_EQ(RunHost(HostOptions{}, TextSink::String(out), TextSink::String(err)), 0) << out << err;
  EXPECT_EQ(err, "");
  // Two adapters: the factory-fresh one first, the product identity second, on COM4.
  EXPECT_NE(out.find("adapter 1\n  profile:          QR\n  usb identity:     VID_5E2A&PID_4810"),
            std::string::npos);
  EXPECT_NE(out.find("adapter 2\n  profile:          QR\n  usb identity:     VID_3A71&PID_0C17"),
            std::string::npos);
  const std::string check =
      "\nserial check on COM4 (product identity, loopback plug), 115200 baud, 8 data bits, no "
      "parity, 1 stop bit:\n"
      "  sent     \"VX4810 loopback check\\r\\n\"\n"
      "  received \"VX4810 loopback check\\r\\n\" after ";
  const size_t at = out.find(check);
  ASSERT_NE(at, std::string::npos) << out;
  // 23 characters of 10 bits at 115,200 baud take 1.997 ms on the wire; the bus adds its frames
  // on the way out and back.
  const double ms = CheckMilliseconds(out.substr(at));
  EXPECT_GE(ms, 1.997);
  EXPECT_LE(ms, 3.0);
  EXPECT_EQ(out.find("failed"), std::string::npos);
}

TEST(DefaultRun, ChosenAdaptersRunNoSerialCheck) {
  HostOptions options;
  rig::AdapterSpec spec;
  ASSERT_TRUE(ParseAdapterSpec("4:product", spec));
  options.adapters.push_back(spec);
  std::string out, err;
  ASSERT_EQ(RunHost(options, TextSink::String(out), TextSink::String(err)), 0) << err;
  EXPECT_NE(out.find("COM name:         COM3"), std::string::npos);
  EXPECT_EQ(out.find("adapter 2"), std::string::npos);
  EXPECT_EQ(out.find("serial check"), std::string::npos);
}

// The check on a port that moves no data (a factory-fresh chip) reports what failed and fails
// the run's exit code.
TEST(DefaultRun, ACheckOnAPortThatMovesNoDataFails) {
  rig::Rig rig;
  rig::AdapterSpec spec;
  ASSERT_TRUE(ParseAdapterSpec("qr", spec));
  rig.Plug(spec);
  LoopbackCheck check = RunLoopbackCheck(rig, "COM3");
  EXPECT_FALSE(check.passed);
  EXPECT_EQ(check.received, "");
  EXPECT_NE(check.report.find("  failed: "), std::string::npos) << check.report;
}

TEST(DefaultRun, AdapterSpecsParseOrAreRefused) {
  struct Case {
    const char* text;
    bool ok;
    int chip_type;
    bool product;
    rig::LinePeer peer;
  } cases[] = {
      {"qr", true, 4, false, rig::LinePeer::kLoopback},
      {"4:product", true, 4, true, rig::LinePeer::kLoopback},
      {"ln:noline:product", true, 6, true, rig::LinePeer::kNone},
      {"qr:", false},
      {"qr:loud", false},
      {"nochip", false},
      {"", false},
  };
  for (const Case& c : cases) {
    rig::AdapterSpec spec;
    EXPECT_EQ(ParseAdapterSpec(c.text, spec), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(spec.profile.chip_type, c.chip_type) << c.text;
    EXPECT_EQ(spec.stamped_identity.has_value(), c.product) << c.text;
    EXPECT_EQ(spec.peer, c.peer) << c.text;
  }
}

}  // namespace
}  // namespace vx::vxhost
