/*
 * Keeps a registry as an in-memory tree of shared keys, each with a map of subkeys under upcased
 * names and a list of values. Open and Create walk UTF-16 paths from the root or a base key and
 * answer with NTSTATUS codes. The calls that take UTF-8 paths convert them and go through these
 * two, so both kinds of caller see one tree. Setters build missing keys on the way, while getters
 * leave the tree as it is. Changes stamp the key they touch with the machine's time.
 */
#include "kernel/registry_hive.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "kernel/registry.h"
#include "kernel/system_time.h"
#include "kernel/text.h"
#include "machine/machine.h"

namespace vx::kernel {

namespace {

// Splits a path into its components. An empty component (a doubled, leading or trailing
// separator) makes the path invalid.
NTSTATUS SplitPath(std::u16string_view path, std::vector<std::u16string_view>* parts) {
  parts->clear();
  // An empty path succeeds with no parts, so it names the key the walk starts from.
  if (path.empty()) return STATUS_SUCCESS;
  size_t start = 0;
  for (;;) {
    size_t end = path.find(u'\\', start);
    std::u16string_view part =
        path.substr(start, end == std::u16string_view::npos ? path.npos : end - start);
    // A trailing separator ends here: for a two-character path of A and a separator, start becomes
    // 2, find gives npos and the part is empty.
    if (part.empty()) return STATUS_OBJECT_NAME_INVALID;
    // The parts are views into the caller's path, which must outlive them.
    parts->push_back(part);
    if (end == std::u16string_view::npos) return STATUS_SUCCESS;
    start = end + 1;
  }
}

// Copies the UTF-16 units as bytes. With terminate, one zero unit follows: "AB" takes 6 bytes, or
// 4 without it.
std::vector<uint8_t> Utf16Bytes(std::u16string_view text, bool terminate) {
  std::vector<uint8_t> data((text.size() + (terminate ? 1 : 0)) * 2, 0);
  if (!text.empty()) std::memcpy(data.data(), text.data(), text.size() * 2);
  return data;
}

// Strips all trailing zero units, so a string reads the same whether or not it was stored with a
// terminator. An odd last byte is dropped: 5 bytes give 2 units.
std::u16string TextOf(const std::vector<uint8_t>& data) {
  std::u16string text(data.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
  while (!text.empty() && text.back() == 0) text.pop_back();
  return text;
}

// A deleted key leaves the tree: open handles keep it alive without a parent to point to.
void MarkDeleted(RegistryKey& key) {
  // The flag goes to the whole subtree, so a handle to a key far below the deleted one is refused
  // too. The parent is a plain pointer and would dangle once the ancestor is freed.
  key.deleted = true;
  key.parent = nullptr;
  for (auto& [name, sub] : key.subkeys) MarkDeleted(*sub);
}

// Types outside this list share the name REG_?, so a dump does not tell them apart.
const char* TypeName(uint32_t type) {
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      return "REG_?";
  }
}

// Gives one line of the dump: name, type, then data in a form chosen by the type. A REG_DWORD
// whose size is not 4 falls to the last branch, so the bytes 1, 2, 3 print as 01 02 03.
std::string DescribeValue(const RegistryValue& v) {
  std::string out = "  \"" + Utf16ToUtf8(v.name) + "\" " + TypeName(v.type);
  char hex[16];
  if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ)) {
    out += " \"" + Utf16ToUtf8(TextOf(v.data)) + "\"";
  } else if (v.type == REG_MULTI_SZ) {
    std::u16string all(v.data.size() / 2, u'\0');
    if (!all.empty()) std::memcpy(all.data(), v.data.data(), all.size() * 2);
    size_t start = 0;
    // An empty string marks the end of the list, so A 0 B 0 0 gives A and B and stops at index 4.
    while (start < all.size() && all[start] != 0) {
      size_t end = all.find(u'\0', start);
      // Without a closing zero the last string runs to the end of the data; start then passes the
      // size and the loop ends.
      if (end == std::u16string::npos) end = all.size();
      out += " \"" + Utf16ToUtf8(all.substr(start, end - start)) + "\"";
      start = end + 1;
    }
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    uint32_t d;
    std::memcpy(&d, v.data.data(), 4);
    std::snprintf(hex, sizeof hex, " 0x%08X", d);
    out += hex;
  } else {
    for (uint8_t b : v.data) {
      std::snprintf(hex, sizeof hex, " %02X", b);
      out += hex;
    }
  }
  return out + "\n";
}

