// The configuration registry: keys and typed values under \Registry\Machine and \Registry\User.
// Key and value names compare case-insensitively. Every routine here requires PASSIVE_LEVEL; a
// call above it stops the run (IRQL_NOT_LESS_OR_EQUAL).
#pragma once

#include "kernel/ntstatus.h"
#include "kernel/objects.h"
#include "kernel/strings.h"
#include "kernel/types.h"

// ---- Value types ----
inline constexpr ULONG REG_NONE = 0;
inline constexpr ULONG REG_SZ = 1;
inline constexpr ULONG REG_EXPAND_SZ = 2;
inline constexpr ULONG REG_BINARY = 3;
inline constexpr ULONG REG_DWORD = 4;
inline constexpr ULONG REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr ULONG REG_DWORD_BIG_ENDIAN = 5;
inline constexpr ULONG REG_LINK = 6;
inline constexpr ULONG REG_MULTI_SZ = 7;
inline constexpr ULONG REG_RESOURCE_LIST = 8;
inline constexpr ULONG REG_QWORD = 11;

// ---- Key access rights ----
inline constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
inline constexpr ACCESS_MASK KEY_SET_VALUE = 0x0002;
inline constexpr ACCESS_MASK KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr ACCESS_MASK KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr ACCESS_MASK KEY_NOTIFY = 0x0010;
inline constexpr ACCESS_MASK KEY_CREATE_LINK = 0x0020;
inline constexpr ACCESS_MASK KEY_READ = 0x00020019;
inline constexpr ACCESS_MASK KEY_WRITE = 0x00020006;
inline constexpr ACCESS_MASK KEY_EXECUTE = KEY_READ;
inline constexpr ACCESS_MASK KEY_ALL_ACCESS = 0x000F003F;

// ---- ZwCreateKey options and dispositions ----
inline constexpr ULONG REG_OPTION_NON_VOLATILE = 0x00000000;
inline constexpr ULONG REG_OPTION_VOLATILE = 0x00000001;
inline constexpr ULONG REG_CREATED_NEW_KEY = 0x00000001;
inline constexpr ULONG REG_OPENED_EXISTING_KEY = 0x00000002;

// ---- Key and value information ----
enum KEY_INFORMATION_CLASS {
  KeyBasicInformation = 0,
  KeyNodeInformation = 1,
  KeyFullInformation = 2,
  KeyNameInformation = 3,
};

struct KEY_BASIC_INFORMATION {
  LARGE_INTEGER LastWriteTime;
  ULONG TitleIndex;
  ULONG NameLength;
  WCHAR Name[1];
};
using PKEY_BASIC_INFORMATION = KEY_BASIC_INFORMATION*;

struct KEY_NODE_INFORMATION {
  LARGE_INTEGER LastWriteTime;
  ULONG TitleIndex;
  ULONG ClassOffset;
  ULONG ClassLength;
  ULONG NameLength;
  WCHAR Name[1];
};
using PKEY_NODE_INFORMATION = KEY_NODE_INFORMATION*;

struct KEY_FULL_INFORMATION {
  LARGE_INTEGER LastWriteTime;
  ULONG TitleIndex;
  ULONG ClassOffset;
  ULONG ClassLength;
  ULONG SubKeys;
  ULONG MaxNameLen;
  ULONG MaxClassLen;
  ULONG Values;
  ULONG MaxValueNameLen;
  ULONG MaxValueDataLen;
  WCHAR Class[1];
};
using PKEY_FULL_INFORMATION = KEY_FULL_INFORMATION*;

struct KEY_NAME_INFORMATION {
  ULONG NameLength;
  WCHAR Name[1];
};
using PKEY_NAME_INFORMATION = KEY_NAME_INFORMATION*;

enum KEY_VALUE_INFORMATION_CLASS {
  KeyValueBasicInformation = 0,
  KeyValueFullInformation = 1,
  KeyValuePartialInformation = 2,
};

struct KEY_VALUE_BASIC_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG NameLength;
  WCHAR Name[1];
};
using PKEY_VALUE_BASIC_INFORMATION = KEY_VALUE_BASIC_INFORMATION*;

struct KEY_VALUE_FULL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataOffset;
  ULONG DataLength;
  ULONG NameLength;
  WCHAR Name[1];
};
using PKEY_VALUE_FULL_INFORMATION = KEY_VALUE_FULL_INFORMATION*;

struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;

// ---- Key handles ----
// Information routines fill the buffer and set *ResultLength to the size the whole answer needs.
// A buffer shorter than the fixed part answers STATUS_BUFFER_TOO_SMALL and receives nothing; one
// that holds the fixed part but not all of the answer receives as much as fits and answers
// STATUS_BUFFER_OVERFLOW.
NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                   POBJECT_ATTRIBUTES ObjectAttributes);
// Opens or creates the last key of the path (its parent must exist). Disposition is optional.
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                     POBJECT_ATTRIBUTES ObjectAttributes, ULONG TitleIndex, PUNICODE_STRING Class,
                     ULONG CreateOptions, PULONG Disposition);
