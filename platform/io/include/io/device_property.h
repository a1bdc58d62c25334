// Device properties of a physical device object: the registry properties of IoGetDeviceProperty
// and the unified properties of IoGetDevicePropertyData, both with the two-call pattern (a buffer
// too small answers STATUS_BUFFER_TOO_SMALL with the size needed).
#pragma once

#include "io/irp.h"

enum DEVICE_REGISTRY_PROPERTY {
  DevicePropertyDeviceDescription = 0,
  DevicePropertyHardwareID = 1,
  DevicePropertyCompatibleIDs = 2,
  DevicePropertyBootConfiguration = 3,
  DevicePropertyBootConfigurationTranslated = 4,
  DevicePropertyClassName = 5,
  DevicePropertyClassGuid = 6,
  DevicePropertyDriverKeyName = 7,
  DevicePropertyManufacturer = 8,
  DevicePropertyFriendlyName = 9,
  DevicePropertyLocationInformation = 10,
  DevicePropertyPhysicalDeviceObjectName = 11,
  DevicePropertyBusTypeGuid = 12,
  DevicePropertyLegacyBusType = 13,
  DevicePropertyBusNumber = 14,
  DevicePropertyEnumeratorName = 15,
  DevicePropertyAddress = 16,
  DevicePropertyUINumber = 17,
  DevicePropertyInstallState = 18,
  DevicePropertyRemovalPolicy = 19,
  DevicePropertyResourceRequirements = 20,
  DevicePropertyAllocatedResources = 21,
  DevicePropertyContainerID = 22,
};

// A unified property: its property set and its identifier in the set.
using DEVPROPGUID = GUID;
using DEVPROPID = ULONG;
struct DEVPROPKEY {
  DEVPROPGUID fmtid;
  DEVPROPID pid;
};
using DEVPROPTYPE = ULONG;
using PDEVPROPTYPE = DEVPROPTYPE*;
inline constexpr DEVPROPTYPE DEVPROP_TYPE_EMPTY = 0x00000000;
inline constexpr DEVPROPTYPE DEVPROP_TYPE_STRING = 0x00000012;
inline constexpr DEVPROPTYPE DEVPROP_TYPEMOD_LIST = 0x00002000;
inline constexpr DEVPROPTYPE DEVPROP_TYPE_STRING_LIST = DEVPROP_TYPE_STRING | DEVPROP_TYPEMOD_LIST;

using LCID = ULONG;
inline constexpr LCID LOCALE_NEUTRAL = 0x0000;

// The device properties of the unified model that this system answers.
namespace vx::io {
inline constexpr DEVPROPGUID kDevicePropertySet = {
    0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}};
}  // namespace vx::io
inline constexpr DEVPROPKEY DEVPKEY_Device_DeviceDesc = {vx::io::kDevicePropertySet, 2};
inline constexpr DEVPROPKEY DEVPKEY_Device_HardwareIds = {vx::io::kDevicePropertySet, 3};
inline constexpr DEVPROPKEY DEVPKEY_Device_CompatibleIds = {vx::io::kDevicePropertySet, 4};
inline constexpr DEVPROPKEY DEVPKEY_Device_Class = {vx::io::kDevicePropertySet, 9};
inline constexpr DEVPROPKEY DEVPKEY_Device_Driver = {vx::io::kDevicePropertySet, 11};
inline constexpr DEVPROPKEY DEVPKEY_Device_Manufacturer = {vx::io::kDevicePropertySet, 13};
inline constexpr DEVPROPKEY DEVPKEY_Device_FriendlyName = {vx::io::kDevicePropertySet, 14};
inline constexpr DEVPROPKEY DEVPKEY_Device_LocationInfo = {vx::io::kDevicePropertySet, 15};
inline constexpr DEVPROPKEY DEVPKEY_Device_PDOName = {vx::io::kDevicePropertySet, 16};
inline constexpr DEVPROPKEY DEVPKEY_Device_EnumeratorName = {vx::io::kDevicePropertySet, 24};
// The device instance path ("USB\VID_3A71&PID_0C17\<instance>").
inline constexpr DEVPROPKEY DEVPKEY_Device_InstanceId = {
    {0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}}, 256};

// A registry property of the device: strings (REG_SZ) and string lists (REG_MULTI_SZ) with
// their terminating NULs, as the device's instance key holds them, and the physical device
// object's name and the enumerator's name. PASSIVE_LEVEL. `DeviceObject` must be a physical
// device object, else the run stops with PNP_DETECTED_FATAL_ERROR (0xCA, parameter 1: 2).
// STATUS_INVALID_PARAMETER_2 for a value outside DEVICE_REGISTRY_PROPERTY;
// STATUS_OBJECT_NAME_NOT_FOUND for a property the device has no value for (the bus, address,
// install state, removal policy and resource properties are not kept in this system).
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength);

// A unified property of the device (one of the DEVPKEY_Device_* above), with its type. Lcid
// must be LOCALE_NEUTRAL and Flags 0 (STATUS_INVALID_PARAMETER). A property the device has no
// value for answers STATUS_OBJECT_NAME_NOT_FOUND with the type DEVPROP_TYPE_EMPTY. PASSIVE_LEVEL;
// `Pdo` as for IoGetDeviceProperty.
NTSTATUS IoGetDevicePropertyData(PDEVICE_OBJECT Pdo, const DEVPROPKEY* PropertyKey, LCID Lcid,
                                 ULONG Flags, ULONG Size, PVOID Data, PULONG RequiredSize,
                                 PDEVPROPTYPE Type);
