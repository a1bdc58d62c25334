// Properties of a framework device's physical device object: the registry properties and the
// unified ones, queried into the caller's buffer (a buffer too small answers
// STATUS_BUFFER_TOO_SMALL with the size needed) or into a new memory object of the right size.
// PASSIVE_LEVEL. Statuses are those of IoGetDeviceProperty and IoGetDevicePropertyData.
#pragma once

#include "io/io.h"
#include "kernel/pool.h"
#include "wdf/object.h"

struct WDF_DEVICE_PROPERTY_DATA {
  ULONG Size;
  const DEVPROPKEY* PropertyKey;
  LCID Lcid;
  ULONG Flags;
};
using PWDF_DEVICE_PROPERTY_DATA = WDF_DEVICE_PROPERTY_DATA*;

inline void WDF_DEVICE_PROPERTY_DATA_INIT(PWDF_DEVICE_PROPERTY_DATA PropertyData,
                                          const DEVPROPKEY* PropertyKey) {
  *PropertyData = {};
  PropertyData->Size = sizeof(WDF_DEVICE_PROPERTY_DATA);
  PropertyData->PropertyKey = PropertyKey;
}

NTSTATUS WdfDeviceQueryProperty(WDFDEVICE Device, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                                ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength);
// The memory object's parent is the driver unless the attributes name another.
NTSTATUS WdfDeviceAllocAndQueryProperty(WDFDEVICE Device, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                                        POOL_TYPE PoolType,
                                        PWDF_OBJECT_ATTRIBUTES PropertyMemoryAttributes,
                                        WDFMEMORY* PropertyMemory);
// A property data record of another size answers STATUS_INFO_LENGTH_MISMATCH.
NTSTATUS WdfDeviceQueryPropertyEx(WDFDEVICE Device, PWDF_DEVICE_PROPERTY_DATA DeviceProperty,
                                  ULONG BufferLength, PVOID PropertyBuffer, PULONG RequiredSize,
                                  PDEVPROPTYPE Type);
NTSTATUS WdfDeviceAllocAndQueryPropertyEx(WDFDEVICE Device,
                                          PWDF_DEVICE_PROPERTY_DATA DeviceProperty,
                                          POOL_TYPE PoolType,
                                          PWDF_OBJECT_ATTRIBUTES PropertyMemoryAttributes,
                                          WDFMEMORY* PropertyMemory, PDEVPROPTYPE Type);
