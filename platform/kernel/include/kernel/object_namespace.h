// The machine's object namespace (a machine component): directories, named objects such as
// devices, and symbolic links. Names compare case-insensitively.
//
// Directories at boot: \, \Device, \Driver, \GLOBAL??. "\DosDevices" and "\??" are symbolic
// links to \GLOBAL??, so "\DosDevices\COM5", "\??\COM5" and "\GLOBAL??\COM5" name the same link.
// Links in the middle of a name are followed; the last component is taken as it is (a link is
// created and deleted as itself).
//
// The I/O manager builds IoCreateDevice, IoCreateSymbolicLink and IoDeleteSymbolicLink on these
// primitives; QueryDosDevice reads link targets from here.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/ntstatus.h"

namespace vx::machine {
class Machine;
}

namespace vx::kernel {

class ObjectNamespace {
 public:
  enum class Kind { kDirectory, kObject, kSymbolicLink };

  explicit ObjectNamespace(machine::Machine& machine);

  // Each answers STATUS_OBJECT_NAME_INVALID for a name that is not absolute or has an empty
  // component, STATUS_OBJECT_PATH_NOT_FOUND when the parent is not a directory, and
  // STATUS_OBJECT_NAME_COLLISION when the name is taken.
  NTSTATUS CreateDirectory(std::u16string_view name);
  // A named object (a device object, say); `object` is the caller's and is returned by Lookup.
  NTSTATUS InsertObject(std::u16string_view name, void* object);
  NTSTATUS CreateSymbolicLink(std::u16string_view link_name, std::u16string_view target);
  // Remove a named object or a link; STATUS_OBJECT_NAME_NOT_FOUND when there is none,
  // STATUS_OBJECT_TYPE_MISMATCH when the name is of the other kind.
  NTSTATUS RemoveObject(std::u16string_view name);
  NTSTATUS DeleteSymbolicLink(std::u16string_view link_name);

  // The object a name reaches, following symbolic links (also in the last component), or
  // nullptr. `resolved`, when given, receives the name finally reached.
  void* Lookup(std::u16string_view name, std::u16string* resolved = nullptr) const;
  // The target of a symbolic link, as stored; STATUS_OBJECT_NAME_NOT_FOUND or
  // STATUS_OBJECT_TYPE_MISMATCH.
  NTSTATUS QuerySymbolicLink(std::u16string_view link_name, std::u16string* target) const;
  bool Exists(std::u16string_view name) const;
  // Names (last components, as created) in a directory, sorted; empty when it is none.
  std::vector<std::u16string> List(std::u16string_view directory) const;
  // Text listing: one line per entry, links with their targets.
  std::string Dump() const;

 private:
  struct Entry {
    std::u16string name;  // full name as created (after following links in the middle)
    Kind kind;
    void* object = nullptr;
    std::u16string target;
  };
  // Canonical full name of `name` (links in the middle followed); STATUS_OBJECT_NAME_INVALID or
  // STATUS_OBJECT_PATH_NOT_FOUND.
  NTSTATUS Canonical(std::u16string_view name, std::u16string* full) const;
  NTSTATUS Insert(std::u16string_view name, Entry entry);
  const Entry* Find(const std::u16string& full) const;

  std::map<std::u16string, Entry> entries_;  // by upper-cased canonical name
};

}  // namespace vx::kernel
