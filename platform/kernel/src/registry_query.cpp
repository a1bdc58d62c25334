// The run-time library's registry routines: RtlQueryRegistryValues and its kin.
#include <cstring>
#include <vector>

#include "kernel/pool_allocator.h"
#include "kernel/registry.h"
#include "kernel/text.h"
#include "registry_access.h"

namespace {

using vx::kernel::PoolAllocator;
using vx::kernel::Registry;
using vx::kernel::RegistryKey;
using vx::kernel::RegistryValue;
using vx::kernel::detail::Guest;
using vx::kernel::detail::KeyFromHandle;
using vx::kernel::detail::RequirePointer;

// RtlKey turns kExisting into Registry::Open and the other two into Registry::Create, where they
// differ in the boolean argument: true for kCreateAll, false for kCreateLast. The mode plays no
// part when the key is named by a handle.
enum class Open { kExisting, kCreateLast, kCreateAll };

// These types hold 16-bit text, so they share the termination rule of Terminated and, unless the
// entry sets NOSTRING, go to a UNICODE_STRING when stored directly.
bool IsStringType(ULONG type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Copies up to the first NUL. A null pointer gives an empty string, which callers use: a null Path
// then means the base key itself, and a null ValueName the value with the empty name.
std::u16string TextOf(PCWSTR text) {
  std::u16string out;
  if (text != nullptr) {
    while (text[out.size()] != 0) out += text[out.size()];
  }
  return out;
}

// The key an Rtl routine names by RelativeTo and Path.
NTSTATUS RtlKey(vx::machine::Machine& m, ULONG relative_to, PCWSTR path, Open mode,
                std::shared_ptr<RegistryKey>* key) {
  // The optional bit is removed first, as it would spoil both the handle comparison and the index
  // into kBases.
  ULONG base = relative_to & ~RTL_REGISTRY_OPTIONAL;
  // Here path is not text but the handle itself, so this case must return before anything reads
  // characters through it. It also has to come before the range check, since RTL_REGISTRY_HANDLE
  // lies above RTL_REGISTRY_MAXIMUM.
  if (base == RTL_REGISTRY_HANDLE) {
    return KeyFromHandle(m, reinterpret_cast<HANDLE>(const_cast<PWSTR>(path)), key);
  }
  // Indexed by the RTL_REGISTRY_ constants, so the order must follow theirs. The first slot
  // belongs to RTL_REGISTRY_ABSOLUTE and is not read, because that case takes the whole name from
  // path.
  static constexpr const char16_t* kBases[RTL_REGISTRY_MAXIMUM] = {
      u"",
      u"\\Registry\\Machine\\System\\CurrentControlSet\\Services",
      u"\\Registry\\Machine\\System\\CurrentControlSet\\Control",
      u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion",
      u"\\Registry\\Machine\\Hardware\\DeviceMap",
      u"\\Registry\\User\\.DEFAULT",
  };
  if (base >= RTL_REGISTRY_MAXIMUM) return STATUS_INVALID_PARAMETER;
  std::u16string full;
  if (base == RTL_REGISTRY_ABSOLUTE) {
    if (path == nullptr) return STATUS_INVALID_PARAMETER;
    full = TextOf(path);
  } else {
    full = kBases[base];
    std::u16string rest = TextOf(path);
    // One leading backslash is dropped because the join adds its own: with the Services base, Foo
    // and \Foo name the same key.
    if (!rest.empty() && rest[0] == u'\\') rest.erase(0, 1);
    if (!rest.empty()) full += u"\\" + rest;
  }
  Registry& registry = m.Component<Registry>();
  if (mode == Open::kExisting) return registry.Open(full, nullptr, key);
  bool created;
  return registry.Create(full, nullptr, mode == Open::kCreateAll, key, &created);
}

// Data of a string type always ends with a NUL character that its length counts.
std::vector<uint8_t> Terminated(ULONG type, const uint8_t* data, size_t length) {
  std::vector<uint8_t> out(data, data + length);
  if (IsStringType(type)) {
    // An odd last byte is only half a character, so it goes before the end is tested. The bytes 41
    // 00 42 become 41 00 and then 41 00 00 00; empty data becomes 00 00. StoreString relies on
    // getting at least these two bytes.
    if (out.size() % 2 != 0) out.pop_back();
    if (out.size() < 2 || out[out.size() - 1] != 0 || out[out.size() - 2] != 0) {
      out.push_back(0);
      out.push_back(0);
    }
  }
  return out;
}

// Environment references of a REG_EXPAND_SZ: the system's own folders are known; other
// %names% stay as written.
std::vector<uint8_t> Expand(const std::vector<uint8_t>& data) {
  // Terminated has already made the byte count even, so no byte is lost in the division. Trailing
  // NULs come off here and a single one is put back at the end.
  std::u16string text(data.size() / 2, u'\0');
  std::memcpy(text.data(), data.data(), text.size() * 2);
  while (!text.empty() && text.back() == 0) text.pop_back();
  // The reference is passed through UpcaseName before the comparison, so a name added here must be
  // in upper case and include both percent signs.
  static const std::pair<std::u16string, std::u16string> kKnown[] = {
      {u"%SYSTEMROOT%", u"C:\\Windows"},
      {u"%WINDIR%", u"C:\\Windows"},
      {u"%SYSTEMDRIVE%", u"C:"},
  };
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == u'%') {
      // In %windir%\x the percent signs are at 0 and 7; those eight units match %WINDIR%, scanning
      // resumes at 8, and the result is C:\Windows\x.
      size_t end = text.find(u'%', i + 1);
      if (end != std::u16string::npos) {
        std::u16string name = vx::kernel::UpcaseName(text.substr(i, end - i + 1));
        for (const auto& [known, value] : kKnown) {
          if (name == known) {
            out += value;
            i = end + 1;
            replaced = true;
            break;
          }
        }
      }
    }
    // Reached for ordinary characters, for a percent sign without a partner and for an unknown
    // name. One unit is copied at a time, so the closing sign of an unknown name is looked at
    // again as a possible opening one.
    if (!replaced) out += text[i++];
  }
  std::vector<uint8_t> bytes((out.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), out.data(), out.size() * 2);
  return bytes;
}

