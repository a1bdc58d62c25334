// The port's WMI instances as a WMI consumer queries them: the port name as a counted string, and
// the fixed blocks at their published sizes.
#include <cstdint>
#include <string>
#include <vector>

#include "driver_bench.h"
#include "wdf/host.h"

namespace vx::driver::test {
namespace {

// MSSerial_PortName.
constexpr GUID kPortNameGuid = {
    0xA0EC11A8, 0xB16C, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};

std::string DeviceParameters(const io::DeviceNode& node) {
  return std::string(io::kEnumKey) + "\\" + node.instance_path + "\\Device Parameters";
}

// The name as the instance carries it: its byte length in a USHORT, then its UTF-16LE
// characters, no terminator.
std::vector<uint8_t> CountedString(const std::string& name) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(name.size() * 2), 0};
  for (char c : name) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

struct PortNameCase {
  std::string name;      // PortName of the device (empty: the installer's, COM3)
  uint32_t buffer_size;  // the consumer's buffer
  NTSTATUS status;
};

class WmiPortName : public ::testing::TestWithParam<PortNameCase> {};

// The answer needs the name's length plus 2 bytes; a buffer one byte short gets
// STATUS_BUFFER_TOO_SMALL.
TEST_P(WmiPortName, AnswersTheCountedNameOrBufferTooSmall) {
  const PortNameCase& c = GetParam();
  DriverBench bench;
  bench.Plug(hardware::profiles::QR());
  const io::DeviceNode node = bench.LastNode();
  ASSERT_EQ(node.state, io::DeviceNodeState::kStarted) << std::hex << node.status;
  ASSERT_EQ(node.port_name, "COM3");
  if (!c.name.empty()) bench.registry().SetString(DeviceParameters(node), "PortName", c.name);
  const std::string name = c.name.empty() ? node.port_name : c.name;
  auto* fdo = static_cast<PDEVICE_OBJECT>(bench.names().Lookup(u"\\Device\\VornelixSerial0"));
  ASSERT_NE(fdo, nullptr);

  std::vector<uint8_t> answer{0xEE};
  EXPECT_EQ(wdf::QueryWmiInstance(fdo, kPortNameGuid, c.buffer_size, &answer), c.status)
      << std::hex << c.status;
  if (c.status == STATUS_SUCCESS) {
    EXPECT_EQ(answer, CountedString(name));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, WmiPortName,
                         ::testing::Values(PortNameCase{"", 64, STATUS_SUCCESS},
                                           PortNameCase{"", 10, STATUS_SUCCESS},
                                           PortNameCase{"", 9, STATUS_BUFFER_TOO_SMALL},
                                           PortNameCase{"", 0, STATUS_BUFFER_TOO_SMALL},
                                           PortNameCase{"COM12", 12, STATUS_SUCCESS},
                                           PortNameCase{"COM12", 11, STATUS_BUFFER_TOO_SMALL}),
                         [](const ::testing::TestParamInfo<PortNameCase>& info) {
                           return (info.param.name.empty() ? std::string("COM3")
                                                           : info.param.name) +
                                  "In" + std::to_string(info.param.buffer_size) + "Bytes";
                         });

}  // namespace
}  // namespace vx::driver::test
