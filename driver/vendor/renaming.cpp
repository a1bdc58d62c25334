// Port and friendly-name renaming: the start-up identity pass, the friendly-name and port-name
// rewrites, the nickname rename of the vendor requests and the friendly name of a refused chip.
#include "chip/chip.h"
#include "vendor/identity.h"

namespace {

// Finds the device's hardware key, then rewrites the "PortName" and "FriendlyName" values under
// it. Names are composed in stack buffers or identity fields and written through
// WriteHardwareKeyString, which refuses a path that is not this device's own key. The order
// matters: the key must be found before a value is read or written, and the old friendly name must
// be kept before a new one replaces it. Steps that only improve the result go through Ignored,
// while a failure of a decisive step is returned.
constexpr WCHAR kDefaultName[] = u"Vornelix USB-to-Serial Comm Port";
constexpr WCHAR kClassKeyPath[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\";

// The call under test is made as the Status argument, so it has already run; a failure is handed
// to the trace and the caller goes on.
void Ignored(PSERIAL_DEVICE_EXTENSION Ext, PCSTR What, NTSTATUS Status) {
  SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaNaming, What, Status);
}

// The port's current name, as the device context holds it.
UNICODE_STRING CurrentPortName(PSERIAL_DEVICE_EXTENSION Ext) {
  UNICODE_STRING port;
  port.Buffer = Ext->PortNameBuffer;
  // The length is in bytes and must leave room for a NUL; a larger one is treated as an empty
  // name. The result points into the device context and is not a copy.
  port.Length =
      Ext->PortNameLength <= sizeof(Ext->PortNameBuffer) - sizeof(WCHAR) ? Ext->PortNameLength : 0;
  port.MaximumLength = sizeof(Ext->PortNameBuffer);
  return port;
}

// Reads "PortName" again (Part of device creation's reader): the port name, or the failure.
NTSTATUS ReadPortName(PSERIAL_DEVICE_EXTENSION Ext, PUNICODE_STRING Port, PWCHAR Buffer,
                      USHORT Bytes) {
  USHORT size = Bytes;
  NTSTATUS status = SerialReadPortName(Ext->Device, Buffer, &size);
  if (!NT_SUCCESS(status)) return status;
  // An empty value counts as missing, so no friendly name ends in "()".
  if (size == 0) return STATUS_OBJECT_NAME_NOT_FOUND;
  Port->Buffer = Buffer;
  Port->Length = size;
  Port->MaximumLength = Bytes;
  return STATUS_SUCCESS;
}

// DID_IID, accepted only as "USB\<device id>\<instance id>" with neither part empty.
NTSTATUS ReadDidIid(PSERIAL_DEVICE_EXTENSION Ext, PUNICODE_STRING Value) {
  NTSTATUS status = ReadParameterString(Ext, u"DID_IID", Value);
  if (!NT_SUCCESS(status)) return status;
  const PCWSTR s = Value->Buffer;
  const USHORT chars = Value->Length / sizeof(WCHAR);
  // The prefix is compared without regard to case, so "usb\" passes as well.
  if (chars < 4 || RtlUpcaseUnicodeChar(s[0]) != u'U' || RtlUpcaseUnicodeChar(s[1]) != u'S' ||
      RtlUpcaseUnicodeChar(s[2]) != u'B' || s[3] != u'\\') {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  // Zero means no separator yet, which is unambiguous because the search starts at index 4. A
  // second backslash refuses the value.
  USHORT separator = 0;
  for (USHORT i = 4; i < chars; ++i) {
    if (s[i] != u'\\') continue;
    if (separator != 0) return STATUS_OBJECT_NAME_NOT_FOUND;
    separator = i;
  }
  // For USB\VID_1234&PID_0001\A1 the separator is at 21 of 24 characters and both parts have text.
  // In USB\\A1 it is at 4, so the device ID is empty and the value is refused.
  if (separator <= 4 || separator + 1 >= chars) return STATUS_OBJECT_NAME_NOT_FOUND;
  return STATUS_SUCCESS;
}

// The way of the friendly-name writers to the key: the path from the IDs, else from DID_IID (and
// for the refused-chip name, the scan when DID_IID cannot be read).
NTSTATUS FindHardwareKeyForName(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN ScanWithoutDidIid) {
  // Once the IDs are read, the result of building the path is final; DID_IID is tried only when
  // reading the IDs fails.
  if (NT_SUCCESS(GetVX4810DID_IID_REG(Ext))) return Merge_VX4810_DIDPIDPath_REG(Ext);
  WCHAR buffer[kIdentityLongBytes / sizeof(WCHAR)];
  UNICODE_STRING didIid;
  RtlInitEmptyUnicodeString(&didIid, buffer, sizeof(buffer));
  NTSTATUS status = ReadDidIid(Ext, &didIid);
  if (!NT_SUCCESS(status)) return ScanWithoutDidIid ? ScanServiceDevices(Ext) : status;
  return Merge_VX4810_DIDPIDPath_REG_M2(Ext, &didIid);
}

// Writes FriendlyName = Base + " (" + the port name read again + ")".
NTSTATUS WriteNameWithPort(PSERIAL_DEVICE_EXTENSION Ext, PCUNICODE_STRING Base) {
  WCHAR portBuffer[kPortNameChars / 2];
  UNICODE_STRING port;
  // The name is read from the registry, not from the device context, so a port name rewritten
  // since start-up shows in the friendly name.
  NTSTATUS status = ReadPortName(Ext, &port, portBuffer, sizeof(portBuffer));
  if (!NT_SUCCESS(status)) return status;
  WCHAR nameBuffer[kIdentityLongBytes / sizeof(WCHAR)];
  UNICODE_STRING name;
  RtlInitEmptyUnicodeString(&name, nameBuffer, sizeof(nameBuffer));
  status = IdentityNameWithPort(&name, Base, &port);
  if (!NT_SUCCESS(status)) return status;
  return WriteHardwareKeyString(Ext, nullptr, u"FriendlyName", &name);
}

NTSTATUS WriteVX4810SN_2_REG(PSERIAL_DEVICE_EXTENSION Ext) {
  return WriteHardwareKeyString(Ext, kParametersSubkey, u"VXSN", &Ext->SerialNumberString);
}

// Opens the device's key through the framework, so it works without HardwareKeyPath; used when the
// symbolic name could not be read.
NTSTATUS WriteVX4810SN_2_REG_M2(PSERIAL_DEVICE_EXTENSION Ext) {
  WDFKEY key;
  NTSTATUS status = WdfDeviceOpenRegistryKey(Ext->Device, PLUGPLAY_REGKEY_DEVICE, KEY_SET_VALUE,
                                             WDF_NO_OBJECT_ATTRIBUTES, &key);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"VXSN");
  // The byte count includes the NUL that the identity routines keep behind the text, as REG_SZ
  // data should.
  status =
      WdfRegistryAssignValue(key, &name, REG_SZ, Ext->SerialNumberString.Length + sizeof(WCHAR),
                             Ext->SerialNumberString.Buffer);
  WdfRegistryClose(key);
  return status;
}

NTSTATUS GetVX4810_INF_PSCN_REG(PSERIAL_DEVICE_EXTENSION Ext) {
  return ReadHardwareKeyString(Ext, nullptr, u"FriendlyName", &Ext->ProductName_OLD);
}

// Goes through two keys: the hardware key's "Driver" value, such as {class GUID}\0003, is appended
// to the class key path, and "DriverDesc" is read from the key that results.
NTSTATUS Get_VX48XX_DriverDescName_REG(PSERIAL_DEVICE_EXTENSION Ext) {
  WCHAR pathBuffer[kKeyPathBytes / sizeof(WCHAR)];
  UNICODE_STRING path;
  RtlInitEmptyUnicodeString(&path, pathBuffer, sizeof(pathBuffer));
  NTSTATUS status = IdentityAppendText(&path, kClassKeyPath);
  if (!NT_SUCCESS(status)) return status;
  WCHAR driverBuffer[kIdentityShortBytes / sizeof(WCHAR)];
  UNICODE_STRING driver;
  RtlInitEmptyUnicodeString(&driver, driverBuffer, sizeof(driverBuffer));
  status = ReadHardwareKeyString(Ext, nullptr, u"Driver", &driver);
  if (NT_SUCCESS(status)) status = IdentityAppendString(&path, &driver);
  if (!NT_SUCCESS(status)) return status;
  return ReadKeyString(&path, u"DriverDesc", &Ext->DriverDescName);
}

// ProductString must have been read before; if the joined name does not fit, ProductName_NEW keeps
// its earlier text.
NTSTATUS Merge_VX4810_PS_PortNambe(PSERIAL_DEVICE_EXTENSION Ext) {
  const UNICODE_STRING port = CurrentPortName(Ext);
  return IdentityNameWithPort(&Ext->ProductName_NEW, &Ext->ProductString, &port);
}

}  // namespace

