// Readers of the device's hardware key: DWORD settings, the port name and the symbolic name.
#include "frame/frame.h"

namespace {

// A successful open hands the key to the caller, who must close it on every later path.
NTSTATUS OpenDeviceKey(WDFDEVICE Device, WDFKEY* Key) {
  return WdfDeviceOpenRegistryKey(Device, PLUGPLAY_REGKEY_DEVICE, STANDARD_RIGHTS_ALL,
                                  WDF_NO_OBJECT_ATTRIBUTES, Key);
}

bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

WCHAR Upcase(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c; }

// Queries a string value of the open key straight into the caller's buffer (capacity *Size
// bytes) and checks that it fits with its terminator. Value describes the string read.
NTSTATUS QueryBoundedString(WDFKEY Key, PCWSTR Name, PWCHAR Buffer, PUSHORT Size,
                            PUNICODE_STRING Value) {
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, Name);
  // The string borrows the caller's buffer and starts empty with a capacity of *Size bytes, so the
  // query writes in place and nothing has to be freed. *Size itself is not changed here.
  RtlInitEmptyUnicodeString(Value, Buffer, *Size);
  return WdfRegistryQueryUnicodeString(Key, &valueName, nullptr, Value);
}

// Ends a successful read: the string must leave room for its terminator in the caller's buffer.
NTSTATUS TerminateInPlace(PWCHAR Buffer, PUSHORT Size, PCUNICODE_STRING Value) {
  // The first test keeps the unsigned subtraction from wrapping when *Size is 0 or 1. A 20-byte
  // buffer accepts a Length of up to 18, which leaves two bytes for the terminator.
  if (*Size < sizeof(WCHAR) || Value->Length > *Size - sizeof(WCHAR)) return STATUS_UNSUCCESSFUL;
  *Size = Value->Length;
  // Length counts bytes, so "COM5" has Length 8 and its terminator goes to index 4. *Size now
  // reports 8, without the terminator.
  Buffer[Value->Length / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

}  // namespace

// The return value tells a stored 0 from a value that could not be read: both leave *Value at 0,
// but only the first returns TRUE.
BOOLEAN SerialGetRegistryKeyValue(WDFDEVICE Device, PCWSTR Name, PULONG Value) {
  PAGED_CODE();
  *Value = 0;
  WDFKEY key;
  if (!NT_SUCCESS(OpenDeviceKey(Device, &key))) return FALSE;
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, Name);
  ULONG read = 0;
  NTSTATUS status = WdfRegistryQueryULong(key, &valueName, &read);
  WdfRegistryClose(key);
  if (!NT_SUCCESS(status)) return FALSE;
  *Value = read;
  return TRUE;
}

// Creates the value or overwrites an existing one.
NTSTATUS SerialSetRegistryKeyValue(WDFDEVICE Device, PCWSTR Name, ULONG Value) {
  PAGED_CODE();
  WDFKEY key;
  NTSTATUS status = OpenDeviceKey(Device, &key);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, Name);
  status = WdfRegistryAssignULong(key, &valueName, Value);
  WdfRegistryClose(key);
  return status;
}

// Returns 0 for a name that is not COM plus one to three digits; "COM0" gives 0 as well. Letter
// case does not matter: "com12" goes through 1 and then 1 * 10 + 2 to give 12.
ULONG SerialComNumberFromPortName(PCUNICODE_STRING PortName) {
  const USHORT chars = PortName->Length / sizeof(WCHAR);
  // This must precede the reads of s[0] to s[2]. The upper limit also holds the number to 999, so
  // the sum below cannot overflow.
  if (chars < 4 || chars > 6) return 0;
  const PCWSTR s = PortName->Buffer;
  if (Upcase(s[0]) != u'C' || Upcase(s[1]) != u'O' || Upcase(s[2]) != u'M') return 0;
  ULONG number = 0;
  for (USHORT i = 3; i < chars; ++i) {
    if (!IsDigit(s[i])) return 0;
    number = number * 10 + static_cast<ULONG>(s[i] - u'0');
  }
  return number;
}

NTSTATUS SerialReadPortName(WDFDEVICE Device, PWCHAR Buffer, PUSHORT Size) {
  PAGED_CODE();
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  // Holds the capacity until a successful query replaces it with the name's length in bytes.
  ext->PortNameLength = sizeof(ext->PortNameBuffer);
  WDFKEY key;
  NTSTATUS status = OpenDeviceKey(Device, &key);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING value;
  status = QueryBoundedString(key, u"PortName", Buffer, Size, &value);
  if (!NT_SUCCESS(status)) {
    WdfRegistryClose(key);
    return status;
  }
  NTSTATUS copy =
      RtlStringCbCopyUnicodeString(ext->PortNameBuffer, sizeof(ext->PortNameBuffer), &value);
  // Parsing goes by Length, so it can run before the terminator is written.
  ext->CurrentComNumber = SerialComNumberFromPortName(&value);
  ext->PortNameLength = value.Length;
  WdfRegistryClose(key);
  // The copy's status is held back until here so that the key is closed first. On this path *Size
  // is left as the caller passed it.
  if (!NT_SUCCESS(copy)) return copy;
  return TerminateInPlace(Buffer, Size, &value);
}

NTSTATUS SerialReadSymbolicName(WDFDEVICE Device, PWCHAR Buffer, PUSHORT Size) {
  PAGED_CODE();
  WDFKEY key;
  NTSTATUS status = OpenDeviceKey(Device, &key);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING value;
  status = QueryBoundedString(key, u"SymbolicName", Buffer, Size, &value);
  // Closing before value is used is fine, because its characters already lie in the caller's
  // buffer.
  WdfRegistryClose(key);
  if (!NT_SUCCESS(status)) return status;
  return TerminateInPlace(Buffer, Size, &value);
}

// The Ex routine is looked up at run time, so the driver still loads on a system whose kernel does
// not export it; the older routine then takes its place.
QueryRegistryValuesRoutine SerialQueryRegistryRoutine() {
  PAGED_CODE();
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"RtlQueryRegistryValuesEx");
  PVOID routine = MmGetSystemRoutineAddress(&name);
  return routine != nullptr ? reinterpret_cast<QueryRegistryValuesRoutine>(routine)
                            : RtlQueryRegistryValues;
}
