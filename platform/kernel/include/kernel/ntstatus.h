// NTSTATUS values, with the numbers Windows gives them. The top two bits are the severity:
// 00 success, 01 information, 10 warning, 11 error.
#pragma once

#include "kernel/types.h"

namespace vx::kernel {
// A status from its documented 32-bit value.
constexpr NTSTATUS MakeStatus(uint32_t value) { return static_cast<NTSTATUS>(value); }
}  // namespace vx::kernel

// NTSTATUS is signed, so this one comparison tests the top bit. Success and information values
// both pass: STATUS_PENDING (0x103) and STATUS_OBJECT_NAME_EXISTS (0x40000000) are positive.
// Warnings fail along with errors, as 0x80000005 turns negative in the cast.
constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }
// The cast to ULONG has to come before the shift. Shifting the negative signed value 0xC0000001
// would copy the sign bit down and give -1, while the unsigned shift leaves just the two severity
// bits, here 3.
constexpr bool NT_INFORMATION(NTSTATUS status) { return (static_cast<ULONG>(status) >> 30) == 1; }
// A warning fails NT_SUCCESS as well, so a caller that can use a partly filled buffer must look
// for STATUS_BUFFER_OVERFLOW before it gives up on the result.
constexpr bool NT_WARNING(NTSTATUS status) { return (static_cast<ULONG>(status) >> 30) == 2; }
// Not the opposite of NT_SUCCESS: 0x80000005 >> 30 is 2, so a warning fails both tests.
constexpr bool NT_ERROR(NTSTATUS status) { return (static_cast<ULONG>(status) >> 30) == 3; }

// ---- Success and information ----
inline constexpr NTSTATUS STATUS_SUCCESS = vx::kernel::MakeStatus(0x00000000);
// Equal to STATUS_SUCCESS, so the two cannot both be case labels in one switch, and a lookup by
// value cannot tell them apart.
inline constexpr NTSTATUS STATUS_WAIT_0 = vx::kernel::MakeStatus(0x00000000);
inline constexpr NTSTATUS STATUS_ABANDONED = vx::kernel::MakeStatus(0x00000080);
inline constexpr NTSTATUS STATUS_USER_APC = vx::kernel::MakeStatus(0x000000C0);
inline constexpr NTSTATUS STATUS_ALERTED = vx::kernel::MakeStatus(0x00000101);
// Has success severity, so a wait that ran out of time still passes NT_SUCCESS. Compare with this
// value explicitly to notice the timeout.
inline constexpr NTSTATUS STATUS_TIMEOUT = vx::kernel::MakeStatus(0x00000102);
// Passes NT_SUCCESS although the operation has not finished, so success alone does not mean that
// its results are ready.
inline constexpr NTSTATUS STATUS_PENDING = vx::kernel::MakeStatus(0x00000103);
inline constexpr NTSTATUS STATUS_REPARSE = vx::kernel::MakeStatus(0x00000104);
inline constexpr NTSTATUS STATUS_MORE_ENTRIES = vx::kernel::MakeStatus(0x00000105);
// The information-severity counterpart of STATUS_OBJECT_NAME_COLLISION: this one passes
// NT_SUCCESS, the collision does not.
inline constexpr NTSTATUS STATUS_OBJECT_NAME_EXISTS = vx::kernel::MakeStatus(0x40000000);
inline constexpr NTSTATUS STATUS_SERIAL_MORE_WRITES = vx::kernel::MakeStatus(0x40000008);
inline constexpr NTSTATUS STATUS_SERIAL_COUNTER_TIMEOUT = vx::kernel::MakeStatus(0x4000000C);

// ---- Warnings ----
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = vx::kernel::MakeStatus(0x80000005);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = vx::kernel::MakeStatus(0x80000011);
// The normal end of a ZwEnumerateValueKey loop, yet it fails NT_SUCCESS. Loops must test for it
// apart from real failures.
inline constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = vx::kernel::MakeStatus(0x8000001A);

