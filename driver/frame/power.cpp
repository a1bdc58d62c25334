// Power transitions and the idle policy. This build writes nothing to the chip on power changes
// and gives the framework no idle or wake policy.
#include "frame/frame.h"

NTSTATUS SerialEvtDeviceD0Entry(WDFDEVICE Device, WDF_POWER_DEVICE_STATE PreviousState) {
  UNREFERENCED_PARAMETER(Device);
  UNREFERENCED_PARAMETER(PreviousState);
  return STATUS_SUCCESS;
}

NTSTATUS SerialEvtDeviceD0Exit(WDFDEVICE Device, WDF_POWER_DEVICE_STATE TargetState) {
  UNREFERENCED_PARAMETER(Device);
  UNREFERENCED_PARAMETER(TargetState);
  return STATUS_SUCCESS;
}

NTSTATUS SerialSetPowerPolicy_New(WDFDEVICE Device) {
  UNREFERENCED_PARAMETER(Device);
  return STATUS_SUCCESS;
}
