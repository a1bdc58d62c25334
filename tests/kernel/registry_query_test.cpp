// RtlQueryRegistryValues and the other run-time library registry routines, against a hive the
// tests seed through the host API.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/registry_hive.h"
#include "kernel/text.h"
#include "machine/machine.h"
#include "machine/verifier.h"
#include "test_support/bugcheck_matchers.h"

namespace {

using vx::kernel::Registry;
using vx::kernel::ToU16;
using vx::machine::Machine;
using vx::test::ExpectBugCheck;

// Drives the registry routines with the tables and paths a driver would pass, then checks the
// status, the data stored in the target and what is left in the hive. The fixture gives each test
// its own machine and hive, seeds one key, and offers Direct, which wraps a single value query in
// a one-entry table. Tests that need callbacks, subkey moves or malformed entries build their
// table by hand. A string that a query allocates belongs to the test, which frees it before using
// the same UNICODE_STRING for another query.
constexpr const char* kParams =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\USB\\VID_3A71&PID_0C17\\1\\Device "
    "Parameters";
// The same path in UTF-16. Seeding goes through kParams and queries through this one, so the two
// must be changed together or the lookups miss the seeded key.
constexpr const char16_t* kParamsW =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\USB\\VID_3A71&PID_0C17\\1\\Device "
    u"Parameters";

class RegistryQuery : public testing::Test {
 protected:
  // Both the order and the number of these values matter: the enumeration test expects PortName
  // first, VX4810C1 second, and five callbacks in all from the four values.
  RegistryQuery() : hive(m.Component<Registry>()) {
    hive.SetString(kParams, "PortName", "COM7");
    hive.SetDword(kParams, "VX4810C1", 10);
    hive.SetBinary(kParams, "Blob", {1, 2, 3, 4, 5, 6});
    hive.SetMultiString(kParams, "List", {"one", "two"});
  }

  // One direct entry into `target`.
  NTSTATUS Direct(const char16_t* name, void* target, ULONG flags = 0,
                  ULONG default_type = REG_NONE, void* default_data = nullptr,
                  ULONG default_length = 0, ULONG relative_to = RTL_REGISTRY_ABSOLUTE,
                  const char16_t* path = kParamsW) {
    // The second, zeroed element is the terminator: an entry with neither a routine nor a name
    // ends the table.
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    // With the direct flag the value is stored through EntryContext, so QueryRoutine stays null.
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | flags;
    table[0].Name = const_cast<PWSTR>(name);
    table[0].EntryContext = target;
    table[0].DefaultType = default_type;
    table[0].DefaultData = default_data;
    table[0].DefaultLength = default_length;
    return RtlQueryRegistryValues(relative_to, path, table, nullptr, nullptr);
  }