// Writes the key's full path, its values in stored order, then each subkey in turn with all that
// lies below it.
void DumpKey(const RegistryKey& key, std::string& out) {
  out += Utf16ToUtf8(key.FullPath()) + "\n";
  for (const RegistryValue& v : key.values) out += DescribeValue(v);
  for (const auto& [name, sub] : key.subkeys) DumpKey(*sub, out);
}

}  // namespace

// Gives the form in which names are compared and subkeys are indexed. Inserting, finding and
// erasing in a subkeys map must all use it, or a key is missed when the case differs. The key's
// own name keeps the spelling it was created with.
std::u16string UpcaseName(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) c = RtlUpcaseUnicodeChar(c);
  return out;
}

// Searches one by one, ignoring case. The result points into the values vector, so adding or
// erasing a value can invalidate it.
RegistryValue* RegistryKey::FindValue(std::u16string_view value_name) {
  std::u16string wanted = UpcaseName(value_name);
  for (RegistryValue& v : values) {
    if (UpcaseName(v.name) == wanted) return &v;
  }
  return nullptr;
}

// Walks up the parents and puts each name in front, as in \REGISTRY\MACHINE\SOFTWARE. A deleted
// key has lost its parent, so only its own name is left.
std::u16string RegistryKey::FullPath() const {
  std::u16string path = u"\\" + name;
  for (const RegistryKey* k = parent; k != nullptr; k = k->parent) path = u"\\" + k->name + path;
  return path;
}

Registry::Registry(machine::Machine& machine)
    : machine_(machine), root_(std::make_shared<RegistryKey>()) {
  // The root does not come from Create, so its name and time are set here. It must exist before
  // Seed, whose paths all start from it.
  root_->name = u"REGISTRY";
  Touch(*root_);
  Seed();
}

void Registry::Seed() {
  const machine::Settings& s = machine_.settings();
  // The first spelling of a name is the one kept: this key stays MACHINE, and the Machine paths
  // below find it because lookups ignore case.
  CreateKey("\\Registry\\MACHINE");
  CreateKey("\\Registry\\USER\\.DEFAULT");
  CreateKey("\\Registry\\Machine\\HARDWARE\\DEVICEMAP");
  CreateKey("\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services");
  CreateKey("\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum");
  const char* version = "\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  std::string build = std::to_string(s.windows_build);
  SetString(version, "CurrentBuildNumber", build);
  SetString(version, "CurrentBuild", build);
  // From major version 10 on this string stays at 6.3, as on Windows, and the two numbers below
  // carry the real version. Major 6 and minor 1 give "6.1".
  SetString(version, "CurrentVersion",
            s.windows_major >= 10
                ? std::string("6.3")
                : std::to_string(s.windows_major) + "." + std::to_string(s.windows_minor));
  SetDword(version, "CurrentMajorVersionNumber", s.windows_major);
  SetDword(version, "CurrentMinorVersionNumber", s.windows_minor);
  char locale[16];
  // Eight hex digits with leading zeros: 0x409 becomes 00000409.
  std::snprintf(locale, sizeof locale, "%08X", s.locale);
  SetString("\\Registry\\User\\.DEFAULT\\Control Panel\\International", "Locale", locale);
  SetString("\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP",
            std::to_string(s.ansi_code_page));
}

