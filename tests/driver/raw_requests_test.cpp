// Raw requests of the vendor and control paths: command and encapsulated register accesses, the
// control-line state word, break, the comm feature, and the chip-identity register check.
#include "chip/chip.h"
#include "chip_port.h"
#include "hardware/faults.h"

namespace vx::driver::test {
namespace {

using GetRoutine = NTSTATUS (*)(PSERIAL_DEVICE_EXTENSION, PVOID, ULONG, PULONG);
using SetRoutine = NTSTATUS (*)(PSERIAL_DEVICE_EXTENSION, const USHORT*);

// A setter and a getter that reach the chip's registers by the same route. The tests below take
// the pair as their parameter, so what is written by one route is also read back by that route.
struct RawPair {
  GetRoutine get;
  SetRoutine set;
};

class RawRegister : public ::testing::TestWithParam<RawPair> {};

TEST_P(RawRegister, WritesAndReadsBackAsGivenUncounted) {
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  // The first word goes out as wValue and the second as wIndex. Adding 0x80 to each byte of 0x0707
  // gives 0x8787, the form that reads the same register back.
  const USHORT words[2] = {0x0707, 0x1234};
  EXPECT_EQ(GetParam().set(s.port, words), STATUS_SUCCESS);
  UCHAR buffer[2] = {0x87, 0x87};  // wValue 0x8787 in the first word
  ULONG bytes = 0;
  // The buffer is input and output at once: its bytes go out as wValue, then the register's 0x1234
  // overwrites them low byte first, as 0x34 and 0x12.
  EXPECT_EQ(GetParam().get(s.port, buffer, sizeof(buffer), &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(buffer[0], 0x34);
  EXPECT_EQ(buffer[1], 0x12);
  const auto requests = s.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].setup.bmRequestType, 0x40);
  EXPECT_EQ(requests[0].setup.wValue, 0x0707);
  EXPECT_EQ(requests[0].setup.wIndex, 0x1234);
  EXPECT_EQ(requests[1].setup.bmRequestType, 0xC0);
  EXPECT_EQ(requests[1].setup.wValue, 0x8787);
  EXPECT_EQ(requests[1].setup.wIndex, 0);
  EXPECT_EQ(requests[1].setup.wLength, 2);

  s.port->ErrorTimes = 0;
  // The request type is left open because the write uses 0x40 and the read 0xC0, and both must
  // stall. Two rounds of one write and one read make the four requests the fault is set up for.
  s.chip.faults().Add(hardware::ControlFault{
      {std::nullopt, 0x01, std::nullopt, std::nullopt}, hardware::FaultAction::kStall, 0, 4});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(GetParam().set(s.port, words), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(GetParam().get(s.port, buffer, sizeof(buffer), &bytes), STATUS_UNSUCCESSFUL);
    // The successful read left 2 here, so a failing read has to clear the count itself.
    EXPECT_EQ(bytes, 0u);
  }
  EXPECT_EQ(s.port->ErrorTimes, 0u);
}

TEST_P(RawRegister, MissingOrEmptyBuffersSendNothing) {
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  // Starting at 5 shows that the count is cleared even when there is no buffer to fill.
  ULONG bytes = 5;
  EXPECT_EQ(GetParam().get(s.port, nullptr, 2, &bytes), STATUS_NO_MEMORY);
  EXPECT_EQ(bytes, 0u);
  UCHAR none = 0x87;
  // A real pointer with length 0 gets a different status from a null pointer, so the two refusals
  // can be told apart.
  EXPECT_EQ(GetParam().get(s.port, &none, 0, &bytes), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(GetParam().set(s.port, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(s.Requests().empty());
}

// A one-byte buffer holds only the low byte of the register word: the read asks for that byte
// with the high byte 0, never reading past the caller's buffer, and returns one byte.
TEST_P(RawRegister, AOneByteBufferReadsOneByteOfTheZeroExtendedWord) {
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  const USHORT words[2] = {0x0000, 0x0042};  // DCR0 := 0x42
  ASSERT_EQ(GetParam().set(s.port, words), STATUS_SUCCESS);
  struct {
    UCHAR byte = 0x80;   // DCR0's read form 0x0080
    UCHAR guard = 0x07;  // would turn wValue into 0x0780 if it were read
  } buffer;
  ULONG bytes = 0;
  EXPECT_EQ(GetParam().get(s.port, &buffer.byte, 1, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 1u);
  EXPECT_EQ(buffer.byte, 0x42);
  // The guard lies directly behind the one byte offered, so an answer of two bytes would overwrite
  // it.
  EXPECT_EQ(buffer.guard, 0x07);
  const auto requests = s.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].setup.bmRequestType, 0xC0);
  EXPECT_EQ(requests[1].setup.wValue, 0x0080);
  EXPECT_EQ(requests[1].setup.wLength, 1);
}

// Both routes are held to the same expected request types, values and lengths, so a change to one
// alone fails its half of the suite.
INSTANTIATE_TEST_SUITE_P(CommandAndEncap, RawRegister,
                         ::testing::Values(RawPair{SerialUSB_GetCMD, SerialUSB_SetCMD},
                                           RawPair{SerialUSB_GetEncap, SerialUSB_SendEncap}));

TEST(LineClassRequests, ControlLineStateDrivesDtrAndRts) {
  ChipPort s(2);
  ASSERT_NE(s.port, nullptr);
  const USHORT both = 0x0003;
  const USHORT rtsOnly = 0x0002;
  EXPECT_EQ(SerialUSB_SendCtrlState(s.port, &both), STATUS_SUCCESS);
  EXPECT_EQ(s.chip.line().outputs(), (hardware::ModemOutputs{true, true}));
  EXPECT_EQ(SerialUSB_SendCtrlState(s.port, &rtsOnly), STATUS_SUCCESS);
  // Bit 0 of the word is DTR and bit 1 is RTS, so 0x0002 drops DTR and keeps RTS; RTS comes first
  // in the expected pair.
  EXPECT_EQ(s.chip.line().outputs(), (hardware::ModemOutputs{true, false}));
  EXPECT_EQ(SerialUSB_SendCtrlState(s.port, nullptr), STATUS_INVALID_PARAMETER);
  const auto requests = s.Requests();
  // The null call adds no request: only the two valid words were sent.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].setup.bmRequestType, 0x21);
  EXPECT_EQ(requests[1].setup.bRequest, 0x22);
  EXPECT_EQ(requests[1].setup.wValue, 0x0002);
  EXPECT_EQ(requests[1].setup.wIndex, s.port->UART_Interface_wIndex);
}

TEST(LineClassRequests, BreakOnAndOff) {
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  EXPECT_EQ(SerialUSB_SetBreak(s.port, TRUE), STATUS_SUCCESS);
  EXPECT_TRUE(s.chip.line().sending_break());
  EXPECT_EQ(SerialUSB_SetBreak(s.port, FALSE), STATUS_SUCCESS);
  EXPECT_FALSE(s.chip.line().sending_break());
  const auto requests = s.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].setup.bRequest, 0x23);
  // The value is a duration in which 0xFFFF means until further notice, so the break lasts until
  // the request with 0 ends it.
  EXPECT_EQ(requests[0].setup.wValue, 0xFFFF);
  EXPECT_EQ(requests[1].setup.wValue, 0x0000);
  EXPECT_EQ(requests[1].setup.wIndex, s.port->UART_Interface_wIndex);
}

TEST(LineClassRequests, CommFeatureCarriesTheWord) {
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  // The two bytes differ so that a swapped order would show: 0x0201 must travel as 0x01, 0x02 in
  // the data stage, while wValue carries the feature selector.
  const USHORT feature = 0x0201;
  EXPECT_EQ(SerialUSB_SetFeature(s.port, &feature), STATUS_SUCCESS);
  EXPECT_EQ(SerialUSB_SetFeature(s.port, nullptr), STATUS_INVALID_PARAMETER);
  const auto requests = s.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].setup.bmRequestType, 0x21);
  EXPECT_EQ(requests[0].setup.bRequest, 0x02);
  EXPECT_EQ(requests[0].setup.wValue, 0x0001);
  EXPECT_EQ(requests[0].setup.wLength, 2);
  EXPECT_EQ(requests[0].out_data, (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_EQ(requests[0].handshake, usb::Handshake::kAck);
}

TEST(LineClassRequests, DirectRequestsAreNotCounted) {
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  s.port->ErrorTimes = 0;
  // Only the break request stalls, once for each of the three calls below. Each call reports its
  // failure to the caller, yet the port's error count stays 0 and the port stays connected.
  s.chip.faults().Add(hardware::ControlFault{
      {0x21, 0x23, std::nullopt, std::nullopt}, hardware::FaultAction::kStall, 0, 3});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SerialUSB_SetBreak(s.port, TRUE), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(s.port->ErrorTimes, 0u);
  EXPECT_TRUE(s.port->DeviceConnected);
}

TEST(IdentityRegister, CheckReportsAMismatchAsNoMemory) {
  ChipPort s(4);
  ASSERT_NE(s.port, nullptr);
  ASSERT_EQ(VX4810_SetVornelixChip(s.port, 0x5A), STATUS_SUCCESS);
  UCHAR buffer[2] = {};
  ULONG bytes = 0;
  EXPECT_EQ(SerialUSB_CheckVornelixChip(s.port, buffer, &bytes, 0x5A), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 2u);
  // The register still holds 0x5A, so only the comparison fails. The buffer keeps the value read,
  // which matters because a null buffer gives the same status.
  EXPECT_EQ(SerialUSB_CheckVornelixChip(s.port, buffer, &bytes, 0x5B), STATUS_NO_MEMORY);
  EXPECT_EQ(buffer[0], 0x5A);
  EXPECT_EQ(SerialUSB_CheckVornelixChip(s.port, nullptr, &bytes, 0x5A), STATUS_NO_MEMORY);
  EXPECT_EQ(bytes, 0u);
}

TEST(IdentityRegister, RefusedBelowTypeTwo) {
  ChipPort s(1);
  ASSERT_NE(s.port, nullptr);
  UCHAR buffer[2] = {};
  ULONG bytes = 0;
  // The arguments are the ones that succeed on type 4, so the chip type alone causes the refusal,
  // and it comes before any request is sent.
  EXPECT_EQ(VX4810_SetVornelixChip(s.port, 0x5A), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(SerialUSB_CheckVornelixChip(s.port, buffer, &bytes, 0x5A), STATUS_NOT_SUPPORTED);
  EXPECT_TRUE(s.Requests().empty());
}

}  // namespace
}  // namespace vx::driver::test
