// The GP2/GP3 pin registers of the VX4810Q generation.
#include "chip/chip.h"

// Sends Value whole and leaves GP23ConfigShadow alone: a caller changing one pin first merges its
// bits into that shadow, as ApplyGp23Pin does, to keep the other pin's setting.
NTSTATUS VX4810Q_GP23SetConfig(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Value) {
  if (!DriverTypeHas(Ext->DriverType, TypeRuleQrRegisters)) return STATUS_NOT_SUPPORTED;
  return VXUSB_VENDOR_SET(Ext, "GP23SetConfig", kClassicRegisterRequest, 0x0C0C, Value, FALSE);
}

NTSTATUS VX4810Q_GP23SetData(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Value) {
  if (!DriverTypeHas(Ext->DriverType, TypeRuleQrRegisters)) return STATUS_NOT_SUPPORTED;
  return VXUSB_VENDOR_SET(Ext, "GP23SetData", kClassicRegisterRequest, 0x0D0D, Value, FALSE);
}