void Registry::Touch(RegistryKey& key) { key.last_write_time = SystemTimeAt(machine_.Now()); }

// ---- Stand-in API ----

NTSTATUS Registry::Open(std::u16string_view path, const std::shared_ptr<RegistryKey>& base,
                        std::shared_ptr<RegistryKey>* key) const {
  std::shared_ptr<RegistryKey> at = base;
  std::vector<std::u16string_view> parts;
  // Without a base the path must be absolute and start with a separator; with one it must be
  // relative and may be empty.
  if (base == nullptr) {
    if (path.empty() || path[0] != u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
    NTSTATUS status = SplitPath(path.substr(1), &parts);
    if (!NT_SUCCESS(status)) return status;
    // The root is in no subkeys map, so its name is compared here and then dropped.
    // \Registry\Machine leaves just Machine to look up.
    if (parts.empty() || UpcaseName(parts[0]) != u"REGISTRY") return STATUS_OBJECT_PATH_NOT_FOUND;
    parts.erase(parts.begin());
    at = root_;
  } else {
    if (!path.empty() && path[0] == u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
    NTSTATUS status = SplitPath(path, &parts);
    if (!NT_SUCCESS(status)) return status;
  }
  // The base may have been deleted while a handle held it. Testing the start is enough, since
  // deletion marks a whole subtree and takes it out of the tree.
  if (at->deleted) return STATUS_KEY_DELETED;
  for (std::u16string_view part : parts) {
    auto it = at->subkeys.find(UpcaseName(part));
    if (it == at->subkeys.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    at = it->second;
  }
  *key = at;
  return STATUS_SUCCESS;
}

// Opens the key, or creates it if it is missing. With create_parents the missing keys above it are
// made as well.
NTSTATUS Registry::Create(std::u16string_view path, const std::shared_ptr<RegistryKey>& base,
                          bool create_parents, std::shared_ptr<RegistryKey>* key, bool* created) {
  *created = false;
  // Find the longest existing prefix, then create what is missing.
  std::u16string_view rest = path;
  std::shared_ptr<RegistryKey> at;
  if (base == nullptr) {
    if (path.empty() || path[0] != u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
    std::vector<std::u16string_view> parts;
    NTSTATUS status = SplitPath(path.substr(1), &parts);
    if (!NT_SUCCESS(status)) return status;
    if (parts.empty() || UpcaseName(parts[0]) != u"REGISTRY") return STATUS_OBJECT_PATH_NOT_FOUND;
    at = root_;
    // Drops the leading separator and the root's name, then the next separator:
    // \Registry\Machine\X leaves \Machine\X, then Machine\X. For \Registry alone nothing is left
    // and the root itself is the result.
    rest = path.substr(1 + parts[0].size());
    if (!rest.empty()) rest.remove_prefix(1);
  } else {
    if (!path.empty() && path[0] == u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
    at = base;
  }
  std::vector<std::u16string_view> parts;
  NTSTATUS status = SplitPath(rest, &parts);
  if (!NT_SUCCESS(status)) return status;
  if (at->deleted) return STATUS_KEY_DELETED;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::u16string upper = UpcaseName(parts[i]);
    auto it = at->subkeys.find(upper);
    if (it != at->subkeys.end()) {
      at = it->second;
      continue;
    }
    // Without create_parents only the last part may be missing. For A\B\C with just A present, B
    // fails at i = 1 because 2 < 3, before anything was added.
    if (i + 1 < parts.size() && !create_parents) return STATUS_OBJECT_NAME_NOT_FOUND;
    auto sub = std::make_shared<RegistryKey>();
    sub->name = std::u16string(parts[i]);
    // The parent owns the subkey through its map, so the way back is a plain pointer; shared
    // ownership in both directions would keep the two alive forever.
    sub->parent = at.get();
    Touch(*sub);
    // A new subkey counts as a write to the parent as well.
    Touch(*at);
    at->subkeys.emplace(upper, sub);
    at = sub;
    // Stays false when the last part already existed, even if the path was empty and named the
    // base itself.
    if (i + 1 == parts.size()) *created = true;
  }
  *key = at;
  return STATUS_SUCCESS;
}

// Replaces the value of that name, or adds it at the end. A replaced value keeps its place in the
// list and the spelling of its first name.
void Registry::SetValue(RegistryKey& key, std::u16string_view name, uint32_t type, const void* data,
                        size_t size) {
  RegistryValue* v = key.FindValue(name);
  if (v == nullptr) {
    key.values.push_back(RegistryValue{std::u16string(name), type, {}});
    // Taken after the insertion, which may have moved the vector's storage.
    v = &key.values.back();
  }
  v->type = type;
  const auto* bytes = static_cast<const uint8_t*>(data);
  v->data.assign(bytes, bytes + size);
  Touch(key);
}

bool Registry::DeleteValue(RegistryKey& key, std::u16string_view name) {
  RegistryValue* v = key.FindValue(name);
  if (v == nullptr) return false;
  // The pointer's distance from the start of the vector is the index to erase. Later values move
  // down by one, which shifts the indexes ZwEnumerateValueKey uses.
  key.values.erase(key.values.begin() + (v - key.values.data()));
  Touch(key);
  return true;
}

// ---- Host API ----

std::shared_ptr<RegistryKey> Registry::Find(std::string_view path) const {
  std::shared_ptr<RegistryKey> key;
  // A malformed path and a missing key both come back as null.
  return NT_SUCCESS(Open(Utf8ToUtf16(path), nullptr, &key)) ? key : nullptr;
}

// Creates missing parents too. A path that Create refuses throws instead of returning a status.
std::shared_ptr<RegistryKey> Registry::MakeKey(std::string_view path) {
  std::shared_ptr<RegistryKey> key;
  bool created;
  NTSTATUS status = Create(Utf8ToUtf16(path), nullptr, true, &key, &created);
  if (!NT_SUCCESS(status)) {
    throw std::invalid_argument("registry: not a key path: " + std::string(path));
  }
  return key;
}

void Registry::CreateKey(std::string_view path) { MakeKey(path); }

bool Registry::KeyExists(std::string_view path) const { return Find(path) != nullptr; }

bool Registry::ValueExists(std::string_view path, std::string_view name) const {
  auto key = Find(path);
  return key != nullptr && key->FindValue(Utf8ToUtf16(name)) != nullptr;
}

void Registry::SetValue(std::string_view path, std::string_view name, uint32_t type,
                        std::vector<uint8_t> data) {
  SetValue(*MakeKey(path), Utf8ToUtf16(name), type, data.data(), data.size());
}

void Registry::SetString(std::string_view path, std::string_view name, std::string_view value) {
  SetValue(path, name, REG_SZ, Utf16Bytes(Utf8ToUtf16(value), true));
}

void Registry::SetExpandString(std::string_view path, std::string_view name,
                               std::string_view value) {
  SetValue(path, name, REG_EXPAND_SZ, Utf16Bytes(Utf8ToUtf16(value), true));
}

void Registry::SetDword(std::string_view path, std::string_view name, uint32_t value) {
  std::vector<uint8_t> data(4);
  // Stored in the host's byte order, which GetDword reads back the same way.
  std::memcpy(data.data(), &value, 4);
  SetValue(path, name, REG_DWORD, std::move(data));
}

void Registry::SetBinary(std::string_view path, std::string_view name, std::vector<uint8_t> value) {
  SetValue(path, name, REG_BINARY, std::move(value));
}

void Registry::SetMultiString(std::string_view path, std::string_view name,
                              const std::vector<std::string>& value) {
  std::u16string all;
  // A zero unit closes each string and one more closes the list: A and B become A 0 B 0 0, 10
  // bytes. The strings must not be empty, because readers take an empty one as the end.
  for (const std::string& s : value) all += Utf8ToUtf16(s) + u'\0';
  all += u'\0';
  SetValue(path, name, REG_MULTI_SZ, Utf16Bytes(all, false));
}

// Returns a copy, so later changes to the key do not affect the result.
std::optional<RegistryValue> Registry::GetValue(std::string_view path,
                                                std::string_view name) const {
  auto key = Find(path);
  if (key == nullptr) return std::nullopt;
  RegistryValue* v = key->FindValue(Utf8ToUtf16(name));
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::optional<std::string> Registry::GetString(std::string_view path, std::string_view name) const {
  auto v = GetValue(path, name);
  // Expandable strings are accepted too and come back with their variables as written.
  if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return std::nullopt;
  return Utf16ToUtf8(TextOf(v->data));
}

std::optional<uint32_t> Registry::GetDword(std::string_view path, std::string_view name) const {
  auto v = GetValue(path, name);
  // The size needs its own test, because ZwSetValueKey stores any number of bytes under any type.
  if (!v || v->type != REG_DWORD || v->data.size() != 4) return std::nullopt;
  uint32_t d;
  std::memcpy(&d, v->data.data(), 4);
  return d;
}

std::optional<std::vector<uint8_t>> Registry::GetBinary(std::string_view path,
                                                        std::string_view name) const {
  auto v = GetValue(path, name);
  if (!v || v->type != REG_BINARY) return std::nullopt;
  return v->data;
}

std::optional<std::vector<std::string>> Registry::GetMultiString(std::string_view path,
                                                                 std::string_view name) const {
  auto v = GetValue(path, name);
  if (!v || v->type != REG_MULTI_SZ) return std::nullopt;
  std::u16string all(v->data.size() / 2, u'\0');
  if (!all.empty()) std::memcpy(all.data(), v->data.data(), all.size() * 2);
  std::vector<std::string> strings;
  size_t start = 0;
  // Reads the layout SetMultiString writes, and also accepts data that lacks the closing zeros.
  while (start < all.size() && all[start] != 0) {
    size_t end = all.find(u'\0', start);
    if (end == std::u16string::npos) end = all.size();
    strings.push_back(Utf16ToUtf8(all.substr(start, end - start)));
    start = end + 1;
  }
  return strings;
}

// A missing key gives an empty list, just like a key without values.
std::vector<std::string> Registry::ValueNames(std::string_view path) const {
  std::vector<std::string> names;
  if (auto key = Find(path)) {
    for (const RegistryValue& v : key->values) names.push_back(Utf16ToUtf8(v.name));
  }
  return names;
}

std::vector<std::string> Registry::SubkeyNames(std::string_view path) const {
  std::vector<std::string> names;
  if (auto key = Find(path)) {
    // Uses the key's own name, since the map holds the upcased one.
    for (const auto& [upper, sub] : key->subkeys) names.push_back(Utf16ToUtf8(sub->name));
  }
  return names;
}

bool Registry::DeleteValue(std::string_view path, std::string_view name) {
  auto key = Find(path);
  return key != nullptr && DeleteValue(*key, Utf8ToUtf16(name));
}

bool Registry::DeleteKey(std::string_view path) {
  auto key = Find(path);
  // The root has no parent and cannot be deleted.
  if (key == nullptr || key->parent == nullptr) return false;
  // Saved first, because MarkDeleted clears the key's parent.
  RegistryKey* parent = key->parent;
  MarkDeleted(*key);
  // The local shared pointer keeps the key alive through the erase, so its name stays readable.
  parent->subkeys.erase(UpcaseName(key->name));
  Touch(*parent);
  return true;
}

std::string Registry::Dump(std::string_view path) const {
  std::string out;
  if (auto key = Find(path)) DumpKey(*key, out);
  return out;
}

}  // namespace vx::kernel
