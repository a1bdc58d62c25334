// The Zw registry routines: keys by handle, and their values.
#include <cstddef>
#include <cstring>
#include <vector>

#include "kernel/registry.h"
#include "registry_access.h"

namespace {

using vx::kernel::HandleTable;
using vx::kernel::Registry;
using vx::kernel::RegistryKey;
using vx::kernel::RegistryValue;
using vx::kernel::detail::Guest;
using vx::kernel::detail::KeyFromHandle;
using vx::kernel::detail::NameOf;
using vx::kernel::detail::RequirePointer;

// An information record: its bytes, and the size of the fixed part that a buffer must hold.
struct Record {
  std::vector<uint8_t> bytes;
  // CopyOut refuses any buffer shorter than this.
  size_t fixed = 0;

  // Starts the record, so it comes before any Append. The size is the offset of the variable part,
  // not sizeof, which also counts the one-element array and padding: in KEY_BASIC_INFORMATION the
  // name starts at 16 while the structure takes 24.
  template <class T>
  void Fixed(const T& header, size_t fixed_size) {
    fixed = fixed_size;
    bytes.assign(fixed_size, 0);
    std::memcpy(bytes.data(), &header, fixed_size);
  }
  void Append(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
  }
  // Pads with zeros, counted from the start of the record: 18 bytes become 20 for an alignment of
  // 4.
  void AlignTo(size_t alignment) {
    while (bytes.size() % alignment != 0) bytes.push_back(0);
  }
};

// Copies the record by the rules of the information routines.
NTSTATUS CopyOut(vx::machine::Machine& m, const Record& record, PVOID buffer, ULONG length,
                 PULONG result_length, const char* call, int buffer_argument) {
  *result_length = static_cast<ULONG>(record.bytes.size());
  // The full size is already reported, so a failed call tells the caller how much to allocate. For
  // a record of 28 bytes with 16 fixed, a length of 10 copies nothing, 20 copies 20 bytes and
  // reports an overflow, and 28 succeeds.
  if (length < record.fixed) return STATUS_BUFFER_TOO_SMALL;
  // Required only once there is something to copy, so a caller may pass NULL with length 0 to ask
  // for the size.
  RequirePointer(m, buffer, call, buffer_argument);
  size_t n = length < record.bytes.size() ? length : record.bytes.size();
  std::memcpy(buffer, record.bytes.data(), n);
  // STATUS_BUFFER_OVERFLOW fails NT_SUCCESS although the copied part is valid, and the lengths in
  // the fixed part still describe the whole record.
  return n < record.bytes.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

// Lengths in the records count bytes and leave out any terminator: "AB" is 4.
ULONG Bytes(const std::u16string& text) { return static_cast<ULONG>(text.size() * sizeof(WCHAR)); }

// Writes the fixed part first, then the name where the class has one. An unsupported class leaves
// the record empty and gives STATUS_INVALID_PARAMETER.
NTSTATUS BuildKeyRecord(const RegistryKey& key, KEY_INFORMATION_CLASS cls, Record* record) {
  switch (cls) {
    case KeyBasicInformation: {
      KEY_BASIC_INFORMATION h{};
      h.LastWriteTime.QuadPart = key.last_write_time;
      h.NameLength = Bytes(key.name);
      record->Fixed(h, offsetof(KEY_BASIC_INFORMATION, Name));
      // The name goes in without a terminator, so readers must use NameLength: a name of 3
      // characters gives 6 bytes after the 16 fixed ones.
      record->Append(key.name.data(), h.NameLength);
      return STATUS_SUCCESS;
    }
    case KeyNodeInformation: {
      KEY_NODE_INFORMATION h{};
      h.LastWriteTime.QuadPart = key.last_write_time;
      h.NameLength = Bytes(key.name);
      h.ClassOffset = 0xFFFFFFFFu;  // no class
      record->Fixed(h, offsetof(KEY_NODE_INFORMATION, Name));
      record->Append(key.name.data(), h.NameLength);
      return STATUS_SUCCESS;
    }
    case KeyFullInformation: {
      KEY_FULL_INFORMATION h{};
      h.LastWriteTime.QuadPart = key.last_write_time;
      h.ClassOffset = 0xFFFFFFFFu;
      h.SubKeys = static_cast<ULONG>(key.subkeys.size());
      // The maxima let a caller size one buffer for any subkey or value. They start at zero and
      // stay there for a key that has none.
      for (const auto& [upper, sub] : key.subkeys) {
        if (Bytes(sub->name) > h.MaxNameLen) h.MaxNameLen = Bytes(sub->name);
      }
      h.Values = static_cast<ULONG>(key.values.size());
      for (const RegistryValue& v : key.values) {
        if (Bytes(v.name) > h.MaxValueNameLen) h.MaxValueNameLen = Bytes(v.name);
        if (v.data.size() > h.MaxValueDataLen)
          h.MaxValueDataLen = static_cast<ULONG>(v.data.size());
      }
      // No class text follows, so the record is all fixed part: a buffer is either too small or
      // holds everything, and a partial copy cannot occur.
      record->Fixed(h, offsetof(KEY_FULL_INFORMATION, Class));
      return STATUS_SUCCESS;
    }
    case KeyNameInformation: {
      // This class gives the whole path from the root, where the basic and node classes give only
      // the last name.
      std::u16string path = key.FullPath();
      KEY_NAME_INFORMATION h{};
      h.NameLength = Bytes(path);
      record->Fixed(h, offsetof(KEY_NAME_INFORMATION, Name));
      record->Append(path.data(), h.NameLength);
      return STATUS_SUCCESS;
    }
  }
  return STATUS_INVALID_PARAMETER;
}

// The query routines test this before they look for the value, so a bad class is reported even
// when the value does not exist, and BuildValueRecord can do without a failure status.
bool IsValueClass(KEY_VALUE_INFORMATION_CLASS cls) {
  return cls == KeyValueBasicInformation || cls == KeyValueFullInformation ||
         cls == KeyValuePartialInformation;
}

// `cls` is one of IsValueClass.
void BuildValueRecord(const RegistryValue& v, KEY_VALUE_INFORMATION_CLASS cls, Record* record) {
  ULONG data_length = static_cast<ULONG>(v.data.size());
  switch (cls) {
    case KeyValueBasicInformation: {
      KEY_VALUE_BASIC_INFORMATION h{};
      h.Type = v.type;
      h.NameLength = Bytes(v.name);
      record->Fixed(h, offsetof(KEY_VALUE_BASIC_INFORMATION, Name));
      record->Append(v.name.data(), h.NameLength);
      return;
    }
    case KeyValueFullInformation: {
      KEY_VALUE_FULL_INFORMATION h{};
      h.Type = v.type;
      h.NameLength = Bytes(v.name);
      h.DataLength = data_length;
      size_t name_end = offsetof(KEY_VALUE_FULL_INFORMATION, Name) + h.NameLength;
      // Rounds the end of the name up to a multiple of 4. The name starts at 20, so one of 3
      // characters ends at 26 and the data begins at 28.
      h.DataOffset = static_cast<ULONG>((name_end + 3) & ~size_t{3});
      record->Fixed(h, offsetof(KEY_VALUE_FULL_INFORMATION, Name));
      record->Append(v.name.data(), h.NameLength);
      // Must pad to the same place as DataOffset above, or readers would find the data at the
      // wrong offset.
      record->AlignTo(4);
      record->Append(v.data.data(), data_length);
      return;
    }
    case KeyValuePartialInformation: {
      KEY_VALUE_PARTIAL_INFORMATION h{};
      h.Type = v.type;
      h.DataLength = data_length;
      // The name is left out, and the data follows directly at offset 12 without padding.
      record->Fixed(h, offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data));
      record->Append(v.data.data(), data_length);
      return;
    }
  }
}

// The starting key and the path of an OBJECT_ATTRIBUTES.
NTSTATUS Resolve(vx::machine::Machine& m, POBJECT_ATTRIBUTES attributes, const char* call,
                 std::shared_ptr<RegistryKey>* base, std::u16string* path) {
  if (attributes->Length != sizeof(OBJECT_ATTRIBUTES)) return STATUS_INVALID_PARAMETER;
  // Without a root directory the base stays null, which Open and Create take to mean an absolute
  // path.
  if (attributes->RootDirectory != nullptr) {
    NTSTATUS status = KeyFromHandle(m, attributes->RootDirectory, base);
    if (!NT_SUCCESS(status)) return status;
  }
  if (attributes->ObjectName == nullptr) {
    // A missing name is accepted only with a root directory; the path is then empty and names that
    // directory key itself.
    if (*base == nullptr) return STATUS_OBJECT_NAME_INVALID;
    path->clear();
    return STATUS_SUCCESS;
  }
  // The 3 is the position of ObjectAttributes in both ZwOpenKey and ZwCreateKey; a caller with
  // another order would need its own number.
  return NameOf(m, attributes->ObjectName, call, 3, path);
}

}  // namespace

