// Driver load: the service key, the driver object and DriverEntry.
#include "io/driver_loader.h"

#include "io/host.h"
#include "kernel/registry_hive.h"
#include "kernel/text.h"
#include "machine/machine.h"
#include "machine/verifier.h"

namespace vx::io {

std::u16string ServiceKeyPath(const std::u16string& service) {
  return u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + service;
}

NTSTATUS LoadDriver(const std::u16string& service, PDRIVER_INITIALIZE entry, PDRIVER_OBJECT* driver,
                    const ServiceSettings& settings) {
  machine::Machine& m = machine::Machine::Require("LoadDriver");
  m.verifier().RequirePassive("LoadDriver");
  *driver = nullptr;
  // These checks come before the registry is touched, so a rejected call leaves no service key
  // behind and `*driver` stays null.
  if (entry == nullptr || service.empty()) return STATUS_INVALID_PARAMETER;
  auto& hive = m.Component<kernel::Registry>();
  const std::u16string key16 = ServiceKeyPath(service);
  const std::string key = kernel::Utf16ToUtf8(key16);
  const std::string name = kernel::Utf16ToUtf8(service);
  // The key is complete before DriverEntry runs, so the driver can read it through the path it is
  // given. The failure paths below delete the driver object but leave these values in place.
  hive.SetDword(key, "Type", settings.type);
  hive.SetDword(key, "Start", settings.start);
  hive.SetDword(key, "ErrorControl", settings.error_control);
  // For service "QVUART64" this gives \SystemRoot\System32\drivers\QVUART64.sys.
  hive.SetExpandString(key, "ImagePath", "\\SystemRoot\\System32\\drivers\\" + name + ".sys");
  hive.SetString(key, "DisplayName",
                 settings.display_name.empty() ? name : kernel::Utf16ToUtf8(settings.display_name));
  PDRIVER_OBJECT object = CreateDriverObject(u"\\Driver\\" + service);
  if (object == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  object->DriverInit = entry;
  // The path handed to DriverEntry lives only for the call, as on Windows: drivers copy it.
  UNICODE_STRING path{};
  NTSTATUS status = kernel::AllocateUnicodeString(&path, key16);
  if (!NT_SUCCESS(status)) {
    DeleteDriverObject(object);
    return status;
  }
  status = entry(object, &path);
  // Freed before the status is tested, so success and failure both release the buffer exactly
  // once.
  RtlFreeUnicodeString(&path);
  if (!NT_SUCCESS(status)) {
    DeleteDriverObject(object);
    return status;
  }
  *driver = object;
  return STATUS_SUCCESS;
}

void UnloadDriver(PDRIVER_OBJECT driver) {
  if (driver == nullptr) return;
  // The unload routine still needs its driver object, so the deletion has to come second. A driver
  // that set no routine is simply deleted.
  if (driver->DriverUnload != nullptr) driver->DriverUnload(driver);
  DeleteDriverObject(driver);
}

}  // namespace vx::io
