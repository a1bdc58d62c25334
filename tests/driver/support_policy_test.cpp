// The chip support policy: the refusal message in the system language (and as the friendly name
// after the first close), the watch over the UART states a closed port receives, what a refused
// port still serves (one open; no control request, read or write), writes on a chip the watch
// marks while they run, and the authentication exchange proving itself again at a restart.
#include <optional>
#include <string>
#include <vector>

#include "kernel/text.h"
#include "pending_io.h"
#include "receive_port.h"
#include "vendor/vendor.h"

namespace vx::driver::test {
namespace {

using machine::Milliseconds;

constexpr char16_t kDevice0[] = u"\\Device\\VornelixSerial0";
constexpr char kInternational[] = "\\Registry\\User\\.DEFAULT\\Control Panel\\International";
constexpr uint16_t kAllInputs = 0x008B;  // DCD, DSR, RI and CTS asserted

constexpr char16_t kNotGenuineEnglish[] =
    u"THIS IS NOT VORNELIX VX4810. PLEASE CONTACT YOUR SUPPLIER.";
constexpr char16_t kNotGenuineTaiwan[] = u"非沃聂原裝VX4810，請聯繫您的購買廠商";
constexpr char16_t kNotGenuinePrc[] = u"非沃聂原装的VX4810，请联系您的供货商";
constexpr char16_t kPhasedOutEnglish[] =
    u"VX4810QN PHASED OUT SINCE 2012. PLEASE CONTACT YOUR SUPPLIER.";
constexpr char16_t kPhasedOutTaiwan[] = u"VX4810QN自2012已停產，請聯繫您的購買廠商";
constexpr char16_t kPhasedOutPrc[] = u"VX4810QN自2012已停产，请联系供货商";

machine::Settings WithBuild(uint32_t build) {
  machine::Settings settings;
  settings.windows_major = 6;
  settings.windows_minor = build >= 9200 ? 2 : 1;
  settings.windows_build = build;
  return settings;
}

std::u16string Text(PCWSTR text) { return text != nullptr ? std::u16string(text) : u"(none)"; }

// ---- The refusal message ----

enum class Refusal { kPhasedOut, kNoEcho, kFrozen, kNoEchoAndPhasedOut };

hardware::ChipProfile RefusedProfile(Refusal refusal) {
  switch (refusal) {
    case Refusal::kPhasedOut:
      return hardware::profiles::QN();
    case Refusal::kNoEcho:
      return hardware::profiles::CounterfeitNoEcho();
    case Refusal::kFrozen:
      return hardware::profiles::CounterfeitFrozenState();
    case Refusal::kNoEchoAndPhasedOut: {
      hardware::ChipProfile p = hardware::profiles::QN();
      p.echo_broken = true;
      return p;
    }
  }
  return hardware::profiles::QN();
}

struct MessageCase {
  const char* what;
  Refusal refusal;
  std::optional<uint32_t> locale;  // none: no "Locale" value
  ULONG lang_id;
  const char16_t* message;
  const char16_t* not_genuine;
  const char16_t* phased_out;
};

class RefusalMessage : public ::testing::TestWithParam<MessageCase> {};

// The language comes from the default user's "Locale" at start-up; the kind from the flags, the
// counterfeit message winning over the phased-out one.
TEST_P(RefusalMessage, FollowsTheFlagsAndTheSystemLanguage) {
  const MessageCase& c = GetParam();
  machine::Settings settings = WithBuild(9200);
  if (c.locale) settings.locale = *c.locale;
  DriverBench bench(settings);
  if (!c.locale) {
    ASSERT_TRUE(bench.registry().DeleteValue(kInternational, "Locale"));
  }
  bench.Plug(RefusedProfile(c.refusal));
  bench.machine.RunFor(Milliseconds(400));  // a frozen state is marked after twelve notifications
  PSERIAL_DEVICE_EXTENSION port = bench.Port(kDevice0);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(SerialIsRefused(port));
  if (c.refusal == Refusal::kNoEchoAndPhasedOut) {
    ASSERT_TRUE(port->bIsFakeQN);
    ASSERT_TRUE(port->QNonWin810);
  }
  EXPECT_EQ(port->OSLangID, c.lang_id);
  EXPECT_EQ(Text(SerialSelectRefusalMessage(port)), c.message);
  EXPECT_EQ(Text(port->NotGenuineMessage), c.not_genuine);
  EXPECT_EQ(Text(port->PhasedOutMessage), c.phased_out);

  // The first close shows the message as the friendly name; when the chip leaves, the default
  // name with the port name comes back.
  const std::string key = std::string(io::kEnumKey) + "\\" + bench.LastNode().instance_path;
  HANDLE handle = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_NE(bench.registry().GetString(key, "FriendlyName"), kernel::Utf16ToUtf8(c.message));
  ASSERT_TRUE(CloseHandle(handle));
  EXPECT_EQ(bench.registry().GetString(key, "FriendlyName"), kernel::Utf16ToUtf8(c.message));
  EXPECT_EQ(bench.View(0).refusal_message, kernel::Utf16ToUtf8(c.message));
  bench.Unplug(0);
  EXPECT_EQ(bench.registry().GetString(key, "FriendlyName"),
            "Vornelix USB-to-Serial Comm Port (COM3)");
}

INSTANTIATE_TEST_SUITE_P(
    LanguagesAndFlags, RefusalMessage,
    ::testing::Values(MessageCase{"PhasedOutEnglish", Refusal::kPhasedOut, 0x0409, 409,
                                  kPhasedOutEnglish, kNotGenuineEnglish, kPhasedOutEnglish},
                      MessageCase{"PhasedOutTaiwan", Refusal::kPhasedOut, 0x0404, 404,
                                  kPhasedOutTaiwan, kNotGenuineTaiwan, kPhasedOutTaiwan},
                      MessageCase{"PhasedOutPrc", Refusal::kPhasedOut, 0x0804, 804, kPhasedOutPrc,
                                  kNotGenuinePrc, kPhasedOutPrc},
                      MessageCase{"PhasedOutNoLocale", Refusal::kPhasedOut, std::nullopt, 0,
                                  kPhasedOutEnglish, kNotGenuineEnglish, kPhasedOutEnglish},
                      // "00000C04": the leading digits read 0.
                      MessageCase{"PhasedOutHongKong", Refusal::kPhasedOut, 0x0C04, 0,
                                  kPhasedOutEnglish, kNotGenuineEnglish, kPhasedOutEnglish},
                      MessageCase{"NoEchoEnglish", Refusal::kNoEcho, 0x0409, 409,
                                  kNotGenuineEnglish, kNotGenuineEnglish, kPhasedOutEnglish},
                      MessageCase{"NoEchoTaiwan", Refusal::kNoEcho, 0x0404, 404, kNotGenuineTaiwan,
                                  kNotGenuineTaiwan, kPhasedOutTaiwan},
                      MessageCase{"NoEchoPrc", Refusal::kNoEcho, 0x0804, 804, kNotGenuinePrc,
                                  kNotGenuinePrc, kPhasedOutPrc},
                      MessageCase{"FrozenTaiwan", Refusal::kFrozen, 0x0404, 404, kNotGenuineTaiwan,
                                  kNotGenuineTaiwan, kPhasedOutTaiwan},
                      MessageCase{"BothKindsEnglish", Refusal::kNoEchoAndPhasedOut, 0x0409, 409,
                                  kNotGenuineEnglish, kNotGenuineEnglish, kPhasedOutEnglish},
                      MessageCase{"BothKindsTaiwan", Refusal::kNoEchoAndPhasedOut, 0x0404, 404,
                                  kNotGenuineTaiwan, kNotGenuineTaiwan, kPhasedOutTaiwan},
                      MessageCase{"BothKindsPrc", Refusal::kNoEchoAndPhasedOut, 0x0804, 804,
                                  kNotGenuinePrc, kNotGenuinePrc, kPhasedOutPrc}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return info.param.what; });

// ---- The UART-state watch ----

std::vector<uint16_t> Repeat(uint16_t word, size_t times, std::vector<uint16_t> then = {}) {
  std::vector<uint16_t> words(times, word);
  words.insert(words.end(), then.begin(), then.end());
  return words;
}

std::vector<uint16_t> Alternating(size_t pairs, uint16_t last) {
  std::vector<uint16_t> words;
  for (size_t i = 0; i < pairs; ++i) {
    words.push_back(kAllInputs);
    words.push_back(0x0083);
  }
  words.push_back(last);
  return words;
}

struct WatchCase {
  const char* what;
  int type;
  std::vector<uint16_t> words;  // the chip's state words from attach, the last one repeated
  BOOLEAN marked;
  ULONG samples;
};

class UartStateWatch : public ::testing::TestWithParam<WatchCase> {};

// The port stays closed while the chip reports its state words, one every 16 ms, for more than
// 48 notifications.
TEST_P(UartStateWatch, MarksTwelveEqualStatesWithAllInputsAssertedWithinFortyEightSamples) {
  const WatchCase& c = GetParam();
  hardware::ChipProfile profile = *hardware::profiles::ForChipType(c.type);
  profile.frozen_states = c.words;
  DriverBench bench(WithBuild(7601));
  bench.Plug(profile);
  PSERIAL_DEVICE_EXTENSION port = bench.Port(kDevice0);
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(port->DriverType, c.type);
  bench.machine.RunFor(Milliseconds(1500));
  EXPECT_EQ(port->bIsFakeQR, c.marked);
  EXPECT_EQ(port->UART_UARTSTATE_COUNTER, c.samples);
  EXPECT_FALSE(port->bIsFakeQN);
  EXPECT_EQ(bench.View(0).refused, c.marked != FALSE);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, UartStateWatch,
    ::testing::Values(WatchCase{"Twelve008B", 4, {kAllInputs}, TRUE, 12},
                      WatchCase{"Twelve00CBWithOverrun", 4, {0x00CB}, TRUE, 12},
                      WatchCase{"Twelve0083", 4, {0x0083}, FALSE, 48},
                      WatchCase{"Twelve000BWithoutCts", 4, {0x000B}, FALSE, 48},
                      WatchCase{"ElevenThenADifferentOne", 4, Repeat(kAllInputs, 11, {0x000B}),
                                FALSE, 48},
                      WatchCase{"ElevenOneDifferentThenTwelve", 4,
                                Repeat(kAllInputs, 11, {0x000B, kAllInputs}), TRUE, 24},
                      WatchCase{"TwelveEndingAtSample48", 4, Alternating(18, kAllInputs), TRUE, 48},
                      WatchCase{"TwelveEndingAtSample49", 4,
                                Repeat(0x0083, 1, Alternating(18, kAllInputs)), FALSE, 48},
                      WatchCase{"Type7", 7, {kAllInputs}, TRUE, 12},
                      WatchCase{"Type8", 8, {kAllInputs}, TRUE, 12},
                      WatchCase{"Type9", 9, {kAllInputs}, TRUE, 12},
                      WatchCase{"Type10NotWatched", 10, {kAllInputs}, FALSE, 0},
                      WatchCase{"Type6NotWatched", 6, {kAllInputs}, FALSE, 0},
                      WatchCase{"Type2NotWatched", 2, {kAllInputs}, FALSE, 0}),
    [](const ::testing::TestParamInfo<WatchCase>& info) { return info.param.what; });

// While an application uses the port the watch looks at nothing; once it closed the port, the
// watch goes on from the samples it had.
TEST(UartStateWatch, LooksOnlyWhileNoApplicationUsesThePort) {
  ReceivePort p(hardware::profiles::QR());
  HANDLE handle = p.Open();  // asks the baud rate: the port is in use
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  const ULONG before = p.port->UART_UARTSTATE_COUNTER;
  ASSERT_LT(before, 12u);
  p.chip.FreezeState({kAllInputs});
  p.bench.machine.RunFor(Milliseconds(1000));
  EXPECT_FALSE(p.port->bIsFakeQR);
  EXPECT_EQ(p.port->UART_UARTSTATE_COUNTER, before);

  ASSERT_TRUE(CloseHandle(handle));
  p.bench.machine.RunFor(Milliseconds(12 * 16 + 16));
  EXPECT_TRUE(p.port->bIsFakeQR);
  EXPECT_GE(p.port->UART_UARTSTATE_COUNTER, before + 12);
  EXPECT_LE(p.port->UART_UARTSTATE_COUNTER, before + 13);
}

// ---- What a refused port serves ----

struct RefusedPortCase {
  const char* what;
  Refusal refusal;
  uint32_t build;
  bool refused;
};

class RefusedPort : public ::testing::TestWithParam<RefusedPortCase> {};

// A refused port opens once and serves no control request or read (nor a write when the watch
// marked its chip); from its first close on, every open fails without reaching the chip. A type-2
// chip before Windows 8 is served and opens again.
TEST_P(RefusedPort, OpensOnceAndServesNothing) {
  const RefusedPortCase& c = GetParam();
  ReceivePort p(RefusedProfile(c.refusal), WithBuild(c.build));
  p.bench.machine.RunFor(Milliseconds(400));
  ASSERT_EQ(SerialIsRefused(p.port) != FALSE, c.refused);
  HANDLE handle = p.Open(0, /*mark_used=*/false);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();

  SERIAL_BAUD_RATE baud{};
  const BOOL control =
      ReceivePort::Control(handle, IOCTL_SERIAL_GET_BAUD_RATE, nullptr, 0, &baud, sizeof(baud));
  EXPECT_EQ(control == FALSE, c.refused);
  if (c.refused) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
  char buffer[4];
  DWORD read = 99;
  const BOOL reading = ReadFile(handle, buffer, sizeof(buffer), &read, nullptr);
  EXPECT_EQ(reading == FALSE, c.refused);
  EXPECT_EQ(read, 0u);
  const bool write_refused = c.refusal == Refusal::kFrozen;
  DWORD written = 99;
  const BOOL write = WriteFile(handle, "AB", 2, &written, nullptr);
  EXPECT_EQ(write == FALSE, write_refused);
  EXPECT_EQ(written, write_refused ? 0u : 2u);
  ASSERT_TRUE(CloseHandle(handle));

  const size_t requests = p.bench.DriverControlRequests().size();
  HANDLE again = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
  EXPECT_EQ(again == INVALID_HANDLE_VALUE, c.refused);
  if (c.refused) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(p.port->bIsCreatFileAvailable);
    EXPECT_EQ(p.bench.DriverControlRequests().size(), requests);
  } else {
    CloseHandle(again);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chips, RefusedPort,
    ::testing::Values(RefusedPortCase{"PhasedOutOnBuild9200", Refusal::kPhasedOut, 9200, true},
                      RefusedPortCase{"ServedOnBuild7601", Refusal::kPhasedOut, 7601, false},
                      RefusedPortCase{"NoEcho", Refusal::kNoEcho, 7601, true},
                      RefusedPortCase{"FrozenState", Refusal::kFrozen, 7601, true}),
    [](const ::testing::TestParamInfo<RefusedPortCase>& info) { return info.param.what; });

// ---- Writes on a chip the watch marks while they run ----

// Twelve notifications of a frozen state with all inputs asserted, given to the watch as the
// interrupt pipe would have while the port was not yet in use (the window between a write's entry
// check and its first transfer).
void MarkByTheWatch(PSERIAL_DEVICE_EXTENSION Port) {
  for (int i = 0; i < 12; ++i) VX4810Q_UARTSTATE(Port, kAllInputs);
  ASSERT_TRUE(Port->bIsFakeQR);
}

size_t BulkOutBytes(ReceivePort& p, size_t from) {
  size_t bytes = 0;
  const auto& records = p.bench.bus().log().records();
  for (size_t i = from; i < records.size(); ++i) {
    if (records[i].endpoint == p.chip.profile().bulk_out_endpoint) bytes += records[i].data.size();
  }
  return bytes;
}

// A write held by CTS when the chip is marked: when CTS rises it fails with
// STATUS_NO_SUCH_DEVICE, reports nothing written and sends nothing.
TEST(MarkedChipWrite, AHeldWriteFailsWhenReleased) {
  ReceivePort p(hardware::profiles::QR());
  HANDLE handle = p.Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  SERIAL_HANDFLOW flow = ReceivePort::HandFlow(handle);
  flow.ControlHandShake |= SERIAL_CTS_HANDSHAKE;
  ASSERT_TRUE(ReceivePort::SetHandFlow(handle, flow)) << GetLastError();
  const size_t from = p.bench.bus().log().records().size();
  PendingIo write(p.bench.machine, handle);
  write.Write("ABC");
  EXPECT_FALSE(write.Wait(50));
  MarkByTheWatch(p.port);
  p.peer->SetCts(true);
  ASSERT_TRUE(write.Wait(100));
  EXPECT_EQ(write.status, STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(write.information, 0u);
  p.bench.machine.RunFor(Milliseconds(50));
  EXPECT_EQ(BulkOutBytes(p, from), 0u);
  EXPECT_TRUE(p.peer->ReceivedBytes().empty());
  EXPECT_EQ(p.port->CurrentWriteRequest, nullptr);
  CloseHandle(handle);
}

// A long write the chip is taking when it is marked: the transfers already sent complete, the
// next is never built; the write fails with STATUS_NO_SUCH_DEVICE and reports exactly the bytes
// the chip took, which are all the far end receives.
TEST(MarkedChipWrite, AWriteUnderWayFailsWithTheBytesTheChipTook) {
  ReceivePort p(hardware::profiles::QR());
  HANDLE handle = p.Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(p.SetBaud(handle, 57600)) << GetLastError();
  ASSERT_EQ(p.port->MaxBulkOutLength, 256u);
  std::string data(4000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  const size_t from = p.bench.bus().log().records().size();
  PendingIo write(p.bench.machine, handle);
  write.Write(data);
  EXPECT_FALSE(write.Wait(100));
  MarkByTheWatch(p.port);
  ASSERT_TRUE(write.Wait(200));
  EXPECT_EQ(write.status, STATUS_NO_SUCH_DEVICE);
  const size_t sent = BulkOutBytes(p, from);
  EXPECT_GE(sent, 256u);
  EXPECT_LT(sent, data.size());
  EXPECT_EQ(sent % 256, 0u);
  EXPECT_EQ(write.information, sent);
  p.bench.machine.RunFor(Milliseconds(200));
  const std::vector<uint8_t> received = p.peer->ReceivedBytes();
  EXPECT_EQ(std::string(received.begin(), received.end()), data.substr(0, sent));
  // Later writes are refused at once.
  PendingIo next(p.bench.machine, handle);
  next.Write("Z");
  ASSERT_TRUE(next.Wait(10));
  EXPECT_EQ(next.error_at_once, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(BulkOutBytes(p, from), sent);
  CloseHandle(handle);
}

// ---- The authentication exchange at a restart ----

struct RestartCase {
  const char* what;
  bool silent;  // the chip answers no response read at the restart
};

class AuthenticationAtRestart : public ::testing::TestWithParam<RestartCase> {};

// A rebalance stops and starts the device again: the exchange runs anew and counts nothing the
// chip answered before. A chip that answers no response read then fails it and does not start.
// With two interfaces the run value is 0 at every start, so the second exchange is the first one
// again: the chip's first answers would match it.
TEST_P(AuthenticationAtRestart, ProvesItselfAgain) {
  const RestartCase& c = GetParam();
  hardware::ChipProfile profile = hardware::profiles::LN();
  profile.interfaces.push_back(hardware::InterfaceDesc{});
  DriverBench bench;
  hardware::Chip& chip = bench.Plug(profile);
  ASSERT_EQ(bench.Port(kDevice0)->DeviceRunTimeValue, 0u);
  ASSERT_EQ(bench.LastNode().state, io::DeviceNodeState::kStarted);
  ASSERT_EQ(bench.Port(kDevice0)->DriverType, DRIVER_TYPE_VX4810LN);
  const size_t before = bench.DriverControlRequests().size();
  if (c.silent) {
    hardware::ControlFault silent;
    silent.pattern.request_type = chip_protocol::auth::kGetResponseRequestType;
    silent.pattern.request = chip_protocol::auth::kGetResponseRequest;
    silent.action = hardware::FaultAction::kNoResponse;
    silent.times = hardware::kForever;
    chip.faults().Add(silent);
  }
  const NTSTATUS status = bench.pnp().RebalanceDevice(bench.LastNode().id);
  size_t responses = 0;
  const std::vector<usb::SetupPacket> requests = bench.DriverControlRequests();
  for (size_t i = before; i < requests.size(); ++i) {
    if (requests[i].bmRequestType == chip_protocol::auth::kGetResponseRequestType &&
        requests[i].bRequest == chip_protocol::auth::kGetResponseRequest) {
      ++responses;
    }
  }
  EXPECT_GE(responses, 2u) << "the exchange ran again";
  if (c.silent) {
    EXPECT_EQ(status, STATUS_NO_MEMORY);
    EXPECT_EQ(bench.LastNode().state, io::DeviceNodeState::kStartFailed);
    EXPECT_EQ(bench.LastNode().status, STATUS_NO_MEMORY);
  } else {
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(bench.LastNode().state, io::DeviceNodeState::kStarted);
    EXPECT_EQ(bench.Port(kDevice0)->DriverType, DRIVER_TYPE_VX4810LN);
  }
}

INSTANTIATE_TEST_SUITE_P(Chips, AuthenticationAtRestart,
                         ::testing::Values(RestartCase{"Answering", false},
                                           RestartCase{"Silent", true}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) {
                           return info.param.what;
                         });

}  // namespace
}  // namespace vx::driver::test
