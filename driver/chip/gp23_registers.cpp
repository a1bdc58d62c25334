// The GP2/GP3 pin registers of the VX4810Q generation.
#include "chip/chip.h"

namespace {

BOOLEAN ServesGp23(const SERIAL_DEVICE_EXTENSION* Ext) {
  const LONG type = Ext->DriverType;
  return type == DRIVER_TYPE_VX4810QR || type == DRIVER_TYPE_VX4810ZK ||
         type == DRIVER_TYPE_VX4810ZM || type == DRIVER_TYPE_R450;
}

}  // namespace

NTSTATUS VX4810Q_GP23SetConfig(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Value) {
  if (!ServesGp23(Ext)) return STATUS_NOT_SUPPORTED;
  return VXUSB_VENDOR_SET(Ext, "GP23SetConfig", kClassicRegisterRequest, 0x0C0C, Value, FALSE);
}

NTSTATUS VX4810Q_GP23SetData(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Value) {
  if (!ServesGp23(Ext)) return STATUS_NOT_SUPPORTED;
  return VXUSB_VENDOR_SET(Ext, "GP23SetData", kClassicRegisterRequest, 0x0D0D, Value, FALSE);
}
