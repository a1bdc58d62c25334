/*
 * Maps handle values to typed, shared objects. Insert gives out a value, Reference turns it back
 * into the object after checking its type, and Close drops the entry. ZwClose is the driver's way
 * into Close and stops the run on a bad handle.
 */
#include "kernel/handle_table.h"

#include "guest.h"
#include "kernel/objects.h"

namespace vx::kernel {

namespace {
// Kernel handles have the top bit set; the values step by 4 as Windows handles do.
constexpr uintptr_t kFirstHandle = 0xFFFFFFFF80000004ull;
}  // namespace

HandleTable::HandleTable(machine::Machine&) : next_(kFirstHandle) {}

HANDLE HandleTable::Insert(const ObjectType& type, std::shared_ptr<void> object,
                           ACCESS_MASK access) {
  // Values only go up, and Close does not give them back, so a closed handle is not mistaken for a
  // newer one.
  uintptr_t value = next_;
  next_ += 4;
  entries_[value] = Entry{&type, std::move(object), access};
  return reinterpret_cast<HANDLE>(value);
}

NTSTATUS HandleTable::Reference(HANDLE handle, const ObjectType& type,
                                std::shared_ptr<void>* object) const {
  auto it = entries_.find(reinterpret_cast<uintptr_t>(handle));
  if (it == entries_.end()) return STATUS_INVALID_HANDLE;
  // Types are compared by address, so callers must pass the same ObjectType instance to Insert and
  // Reference.
  if (it->second.type != &type) return STATUS_OBJECT_TYPE_MISMATCH;
  *object = it->second.object;
  return STATUS_SUCCESS;
}

NTSTATUS HandleTable::Close(HANDLE handle) {
  // Drops only the table's share; an object obtained through Reference lives on until that pointer
  // goes too.
  return entries_.erase(reinterpret_cast<uintptr_t>(handle)) != 0 ? STATUS_SUCCESS
                                                                  : STATUS_INVALID_HANDLE;
}

}  // namespace vx::kernel

NTSTATUS ZwClose(HANDLE Handle) {
  auto& m = vx::kernel::detail::Guest("ZwClose");
  m.verifier().RequirePassive("ZwClose");
  if (!NT_SUCCESS(m.Component<vx::kernel::HandleTable>().Close(Handle))) {
    m.BugCheck(vx::machine::bugcheck::kInvalidHandle, "ZwClose", reinterpret_cast<uint64_t>(Handle),
               vx::kernel::bugcheck::kHandleInvalid);
  }
  return STATUS_SUCCESS;
}
