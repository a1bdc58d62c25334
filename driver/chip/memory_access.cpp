// What the memory operations share: the bounded busy poll and the Y generation's reads.
#include "chip/memory_access.h"

#include "frame/trace.h"

// Polls back to back with no delay; TimeLimitUs 0 selects the kMemoryBusyPollLimit count instead
// of the clock, and IsBusy runs at least once either way.
NTSTATUS SerialUSB_WaitNotBusy(PSERIAL_DEVICE_EXTENSION Ext,
                               BOOLEAN (*IsBusy)(PSERIAL_DEVICE_EXTENSION), PCSTR Label,
                               ULONG TimeLimitUs) {
  LARGE_INTEGER frequency;
  const LARGE_INTEGER start = KeQueryPerformanceCounter(&frequency);
  for (ULONG poll = 1;; ++poll) {
    if (!IsBusy(Ext)) return STATUS_SUCCESS;
    if (TimeLimitUs == 0) {
      if (poll >= kMemoryBusyPollLimit) break;
    } else {
      // Multiplied before dividing to keep fractions of a second: 25,000 ticks at 10 MHz give
      // 2,500 microseconds, where dividing first would give 0.
      const LONGLONG elapsed = (KeQueryPerformanceCounter(nullptr).QuadPart - start.QuadPart) *
                               1'000'000 / frequency.QuadPart;
      if (elapsed >= TimeLimitUs) break;
    }
  }
  SerialTraceDevice(Ext->DeviceInstanceNumber, TraceLevelError, TraceAreaVendor,
                    "%s: still busy, given up", Label);
  return STATUS_IO_TIMEOUT;
}

NTSTATUS SerialY_Read(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request, USHORT Value,
                      USHORT Index, PVOID Buffer, ULONG Length, PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  if (Buffer == nullptr) return STATUS_NO_MEMORY;
  // Succeeds with no request sent, Buffer untouched and a count of 0, so callers must check
  // BytesRead before using the data.
  if (Ext->IsCompositeIad) return STATUS_SUCCESS;
  NTSTATUS status = SerialCheckReadLength(Length);
  if (!NT_SUCCESS(status)) return status;
  return VXUSB_VENDOR_GET(Ext, Label, Request, Value, Index, TRUE, Buffer,
                          static_cast<USHORT>(Length), BytesRead);
}

BOOLEAN SerialY_StatusIsBusy(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request,
                             PUCHAR Status) {
  if (Ext->IsCompositeIad) return FALSE;
  ULONG bytes = 0;
  NTSTATUS status = SerialY_Read(Ext, Label, Request, 0, 0, Status, 1, &bytes);
  // A failed or short read counts as not busy, so a poll built on this ends rather than running to
  // its limit.
  return NT_SUCCESS(SerialUSB_RequireLength(status, bytes, 1)) && (*Status & 0x01) != 0;
}
