// The operating-system version: recorded at device creation, and the Windows 8 check that marks
// legacy chips as phased out.
#include "frame/device_setup.h"

namespace {

// Records the system's version numbers from RtlGetVersion, and separately sets QNonWin810 from the
// build number string in the registry. The two functions do not depend on each other, and each
// leaves its fields unchanged when its lookup fails.
constexpr ULONG kWindows8Build = 8000;

}  // namespace

void SerialRecordOsVersion(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  RTL_OSVERSIONINFOW version;
  RtlZeroMemory(&version, sizeof(version));
  // RtlGetVersion requires the structure size to be filled in by the caller.
  version.dwOSVersionInfoSize = sizeof(version);
  if (!NT_SUCCESS(RtlGetVersion(&version))) return;
  Ext->OsMajorVersion = version.dwMajorVersion;
  Ext->OsMinorVersion = version.dwMinorVersion;
  Ext->OsBuildNumber = version.dwBuildNumber;
}

void SerialDetectWin8Build(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  WCHAR buildBuffer[32];
  UNICODE_STRING build;
  RtlInitEmptyUnicodeString(&build, buildBuffer, sizeof(buildBuffer));
  WCHAR empty[] = u"";
  // The second entry stays zeroed and ends the table.
  RTL_QUERY_REGISTRY_TABLE table[2];
  RtlZeroMemory(table, sizeof(table));
  // A value of another type never lands in the counted string.
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK;
  table[0].Name = const_cast<PWSTR>(u"CurrentBuildNumber");
  table[0].EntryContext = &build;
  table[0].DefaultType = (REG_SZ << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | REG_SZ;
  table[0].DefaultData = empty;
  table[0].DefaultLength = 0;
  NTSTATUS status = SerialQueryRegistryRoutine()(
      RTL_REGISTRY_ABSOLUTE,
      u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion", table, nullptr,
      nullptr);
  // A missing value yields the empty default, so a length of 0 means that no build number was
  // found.
  if (!NT_SUCCESS(status) || build.Length == 0) return;

  ANSI_STRING ansi;
  // TRUE makes the routine allocate the ANSI buffer, which RtlFreeAnsiString must release.
  if (!NT_SUCCESS(RtlUnicodeStringToAnsiString(&ansi, &build, TRUE))) return;
  // Build 7601 leaves the flag alone, while 8000 and 9200 set it.
  if (atoi(ansi.Buffer) > static_cast<int>(kWindows8Build) - 1) Ext->QNonWin810 = TRUE;
  RtlFreeAnsiString(&ansi);
}
