// A device control that the caller waits for on either kind of handle, as the communications
// functions send their requests.
#pragma once

#include "win32/types.h"

namespace vx::win32::detail {

// Sends the request and waits for its completion, also on a handle opened with
// FILE_FLAG_OVERLAPPED. Returns FALSE with the request's error (or ERROR_INVALID_HANDLE).
// `returned` (optional) receives the output byte count.
BOOL DeviceControlAndWait(HANDLE handle, DWORD code, const void* in, DWORD in_size, void* out,
                          DWORD out_size, DWORD* returned = nullptr);

}  // namespace vx::win32::detail
