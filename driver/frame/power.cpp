// Power transitions and the idle policy: the port's settings written back to the chip after every
// power-up, the interrupt pipe's reader stopped and started with D0, and the selective-suspend
// and wake settings given to the framework.
#include "chip/chip.h"
#include "frame/frame.h"
#include "serial/serial.h"

namespace {

constexpr ULONG kPowerUpRate = 1;  // rounded to the closing row: the chip sees rate 0
constexpr ULONG kMsPerSecond = 1000;
constexpr UCHAR kModemDtr = 0x01;
constexpr UCHAR kModemRts = 0x02;

WDFIOTARGET InterruptTarget(PSERIAL_DEVICE_EXTENSION Ext) {
  WDFUSBPIPE pipe = Ext->Pipes[PIPE_INTERRUPT_IN];
  return pipe != nullptr ? WdfUsbTargetPipeGetIoTarget(pipe) : nullptr;
}

// The idle time-out in milliseconds, held at the largest a ULONG carries.
ULONG IdleTimeoutMs(ULONG Seconds) {
  return Seconds > MAXULONG / kMsPerSecond ? MAXULONG : Seconds * kMsPerSecond;
}

NTSTATUS AssignPowerPolicy(WDFDEVICE Device, ULONG IdleSeconds) {
  PAGED_CODE();
  WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle;
  WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, IdleUsbSelectiveSuspend);
  idle.IdleTimeout = IdleTimeoutMs(IdleSeconds);
  idle.DxState = PowerDeviceMaximum;
  idle.UserControlOfIdleSettings = IdleAllowUserControl;
  idle.IdleTimeoutType = DriverManagedIdleTimeout;
  NTSTATUS status = WdfDeviceAssignS0IdleSettings(Device, &idle);
  if (!NT_SUCCESS(status)) return status;

  WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS wake;
  WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS_INIT(&wake);
  wake.DxState = PowerDeviceMaximum;
  wake.UserControlOfWakeSettings = WakeAllowUserControl;
  wake.ArmForWakeIfChildrenAreArmedForWake = FALSE;
  return WdfDeviceAssignSxWakeSettings(Device, &wake);
}

// The steps of D0 entry.
NTSTATUS PowerUp(PSERIAL_DEVICE_EXTENSION ext) {
  PAGED_CODE();
  const ULONG trace = ext->DeviceInstanceNumber;
  for (UCHAR n = 0; n < 3; ++n) SerialUSB_GetDCR(ext, n);

  const ULONG baud = ext->CurrentBaud;
  NTSTATUS status = SerialUSB_SetBaud(ext, kPowerUpRate);
  if (!NT_SUCCESS(status)) {
    // The port's rate stays what the application set, for the next power-up.
    ext->CurrentBaud = baud;
    ext->WmiCommData.BaudRate = baud;
    return status;
  }
  if ((ext->ModemControl & kModemDtr) != 0) SerialSetDTR(ext);
  if ((ext->ModemControl & kModemRts) != 0) SerialSetRTS(ext);
  if (ext->HWRTSEnabled) (void)SerialUSB_SetHWRTS(ext, TRUE);
  if (ext->HWCTSEnabled) (void)SerialUSB_SetHWCTS(ext, TRUE);
  if (ext->HWDSREnabled) (void)SerialUSB_SetHWDSR(ext, TRUE);
  for (UCHAR n = 0; n < 3; ++n) SerialUSB_SetDCR(ext, n);
  SerialTraceIgnored(trace, TraceAreaPnpPower, "restoring the rate", SerialUSB_SetBaud(ext, baud));

  WDFIOTARGET interrupt = InterruptTarget(ext);
  if (interrupt != nullptr) {
    status = WdfIoTargetStart(interrupt);
    if (!NT_SUCCESS(status)) return status;
  }
  if (ext->ReopenAtD0Entry) {
    SetDeviceIsOpened(ext, TRUE, FALSE);
    if (!ext->BulkInPending) {
      SerialTraceIgnored(trace, TraceAreaPnpPower, "starting the bulk-in read",
                         SerialUSB_AsyncTransfer(ext, PIPE_BULK_IN, nullptr,
                                                 ext->BulkInMaxPacketSize, kNoTransferTag));
    }
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS SerialEvtDeviceD0Entry(WDFDEVICE Device, WDF_POWER_DEVICE_STATE PreviousState) {
  PAGED_CODE();
  UNREFERENCED_PARAMETER(PreviousState);
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  // The power-up writes restore state: like those of start-up they stay out of the recycle
  // accounting. Their failures are never a reason to cycle the port (it would come back and fail
  // them again), nor do their successes show that a chip cycled for failures works again.
  const BOOLEAN starting = ext->Starting;
  const USHORT errorTimes = ext->ErrorTimes;
  const BOOLEAN cycled = ext->CycledForFailures;
  ext->Starting = TRUE;
  const NTSTATUS status = PowerUp(ext);
  ext->ErrorTimes = errorTimes;
  ext->CycledForFailures = cycled;
  ext->Starting = starting;
  return status;
}

NTSTATUS SerialEvtDeviceD0Exit(WDFDEVICE Device, WDF_POWER_DEVICE_STATE TargetState) {
  PAGED_CODE();
  UNREFERENCED_PARAMETER(TargetState);
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  // The framework stopped the power-managed queues first: SerialEvtIoStop has finished every
  // current request and released its timers, so no slot holds a request here.
  SetDeviceIsOpened(ext, FALSE, ext->DeviceIsOpened);
  WDFIOTARGET interrupt = InterruptTarget(ext);
  if (interrupt != nullptr) WdfIoTargetStop(interrupt, WdfIoTargetCancelSentIo);
  return STATUS_SUCCESS;
}

NTSTATUS SerialSetPowerPolicy_New(WDFDEVICE Device) {
  return AssignPowerPolicy(Device, SerialGetDeviceExtension(Device)->SelectiveSuspendIdleSeconds);
}

NTSTATUS SerialSetPowerPolicy(WDFDEVICE Device, USHORT IdleSeconds) {
  return AssignPowerPolicy(Device, IdleSeconds);
}
