// The system language: the leading digits of the default user's "Locale" value.
#include "frame/frame.h"
#include "vendor/vendor.h"

namespace {

// Builds the path of the default user's international settings in the device context.
NTSTATUS Merge_VX4810_LocaleID_Path(PSERIAL_DEVICE_EXTENSION Ext) {
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, u"\\Registry\\User\\.DEFAULT\\Control Panel\\International");
  return RtlStringCbCopyUnicodeString(Ext->LocaleIdPath, sizeof(Ext->LocaleIdPath), &path);
}

}  // namespace

// Each failure returns early and leaves OSLangID at its previous value.
void SerialUSB_CheckOSLangID(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  if (!NT_SUCCESS(Merge_VX4810_LocaleID_Path(Ext))) return;
  WCHAR localeBuffer[32];
  UNICODE_STRING locale;
  RtlInitEmptyUnicodeString(&locale, localeBuffer, sizeof(localeBuffer));
  RTL_QUERY_REGISTRY_TABLE table[2];
  RtlZeroMemory(table, sizeof(table));
  // DIRECT stores the value straight into the string at EntryContext, REQUIRED turns a missing
  // value into a failure, and TYPECHECK refuses a value that is not REG_SZ. The zeroed second
  // entry ends the table.
  table[0].Flags =
      RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_TYPECHECK;
  table[0].Name = const_cast<PWSTR>(u"Locale");
  table[0].EntryContext = &locale;
  table[0].DefaultType = REG_SZ << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
  NTSTATUS status = SerialQueryRegistryRoutine()(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL,
                                                 Ext->LocaleIdPath, table, nullptr, nullptr);
  if (!NT_SUCCESS(status)) return;
  ANSI_STRING ansi;
  // TRUE makes the routine allocate the ANSI buffer, which is freed below.
  if (!NT_SUCCESS(RtlUnicodeStringToAnsiString(&ansi, &locale, TRUE))) return;
  // The digits are read as decimal: "00000404" gives 404, not 0x404, which is the form the refusal
  // message table compares with. Reading stops at the first other character.
  Ext->OSLangID = static_cast<ULONG>(atoi(ansi.Buffer));
  RtlFreeAnsiString(&ansi);
}
