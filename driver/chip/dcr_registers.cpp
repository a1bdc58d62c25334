// Reads and writes of the device-control registers DCR0 to DCR2 through their shadow bytes.
#include "chip/chip.h"

// Refreshes one shadow byte from the chip, asking for register 2 as 0x0082. A failed or empty read
// keeps the old shadow, and the result is TRUE regardless. DcrRs485Mode is only ever set here,
// never cleared.
BOOLEAN SerialUSB_GetDCR(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Register) {
  if (Register > 2) return TRUE;
  UCHAR data[2] = {};
  ULONG bytes = 0;
  NTSTATUS status =
      VXUSB_VENDOR_GET(Ext, "GetDCR", kClassicRegisterRequest,
                       static_cast<USHORT>(0x0080 + Register), 0, TRUE, data, sizeof(data), &bytes);
  if (NT_SUCCESS(status) && bytes != 0) Ext->DcrShadow[Register] = data[0];
  if (Ext->DriverType >= DRIVER_TYPE_VX4810QP && Ext->DcrShadow[1] == 0x08) {
    Ext->DcrRs485Mode = TRUE;
  }
  return TRUE;
}

BOOLEAN SerialUSB_SetDCR(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Register) {
  if (Register > 2) return TRUE;
  USHORT value = Ext->DcrShadow[Register];
  // This value replaces the shadow for the one write; DcrShadow[0] itself stays unchanged.
  if (Register == 0 && Ext->DriverType == DRIVER_TYPE_VX4810LN && Ext->IsRs485) value = 0x2001;
  (void)VXUSB_VENDOR_SET(Ext, "SetDCR", kClassicRegisterRequest, Register, value, TRUE);
  return TRUE;
}
