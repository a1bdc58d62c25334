// The internal serial control requests that the system's serial helpers send: arming and
// disarming wake from sleep, and taking over the port's basic settings and giving them back.
#include "chip/chip.h"
#include "serial/serial.h"

namespace {

// Wake from system sleep, armed (WdfUseDefault) or disarmed (WdfFalse); WaitWakeEnabled follows
// a change the framework took.
NTSTATUS AssignWake(PSERIAL_DEVICE_EXTENSION Ext, WDF_TRI_STATE Enabled) {
  WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS settings;
  WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS_INIT(&settings);
  settings.DxState = PowerDeviceMaximum;
  settings.UserControlOfWakeSettings = WakeDoNotAllowUserControl;
  settings.Enabled = Enabled;
  const NTSTATUS status = WdfDeviceAssignSxWakeSettings(Ext->Device, &settings);
  if (NT_SUCCESS(status)) Ext->WaitWakeEnabled = Enabled != WdfFalse;
  return status;
}

void StoreTimeouts(PSERIAL_DEVICE_EXTENSION Ext, const SERIAL_TIMEOUTS& Timeouts) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);  // the starters copy them under the lock
  Ext->PortTimeouts = Timeouts;
  KeReleaseSpinLock(&Ext->PortLock, oldIrql);
}

// Returns the settings in force, then runs the port with no time-outs and no flow control.
NTSTATUS TakeBasicSettings(PSERIAL_DEVICE_EXTENSION Ext, WDFREQUEST Request,
                           PREQUEST_CONTEXT Context) {
  PVOID buffer = nullptr;
  NTSTATUS status =
      WdfRequestRetrieveOutputBuffer(Request, sizeof(SERIAL_BASIC_SETTINGS), &buffer, nullptr);
  if (!NT_SUCCESS(status)) return status;
  PSERIAL_BASIC_SETTINGS settings = static_cast<PSERIAL_BASIC_SETTINGS>(buffer);
  settings->Timeouts = Ext->PortTimeouts;
  settings->HandFlow = Ext->HandFlow;
  settings->RxFifo = Ext->RxFifo;
  settings->TxFifo = Ext->TxFifo;
  Context->Information = sizeof(SERIAL_BASIC_SETTINGS);
  StoreTimeouts(Ext, SERIAL_TIMEOUTS{});
  const SERIAL_HANDFLOW none = {};
  SerialSetupNewHandFlow(Ext, &none);
  return STATUS_SUCCESS;
}

// Puts back the time-outs and the hand flow of a record the basic-settings request returned.
NTSTATUS RestoreSettings(PSERIAL_DEVICE_EXTENSION Ext, WDFREQUEST Request) {
  PVOID buffer = nullptr;
  NTSTATUS status =
      WdfRequestRetrieveInputBuffer(Request, sizeof(SERIAL_BASIC_SETTINGS), &buffer, nullptr);
  if (!NT_SUCCESS(status)) return status;
  const SERIAL_BASIC_SETTINGS settings = *static_cast<PSERIAL_BASIC_SETTINGS>(buffer);
  StoreTimeouts(Ext, settings.Timeouts);
  SerialSetupNewHandFlow(Ext, &settings.HandFlow);
  return STATUS_SUCCESS;
}

}  // namespace

void SerialEvtIoInternalDeviceControl(WDFQUEUE Queue, WDFREQUEST Request, size_t OutputBufferLength,
                                      size_t InputBufferLength, ULONG IoControlCode) {
  UNREFERENCED_PARAMETER(OutputBufferLength);
  UNREFERENCED_PARAMETER(InputBufferLength);
  PSERIAL_DEVICE_EXTENSION ext = SerialExtensionOfQueue(Queue);
  if (SerialCompleteIfError(ext, Request) != STATUS_SUCCESS) return;
  PREQUEST_CONTEXT context = SerialGetRequestContext(Request);
  context->Information = 0;
  context->Status = STATUS_SUCCESS;
  context->RequestType = WdfRequestTypeDeviceControlInternal;

  NTSTATUS status;
  switch (IoControlCode) {
    case IOCTL_SERIAL_INTERNAL_DO_WAIT_WAKE:
      status = AssignWake(ext, WdfUseDefault);
      break;
    case IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE:
      status = AssignWake(ext, WdfFalse);
      break;
    case IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS:
      status = TakeBasicSettings(ext, Request, context);
      break;
    case IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS:
      status = RestoreSettings(ext, Request);
      break;
    default:
      status = STATUS_INVALID_PARAMETER;
      break;
  }
  context->Status = status;
  SerialCompleteRequest(Request, status, NT_SUCCESS(status) ? context->Information : 0);
}
