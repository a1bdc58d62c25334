// The machine's table of kernel handles (a machine component). Registry keys live here, and
// other layers may keep their own object types in it; ZwClose closes any of them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "kernel/ntstatus.h"
#include "kernel/types.h"

namespace vx::machine {
class Machine;
}

namespace vx::kernel {

// Identifies the type of the objects behind handles; one static instance per type.
struct ObjectType {
  const char* name;
};

inline constexpr ObjectType kKeyObjectType{"Key"};

class HandleTable {
 public:
  explicit HandleTable(machine::Machine& machine);

  HANDLE Insert(const ObjectType& type, std::shared_ptr<void> object, ACCESS_MASK access);
  // STATUS_INVALID_HANDLE for a handle never opened or already closed, STATUS_OBJECT_TYPE_MISMATCH
  // for an object of another type.
  NTSTATUS Reference(HANDLE handle, const ObjectType& type, std::shared_ptr<void>* object) const;
  // STATUS_INVALID_HANDLE for a handle never opened or already closed.
  NTSTATUS Close(HANDLE handle);
  // Handles open now (for leak checks).
  size_t OpenCount() const { return entries_.size(); }

 private:
  struct Entry {
    const ObjectType* type;
    std::shared_ptr<void> object;
    ACCESS_MASK access;
  };
  std::map<uintptr_t, Entry> entries_;
  uintptr_t next_;
};

}  // namespace vx::kernel
