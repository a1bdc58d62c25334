// Port and friendly-name renaming. This build keeps every name as the installer wrote it: the
// port-name rewrite reports that it cannot rename (so that no port is cycled for a name it will
// not get), and the other routines succeed without changing anything.
#include "vendor/vendor.h"

NTSTATUS Serial_AddNextActiveCOMNumber(PSERIAL_DEVICE_EXTENSION Ext) {
  UNREFERENCED_PARAMETER(Ext);
  return STATUS_SUCCESS;
}

NTSTATUS Serial_CheckInUseCOMNumber(PSERIAL_DEVICE_EXTENSION Ext) {
  UNREFERENCED_PARAMETER(Ext);
  return STATUS_SUCCESS;
}

NTSTATUS Serial_RewritePortName(PSERIAL_DEVICE_EXTENSION Ext, ULONG Number) {
  UNREFERENCED_PARAMETER(Ext);
  UNREFERENCED_PARAMETER(Number);
  return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS EnterPreVX48XX_FriendlyName(PSERIAL_DEVICE_EXTENSION Ext) {
  UNREFERENCED_PARAMETER(Ext);
  return STATUS_SUCCESS;
}

NTSTATUS Serial_RestoreProductName(PSERIAL_DEVICE_EXTENSION Ext) {
  UNREFERENCED_PARAMETER(Ext);
  return STATUS_SUCCESS;
}

NTSTATUS Serial_WriteFriendlyName(PSERIAL_DEVICE_EXTENSION Ext, ULONG NameType) {
  UNREFERENCED_PARAMETER(Ext);
  UNREFERENCED_PARAMETER(NameType);
  return STATUS_SUCCESS;
}
