// Power transitions and the idle policy. Nothing is written to the chip on power changes yet.
#include "frame/frame.h"

// NOT-BUILT (goes on): skips restoring the line coding, the control lines and the flow registers.
NTSTATUS SerialEvtDeviceD0Entry(WDFDEVICE Device, WDF_POWER_DEVICE_STATE PreviousState) {
  UNREFERENCED_PARAMETER(Device);
  UNREFERENCED_PARAMETER(PreviousState);
  return STATUS_SUCCESS;
}

// NOT-BUILT (goes on): skips stopping the pipes and saving the port's state.
NTSTATUS SerialEvtDeviceD0Exit(WDFDEVICE Device, WDF_POWER_DEVICE_STATE TargetState) {
  UNREFERENCED_PARAMETER(Device);
  UNREFERENCED_PARAMETER(TargetState);
  return STATUS_SUCCESS;
}

// NOT-BUILT: the idle and wake policy.
NTSTATUS SerialSetPowerPolicy_New(WDFDEVICE Device) {
  UNREFERENCED_PARAMETER(Device);
  return STATUS_NOT_IMPLEMENTED;
}
