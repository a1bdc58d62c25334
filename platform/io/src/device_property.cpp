// Device properties of physical device objects: from the device's instance key, its name and its
// instance path.
#include "io/device_property.h"

#include <cstring>
#include <optional>
#include <vector>

#include "io/host.h"
#include "io_state.h"
#include "kernel/registry_hive.h"
#include "kernel/text.h"

namespace vx::io {
namespace {

// Where a registry property comes from: a value of the instance key, or (no value name) what the
// I/O manager itself knows.
struct RegistryProperty {
  DEVICE_REGISTRY_PROPERTY property;
  // A row with a null name must have its own branch in PropertyBytes ahead of the registry lookup,
  // as the object name and the enumerator name do.
  const char* value_name;  // nullptr: the PDO's name or the enumerator's
  const DEVPROPKEY* key;   // the unified property of the same value, if answered
  DEVPROPTYPE type;        // its type
};

// Both query routines search this table, one by `property` and the other by `key`. The ClassGUID
// row has no key, so only IoGetDeviceProperty can reach it and its type is never reported. A
// property without a row is answered as not found.
constexpr RegistryProperty kProperties[] = {
    {DevicePropertyDeviceDescription, "DeviceDesc", &DEVPKEY_Device_DeviceDesc,
     DEVPROP_TYPE_STRING},
    {DevicePropertyHardwareID, "HardwareID", &DEVPKEY_Device_HardwareIds, DEVPROP_TYPE_STRING_LIST},
    {DevicePropertyCompatibleIDs, "CompatibleIDs", &DEVPKEY_Device_CompatibleIds,
     DEVPROP_TYPE_STRING_LIST},
    {DevicePropertyClassName, "Class", &DEVPKEY_Device_Class, DEVPROP_TYPE_STRING},
    {DevicePropertyClassGuid, "ClassGUID", nullptr, DEVPROP_TYPE_EMPTY},
    {DevicePropertyDriverKeyName, "Driver", &DEVPKEY_Device_Driver, DEVPROP_TYPE_STRING},
    {DevicePropertyManufacturer, "Mfg", &DEVPKEY_Device_Manufacturer, DEVPROP_TYPE_STRING},
    {DevicePropertyFriendlyName, "FriendlyName", &DEVPKEY_Device_FriendlyName, DEVPROP_TYPE_STRING},
    {DevicePropertyLocationInformation, "LocationInformation", &DEVPKEY_Device_LocationInfo,
     DEVPROP_TYPE_STRING},
    {DevicePropertyPhysicalDeviceObjectName, nullptr, &DEVPKEY_Device_PDOName, DEVPROP_TYPE_STRING},
    {DevicePropertyEnumeratorName, nullptr, &DEVPKEY_Device_EnumeratorName, DEVPROP_TYPE_STRING},
};

// Both parts must match, because keys of one family share the fmtid and differ only in pid.
bool SameKey(const DEVPROPKEY& a, const DEVPROPKEY& b) {
  return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid);
}

// The device's instance path; stops the run when `device` is no physical device object.
const std::u16string& InstancePathOfPdo(IoState& io, PDEVICE_OBJECT device, const char* call) {
  // Null is mapped to end() so that it takes the same path as an object with no registered
  // instance path.
  auto it = device == nullptr ? io.instance_paths.end() : io.instance_paths.find(device);
  if (it == io.instance_paths.end()) {
    // The dereference below relies on BugCheck not returning, since `it` is end() here.
    io.machine.BugCheck(kPnpDetectedFatalError, call, kInvalidPdo,
                        reinterpret_cast<uintptr_t>(device));
  }
  return it->second;
}

// The size counts the terminating null: "USB" gives (3 + 1) * 2 = 8 bytes, and an empty text still
// gives 2.
std::vector<uint8_t> WideBytes(const std::u16string& text) {
  std::vector<uint8_t> bytes((text.size() + 1) * sizeof(char16_t), 0);
  // Only the characters are copied; the terminator is already there from the zero fill.
  std::memcpy(bytes.data(), text.data(), text.size() * sizeof(char16_t));
  return bytes;
}

// The property's bytes, or nothing when the device has no value for it.
std::optional<std::vector<uint8_t>> PropertyBytes(IoState& io, PDEVICE_OBJECT pdo,
                                                  const std::u16string& instance_path,
                                                  const RegistryProperty& p) {
  if (p.property == DevicePropertyPhysicalDeviceObjectName) {
    DeviceRecord* record = io.Find(pdo);
    // An unnamed device has no value at all, rather than an empty string of 2 bytes.
    if (record == nullptr || record->name.empty()) return std::nullopt;
    return WideBytes(record->name);
  }
  if (p.property == DevicePropertyEnumeratorName) {
    // The enumerator is the part before the first backslash: for "USB\VID_1\5" find gives 3 and
    // the result is "USB". With no backslash find gives npos and the whole path is used.
    return WideBytes(instance_path.substr(0, instance_path.find(u'\\')));
  }
  // The value's data is handed back as stored, with no check of its registry type against the
  // table's type.
  std::optional<kernel::RegistryValue> value = io.machine.Component<kernel::Registry>().GetValue(
      kernel::Utf16ToUtf8(DeviceInstanceKeyPath(pdo)), p.value_name);
  if (!value) return std::nullopt;
  return value->data;
}

// The two-call answer: the size always, the bytes when they fit.
NTSTATUS Answer(const std::vector<uint8_t>& bytes, ULONG length, PVOID buffer, PULONG result) {
  *result = static_cast<ULONG>(bytes.size());
  // The size was written first, so a caller can pass a null buffer, allocate and call again. For
  // an 8-byte value a length of 6 fails with 8 in `result`, while a length of exactly 8 succeeds.
  if (buffer == nullptr || length < bytes.size()) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(buffer, bytes.data(), bytes.size());
  return STATUS_SUCCESS;
}

}  // namespace
}  // namespace vx::io

