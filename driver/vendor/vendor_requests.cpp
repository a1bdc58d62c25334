// The vendor control requests: the chip's memories, pins and sibling commands behind the vendor
// I/O control codes.
#include "vendor/vendor.h"

// NOT-BUILT: the vendor request table.
NTSTATUS SerialVendorDeviceControl(PSERIAL_DEVICE_EXTENSION Ext, WDFREQUEST Request,
                                   ULONG IoControlCode) {
  UNREFERENCED_PARAMETER(Ext);
  UNREFERENCED_PARAMETER(Request);
  UNREFERENCED_PARAMETER(IoControlCode);
  return STATUS_NOT_IMPLEMENTED;
}
