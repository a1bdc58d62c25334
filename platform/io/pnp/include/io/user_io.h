// The I/O manager's service to user mode: opening a device by its NT name as an application
// does, and issuing reads, writes, flushes and device-control requests on the file, with
// cancellation and close. The Win32 stand-in is built on it. Host-side C++; no kernel headers,
// so that it can be included next to the Win32 declarations.
//
// Every call must come from a passive context of the machine (an application thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "io/security.h"
#include "machine/machine.h"

namespace vx::io {

class UserFile;
using UserFileRef = std::shared_ptr<UserFile>;

// How a request ended, as the issuer sees it.
struct UserCompletion {
  int32_t status = 0;
  uintptr_t information = 0;
  // True when the driver answered STATUS_PENDING (or completed the request after its dispatch
  // routine returned). A request failed at once (an error status, not pending) leaves the
  // caller's status block and event untouched, as Windows does.
  bool pending_returned = false;
};
using UserDone = std::function<void(const UserCompletion&)>;

// Opens `nt_path` ("\??\COM3", "\Device\VornelixSerial0", "\??\USB#...#{guid}"; a path below
// the device name is passed to the driver as the file name). Checks, in this order: the name
// exists (STATUS_OBJECT_NAME_NOT_FOUND, STATUS_OBJECT_PATH_NOT_FOUND), the device is started
// and not being removed (STATUS_NO_SUCH_DEVICE), the caller's identity against the device's
// security descriptor (STATUS_ACCESS_DENIED), an exclusive device that is already open
// (STATUS_ACCESS_DENIED); then sends IRP_MJ_CREATE and waits for it.
int32_t OpenUserFile(std::u16string_view nt_path, uint32_t desired_access, CallerIdentity who,
                     UserFileRef* file);

// Each request returns STATUS_PENDING when it is in the driver's hands, else its final status.
// `done` runs exactly once for a request that reached the driver, after the data has been
// copied to the caller's buffer, in the completing context (possibly before the call returns,
// possibly at DISPATCH_LEVEL). A request refused before reaching the driver (no read or write
// access: STATUS_ACCESS_DENIED; a closed file: STATUS_INVALID_HANDLE) does not run `done`.
// Buffers belong to the I/O manager until `done` runs.
int32_t UserRead(const UserFileRef& file, void* buffer, uint32_t length, uint64_t offset,
                 UserDone done);
int32_t UserWrite(const UserFileRef& file, const void* buffer, uint32_t length, uint64_t offset,
                  UserDone done);
int32_t UserFlush(const UserFileRef& file, UserDone done);
// METHOD_BUFFERED: one system buffer of max(input, output) bytes holds the input; on completion
// without an error status, min(Information, output length) bytes are copied back.
// METHOD_NEITHER passes the caller's buffers; the direct methods pass the input in the system
// buffer and the output buffer as the user buffer. The access bits of the code are checked
// against the file's access (STATUS_ACCESS_DENIED).
int32_t UserDeviceControl(const UserFileRef& file, uint32_t code, const void* input,
                          uint32_t input_length, void* output, uint32_t output_length,
                          UserDone done);

// Cancels (IoCancelIrp) the pending requests that context `issuer` made on the file; with
// machine::kNoContext, all of them. Returns how many were asked to cancel.
size_t CancelUserRequests(const UserFileRef& file, machine::ContextId issuer);

// Closes the file's handle: IRP_MJ_CLEANUP is sent and waited for, with the file's pending
// requests left to the driver (which completes or cancels them); IRP_MJ_CLOSE follows once the
// last of them has completed (at once when none is pending).
void CloseUserFile(const UserFileRef& file);

// Requests of the file still in the driver's hands.
size_t PendingUserRequests(const UserFileRef& file);

// Files open on the device stack that contains `device_object`.
int OpenFilesOnStack(void* device_object);

}  // namespace vx::io