// Turns the attributes into a base and a path, finds the key and puts it in the handle table. The
// handle is cleared before the first status can be returned, so a failed call leaves NULL and not
// an old value.
NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                   POBJECT_ATTRIBUTES ObjectAttributes) {
  constexpr const char* kCall = "ZwOpenKey";
  auto& m = Guest(kCall);
  // The Zw registry routines may be called only at PASSIVE_LEVEL, so this comes before the
  // arguments are looked at.
  m.verifier().RequirePassive(kCall);
  RequirePointer(m, KeyHandle, kCall, 1);
  RequirePointer(m, ObjectAttributes, kCall, 3);
  *KeyHandle = nullptr;
  std::shared_ptr<RegistryKey> base;
  std::u16string path;
  NTSTATUS status = Resolve(m, ObjectAttributes, kCall, &base, &path);
  if (!NT_SUCCESS(status)) return status;
  std::shared_ptr<RegistryKey> key;
  status = m.Component<Registry>().Open(path, base, &key);
  if (!NT_SUCCESS(status)) return status;
  *KeyHandle = m.Component<HandleTable>().Insert(vx::kernel::kKeyObjectType, key, DesiredAccess);
  return STATUS_SUCCESS;
}

NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                     POBJECT_ATTRIBUTES ObjectAttributes, ULONG TitleIndex, PUNICODE_STRING Class,
                     ULONG CreateOptions, PULONG Disposition) {
  constexpr const char* kCall = "ZwCreateKey";
  auto& m = Guest(kCall);
  m.verifier().RequirePassive(kCall);
  UNREFERENCED_PARAMETER(TitleIndex);
  UNREFERENCED_PARAMETER(Class);
  RequirePointer(m, KeyHandle, kCall, 1);
  RequirePointer(m, ObjectAttributes, kCall, 3);
  *KeyHandle = nullptr;
  // REG_OPTION_NON_VOLATILE is zero and passes the mask. The volatile flag is accepted too but is
  // not handed to Create, so both give the same kind of key.
  if ((CreateOptions & ~REG_OPTION_VOLATILE) != 0) return STATUS_INVALID_PARAMETER;
  std::shared_ptr<RegistryKey> base;
  std::u16string path;
  NTSTATUS status = Resolve(m, ObjectAttributes, kCall, &base, &path);
  if (!NT_SUCCESS(status)) return status;
  std::shared_ptr<RegistryKey> key;
  bool created = false;
  // Only the last part of the path may be missing here, whereas the host's MakeKey creates the
  // parents as well.
  status = m.Component<Registry>().Create(path, base, false, &key, &created);
  if (!NT_SUCCESS(status)) return status;
  *KeyHandle = m.Component<HandleTable>().Insert(vx::kernel::kKeyObjectType, key, DesiredAccess);
  // The caller may pass NULL if it does not care; otherwise this is written only on success.
  if (Disposition != nullptr)
    *Disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return STATUS_SUCCESS;
}

