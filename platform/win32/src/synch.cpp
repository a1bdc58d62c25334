// Events, waits, sleep and the time and version queries.
#include "win32/synch.h"

#include "process_state.h"
#include "win32/errors.h"

namespace {

using vx::win32::detail::CurrentProcess;
using vx::win32::detail::EventObject;
using vx::win32::detail::FileHandle;

vx::machine::Ticks Timeout(DWORD ms) {
  return ms == INFINITE ? vx::machine::kInfinite : vx::machine::Milliseconds(ms);
}

HANDLE NewEvent(BOOL manual_reset, BOOL initial) {
  return CurrentProcess("CreateEvent")
      .Insert(std::make_shared<EventObject>(manual_reset != FALSE, initial != FALSE));
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR) {
  return NewEvent(bManualReset, bInitialState);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR) {
  return NewEvent(bManualReset, bInitialState);
}

BOOL SetEvent(HANDLE hEvent) {
  auto event = CurrentProcess("SetEvent").Get<EventObject>(hEvent);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->event.Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto event = CurrentProcess("ResetEvent").Get<EventObject>(hEvent);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->event.Reset();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  auto& process = CurrentProcess("WaitForSingleObject");
  vx::machine::Event* target = nullptr;
  std::shared_ptr<void> keep;
  if (auto event = process.Get<EventObject>(hHandle)) {
    target = &event->event;
    keep = event;
  } else if (auto file = process.Get<FileHandle>(hHandle)) {
    target = &file->signal;
    keep = file;
  } else {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return target->Wait(Timeout(dwMilliseconds), "WaitForSingleObject") ? WAIT_OBJECT_0
                                                                      : WAIT_TIMEOUT;
}

// NOT-BUILT
DWORD WaitForMultipleObjects(DWORD, const HANDLE*, BOOL, DWORD) {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return WAIT_FAILED;
}

void Sleep(DWORD dwMilliseconds) {
  vx::machine::Machine& m = vx::machine::Machine::Require("Sleep");
  if (dwMilliseconds == 0) {
    m.SwitchPoint("Sleep(0)");
    return;
  }
  m.Sleep(Timeout(dwMilliseconds));
}

DWORD GetTickCount() {
  vx::machine::Machine& m = vx::machine::Machine::Require("GetTickCount");
  return static_cast<DWORD>(m.Now() / vx::machine::kTicksPerMillisecond);
}

DWORD GetVersion() {
  const vx::machine::Settings& s = vx::machine::Machine::Require("GetVersion").settings();
  uint32_t major = s.windows_major;
  uint32_t minor = s.windows_minor;
  uint32_t build = s.windows_build;
  if (major > 6 || (major == 6 && minor > 2)) {
    major = 6;
    minor = 2;
    build = 9200;
  }
  return (major & 0xFF) | (minor & 0xFF) << 8 | (build & 0x7FFF) << 16;
}