// One pass over a query table. Run tracks the current key and sends an entry to AllValues or
// OneValue; both hand their data to Deliver, which checks the type, terminates and expands the
// data, then calls the entry's routine or goes on to StoreDirect. A failure while handling a value
// ends the pass, and what earlier entries stored or deleted stays that way.
class QueryRun {
 public:
  QueryRun(vx::machine::Machine& m, const char* call, PVOID context)
      : m_(m), call_(call), context_(context) {}

  NTSTATUS Run(std::shared_ptr<RegistryKey> top, PRTL_QUERY_REGISTRY_TABLE table) {
    std::shared_ptr<RegistryKey> current = top;
    // The table has no count. It ends at the first entry where QueryRoutine and Name are both
    // null, so the caller must supply one.
    for (PRTL_QUERY_REGISTRY_TABLE e = table; e->QueryRoutine != nullptr || e->Name != nullptr;
         ++e) {
      NTSTATUS status = STATUS_SUCCESS;
      if (e->Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_TOPKEY)) {
        current = top;
        if (e->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
          if (e->Name == nullptr) return STATUS_INVALID_PARAMETER;
          // Opened relative to top, not to the current key, so two subkey entries in a row name
          // siblings rather than nested keys.
          status = m_.Component<Registry>().Open(TextOf(e->Name), top, &current);
          if (!NT_SUCCESS(status)) {
            if (e->Flags & RTL_QUERY_REGISTRY_REQUIRED) return status;
            current = nullptr;  // the entries that follow meet a missing key
          }
        }
        continue;
      }
      // A direct entry stores one value and so needs its name; any other entry needs a routine to
      // call.
      if ((e->Flags & RTL_QUERY_REGISTRY_DIRECT) ? e->Name == nullptr
                                                 : e->QueryRoutine == nullptr) {
        return STATUS_INVALID_PARAMETER;
      }
      // After the check above, an entry without a name is known to have a routine, so AllValues
      // can call it without a test.
      if (e->Name == nullptr) {
        status = AllValues(current, e);
      } else {
        status = OneValue(current, e);
      }
      if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_SUCCESS;
  }

