/*
 * Keeps a tree of directories, objects and symbolic links as a flat table keyed by upcased full
 * path. Public calls first pass the name through Canonical, which resolves links in the leading
 * parts but leaves the last part alone, and then look the result up with Find. Lookup and List go
 * on to follow a link in the last part; creating, removing and querying act on the link itself.
 */
#include "kernel/object_namespace.h"

#include <algorithm>

#include "kernel/registry_hive.h"
#include "kernel/text.h"

namespace vx::kernel {

namespace {

constexpr int kMaxLinkDepth = 32;

// The root already ends in a backslash, so none is added after it.
std::u16string Join(const std::u16string& directory, std::u16string_view name) {
  return (directory == u"\\" ? directory : directory + u"\\") + std::u16string(name);
}

// "\Device\Foo" gives "\Device", and "\Device" gives the root, whose backslash has to be kept.
std::u16string ParentOf(const std::u16string& full) {
  size_t slash = full.rfind(u'\\');
  return slash == 0 ? std::u16string(u"\\") : full.substr(0, slash);
}

}  // namespace

ObjectNamespace::ObjectNamespace(machine::Machine&) {
  entries_.emplace(u"\\", Entry{u"\\", Kind::kDirectory, nullptr, {}});
  CreateDirectory(u"\\Device");
  CreateDirectory(u"\\Driver");
  CreateDirectory(u"\\GLOBAL??");
  CreateSymbolicLink(u"\\??", u"\\GLOBAL??");
  CreateSymbolicLink(u"\\DosDevices", u"\\GLOBAL??");
}

// Upcasing the key makes lookups ignore case, while the entry keeps the spelling it was created
// with.
const ObjectNamespace::Entry* ObjectNamespace::Find(const std::u16string& full) const {
  auto it = entries_.find(UpcaseName(full));
  return it == entries_.end() ? nullptr : &it->second;
}

NTSTATUS ObjectNamespace::Canonical(std::u16string_view name, std::u16string* full) const {
  if (name.empty() || name[0] != u'\\') return STATUS_OBJECT_NAME_INVALID;
  if (name == u"\\") {
    *full = u"\\";
    return STATUS_SUCCESS;
  }
  std::vector<std::u16string_view> parts;
  for (size_t start = 1;;) {
    size_t end = name.find(u'\\', start);
    std::u16string_view part = name.substr(start, end == name.npos ? name.npos : end - start);
    if (part.empty()) return STATUS_OBJECT_NAME_INVALID;
    parts.push_back(part);
    if (end == name.npos) break;
    start = end + 1;
  }
  std::u16string directory = u"\\";
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::u16string next = Join(directory, parts[i]);
    int depth = 0;
    const Entry* e = Find(next);
    // Follows a chain of links that stands where a directory is needed. After 32 hops e may still
    // be a link, and the kind check below then rejects the path.
    while (e != nullptr && e->kind == Kind::kSymbolicLink && depth++ < kMaxLinkDepth) {
      std::u16string target;
      if (!NT_SUCCESS(Canonical(e->target, &target))) return STATUS_OBJECT_PATH_NOT_FOUND;
      e = Find(target);
    }
    if (e == nullptr || e->kind != Kind::kDirectory) return STATUS_OBJECT_PATH_NOT_FOUND;
    // Continues from the directory's own stored path, so the result no longer contains the link or
    // the caller's spelling of the directory.
    directory = e->name;
  }
  *full = Join(directory, parts.back());
  return STATUS_SUCCESS;
}

NTSTATUS ObjectNamespace::Insert(std::u16string_view name, Entry entry) {
  std::u16string full;
  NTSTATUS status = Canonical(name, &full);
  if (!NT_SUCCESS(status)) return status;
  // An existing entry of any kind collides, including one that differs only in case or is a link.
  if (Find(full) != nullptr) return STATUS_OBJECT_NAME_COLLISION;
  entry.name = full;
  entries_.emplace(UpcaseName(full), std::move(entry));
  return STATUS_SUCCESS;
}

NTSTATUS ObjectNamespace::CreateDirectory(std::u16string_view name) {
  return Insert(name, Entry{{}, Kind::kDirectory, nullptr, {}});
}

// Stores the bare pointer, and RemoveObject drops only the entry, so the object must stay valid
// for as long as Lookup can return it.
NTSTATUS ObjectNamespace::InsertObject(std::u16string_view name, void* object) {
  return Insert(name, Entry{{}, Kind::kObject, object, {}});
}

