// The chip's identity strings and the device and instance IDs, in the device context's counted
// identity strings.
#include "chip/chip.h"
#include "vendor/identity.h"

namespace {

// Fills the device context's counted strings from the chip's descriptors, from the device's
// symbolic name or from the USB device descriptor. SerialInitIdentityStrings must run first,
// because the set and append routines take each field's capacity from its MaximumLength. Text then
// reaches a field through IdentitySet or IdentityAppend, which keep a NUL behind the counted text
// and leave the field alone when the text does not fit. The IDs come either from the symbolic name
// or, as a substitute, from the descriptor's numbers and a serial number read earlier.
constexpr USHORT kEnglishLanguage = 0x0409;
constexpr USHORT kSymbolicNameBytes = 512;

// Setting up the UNICODE_STRING does not touch the characters, so the first one is cleared here to
// make the empty field a valid NUL-terminated string too.
void InitField(PUNICODE_STRING Field, PWCHAR Buffer, USHORT Capacity) {
  RtlInitEmptyUnicodeString(Field, Buffer, Capacity);
  Buffer[0] = 0;
}

// A string descriptor into a field, cut to the field's capacity.
NTSTATUS ReadStringDescriptor(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Index, PUNICODE_STRING Field) {
  USHORT chars = 0;
  // With no buffer the framework returns just the length in characters, which sizes the allocation
  // below.
  NTSTATUS status = WdfUsbTargetDeviceQueryString(Ext->UsbDevice, nullptr, nullptr, nullptr, &chars,
                                                  Index, kEnglishLanguage);
  if (!NT_SUCCESS(status)) return status;
  // An empty descriptor clears the field; the null text is never read because IdentitySet skips
  // the copy for 0 bytes.
  if (chars == 0) return IdentitySet(Field, nullptr, 0);
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  WDFMEMORY memory;
  PVOID buffer = nullptr;
  status = WdfMemoryCreate(&attributes, NonPagedPoolNx, kSerialPoolTag, chars * sizeof(WCHAR),
                           &memory, &buffer);
  if (!NT_SUCCESS(status)) return status;
  USHORT read = chars;
  status =
      WdfUsbTargetDeviceQueryString(Ext->UsbDevice, nullptr, nullptr, static_cast<PUSHORT>(buffer),
                                    &read, Index, kEnglishLanguage);
  if (NT_SUCCESS(status)) {
    // The second query reports its own length, so the smaller of the two counts is used and the
    // copy stays inside the allocation.
    SIZE_T bytes = static_cast<SIZE_T>(read < chars ? read : chars) * sizeof(WCHAR);
    // One character is held back for the NUL, so a long string is cut instead of refused: a
    // 64-byte field takes 62 bytes, or 31 characters.
    const SIZE_T room = Field->MaximumLength - sizeof(WCHAR);
    status = IdentitySet(Field, static_cast<const WCHAR*>(buffer), bytes < room ? bytes : room);
  }
  WdfObjectDelete(memory);
  return status;
}

// The text between two '#' characters of the symbolic name, into a field.
NTSTATUS SetPart(PUNICODE_STRING Field, const WCHAR* Name, USHORT From, USHORT To) {
  // To is the index of the closing '#', which is not copied.
  return IdentitySet(Field, Name + From, static_cast<SIZE_T>(To - From) * sizeof(WCHAR));
}

WCHAR HexDigit(ULONG Value) {
  return static_cast<WCHAR>(Value < 10 ? u'0' + Value : u'A' + (Value - 10));
}

}  // namespace

void SerialInitIdentityStrings(PSERIAL_DEVICE_EXTENSION Ext) {
  InitField(&Ext->SerialNumberString, Ext->SerialNumberChars, sizeof(Ext->SerialNumberChars));
  InitField(&Ext->ProductString, Ext->ProductChars, sizeof(Ext->ProductChars));
  InitField(&Ext->DeviceIdString, Ext->DeviceIdChars, sizeof(Ext->DeviceIdChars));
  InitField(&Ext->InstanceIdString, Ext->InstanceIdChars, sizeof(Ext->InstanceIdChars));
  InitField(&Ext->HardwareKeyPath, Ext->HardwareKeyPathChars, sizeof(Ext->HardwareKeyPathChars));
  InitField(&Ext->ProductName_OLD, Ext->ProductNameOldChars, sizeof(Ext->ProductNameOldChars));
  InitField(&Ext->ProductName_NEW, Ext->ProductNameNewChars, sizeof(Ext->ProductNameNewChars));
  InitField(&Ext->DriverDescName, Ext->DriverDescChars, sizeof(Ext->DriverDescChars));
  InitField(&Ext->NewPortName, Ext->NewPortNameChars, sizeof(Ext->NewPortNameChars));
}

