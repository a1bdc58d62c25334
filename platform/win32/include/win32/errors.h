// Win32 error codes with their Windows values, the calling context's last error, and the
// translation Windows applies from an NTSTATUS to the error a Win32 call reports.
#pragma once

#include "win32/types.h"

// Supplies the error numbers, the accessors for the calling context's last error and the
// translation from NTSTATUS that Win32-style calls report through. A call signals failure by its
// return value, and the caller then reads the reason with GetLastError. The numbers are the ones
// Windows uses, so they must keep their values.
inline constexpr DWORD ERROR_SUCCESS = 0;
// A second name for 0; either may be compared with a last error.
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_BAD_FORMAT = 11;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_BAD_COMMAND = 22;
inline constexpr DWORD ERROR_CRC = 23;
inline constexpr DWORD ERROR_BAD_LENGTH = 24;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_BAD_NETPATH = 53;
inline constexpr DWORD ERROR_DEV_NOT_EXIST = 55;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr DWORD ERROR_SEM_TIMEOUT = 121;
// Distinct from ERROR_MORE_DATA, 234, which in Windows usually means that part of the data was
// delivered.
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_INVALID_LEVEL = 124;
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_BUSY = 170;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
// Also the fallback of the status translation below, so meeting it often points to an NTSTATUS
// that has no entry in the table rather than to a message lookup.
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;
inline constexpr DWORD ERROR_ARITHMETIC_OVERFLOW = 534;
inline constexpr DWORD ERROR_DEVICE_ALREADY_ATTACHED = 548;
inline constexpr DWORD ERROR_CANT_WAIT = 554;
inline constexpr DWORD ERROR_INVALID_DEVICE_OBJECT_PARAMETER = 650;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
// Comes with a FALSE return but is not a failure: the overlapped request was started and will
// complete later, so its OVERLAPPED and buffers must stay valid until then.
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_NOACCESS = 998;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_IO_DEVICE = 1117;
inline constexpr DWORD ERROR_MORE_WRITES = 1120;
inline constexpr DWORD ERROR_COUNTER_TIMEOUT = 1121;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_CANCELLED = 1223;
inline constexpr DWORD ERROR_INTERNAL_ERROR = 1359;
inline constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
// Separate from ERROR_SEM_TIMEOUT, 121, and ERROR_COUNTER_TIMEOUT, 1121; a test for one does not
// catch the others.
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_DEVICE_REMOVED = 1617;
inline constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// Meaningful right after a call that reported failure. Read it before making another call, which
// may replace it.
DWORD GetLastError();
// Code that does clean-up calls after a failure can save the error first and put it back with
// this.
void SetLastError(DWORD error);

namespace vx::win32 {

// The Win32 error Windows reports for an NTSTATUS (its RtlNtStatusToDosError table for the
// statuses this system produces; an unlisted status gives ERROR_MR_MID_NOT_FOUND, as Windows
// does for a status it has no entry for).
DWORD DosErrorFromNtStatus(int32_t status);

}  // namespace vx::win32