NTSTATUS ObjectNamespace::CreateSymbolicLink(std::u16string_view link_name,
                                             std::u16string_view target) {
  // The target is kept as text and resolved on use, so it may name something that does not exist
  // yet.
  return Insert(link_name, Entry{{}, Kind::kSymbolicLink, nullptr, std::u16string(target)});
}

NTSTATUS ObjectNamespace::RemoveObject(std::u16string_view name) {
  std::u16string full;
  NTSTATUS status = Canonical(name, &full);
  if (!NT_SUCCESS(status)) return status;
  const Entry* e = Find(full);
  if (e == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  // A link as the last part is not followed, so naming a link to an object fails here and leaves
  // both in place.
  if (e->kind != Kind::kObject) return STATUS_OBJECT_TYPE_MISMATCH;
  entries_.erase(UpcaseName(full));
  return STATUS_SUCCESS;
}

NTSTATUS ObjectNamespace::DeleteSymbolicLink(std::u16string_view link_name) {
  std::u16string full;
  NTSTATUS status = Canonical(link_name, &full);
  if (!NT_SUCCESS(status)) return status;
  const Entry* e = Find(full);
  if (e == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (e->kind != Kind::kSymbolicLink) return STATUS_OBJECT_TYPE_MISMATCH;
  entries_.erase(UpcaseName(full));
  return STATUS_SUCCESS;
}

// Returns null for a bad name, a missing entry or a directory. The resolved name is written only
// on success and is the object's stored path, not the link's.
void* ObjectNamespace::Lookup(std::u16string_view name, std::u16string* resolved) const {
  std::u16string full;
  if (!NT_SUCCESS(Canonical(name, &full))) return nullptr;
  const Entry* e = Find(full);
  for (int depth = 0; e != nullptr && e->kind == Kind::kSymbolicLink; ++depth) {
    // At most 32 links are followed; full is rewritten on each hop to hold the target's path.
    if (depth == kMaxLinkDepth || !NT_SUCCESS(Canonical(e->target, &full))) return nullptr;
    e = Find(full);
  }
  if (e == nullptr || e->kind != Kind::kObject) return nullptr;
  if (resolved != nullptr) *resolved = e->name;
  return e->object;
}

NTSTATUS ObjectNamespace::QuerySymbolicLink(std::u16string_view link_name,
                                            std::u16string* target) const {
  std::u16string full;
  NTSTATUS status = Canonical(link_name, &full);
  if (!NT_SUCCESS(status)) return status;
  const Entry* e = Find(full);
  if (e == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (e->kind != Kind::kSymbolicLink) return STATUS_OBJECT_TYPE_MISMATCH;
  *target = e->target;
  return STATUS_SUCCESS;
}

// A link counts as existing even when its target does not.
bool ObjectNamespace::Exists(std::u16string_view name) const {
  std::u16string full;
  return NT_SUCCESS(Canonical(name, &full)) && Find(full) != nullptr;
}

// Returns the last parts of the direct children's names; an invalid name or something other than a
// directory gives an empty list.
std::vector<std::u16string> ObjectNamespace::List(std::u16string_view directory) const {
  std::u16string full;
  if (!NT_SUCCESS(Canonical(directory, &full))) return {};
  const Entry* dir = Find(full);
  for (int depth = 0; dir != nullptr && dir->kind == Kind::kSymbolicLink; ++depth) {
    if (depth == kMaxLinkDepth || !NT_SUCCESS(Canonical(dir->target, &full))) return {};
    dir = Find(full);
  }
  if (dir == nullptr || dir->kind != Kind::kDirectory) return {};
  std::u16string upper = UpcaseName(dir->name);
  std::vector<std::u16string> names;
  for (const auto& [key, e] : entries_) {
    // The root is left out because ParentOf gives the root for it too, and it would be listed as
    // its own child with an empty name.
    if (e.name != u"\\" && UpcaseName(ParentOf(e.name)) == upper) {
      names.push_back(e.name.substr(e.name.rfind(u'\\') + 1));
    }
  }
  // Compares upcased names so that the order does not depend on the case used at creation.
  std::sort(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
    return UpcaseName(a) < UpcaseName(b);
  });
  return names;
}

std::string ObjectNamespace::Dump() const {
  std::string out;
  for (const auto& [key, e] : entries_) {
    out += Utf16ToUtf8(e.name);
    if (e.kind == Kind::kDirectory) out += " (directory)";
    if (e.kind == Kind::kSymbolicLink) out += " -> " + Utf16ToUtf8(e.target);
    out += "\n";
  }
  return out;
}

}  // namespace vx::kernel