NTSTATUS IdentitySet(PUNICODE_STRING Field, const WCHAR* Text, SIZE_T Bytes) {
  // The NUL counts towards the capacity: a 64-byte field accepts 62 bytes and refuses 64. An odd
  // byte count gets the same status.
  if (Bytes % sizeof(WCHAR) != 0 || Bytes + sizeof(WCHAR) > Field->MaximumLength) {
    return STATUS_BUFFER_OVERFLOW;
  }
  if (Bytes != 0) RtlMoveMemory(Field->Buffer, Text, Bytes);
  Field->Length = static_cast<USHORT>(Bytes);
  Field->Buffer[Bytes / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS IdentityAppend(PUNICODE_STRING Field, const WCHAR* Text, SIZE_T Bytes) {
  const SIZE_T length = Field->Length;
  if (Bytes % sizeof(WCHAR) != 0 || length + Bytes + sizeof(WCHAR) > Field->MaximumLength) {
    return STATUS_BUFFER_OVERFLOW;
  }
  // The old NUL is overwritten by the first appended character, and a new one follows the joined
  // text.
  if (Bytes != 0) RtlMoveMemory(Field->Buffer + length / sizeof(WCHAR), Text, Bytes);
  Field->Length = static_cast<USHORT>(length + Bytes);
  Field->Buffer[Field->Length / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS IdentityAppendText(PUNICODE_STRING Field, PCWSTR Text) {
  UNICODE_STRING text;
  RtlInitUnicodeString(&text, Text);
  return IdentityAppendString(Field, &text);
}

NTSTATUS IdentityAppendString(PUNICODE_STRING Field, PCUNICODE_STRING Text) {
  return IdentityAppend(Field, Text->Buffer, Text->Length);
}

NTSTATUS IdentityNameWithPort(PUNICODE_STRING Field, PCUNICODE_STRING First,
                              PCUNICODE_STRING Port) {
  // The name is built on the stack, so Field stays whole if a step fails, and First or Port may be
  // Field itself.
  WCHAR buffer[kIdentityLongBytes / sizeof(WCHAR)];
  UNICODE_STRING name;
  RtlInitEmptyUnicodeString(&name, buffer, sizeof(buffer));
  NTSTATUS status = IdentitySet(&name, First->Buffer, First->Length);
  if (NT_SUCCESS(status)) status = IdentityAppendText(&name, u" (");
  if (NT_SUCCESS(status)) status = IdentityAppendString(&name, Port);
  if (NT_SUCCESS(status)) status = IdentityAppendText(&name, u")");
  if (!NT_SUCCESS(status)) return status;
  return IdentitySet(Field, name.Buffer, name.Length);
}

NTSTATUS GetVX4810_OTP_SN(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  return ReadStringDescriptor(Ext, Ext->SerialNumberStringIndex, &Ext->SerialNumberString);
}

NTSTATUS GetVX4810_OTP_PS(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  return ReadStringDescriptor(Ext, Ext->ProductStringIndex, &Ext->ProductString);
}

NTSTATUS GetVX4810DID_IID_REG(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  WCHAR name[kSymbolicNameBytes / sizeof(WCHAR)];
  // In bytes: the buffer's capacity on the way in, the length of the name on the way out.
  USHORT size = sizeof(name);
  NTSTATUS status = SerialReadSymbolicName(Ext->Device, name, &size);
  if (!NT_SUCCESS(status)) return status;
  // Records that the symbolic name was read, not that its parts were accepted; the start-up pass
  // picks its VXSN writer by this flag.
  Ext->DidIidFromRegistry = TRUE;
  USHORT marks[3];
  USHORT found = 0;
  for (USHORT i = 0; i < size / sizeof(WCHAR) && found < 3; ++i) {
    if (name[i] == u'#') marks[found++] = i;
  }
  if (found < 3) return STATUS_INVALID_PARAMETER;
  // Both parts are checked before either field changes.
  if (static_cast<SIZE_T>(marks[1] - marks[0]) * sizeof(WCHAR) >
          Ext->DeviceIdString.MaximumLength ||
      static_cast<SIZE_T>(marks[2] - marks[1]) * sizeof(WCHAR) >
          Ext->InstanceIdString.MaximumLength) {
    // Each distance between marks includes one '#', which stands for the NUL: the 17-character ID
    // above counts as 18 characters, or 36 bytes.
    return STATUS_BUFFER_OVERFLOW;
  }
  status = SetPart(&Ext->DeviceIdString, name, static_cast<USHORT>(marks[0] + 1), marks[1]);
  if (!NT_SUCCESS(status)) return status;
  return SetPart(&Ext->InstanceIdString, name, static_cast<USHORT>(marks[1] + 1), marks[2]);
}

NTSTATUS GetVX4810DID_IID_OTP(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  WCHAR id[] = u"VID_0000&PID_0000";
  const USHORT vid = Ext->DeviceDescriptor.idVendor;
  const USHORT pid = Ext->DeviceDescriptor.idProduct;
  for (ULONG n = 0; n < 4; ++n) {
    // Takes the highest hex digit first, at fixed places in the template: vendor 0x12AB puts 1, 2,
    // A, B at indexes 4 to 7, and the product digits go to 13 to 16.
    id[4 + n] = HexDigit((vid >> (12 - 4 * n)) & 0xF);
    id[13 + n] = HexDigit((pid >> (12 - 4 * n)) & 0xF);
  }
  NTSTATUS status = IdentitySet(&Ext->DeviceIdString, id, sizeof(id) - sizeof(WCHAR));
  if (!NT_SUCCESS(status)) return status;
  // The serial number stands in for the instance ID, so it must have been read before; an empty
  // one gives an empty instance ID.
  return IdentitySet(&Ext->InstanceIdString, Ext->SerialNumberString.Buffer,
                     Ext->SerialNumberString.Length);
}