NTSTATUS SetNewPortName(PSERIAL_DEVICE_EXTENSION Ext, ULONG Number) {
  if (Number == 0) return STATUS_INVALID_PARAMETER;
  WCHAR buffer[16];
  UNICODE_STRING name;
  // The largest number gives "COM4294967295", 13 characters, which fits the 15 offered here. The
  // printed text is only counted; IdentitySet adds the NUL.
  RtlInitEmptyUnicodeString(&name, buffer, sizeof(buffer) - sizeof(WCHAR));
  NTSTATUS status = RtlUnicodeStringPrintf(&name, u"COM%u", Number);
  if (!NT_SUCCESS(status)) return status;
  return IdentitySet(&Ext->NewPortName, name.Buffer, name.Length);
}

// Runs in a fixed order: the serial number comes first because it can serve as the instance ID,
// then the key, then the values under it. The status returned is that of the key search, or of the
// friendly-name rewrite when that runs; other failures are only traced.
NTSTATUS EnterPreVX48XX_FriendlyName(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  Ignored(Ext, "reading the serial number", GetVX4810_OTP_SN(Ext));
  NTSTATUS status = FindHardwareKeyFromIds(Ext);
  // At least two characters.
  if (Ext->SerialNumberString.Length > 3) {
    Ignored(Ext, "writing VXSN",
            Ext->DidIidFromRegistry ? WriteVX4810SN_2_REG(Ext) : WriteVX4810SN_2_REG_M2(Ext));
  }
  // The option only switches the rewrite on; a flag that is already set stays set for other driver
  // types.
  if (Ext->DriverType == DRIVER_TYPE_VX4810QR && Ext->bIsOTPChangeFriendlyName) {
    Ext->IsReWriteProductName = TRUE;
  }
  // Must come before the rewrite below: this saves the name that Serial_RestoreProductName later
  // writes back.
  Ignored(Ext, "reading the friendly name", GetVX4810_INF_PSCN_REG(Ext));
  Ignored(Ext, "reading the product string", GetVX4810_OTP_PS(Ext));
  Ignored(Ext, "the product name with the port", Merge_VX4810_PS_PortNambe(Ext));
  if (Ext->IsReWriteProductName && Ext->ProductName_OLD.Length > 2) {
    status = ReWriteVX48XX_FrindlyName_REG(Ext, TRUE);
  }
  return status;
}

