// Last errors and their mapping from NTSTATUS, time, version, events and message boxes.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/ntstatus.h"
#include "machine/machine.h"
#include "win32/windows.h"

namespace {

// Calls the mapping function directly, so no machine is needed.
TEST(LastError, EachNtStatusMapsToTheWin32ErrorWindowsReports) {
  struct Case {
    NTSTATUS status;
    DWORD error;
  };
  // The mapping is many to one: STATUS_ACCESS_DENIED and STATUS_DELETE_PENDING both give
  // ERROR_ACCESS_DENIED, so a status cannot be recovered from its error. The last row is a made-up
  // status outside the known ones and must give ERROR_MR_MID_NOT_FOUND, not a generic failure.
  const Case cases[] = {
      {STATUS_SUCCESS, ERROR_SUCCESS},
      {STATUS_PENDING, ERROR_IO_PENDING},
      {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
      {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
      {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
      {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
      {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
      {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
      {STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
      {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
      {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {STATUS_OBJECT_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
      {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
      {STATUS_DEVICE_NOT_CONNECTED, ERROR_NOT_READY},
      {STATUS_IO_TIMEOUT, ERROR_SEM_TIMEOUT},
      {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
      {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
      {STATUS_DELETE_PENDING, ERROR_ACCESS_DENIED},
      {STATUS_INVALID_DEVICE_STATE, ERROR_BAD_COMMAND},
      {STATUS_DEVICE_REMOVED, ERROR_DEVICE_REMOVED},
      {STATUS_ACCESS_VIOLATION, ERROR_NOACCESS},
      {vx::kernel::MakeStatus(0xC0DE0001), ERROR_MR_MID_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vx::win32::DosErrorFromNtStatus(c.status), c.error)
        << std::hex << static_cast<uint32_t>(c.status);
  }
}

TEST(LastError, IsKeptPerThread) {
  vx::machine::Machine m;
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 1, so reading ERROR_SUCCESS, which is 0, proves that the other context ran and began
  // with an error value of its own.
  DWORD seen_by_other = 1;
  vx::machine::ContextId other = m.Spawn("other", [&] {
    seen_by_other = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
  });
  // Joined before the checks: `seen_by_other` is then written, and the other context has already
  // set its own error, which must not show up here.
  m.Join(other);
  EXPECT_EQ(seen_by_other, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(SystemInfo, TickCountAndSleepRunOnVirtualTimeAndVersionIsWhatOldProgramsSee) {
  vx::machine::Machine m;
  DWORD before = GetTickCount();
  Sleep(250);
  // Equality rather than a lower bound, because virtual time passes only as the machine advances
  // it. The unsigned subtraction also holds if the tick count wraps.
  EXPECT_EQ(GetTickCount() - before, 250u);
  Sleep(0);
  EXPECT_EQ(GetTickCount() - before, 250u);
  // The low byte is the major version, the next the minor one, and the high word the build: 0x23F0
  // is 9200.
  EXPECT_EQ(GetVersion(), 0x23F00206u);  // 6.2, build 9200; bit 31 clear: NT family

  vx::machine::Settings seven;
  seven.windows_major = 6;
  seven.windows_minor = 1;
  seven.windows_build = 7601;
  vx::machine::ContextId other = m.Spawn("check", [] {});
  m.Join(other);
  // The second machine gets a thread of its own while `m` is alive on this one. Joining at once
  // keeps `seven`, captured by reference, valid for the whole run.
  std::thread([&] {
    vx::machine::Machine old(seven);
    // Same layout as above: 0x06 is the major version, 0x01 the minor one, and 0x1DB1 is 7601.
    EXPECT_EQ(GetVersion(), 0x1DB10106u);
  }).join();
}

TEST(Events, WaitsTimeOutInVirtualTimeAndAutoResetEventsAreConsumed) {
  vx::machine::Machine m;
  // The second argument selects manual reset and the third the initial state, so `manual` starts
  // unset and `automatic` starts set.
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  vx::machine::Ticks start = m.Now();
  // Nothing sets the event yet, so the wait must use up its whole 100 ms of virtual time and no
  // more.
  EXPECT_EQ(WaitForSingleObject(manual, 100), WAIT_TIMEOUT);
  EXPECT_EQ(m.Now() - start, vx::machine::Milliseconds(100));
  // The first wait takes the initial signal and resets the event, so the second finds nothing,
  // even with a zero time-out.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  // This context sets the event 5 ms later, while the infinite wait below blocks; without it that
  // wait would have nothing to wake it.
  m.Spawn("setter", [&] {
    m.Sleep(vx::machine::Milliseconds(5));
    SetEvent(manual);
  });
  EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_TRUE(CloseHandle(automatic));
  // No handle is opened after the two closes, so the old value cannot have been given to a new
  // object.
  EXPECT_FALSE(SetEvent(manual));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(MessageBoxes, AreLoggedAndAnsweredAsScripted) {
  vx::machine::Machine m;
  EXPECT_EQ(MessageBoxA(nullptr, "Open EEPROM Failed! - 1", "ERROR", MB_OK | MB_ICONERROR), IDOK);
  // A scripted answer serves one box. "Continue?" gets IDNO, and "Again?" falls back to IDYES, the
  // unscripted answer for MB_YESNO.
  vx::win32::ScriptMessageBoxAnswer(IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "Continue?", nullptr, MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "Again?", "Q", MB_YESNO), IDYES);
  const auto& shown = vx::win32::MessageBoxesShown();
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, "Open EEPROM Failed! - 1");
  EXPECT_EQ(shown[0].caption, "ERROR");
  EXPECT_EQ(shown[0].type, MB_OK | MB_ICONERROR);
  // A null caption is logged as "Error", the title Windows gives such a box.
  EXPECT_EQ(shown[1].caption, "Error");
  EXPECT_EQ(shown[1].answer, IDNO);
}

TEST(MessageBoxes, GoToTheInstalledPresenterUnlessAnAnswerIsScripted) {
  vx::machine::Machine m;
  std::vector<vx::win32::MessageBoxRecord> presented;
  // Records its calls in a local vector held by reference, so it must be removed before that
  // vector goes out of scope.
  vx::win32::SetMessageBoxPresenter([&](const vx::win32::MessageBoxRecord& box) {
    presented.push_back(box);
    return IDCANCEL;
  });
  EXPECT_EQ(MessageBoxA(nullptr, "Save?", "Q", MB_OKCANCEL | MB_ICONQUESTION), IDCANCEL);
  // A scripted answer goes ahead of the presenter, so only "Save?" reaches `presented`. Both boxes
  // are still logged with the answers they got.
  vx::win32::ScriptMessageBoxAnswer(IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "Again?", "Q", MB_OKCANCEL), IDOK);
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0].text, "Save?");
  EXPECT_EQ(presented[0].caption, "Q");
  EXPECT_EQ(presented[0].type, MB_OKCANCEL | MB_ICONQUESTION);
  const auto& shown = vx::win32::MessageBoxesShown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].answer, IDCANCEL);
  EXPECT_EQ(shown[1].answer, IDOK);
  // Null removes the presenter. The next box is answered IDOK without it, and `presented` stays at
  // one entry.
  vx::win32::SetMessageBoxPresenter(nullptr);
  EXPECT_EQ(MessageBoxA(nullptr, "Done", "OK", MB_OK), IDOK);
  EXPECT_EQ(presented.size(), 1u);
}

}  // namespace
