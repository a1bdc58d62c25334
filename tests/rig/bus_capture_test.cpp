// vxhost's --capture: the rig's bus written as a capture file and read back by tshark, as a user
// opening it in a packet analyzer would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "rig/rig.h"
#include "win32/windows.h"

namespace vx::rig {
namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    out += digits;
  }
  return out;
}

// tshark's lines for the file, one per packet, with byte fields as plain hex digits.
std::vector<std::string> Decode(const std::string& path, const std::string& fields) {
  const std::string command = "tshark -r '" + path + "' -T fields " + fields + " 2>/dev/null";
  std::vector<std::string> lines;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string line;
  for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != ':') {
      line += static_cast<char>(c);
    }
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One type-4 adapter with the product identity on a loopback plug: the driver's SET_LINE_CODING
// (class request 0x20 to the interface, 7 data bytes) and the bytes of an application's write
// show in the capture with exactly the bytes that went on the wire.
TEST(BusCapture, TsharkReadsTheLineCodingAndTheBulkOutBytes) {
  if (std::system("tshark --version >/dev/null 2>&1") != 0) {
    // CI runs the setup script, which installs it: there the test must not pass unrun.
    if (std::getenv("CI") != nullptr) FAIL() << "tshark is missing; scripts/setup.sh installs it";
    GTEST_SKIP() << "no tshark here";
  }
  Rig rig;
  const size_t index = rig.Plug(ProductAdapter());
  LineSetting line;
  ASSERT_TRUE(ParseLineSetting("9600,7E2", line));
  const LineOutcome outcome = rig.SetLine(index, line);
  ASSERT_EQ(outcome.status, STATUS_SUCCESS);
  ASSERT_TRUE(outcome.received.has_value());
  const hardware::LineCodingRecord& coding = *outcome.received;
  EXPECT_EQ(coding.char_format, 2);  // two stop bits
  EXPECT_EQ(coding.parity_type, 2);  // even
  EXPECT_EQ(coding.data_bits, 7);
  const std::vector<uint8_t> line_coding = {static_cast<uint8_t>(coding.dw_dte_rate),
                                            static_cast<uint8_t>(coding.dw_dte_rate >> 8),
                                            static_cast<uint8_t>(coding.dw_dte_rate >> 16),
                                            static_cast<uint8_t>(coding.dw_dte_rate >> 24),
                                            coding.char_format,
                                            coding.parity_type,
                                            coding.data_bits};

  // The bytes of a write through the port, as an application writes them.
  HANDLE port = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  const std::vector<uint8_t> written = {'c', 'a', 'p', 't', 'u', 'r', 'e', 0x00, 0xFF};
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(port, written.data(), static_cast<DWORD>(written.size()), &count, nullptr))
      << GetLastError();
  EXPECT_EQ(count, written.size());
  EXPECT_TRUE(CloseHandle(port));
  std::optional<uint8_t> bulk_out;
  usb::Bus& bus = rig.machine().Component<usb::Bus>();
  for (const usb::EndpointInfo& e : bus.Endpoints(bus.Devices().front())) {
    if (e.type() == usb::EndpointType::kBulk && !e.is_in()) bulk_out = e.bEndpointAddress;
  }
  ASSERT_TRUE(bulk_out.has_value());

  const std::string path = ::testing::TempDir() + "bus_capture_test.pcap";
  ASSERT_TRUE(WriteBusCapture(rig, path));
  const std::vector<std::string> lines =
      Decode(path,
             "-e usb.endpoint_address -e usb.transfer_type -e usb.irp_info.direction "
             "-e usb.bmRequestType -e usb.setup.bRequest -e usb.setup.wLength "
             "-e usb.data_fragment -e usb.capdata");
  std::remove(path.c_str());
  ASSERT_FALSE(lines.empty());
  // Host to device on endpoint 0x00, control: the setup packet, then its data stage.
  EXPECT_TRUE(Contains(lines, "0x00\t0x02\t0x00\t0x21\t32\t7\t\t"));
  EXPECT_TRUE(Contains(lines, "0x00\t0x02\t0x00\t0x21\t32\t7\t" + Hex(line_coding) + "\t"));
  // Host to device on the bulk-out endpoint, bulk, with the written bytes.
  char endpoint[5];
  std::snprintf(endpoint, sizeof endpoint, "0x%02x", *bulk_out);
  EXPECT_TRUE(Contains(lines, std::string(endpoint) + "\t0x03\t0x00\t\t\t\t\t" + Hex(written)));
}

}  // namespace
}  // namespace vx::rig
