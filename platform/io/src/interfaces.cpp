// Device interfaces and device registry keys, both found through the device instance of the
// physical device object.
#include <cstdio>

#include "io/host.h"
#include "io_state.h"
#include "kernel/object_namespace.h"
#include "kernel/registry_hive.h"
#include "kernel/text.h"

namespace vx::io {
namespace {

// Registers device interfaces, switches them on and off, and opens a device's registry keys. Each
// routine taking a device walks down to the bottom of its stack and needs an instance path
// registered for that object. Registration writes the registry entries and a record in
// io.interfaces under the upper-cased link name; IoSetDeviceInterfaceState later finds that record
// by the same name, so registration has to come first. Enabling then links the interface name to
// the device's object name.
const char kEnumKey[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\";
const char kClassKey[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\";
const char kDeviceClassesKey[] =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\";

std::string GuidText(const GUID& g) {
  // The text takes 38 characters and a terminator, so 40 bytes are enough. Hex digits come out in
  // lower case.
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// The physical device object at the bottom of the stack that holds `device`.
PDEVICE_OBJECT Bottom(PDEVICE_OBJECT device) {
  while (device->LowerDevice != nullptr) device = device->LowerDevice;
  // Expects a non-null device; both callers check that first.
  return device;
}

// `name` points into `wide`, so both must live until ZwOpenKey returns. Lengths are in bytes,
// twice the character count.
NTSTATUS OpenAbsolute(const std::string& path, ACCESS_MASK access, PHANDLE handle) {
  std::u16string wide = kernel::Utf8ToUtf16(path);
  UNICODE_STRING name{static_cast<USHORT>(wide.size() * 2), static_cast<USHORT>(wide.size() * 2),
                      wide.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                             nullptr);
  return ZwOpenKey(handle, access, &attributes);
}

}  // namespace
}  // namespace vx::io

using vx::io::IoState;

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject,
                                   const GUID* InterfaceClassGuid, PUNICODE_STRING ReferenceString,
                                   PUNICODE_STRING SymbolicLinkName) {
  IoState& io = IoState::Get("IoRegisterDeviceInterface");
  io.machine.verifier().RequirePassive("IoRegisterDeviceInterface");
  if (PhysicalDeviceObject == nullptr || InterfaceClassGuid == nullptr ||
      SymbolicLinkName == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  PDEVICE_OBJECT pdo = vx::io::Bottom(PhysicalDeviceObject);
  auto path = io.instance_paths.find(pdo);
  // Without an instance path there is nothing to build the interface name from.
  if (path == io.instance_paths.end()) return STATUS_INVALID_DEVICE_REQUEST;
  std::string instance = vx::kernel::Utf16ToUtf8(path->second);
  std::string hashed = instance;
  // A backslash would split the name into several path components, so "USB\VID_1\5" becomes
  // "USB#VID_1#5".
  for (char& c : hashed) {
    if (c == '\\') c = '#';
  }
  std::string guid = vx::io::GuidText(*InterfaceClassGuid);
  std::string reference = vx::kernel::Utf16ToUtf8(vx::kernel::ToU16(ReferenceString));
  std::string link = "\\??\\" + hashed + "#" + guid;
  if (!reference.empty()) link += "\\" + reference;
  // The key name is the link with its prefix written as "##?#", which keeps it a single component
  // below the class GUID.
  std::string key = std::string(vx::io::kDeviceClassesKey) + guid + "\\##?#" + hashed + "#" + guid;
  auto& registry = io.machine.Component<vx::kernel::Registry>();
  registry.SetString(key, "DeviceInstance", instance);
  // With no reference string the subkey is named just "#".
  std::string sub = key + "\\#" + reference;
  registry.SetString(sub, "SymbolicLink", "\\\\?\\" + link.substr(4));
  registry.CreateKey(sub + "\\Control");
  std::u16string wide = vx::kernel::Utf8ToUtf16(link);
  // Upper-casing the map key makes later lookups ignore case, while record.link keeps the original
  // spelling.
  std::u16string upper = vx::io::Upper(wide);
  // An existing record is reused and its `enabled` flag is not reset, so registering an interface
  // again does not mark it as disabled.
  auto& record = io.interfaces[upper];
  record.pdo = pdo;
  record.link = wide;
  record.key_path = sub;
  return vx::kernel::AllocateUnicodeString(SymbolicLinkName, wide);
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
  IoState& io = IoState::Get("IoSetDeviceInterfaceState");
  io.machine.verifier().RequirePassive("IoSetDeviceInterfaceState");
  if (SymbolicLinkName == nullptr) return STATUS_INVALID_PARAMETER;
  // Must use the same Upper conversion as registration, or the record would not be found.
  auto it = io.interfaces.find(vx::io::Upper(vx::kernel::ToU16(SymbolicLinkName)));
  if (it == io.interfaces.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  vx::io::InterfaceRecord& record = it->second;
  auto& names = io.machine.Component<vx::kernel::ObjectNamespace>();
  auto& registry = io.machine.Component<vx::kernel::Registry>();
  if (Enable) {
    // Enabling twice is reported with its own status and does not try to create the link again.
    if (record.enabled) return STATUS_OBJECT_NAME_EXISTS;
    vx::io::DeviceRecord* pdo = io.Find(record.pdo);
    // The link needs a target name, so a deleted or unnamed device cannot have its interface
    // enabled.
    if (pdo == nullptr || pdo->deleted || pdo->name.empty()) return STATUS_INVALID_DEVICE_REQUEST;
    NTSTATUS status = names.CreateSymbolicLink(record.link, pdo->name);
    // Returning before the flag and "Linked" are set leaves the interface disabled when the link
    // cannot be made.
    if (!NT_SUCCESS(status)) return status;
    record.enabled = true;
    registry.SetDword(record.key_path + "\\Control", "Linked", 1);
    return STATUS_SUCCESS;
  }
  // Disabling an interface that is not enabled is an error, so the link is deleted only if an
  // enable created it.
  if (!record.enabled) return STATUS_OBJECT_NAME_NOT_FOUND;
  names.DeleteSymbolicLink(record.link);
  record.enabled = false;
  registry.SetDword(record.key_path + "\\Control", "Linked", 0);
  return STATUS_SUCCESS;
}

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                 ACCESS_MASK DesiredAccess, PHANDLE DeviceRegKey) {
  IoState& io = IoState::Get("IoOpenDeviceRegistryKey");
  io.machine.verifier().RequirePassive("IoOpenDeviceRegistryKey");
  if (DeviceObject == nullptr || DeviceRegKey == nullptr) return STATUS_INVALID_PARAMETER;
  PDEVICE_OBJECT pdo = vx::io::Bottom(DeviceObject);
  auto path = io.instance_paths.find(pdo);
  if (path == io.instance_paths.end()) return STATUS_INVALID_DEVICE_REQUEST;
  std::string instance_key = vx::io::kEnumKey + vx::kernel::Utf16ToUtf8(path->second);
  auto& registry = io.machine.Component<vx::kernel::Registry>();
  std::string key;
  // The type is compared as a whole value, so a combination of flags ends in
  // STATUS_INVALID_PARAMETER.
  if (DevInstKeyType == PLUGPLAY_REGKEY_DEVICE) {
    key = instance_key + "\\Device Parameters";
  } else if (DevInstKeyType == PLUGPLAY_REGKEY_DRIVER) {
    // The "Driver" value is a path relative to the class key. A device without that value has no
    // driver key to open.
    auto driver = registry.GetString(instance_key, "Driver");
    if (!driver) return STATUS_OBJECT_NAME_NOT_FOUND;
    key = vx::io::kClassKey + *driver;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  // The key is created before it is opened, so a caller can open one that nothing has written to
  // yet.
  registry.CreateKey(key);
  return vx::io::OpenAbsolute(key, DesiredAccess, DeviceRegKey);
}
