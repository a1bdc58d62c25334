// Completion statuses of the bus. The values are the kernel's NTSTATUS codes for the same
// conditions, so that the framework layer passes them on unchanged.
#pragma once

#include <cstdint>

namespace vx::usb {

using Status = int32_t;

inline constexpr Status kStatusSuccess = 0x00000000;
inline constexpr Status kStatusUnsuccessful = static_cast<Status>(0xC0000001u);  // stall, babble
inline constexpr Status kStatusInvalidParameter =
    static_cast<Status>(0xC000000Du);                                            // refused request
inline constexpr Status kStatusNoSuchDevice = static_cast<Status>(0xC000000Eu);  // device gone
inline constexpr Status kStatusNotSupported = static_cast<Status>(0xC00000BBu);  // isochronous
inline constexpr Status kStatusIoTimeout = static_cast<Status>(0xC00000B5u);     // time-out ran out
inline constexpr Status kStatusCancelled = static_cast<Status>(0xC0000120u);     // cancel, abort

inline constexpr bool IsSuccess(Status status) { return status >= 0; }

}  // namespace vx::usb
