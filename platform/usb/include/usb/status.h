// Completion statuses of the bus: the kernel's NTSTATUS codes for the same conditions, so that
// the framework layer passes them on unchanged.
#pragma once

#include "kernel/ntstatus.h"

namespace vx::usb {

using Status = NTSTATUS;

inline constexpr Status kStatusSuccess = STATUS_SUCCESS;
inline constexpr Status kStatusUnsuccessful = STATUS_UNSUCCESSFUL;           // stall, babble
inline constexpr Status kStatusInvalidParameter = STATUS_INVALID_PARAMETER;  // refused request
inline constexpr Status kStatusNoSuchDevice = STATUS_NO_SUCH_DEVICE;         // device gone
inline constexpr Status kStatusIoTimeout = STATUS_IO_TIMEOUT;                // time-out ran out
inline constexpr Status kStatusCancelled = STATUS_CANCELLED;                 // cancel, abort
inline constexpr Status kStatusPending = STATUS_PENDING;  // submitted, not completed yet

inline constexpr bool IsSuccess(Status status) { return NT_SUCCESS(status); }

}  // namespace vx::usb
