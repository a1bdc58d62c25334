// COM numbers: the SERIALCOMM map of present ports, the COM Name Arbiter's ComDB bitmap and the
// links of the object namespace; the next free number, the check of the stored number, and the
// move of a port's bit in ComDB.
//
// Writers of ComDB: the Ports class installer, in the PnP manager's context when an instance
// arrives for the first time (before the driver's AddDevice, in one step), and this driver's
// ReWriteComDB_REG, in hardware preparation. The driver's read-modify-write holds the driver-wide
// ComDbLock, so that the start-ups of two ports never interleave their updates.
#include "chip/chip.h"
#include "vendor/identity.h"

namespace {

constexpr WCHAR kSerialCommPath[] = u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr WCHAR kComNameArbiterPath[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\COM Name Arbiter";
// COM names have one to three digits.
constexpr ULONG kLastComNumber = 999;
// The lowest number the driver chooses: COM1 and COM2 stay with the motherboard's ports.
constexpr ULONG kFirstFreeComNumber = 3;
// ComDB is read into an area of this size, whose first two words take its length and type.
constexpr ULONG kComDbArea = 256;
constexpr ULONG kComDbHeader = 2 * sizeof(ULONG);
constexpr ULONG kValueInfoBytes = 512;

// The driver-wide lock of the ComDB read-modify-write (created at driver entry).
WDFWAITLOCK ComDbLock = nullptr;

struct SERIALCOMM_SCAN {
  UCHAR Named[kLastComNumber / 8 + 1];  // bit n: a value names COM n
  PCUNICODE_STRING Match;               // a name to look for (NULL: none)
  BOOLEAN Matched;
  ULONG Last;  // the number of the last COM name enumerated (0: none)
};

BOOLEAN BitOf(const UCHAR* Bits, ULONG Number) {
  return (Bits[(Number - 1) / 8] >> ((Number - 1) % 8)) & 1;
}

void SetBitOf(PUCHAR Bits, ULONG Number, BOOLEAN On) {
  const UCHAR bit = static_cast<UCHAR>(1u << ((Number - 1) % 8));
  Bits[(Number - 1) / 8] =
      static_cast<UCHAR>(On ? Bits[(Number - 1) / 8] | bit : Bits[(Number - 1) / 8] & ~bit);
}

// The COM number a name "COM" + one to three digits gives (letters in either case), else 0.
ULONG ComNumberOfName(PCUNICODE_STRING Name) {
  const USHORT chars = Name->Length / sizeof(WCHAR);
  if (chars < 4 || chars > 6) return 0;
  const PCWSTR s = Name->Buffer;
  if (RtlUpcaseUnicodeChar(s[0]) != u'C' || RtlUpcaseUnicodeChar(s[1]) != u'O' ||
      RtlUpcaseUnicodeChar(s[2]) != u'M') {
    return 0;
  }
  ULONG number = 0;
  for (USHORT i = 3; i < chars; ++i) {
    if (s[i] < u'0' || s[i] > u'9') return 0;
    number = number * 10 + static_cast<ULONG>(s[i] - u'0');
  }
  return number;
}

// The text of a REG_SZ value's data, up to its first NUL and never past the data.
BOOLEAN ValueText(const KEY_VALUE_PARTIAL_INFORMATION* Info, PUNICODE_STRING Text) {
  if (Info->Type != REG_SZ) return FALSE;
  const auto* data = reinterpret_cast<const WCHAR*>(Info->Data);
  ULONG chars = 0;
  while (chars < Info->DataLength / sizeof(WCHAR) && data[chars] != 0) ++chars;
  Text->Buffer = const_cast<PWCHAR>(data);
  Text->Length = static_cast<USHORT>(chars * sizeof(WCHAR));
  Text->MaximumLength = Text->Length;
  return TRUE;
}

// Reads every SERIALCOMM value in enumeration order. STATUS_OBJECT_NAME_NOT_FOUND (or the open's
// failure) when the key cannot be opened; a failed read ends the scan with its status.
NTSTATUS ScanSerialComm(SERIALCOMM_SCAN* Scan) {
  RtlZeroMemory(Scan->Named, sizeof(Scan->Named));
  Scan->Matched = FALSE;
  Scan->Last = 0;
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, kSerialCommPath);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                             nullptr);
  HANDLE key;
  NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
  if (!NT_SUCCESS(status)) return status;
  KEY_FULL_INFORMATION full = {};
  ULONG length = 0;
  status = ZwQueryKey(key, KeyFullInformation, &full, sizeof(full), &length);
  auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(SerialAllocatePool(kValueInfoBytes));
  if (NT_SUCCESS(status) && info == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
  for (ULONG index = 0; NT_SUCCESS(status) && index < full.Values; ++index) {
    status =
        ZwEnumerateValueKey(key, index, KeyValuePartialInformation, info, kValueInfoBytes, &length);
    if (status == STATUS_NO_MORE_ENTRIES) {  // values went meanwhile
      status = STATUS_SUCCESS;
      break;
    }
    if (status == STATUS_BUFFER_OVERFLOW) {  // far too long for a COM name
      status = STATUS_SUCCESS;
      continue;
    }
    UNICODE_STRING text;
    if (!NT_SUCCESS(status) || !ValueText(info, &text)) continue;
    if (Scan->Match != nullptr && RtlEqualUnicodeString(&text, Scan->Match, TRUE)) {
      Scan->Matched = TRUE;
    }
    const ULONG number = ComNumberOfName(&text);
    if (number == 0) continue;
    SetBitOf(Scan->Named, number, TRUE);
    Scan->Last = number;
  }
  if (info != nullptr) SerialFreePool(info);
  ZwClose(key);
  return status;
}

// Reads ComDB into Area (kComDbArea bytes: its length and type words, then at most 248 data
// bytes): its data length, or 0 with the failure. The value is queried by handle, whose answer
// always carries its length (a direct query stores a value of four bytes or fewer without it).
NTSTATUS ReadComDb(PUCHAR Area, PULONG Length) {
  *Length = 0;
  RtlZeroMemory(Area, kComDbArea);
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, kComNameArbiterPath);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                             nullptr);
  HANDLE key;
  NTSTATUS status = ZwOpenKey(&key, KEY_QUERY_VALUE, &attributes);
  if (!NT_SUCCESS(status)) return status;
  constexpr ULONG kInfoBytes = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + kComDbArea;
  auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(SerialAllocatePool(kInfoBytes));
  if (info == nullptr) {
    ZwClose(key);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"ComDB");
  ULONG answer = 0;
  status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, kInfoBytes, &answer);
  ZwClose(key);
  if (NT_SUCCESS(status) && info->Type != REG_BINARY) status = STATUS_OBJECT_TYPE_MISMATCH;
  if (NT_SUCCESS(status) && info->DataLength > kComDbArea - kComDbHeader) {
    status = STATUS_BUFFER_OVERFLOW;
  }
  if (NT_SUCCESS(status)) {
    *reinterpret_cast<PULONG>(Area) = info->DataLength;
    *reinterpret_cast<PULONG>(Area + sizeof(ULONG)) = info->Type;
    RtlCopyMemory(Area + kComDbHeader, info->Data, info->DataLength);
    *Length = info->DataLength;
  }
  SerialFreePool(info);
  return status;
}

