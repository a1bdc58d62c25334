// The starter of the read kind.
#include "serial/serial.h"

// NOT-BUILT: the receive path; the read kind's requests (queue-size requests) are refused.
void SerialStartRead(PSERIAL_DEVICE_EXTENSION Extension) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Extension->PortLock, &oldIrql);
  SerialTryToCompleteCurrent(Extension, nullptr, oldIrql, STATUS_NOT_IMPLEMENTED,
                             &Extension->CurrentReadRequest, Extension->ReadQueue, nullptr, nullptr,
                             SerialStartRead, SerialGetNextRequest, 0);
}

// NOT-BUILT: the receive path's line status (no error recorded, nothing inserted).
UCHAR SerialProcessLineStatus(PSERIAL_DEVICE_EXTENSION Extension) {
  UNREFERENCED_PARAMETER(Extension);
  return 0;
}
