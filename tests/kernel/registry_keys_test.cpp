// Keys by handle (the Zw routines) and the host-side hive API.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/bugcheck_codes.h"
#include "kernel/handle_table.h"
#include "kernel/kernel.h"
#include "kernel/registry_hive.h"
#include "machine/machine.h"
#include "machine/verifier.h"
#include "test_support/bugcheck_matchers.h"

namespace {

using vx::kernel::Registry;
using vx::machine::Machine;
using vx::test::ExpectBugCheck;

// Tests the registry from two sides that share one hive: the Zw routines, which work on handles,
// and the Registry component, which takes paths directly. The RegistryKeys fixture fills
// SERIALCOMM through the component, and its tests then open, query, change and close keys by
// handle. The RegistryHive tests use the component alone, each with its own Machine, to check the
// seeded contents and the host API. Calls that should stop the run come last in their tests.
constexpr const char* kSerialComm = "\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM";

// gtest builds a new fixture for each test, so the two values are back even after a test has
// deleted the whole key. Their order matters: COM3 is index 0 and COM12 is index 1 when values are
// enumerated.
class RegistryKeys : public testing::Test {
 protected:
  RegistryKeys() : hive(m.Component<Registry>()) {
    hive.SetString(kSerialComm, "\\Device\\Serial0", "COM3");
    hive.SetString(kSerialComm, "\\Device\\VornelixSerial1", "COM12");
  }

  // Opens a key for reading and returns the status as it is. With a root handle the path is
  // relative to that key; without one it must be absolute. After a success the caller owns the
  // handle and closes it.
  NTSTATUS Open(const char16_t* path, HANDLE* key, HANDLE root = nullptr) {
    // Stores a pointer to the caller's characters and no copy, so path must stay alive until
    // ZwOpenKey has returned.
    RtlInitUnicodeString(&name_, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name_, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, root,
                               nullptr);
    return ZwOpenKey(key, KEY_READ, &attributes);
  }

