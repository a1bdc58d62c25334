// Parameter 1 of the framework's WDF_VIOLATION (0x10D) bug checks. Parameter 2 is the handle
// (or object) concerned.
#pragma once

#include <cstdint>

namespace vx::wdf {

inline constexpr uint64_t kWdfInvalidHandle = 0x01;          // never a framework handle
inline constexpr uint64_t kWdfHandleOfWrongType = 0x02;      // handle of another object type
inline constexpr uint64_t kWdfObjectUsedAfterDelete = 0x03;  // stale handle of a deleted object
inline constexpr uint64_t kWdfRequestCompletedTwice = 0x04;  // completion of a completed request
inline constexpr uint64_t kWdfRequestUsedAfterCompletion = 0x05;
inline constexpr uint64_t kWdfCompletedWhileCancelable = 0x06;  // still marked cancelable
inline constexpr uint64_t kWdfRequestOwnedAtRemove = 0x07;      // driver kept a request at removal
inline constexpr uint64_t kWdfTimerOfDeletedDevice = 0x08;      // fired after its device went
inline constexpr uint64_t kWdfDpcOfDeletedDevice = 0x09;        // ran after its device went
inline constexpr uint64_t kWdfWaitAtRaisedIrql = 0x0A;          // a waiting call above PASSIVE
inline constexpr uint64_t kWdfDeleteNotAllowed = 0x0B;          // object the framework owns
inline constexpr uint64_t kWdfRequestNotOwned = 0x0C;           // request the driver does not own
inline constexpr uint64_t kWdfBadParameter = 0x0D;              // null or malformed argument
inline constexpr uint64_t kWdfRequestAlreadyCancelable = 0x0E;  // marked again, not unmarked
inline constexpr uint64_t kWdfRequestNotCancelable = 0x0F;  // unmarked, never marked or unmarked
// EvtIoStop neither acknowledged nor completed 10 s into a power-down (parameter 3: its queue).
inline constexpr uint64_t kWdfStopNotAcknowledged = 0x10;
inline constexpr uint64_t kWdfFlushFromOwnCallback = 0x11;  // a work item flushed by itself
inline constexpr uint64_t kWdfWaitLockRecursion = 0x12;     // acquired by its holder
inline constexpr uint64_t kWdfWaitLockNotHeld = 0x13;       // released by a non-holder

}  // namespace vx::wdf