 private:
  NTSTATUS AllValues(const std::shared_ptr<RegistryKey>& key, PRTL_QUERY_REGISTRY_TABLE e) {
    // The routine is called once with no name and no data. This comes before the null test on key,
    // so it happens even when the preceding subkey was missing.
    if (e->Flags & RTL_QUERY_REGISTRY_NOVALUE) {
      return e->QueryRoutine(nullptr, REG_NONE, nullptr, 0, context_, e->EntryContext);
    }
    if (key == nullptr) {
      return (e->Flags & RTL_QUERY_REGISTRY_REQUIRED) ? STATUS_OBJECT_NAME_NOT_FOUND
                                                      : STATUS_SUCCESS;
    }
    std::vector<RegistryValue> values = key->values;  // the routine may change the key
    for (const RegistryValue& v : values) {
      NTSTATUS status = Deliver(e, v.name, v.type, v.data.data(), v.data.size());
      if (!NT_SUCCESS(status)) return status;
      // Deleted after the routine has accepted the value; a failure returns above and keeps it.
      // The loop walks the copy, so the deletion does not disturb it.
      if (e->Flags & RTL_QUERY_REGISTRY_DELETE) m_.Component<Registry>().DeleteValue(*key, v.name);
    }
    return STATUS_SUCCESS;
  }

  NTSTATUS OneValue(const std::shared_ptr<RegistryKey>& key, PRTL_QUERY_REGISTRY_TABLE e) {
    std::u16string name = TextOf(e->Name);
    const RegistryValue* found = key ? key->FindValue(name) : nullptr;
    if (found != nullptr) {
      // found points into the key, and the routine that Deliver calls may change that key. The
      // copy keeps the data valid during the call and the name valid for the deletion after it.
      RegistryValue v = *found;
      NTSTATUS status = Deliver(e, v.name, v.type, v.data.data(), v.data.size());
      if (NT_SUCCESS(status) && (e->Flags & RTL_QUERY_REGISTRY_DELETE)) {
        m_.Component<Registry>().DeleteValue(*key, v.name);
      }
      return status;
    }
    // REQUIRED wins over a default: the entry fails even if DefaultData is set.
    if (e->Flags & RTL_QUERY_REGISTRY_REQUIRED) return STATUS_OBJECT_NAME_NOT_FOUND;
    // The masked bits may carry the type that TYPECHECK expects; the rest is the type of the
    // default itself. REG_NONE or null data means there is no default, and the entry is passed
    // over with success.
    ULONG type = e->DefaultType & ~RTL_QUERY_REGISTRY_TYPECHECK_MASK;
    if (type == REG_NONE || e->DefaultData == nullptr) return STATUS_SUCCESS;
    size_t length = e->DefaultLength;
    // Zero asks for a string default to be measured. For other types zero is taken as the real
    // length.
    if (length == 0 && IsStringType(type)) length = DefaultStringBytes(type, e->DefaultData);
    return Deliver(e, name, type, static_cast<const uint8_t*>(e->DefaultData), length);
  }

  // The result includes the terminators. For REG_MULTI_SZ the scan stops at the first of two NULs
  // in a row: a, b, NUL, c, NUL, NUL stops at n = 4 and gives 6 units, or 12 bytes.
  static size_t DefaultStringBytes(ULONG type, PVOID data) {
    auto* text = static_cast<PCWSTR>(data);
    size_t n = 0;
    if (type == REG_MULTI_SZ) {
      while (text[n] != 0 || text[n + 1] != 0) ++n;
      return (n + 2) * sizeof(WCHAR);
    }
    while (text[n] != 0) ++n;
    return (n + 1) * sizeof(WCHAR);
  }