  // Must stay above hive: members are initialized in the order they are declared, and hive is
  // bound to a component taken from m.
  Machine m;
  Registry& hive;
  UNICODE_STRING name_;
};

TEST_F(RegistryKeys, OpenFindsKeysCaseInsensitivelyAndReportsMissingOnes) {
  HANDLE key;
  ASSERT_EQ(Open(u"\\REGISTRY\\machine\\hardware\\devicemap\\serialcomm", &key), STATUS_SUCCESS);
  EXPECT_NE(key, nullptr);
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
  EXPECT_EQ(Open(u"\\Registry\\Machine\\HARDWARE\\NoSuch", &key), STATUS_OBJECT_NAME_NOT_FOUND);
  // The variable still held the handle closed above, so a null here shows that the failed open
  // cleared it.
  EXPECT_EQ(key, nullptr);
  // Without a root a missing leading backslash is a syntax error in the path, while the trailing
  // backslash below makes the name invalid.
  EXPECT_EQ(Open(u"Registry\\Machine", &key), STATUS_OBJECT_PATH_SYNTAX_BAD);
  EXPECT_EQ(Open(u"\\Registry\\Machine\\", &key), STATUS_OBJECT_NAME_INVALID);
}

TEST_F(RegistryKeys, RelativeOpenFromARootKey) {
  HANDLE map, comm;
  ASSERT_EQ(Open(u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP", &map), STATUS_SUCCESS);
  // No leading backslash: the name continues from the root key.
  ASSERT_EQ(Open(u"SERIALCOMM", &comm, map), STATUS_SUCCESS);
  ZwClose(comm);
  ZwClose(map);
}

TEST_F(RegistryKeys, QueryKeyFullInformationCountsValuesAndRefusesShortBuffers) {
  HANDLE key;
  ASSERT_EQ(Open(u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM", &key), STATUS_SUCCESS);
  // The size of the structure up to its variable part. The key has no class string, so this is
  // also all that a query needs.
  const ULONG fixed = offsetof(KEY_FULL_INFORMATION, Class);
  alignas(8) uint8_t buffer[64];
  ULONG needed = 0;
  EXPECT_EQ(ZwQueryKey(key, KeyFullInformation, buffer, fixed - 1, &needed),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, fixed);
  // A null buffer of length 0 is a proper way to ask for the size and must not be taken for a bad
  // pointer.
  EXPECT_EQ(ZwQueryKey(key, KeyFullInformation, nullptr, 0, &needed), STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(ZwQueryKey(key, KeyFullInformation, buffer, sizeof buffer, &needed), STATUS_SUCCESS);
  auto* full = reinterpret_cast<KEY_FULL_INFORMATION*>(buffer);
  EXPECT_EQ(full->Values, 2u);
  EXPECT_EQ(full->SubKeys, 0u);
  // Lengths are in bytes. The longer name has 23 characters, so 46 bytes without its terminator,
  // which is the 2 taken off. String data keeps its terminator, so "COM12" counts 12 bytes.
  EXPECT_EQ(full->MaxValueNameLen, sizeof(u"\\Device\\VornelixSerial1") - 2);
  EXPECT_EQ(full->MaxValueDataLen, sizeof(u"COM12"));
  EXPECT_EQ(ZwQueryKey(key, static_cast<KEY_INFORMATION_CLASS>(99), buffer, sizeof buffer, &needed),
            STATUS_INVALID_PARAMETER);
  ZwClose(key);
}

TEST_F(RegistryKeys, QueryKeyNameAndBasicInformation) {
  HANDLE key;
  ASSERT_EQ(Open(u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\serialcomm", &key), STATUS_SUCCESS);
  alignas(8) uint8_t buffer[256];
  ULONG needed;
  ASSERT_EQ(ZwQueryKey(key, KeyNameInformation, buffer, sizeof buffer, &needed), STATUS_SUCCESS);
  auto* name = reinterpret_cast<KEY_NAME_INFORMATION*>(buffer);
  // The name has no terminator to rely on, so its end comes from NameLength, halved from bytes to
  // characters. The last part comes back as SERIALCOMM although it was opened in lower case: the
  // stored spelling wins.
  EXPECT_EQ(std::u16string(name->Name, name->NameLength / 2),
            u"\\REGISTRY\\MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM");
  ASSERT_EQ(ZwQueryKey(key, KeyBasicInformation, buffer, sizeof buffer, &needed), STATUS_SUCCESS);
  auto* basic = reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer);
  // Basic information gives only the last part of the path.
  EXPECT_EQ(std::u16string(basic->Name, basic->NameLength / 2), u"SERIALCOMM");
  EXPECT_GT(basic->LastWriteTime.QuadPart, 0);
  ZwClose(key);
}

TEST_F(RegistryKeys, EnumerateValuesInCreationOrderUntilNoMoreEntries) {
  HANDLE key;
  ASSERT_EQ(Open(u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM", &key), STATUS_SUCCESS);
  alignas(8) uint8_t buffer[64];
  ULONG needed;
  std::vector<std::u16string> data;
  ULONG index = 0;
  NTSTATUS status;
  // The index rises until a call doesn't succeed. The status is kept for the check after the loop,
  // which tells the normal end of the list from a real error.
  while ((status = ZwEnumerateValueKey(key, index, KeyValuePartialInformation, buffer,
                                       sizeof buffer, &needed)) == STATUS_SUCCESS) {
    auto* partial = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    EXPECT_EQ(partial->Type, REG_SZ);
    // DataLength is in bytes and includes the terminator: for "COM3" it is 10, and 10 / 2 - 1
    // gives the 4 characters wanted.
    data.emplace_back(reinterpret_cast<const char16_t*>(partial->Data),
                      partial->DataLength / 2 - 1);
    ++index;
  }
  EXPECT_EQ(status, STATUS_NO_MORE_ENTRIES);
  EXPECT_EQ(data, (std::vector<std::u16string>{u"COM3", u"COM12"}));
  ZwClose(key);
}

TEST_F(RegistryKeys, EnumerateIntoShortBuffersAnswersTooSmallThenOverflow) {
  HANDLE key;
  ASSERT_EQ(Open(u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM", &key), STATUS_SUCCESS);
  const ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
  // Index 1 is the "COM12" value: a 12-byte header and 12 bytes of data make 24.
  const ULONG whole = header + sizeof(u"COM12");
  alignas(8) uint8_t buffer[64];
  // A known fill, so that a call which writes nothing can be recognized.
  std::memset(buffer, 0xEE, sizeof buffer);
  ULONG needed = 0;
  // One byte short of the header, so not even the fixed part fits. The needed size is still the
  // whole 24 bytes, enough for a second try.
  EXPECT_EQ(ZwEnumerateValueKey(key, 1, KeyValuePartialInformation, buffer, header - 1, &needed),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, whole);
  EXPECT_EQ(buffer[0], 0xEE);  // nothing written
  // The header fits exactly but no data does. This answers overflow rather than too small, and the
  // header is filled in.
  EXPECT_EQ(ZwEnumerateValueKey(key, 1, KeyValuePartialInformation, buffer, header, &needed),
            STATUS_BUFFER_OVERFLOW);
  auto* partial = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
  EXPECT_EQ(partial->DataLength, sizeof(u"COM12"));  // the header tells the size
  EXPECT_EQ(ZwEnumerateValueKey(key, 1, KeyValuePartialInformation, buffer, whole, &needed),
            STATUS_SUCCESS);
  // The other classes.
  ASSERT_EQ(ZwEnumerateValueKey(key, 0, KeyValueFullInformation, buffer, sizeof buffer, &needed),
            STATUS_SUCCESS);
  auto* full = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(buffer);
  EXPECT_EQ(std::u16string(full->Name, full->NameLength / 2), u"\\Device\\Serial0");
  // DataOffset counts from the start of the structure, not from the end of the name. The data ends
  // in a terminator, so the string can be built from the pointer alone.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer + full->DataOffset)), u"COM3");
  ASSERT_EQ(ZwEnumerateValueKey(key, 0, KeyValueBasicInformation, buffer, sizeof buffer, &needed),
            STATUS_SUCCESS);
  EXPECT_EQ(ZwEnumerateValueKey(key, 0, static_cast<KEY_VALUE_INFORMATION_CLASS>(7), buffer,
                                sizeof buffer, &needed),
            STATUS_INVALID_PARAMETER);
  ZwClose(key);
}

TEST_F(RegistryKeys, CreateSetQueryAndDeleteValues) {
  UNICODE_STRING path = RTL_CONSTANT_STRING(
      u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key;
  ULONG disposition = 0;
  ASSERT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        &disposition),
            STATUS_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"ComDB");
  uint8_t bits[32] = {0x04};
  ASSERT_EQ(ZwSetValueKey(key, &name, 0, REG_BINARY, bits, sizeof bits), STATUS_SUCCESS);
  // Written by handle and read back through the host API under another case, which shows that both
  // sides see one hive and that value names ignore case.
  EXPECT_EQ(
      hive.GetBinary("\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter",
                     "comdb")
          ->size(),
      32u);
  alignas(8) uint8_t buffer[64];
  ULONG needed;
  ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &needed),
            STATUS_SUCCESS);
  EXPECT_EQ(reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer)->Data[0], 0x04);
  ASSERT_EQ(ZwDeleteValueKey(key, &name), STATUS_SUCCESS);
  // The first delete took the value away, so a second delete and a query both report the name as
  // missing.
  EXPECT_EQ(ZwDeleteValueKey(key, &name), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &needed),
            STATUS_OBJECT_NAME_NOT_FOUND);
  ZwClose(key);
  // Deleting the value left its key in place, so the same create call now opens the key, and the
  // disposition says so.
  ASSERT_EQ(ZwCreateKey(&key, KEY_READ, &attributes, 0, nullptr, 0, &disposition), STATUS_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  ZwClose(key);
  // The parent must exist.
  UNICODE_STRING deep = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\No\\Such");
  InitializeObjectAttributes(&attributes, &deep, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  // "No" doesn't exist, and a create makes only the last part of a path. The disposition pointer
  // may be null.
  EXPECT_EQ(ZwCreateKey(&key, KEY_READ, &attributes, 0, nullptr, 0, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RegistryKeys, BadHandlesAnswerInvalidHandleAndClosingOneStopsTheRun) {
  HANDLE key;
  ASSERT_EQ(Open(u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM", &key), STATUS_SUCCESS);
  // Closed on purpose: the stale value serves for the query here and for the close at the end.
  ZwClose(key);
  alignas(8) uint8_t buffer[64];
  ULONG needed;
  EXPECT_EQ(ZwQueryKey(key, KeyFullInformation, buffer, sizeof buffer, &needed),
            STATUS_INVALID_HANDLE);
  EXPECT_EQ(ZwEnumerateValueKey(reinterpret_cast<HANDLE>(0x1234), 0, KeyValuePartialInformation,
                                buffer, sizeof buffer, &needed),
            STATUS_INVALID_HANDLE);
  // A handle of another object type.
  static constexpr vx::kernel::ObjectType kOther{"Other"};
  // This handle is live but belongs to an object that isn't a key, so the answer is a type
  // mismatch and not an invalid handle.
  HANDLE foreign =
      m.Component<vx::kernel::HandleTable>().Insert(kOther, std::make_shared<int>(0), 0);
  EXPECT_EQ(ZwQueryKey(foreign, KeyFullInformation, buffer, sizeof buffer, &needed),
            STATUS_OBJECT_TYPE_MISMATCH);
  // Using a stale handle in a query only returns a status, but closing it stops the run, so this
  // comes last. The first argument is the handle value itself.
  auto r = ExpectBugCheck([&] { ZwClose(key); });
  EXPECT_EQ(r.code, vx::machine::bugcheck::kInvalidHandle);
  EXPECT_EQ(r.args[0], reinterpret_cast<uint64_t>(key));
  EXPECT_EQ(r.args[1], vx::kernel::bugcheck::kHandleInvalid);
}

TEST_F(RegistryKeys, AKeyDeletedWhileOpenAnswersKeyDeleted) {
  HANDLE key;
  ASSERT_EQ(Open(u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM", &key), STATUS_SUCCESS);
  // Removes the key behind the open handle. The handle itself stays valid: queries answer that the
  // key is deleted, ZwClose still succeeds, and a new open by path finds nothing.
  ASSERT_TRUE(hive.DeleteKey(kSerialComm));
  alignas(8) uint8_t buffer[64];
  ULONG needed;
  EXPECT_EQ(ZwEnumerateValueKey(key, 0, KeyValuePartialInformation, buffer, sizeof buffer, &needed),
            STATUS_KEY_DELETED);
  EXPECT_EQ(ZwQueryKey(key, KeyNameInformation, buffer, sizeof buffer, &needed),
            STATUS_KEY_DELETED);
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
  EXPECT_EQ(Open(u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM", &key),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RegistryKeys, NullPointersStopTheRunAsAccessViolations) {
  HANDLE key;
  ASSERT_EQ(Open(u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM", &key), STATUS_SUCCESS);
  uint8_t buffer[64];
  auto r = ExpectBugCheck([&] {
    // Only the pointer for the result length is null; the handle, index and buffer are good, so
    // nothing else can cause the stop.
    ZwEnumerateValueKey(key, 0, KeyValuePartialInformation, buffer, sizeof buffer, nullptr);
  });
  EXPECT_EQ(r.code, vx::kernel::bugcheck::kKmodeExceptionNotHandled);
  EXPECT_EQ(r.args[3], 6u);
}

TEST_F(RegistryKeys, ZwRoutinesAbovePassiveLevelStopTheRun) {
  HANDLE key;
  ASSERT_EQ(Open(u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM", &key), STATUS_SUCCESS);
  KIRQL old;
  // The key is opened first, while the IRQL still allows it. APC_LEVEL is the lowest level above
  // passive, so it is the tightest test of the rule.
  KeRaiseIrql(APC_LEVEL, &old);
  auto r = ExpectBugCheck([&] { ZwClose(key); });
  EXPECT_EQ(r.code, vx::machine::bugcheck::kIrqlNotLessOrEqual);
  // The record names the routine that was called at the wrong level.
  EXPECT_EQ(r.call, "ZwClose");
}

TEST(RegistryHive, IsSeededFromTheMachineSettings) {
  vx::machine::Settings settings;
  // Set before the Machine is built, since the hive takes these values from the settings.
  settings.windows_build = 9200;
  settings.locale = 0x0804;
  Machine m(settings);
  Registry& hive = m.Component<Registry>();
  const char* version = "\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  EXPECT_EQ(hive.GetString(version, "CurrentBuildNumber"), "9200");
  EXPECT_EQ(hive.GetString(version, "CurrentVersion"), "6.3");
  EXPECT_EQ(hive.GetDword(version, "CurrentMajorVersionNumber"), 10u);
  // The locale 0x0804 is stored as text, in hexadecimal padded to eight digits.
  EXPECT_EQ(hive.GetString("\\Registry\\User\\.DEFAULT\\Control Panel\\International", "Locale"),
            "00000804");
  EXPECT_TRUE(hive.KeyExists("\\Registry\\Machine\\HARDWARE\\DEVICEMAP"));
  // Only the parent key is there at the start; SERIALCOMM appears once something writes to it, as
  // the fixture above does.
  EXPECT_FALSE(hive.KeyExists("\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM"));
}

TEST(RegistryHive, HostApiReadsBackWhatItWritesAndDumpsTheTree) {
  Machine m;
  Registry& hive = m.Component<Registry>();
  const char* key = "\\Registry\\Machine\\Test";
  hive.SetMultiString(key, "Names", {"a", "bc"});
  hive.SetDword(key, "Count", 3);
  // Host strings are UTF-8: the bytes c3 a9 are one accented e. Writing the value also creates the
  // missing Sub key.
  hive.SetString(key + std::string("\\Sub"), "S", "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(hive.GetMultiString(key, "names"), (std::vector<std::string>{"a", "bc"}));
  // The getter answers an empty optional when the stored type differs; it doesn't convert the
  // number to text.
  EXPECT_FALSE(hive.GetString(key, "Count").has_value());  // another type
  EXPECT_EQ(hive.ValueNames(key), (std::vector<std::string>{"Names", "Count"}));
  EXPECT_EQ(hive.SubkeyNames(key), (std::vector<std::string>{"Sub"}));
  // Each key is printed with its full path, then its values in creation order, then its subkeys.
  // The first two parts come out in capitals although the path was given in mixed case.
  EXPECT_EQ(hive.Dump(key),
            "\\REGISTRY\\MACHINE\\Test\n"
            "  \"Names\" REG_MULTI_SZ \"a\" \"bc\"\n"
            "  \"Count\" REG_DWORD 0x00000003\n"
            "\\REGISTRY\\MACHINE\\Test\\Sub\n"
            "  \"S\" REG_SZ \"\xc3\xa9t\xc3\xa9\"\n");
  EXPECT_TRUE(hive.DeleteValue(key, "COUNT"));
  EXPECT_FALSE(hive.ValueExists(key, "Count"));
  // Where ZwOpenKey returns a status for a path without its leading backslash, the host API
  // throws.
  EXPECT_THROW(hive.SetDword("Registry\\Machine", "x", 1), std::invalid_argument);
}

}  // namespace
