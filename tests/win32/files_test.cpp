// Files and devices through the Win32 surface: opens, buffered device control, reads and
// writes, cancellation, removal, bad handles and QueryDosDeviceA.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "io/user_io.h"
#include "kernel/pool_quota.h"
#include "ports_fixture.h"
#include "win32/process.h"
#include "win32/windows.h"

namespace vx::test {
namespace {

// Drives a test serial port through the Win32 file calls and checks both sides of each: what the
// application gets back (result, last error, byte count) and what the driver saw (creates,
// cleanups, closes, queued requests). The fixture plugs in one device before a test body runs, and
// that device answers to COM3. Tests act as the device by feeding data or completing held
// requests, often from a spawned thread that first sleeps in virtual time, so elapsed times can be
// compared exactly. The port is exclusive, so a test must close one handle before opening the
// next.
class Win32Files : public PortsFixture {
 protected:
  // Runs after the members are initialised, so the model is ready and the port number replaces the
  // initial 0. The removal test needs that number to unplug the device.
  Win32Files() { usb_port = Plug(model); }
  // Shares nothing and opens only what exists. The test of bad names and dispositions calls
  // CreateFileA directly because it varies the disposition.
  HANDLE Open(const char* name, DWORD flags = 0, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    return CreateFileA(name, access, 0, nullptr, OPEN_EXISTING, flags, nullptr);
  }
  // The first port plugged in, even after a test adds a second. It can still be inspected after
  // the device is unplugged; at() throws if there is no port.
  TestPort& port() { return *Ports().ports.at(0); }