  NTSTATUS Deliver(PRTL_QUERY_REGISTRY_TABLE e, const std::u16string& name, ULONG type,
                   const uint8_t* data, size_t length) {
    // Compares the type before expansion turns REG_EXPAND_SZ into REG_SZ, so an entry expecting
    // REG_SZ rejects a REG_EXPAND_SZ value. Defaults go through the same test.
    if (e->Flags & RTL_QUERY_REGISTRY_TYPECHECK) {
      ULONG expected = (e->DefaultType & RTL_QUERY_REGISTRY_TYPECHECK_MASK) >>
                       RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
      if (type != expected) return STATUS_OBJECT_TYPE_MISMATCH;
    }
    std::vector<uint8_t> bytes = Terminated(type, data, length);
    bool expand = (e->Flags & RTL_QUERY_REGISTRY_NOEXPAND) == 0;
    if (expand && type == REG_EXPAND_SZ) {
      bytes = Expand(bytes);
      type = REG_SZ;
    }
    if (e->Flags & RTL_QUERY_REGISTRY_DIRECT) return StoreDirect(e, type, bytes);
    std::u16string value_name = name;  // NUL-terminated for the routine
    if (expand && type == REG_MULTI_SZ) {
      // One call per string, each as a REG_SZ with its NUL.
      size_t units = bytes.size() / 2;
      const auto* text = reinterpret_cast<const char16_t*>(bytes.data());
      // Stops at an empty string, which ends the list, or at the end of the data if the second NUL
      // is absent. For a, NUL, b, c, NUL, NUL the calls cover units 0 to 1 (4 bytes with the NUL)
      // and 2 to 4 (6 bytes); start = 5 then finds a NUL. An empty list makes no call and
      // succeeds.
      for (size_t start = 0; start < units && text[start] != 0;) {
        size_t end = start;
        while (end < units && text[end] != 0) ++end;
        std::vector<uint8_t> one(bytes.begin() + start * 2, bytes.begin() + end * 2);
        one.push_back(0);
        one.push_back(0);
        NTSTATUS status =
            e->QueryRoutine(value_name.data(), REG_SZ, one.data(), static_cast<ULONG>(one.size()),
                            context_, e->EntryContext);
        if (!NT_SUCCESS(status)) return status;
        start = end + 1;
      }
      return STATUS_SUCCESS;
    }
    return e->QueryRoutine(value_name.data(), type, bytes.empty() ? nullptr : bytes.data(),
                           static_cast<ULONG>(bytes.size()), context_, e->EntryContext);
  }

  NTSTATUS StoreDirect(PRTL_QUERY_REGISTRY_TABLE e, ULONG type, const std::vector<uint8_t>& data) {
    bool string_value = IsStringType(type) && (e->Flags & RTL_QUERY_REGISTRY_NOSTRING) == 0;
    // REG_NONE here turns the check off, and the caller alone answers for the target being of the
    // right kind.
    ULONG declared = e->DefaultType & ~RTL_QUERY_REGISTRY_TYPECHECK_MASK;
    if (declared != REG_NONE && IsStringType(declared) != string_value) {
      // The target is of the other kind: storing would overrun or misread it.
      return STATUS_OBJECT_TYPE_MISMATCH;
    }
    RequirePointer(m_, e->EntryContext, call_, 3);
    if (string_value) return StoreString(static_cast<PUNICODE_STRING>(e->EntryContext), data);
    auto* target = static_cast<uint8_t*>(e->EntryContext);
    // Data of up to four bytes is copied without reading the target first, so a REG_DWORD goes
    // straight into a plain ULONG that need not hold a size.
    if (data.size() <= sizeof(ULONG)) {
      std::memcpy(target, data.data(), data.size());
      return STATUS_SUCCESS;
    }
    LONG header;
    std::memcpy(&header, target, sizeof header);
    // For longer data the caller puts a size in the target's first LONG. A negative one is the
    // capacity negated, and the bare data overwrites it: -16 takes up to 16 bytes. Widening to 64
    // bits keeps the negation of the smallest LONG from overflowing.
    if (header < 0) {
      if (static_cast<uint64_t>(-static_cast<int64_t>(header)) < data.size()) {
        return STATUS_BUFFER_TOO_SMALL;
      }
      std::memcpy(target, data.data(), data.size());
      return STATUS_SUCCESS;
    }
    // Otherwise the header is the size of the whole buffer, including the length and type written
    // ahead of the data. Eight bytes of data need at least 16; with 15 nothing is written.
    if (static_cast<uint64_t>(header) < data.size() + 2 * sizeof(ULONG)) {
      return STATUS_BUFFER_TOO_SMALL;
    }
    ULONG length = static_cast<ULONG>(data.size());
    std::memcpy(target, &length, sizeof length);
    std::memcpy(target + sizeof(ULONG), &type, sizeof type);
    std::memcpy(target + 2 * sizeof(ULONG), data.data(), data.size());
    return STATUS_SUCCESS;
  }