using vx::io::IoState;

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength) {
  constexpr const char* kCall = "IoGetDeviceProperty";
  IoState& io = IoState::Get(kCall);
  io.machine.verifier().RequirePassive(kCall);
  // This comes before the parameter checks, so a wrong device object stops the run even when
  // ResultLength is null.
  const std::u16string& path = vx::io::InstancePathOfPdo(io, DeviceObject, kCall);
  if (ResultLength == nullptr) return STATUS_INVALID_PARAMETER;
  *ResultLength = 0;
  // Values outside the enumeration are a parameter error; values inside it that have no row fall
  // through to the not-found return at the end.
  if (DeviceProperty < DevicePropertyDeviceDescription ||
      DeviceProperty > DevicePropertyContainerID) {
    return STATUS_INVALID_PARAMETER_2;
  }
  for (const vx::io::RegistryProperty& p : vx::io::kProperties) {
    if (p.property != DeviceProperty) continue;
    std::optional<std::vector<uint8_t>> bytes = vx::io::PropertyBytes(io, DeviceObject, path, p);
    // ResultLength stays 0 here, which tells a missing value from a buffer that is too small.
    if (!bytes) return STATUS_OBJECT_NAME_NOT_FOUND;
    return vx::io::Answer(*bytes, BufferLength, PropertyBuffer, ResultLength);
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS IoGetDevicePropertyData(PDEVICE_OBJECT Pdo, const DEVPROPKEY* PropertyKey, LCID Lcid,
                                 ULONG Flags, ULONG Size, PVOID Data, PULONG RequiredSize,
                                 PDEVPROPTYPE Type) {
  constexpr const char* kCall = "IoGetDevicePropertyData";
  IoState& io = IoState::Get(kCall);
  io.machine.verifier().RequirePassive(kCall);
  const std::u16string& path = vx::io::InstancePathOfPdo(io, Pdo, kCall);
  // Only the neutral locale and zero flags are accepted. The outputs are written after this check,
  // so they are untouched when it fails.
  if (PropertyKey == nullptr || RequiredSize == nullptr || Type == nullptr ||
      Lcid != LOCALE_NEUTRAL || Flags != 0) {
    return STATUS_INVALID_PARAMETER;
  }
  *RequiredSize = 0;
  *Type = DEVPROP_TYPE_EMPTY;
  std::optional<std::vector<uint8_t>> bytes;
  DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
  // The instance ID has no table row, because its text is the registered path itself and needs no
  // registry read.
  if (vx::io::SameKey(*PropertyKey, DEVPKEY_Device_InstanceId)) {
    bytes = vx::io::WideBytes(path);
    type = DEVPROP_TYPE_STRING;
  }
  // The scan does not stop at a match, so a key must appear in one row only; a later duplicate
  // would replace the earlier answer.
  for (const vx::io::RegistryProperty& p : vx::io::kProperties) {
    if (p.key == nullptr || !vx::io::SameKey(*PropertyKey, *p.key)) continue;
    bytes = vx::io::PropertyBytes(io, Pdo, path, p);
    type = p.type;
  }
  // Type is still DEVPROP_TYPE_EMPTY and RequiredSize still 0 on this return.
  if (!bytes) return STATUS_OBJECT_NAME_NOT_FOUND;
  *Type = type;
  // The type has been stored by now, so the caller learns it together with the size even when the
  // buffer is too small.
  return vx::io::Answer(*bytes, Size, Data, RequiredSize);
}