NTSTATUS ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass,
                    PVOID KeyInformation, ULONG Length, PULONG ResultLength);
// Values in the order they were first created; STATUS_NO_MORE_ENTRIES past the last.
NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index,
                             KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);
NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type,
                       PVOID Data, ULONG DataSize);
NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName);

// ---- Run-time library registry routines ----
inline constexpr ULONG RTL_REGISTRY_ABSOLUTE = 0;  // Path is a full key path
inline constexpr ULONG RTL_REGISTRY_SERVICES =
    1;  // \Registry\Machine\System\CurrentControlSet\Services
inline constexpr ULONG RTL_REGISTRY_CONTROL =
    2;  // \Registry\Machine\System\CurrentControlSet\Control
inline constexpr ULONG RTL_REGISTRY_WINDOWS_NT =
    3;  // \Registry\Machine\Software\Microsoft\Windows NT\CurrentVersion
inline constexpr ULONG RTL_REGISTRY_DEVICEMAP = 4;  // \Registry\Machine\Hardware\DeviceMap
inline constexpr ULONG RTL_REGISTRY_USER = 5;       // \Registry\User\.DEFAULT in this system
inline constexpr ULONG RTL_REGISTRY_MAXIMUM = 6;
inline constexpr ULONG RTL_REGISTRY_HANDLE = 0x40000000;    // Path is a key HANDLE
inline constexpr ULONG RTL_REGISTRY_OPTIONAL = 0x80000000;  // accepted; see RtlQueryRegistryValues

inline constexpr ULONG RTL_QUERY_REGISTRY_SUBKEY = 0x00000001;
inline constexpr ULONG RTL_QUERY_REGISTRY_TOPKEY = 0x00000002;
inline constexpr ULONG RTL_QUERY_REGISTRY_REQUIRED = 0x00000004;
inline constexpr ULONG RTL_QUERY_REGISTRY_NOVALUE = 0x00000008;
inline constexpr ULONG RTL_QUERY_REGISTRY_NOEXPAND = 0x00000010;
inline constexpr ULONG RTL_QUERY_REGISTRY_DIRECT = 0x00000020;
inline constexpr ULONG RTL_QUERY_REGISTRY_DELETE = 0x00000040;
inline constexpr ULONG RTL_QUERY_REGISTRY_NOSTRING = 0x00000080;
inline constexpr ULONG RTL_QUERY_REGISTRY_TYPECHECK = 0x00000100;
inline constexpr ULONG RTL_QUERY_REGISTRY_TYPECHECK_SHIFT = 24;
inline constexpr ULONG RTL_QUERY_REGISTRY_TYPECHECK_MASK = 0xFFu
                                                           << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;

using RTL_QUERY_REGISTRY_ROUTINE = NTSTATUS(PWSTR ValueName, ULONG ValueType, PVOID ValueData,
                                            ULONG ValueLength, PVOID Context, PVOID EntryContext);
using PRTL_QUERY_REGISTRY_ROUTINE = RTL_QUERY_REGISTRY_ROUTINE*;

struct RTL_QUERY_REGISTRY_TABLE {
  PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
  ULONG Flags;
  PWSTR Name;
  PVOID EntryContext;
  ULONG DefaultType;
  PVOID DefaultData;
  ULONG DefaultLength;
};
using PRTL_QUERY_REGISTRY_TABLE = RTL_QUERY_REGISTRY_TABLE*;

// Runs the query table (ended by an entry with neither QueryRoutine nor Name) against the key.
// Direct entries store into EntryContext: a string value into a UNICODE_STRING (allocated from
// pool when its Buffer is NULL, else STATUS_BUFFER_TOO_SMALL when it does not fit with its NUL);
// a value of at most 4 bytes into a ULONG; a larger value into a buffer that starts with its
// size as a LONG (negative: data only; positive: length and type, then the data). A missing
// value with _REQUIRED: STATUS_OBJECT_NAME_NOT_FOUND; without: the default, if any. A type that
// does not match _TYPECHECK, or a direct entry whose DefaultType is a string type while the
// value is not (or the reverse): STATUS_OBJECT_TYPE_MISMATCH. A missing key:
// STATUS_OBJECT_NAME_NOT_FOUND, with or without RTL_REGISTRY_OPTIONAL.
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                PVOID Context, PVOID Environment);
NTSTATUS RtlQueryRegistryValuesEx(ULONG RelativeTo, PCWSTR Path,
                                  PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                  PVOID Environment);
// Writes a value, creating the key itself (not its parents) when it is missing.
NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType,
                               PVOID ValueData, ULONG ValueLength);
NTSTATUS RtlDeleteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName);
NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path);
// Creates the key and any missing key on the way to it.
NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path);