  // The text (without its final NUL) into a counted string, allocating when it has no buffer.
  NTSTATUS StoreString(PUNICODE_STRING target, const std::vector<uint8_t>& data) {
    // Cannot wrap below zero, since Terminated and Expand both leave at least one NUL.
    size_t bytes = data.size() - sizeof(WCHAR);
    // Length and MaximumLength are USHORT, so text and NUL must fit in 65535 bytes together or the
    // casts below would cut the sizes.
    if (bytes + sizeof(WCHAR) > MAXUSHORT) return STATUS_BUFFER_TOO_SMALL;
    // The new buffer passes to the caller. It carries kStringTag, the same tag that
    // RtlFreeUnicodeString gives when it frees.
    if (target->Buffer == nullptr) {
      void* buffer = m_.Component<PoolAllocator>().Allocate(
          bytes + sizeof(WCHAR), vx::kernel::kStringTag, true, false, call_);
      if (buffer == nullptr) return STATUS_NO_MEMORY;
      target->Buffer = static_cast<PWSTR>(buffer);
      target->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    } else if (bytes + sizeof(WCHAR) > target->MaximumLength) {
      return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(target->Buffer, data.data(), bytes);
    target->Buffer[bytes / sizeof(WCHAR)] = 0;
    target->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
  }

  vx::machine::Machine& m_;
  const char* call_;
  PVOID context_;
};

// The key is opened before the table is looked at, so a missing key fails the whole call, whatever
// defaults the entries offer.
NTSTATUS Query(const char* call, ULONG relative_to, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE table,
               PVOID context) {
  auto& m = Guest(call);
  m.verifier().RequirePassive(call);
  if (table == nullptr) return STATUS_INVALID_PARAMETER;
  std::shared_ptr<RegistryKey> key;
  NTSTATUS status = RtlKey(m, relative_to, path, Open::kExisting, &key);
  if (!NT_SUCCESS(status)) return status;
  return QueryRun(m, call, context).Run(key, table);
}

}  // namespace

// Environment has no effect, because Expand substitutes from its own fixed list.
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                PVOID Context, PVOID Environment) {
  UNREFERENCED_PARAMETER(Environment);
  return Query("RtlQueryRegistryValues", RelativeTo, Path, QueryTable, Context);
}

NTSTATUS RtlQueryRegistryValuesEx(ULONG RelativeTo, PCWSTR Path,
                                  PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                  PVOID Environment) {
  UNREFERENCED_PARAMETER(Environment);
  return Query("RtlQueryRegistryValuesEx", RelativeTo, Path, QueryTable, Context);
}

// ValueData is checked before RtlKey may create the key, and may be null when ValueLength is 0.
// The key is asked for with kCreateLast.
NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType,
                               PVOID ValueData, ULONG ValueLength) {
  constexpr const char* kCall = "RtlWriteRegistryValue";
  auto& m = Guest(kCall);
  m.verifier().RequirePassive(kCall);
  if (ValueLength != 0) RequirePointer(m, ValueData, kCall, 5);
  std::shared_ptr<RegistryKey> key;
  NTSTATUS status = RtlKey(m, RelativeTo, Path, Open::kCreateLast, &key);
  if (!NT_SUCCESS(status)) return status;
  m.Component<Registry>().SetValue(*key, TextOf(ValueName), ValueType, ValueData, ValueLength);
  return STATUS_SUCCESS;
}

// Opens with kExisting so that a deletion does not create the key. A missing key returns the
// status of the open; a false result from DeleteValue becomes STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS RtlDeleteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName) {
  constexpr const char* kCall = "RtlDeleteRegistryValue";
  auto& m = Guest(kCall);
  m.verifier().RequirePassive(kCall);
  std::shared_ptr<RegistryKey> key;
  NTSTATUS status = RtlKey(m, RelativeTo, Path, Open::kExisting, &key);
  if (!NT_SUCCESS(status)) return status;
  return m.Component<Registry>().DeleteValue(*key, TextOf(ValueName))
             ? STATUS_SUCCESS
             : STATUS_OBJECT_NAME_NOT_FOUND;
}

// The status of the open is the whole answer; the key reference is dropped on return.
NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path) {
  constexpr const char* kCall = "RtlCheckRegistryKey";
  auto& m = Guest(kCall);
  m.verifier().RequirePassive(kCall);
  std::shared_ptr<RegistryKey> key;
  return RtlKey(m, RelativeTo, Path, Open::kExisting, &key);
}

NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path) {
  constexpr const char* kCall = "RtlCreateRegistryKey";
  auto& m = Guest(kCall);
  m.verifier().RequirePassive(kCall);
  std::shared_ptr<RegistryKey> key;
  return RtlKey(m, RelativeTo, Path, Open::kCreateAll, &key);
}
