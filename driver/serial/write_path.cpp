// The write kind's starter, get-next, grab and time-out routines, as the engine's stop and cancel
// paths call them. Writes do not reach the engine yet (the write entry point refuses them), so
// none of these has a current write to work on.
#include "serial/serial.h"

// NOT-BUILT: starting the current write (time-out, cancel routine, bulk-out transfer).
void SerialStartWrite(PSERIAL_DEVICE_EXTENSION Extension) { UNREFERENCED_PARAMETER(Extension); }

// NOT-BUILT: the write accounting and the XOFF-counter hand-over; no next write is taken.
void SerialGetNextWrite(WDFREQUEST* CurrentOpRequest, WDFQUEUE QueueToProcess,
                        WDFREQUEST* NewRequest, BOOLEAN CompleteCurrent,
                        PSERIAL_DEVICE_EXTENSION Extension) {
  UNREFERENCED_PARAMETER(CurrentOpRequest);
  UNREFERENCED_PARAMETER(QueueToProcess);
  UNREFERENCED_PARAMETER(CompleteCurrent);
  UNREFERENCED_PARAMETER(Extension);
  *NewRequest = nullptr;
}

// NOT-BUILT: taking the current write back from the bulk-out pipe.
void SerialGrabWriteFromIsr(PSERIAL_DEVICE_EXTENSION Extension) {
  UNREFERENCED_PARAMETER(Extension);
}

// NOT-BUILT: finishing the current write as timed out.
void SerialWrite_Timeout3(WDFREQUEST Request) { UNREFERENCED_PARAMETER(Request); }
