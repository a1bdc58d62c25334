// The extra rates of the service key's "ExtBaudrate": read once at driver entry, shared by every
// device. The value is outside input: the parser stays inside the string and inside each field.
#include "chip/rate_tables.h"
#include "frame/frame.h"

EXT_BAUD_RATE_TABLE ExtBaudRateTable;

namespace {

// A rate or a code, with the character that ends it, fits in this many characters.
constexpr ULONG kFieldWindow = 21;

// An unsigned 32-bit decimal number filling Text[0, Length) exactly.
BOOLEAN ParseDecimal(PCSTR Text, ULONG Length, PULONG Value) {
  if (Length == 0) return FALSE;
  ULONGLONG value = 0;
  for (ULONG i = 0; i < Length; ++i) {
    if (Text[i] < '0' || Text[i] > '9') return FALSE;
    value = value * 10 + static_cast<ULONGLONG>(Text[i] - '0');
    if (value > 0xFFFFFFFFull) return FALSE;
  }
  *Value = static_cast<ULONG>(value);
  return TRUE;
}

// Offset of the first Separator (or of the end of the text, when EndCounts) within the field
// window that starts at Start; Length when there is none.
ULONG FindFieldEnd(PCSTR Text, ULONG Length, ULONG Start, CHAR Separator, BOOLEAN EndCounts) {
  for (ULONG k = 0; k < kFieldWindow; ++k) {
    const ULONG at = Start + k;
    if (at >= Length) return EndCounts ? Length : Length + 1;
    if (Text[at] == Separator) return at;
  }
  return Length + 1;
}

}  // namespace

EXT_BAUD_FORMAT SerialUSB_ParseExtBaudrate(PCSTR Text, ULONG Length, EXT_BAUD_RATE_TABLE* Table) {
  Table->Count = 0;
  if (Text == nullptr) return ExtBaudFormatOk;
  // The string ends at its first NUL, if it holds one.
  for (ULONG i = 0; i < Length; ++i) {
    if (Text[i] == '\0') {
      Length = i;
      break;
    }
  }
  ULONG count = 0;
  ULONG position = 0;
  while (position < Length && count < kExtBaudRateRows) {
    const ULONG comma = FindFieldEnd(Text, Length, position, ',', FALSE);
    if (comma >= Length) return ExtBaudFormatError1;
    BAUD_RATE_ROW row;
    if (!ParseDecimal(Text + position, comma - position, &row.Rate)) return ExtBaudFormatError1;
    const ULONG codeStart = comma + 1;
    const ULONG codeEnd = FindFieldEnd(Text, Length, codeStart, ' ', TRUE);
    if (codeEnd > Length) return ExtBaudFormatError2;
    if (!ParseDecimal(Text + codeStart, codeEnd - codeStart, &row.Code)) {
      return ExtBaudFormatError2;
    }
    Table->Rows[count++] = row;
    position = codeEnd + 1;
  }
  Table->Count = count;
  return ExtBaudFormatOk;
}

NTSTATUS SerialUSB_RegReadExtBaudrate(PCUNICODE_STRING RegistryPath) {
  PAGED_CODE();
  ExtBaudRateTable.Count = 0;
  if (RegistryPath == nullptr || (RegistryPath->Buffer == nullptr && RegistryPath->Length != 0)) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG pathChars = RegistryPath->Length / sizeof(WCHAR);
  auto* path = static_cast<PWCHAR>(SerialAllocatePool((pathChars + 1) * sizeof(WCHAR)));
  if (path == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  if (pathChars != 0) RtlCopyMemory(path, RegistryPath->Buffer, pathChars * sizeof(WCHAR));
  path[pathChars] = 0;

  UNICODE_STRING value;
  value.Length = 0;
  value.MaximumLength = 0;
  value.Buffer = nullptr;
  RTL_QUERY_REGISTRY_TABLE table[2];
  RtlZeroMemory(table, sizeof(table));
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  table[0].Name = const_cast<PWSTR>(u"ExtBaudrate");
  table[0].EntryContext = &value;
  table[0].DefaultType = REG_SZ;
  const NTSTATUS status = SerialQueryRegistryRoutine()(
      RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, path, table, nullptr, nullptr);
  SerialFreePool(path);

  if (value.Buffer != nullptr) {
    if (value.Length != 0) {
      ANSI_STRING text;
      if (NT_SUCCESS(RtlUnicodeStringToAnsiString(&text, &value, TRUE))) {
        const EXT_BAUD_FORMAT format =
            SerialUSB_ParseExtBaudrate(text.Buffer, text.Length, &ExtBaudRateTable);
        if (format != ExtBaudFormatOk) {
          SerialTrace(TraceLevelError, TraceAreaPnpPower, "ExtBaudrate format ERROR - %d",
                      static_cast<int>(format));
        }
        RtlFreeAnsiString(&text);
      }
    }
    RtlFreeUnicodeString(&value);
  }
  return status;
}

BOOLEAN SerialUSB_FindAvailExtBaudRate(ULONG Rate, PULONG Index) {
  for (ULONG i = 0; i < ExtBaudRateTable.Count && i < kExtBaudRateRows; ++i) {
    if (ExtBaudRateTable.Rows[i].Rate == Rate) {
      *Index = i;
      return TRUE;
    }
  }
  return FALSE;
}
