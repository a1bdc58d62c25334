// CreateFile, ReadFile, WriteFile, DeviceIoControl, cancellation, overlapped results and close,
// on the I/O manager's user-mode file service.
#include "win32/files.h"

#include <string>

#include "kernel/ntstatus.h"
#include "process_state.h"
#include "synchronous_io.h"
#include "win32/errors.h"
#include "win32/process.h"
#include "win32/strings.h"

namespace {

using vx::win32::detail::CurrentProcess;
using vx::win32::detail::EventObject;
using vx::win32::detail::FileHandle;
using vx::win32::detail::Process;

// Carries the Win32 file calls to the I/O layer: a handle is looked up in the process's table, the
// request is started through a small callable, and its NTSTATUS becomes a BOOL and a last error.
// RunAndWait blocks until the completion callback has run. On an overlapped handle RunRequest can
// return earlier, and the callback then fills in the OVERLAPPED and sets the event.
// GetOverlappedResult reads its answer from that OVERLAPPED alone, so the structure must stay
// alive and in place until the request completes.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL FailStatus(NTSTATUS status) { return Fail(vx::win32::DosErrorFromNtStatus(status)); }

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

// The MS-DOS device names that need no "\\.\" prefix.
bool IsDosDeviceName(const std::u16string& name) {
  std::u16string upper;
  for (char16_t c : name) upper += Upper(c);
  // One trailing colon is dropped, so "com1:" compares as "COM1".
  if (!upper.empty() && upper.back() == u':') upper.pop_back();
  if (upper == u"NUL" || upper == u"AUX" || upper == u"PRN" || upper == u"CON") return true;
  // The length must be exactly four, so COM9 matches but COM10 does not and has to be opened as
  // "\\.\COM10".
  return upper.size() == 4 && (upper.rfind(u"COM", 0) == 0 || upper.rfind(u"LPT", 0) == 0) &&
         upper[3] >= u'1' && upper[3] <= u'9';
}

// The NT name of a Win32 path, or the Win32 error of a path that names no device.
DWORD NtPath(const std::u16string& path, std::u16string* nt) {
  if (path.size() > 4 && path[0] == u'\\' && path[1] == u'\\' &&
      (path[2] == u'.' || path[2] == u'?') && path[3] == u'\\') {
    *nt = u"\\??\\" + path.substr(4);
    return ERROR_SUCCESS;
  }
  if (IsDosDeviceName(path)) {
    std::u16string name = path;
    // The test above accepts the name with its colon, but the NT name must not carry it. The
    // caller's letter case is kept.
    if (name.back() == u':') name.pop_back();
    *nt = u"\\??\\" + name;
    return ERROR_SUCCESS;
  }
  // No file system in this system: drive paths and relative names find nothing.
  return path.find(u'\\') != std::u16string::npos ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
}

// The event a request signals: the OVERLAPPED's (its low bit only suppresses port
// notifications), else the file handle's own.
vx::machine::Event* CompletionEvent(Process& process, FileHandle& file, HANDLE event_handle) {
  // The low bit is cleared before the test, so a handle value of 1 also selects the file's own
  // signal. A non-zero handle that names no event gives null, and RunRequest then signals nothing.
  auto value = reinterpret_cast<uintptr_t>(event_handle) & ~uintptr_t(1);
  if (value == 0) return &file.signal;
  auto event = process.Get<EventObject>(reinterpret_cast<HANDLE>(value));
  return event ? &event->event : nullptr;
}

// What a request's completion left for the issuer.
struct Outcome {
  // Becomes true only in the completion callback. While it is false the status has to come from
  // the start call's return value.
  bool completed = false;
  vx::io::UserCompletion completion;
};

using Starter = std::function<int32_t(const vx::io::UserFileRef&, vx::io::UserDone)>;

// Runs one request and waits for its completion. Requests on a handle opened without
// FILE_FLAG_OVERLAPPED run one at a time. `transferred` receives the byte count for success and
// warning statuses.
BOOL RunAndWait(const std::shared_ptr<FileHandle>& file, LPOVERLAPPED overlapped,
                LPDWORD transferred, const Starter& start) {
  // Cleared first, so a request that fails with an error status leaves a count of 0.
  if (transferred != nullptr) *transferred = 0;
  // Held from before the start until the completion has been seen, so a second call on the same
  // synchronous handle waits here.
  if (!file->overlapped) file->serial.Lock("synchronous I/O");
  auto outcome = std::make_shared<Outcome>();
  // Must come before the start: a request can complete inside that call, and a later reset would
  // erase its signal.
  file->signal.Reset();
  int32_t started = start(file->file, [outcome, file](const vx::io::UserCompletion& c) {
    outcome->completed = true;
    outcome->completion = c;
    file->signal.Set();
  });
  // The wait watches this request's own flag, not the file's signal, which other requests on the
  // same handle may also set or reset.
  if (started == STATUS_PENDING) {
    vx::machine::Machine::Require("file request")
        .WaitUntil([outcome] { return outcome->completed; }, vx::machine::kInfinite,
                   "synchronous I/O");
  }
  if (!file->overlapped) file->serial.Unlock();
  // A request that ends without a callback has only the start call's return value as its status,
  // and a count of 0.
  NTSTATUS status = outcome->completed ? outcome->completion.status : started;
  DWORD count = outcome->completed ? static_cast<DWORD>(outcome->completion.information) : 0;
  if (overlapped != nullptr && outcome->completed) {
    overlapped->Internal = static_cast<ULONG_PTR>(static_cast<uint32_t>(status));
    overlapped->InternalHigh = count;
  }
  // A warning such as STATUS_BUFFER_OVERFLOW is not an NT_ERROR, so its count is delivered here
  // although the next line returns FALSE for it.
  if (!NT_ERROR(status) && transferred != nullptr) *transferred = count;
  return NT_SUCCESS(status) ? TRUE : FailStatus(status);
}

// Runs one request with the Win32 rules for synchronous and overlapped handles. `transferred`
// receives the byte count for success and warning statuses.
BOOL RunRequest(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD transferred, const Starter& start) {
  Process& process = CurrentProcess("file request");
  std::shared_ptr<FileHandle> file = process.Get<FileHandle>(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!file->overlapped) {
    // A synchronous caller must give at least one place for the byte count: the OVERLAPPED or the
    // count pointer.
    if (overlapped == nullptr && transferred == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    return RunAndWait(file, overlapped, transferred, start);
  }
  if (overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Written before the start because the callback may run inside it. Written afterwards, it would
  // overwrite the final status, and GetOverlappedResult would go on waiting for a finished
  // request.
  overlapped->Internal = static_cast<ULONG_PTR>(STATUS_PENDING);
  overlapped->InternalHigh = 0;
  vx::machine::Event* event = CompletionEvent(process, *file, overlapped->hEvent);
  // Reset before the start for the same reason: a completion inside the start call must leave the
  // event set.
  if (event != nullptr) event->Reset();
  auto outcome = std::make_shared<Outcome>();
  // Copied now, so the callback signals the event named when the request was issued, even if the
  // caller changes hEvent later.
  HANDLE event_handle = overlapped->hEvent;
  int32_t started =
      start(file->file, [outcome, overlapped, file, event_handle](const vx::io::UserCompletion& c) {
        outcome->completed = true;
        outcome->completion = c;
        if (!c.pending_returned && NT_ERROR(c.status)) return;  // failed at once: untouched
        // The count goes in before the status: GetOverlappedResult takes any Internal value other
        // than STATUS_PENDING as finished and then reads InternalHigh.
        overlapped->InternalHigh = c.information;
        overlapped->Internal = static_cast<ULONG_PTR>(static_cast<uint32_t>(c.status));
        // The completing context is the driver's, not an application thread.
        Process& p = vx::machine::Machine::Require("I/O completion").Component<Process>();
        // The event is set last, when both fields are final. It is looked up again by handle, so
        // an event closed in the meantime is skipped.
        if (vx::machine::Event* e = CompletionEvent(p, *file, event_handle)) e->Set();
      });
  // Decided by the start call's return value alone, so the caller gets ERROR_IO_PENDING even if
  // the callback has already run. The result is then read from the OVERLAPPED, and the count
  // pointer is left as it was.
  if (started == STATUS_PENDING) return Fail(ERROR_IO_PENDING);
  NTSTATUS status = outcome->completed ? outcome->completion.status : started;
  // With no callback to do it, the final status replaces STATUS_PENDING here, so a later
  // GetOverlappedResult does not wait.
  if (!outcome->completed) overlapped->Internal = static_cast<ULONG_PTR>(uint32_t(status));
  if (outcome->completed && !NT_ERROR(status) && transferred != nullptr) {
    *transferred = static_cast<DWORD>(outcome->completion.information);
  }
  return NT_SUCCESS(status) ? TRUE : FailStatus(status);
}

uint64_t Offset(LPOVERLAPPED overlapped) {
  // OffsetHigh 1 and Offset 0x10 give 0x100000010. Widening before the shift keeps the high half
  // from being lost.
  return overlapped == nullptr ? 0 : (uint64_t(overlapped->OffsetHigh) << 32) | overlapped->Offset;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  Process& process = CurrentProcess("CreateFileW");
  // The disposition is checked for its range only; it is not passed on to OpenUserFile.
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (lpFileName == nullptr || lpFileName[0] == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string nt;
  DWORD error = NtPath(lpFileName, &nt);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  vx::io::UserFileRef ref;
  int32_t status = vx::io::OpenUserFile(nt, dwDesiredAccess, vx::win32::CurrentIdentity(), &ref);
  if (!NT_SUCCESS(status)) {
    SetLastError(vx::win32::DosErrorFromNtStatus(status));
    return INVALID_HANDLE_VALUE;
  }
  auto file = std::make_shared<FileHandle>();
  file->file = std::move(ref);
  // Fixed at open time: this flag decides for later requests whether they wait under the lock or
  // may return pending.
  file->overlapped = (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
  // A successful open clears the last error, so a caller reading it afterwards finds nothing left
  // from an earlier call.
  SetLastError(ERROR_SUCCESS);
  return process.Insert(std::move(file));
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (lpFileName == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The ANSI name is limited to MAX_PATH characters, terminator included; only CreateFileW takes
  // longer ones.
  if (std::char_traits<char>::length(lpFileName) >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string wide(std::char_traits<char>::length(lpFileName) + 1, u'\0');
  int n =
      MultiByteToWideChar(CP_ACP, 0, lpFileName, -1, wide.data(), static_cast<int>(wide.size()));
  if (n <= 0) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(wide.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                     dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  // Checked ahead of the buffer, so a bad handle is the error reported when both are bad.
  if (!CurrentProcess("ReadFile").Get<FileHandle>(hFile)) return Fail(ERROR_INVALID_HANDLE);
  if (lpBuffer == nullptr && nNumberOfBytesToRead != 0) return Fail(ERROR_NOACCESS);
  uint64_t offset = Offset(lpOverlapped);
  // Capturing by reference works because RunRequest calls the starter before it returns and does
  // not keep it; only the completion callback outlives the call.
  return RunRequest(hFile, lpOverlapped, lpNumberOfBytesRead,
                    [&](const vx::io::UserFileRef& f, vx::io::UserDone done) {
                      return vx::io::UserRead(f, lpBuffer, nNumberOfBytesToRead, offset,
                                              std::move(done));
                    });
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (!CurrentProcess("WriteFile").Get<FileHandle>(hFile)) return Fail(ERROR_INVALID_HANDLE);
  if (lpBuffer == nullptr && nNumberOfBytesToWrite != 0) return Fail(ERROR_NOACCESS);
  uint64_t offset = Offset(lpOverlapped);
  return RunRequest(hFile, lpOverlapped, lpNumberOfBytesWritten,
                    [&](const vx::io::UserFileRef& f, vx::io::UserDone done) {
                      return vx::io::UserWrite(f, lpBuffer, nNumberOfBytesToWrite, offset,
                                               std::move(done));
                    });
}

// A synchronous service on either kind of handle: it waits for the flush to complete.
BOOL FlushFileBuffers(HANDLE hFile) {
  std::shared_ptr<FileHandle> file = CurrentProcess("FlushFileBuffers").Get<FileHandle>(hFile);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  // Calls RunAndWait directly, since RunRequest refuses an overlapped handle without an
  // OVERLAPPED.
  return RunAndWait(file, nullptr, nullptr,
                    [](const vx::io::UserFileRef& f, vx::io::UserDone done) {
                      return vx::io::UserFlush(f, std::move(done));
                    });
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped) {
  if (!CurrentProcess("DeviceIoControl").Get<FileHandle>(hDevice)) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  // For each buffer, null is accepted only together with a size of 0.
  if ((lpInBuffer == nullptr && nInBufferSize != 0) ||
      (lpOutBuffer == nullptr && nOutBufferSize != 0)) {
    return Fail(ERROR_NOACCESS);
  }
  return RunRequest(hDevice, lpOverlapped, lpBytesReturned,
                    [&](const vx::io::UserFileRef& f, vx::io::UserDone done) {
                      return vx::io::UserDeviceControl(f, dwIoControlCode, lpInBuffer,
                                                       nInBufferSize, lpOutBuffer, nOutBufferSize,
                                                       std::move(done));
                    });
}

namespace vx::win32::detail {

// Lets the comm functions wait for a control request without an OVERLAPPED, whichever way the
// handle was opened.
BOOL DeviceControlAndWait(HANDLE handle, DWORD code, const void* in, DWORD in_size, void* out,
                          DWORD out_size, DWORD* returned) {
  std::shared_ptr<FileHandle> file = CurrentProcess("device control").Get<FileHandle>(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  DWORD count = 0;
  BOOL ok =
      RunAndWait(file, nullptr, &count, [&](const vx::io::UserFileRef& f, vx::io::UserDone done) {
        return vx::io::UserDeviceControl(f, code, in, in_size, out, out_size, std::move(done));
      });
  // Written on failure too: 0 after an error status, the real count after a warning. An invalid
  // handle returns earlier and leaves it alone.
  if (returned != nullptr) *returned = count;
  return ok;
}

}  // namespace vx::win32::detail

BOOL CancelIo(HANDLE hFile) {
  vx::machine::Machine& m = vx::machine::Machine::Require("CancelIo");
  auto file = m.Component<Process>().Get<FileHandle>(hFile);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  // The calling context is passed with the file, as CancelIo concerns the calling thread's
  // requests. TRUE does not tell whether any request was pending.
  vx::io::CancelUserRequests(file->file, m.CurrentContext());
  return TRUE;
}

BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                         LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
  vx::machine::Machine& m = vx::machine::Machine::Require("GetOverlappedResult");
  if (lpOverlapped == nullptr || lpNumberOfBytesTransferred == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  Process& process = m.Component<Process>();
  // The file handle matters only when hEvent names no event; otherwise hFile is not looked up.
  if ((reinterpret_cast<uintptr_t>(lpOverlapped->hEvent) & ~uintptr_t(1)) == 0 &&
      !process.Get<FileHandle>(hFile)) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  auto pending = [lpOverlapped] {
    return lpOverlapped->Internal == static_cast<ULONG_PTR>(STATUS_PENDING);
  };
  if (pending()) {
    if (!bWait) return Fail(ERROR_IO_INCOMPLETE);
    m.WaitUntil([&] { return !pending(); }, vx::machine::kInfinite, "GetOverlappedResult");
  }
  *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
  // Internal holds the 32-bit status zero-extended, so it is narrowed before its sign can mark an
  // error. The count has been stored by now, for failed requests as well.
  NTSTATUS status = static_cast<NTSTATUS>(static_cast<uint32_t>(lpOverlapped->Internal));
  return NT_SUCCESS(status) ? TRUE : FailStatus(status);
}

BOOL CloseHandle(HANDLE hObject) {
  // Leaving the table comes first, so the handle value no longer finds the object. This reference
  // keeps it alive through the close below.
  std::shared_ptr<vx::win32::detail::HandleObject> object =
      CurrentProcess("CloseHandle").Remove(hObject);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (auto file = std::dynamic_pointer_cast<FileHandle>(object)) {
    vx::io::CloseUserFile(file->file);
  }
  return TRUE;
}
