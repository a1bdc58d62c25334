// External naming of the port: the COMx symbolic link, the SERIALCOMM device-map value and the
// COM-port device interface, and their undoing.
#include "frame/device_setup.h"
#include "vendor/vendor.h"

namespace {

constexpr USHORT kNameBufferBytes = 256;

// {86E0D1E0-8089-11D0-9CE4-08003E301F73}
constexpr GUID kComPortInterfaceClass = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// The device name as a terminated value name for the SERIALCOMM key.
NTSTATUS DeviceNameAsValueName(PSERIAL_DEVICE_EXTENSION Ext, PWCHAR Buffer, size_t Bytes) {
  return RtlStringCbCopyUnicodeString(Buffer, Bytes, &Ext->DeviceName);
}

// Links the port name and publishes it; the caller has the device name in Ext->DeviceName.
NTSTATUS LinkAndPublish(PSERIAL_DEVICE_EXTENSION Ext) {
  WCHAR portName[kNameBufferBytes / sizeof(WCHAR)];
  USHORT portNameSize = sizeof(portName);
  NTSTATUS status = SerialReadPortName(Ext->Device, portName, &portNameSize);
  if (!NT_SUCCESS(status)) return status;

  WCHAR linkBuffer[kNameBufferBytes / sizeof(WCHAR)];
  UNICODE_STRING linkName;
  RtlInitEmptyUnicodeString(&linkName, linkBuffer, sizeof(linkBuffer));
  status = RtlUnicodeStringPrintf(&linkName, u"%ws%ws", u"\\DosDevices\\", portName);
  if (!NT_SUCCESS(status)) return status;

  status = WdfDeviceCreateSymbolicLink(Ext->Device, &linkName);
  if (!NT_SUCCESS(status)) {
    // The COM name is taken: the port gets the next free number at start-up instead.
    NTSTATUS chosen = Serial_AddNextActiveCOMNumber(Ext);
    if (!NT_SUCCESS(chosen)) return status;
    Ext->bIsRestartUSB_symbolicLinkName = TRUE;
    return STATUS_SUCCESS;
  }
  Ext->CreatedSymbolicLink = TRUE;

  WCHAR valueName[kNameBufferBytes / sizeof(WCHAR)];
  status = DeviceNameAsValueName(Ext, valueName, sizeof(valueName));
  if (!NT_SUCCESS(status)) return status;
  status = RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, u"SERIALCOMM", valueName, REG_SZ, portName,
                                 portNameSize + sizeof(WCHAR));
  if (!NT_SUCCESS(status)) return status;
  Ext->CreatedSerialCommEntry = TRUE;

  status = WdfDeviceCreateDeviceInterface(Ext->Device, &kComPortInterfaceClass,
                                          &Ext->InterfaceReferenceString);
  return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

}  // namespace

NTSTATUS SerialDoExternalNaming(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  ULONG skip = 0;
  (void)SerialGetRegistryKeyValue(Ext->Device, u"SerialSkipExternalNaming", &skip);
  Ext->SkipExternalNaming = skip;
  if (skip != 0) return STATUS_SUCCESS;

  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.ParentObject = Ext->Device;
  WDFSTRING nameObject;
  NTSTATUS status = WdfStringCreate(nullptr, &attributes, &nameObject);
  if (!NT_SUCCESS(status)) return status;

  status = WdfDeviceRetrieveDeviceName(Ext->Device, nameObject);
  if (NT_SUCCESS(status)) {
    WdfStringGetUnicodeString(nameObject, &Ext->DeviceName);
    status = LinkAndPublish(Ext);
    if (NT_SUCCESS(status) && Ext->CreatedSerialCommEntry) return STATUS_SUCCESS;
    // A failure after the SERIALCOMM value was written removes it while its name is known.
    if (!NT_SUCCESS(status)) SerialUndoExternalNaming(Ext);
  }
  Ext->DeviceName.Buffer = nullptr;
  WdfObjectDelete(nameObject);
  return status;
}

void SerialUndoExternalNaming(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  if (Ext->SkipExternalNaming != 0 || Ext->DeviceName.Buffer == nullptr ||
      InterlockedExchange(&Ext->CreatedSerialCommEntry, FALSE) == FALSE) {
    return;
  }
  WCHAR valueName[kNameBufferBytes / sizeof(WCHAR)];
  if (NT_SUCCESS(DeviceNameAsValueName(Ext, valueName, sizeof(valueName)))) {
    SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaNaming, "deleting the SERIALCOMM value",
                       RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, u"SERIALCOMM", valueName));
  }
}
