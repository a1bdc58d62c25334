// Symbolic link objects opened by handle.
#include <memory>
#include <string>

#include "guest.h"
#include "kernel/handle_table.h"
#include "kernel/object_namespace.h"
#include "kernel/objects.h"

namespace {

constexpr vx::kernel::ObjectType kSymbolicLinkObjectType{"SymbolicLink"};

}  // namespace

// The link is resolved once, here, and the handle holds its own copy of the target text.
// LinkHandle is written only on success.
NTSTATUS ZwOpenSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK DesiredAccess,
                                  POBJECT_ATTRIBUTES ObjectAttributes) {
  constexpr const char* kCall = "ZwOpenSymbolicLinkObject";
  auto& m = vx::kernel::detail::Guest(kCall);
  m.verifier().RequirePassive(kCall);
  vx::kernel::detail::RequirePointer(m, LinkHandle, kCall, 1);
  vx::kernel::detail::RequirePointer(m, ObjectAttributes, kCall, 3);
  const PUNICODE_STRING name = ObjectAttributes->ObjectName;
  // An absent name is refused before the string view below is built from its Buffer.
  if (name == nullptr || name->Buffer == nullptr) return STATUS_OBJECT_NAME_INVALID;
  std::u16string target;
  // The view takes its size from Length, converted from bytes to characters, so the name needs no
  // NUL at its end.
  const NTSTATUS status = m.Component<vx::kernel::ObjectNamespace>().QuerySymbolicLink(
      std::u16string_view(name->Buffer, name->Length / sizeof(WCHAR)), &target);
  if (!NT_SUCCESS(status)) return status;
  *LinkHandle = m.Component<vx::kernel::HandleTable>().Insert(
      kSymbolicLinkObjectType, std::make_shared<std::u16string>(std::move(target)), DesiredAccess);
  return STATUS_SUCCESS;
}
