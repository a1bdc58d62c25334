// The wait mask and WaitCommEvent against a fake serial port: synchronous waits, and overlapped
// waits that pend, signal their event and report the mask through GetOverlappedResult.
#include <vector>

#include "comm_fixture.h"

namespace vx::test {
namespace {

using CommEvents = CommFixture;

TEST_F(CommEvents, TheMaskGoesToAndComesFromThePort) {
  EXPECT_TRUE(SetCommMask(handle, EV_RXCHAR | EV_CTS | EV_ERR));
  // Deliberately not the mask just set: the result has to come from the port's answer, not from a
  // remembered value.
  port.Script(IOCTL_SERIAL_GET_WAIT_MASK, {STATUS_SUCCESS, BytesOf(ULONG{EV_RING | EV_BREAK})});
  DWORD mask = 0;
  EXPECT_TRUE(GetCommMask(handle, &mask));
  EXPECT_EQ(mask, DWORD{EV_RING | EV_BREAK});
  EXPECT_EQ(port.Codes(),
            (std::vector<ULONG>{IOCTL_SERIAL_SET_WAIT_MASK, IOCTL_SERIAL_GET_WAIT_MASK}));
  EXPECT_EQ(port.requests()[0].input,
            BytesOf(ULONG{SERIAL_EV_RXCHAR | SERIAL_EV_CTS | SERIAL_EV_ERR}));
  EXPECT_EQ(port.requests()[1].output_length, sizeof(ULONG));
  // This refusal is the port's own, passed on as the last error; the null pointer below is refused
  // with the same code.
  port.Script(IOCTL_SERIAL_SET_WAIT_MASK, {STATUS_INVALID_PARAMETER});
  EXPECT_FALSE(SetCommMask(handle, 0x8000));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetCommMask(handle, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CommEvents, ASynchronousWaitReturnsWhenThePortCompletesIt) {
  port.Script(IOCTL_SERIAL_WAIT_ON_MASK, {.hold = true});
  DWORD mask = 0xDEAD;
  BOOL ok = FALSE;
  bool returned = false;
  // Runs apart from the test body, which must stay free to complete the held request; a
  // synchronous wait made here directly would never end.
  machine::ContextId app = m.Spawn("app", [&] {
    ok = WaitCommEvent(handle, &mask, nullptr);
    returned = true;
  });
  m.RunUntilIdle();
  EXPECT_FALSE(returned);
  ASSERT_EQ(port.HeldCount(), 1u);
  EXPECT_EQ(port.requests()[0].code, IOCTL_SERIAL_WAIT_ON_MASK);
  EXPECT_TRUE(port.requests()[0].input.empty());
  EXPECT_EQ(port.requests()[0].output_length, sizeof(DWORD));
  port.CompleteHeld(STATUS_SUCCESS, BytesOf(ULONG{SERIAL_EV_RXCHAR | SERIAL_EV_CTS}));
  // ok and mask are final only once the app has finished.
  m.Join(app);
  EXPECT_TRUE(ok);
  EXPECT_EQ(mask, DWORD{EV_RXCHAR | EV_CTS});

  port.Script(IOCTL_SERIAL_WAIT_ON_MASK, {STATUS_INVALID_PARAMETER});
  EXPECT_FALSE(WaitCommEvent(handle, &mask, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WaitCommEvent(handle, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CommEvents, AnOverlappedWaitPendsThenSignalsItsEvent) {
  ReopenOverlapped();
  port.Script(IOCTL_SERIAL_WAIT_ON_MASK, {.hold = true});
  // Manual reset and initially unsignalled: the polls below can look at the event without using up
  // its signal.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = event;
  DWORD mask = 0xDEAD;
  // FALSE with ERROR_IO_PENDING means started, not failed. ov and mask must stay valid until
  // completion, since the result is delivered to them later.
  EXPECT_FALSE(WaitCommEvent(handle, &mask, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  DWORD bytes = 99;
  // With FALSE as the last argument it does not wait, but reports that the request is still open.
  EXPECT_FALSE(GetOverlappedResult(handle, &ov, &bytes, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

  ASSERT_TRUE(port.CompleteHeld(STATUS_SUCCESS, BytesOf(ULONG{SERIAL_EV_TXEMPTY})));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(handle, &ov, &bytes, FALSE));
  // The byte count is the size of the mask; the 99 stored before the first query must be gone.
  EXPECT_EQ(bytes, sizeof(DWORD));
  EXPECT_EQ(mask, DWORD{EV_TXEMPTY});
  EXPECT_TRUE(CloseHandle(event));
}

TEST_F(CommEvents, AnOverlappedWaitCanCompleteAtOnceOrFail) {
  ReopenOverlapped();
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = event;
  DWORD mask = 0;
  port.Script(IOCTL_SERIAL_WAIT_ON_MASK, {STATUS_SUCCESS, BytesOf(ULONG{SERIAL_EV_DSR})});
  // Completing at once gives TRUE, yet the event is signalled as well, so a caller that always
  // waits on it does not hang.
  EXPECT_TRUE(WaitCommEvent(handle, &mask, &ov));
  EXPECT_EQ(mask, DWORD{EV_DSR});
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  // A pending wait cancelled (CancelIo) ends with ERROR_OPERATION_ABORTED.
  port.Script(IOCTL_SERIAL_WAIT_ON_MASK, {.hold = true});
  // ov and its event can be used again because the previous wait has finished.
  EXPECT_FALSE(WaitCommEvent(handle, &mask, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  // CancelIo reaches only requests issued by the calling thread, so it is called from the context
  // that started the wait.
  EXPECT_TRUE(CancelIo(handle));
  DWORD bytes = 0;
  // TRUE waits for the cancelled request to end, after which ov may be let go.
  EXPECT_FALSE(GetOverlappedResult(handle, &ov, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

  // An overlapped handle needs an OVERLAPPED.
  port.ClearLog();
  EXPECT_FALSE(WaitCommEvent(handle, &mask, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The log was emptied just before, so this shows the call was refused without a request to the
  // port.
  EXPECT_TRUE(port.requests().empty());
  EXPECT_TRUE(CloseHandle(event));
}

}  // namespace
}  // namespace vx::test
