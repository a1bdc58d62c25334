// Port and friendly-name renaming. None is built yet: every name stays as the installer wrote it,
// and each routine says so with STATUS_NOT_IMPLEMENTED (a port is then never cycled for a name it
// will not get).
#include "vendor/vendor.h"

// NOT-BUILT: choosing a free COM number.
NTSTATUS Serial_AddNextActiveCOMNumber(PSERIAL_DEVICE_EXTENSION Ext) {
  UNREFERENCED_PARAMETER(Ext);
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT: checking that the stored COM number is free.
NTSTATUS Serial_CheckInUseCOMNumber(PSERIAL_DEVICE_EXTENSION Ext) {
  UNREFERENCED_PARAMETER(Ext);
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT: rewriting PortName and the COM database.
NTSTATUS Serial_RewritePortName(PSERIAL_DEVICE_EXTENSION Ext, ULONG Number) {
  UNREFERENCED_PARAMETER(Ext);
  UNREFERENCED_PARAMETER(Number);
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT (goes on): skips reading the identity strings and options; start-up goes on to the
// chip's default registers.
NTSTATUS EnterPreVX48XX_FriendlyName(PSERIAL_DEVICE_EXTENSION Ext) {
  UNREFERENCED_PARAMETER(Ext);
  return STATUS_SUCCESS;
}

// NOT-BUILT: restoring the product name.
NTSTATUS Serial_RestoreProductName(PSERIAL_DEVICE_EXTENSION Ext) {
  UNREFERENCED_PARAMETER(Ext);
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT: writing the friendly name.
NTSTATUS Serial_WriteFriendlyName(PSERIAL_DEVICE_EXTENSION Ext, ULONG NameType) {
  UNREFERENCED_PARAMETER(Ext);
  UNREFERENCED_PARAMETER(NameType);
  return STATUS_NOT_IMPLEMENTED;
}

// NOT-BUILT: reading the product name saved before the rewrite (its length: 0).
NTSTATUS Serial_ReadProductNameOld(PSERIAL_DEVICE_EXTENSION Ext, PUSHORT Length) {
  UNREFERENCED_PARAMETER(Ext);
  *Length = 0;
  return STATUS_NOT_IMPLEMENTED;
}