  UsbSerialModel model{0x3A71, 0x0C17, u"AAA1"};
  usb::PortId usb_port = 0;
};

TEST_F(Win32Files, AnExclusivePortRefusesASecondOpenUntilTheFirstIsClosed) {
  HANDLE first = Open("\\\\.\\COM3");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  HANDLE second = Open("\\\\.\\COM3");
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(port().creates, 1);  // refused by the I/O manager, unseen by the driver
  // Closing the one handle gives the driver a single cleanup and a single close, after which the
  // name can be opened again.
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_EQ(port().cleanups, 1);
  EXPECT_EQ(port().closes, 1);
  HANDLE again = Open("COM3");  // the MS-DOS name works without the prefix too
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_EQ(port().creates, 2);
  EXPECT_TRUE(CloseHandle(again));
  EXPECT_EQ(vx::win32::OpenHandleCount(), 0u);
}

// Each identity is tried on both sides of its limit: an access it is granted and, for user and
// administrator, GENERIC_ALL, which asks for more than they have. The system identity gets
// everything.
TEST_F(Win32Files, TheDescriptorDecidesWhoMayOpen) {
  struct Case {
    io::CallerIdentity who;
    DWORD access;
    DWORD error;  // ERROR_SUCCESS: opens
  };
  const Case cases[] = {
      {io::CallerIdentity::kUser, GENERIC_READ | GENERIC_WRITE, ERROR_SUCCESS},
      {io::CallerIdentity::kUser, GENERIC_ALL, ERROR_ACCESS_DENIED},
      {io::CallerIdentity::kAdministrator, GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE,
       ERROR_SUCCESS},
      {io::CallerIdentity::kAdministrator, GENERIC_ALL, ERROR_ACCESS_DENIED},
      {io::CallerIdentity::kSystem, GENERIC_ALL, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    // Sets the identity that the next open is checked against.
    vx::win32::SetDefaultIdentity(c.who);
    HANDLE h = Open("\\\\.\\COM3", 0, c.access);
    if (c.error == ERROR_SUCCESS) {
      EXPECT_NE(h, INVALID_HANDLE_VALUE) << int(c.who);
      // Without this close the next row would be refused for the port being in use, not for its
      // access.
      CloseHandle(h);
    } else {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE) << int(c.who);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

TEST_F(Win32Files, NamesThatReachNothingGetTheErrorsWindowsGives) {
  // The prefix and COM3 take 8 characters and MAX_PATH is 260, so 251 X's are added: 8 + 251 =
  // 259, the longest name that fits with its terminator.
  const std::string longest = "\\\\.\\COM3" + std::string(MAX_PATH - 1 - 8, 'X');
  const std::string too_long = longest + "X";
  struct Case {
    const char* name;
    DWORD disposition;
    DWORD error;
  };
  // Dispositions 0 and 9 lie outside the defined range of 1 to 5. The empty and null names get the
  // path error, not the parameter error. In the last row both name and disposition are bad, and
  // the name's error wins.
  const Case cases[] = {
      {"\\\\.\\COM99", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"COM7", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"C:\\ports\\com3", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {nullptr, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"\\\\.\\COM3", 0, ERROR_INVALID_PARAMETER},
      {"\\\\.\\COM3", 9, ERROR_INVALID_PARAMETER},
      // The ANSI name holds MAX_PATH characters with its terminator: 259 reach the namespace,
      // 260 are refused before it (and before the disposition).
      {longest.c_str(), OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {too_long.c_str(), OPEN_EXISTING, ERROR_FILENAME_EXCED_RANGE},
      {too_long.c_str(), 0, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    // Several neighbouring rows expect the same error, so a value left over from the last one must
    // not count.
    SetLastError(0);
    HANDLE h = CreateFileA(c.name, GENERIC_READ, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << (c.name ? c.name : "(null)");
    EXPECT_EQ(GetLastError(), c.error) << (c.name ? c.name : "(null)");
  }
  // Each failure was decided before the driver was asked to open anything.
  EXPECT_EQ(port().creates, 0);
}

TEST_F(Win32Files, BufferedDeviceControlCopiesBackOnlyTheBytesReported) {
  HANDLE h = Open("\\\\.\\COM3");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint8_t in[5] = {1, 2, 3, 4, 5};
  uint8_t out[8];
  // The filler marks bytes that the call did not write: five are reported for a buffer of eight,
  // so the last three must still be 0xEE.
  std::memset(out, 0xEE, sizeof out);
  // A count that no call here can report, so a stale value is recognisable.
  DWORD returned = 99;
  ASSERT_TRUE(DeviceIoControl(h, kIoctlReverse, in, 5, out, 8, &returned, nullptr));
  EXPECT_EQ(returned, 5u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
            (std::vector<uint8_t>{5, 4, 3, 2, 1, 0xEE, 0xEE, 0xEE}));

  // Too short: an error status copies nothing and leaves the count alone.
  std::memset(out, 0xEE, sizeof out);
  returned = 99;
  EXPECT_FALSE(DeviceIoControl(h, kIoctlReverse, in, 5, out, 4, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(out[0], 0xEE);
  // The 99 has been replaced by 0: after the error status the caller sees a zero count and an
  // untouched buffer.
  EXPECT_EQ(returned, 0u);

  // A warning copies what the driver reported and gives the count with ERROR_MORE_DATA.
  uint8_t pattern[6] = {};
  // FALSE does not mean there is no data here; a caller has to look at the last error and then use
  // the buffer. Checking the sixth byte shows that the copy reached the end.
  EXPECT_FALSE(DeviceIoControl(h, kIoctlPattern, nullptr, 0, pattern, 6, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(returned, 6u);
  EXPECT_EQ(pattern[5], 0x15);

  // A code the port does not handle.
  EXPECT_FALSE(DeviceIoControl(h, 0x00229FFC, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  // A null input with a length of 5 is a bad buffer, reported as such and not treated as empty
  // input.
  EXPECT_FALSE(DeviceIoControl(h, kIoctlReverse, nullptr, 5, out, 8, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
  // With no OVERLAPPED there is nowhere else to put the count, so its pointer is required.
  EXPECT_FALSE(DeviceIoControl(h, kIoctlReverse, in, 5, out, 8, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The port must be free before the read-only open below.
  CloseHandle(h);

  // A code that needs write access, on a handle opened for reading only.
  HANDLE reader = Open("\\\\.\\COM3", 0, GENERIC_READ);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The handle's granted access decides this, not the caller's identity: the same caller could
  // open the port for writing. WriteFile below is refused for the same reason.
  EXPECT_FALSE(
      DeviceIoControl(reader, kIoctlNeedsWrite, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(reader, in, 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(reader);
}

TEST_F(Win32Files, ASynchronousReadWaitsInVirtualTimeForDataFromAnotherThread) {
  HANDLE h = Open("\\\\.\\COM3");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  machine::Ticks start = m.Now();
  // The read below blocks this thread, which lets the spawned one run, sleep for 30 ms and supply
  // the data.
  m.Spawn("device", [&] {
    m.Sleep(machine::Milliseconds(30));
    port().Feed({'o', 'k'});
  });
  char buffer[16] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  // The read ends with the two bytes that arrived and does not wait to fill all 16.
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(std::string(buffer, read), "ok");
  // Exact equality works because the clock is virtual and moves by the sleep alone.
  EXPECT_EQ(m.Now() - start, machine::Milliseconds(30));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
  EXPECT_EQ(written, 3u);
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));  // looped back
  EXPECT_EQ(std::string(buffer, read), "abc");
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
}

// FlushFileBuffers is a synchronous service on either kind of handle: it waits for the flush and
// answers with its status.
TEST_F(Win32Files, FlushOnAnOverlappedHandleWaitsForTheDriversAnswer) {
  // Makes the driver keep flush requests queued until the test completes them.
  port().hold_flushes = true;
  HANDLE h = Open("\\\\.\\COM3", FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct Case {
    NTSTATUS answer;
    BOOL result;
    DWORD error;
  };
  const Case cases[] = {
      {STATUS_SUCCESS, TRUE, ERROR_SUCCESS},
      {STATUS_INVALID_DEVICE_REQUEST, FALSE, ERROR_INVALID_FUNCTION},
  };
  int flushes = 0;
  for (const Case& c : cases) {
    machine::Ticks start = m.Now();
    // Captures the row by reference, which is sound because the flush below does not return until
    // this thread has completed it.
    m.Spawn("device", [&] {
      m.Sleep(machine::Milliseconds(20));
      port().CompleteQueued(IRP_MJ_FLUSH_BUFFERS, c.answer);
    });
    // Needed for the success row: a successful call is expected to leave the last error alone, so
    // it must start out as ERROR_SUCCESS.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(FlushFileBuffers(h), c.result) << std::hex << c.answer;
    EXPECT_EQ(GetLastError(), c.error) << std::hex << c.answer;
    // Shows that the call waited for the answer, although the handle was opened for overlapped
    // use.
    EXPECT_EQ(m.Now() - start, machine::Milliseconds(20));
    EXPECT_EQ(port().flushes, ++flushes);
  }
  CloseHandle(h);
}

TEST_F(Win32Files, CancelIoCancelsOnlyTheCallersPendingRead) {
  HANDLE h = Open("\\\\.\\COM3", FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  // Manual reset, so the event stays signalled through repeated waits once the read has ended.
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char buffer[8];
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, nullptr, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  // Asking without waiting reports the read as unfinished and leaves it running.
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

  // Another thread's CancelIo does not touch this thread's request.
  machine::ContextId other = m.Spawn("other", [&] { EXPECT_TRUE(CancelIo(h)); });
  m.Join(other);
  // A time-out means that the read is still pending after the other thread's cancel.
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 10), WAIT_TIMEOUT);

  EXPECT_TRUE(CancelIo(h));
  // A zero time-out is enough: the read has already completed by the time CancelIo returns.
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(port().queued.empty());
  CloseHandle(ov.hEvent);
  CloseHandle(h);
}

// A read and a device control are both left pending, each with its own OVERLAPPED and event, to
// show that the close ends requests of either kind.
TEST_F(Win32Files, ClosingTheHandleCancelsItsPendingRequestsBeforeTheClose) {
  HANDLE h = Open("\\\\.\\COM3", FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED read_ov{};
  OVERLAPPED wait_ov{};
  read_ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  wait_ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char buffer[8];
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, nullptr, &read_ov));
  EXPECT_FALSE(DeviceIoControl(h, kIoctlPend, nullptr, 0, nullptr, 0, nullptr, &wait_ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(port().queued.size(), 2u);
  EXPECT_TRUE(CloseHandle(h));
  DWORD n = 0;
  for (OVERLAPPED* ov : {&read_ov, &wait_ov}) {
    // The handle is already closed, so none is passed; the wait relies on the event in the
    // OVERLAPPED. The results must outlive the handle for this to work.
    EXPECT_FALSE(GetOverlappedResult(nullptr, ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  }
  EXPECT_EQ(port().cleanups, 1);
  EXPECT_EQ(port().closes, 1);
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, nullptr, &read_ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(read_ov.hEvent);
  CloseHandle(wait_ov.hEvent);
}

// Clean-up comes with the close of the handle and leaves the file's pending requests to the
// driver; the close comes when the last of them has completed.
TEST_F(Win32Files, CleanUpFindsTheReadStillPendingAndTheCloseWaitsForItsCompletion) {
  // By default the port cancels what is queued at cleanup, as the previous test shows. This
  // setting leaves the read in place.
  port().keep_queued_at_cleanup = true;
  HANDLE h = Open("\\\\.\\COM3", FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char buffer[8] = {};
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, nullptr, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(port().cleanups, 1);
  EXPECT_EQ(port().queued_at_cleanup, 1u);
  // Lets the machine finish whatever it can. A close count of 0 after this means that the pending
  // read is holding the close back, not that it merely has yet to run.
  m.RunUntilIdle();
  EXPECT_EQ(port().closes, 0);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT);

  // Completes the read after its handle is gone, which is why the buffer and the OVERLAPPED must
  // still be alive here.
  port().Feed({'z'});
  DWORD n = 0;
  EXPECT_TRUE(GetOverlappedResult(nullptr, &ov, &n, TRUE));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(buffer[0], 'z');
  // The close is counted only after the remaining work has run; the cleanup is not repeated.
  m.RunUntilIdle();
  EXPECT_EQ(port().cleanups, 1);
  EXPECT_EQ(port().closes, 1);
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, nullptr, &ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(ov.hEvent);
}

TEST_F(Win32Files, SurpriseRemovalFailsRequestsInFlightAndLaterOnes) {
  HANDLE h = Open("\\\\.\\COM3", FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char buffer[8];
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, nullptr, &ov));
  // Removes the device with the read still pending and the handle still open.
  Unplug(usb_port);
  DWORD n = 0;
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);  // STATUS_NO_SUCH_DEVICE
  OVERLAPPED later{};
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, nullptr, &later));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(later.Internal, static_cast<ULONG_PTR>(STATUS_PENDING));  // failed at once: untouched
  // The name disappears with the device, so a new open fails as for a port that was never there.
  EXPECT_EQ(Open("\\\\.\\COM3"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  CloseHandle(h);
  // With the last handle closed the removal can finish, and REMOVE is the final event the driver
  // records.
  m.RunUntilIdle();
  EXPECT_EQ(port().events.back(), "REMOVE");
  CloseHandle(ov.hEvent);
  EXPECT_EQ(vx::win32::OpenHandleCount(), 0u);
}

// The driver's per-open record is charged to the quota of the application whose thread opens the
// port, and returned at the close; without the quota for it the open fails.
TEST_F(Win32Files, TheDriversPerOpenRecordIsChargedToTheOpeningApplication) {
  auto& quota = m.Component<kernel::PoolQuota>();
  const kernel::ProcessId app = vx::win32::ApplicationProcess();
  // The application must be distinct from the system process, or the check that the system was
  // charged nothing would contradict the first.
  ASSERT_NE(app, kernel::kSystemProcess);
  // Opens from a spawned thread to show that the charge goes to the application and not to the
  // system.
  m.Join(m.Spawn("application thread", [&] {
    HANDLE h = Open("\\\\.\\COM3");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(quota.Charged(app).non_paged, kOpenRecordBytes);
    EXPECT_EQ(quota.Charged(kernel::kSystemProcess).non_paged, 0u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(quota.Charged(app).non_paged, 0u);
  }));

  // One byte below what the record needs, so the open fails by the narrowest margin.
  quota.SetLimits(app, kernel::kNoQuotaLimit, kOpenRecordBytes - 1);
  EXPECT_EQ(Open("\\\\.\\COM3"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_NO_SYSTEM_RESOURCES);
  // The second open did reach the driver, unlike a refusal for access. Having failed, it gets no
  // matching close, and its charge is back to zero.
  EXPECT_EQ(port().creates, 2);
  EXPECT_EQ(port().closes, 1);
  EXPECT_EQ(quota.Charged(app).non_paged, 0u);
}

TEST_F(Win32Files, BadHandlesAndBuffersGetErrorsAndNothingElse) {
  char buffer[4];
  DWORD n = 0;
  // A valid handle of the wrong kind: it can be waited on, but the file calls must reject it just
  // like the three values that are no handle at all.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  for (HANDLE bad : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr),
                     reinterpret_cast<HANDLE>(0x12345), event}) {
    EXPECT_FALSE(ReadFile(bad, buffer, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(WriteFile(bad, buffer, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DeviceIoControl(bad, kIoctlReverse, buffer, 1, buffer, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CancelIo(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_TRUE(CloseHandle(event));
  // The first close ended the handle, so a second close and a wait on it are both refused.
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // From here the handle is good, so each failure comes from the null argument alone.
  HANDLE h = Open("\\\\.\\COM3");
  EXPECT_FALSE(ReadFile(h, nullptr, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
  EXPECT_FALSE(ReadFile(h, buffer, 4, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetOverlappedResult(h, nullptr, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(h);
  // One create for the one successful open, and none of the bad reads was left queued.
  EXPECT_EQ(port().creates, 1);
  EXPECT_TRUE(port().queued.empty());
}

TEST_F(Win32Files, QueryDosDeviceListsNamesAndGivesTargets) {
  // Same model with another serial number, so it counts as a second device and gets COM4 and the
  // next device name.
  UsbSerialModel second(0x3A71, 0x0C17, u"BBB2");
  Plug(second);
  char target[64];
  DWORD n = QueryDosDeviceA("COM3", target, sizeof target);
  EXPECT_EQ(std::string(target), "\\Device\\TestPort0");
  // The count includes the string's own terminator and the one that ends the list: 17 + 2 = 19.
  EXPECT_EQ(n, std::strlen("\\Device\\TestPort0") + 2);
  EXPECT_EQ(QueryDosDeviceA("COM4", target, sizeof target), std::strlen("\\Device\\TestPort1") + 2);
  EXPECT_EQ(std::string(target), "\\Device\\TestPort1");

  std::vector<char> all(5000);
  // A null name asks for the list of names instead of one target.
  n = QueryDosDeviceA(nullptr, all.data(), static_cast<DWORD>(all.size()));
  ASSERT_GT(n, 0u);
  std::vector<std::string> names;
  // The names lie end to end, each with a terminator, and an empty string ends the list. Stepping
  // by length + 1 lands on the next name or on that final zero.
  for (const char* p = all.data(); *p != '\0'; p += std::strlen(p) + 1) names.emplace_back(p);
  // Looks for the two names without fixing the rest of the list.
  EXPECT_NE(std::find(names.begin(), names.end(), "COM3"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "COM4"), names.end());

  // Five bytes cannot hold the 19 needed. The result is 0, not a shortened target.
  EXPECT_EQ(QueryDosDeviceA("COM3", target, 5), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(QueryDosDeviceA("COM9", target, sizeof target), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace vx::test
