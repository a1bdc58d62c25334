// Queue callbacks of the serial request engine: stop, resume and cancellation of queued requests.
#include "chip/chip.h"
#include "serial/serial.h"

void SerialEvtIoStop(WDFQUEUE Queue, WDFREQUEST Request, ULONG ActionFlags) {
  UNREFERENCED_PARAMETER(ActionFlags);
  PSERIAL_DEVICE_EXTENSION ext = SerialExtensionOfQueue(Queue);
  PREQUEST_CONTEXT context = SerialGetRequestContext(Request);
  if (context->RequestType == WdfRequestTypeWrite) {
    if (context->Owner == nullptr) {
      SerialWrite_Timeout3(Request);
      return;
    }
    // Came through the write queue: finished as on its total time-out, the slot refilled.
    (void)SerialTimeOutCurrentRequest(
        ext, Request, SerialGrabWriteFromIsr, &ext->CurrentWriteRequest, ext->WriteQueue,
        ext->WriteRequestTotalTimer, SerialStartWrite, SerialGetNextWrite);
    return;
  }
  // A current request of another kind is cancelled, as at a flush; it is never put back in a
  // queue while a slot and its holders still refer to it. A request no slot holds is on its way
  // into one or out of the driver: the path that holds it finishes it.
  (void)SerialCancelCurrentRequest(ext, Request);
}

void SerialEvtIoResume(WDFQUEUE Queue, WDFREQUEST Request) {
  UNREFERENCED_PARAMETER(Queue);
  UNREFERENCED_PARAMETER(Request);
}

void SerialEvtCanceledOnQueue(WDFQUEUE Queue, WDFREQUEST Request) {
  PSERIAL_DEVICE_EXTENSION ext = SerialExtensionOfQueue(Queue);
  PREQUEST_CONTEXT context = SerialGetRequestContext(Request);
  LONG chars = 0;
  if (context->RequestType == WdfRequestTypeWrite) {
    if (context->Owner == nullptr) {
      // Started without passing through a queue: it is the current write.
      SerialWrite_Timeout3(Request);
      return;
    }
    chars = static_cast<LONG>(context->Length);
  } else if (context->RequestType == WdfRequestTypeDeviceControl) {
    if (context->ControlCode == IOCTL_SERIAL_IMMEDIATE_CHAR ||
        context->ControlCode == IOCTL_SERIAL_XOFF_COUNTER) {
      chars = 1;
    } else if (context->ControlCode == IOCTL_SERIAL_SET_QUEUE_SIZE) {
      SerialFreePool(context->NewRxBuffer);
      context->NewRxBuffer = nullptr;
    }
  }
  if (chars != 0) {
    KIRQL oldIrql;
    KeAcquireSpinLock(&ext->PortLock, &oldIrql);
    ext->TotalCharsQueued -= chars;
    KeReleaseSpinLock(&ext->PortLock, oldIrql);
  }
  SerialCompleteRequest(Request, WdfRequestGetStatus(Request), 0);
}