NTSTATUS ReWriteVX48XX_FrindlyName_REG(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN UseNew) {
  PAGED_CODE();
  // Both names must be present whichever is to be written, so restoring the old name also does
  // nothing while ProductName_NEW is empty. That case reports success.
  if (Ext->ProductName_OLD.Length == 0 || Ext->ProductName_NEW.Length == 0) return STATUS_SUCCESS;
  return WriteHardwareKeyString(Ext, nullptr, u"FriendlyName",
                                UseNew ? &Ext->ProductName_NEW : &Ext->ProductName_OLD);
}

NTSTATUS ReWriteVX48XX_PortName_REG(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  // Never an empty port name.
  if (Ext->NewPortName.Length == 0) return STATUS_INVALID_PARAMETER;
  // Refreshes the vendor and product numbers, since the substitute device ID is built from this
  // descriptor.
  WdfUsbTargetDeviceGetDeviceDescriptor(Ext->UsbDevice, &Ext->DeviceDescriptor);
  Ignored(Ext, "reading the serial number", GetVX4810_OTP_SN(Ext));
  // A failure here need not stop the rename, because the PortName write checks the key path itself
  // and its status decides.
  Ignored(Ext, "finding the device's key", FindHardwareKeyFromIds(Ext));
  NTSTATUS status = WriteHardwareKeyString(Ext, kParametersSubkey, u"PortName", &Ext->NewPortName);
  if (!NT_SUCCESS(status)) return status;
  // From here on the port name has changed, so trouble with the friendly name is only traced and
  // the routine still succeeds.
  status = Get_VX48XX_DriverDescName_REG(Ext);
  if (NT_SUCCESS(status)) {
    WCHAR buffer[kIdentityLongBytes / sizeof(WCHAR)];
    UNICODE_STRING name;
    RtlInitEmptyUnicodeString(&name, buffer, sizeof(buffer));
    status = IdentityNameWithPort(&name, &Ext->DriverDescName, &Ext->NewPortName);
    if (NT_SUCCESS(status)) status = WriteHardwareKeyString(Ext, nullptr, u"FriendlyName", &name);
  }
  Ignored(Ext, "the friendly name with the new port name", status);
  return STATUS_SUCCESS;
}

