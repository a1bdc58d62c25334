// The one-request communications functions against a fake serial port: the code and record each
// sends, how it reads the answer (COMSTAT from SERIAL_STATUS, modem status, properties), the
// translation of the port's status into the last error, and the wait on an overlapped handle.
#include <string>
#include <vector>

#include "comm_fixture.h"

namespace vx::test {
namespace {

using CommControl = CommFixture;

// The flags of COMSTAT are bit fields filling its first 32 bits. Copying them out lets one
// comparison check every flag, fReserved included, without reading the structure through a pointer
// of another type.
uint32_t FirstWord(const COMSTAT& s) {
  uint32_t word;
  std::memcpy(&word, &s, sizeof(word));
  return word;
}

TEST_F(CommControl, ClearCommErrorReadsTheStatusIntoErrorsAndComstat) {
  SERIAL_STATUS status{};
  status.Errors = SERIAL_ERROR_BREAK | SERIAL_ERROR_PARITY;
  // Two reasons at once, so each must be translated on its own rather than by matching the whole
  // value.
  status.HoldReasons = SERIAL_TX_WAITING_FOR_CTS | SERIAL_TX_WAITING_XOFF_SENT;
  status.AmountInInQueue = 1234;
  status.AmountInOutQueue = 77;
  status.EofReceived = TRUE;
  port.Script(IOCTL_SERIAL_GET_COMMSTATUS, {STATUS_SUCCESS, BytesOf(status)});
  // Both outputs start with bits set that the answer must clear, so a flag the function forgets to
  // write shows as 1.
  DWORD errors = 0xFFFF;
  COMSTAT stat;
  std::memset(&stat, 0xFF, sizeof(stat));
  ASSERT_TRUE(ClearCommError(handle, &errors, &stat)) << GetLastError();
  EXPECT_EQ(port.Codes(), std::vector<ULONG>{IOCTL_SERIAL_GET_COMMSTATUS});
  EXPECT_EQ(port.requests()[0].output_length, sizeof(SERIAL_STATUS));
  // The driver and Win32 number these bits differently (a break is 0x01 in SERIAL_STATUS and 0x10
  // in the result), so copying Errors straight through would fail.
  EXPECT_EQ(errors, DWORD{CE_BREAK | CE_RXPARITY});
  EXPECT_EQ(stat.fCtsHold, 1u);
  EXPECT_EQ(stat.fDsrHold, 0u);
  EXPECT_EQ(stat.fRlsdHold, 0u);
  EXPECT_EQ(stat.fXoffHold, 0u);
  EXPECT_EQ(stat.fXoffSent, 1u);
  EXPECT_EQ(stat.fEof, 1u);
  EXPECT_EQ(stat.fTxim, 0u);
  EXPECT_EQ(stat.fReserved, 0u);
  EXPECT_EQ(stat.cbInQue, 1234u);
  EXPECT_EQ(stat.cbOutQue, 77u);

  // Either output may be absent.
  port.Script(IOCTL_SERIAL_GET_COMMSTATUS, {STATUS_SUCCESS, BytesOf(status)});
  EXPECT_TRUE(ClearCommError(handle, nullptr, nullptr));
}

TEST_F(CommControl, EachHoldReasonAndErrorHasItsBit) {
  // One input set per row, with the complete flag word it must produce. For example, an
  // EofReceived of 1 alone gives 0x20 and nothing else.
  struct Case {
    ULONG hold;
    BOOLEAN eof;
    BOOLEAN immediate;
    uint32_t comstat_bits;
  };
  // The last two rows hold reasons that COMSTAT has no flag for; they must give 0 instead of
  // spilling into a neighbouring bit.
  const Case holds[] = {
      {SERIAL_TX_WAITING_FOR_CTS, 0, 0, 0x01},
      {SERIAL_TX_WAITING_FOR_DSR, 0, 0, 0x02},
      {SERIAL_TX_WAITING_FOR_DCD, 0, 0, 0x04},
      {SERIAL_TX_WAITING_FOR_XON, 0, 0, 0x08},
      {SERIAL_TX_WAITING_XOFF_SENT, 0, 0, 0x10},
      {0, 1, 0, 0x20},
      {0, 0, 1, 0x40},
      {SERIAL_TX_WAITING_ON_BREAK, 0, 0, 0},
      {SERIAL_RX_WAITING_FOR_DSR, 0, 0, 0},
  };
  for (const Case& c : holds) {
    SERIAL_STATUS status{};
    status.HoldReasons = c.hold;
    status.EofReceived = c.eof;
    status.WaitForImmediate = c.immediate;
    port.Script(IOCTL_SERIAL_GET_COMMSTATUS, {STATUS_SUCCESS, BytesOf(status)});
    COMSTAT stat;
    std::memset(&stat, 0xFF, sizeof(stat));
    ASSERT_TRUE(ClearCommError(handle, nullptr, &stat));
    EXPECT_EQ(FirstWord(stat), c.comstat_bits) << std::hex << c.hold;
  }
  // The row with 0 checks that a port without errors overwrites the caller's variable instead of
  // leaving it alone.
  const std::pair<ULONG, DWORD> errors[] = {
      {SERIAL_ERROR_BREAK, CE_BREAK},     {SERIAL_ERROR_FRAMING, CE_FRAME},
      {SERIAL_ERROR_OVERRUN, CE_OVERRUN}, {SERIAL_ERROR_QUEUEOVERRUN, CE_RXOVER},
      {SERIAL_ERROR_PARITY, CE_RXPARITY}, {0, 0},
  };
  for (const auto& [serial, ce] : errors) {
    SERIAL_STATUS status{};
    status.Errors = serial;
    port.Script(IOCTL_SERIAL_GET_COMMSTATUS, {STATUS_SUCCESS, BytesOf(status)});
    DWORD got = 0xFFFF;
    ASSERT_TRUE(ClearCommError(handle, &got, nullptr));
    EXPECT_EQ(got, ce) << std::hex << serial;
  }
}

TEST_F(CommControl, ModemStatusReportsTheFourLineBits) {
  // Only the high four bits of the register are line states. 0x1B is 0x10 plus 0x0B, and the low
  // part must be dropped, leaving MS_CTS_ON; 0xA0 is 0x80 plus 0x20, so it gives RLSD and DSR.
  const std::pair<ULONG, DWORD> cases[] = {
      {0xFF, MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON},
      {0x1B, MS_CTS_ON},
      {0xA0, MS_DSR_ON | MS_RLSD_ON},
      {0x4F, MS_RING_ON},
  };
  for (const auto& [msr, expected] : cases) {
    port.Script(IOCTL_SERIAL_GET_MODEMSTATUS, {STATUS_SUCCESS, BytesOf(msr)});
    DWORD got = 0xDEAD;
    ASSERT_TRUE(GetCommModemStatus(handle, &got));
    EXPECT_EQ(got, expected) << std::hex << msr;
  }
  EXPECT_EQ(port.requests()[0].output_length, sizeof(ULONG));
  // Refused for the missing output pointer; there is nowhere to put the answer.
  EXPECT_FALSE(GetCommModemStatus(handle, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CommControl, EscapeFunctionsSendTheirRequests) {
  const std::pair<DWORD, ULONG> cases[] = {
      {SETXOFF, IOCTL_SERIAL_SET_XOFF},       {SETXON, IOCTL_SERIAL_SET_XON},
      {SETRTS, IOCTL_SERIAL_SET_RTS},         {CLRRTS, IOCTL_SERIAL_CLR_RTS},
      {SETDTR, IOCTL_SERIAL_SET_DTR},         {CLRDTR, IOCTL_SERIAL_CLR_DTR},
      {RESETDEV, IOCTL_SERIAL_RESET_DEVICE},  {SETBREAK, IOCTL_SERIAL_SET_BREAK_ON},
      {CLRBREAK, IOCTL_SERIAL_SET_BREAK_OFF},
  };
  for (const auto& [function, code] : cases) {
    // Emptied for each function, so that Codes() and requests()[0] speak of this call alone.
    port.ClearLog();
    EXPECT_TRUE(EscapeCommFunction(handle, function)) << function;
    EXPECT_EQ(port.Codes(), std::vector<ULONG>{code}) << function;
    EXPECT_TRUE(port.requests()[0].input.empty());
  }
  // Not cleared again until the end: the final comparison finds only the two break requests, which
  // also proves that the bad codes sent nothing.
  port.ClearLog();
  // The valid codes run from 1 to 9, so 0 and 10 are the nearest values outside.
  for (DWORD bad : {0u, 10u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(EscapeCommFunction(handle, bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // These two send the same requests as SETBREAK and CLRBREAK above.
  EXPECT_TRUE(SetCommBreak(handle));
  EXPECT_TRUE(ClearCommBreak(handle));
  EXPECT_EQ(port.Codes(),
            (std::vector<ULONG>{IOCTL_SERIAL_SET_BREAK_ON, IOCTL_SERIAL_SET_BREAK_OFF}));
}

TEST_F(CommControl, CharacterPurgeQueueAndTimeoutRecords) {
  // A character above 0x7F is negative where char is signed; it must still arrive as the single
  // byte 0xE9.
  EXPECT_TRUE(TransmitCommChar(handle, '\xE9'));
  EXPECT_TRUE(PurgeComm(handle, PURGE_TXABORT | PURGE_RXCLEAR));
  EXPECT_TRUE(SetupComm(handle, 8192, 1024));
  // MAXDWORD has a special meaning as a read interval, so it has to reach the port unchanged, as
  // MAXULONG.
  COMMTIMEOUTS set{MAXDWORD, 2, 3, 4, 5};
  EXPECT_TRUE(SetCommTimeouts(handle, &set));
  EXPECT_EQ(port.Codes(),
            (std::vector<ULONG>{IOCTL_SERIAL_IMMEDIATE_CHAR, IOCTL_SERIAL_PURGE,
                                IOCTL_SERIAL_SET_QUEUE_SIZE, IOCTL_SERIAL_SET_TIMEOUTS}));
  // The requests are logged in call order, so index 0 is the character, 1 the purge, 2 the queue
  // sizes and 3 the time-outs.
  EXPECT_EQ(port.requests()[0].input, std::vector<uint8_t>{0xE9});
  EXPECT_EQ(port.requests()[1].input, BytesOf(ULONG{SERIAL_PURGE_TXABORT | SERIAL_PURGE_RXCLEAR}));
  // The input queue size comes first in both the call and the record; the unequal sizes would
  // reveal a swap.
  EXPECT_EQ(port.requests()[2].input, BytesOf(SERIAL_QUEUE_SIZE{8192, 1024}));
  EXPECT_EQ(port.requests()[3].input, BytesOf(SERIAL_TIMEOUTS{MAXULONG, 2, 3, 4, 5}));
  for (const FakeRequest& r : port.requests()) EXPECT_EQ(r.output_length, 0u);

  // Five different values, so two members exchanged on the way back would show.
  port.Script(IOCTL_SERIAL_GET_TIMEOUTS,
              {STATUS_SUCCESS, BytesOf(SERIAL_TIMEOUTS{10, 20, 30, 40, 50})});
  COMMTIMEOUTS got{};
  ASSERT_TRUE(GetCommTimeouts(handle, &got));
  // The log still holds the four earlier requests, so the newest is taken from the end.
  EXPECT_EQ(port.requests().back().output_length, sizeof(SERIAL_TIMEOUTS));
  EXPECT_EQ(got.ReadIntervalTimeout, 10u);
  EXPECT_EQ(got.ReadTotalTimeoutMultiplier, 20u);
  EXPECT_EQ(got.ReadTotalTimeoutConstant, 30u);
  EXPECT_EQ(got.WriteTotalTimeoutMultiplier, 40u);
  EXPECT_EQ(got.WriteTotalTimeoutConstant, 50u);
  EXPECT_FALSE(GetCommTimeouts(handle, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetCommTimeouts(handle, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CommControl, PropertiesFillTheCallersStructureUpToItsSize) {
  SERIAL_COMMPROP prop{};
  prop.PacketLength = sizeof(SERIAL_COMMPROP);
  prop.PacketVersion = 2;
  prop.ServiceMask = SERIAL_SP_SERIALCOMM;
  prop.MaxBaud = SERIAL_BAUD_USER;
  prop.ProvSubType = SERIAL_SP_RS232;
  prop.ProvCapabilities = SERIAL_PCF_RTSCTS | SERIAL_PCF_XONXOFF;
  prop.SettableBaud = SERIAL_BAUD_9600 | SERIAL_BAUD_115200;
  prop.SettableData = SERIAL_DATABITS_7 | SERIAL_DATABITS_8;
  prop.SettableStopParity = SERIAL_STOPBITS_10 | SERIAL_PARITY_EVEN;
  prop.CurrentRxQueue = 4096;
  // A standing answer, because two of the calls below get as far as the port.
  port.Always(IOCTL_SERIAL_GET_PROPERTIES, {STATUS_SUCCESS, BytesOf(prop)});
  // With dwProvSpec1 zero, the zero wPacketLength is not taken as a size: the request asks for a
  // plain COMMPROP.
  COMMPROP got{};
  ASSERT_TRUE(GetCommProperties(handle, &got));
  EXPECT_EQ(port.requests()[0].output_length, sizeof(COMMPROP));
  EXPECT_EQ(got.wPacketLength, 64u);
  EXPECT_EQ(got.wPacketVersion, 2u);
  EXPECT_EQ(got.dwServiceMask, SP_SERIALCOMM);
  EXPECT_EQ(got.dwMaxBaud, BAUD_USER);
  EXPECT_EQ(got.dwProvSubType, PST_RS232);
  EXPECT_EQ(got.dwProvCapabilities, PCF_RTSCTS | PCF_XONXOFF);
  EXPECT_EQ(got.dwSettableBaud, BAUD_9600 | BAUD_115200);
  EXPECT_EQ(got.wSettableData, DATABITS_7 | DATABITS_8);
  EXPECT_EQ(got.wSettableStopParity, STOPBITS_10 | PARITY_EVEN);
  EXPECT_EQ(got.dwCurrentRxQueue, 4096u);

  // A caller with room for provider data says so.
  struct {
    COMMPROP prop;
    uint8_t extra[36];
  } big{};
  // Without this marker wPacketLength would be ignored, so both must be set before the call.
  big.prop.dwProvSpec1 = COMMPROP_INITIALIZED;
  big.prop.wPacketLength = sizeof(big);
  ASSERT_TRUE(GetCommProperties(handle, &big.prop));
  EXPECT_EQ(port.requests()[1].output_length, 100u);
  COMMPROP small{};
  small.dwProvSpec1 = COMMPROP_INITIALIZED;
  // One byte less than the fixed part is already too small once the marker says the length counts.
  small.wPacketLength = sizeof(COMMPROP) - 1;
  EXPECT_FALSE(GetCommProperties(handle, &small));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetCommProperties(handle, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The calls with a short length and with null were refused before anything was sent; only the
  // two good ones are in the log.
  EXPECT_EQ(port.requests().size(), 2u);
}

TEST_F(CommControl, ThePortsStatusBecomesTheLastError) {
  // Several statuses may share one error, as the two for ERROR_INVALID_FUNCTION do. The last row
  // is a status without a translation, which ends as ERROR_MR_MID_NOT_FOUND.
  const std::pair<NTSTATUS, DWORD> cases[] = {
      {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
      {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
      {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
      {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
      {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
      {STATUS_DEVICE_REMOVED, ERROR_DEVICE_REMOVED},
      {STATUS_DELETE_PENDING, ERROR_ACCESS_DENIED},
      {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
      {STATUS_QUOTA_EXCEEDED, ERROR_NOT_ENOUGH_QUOTA},
      {STATUS_IO_TIMEOUT, ERROR_SEM_TIMEOUT},
      {STATUS_INVALID_DEVICE_STATE, ERROR_BAD_COMMAND},
      {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
      {static_cast<NTSTATUS>(0xC0000999u), ERROR_MR_MID_NOT_FOUND},
  };
  for (const auto& [status, error] : cases) {
    port.Script(IOCTL_SERIAL_PURGE, {status});
    // Cleared so that the error read below must come from this call, not from the previous row.
    SetLastError(0);
    EXPECT_FALSE(PurgeComm(handle, PURGE_RXCLEAR)) << std::hex << status;
    EXPECT_EQ(GetLastError(), error) << std::hex << status;
  }
  // No port is involved here: the value is not an open handle, so the error comes from looking it
  // up.
  EXPECT_FALSE(PurgeComm(reinterpret_cast<HANDLE>(0x1234), PURGE_RXCLEAR));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(CommControl, FlushFileBuffersReachesThePort) {
  EXPECT_TRUE(FlushFileBuffers(handle));
  EXPECT_EQ(port.flushes(), 1);
  ReopenOverlapped();
  EXPECT_TRUE(FlushFileBuffers(handle));
  // The count carries on across the reopening, so 2 means one more flush, this time through the
  // overlapped handle.
  EXPECT_EQ(port.flushes(), 2);
}

// On a handle opened for overlapped I/O the communications functions still wait for the port.
TEST_F(CommControl, FunctionsWaitForThePortOnAnOverlappedHandle) {
  ReopenOverlapped();
  port.Script(IOCTL_SERIAL_GET_MODEMSTATUS, {.hold = true});
  BOOL ok = FALSE;
  DWORD status = 0;
  bool returned = false;
  // The call blocks until the port answers, and this test is what answers, so it has to run in a
  // context of its own. The lambda captures locals by reference; Join below ends it before they go
  // away.
  machine::ContextId app = m.Spawn("app", [&] {
    ok = GetCommModemStatus(handle, &status);
    returned = true;
  });
  // Runs until the app can get no further. If it were not waiting for the held request, returned
  // would be true by now.
  m.RunUntilIdle();
  EXPECT_FALSE(returned);
  ASSERT_EQ(port.HeldCount(), 1u);
  // 0x30 is 0x10 plus 0x20, the CTS and DSR bits.
  ASSERT_TRUE(port.CompleteHeld(STATUS_SUCCESS, BytesOf(ULONG{0x30})));
  m.Join(app);
  EXPECT_TRUE(ok);
  EXPECT_EQ(status, DWORD{MS_CTS_ON | MS_DSR_ON});
}

}  // namespace
}  // namespace vx::test
