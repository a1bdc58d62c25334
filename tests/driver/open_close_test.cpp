// Port open and close through the Win32 file surface, as the chip and the machine see them: the
// receive buffer and its limits, the exclusive open, the port's defaults on the wire, the close's
// drain time on the virtual clock, the order of the close's requests, the clean-up's wait and
// purge, flush and the file information classes.
#include <algorithm>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "driver_bench.h"
#include "engine_kinds.h"
#include "io/host.h"
#include "io/user_io.h"
#include "machine/verifier.h"
#include "win32/windows.h"

namespace vx::driver::test {
namespace {

using machine::Milliseconds;
using machine::Ticks;

constexpr char16_t kDevice0[] = u"\\Device\\VornelixSerial0";
constexpr char kCom3[] = "\\\\.\\COM3";

HANDLE OpenCom3() {
  return CreateFileA(kCom3, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::string DeviceParameters(const io::DeviceNode& node) {
  return std::string(io::kEnumKey) + "\\" + node.instance_path + "\\Device Parameters";
}

machine::Settings Windows7() {
  machine::Settings settings;
  settings.windows_major = 6;
  settings.windows_minor = 1;
  settings.windows_build = 7601;
  return settings;
}

// The receive buffer is the size of "VX4810C3" (4096 when absent), allocated at open and freed at
// close; the flow limits follow from it.
struct BufferCase {
  std::optional<uint32_t> value;
  ULONG size;
  LONG xoff_limit;
  LONG xon_limit;
  ULONG full_threshold;
};

class ReceiveBuffer : public ::testing::TestWithParam<BufferCase> {};

TEST_P(ReceiveBuffer, TakesItsSizeAndLimitsFromTheDeviceKeyAtOpen) {
  const BufferCase& c = GetParam();
  DriverBench bench;
  bench.Plug(hardware::profiles::QR());
  if (c.value) bench.registry().SetDword(DeviceParameters(bench.LastNode()), "VX4810C3", *c.value);
  PSERIAL_DEVICE_EXTENSION port = bench.Port(kDevice0);
  ASSERT_NE(port, nullptr);
  const uint32_t tag = machine::PoolTracker::Tag("COMX");
  const machine::PoolTracker::Usage before = bench.machine.pool().Outstanding(tag);
  HANDLE handle = OpenCom3();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  const machine::PoolTracker::Usage open = bench.machine.pool().Outstanding(tag);
  // The ring, and the buffer of the bulk-in read the open started.
  EXPECT_TRUE(port->BulkInPending);
  EXPECT_EQ(open.blocks, before.blocks + 2);
  EXPECT_EQ(open.bytes, before.bytes + c.size + port->BulkInMaxPacketSize);
  EXPECT_EQ(port->BufferSize, c.size);
  EXPECT_EQ(port->HandFlow.XoffLimit, c.xoff_limit);
  EXPECT_EQ(port->HandFlow.XonLimit, c.xon_limit);
  EXPECT_EQ(port->RxFullThreshold, c.full_threshold);
  EXPECT_EQ(port->WmiCommData.XoffXmitThreshold, static_cast<ULONG>(c.xoff_limit));
  EXPECT_EQ(port->WmiCommData.XonXmitThreshold, static_cast<ULONG>(c.xon_limit));
  // With all read time-outs 0 a read returns at once with what is buffered.
  EXPECT_EQ(port->PortTimeouts.ReadIntervalTimeout, MAXULONG);
  EXPECT_TRUE(port->DeviceIsOpened);
  EXPECT_TRUE(CloseHandle(handle));
  // The close stopped the bulk-in read and freed the ring.
  EXPECT_EQ(bench.machine.pool().Outstanding(tag).blocks, before.blocks);
  EXPECT_FALSE(port->BulkInPending);
  EXPECT_EQ(port->BufferSize, 0u);
  EXPECT_FALSE(port->DeviceIsOpened);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReceiveBuffer,
                         ::testing::Values(BufferCase{std::nullopt, 4096, 512, 2048, 3328},
                                           BufferCase{2048, 2048, 256, 1024, 1664},
                                           BufferCase{1000, 1000, 125, 500, 812}));

// The device is exclusive: the I/O manager refuses a second open, which never reaches the driver.
TEST(PortOpen, ASecondOpenIsRefusedBeforeTheDriver) {
  DriverBench bench;
  hardware::Chip& chip = bench.Plug(hardware::profiles::QR());
  HANDLE first = OpenCom3();
  ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
  const size_t requests = chip.log().controls.size();
  EXPECT_EQ(OpenCom3(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(chip.log().controls.size(), requests);
  EXPECT_TRUE(CloseHandle(first));
  HANDLE again = OpenCom3();
  ASSERT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(CloseHandle(again));
}

// A freshly prepared port runs at 1200 baud, 7 data bits, even parity, 1 stop bit; its lines stay
// low until an open raises DTR and RTS (DTR and RTS control); a close lowers them; what the
// application set survives the close and comes back at the next open.
TEST(PortOpen, AFreshPortIs1200Baud7E1WithDtrAndRtsControlAndKeepsItsSettings) {
  DriverBench bench;
  hardware::Chip& chip = bench.Plug(hardware::profiles::QR());
  PSERIAL_DEVICE_EXTENSION port = bench.Port(kDevice0);
  ASSERT_NE(port, nullptr);
  ASSERT_FALSE(chip.log().line_codings.empty());
  const hardware::LineCodingRecord fresh = chip.log().line_codings.back();
  EXPECT_EQ(fresh.dw_dte_rate, 1200u);
  EXPECT_EQ(fresh.data_bits, 7);
  EXPECT_EQ(fresh.parity_type, 2);
  EXPECT_EQ(fresh.char_format, 0);
  EXPECT_FALSE(chip.uart().outputs().dtr);
  EXPECT_FALSE(chip.uart().outputs().rts);
  EXPECT_EQ(port->HandFlow.ControlHandShake, SERIAL_DTR_CONTROL);
  EXPECT_EQ(port->HandFlow.FlowReplace, SERIAL_RTS_CONTROL);

  HANDLE handle = OpenCom3();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(chip.uart().outputs().dtr);
  EXPECT_TRUE(chip.uart().outputs().rts);
  EXPECT_EQ(chip.uart().format().baud, 1200u);
  EXPECT_EQ(chip.uart().format().data_bits, 7);
  EXPECT_EQ(port->ModemControl, 0x03);
  // The application sets 9600 baud, 8 data bits, no parity.
  port->LineControl = 0x03;
  ASSERT_EQ(SerialUSB_SetBaud(port, 9600), STATUS_SUCCESS);
  EXPECT_TRUE(CloseHandle(handle));
  EXPECT_FALSE(chip.uart().outputs().dtr);
  EXPECT_FALSE(chip.uart().outputs().rts);
  EXPECT_EQ(port->ModemControl, 0x00);

  handle = OpenCom3();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  const hardware::LineCodingRecord reopened = chip.log().line_codings.back();
  EXPECT_EQ(reopened.dw_dte_rate, 9600u);
  EXPECT_EQ(reopened.data_bits, 8);
  EXPECT_EQ(reopened.parity_type, 0);
  EXPECT_TRUE(chip.uart().outputs().dtr);
  EXPECT_TRUE(chip.uart().outputs().rts);
  EXPECT_TRUE(CloseHandle(handle));
}

// The close waits ten character times (whole milliseconds of one character, plus one, each)
// before its first request to the chip; clean-up waits 30 ms before it on chip types above 3 only.
struct CloseWaitCase {
  const char* what;
  int chip_type;
  ULONG baud;
  Ticks wait;
};

class CloseWait : public ::testing::TestWithParam<CloseWaitCase> {};

TEST_P(CloseWait, TheFirstCloseRequestFollowsTheDrainOnTheVirtualClock) {
  const CloseWaitCase& c = GetParam();
  DriverBench bench(Windows7());
  hardware::Chip& chip = bench.Plug(*hardware::profiles::ForChipType(c.chip_type));
  PSERIAL_DEVICE_EXTENSION port = bench.Port(kDevice0);
  ASSERT_NE(port, nullptr);
  HANDLE handle = OpenCom3();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  port->LineControl = 0x03;  // 8N1
  ASSERT_EQ(SerialUSB_SetBaud(port, c.baud), STATUS_SUCCESS);
  bench.machine.RunUntilIdle();
  const size_t from = chip.log().controls.size();
  const Ticks start = bench.machine.Now();
  EXPECT_TRUE(CloseHandle(handle));
  ASSERT_GT(chip.log().controls.size(), from);
  const Ticks first = chip.log().controls[from].time - start;
  EXPECT_GE(first, c.wait) << c.what;
  EXPECT_LE(first, c.wait + Milliseconds(2)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, CloseWait,
    ::testing::Values(
        CloseWaitCase{"9600 8N1 on type 4: 30 + 10 x 2 ms", 4, 9600, Milliseconds(50)},
        CloseWaitCase{"300 8N1 on type 4: 30 + 10 x 34 ms", 4, 300, Milliseconds(370)},
        CloseWaitCase{"9600 8N1 on type 3: 10 x 2 ms", 3, 9600, Milliseconds(20)},
        CloseWaitCase{"300 8N1 on type 2: 10 x 34 ms", 2, 300, Milliseconds(340)}),
    [](const ::testing::TestParamInfo<CloseWaitCase>& info) {
      return "Type" + std::to_string(info.param.chip_type) + "Baud" +
             std::to_string(info.param.baud);
    });

// The close switches the chip's handshakes off (RTS, CTS, DSR, XON/XOFF: DCR0, DCR0, DCR1 and
// DCR0, DCR0), then lowers DTR, then RTS.
TEST(PortClose, HandshakesGoOffThenDtrThenRtsIsLowered) {
  DriverBench bench;
  hardware::Chip& chip = bench.Plug(hardware::profiles::QR());
  PSERIAL_DEVICE_EXTENSION port = bench.Port(kDevice0);
  ASSERT_NE(port, nullptr);
  HANDLE handle = OpenCom3();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  SERIAL_HANDFLOW flow{SERIAL_DTR_CONTROL | SERIAL_CTS_HANDSHAKE, SERIAL_RTS_HANDSHAKE, 10, 10};
  SerialSetupNewHandFlow(port, &flow);
  ASSERT_TRUE(port->HWRTSEnabled);
  ASSERT_TRUE(port->HWCTSEnabled);
  const size_t from = chip.log().controls.size();
  EXPECT_TRUE(CloseHandle(handle));

  std::vector<std::string> seen;
  const auto& all = chip.log().controls;
  for (size_t i = from; i < all.size(); ++i) {
    const usb::SetupPacket& s = all[i].setup;
    if (s.bmRequestType == 0x40 && s.bRequest == 0x01 && s.wValue <= 2) {
      seen.push_back("DCR" + std::to_string(s.wValue));
    } else if (s.bmRequestType == 0x21 && s.bRequest == 0x22) {
      seen.push_back("lines " + std::to_string(s.wValue));
    }
  }
  const std::vector<std::string> expected{"DCR0", "DCR0",    "DCR1",   "DCR0",
                                          "DCR0", "lines 2", "lines 0"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(chip.Dcr(0) & 0xF0, 0);
  EXPECT_FALSE(port->HWRTSEnabled);
  EXPECT_FALSE(port->HWCTSEnabled);
  EXPECT_FALSE(chip.uart().outputs().dtr);
  EXPECT_FALSE(chip.uart().outputs().rts);
}

// A port whose chip the support policy refuses (a type-2 chip from Windows 8 on) opens once; from
// its first close on every open is refused with STATUS_NO_SUCH_DEVICE.
TEST(PortClose, ARefusedChipsPortRefusesOpensAfterItsFirstClose) {
  DriverBench bench;
  bench.Plug(*hardware::profiles::ForChipType(2));
  PSERIAL_DEVICE_EXTENSION port = bench.Port(kDevice0);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->QNonWin810);
  io::UserFileRef file;
  const uint32_t access = io::kFileGenericRead | io::kFileGenericWrite;
  ASSERT_EQ(io::OpenUserFile(u"\\??\\COM3", access, io::CallerIdentity::kUser, &file),
            STATUS_SUCCESS);
  io::CloseUserFile(file);
  EXPECT_FALSE(port->bIsCreatFileAvailable);
  io::UserFileRef again;
  EXPECT_EQ(io::OpenUserFile(u"\\??\\COM3", access, io::CallerIdentity::kUser, &again),
            STATUS_NO_SUCH_DEVICE);
}

// Flush returns once the writes the write queue delivered are completed; a write still waiting
// in the queue is neither waited for nor touched.
TEST(PortFlush, WaitsForDeliveredWritesOnly) {
  DriverBench bench;
  bench.Plug(hardware::profiles::QR());
  EngineKinds kinds(bench.machine, bench.Port(kDevice0));
  io::UserFileRef file = kinds.Open();
  ASSERT_NE(file, nullptr);
  auto flush = [&bench, &file](Ticks* done_at, int32_t* status) {
    return io::UserFlush(file, [&bench, done_at, status](const io::UserCompletion& c) {
      *done_at = bench.machine.Now();
      *status = c.status;
    });
  };

  Issued& first = kinds.Write(file, 30);   // current at once: 30 ms
  Issued& second = kinds.Write(file, 20);  // waits in the write queue
  Ticks done_at = 0;
  int32_t status = -1;
  const Ticks issued = bench.machine.Now();
  flush(&done_at, &status);
  bench.machine.RunFor(Milliseconds(1));
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(done_at, issued) << "nothing delivered by the queue yet";
  EXPECT_EQ(second.completions, 0);

  // After the first write the second leaves the queue: the next flush waits for it.
  bench.machine.RunFor(Milliseconds(35));
  ASSERT_EQ(first.completions, 1);
  ASSERT_EQ(second.completions, 0);
  status = -1;
  flush(&done_at, &status);
  bench.machine.RunUntilIdle();
  ASSERT_EQ(second.completions, 1);
  EXPECT_EQ(second.status, STATUS_SUCCESS);
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_GE(done_at, second.done_at);
  EXPECT_LE(done_at, second.done_at + Milliseconds(1));
  io::CloseUserFile(file);
}

// Query and set information answer the standard and position classes with zeros, refuse short
// buffers and every other class.
struct InformationCase {
  const char* what;
  UCHAR major;
  FILE_INFORMATION_CLASS information_class;
  ULONG length;
  NTSTATUS status;
  ULONG_PTR information;
};

class FileInformation : public ::testing::TestWithParam<InformationCase> {};

TEST_P(FileInformation, AnswersStandardAndPositionOnly) {
  const InformationCase& c = GetParam();
  DriverBench bench;
  bench.Plug(hardware::profiles::QR());
  PSERIAL_DEVICE_EXTENSION port = bench.Port(kDevice0);
  ASSERT_NE(port, nullptr);
  std::vector<UCHAR> buffer(64, 0xEE);
  PIRP irp = io::BuildIrp(port->DeviceObject, c.major, 0);
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->Parameters.QueryFile.Length = c.length;
  stack->Parameters.QueryFile.FileInformationClass = c.information_class;
  irp->AssociatedIrp.SystemBuffer = buffer.data();
  EXPECT_EQ(io::SendIrpAndWait(port->DeviceObject, irp), c.status) << c.what;
  EXPECT_EQ(irp->IoStatus.Information, c.information) << c.what;
  for (size_t i = 0; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], i < c.information ? 0x00 : 0xEE) << c.what << " byte " << i;
  }
  IoFreeIrp(irp);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, FileInformation,
    ::testing::Values(InformationCase{"query standard", IRP_MJ_QUERY_INFORMATION,
                                      FileStandardInformation, 24, STATUS_SUCCESS, 24},
                      InformationCase{"set standard", IRP_MJ_SET_INFORMATION,
                                      FileStandardInformation, 40, STATUS_SUCCESS, 24},
                      InformationCase{"standard, 23 bytes", IRP_MJ_QUERY_INFORMATION,
                                      FileStandardInformation, 23, STATUS_BUFFER_TOO_SMALL, 0},
                      InformationCase{"query position", IRP_MJ_QUERY_INFORMATION,
                                      FilePositionInformation, 8, STATUS_SUCCESS, 8},
                      InformationCase{"set position", IRP_MJ_SET_INFORMATION,
                                      FilePositionInformation, 8, STATUS_SUCCESS, 8},
                      InformationCase{"position, 7 bytes", IRP_MJ_QUERY_INFORMATION,
                                      FilePositionInformation, 7, STATUS_BUFFER_TOO_SMALL, 0},
                      InformationCase{"query basic", IRP_MJ_QUERY_INFORMATION, FileBasicInformation,
                                      40, STATUS_INVALID_PARAMETER, 0},
                      InformationCase{"set end of file", IRP_MJ_SET_INFORMATION,
                                      FileEndOfFileInformation, 8, STATUS_INVALID_PARAMETER, 0}),
    [](const ::testing::TestParamInfo<InformationCase>& info) {
      std::string name = info.param.what;
      std::replace_if(
          name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
      return name;
    });

}  // namespace
}  // namespace vx::driver::test