NTSTATUS ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass,
                    PVOID KeyInformation, ULONG Length, PULONG ResultLength) {
  constexpr const char* kCall = "ZwQueryKey";
  auto& m = Guest(kCall);
  m.verifier().RequirePassive(kCall);
  // Checked up front because CopyOut writes the size before it tests anything else.
  RequirePointer(m, ResultLength, kCall, 5);
  std::shared_ptr<RegistryKey> key;
  NTSTATUS status = KeyFromHandle(m, KeyHandle, &key);
  if (!NT_SUCCESS(status)) return status;
  Record record;
  status = BuildKeyRecord(*key, KeyInformationClass, &record);
  if (!NT_SUCCESS(status)) return status;
  return CopyOut(m, record, KeyInformation, Length, ResultLength, kCall, 3);
}

NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index,
                             KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) {
  constexpr const char* kCall = "ZwEnumerateValueKey";
  auto& m = Guest(kCall);
  m.verifier().RequirePassive(kCall);
  RequirePointer(m, ResultLength, kCall, 6);
  std::shared_ptr<RegistryKey> key;
  NTSTATUS status = KeyFromHandle(m, KeyHandle, &key);
  if (!NT_SUCCESS(status)) return status;
  if (!IsValueClass(KeyValueInformationClass)) return STATUS_INVALID_PARAMETER;
  // Indexes start at zero and follow stored order: with three values, 0 to 2 answer and 3 ends the
  // loop. Deleting a value moves the later ones down, so a loop that deletes as it goes must keep
  // its index or run backwards.
  if (Index >= key->values.size()) return STATUS_NO_MORE_ENTRIES;
  Record record;
  BuildValueRecord(key->values[Index], KeyValueInformationClass, &record);
  return CopyOut(m, record, KeyValueInformation, Length, ResultLength, kCall, 4);
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) {
  constexpr const char* kCall = "ZwQueryValueKey";
  auto& m = Guest(kCall);
  m.verifier().RequirePassive(kCall);
  RequirePointer(m, ResultLength, kCall, 6);
  std::shared_ptr<RegistryKey> key;
  NTSTATUS status = KeyFromHandle(m, KeyHandle, &key);
  if (!NT_SUCCESS(status)) return status;
  std::u16string name;
  status = NameOf(m, ValueName, kCall, 2, &name);
  if (!NT_SUCCESS(status)) return status;
  if (!IsValueClass(KeyValueInformationClass)) return STATUS_INVALID_PARAMETER;
  // An empty name is valid and finds the value stored under an empty name, the key's default
  // value. The pointer is used only within this call, before the list can change.
  const RegistryValue* v = key->FindValue(name);
  if (v == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  Record record;
  BuildValueRecord(*v, KeyValueInformationClass, &record);
  return CopyOut(m, record, KeyValueInformation, Length, ResultLength, kCall, 4);
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type,
                       PVOID Data, ULONG DataSize) {
  constexpr const char* kCall = "ZwSetValueKey";
  auto& m = Guest(kCall);
  m.verifier().RequirePassive(kCall);
  UNREFERENCED_PARAMETER(TitleIndex);
  std::shared_ptr<RegistryKey> key;
  NTSTATUS status = KeyFromHandle(m, KeyHandle, &key);
  if (!NT_SUCCESS(status)) return status;
  std::u16string name;
  status = NameOf(m, ValueName, kCall, 2, &name);
  if (!NT_SUCCESS(status)) return status;
  // With size zero Data may be NULL, and an empty value is stored.
  if (DataSize != 0) RequirePointer(m, Data, kCall, 5);
  // Type and data are stored as given, without a check that they agree: a REG_DWORD of 2 bytes is
  // kept, and the host's GetDword then returns nothing for it.
  m.Component<Registry>().SetValue(*key, name, Type, Data, DataSize);
  return STATUS_SUCCESS;
}

NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName) {
  constexpr const char* kCall = "ZwDeleteValueKey";
  auto& m = Guest(kCall);
  m.verifier().RequirePassive(kCall);
  std::shared_ptr<RegistryKey> key;
  NTSTATUS status = KeyFromHandle(m, KeyHandle, &key);
  if (!NT_SUCCESS(status)) return status;
  std::u16string name;
  status = NameOf(m, ValueName, kCall, 2, &name);
  if (!NT_SUCCESS(status)) return status;
  // The key's write time changes only if a value was removed; a name that is not found leaves the
  // key as it was.
  return m.Component<Registry>().DeleteValue(*key, name) ? STATUS_SUCCESS
                                                         : STATUS_OBJECT_NAME_NOT_FOUND;
}
