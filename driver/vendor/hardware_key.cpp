// The device's key in the registry's Enum tree: the three ways of finding its path, the check
// that a path found is this device's own instance key, and the readers and writers of its values.
#include "chip/chip.h"
#include "vendor/identity.h"

namespace {

// Ends in a backslash, so the device ID string follows it directly; only the path merged from the
// separate device and instance IDs starts here.
constexpr WCHAR kUsbEnumPath[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\USB\\";
// The limit covers the header of KEY_VALUE_PARTIAL_INFORMATION as well as the data. A longer value
// makes the query return STATUS_BUFFER_OVERFLOW, which NT_SUCCESS counts as a failure, so a
// cut-off string is never taken.
constexpr USHORT kValueBufferBytes = 1024;

// Path = the Enum key followed by Relative (and nothing else).
NTSTATUS EnumPath(PUNICODE_STRING Path, PCUNICODE_STRING Relative) {
  // Path is emptied first because the two appends add to whatever it holds.
  NTSTATUS status = IdentitySet(Path, nullptr, 0);
  if (NT_SUCCESS(status)) status = IdentityAppendText(Path, kEnumKeyPath);
  if (NT_SUCCESS(status)) status = IdentityAppendString(Path, Relative);
  return status;
}

// Opens an existing key and never creates one. The handle is a kernel handle, which the caller
// closes with ZwClose.
NTSTATUS OpenKey(PCUNICODE_STRING Path, ACCESS_MASK Access, PHANDLE Key) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, const_cast<PUNICODE_STRING>(Path),
                             OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  return ZwOpenKey(Key, Access, &attributes);
}

// This device's instance path as the PnP manager knows it, as a full Enum key path.
NTSTATUS OwnInstanceKeyPath(PSERIAL_DEVICE_EXTENSION Ext, PUNICODE_STRING Path) {
  WCHAR buffer[kIdentityLongBytes / sizeof(WCHAR)];
  WDF_DEVICE_PROPERTY_DATA property;
  WDF_DEVICE_PROPERTY_DATA_INIT(&property, &DEVPKEY_Device_InstanceId);
  property.Lcid = LOCALE_NEUTRAL;
  ULONG required = 0;
  DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
  // On success, required is the size in bytes including the final NUL.
  NTSTATUS status = WdfDeviceQueryPropertyEx(Ext->Device, &property, sizeof(buffer) - sizeof(WCHAR),
                                             buffer, &required, &type);
  if (!NT_SUCCESS(status)) return status;
  // A size below one WCHAR would make the subtraction below wrap round to a huge length.
  if (type != DEVPROP_TYPE_STRING || required < sizeof(WCHAR)) return STATUS_OBJECT_TYPE_MISMATCH;
  UNICODE_STRING instance;
  instance.Buffer = buffer;
  // The NUL is not part of the counted text: an instance path of 20 characters gives required = 42
  // and Length = 40.
  instance.Length = static_cast<USHORT>(required - sizeof(WCHAR));
  instance.MaximumLength = instance.Length;
  return EnumPath(Path, &instance);
}

// The hardware key path (with Subkey) when it is this device's own instance key.
NTSTATUS OwnKeyPath(PSERIAL_DEVICE_EXTENSION Ext, PCWSTR Subkey, PUNICODE_STRING Path) {
  // An empty path means that no search has stored one yet.
  if (Ext->HardwareKeyPath.Length == 0) return STATUS_OBJECT_NAME_NOT_FOUND;
  NTSTATUS status = OwnInstanceKeyPath(Ext, Path);
  if (!NT_SUCCESS(status)) return status;
  // The path found is only compared; the path handed back is the one built from the PnP manager's
  // instance ID. Case is ignored, as registry key names are case-insensitive.
  if (!RtlEqualUnicodeString(Path, &Ext->HardwareKeyPath, TRUE)) {
    SerialTraceDevice(Ext->DeviceInstanceNumber, TraceLevelError, TraceAreaNaming,
                      "the key found is not this device's: nothing read or written there");
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  // Subkey is added only after the comparison, since HardwareKeyPath names the instance key alone.
  // No separator is put in here, so Subkey has to bring its own backslash.
  return Subkey != nullptr ? IdentityAppendText(Path, Subkey) : STATUS_SUCCESS;
}

NTSTATUS QueryKeyString(HANDLE Key, PCWSTR Name, PUNICODE_STRING Value) {
  auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(SerialAllocatePool(kValueBufferBytes));
  if (info == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, Name);
  ULONG length = 0;
  NTSTATUS status =
      ZwQueryValueKey(Key, &name, KeyValuePartialInformation, info, kValueBufferBytes, &length);
  // A REG_EXPAND_SZ value is accepted, but its text is passed on unexpanded.
  if (NT_SUCCESS(status) && info->Type != REG_SZ && info->Type != REG_EXPAND_SZ) {
    status = STATUS_OBJECT_TYPE_MISMATCH;
  }
  if (NT_SUCCESS(status)) {
    // The text up to its first NUL, within the data.
    const auto* text = reinterpret_cast<const WCHAR*>(info->Data);
    // Registry strings need not end in a NUL, so the data length bounds the count too. "COM5"
    // stored with its NUL is 10 bytes: the limit is 5 characters, the loop stops at 4, and 8 bytes
    // are passed on.
    ULONG chars = 0;
    while (chars < info->DataLength / sizeof(WCHAR) && text[chars] != 0) ++chars;
    status = IdentitySet(Value, text, chars * sizeof(WCHAR));
  }
  // The text points into this block, so Value has to be set before the block is freed.
  SerialFreePool(info);
  return status;
}

}  // namespace

// Device ID A and instance ID B give ...\Enum\USB\A\B. The path is put together in a local buffer,
// so a failed append leaves the earlier HardwareKeyPath in place. Nothing here checks that the key
// exists or is this device's; OwnKeyPath does that at each use.
NTSTATUS Merge_VX4810_DIDPIDPath_REG(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  WCHAR buffer[kIdentityLongBytes / sizeof(WCHAR)];
  UNICODE_STRING path;
  RtlInitEmptyUnicodeString(&path, buffer, sizeof(buffer));
  NTSTATUS status = IdentityAppendText(&path, kUsbEnumPath);
  if (NT_SUCCESS(status)) status = IdentityAppendString(&path, &Ext->DeviceIdString);
  if (NT_SUCCESS(status)) status = IdentityAppendText(&path, u"\\");
  if (NT_SUCCESS(status)) status = IdentityAppendString(&path, &Ext->InstanceIdString);
  if (!NT_SUCCESS(status)) return status;
  return IdentitySet(&Ext->HardwareKeyPath, path.Buffer, path.Length);
}

// DidIid already holds the whole path below the Enum key, in the form of a PnP instance ID, so no
// separator or USB prefix is added.
NTSTATUS Merge_VX4810_DIDPIDPath_REG_M2(PSERIAL_DEVICE_EXTENSION Ext, PCUNICODE_STRING DidIid) {
  PAGED_CODE();
  WCHAR buffer[kIdentityLongBytes / sizeof(WCHAR)];
  UNICODE_STRING path;
  RtlInitEmptyUnicodeString(&path, buffer, sizeof(buffer));
  NTSTATUS status = EnumPath(&path, DidIid);
  if (!NT_SUCCESS(status)) return status;
  return IdentitySet(&Ext->HardwareKeyPath, path.Buffer, path.Length);
}

// Follows one entry of the service's Enum key to a device's instance key and accepts it when the
// PortName stored there equals this port's name. HardwareKeyPath changes only in the last step, so
// an entry that does not match leaves it alone.
NTSTATUS GetVX4810Service_DID_IDD_REG(PSERIAL_DEVICE_EXTENSION Ext, PCWSTR ValueName) {
  PAGED_CODE();
  WCHAR enumBuffer[kKeyPathBytes / sizeof(WCHAR)];
  UNICODE_STRING enumKey;
  RtlInitEmptyUnicodeString(&enumKey, enumBuffer, sizeof(enumBuffer));
  NTSTATUS status = IdentityAppendText(&enumKey, Ext->RegistryPath);
  if (NT_SUCCESS(status)) status = IdentityAppendText(&enumKey, u"\\Enum");
  if (!NT_SUCCESS(status)) return status;

  WCHAR instanceBuffer[kIdentityLongBytes / sizeof(WCHAR)];
  UNICODE_STRING instance;
  RtlInitEmptyUnicodeString(&instance, instanceBuffer, sizeof(instanceBuffer));
  status = ReadKeyString(&enumKey, ValueName, &instance);
  if (!NT_SUCCESS(status)) return status;

  WCHAR pathBuffer[kKeyPathBytes / sizeof(WCHAR)];
  UNICODE_STRING path;
  RtlInitEmptyUnicodeString(&path, pathBuffer, sizeof(pathBuffer));
  status = EnumPath(&path, &instance);
  if (!NT_SUCCESS(status)) return status;
  // Remembers where the instance key ends before the subkey is appended. The last line stores only
  // this much, because OwnKeyPath compares against the path without a subkey.
  const USHORT keyLength = path.Length;
  status = IdentityAppendText(&path, kParametersSubkey);
  if (!NT_SUCCESS(status)) return status;

  WCHAR portBuffer[kPortNameChars];
  UNICODE_STRING port;
  RtlInitEmptyUnicodeString(&port, portBuffer, sizeof(portBuffer));
  status = ReadKeyString(&path, u"PortName", &port);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING own;
  own.Buffer = Ext->PortNameBuffer;
  own.Length = Ext->PortNameLength;
  own.MaximumLength = sizeof(Ext->PortNameBuffer);
  // The length is tested first, so the comparison never reads past PortNameBuffer.
  if (own.Length > sizeof(Ext->PortNameBuffer) - sizeof(WCHAR) ||
      !RtlEqualUnicodeString(&port, &own, TRUE)) {
    // The entry belongs to another port; ScanServiceDevices goes on to the next one.
    return STATUS_INVALID_PARAMETER;
  }
  return IdentitySet(&Ext->HardwareKeyPath, path.Buffer, keyLength);
}

NTSTATUS ScanServiceDevices(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  // Tries the values "0" to "7" and stops at the first match. A missing or unreadable entry does
  // not end the scan; when none matches, the status of "7" is returned.
  for (WCHAR digit = u'0'; digit <= u'7'; ++digit) {
    const WCHAR name[] = {digit, 0};
    status = GetVX4810Service_DID_IDD_REG(Ext, name);
    if (NT_SUCCESS(status)) break;
  }
  return status;
}

NTSTATUS FindHardwareKeyFromIds(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  NTSTATUS status = GetVX4810DID_IID_REG(Ext);
  if (!NT_SUCCESS(status)) status = GetVX4810DID_IID_OTP(Ext);
  SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaNaming, "the key path from the IDs",
                     Merge_VX4810_DIDPIDPath_REG(Ext));
  // Length is in bytes, so this picks an instance ID of exactly one character. The scan's status
  // then replaces that of the ID reads, and if the scan fails, the path merged above stays in
  // HardwareKeyPath.
  if (Ext->InstanceIdString.Length == sizeof(WCHAR)) status = ScanServiceDevices(Ext);
  return status;
}