  // Must stay declared before hive: members are initialised in declaration order, and hive is a
  // reference obtained from m.
  Machine m;
  Registry& hive;
};

TEST_F(RegistryQuery, DirectDwordIntoAUlong) {
  ULONG value = 0;
  EXPECT_EQ(Direct(u"VX4810C1", &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 10u);
}

TEST_F(RegistryQuery, DirectStringAllocatesWhenTheBufferIsNull) {
  // The zero initialisation is part of the request: a null Buffer asks the routine to allocate,
  // while a leftover pointer would be taken as the caller's buffer.
  UNICODE_STRING port{};
  ASSERT_EQ(Direct(u"PortName", &port), STATUS_SUCCESS);
  EXPECT_EQ(ToU16(&port), u"COM7");
  // Four characters take 8 bytes and the NUL 2 more. The NUL counts in MaximumLength but not in
  // Length.
  EXPECT_EQ(port.MaximumLength, 10);
  EXPECT_EQ(port.Buffer[4], 0);
  RtlFreeUnicodeString(&port);
  // Counts blocks of every tag, so it also shows that the query kept no working buffer of its own.
  EXPECT_EQ(m.pool().Outstanding().blocks, 0u);
}

TEST_F(RegistryQuery, DirectStringIntoTheCallersBufferNeedsRoomForTheNul) {
  WCHAR exact[5];
  // Five WCHARs are 10 bytes, exactly COM7 and its NUL. The four-WCHAR buffer below could hold the
  // characters but not the NUL, so it is refused instead of truncated.
  UNICODE_STRING fits{0, sizeof exact, exact};
  ASSERT_EQ(Direct(u"PortName", &fits), STATUS_SUCCESS);
  EXPECT_EQ(ToU16(&fits), u"COM7");
  WCHAR small[4];
  UNICODE_STRING short_buffer{0, sizeof small, small};
  EXPECT_EQ(Direct(u"PortName", &short_buffer), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(short_buffer.Length, 0);
}

TEST_F(RegistryQuery, MissingValuesOptionalRequiredAndDefaults) {
  // 77 differs from the default of 5, so an untouched target can be told from one that received
  // the default.
  ULONG value = 77;
  ULONG fallback = 5;
  // Optional (not required) with no default: success, target untouched.
  EXPECT_EQ(Direct(u"Absent", &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 77u);
  // Optional with a default: the default is stored.
  EXPECT_EQ(Direct(u"Absent", &value, 0, REG_DWORD, &fallback, sizeof fallback), STATUS_SUCCESS);
  EXPECT_EQ(value, 5u);
  // Required: the documented status, target untouched.
  value = 77;
  // The same default is offered again, which shows that the required flag wins over it.
  EXPECT_EQ(
      Direct(u"Absent", &value, RTL_QUERY_REGISTRY_REQUIRED, REG_DWORD, &fallback, sizeof fallback),
      STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(value, 77u);
}

TEST_F(RegistryQuery, AStringDefaultIsCopiedLikeAValue) {
  UNICODE_STRING text{};
  WCHAR empty[] = u"";
  // A DefaultLength of zero leaves it to the routine to measure a string default up to its NUL.
  ASSERT_EQ(Direct(u"Absent", &text, 0, REG_SZ, empty, 0), STATUS_SUCCESS);
  EXPECT_EQ(text.Length, 0);
  // A default takes the same allocating path as a stored value, so the caller has a buffer to free
  // here too.
  ASSERT_NE(text.Buffer, nullptr);
  RtlFreeUnicodeString(&text);
}

TEST_F(RegistryQuery, TypeCheckRefusesAValueOfAnotherType) {
  // The type the value must have goes in the top byte and the default's type in the low bits. With
  // REG_SZ as 1 and a shift of 24 this is 0x01000001.
  ULONG typed = (REG_SZ << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | REG_SZ;
  UNICODE_STRING text{};
  EXPECT_EQ(Direct(u"VX4810C1", &text, RTL_QUERY_REGISTRY_TYPECHECK, typed),
            STATUS_OBJECT_TYPE_MISMATCH);
  // The refusal comes before any allocation, so there is nothing to free and text can go straight
  // into the next query.
  EXPECT_EQ(text.Buffer, nullptr);
  ASSERT_EQ(Direct(u"PortName", &text, RTL_QUERY_REGISTRY_TYPECHECK, typed), STATUS_SUCCESS);
  EXPECT_EQ(ToU16(&text), u"COM7");
  RtlFreeUnicodeString(&text);
}

TEST_F(RegistryQuery, ADirectEntryNeverReceivesAValueOfTheOtherKind) {
  // Without a type check, a string into a ULONG would overrun it and a DWORD into a counted
  // string would corrupt it; the declared DefaultType tells the target apart.
  ULONG value = 1;
  // Only the plain DefaultType is given here, with neither the type-check flag nor the shifted
  // type, and the mismatch is still caught.
  EXPECT_EQ(Direct(u"PortName", &value, 0, REG_DWORD), STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(value, 1u);
  UNICODE_STRING text{};
  EXPECT_EQ(Direct(u"VX4810C1", &text, 0, REG_SZ), STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(text.Length, 0);
}

// Blob has six bytes, more than fit in a ULONG, so the target is treated as a buffer that states
// its own size in its first LONG. The sign of that LONG selects the layout and its magnitude gives
// the capacity.
TEST_F(RegistryQuery, LargeBinaryValuesUseTheSizedBufferForms) {
  // Positive size: length and type, then the data (the form the COM-number bitmap read uses).
  uint8_t area[256] = {};
  LONG size = sizeof area;
  // The size is input only: the query overwrites these four bytes with its result, so it has to be
  // written anew before each call.
  std::memcpy(area, &size, sizeof size);
  ASSERT_EQ(Direct(u"Blob", area), STATUS_SUCCESS);
  ULONG length, type;
  std::memcpy(&length, area, 4);
  std::memcpy(&type, area + 4, 4);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(type, REG_BINARY);
  // Two ULONGs of header come first, so the six data bytes occupy offsets 8 to 13.
  EXPECT_EQ(area[8], 1);
  EXPECT_EQ(area[13], 6);
  // Negative size: the data only.
  uint8_t raw[8] = {};
  size = -static_cast<LONG>(sizeof raw);
  std::memcpy(raw, &size, sizeof size);
  ASSERT_EQ(Direct(u"Blob", raw), STATUS_SUCCESS);
  EXPECT_EQ(raw[0], 1);
  EXPECT_EQ(raw[5], 6);
  // Too small for the header and the data.
  uint8_t tight[12] = {};
  // 12 bytes leave 4 after the 8-byte header, but Blob needs 6, so 14 would be the smallest size
  // that fits.
  size = sizeof tight;
  std::memcpy(tight, &size, sizeof size);
  EXPECT_EQ(Direct(u"Blob", tight), STATUS_BUFFER_TOO_SMALL);
}

// Being optional covers an absent value only. An absent key fails the query, even with
// RTL_REGISTRY_OPTIONAL added to the root.
TEST_F(RegistryQuery, AMissingKeyIsNotFoundEvenWhenOptional) {
  ULONG value = 0;
  EXPECT_EQ(Direct(u"X", &value, 0, REG_NONE, nullptr, 0, RTL_REGISTRY_ABSOLUTE,
                   u"\\Registry\\Machine\\NoSuchKey"),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(
      Direct(u"X", &value, 0, REG_NONE, nullptr, 0, RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL,
             u"\\Registry\\Machine\\NoSuchKey"),
      STATUS_OBJECT_NAME_NOT_FOUND);
}

// The fixture seeds neither of these values, so they have to be present in a newly built hive.
TEST_F(RegistryQuery, TheSeededVersionAndLocaleValues) {
  UNICODE_STRING build{};
  ASSERT_EQ(Direct(u"CurrentBuildNumber", &build, 0, REG_NONE, nullptr, 0, RTL_REGISTRY_ABSOLUTE,
                   u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion"),
            STATUS_SUCCESS);
  EXPECT_EQ(ToU16(&build), u"22631");
  RtlFreeUnicodeString(&build);
  UNICODE_STRING locale{};
  ULONG typed = (REG_SZ << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | REG_SZ;
  ASSERT_EQ(Direct(u"Locale", &locale, RTL_QUERY_REGISTRY_TYPECHECK, typed, nullptr, 0,
                   RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL,
                   u"\\Registry\\User\\.DEFAULT\\Control Panel\\International"),
            STATUS_SUCCESS);
  EXPECT_EQ(ToU16(&locale), u"00000409");
  RtlFreeUnicodeString(&locale);
}

TEST_F(RegistryQuery, RelativeToTheDeviceMapServicesAndAHandle) {
  // The value name itself contains backslashes. They are path separators only in key paths, not in
  // value names.
  hive.SetString("\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\X0", "COM3");
  hive.SetString("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\QVUART64",
                 "ExtBaudrate", "250000,1 ");
  UNICODE_STRING text{};
  // The path is taken below the chosen root, so SERIALCOMM resolves to the DEVICEMAP key written
  // above.
  ASSERT_EQ(Direct(u"\\Device\\X0", &text, 0, REG_NONE, nullptr, 0, RTL_REGISTRY_DEVICEMAP,
                   u"SERIALCOMM"),
            STATUS_SUCCESS);
  EXPECT_EQ(ToU16(&text), u"COM3");
  // Freeing also clears the structure, so the next query sees a null Buffer and allocates again.
  RtlFreeUnicodeString(&text);
  ASSERT_EQ(
      Direct(u"extbaudrate", &text, 0, REG_NONE, nullptr, 0, RTL_REGISTRY_SERVICES, u"qvuart64"),
      STATUS_SUCCESS);
  EXPECT_EQ(ToU16(&text), u"250000,1 ");
  RtlFreeUnicodeString(&text);

  UNICODE_STRING path;
  RtlInitUnicodeString(&path, kParamsW);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr,
                             nullptr);
  HANDLE key;
  ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_SUCCESS);
  ULONG value = 0;
  // For RTL_REGISTRY_HANDLE the path argument carries an open key handle instead of text, hence
  // the cast.
  EXPECT_EQ(Direct(u"VX4810C1", &value, 0, REG_NONE, nullptr, 0, RTL_REGISTRY_HANDLE,
                   static_cast<PCWSTR>(key)),
            STATUS_SUCCESS);
  EXPECT_EQ(value, 10u);
  ZwClose(key);
  // The closed handle must be refused as a handle, not reported as a missing value or key.
  EXPECT_EQ(Direct(u"VX4810C1", &value, 0, REG_NONE, nullptr, 0, RTL_REGISTRY_HANDLE,
                   static_cast<PCWSTR>(key)),
            STATUS_INVALID_HANDLE);
}

// Parallel vectors: index i in each describes the same callback, so Collect has to append to all
// three on every call.
struct Seen {
  std::vector<std::u16string> names;
  std::vector<ULONG> types;
  std::vector<std::u16string> texts;
};

NTSTATUS Collect(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID) {
  // This is the context given to the whole query. The per-entry context is the last, unnamed
  // parameter.
  auto* seen = static_cast<Seen*>(context);
  seen->names.push_back(name ? std::u16string(name) : u"<none>");
  seen->types.push_back(type);
  seen->texts.push_back(
      type == REG_SZ ? std::u16string(static_cast<const char16_t*>(data), length / 2 - 1) : u"");
  return STATUS_SUCCESS;
}

NTSTATUS Refuse(PWSTR, ULONG, PVOID, ULONG, PVOID, PVOID) { return STATUS_INSUFFICIENT_RESOURCES; }

TEST_F(RegistryQuery, RoutinesSeeMultiStringsOneByOneAndEveryValueWithoutAName) {
  Seen seen;
  RTL_QUERY_REGISTRY_TABLE table[3] = {};
  table[0].QueryRoutine = Collect;
  table[0].Name = const_cast<PWSTR>(u"List");
  table[1].QueryRoutine = Collect;  // no name: every value of the key
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParamsW, table, &seen, nullptr),
            STATUS_SUCCESS);
  // The List entry yields two calls. The nameless entry yields five: one each for PortName,
  // VX4810C1 and Blob, and two for List.
  ASSERT_EQ(seen.names.size(), 2u + 5u);
  EXPECT_EQ(seen.texts[0], u"one");
  EXPECT_EQ(seen.texts[1], u"two");
  // The pieces of a multi-string are delivered as REG_SZ, not as REG_MULTI_SZ.
  EXPECT_EQ(seen.types[0], REG_SZ);
  EXPECT_EQ(seen.names[2], u"PortName");
  EXPECT_EQ(seen.names[3], u"VX4810C1");
  EXPECT_EQ(seen.types[3], REG_DWORD);
  // A routine's failure ends the query with its status.
  table[0].QueryRoutine = Refuse;
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParamsW, table, &seen, nullptr),
            STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(RegistryQuery, ExpandStringsAreExpandedUnlessNoExpand) {
  hive.SetExpandString(kParams, "Path", "%SystemRoot%\\inf\\%Unknown%");
  UNICODE_STRING text{};
  ASSERT_EQ(Direct(u"Path", &text), STATUS_SUCCESS);
  // A variable with no known value stays in the text as written, percent signs included.
  EXPECT_EQ(ToU16(&text), u"C:\\Windows\\inf\\%Unknown%");
  RtlFreeUnicodeString(&text);
  ASSERT_EQ(Direct(u"Path", &text, RTL_QUERY_REGISTRY_NOEXPAND), STATUS_SUCCESS);
  EXPECT_EQ(ToU16(&text), u"%SystemRoot%\\inf\\%Unknown%");
  RtlFreeUnicodeString(&text);
}

TEST_F(RegistryQuery, SubkeyEntriesMoveTheFocusAndDeleteRemovesTheValue) {
  hive.SetDword(std::string(kParams) + "\\Sub", "Inner", 3);
  ULONG inner = 0, outer = 0;
  // Four entries are filled in and the fifth stays zeroed as the terminator.
  RTL_QUERY_REGISTRY_TABLE table[5] = {};
  // Later entries are looked up in Sub until an entry with the top-key flag returns to the
  // original path.
  table[0].Flags = RTL_QUERY_REGISTRY_SUBKEY;
  table[0].Name = const_cast<PWSTR>(u"Sub");
  table[1].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_DELETE;
  table[1].Name = const_cast<PWSTR>(u"Inner");
  table[1].EntryContext = &inner;
  table[2].Flags = RTL_QUERY_REGISTRY_TOPKEY;
  // This entry has no routine, so its name is what keeps it from reading as the end of the table.
  table[2].Name = const_cast<PWSTR>(u"-");
  table[3].Flags = RTL_QUERY_REGISTRY_DIRECT;
  table[3].Name = const_cast<PWSTR>(u"VX4810C1");
  table[3].EntryContext = &outer;
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParamsW, table, nullptr, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(inner, 3u);
  // An absent optional value also gives success, so the status alone proves little: had the focus
  // stayed on Sub, outer would still be 0.
  EXPECT_EQ(outer, 10u);
  EXPECT_FALSE(hive.ValueExists(std::string(kParams) + "\\Sub", "Inner"));
}

TEST_F(RegistryQuery, BadArgumentsAnswerInvalidParameter) {
  ULONG value;
  // A direct entry has a single target and therefore must name a single value. The routine is set
  // so that the entry does not look like the terminator.
  RTL_QUERY_REGISTRY_TABLE no_name[2] = {};
  no_name[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  no_name[0].QueryRoutine = Collect;
  no_name[0].EntryContext = &value;
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParamsW, no_name, nullptr, nullptr),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParamsW, nullptr, nullptr, nullptr),
            STATUS_INVALID_PARAMETER);
  // RTL_REGISTRY_MAXIMUM is the bound of the valid roots, not a root itself.
  EXPECT_EQ(Direct(u"VX4810C1", &value, 0, REG_NONE, nullptr, 0, RTL_REGISTRY_MAXIMUM, u"x"),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Direct(u"VX4810C1", &value, 0, REG_NONE, nullptr, 0, RTL_REGISTRY_ABSOLUTE, nullptr),
            STATUS_INVALID_PARAMETER);
  // The doubled separator leaves an empty key name in the path, which is reported as a bad name
  // and not as a bad parameter.
  EXPECT_EQ(Direct(u"VX4810C1", &value, 0, REG_NONE, nullptr, 0, RTL_REGISTRY_ABSOLUTE,
                   u"\\Registry\\Machine\\\\System"),
            STATUS_OBJECT_NAME_INVALID);
}

TEST_F(RegistryQuery, WriteCreatesTheLastKeyAndDeleteRemovesTheValue) {
  // The key must be absent at first, or the write below would not show that it creates one.
  EXPECT_FALSE(hive.KeyExists("\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM"));
  WCHAR com5[] = u"COM5";
  ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, u"SERIALCOMM",
                                  u"\\Device\\VornelixSerial0", REG_SZ, com5, sizeof com5),
            STATUS_SUCCESS);
  EXPECT_EQ(hive.GetString("\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM",
                           "\\Device\\VornelixSerial0"),
            "COM5");
  ASSERT_EQ(
      RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, u"SERIALCOMM", u"\\Device\\VornelixSerial0"),
      STATUS_SUCCESS);
  // The key is still there after the first delete; it is the value that is not found.
  EXPECT_EQ(
      RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, u"SERIALCOMM", u"\\Device\\VornelixSerial0"),
      STATUS_OBJECT_NAME_NOT_FOUND);
  // Only the last key is created.
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\A\\B", u"v", REG_SZ,
                                  com5, sizeof com5),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // The failed write must not leave the intermediate key A behind.
  EXPECT_EQ(
      RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, const_cast<PWSTR>(u"\\Registry\\Machine\\A")),
      STATUS_OBJECT_NAME_NOT_FOUND);
  // Unlike the write, an explicit create also makes the missing parent, which the check on A
  // confirms.
  EXPECT_EQ(
      RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, const_cast<PWSTR>(u"\\Registry\\Machine\\A\\B")),
      STATUS_SUCCESS);
  EXPECT_EQ(
      RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, const_cast<PWSTR>(u"\\Registry\\Machine\\A")),
      STATUS_SUCCESS);
}

TEST_F(RegistryQuery, ARegistryRoutineAbovePassiveLevelStopsTheRun) {
  ULONG value;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  auto r = ExpectBugCheck([&] { Direct(u"VX4810C1", &value); });
  EXPECT_EQ(r.code, vx::machine::bugcheck::kIrqlNotLessOrEqual);
  EXPECT_EQ(r.call, "RtlQueryRegistryValues");
  // The second argument of this bug check is the IRQL at which the routine was called.
  EXPECT_EQ(r.args[1], DISPATCH_LEVEL);
}

}  // namespace