// TRUE when \GLOBAL??\COM<Number> exists (a port holds the name).
BOOLEAN LinkHoldsNumber(ULONG Number) {
  WCHAR buffer[32];
  UNICODE_STRING name;
  RtlInitEmptyUnicodeString(&name, buffer, sizeof(buffer));
  if (!NT_SUCCESS(RtlUnicodeStringPrintf(&name, u"\\GLOBAL??\\COM%u", Number))) return TRUE;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                             nullptr);
  HANDLE link;
  const NTSTATUS status = ZwOpenSymbolicLinkObject(&link, SYMBOLIC_LINK_QUERY, &attributes);
  if (NT_SUCCESS(status)) {
    ZwClose(link);
    return TRUE;
  }
  // Another object of that name holds it as well.
  return status == STATUS_OBJECT_TYPE_MISMATCH;
}

}  // namespace

NTSTATUS SerialCreateComDbLock() {
  PAGED_CODE();
  return WdfWaitLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &ComDbLock);
}

NTSTATUS Serial_AddNextActiveCOMNumber(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  SERIALCOMM_SCAN scan;
  scan.Match = nullptr;
  NTSTATUS status = ScanSerialComm(&scan);
  if (!NT_SUCCESS(status) && status != STATUS_OBJECT_NAME_NOT_FOUND) return status;
  if (scan.Last != 0) Ext->InUseCOMNnumber = scan.Last;

  UCHAR area[kComDbArea];
  ULONG comDbLength = 0;
  ULONG last = kLastComNumber;
  if (NT_SUCCESS(ReadComDb(area, &comDbLength))) {
    // A number the bitmap cannot record is not chosen.
    if (comDbLength * 8 < last) last = comDbLength * 8;
  }
  const PUCHAR comDb = area + kComDbHeader;
  for (ULONG n = kFirstFreeComNumber; n <= last; ++n) {
    if (BitOf(scan.Named, n)) continue;
    if (comDbLength != 0 && BitOf(comDb, n)) continue;
    if (LinkHoldsNumber(n)) continue;
    status = SetNewPortName(Ext, n);
    if (!NT_SUCCESS(status)) return status;
    Ext->NextTargetCOMNnumber = n;
    return STATUS_SUCCESS;
  }
  SerialTraceDevice(Ext->DeviceInstanceNumber, TraceLevelError, TraceAreaNaming,
                    "no free COM number left");
  return STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS Serial_CheckInUseCOMNumber(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  // COM0 is no port name: never taken, never recorded.
  if (Ext->TargetCOMNnumber == 0) {
    Ext->IsChangePortNumber = FALSE;
    return STATUS_SUCCESS;
  }
  NTSTATUS status = SetNewPortName(Ext, Ext->TargetCOMNnumber);
  if (!NT_SUCCESS(status)) return status;
  SERIALCOMM_SCAN scan;
  scan.Match = &Ext->NewPortName;
  status = ScanSerialComm(&scan);
  if (!NT_SUCCESS(status)) return status;
  if (scan.Last != 0) Ext->InUseCOMNnumber = scan.Last;
  // A name another port holds in the namespace is taken as well, listed or not: renaming to it
  // would fail the link at the next start and cycle the port back and forth.
  Ext->IsChangePortNumber = !scan.Matched && !LinkHoldsNumber(Ext->TargetCOMNnumber);
  return STATUS_SUCCESS;
}

NTSTATUS ReWriteComDB_REG(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  const BOOLEAN linkFailed = Ext->bIsRestartUSB_symbolicLinkName;
  const ULONG oldNumber = Ext->CurrentComNumber;
  const ULONG newNumber = linkFailed ? Ext->NextTargetCOMNnumber : Ext->TargetCOMNnumber;
  UCHAR area[kComDbArea];
  ULONG length = 0;
  NTSTATUS status = WdfWaitLockAcquire(ComDbLock, nullptr);
  if (!NT_SUCCESS(status)) return status;
  status = ReadComDb(area, &length);
  if (NT_SUCCESS(status)) {
    const PUCHAR bits = area + kComDbHeader;
    // A number of 0, or one past the stored bitmap, leaves the bitmap as it is.
    if (!linkFailed && oldNumber != 0 && oldNumber <= length * 8) SetBitOf(bits, oldNumber, FALSE);
    if (newNumber != 0 && newNumber <= length * 8) SetBitOf(bits, newNumber, TRUE);
    status = RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kComNameArbiterPath, u"ComDB", REG_BINARY,
                                   bits, length);
  }
  WdfWaitLockRelease(ComDbLock);
  return status;
}
