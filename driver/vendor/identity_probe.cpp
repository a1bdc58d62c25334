// The identity probe: the identity register tells the authenticating chips apart.
#include "chip/chip.h"
#include "chip_protocol/identification.h"
#include "vendor/vendor.h"

// Asks the chip for its identity bytes with one vendor read and joins the first two low byte
// first, so 0x34, 0x12 gives 0x1234; Answer is written even on failure and counts only with a
// success status.
NTSTATUS VX4810Z_IsVX4810WTChip(PSERIAL_DEVICE_EXTENSION Ext, PUSHORT Answer) {
  UCHAR data[vx::chip_protocol::kIdentityProbeLength] = {};
  ULONG bytes = 0;
  NTSTATUS status = VXUSB_VENDOR_GET(
      Ext, "IsVX4810WTChip", vx::chip_protocol::kIdentityProbeRequest,
      vx::chip_protocol::kIdentityProbeValue, 0, FALSE, data, sizeof(data), &bytes);
  *Answer = static_cast<USHORT>(data[0] | data[1] << 8);
  return SerialUSB_RequireLength(status, bytes, sizeof(data));
}
