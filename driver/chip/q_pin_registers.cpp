// The pin registers of the VX4810Q generation: GP2/GP3, the control bits, the input signals.
#include "chip/chip.h"

NTSTATUS VX4810Q_GP23SetConfig(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value) {
  if (!DriverTypeHas(Ext->DriverType, TypeRuleQrRegisters)) return STATUS_NOT_SUPPORTED;
  return VXUSB_VENDOR_SET(Ext, "GP23SetConfig", kClassicRegisterRequest, 0x0C0C, Value, FALSE);
}

NTSTATUS VX4810Q_GP23SetData(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value) {
  if (!DriverTypeHas(Ext->DriverType, TypeRuleQrRegisters)) return STATUS_NOT_SUPPORTED;
  return VXUSB_VENDOR_SET(Ext, "GP23SetData", kClassicRegisterRequest, 0x0D0D, Value, FALSE);
}

// NOT-BUILT
NTSTATUS VX4810Q_GP23GetConfig(PSERIAL_DEVICE_EXTENSION, PVOID, ULONG, PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT
NTSTATUS VX4810Q_GP23GetData(PSERIAL_DEVICE_EXTENSION, PVOID, ULONG, PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT
NTSTATUS VX4810Q_SetCB1(PSERIAL_DEVICE_EXTENSION, USHORT) { return STATUS_NOT_IMPLEMENTED; }

// NOT-BUILT
NTSTATUS VX4810Q_GetCB1(PSERIAL_DEVICE_EXTENSION, PVOID, PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT
NTSTATUS VX4810Q_SetCB2(PSERIAL_DEVICE_EXTENSION, USHORT) { return STATUS_NOT_IMPLEMENTED; }

// NOT-BUILT
NTSTATUS VX4810Q_GetCB2(PSERIAL_DEVICE_EXTENSION, PVOID, PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT
NTSTATUS VX4810Q_SetInputSignalConfig(PSERIAL_DEVICE_EXTENSION, USHORT) {
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT
NTSTATUS VX4810Q_GetInputSignalConfig(PSERIAL_DEVICE_EXTENSION, PVOID, PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT
NTSTATUS VX4810Q_SetInputSignalData(PSERIAL_DEVICE_EXTENSION, USHORT) {
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT
NTSTATUS VX4810Q_GetInputSignalData(PSERIAL_DEVICE_EXTENSION, PVOID, PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  return STATUS_NOT_IMPLEMENTED;
}