// ---- Errors ----
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = vx::kernel::MakeStatus(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = vx::kernel::MakeStatus(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = vx::kernel::MakeStatus(0xC0000003);
inline constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = vx::kernel::MakeStatus(0xC0000004);
inline constexpr NTSTATUS STATUS_ACCESS_VIOLATION = vx::kernel::MakeStatus(0xC0000005);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = vx::kernel::MakeStatus(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = vx::kernel::MakeStatus(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = vx::kernel::MakeStatus(0xC000000E);
inline constexpr NTSTATUS STATUS_NO_SUCH_FILE = vx::kernel::MakeStatus(0xC000000F);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = vx::kernel::MakeStatus(0xC0000010);
inline constexpr NTSTATUS STATUS_END_OF_FILE = vx::kernel::MakeStatus(0xC0000011);
// Error severity, but used as a control value: an I/O completion routine returns it to halt
// further completion of the request, not to report a failure.
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = vx::kernel::MakeStatus(0xC0000016);
inline constexpr NTSTATUS STATUS_NO_MEMORY = vx::kernel::MakeStatus(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = vx::kernel::MakeStatus(0xC0000022);
// An error, unlike the warning STATUS_BUFFER_OVERFLOW, so NT_ERROR separates a buffer that
// received nothing from one that was partly filled.
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = vx::kernel::MakeStatus(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = vx::kernel::MakeStatus(0xC0000024);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = vx::kernel::MakeStatus(0xC0000033);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = vx::kernel::MakeStatus(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = vx::kernel::MakeStatus(0xC0000035);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_INVALID = vx::kernel::MakeStatus(0xC0000039);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = vx::kernel::MakeStatus(0xC000003A);
inline constexpr NTSTATUS STATUS_OBJECT_PATH_SYNTAX_BAD = vx::kernel::MakeStatus(0xC000003B);
inline constexpr NTSTATUS STATUS_DATA_ERROR = vx::kernel::MakeStatus(0xC000003E);
inline constexpr NTSTATUS STATUS_SHARING_VIOLATION = vx::kernel::MakeStatus(0xC0000043);
// Tells a refused quota charge from memory that was not available, which is
// STATUS_INSUFFICIENT_RESOURCES. PoolAllocator::AllocateCharged reports one or the other through
// its failure argument.
inline constexpr NTSTATUS STATUS_QUOTA_EXCEEDED = vx::kernel::MakeStatus(0xC0000044);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = vx::kernel::MakeStatus(0xC0000056);
inline constexpr NTSTATUS STATUS_INTEGER_OVERFLOW = vx::kernel::MakeStatus(0xC0000095);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = vx::kernel::MakeStatus(0xC000009A);
inline constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = vx::kernel::MakeStatus(0xC000009C);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = vx::kernel::MakeStatus(0xC000009D);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = vx::kernel::MakeStatus(0xC00000A3);
// The error form of a timeout. STATUS_TIMEOUT is a different value with success severity, so a
// check for one misses the other.
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = vx::kernel::MakeStatus(0xC00000B5);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = vx::kernel::MakeStatus(0xC00000BB);
inline constexpr NTSTATUS STATUS_DEVICE_DOES_NOT_EXIST = vx::kernel::MakeStatus(0xC00000C0);
inline constexpr NTSTATUS STATUS_CANT_WAIT = vx::kernel::MakeStatus(0xC00000D8);
inline constexpr NTSTATUS STATUS_INTERNAL_ERROR = vx::kernel::MakeStatus(0xC00000E5);
inline constexpr NTSTATUS STATUS_INVALID_USER_BUFFER = vx::kernel::MakeStatus(0xC00000E8);
// The numbered forms run consecutively from here, 0xC00000EF for the first argument to 0xC00000F2
// for the fourth. None equals STATUS_INVALID_PARAMETER, so a comparison with that value does not
// catch them.
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_1 = vx::kernel::MakeStatus(0xC00000EF);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_2 = vx::kernel::MakeStatus(0xC00000F0);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_3 = vx::kernel::MakeStatus(0xC00000F1);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_4 = vx::kernel::MakeStatus(0xC00000F2);
inline constexpr NTSTATUS STATUS_NAME_TOO_LONG = vx::kernel::MakeStatus(0xC0000106);
inline constexpr NTSTATUS STATUS_CANCELLED = vx::kernel::MakeStatus(0xC0000120);
inline constexpr NTSTATUS STATUS_INVALID_LEVEL = vx::kernel::MakeStatus(0xC0000148);
inline constexpr NTSTATUS STATUS_KEY_DELETED = vx::kernel::MakeStatus(0xC000017C);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = vx::kernel::MakeStatus(0xC0000184);
inline constexpr NTSTATUS STATUS_DEVICE_PROTOCOL_ERROR = vx::kernel::MakeStatus(0xC0000186);
inline constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = vx::kernel::MakeStatus(0xC0000206);
inline constexpr NTSTATUS STATUS_NOT_FOUND = vx::kernel::MakeStatus(0xC0000225);
inline constexpr NTSTATUS STATUS_DEVICE_REMOVED = vx::kernel::MakeStatus(0xC00002B6);
// A status added to this list also needs its name in StatusName, which promises nullptr just for
// values that are not listed.
inline constexpr NTSTATUS STATUS_POWER_STATE_INVALID = vx::kernel::MakeStatus(0xC00002D3);

namespace vx::kernel {
// The symbolic name of a status ("STATUS_BUFFER_OVERFLOW"), or nullptr for a value not listed
// here. For traces and test messages.
const char* StatusName(NTSTATUS status);
}  // namespace vx::kernel