// The framework opens the device's own parameters key, so this works without HardwareKeyPath, even
// before a path has been found.
NTSTATUS ReadParameterString(PSERIAL_DEVICE_EXTENSION Ext, PCWSTR Name, PUNICODE_STRING Value) {
  PAGED_CODE();
  WDFKEY key;
  NTSTATUS status = WdfDeviceOpenRegistryKey(Ext->Device, PLUGPLAY_REGKEY_DEVICE, KEY_READ,
                                             WDF_NO_OBJECT_ATTRIBUTES, &key);
  if (!NT_SUCCESS(status)) return status;
  WCHAR buffer[kIdentityLongBytes / sizeof(WCHAR)];
  UNICODE_STRING text;
  RtlInitEmptyUnicodeString(&text, buffer, sizeof(buffer) - sizeof(WCHAR));
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, Name);
  status = WdfRegistryQueryUnicodeString(key, &name, nullptr, &text);
  WdfRegistryClose(key);
  if (!NT_SUCCESS(status)) return status;
  return IdentitySet(Value, text.Buffer, text.Length);
}

// Makes no ownership check: the service scan uses it to read keys that may be another device's.
// Reads meant for this device go through ReadHardwareKeyString.
NTSTATUS ReadKeyString(PCUNICODE_STRING KeyPath, PCWSTR Name, PUNICODE_STRING Value) {
  PAGED_CODE();
  HANDLE key;
  NTSTATUS status = OpenKey(KeyPath, KEY_QUERY_VALUE, &key);
  if (!NT_SUCCESS(status)) return status;
  status = QueryKeyString(key, Name, Value);
  ZwClose(key);
  return status;
}

