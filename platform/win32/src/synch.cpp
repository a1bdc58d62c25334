// Events, waits, sleep and the time and version queries.
#include "win32/synch.h"

#include <functional>
#include <vector>

#include "process_state.h"
#include "win32/errors.h"

namespace {

using vx::win32::detail::CurrentProcess;
using vx::win32::detail::EventObject;
using vx::win32::detail::FileHandle;

// INFINITE is 0xFFFFFFFF and would otherwise turn into a finite wait of about 49.7 days.
vx::machine::Ticks Timeout(DWORD ms) {
  return ms == INFINITE ? vx::machine::kInfinite : vx::machine::Milliseconds(ms);
}

// The machine event behind a waitable handle: an event object, or a file handle's own
// notification event (signalled when one of its requests completes).
struct WaitTarget {
  vx::machine::Event* event = nullptr;  // null: not a waitable handle
  bool auto_reset = false;
  // Shares ownership of the object that contains `event`, so the pointer stays good if another
  // context closes the handle during the wait.
  std::shared_ptr<void> keep;
};

// The checked cast in Get picks the case: an unknown handle, or one of another kind, falls through
// to the empty target. A file's signal is not auto-reset, so a wait leaves it set.
WaitTarget Target(vx::win32::detail::Process& process, HANDLE handle) {
  if (auto event = process.Get<EventObject>(handle)) {
    return {&event->event, !event->manual_reset, event};
  }
  if (auto file = process.Get<FileHandle>(handle)) return {&file->signal, false, file};
  return {};
}

DWORD WaitFailed(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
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
  WaitTarget target = Target(CurrentProcess("WaitForSingleObject"), hHandle);
  if (target.event == nullptr) return WaitFailed(ERROR_INVALID_HANDLE);
  // An auto-reset event needs no Reset here, as its synchronization kind makes the satisfied wait
  // consume it.
  return target.event->Wait(Timeout(dwMilliseconds), "WaitForSingleObject") ? WAIT_OBJECT_0
                                                                            : WAIT_TIMEOUT;
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds) {
  auto& process = CurrentProcess("WaitForMultipleObjects");
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS) return WaitFailed(ERROR_INVALID_PARAMETER);
  if (lpHandles == nullptr) return WaitFailed(ERROR_NOACCESS);
  std::vector<WaitTarget> targets;
  for (DWORD i = 0; i < nCount; ++i) {
    WaitTarget t = Target(process, lpHandles[i]);
    if (t.event == nullptr) return WaitFailed(ERROR_INVALID_HANDLE);
    // A wait for all cannot take one object twice.
    for (const WaitTarget& other : targets) {
      // Compares events rather than handle values. A wait for any may list an object twice; the
      // lower index is then reported.
      if (bWaitAll && other.event == t.event) return WaitFailed(ERROR_INVALID_PARAMETER);
    }
    targets.push_back(std::move(t));
  }
  auto first_set = [&targets]() -> size_t {
    for (size_t i = 0; i < targets.size(); ++i) {
      if (targets[i].event->IsSet()) return i;
    }
    return targets.size();
  };
  // IsSet only looks, so a wait for all that times out with some events set has consumed none of
  // them.
  auto all_set = [&targets] {
    for (const WaitTarget& t : targets) {
      if (!t.event->IsSet()) return false;
    }
    return true;
  };
  // The two lambdas have different types, so one arm is made a std::function to give the
  // conditional a common type.
  std::function<bool()> ready =
      bWaitAll ? std::function<bool()>(all_set) : [&] { return first_set() < targets.size(); };
  vx::machine::Machine& m = vx::machine::Machine::Require("WaitForMultipleObjects");
  if (!m.WaitUntil(ready, Timeout(dwMilliseconds), "WaitForMultipleObjects")) {
    return WAIT_TIMEOUT;
  }
  if (!bWaitAll) {
    // Scans again because WaitUntil tells only that something is set. With events 1 and 2 of three
    // set, the result is WAIT_OBJECT_0 + 1 and event 2 keeps its signal. Let no other context run
    // between the wait and this reset, or the index may no longer name a set event.
    size_t index = first_set();
    if (targets[index].auto_reset) targets[index].event->Reset();
    return WAIT_OBJECT_0 + static_cast<DWORD>(index);
  }
  for (WaitTarget& t : targets) {
    if (t.auto_reset) t.event->Reset();
  }
  return WAIT_OBJECT_0;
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
  // Cut to 32 bits, the count wraps to 0 after about 49.7 days; unsigned differences stay right
  // across one wrap.
  return static_cast<DWORD>(m.Now() / vx::machine::kTicksPerMillisecond);
}

DWORD GetVersion() {
  const vx::machine::Settings& s = vx::machine::Machine::Require("GetVersion").settings();
  uint32_t major = s.windows_major;
  uint32_t minor = s.windows_minor;
  uint32_t build = s.windows_build;
  // Windows reports 6.2 build 9200 to programs whose manifest names no later release, and so does
  // this. Settings of 10.0 build 19045 give 0x23F00206: build 0x23F0 on top, then minor 2, major 6
  // lowest.
  if (major > 6 || (major == 6 && minor > 2)) {
    major = 6;
    minor = 2;
    build = 9200;
  }
  return (major & 0xFF) | (minor & 0xFF) << 8 | (build & 0x7FFF) << 16;
}