// NewPortName is set first because the rewrite takes the name from it. The COM database follows
// only after "PortName" is written, so a failed rename leaves the port's bit where it was; a
// failure to move the bit does not undo the rename.
NTSTATUS Serial_RewritePortName(PSERIAL_DEVICE_EXTENSION Ext, ULONG Number) {
  PAGED_CODE();
  NTSTATUS status = SetNewPortName(Ext, Number);
  if (NT_SUCCESS(status)) status = ReWriteVX48XX_PortName_REG(Ext);
  if (!NT_SUCCESS(status)) return status;
  Ignored(Ext, "moving the port's bit in ComDB", ReWriteComDB_REG(Ext));
  return STATUS_SUCCESS;
}

NTSTATUS Serial_RestoreProductName(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  return ReWriteVX48XX_FrindlyName_REG(Ext, FALSE);
}

NTSTATUS Serial_ReadProductNameOld(PSERIAL_DEVICE_EXTENSION Ext, PUSHORT Length) {
  PAGED_CODE();
  NTSTATUS status = STATUS_SUCCESS;
  // The registry is read only while no old name is held, so a name saved at start-up is not
  // replaced by a later rewrite. Length is in bytes without the NUL, and 0 when there is no name.
  if (Ext->ProductName_OLD.Length == 0) status = GetVX4810_INF_PSCN_REG(Ext);
  *Length = Ext->ProductName_OLD.Length;
  return status;
}

NTSTATUS IOCTL_ReWriteDefault_NickName2FriendlyName(PSERIAL_DEVICE_EXTENSION Ext, ULONG Mode) {
  PAGED_CODE();
  Ignored(Ext, "reading the serial number", GetVX4810_OTP_SN(Ext));
  // No scan here: when neither the IDs nor DID_IID can be read, the rename fails and nothing is
  // written.
  NTSTATUS status = FindHardwareKeyForName(Ext, FALSE);
  if (!NT_SUCCESS(status)) return status;
  WCHAR baseBuffer[kIdentityLongBytes / sizeof(WCHAR)];
  UNICODE_STRING base;
  RtlInitEmptyUnicodeString(&base, baseBuffer, sizeof(baseBuffer));
  // Mode 1 takes the nickname stored as "NDN" under the parameters key and fails if it cannot be
  // read; other modes use the default name, giving for example "Vornelix USB-to-Serial Comm Port
  // (COM5)".
  if (Mode == 1) {
    status = ReadParameterString(Ext, u"NDN", &base);
  } else {
    status = IdentityAppendText(&base, kDefaultName);
  }
  if (!NT_SUCCESS(status)) return status;
  return WriteNameWithPort(Ext, &base);
}

NTSTATUS ReWrite_FAKEVX4810QR_FN_REG(PSERIAL_DEVICE_EXTENSION Ext, ULONG NameType) {
  PAGED_CODE();
  // Unlike the nickname rename, this allows the scan of the service's devices when DID_IID cannot
  // be read.
  NTSTATUS status = FindHardwareKeyForName(Ext, TRUE);
  if (!NT_SUCCESS(status)) return status;
  // Selected before the name type is looked at, because the call also stores both messages in the
  // device context.
  const PCWSTR message = SerialSelectRefusalMessage(Ext);
  if (NameType != 1) {
    UNICODE_STRING base;
    RtlInitUnicodeString(&base, kDefaultName);
    return WriteNameWithPort(Ext, &base);
  }
  // The port name must be readable for either name.
  WCHAR portBuffer[kPortNameChars / 2];
  UNICODE_STRING port;
  status = ReadPortName(Ext, &port, portBuffer, sizeof(portBuffer));
  if (!NT_SUCCESS(status)) return status;
  if (message == nullptr) return STATUS_NOT_IMPLEMENTED;
  WCHAR nameBuffer[kIdentityLongBytes / sizeof(WCHAR)];
  UNICODE_STRING name;
  RtlInitEmptyUnicodeString(&name, nameBuffer, sizeof(nameBuffer));
  // The message is written alone, without the port name in brackets.
  status = IdentityAppendText(&name, message);
  if (!NT_SUCCESS(status)) return status;
  return WriteHardwareKeyString(Ext, nullptr, u"FriendlyName", &name);
}