NTSTATUS ReadHardwareKeyString(PSERIAL_DEVICE_EXTENSION Ext, PCWSTR Subkey, PCWSTR Name,
                               PUNICODE_STRING Value) {
  PAGED_CODE();
  WCHAR buffer[kKeyPathBytes / sizeof(WCHAR)];
  UNICODE_STRING path;
  RtlInitEmptyUnicodeString(&path, buffer, sizeof(buffer));
  NTSTATUS status = OwnKeyPath(Ext, Subkey, &path);
  if (!NT_SUCCESS(status)) return status;
  return ReadKeyString(&path, Name, Value);
}

// Writes only when OwnKeyPath confirms the key. Value->Buffer must hold a NUL right after Length
// bytes, because that NUL is stored too: "COM12" has Length 10 and is written as 12 bytes. A
// missing key is an error, while a missing value is created.
NTSTATUS WriteHardwareKeyString(PSERIAL_DEVICE_EXTENSION Ext, PCWSTR Subkey, PCWSTR Name,
                                PCUNICODE_STRING Value) {
  PAGED_CODE();
  WCHAR buffer[kKeyPathBytes / sizeof(WCHAR)];
  UNICODE_STRING path;
  RtlInitEmptyUnicodeString(&path, buffer, sizeof(buffer));
  NTSTATUS status = OwnKeyPath(Ext, Subkey, &path);
  if (!NT_SUCCESS(status)) return status;
  HANDLE key;
  status = OpenKey(&path, KEY_SET_VALUE, &key);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, Name);
  // The text with its NUL: the identity strings written here are always terminated.
  status = ZwSetValueKey(key, &name, 0, REG_SZ, Value->Buffer, Value->Length + sizeof(WCHAR));
  ZwClose(key);
  return status;
}
