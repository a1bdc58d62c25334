// Shared by the registry routines: the key behind a handle, and names from counted strings.
#pragma once

#include <memory>
#include <string>

#include "guest.h"
#include "kernel/handle_table.h"
#include "kernel/registry_hive.h"
#include "kernel/strings.h"

namespace vx::kernel::detail {

// STATUS_INVALID_HANDLE, STATUS_OBJECT_TYPE_MISMATCH, or STATUS_KEY_DELETED for a key that was
// deleted while open.
inline NTSTATUS KeyFromHandle(machine::Machine& m, HANDLE handle,
                              std::shared_ptr<RegistryKey>* key) {
  std::shared_ptr<void> object;
  NTSTATUS status = m.Component<HandleTable>().Reference(handle, kKeyObjectType, &object);
  if (!NT_SUCCESS(status)) return status;
  *key = std::static_pointer_cast<RegistryKey>(object);
  return (*key)->deleted ? STATUS_KEY_DELETED : STATUS_SUCCESS;
}

// A name from a counted string the routine must read: NULL stops the run; a malformed one
// (odd length, length beyond the maximum, no buffer) answers STATUS_OBJECT_NAME_INVALID.
inline NTSTATUS NameOf(machine::Machine& m, PCUNICODE_STRING name, const char* call, int argument,
                       std::u16string* text) {
  RequirePointer(m, name, call, argument);
  if (name->Length % 2 != 0 || name->Length > name->MaximumLength ||
      (name->Buffer == nullptr && name->Length != 0)) {
    return STATUS_OBJECT_NAME_INVALID;
  }
  text->assign(name->Buffer ? name->Buffer : u"", name->Length / sizeof(WCHAR));
  return STATUS_SUCCESS;
}

}  // namespace vx::kernel::detail
