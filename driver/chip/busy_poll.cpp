// The bounded busy poll of the memories with a write cycle.
#include "chip/busy_poll.h"

#include "frame/trace.h"

NTSTATUS SerialUSB_WaitNotBusy(PSERIAL_DEVICE_EXTENSION Ext,
                               BOOLEAN (*IsBusy)(PSERIAL_DEVICE_EXTENSION), PCSTR Label) {
  for (ULONG poll = 0; poll < kMemoryBusyPollLimit; ++poll) {
    if (!IsBusy(Ext)) return STATUS_SUCCESS;
  }
  SerialTraceDevice(Ext->DeviceInstanceNumber, TraceLevelError, TraceAreaVendor,
                    "%s: still busy after %u polls", Label, kMemoryBusyPollLimit);
  return STATUS_IO_TIMEOUT;
}
