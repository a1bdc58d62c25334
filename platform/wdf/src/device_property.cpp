// Device properties of framework devices, through the I/O manager's property queries on the
// device's physical device object.
#include <functional>

#include "model.h"

namespace vx::wdf {
namespace {

using Query = std::function<NTSTATUS(ULONG length, PVOID buffer, PULONG needed)>;

// Checks the IRQL before the handle is resolved, so the functions below need no check of their own
// as long as they get their PDO through here.
PDEVICE_OBJECT PdoOf(WDFDEVICE handle, const char* call) {
  Framework& fx = Framework::Get(call);
  fx.machine.verifier().RequirePassive(call);
  return fx.As<Device>(handle, Kind::kDevice, call)->pdo;
}

// Sizes the property with an empty buffer, then queries it into a new memory object.
NTSTATUS AllocAndQuery(POOL_TYPE pool, PWDF_OBJECT_ATTRIBUTES attributes, WDFMEMORY* memory,
                       const Query& query) {
  if (memory == nullptr) return STATUS_INVALID_PARAMETER;
  *memory = nullptr;
  ULONG needed = 0;
  // A zero-length query transfers no data and reports the size through needed.
  // STATUS_BUFFER_TOO_SMALL is therefore the expected answer, and the only one that leads on to an
  // allocation.
  NTSTATUS status = query(0, nullptr, &needed);
  if (status != STATUS_BUFFER_TOO_SMALL) {
    // An empty property leaves nothing to hold in a memory object.
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  WDFMEMORY created = nullptr;
  PVOID buffer = nullptr;
  status = WdfMemoryCreate(attributes, pool, 0, needed, &created, &buffer);
  if (!NT_SUCCESS(status)) return status;
  // The size goes in by value and needed is written again. For a 40-byte property the first query
  // reports 40 and this one offers 40 bytes; if the property has grown meanwhile, the query fails.
  status = query(needed, buffer, &needed);
  if (!NT_SUCCESS(status)) {
    // The memory object has not been handed out yet, so it must be deleted here or nobody would
    // hold its handle.
    WdfObjectDelete(created);
    return status;
  }
  *memory = created;
  // The handle reaches the caller only after the data is in place; on the failure paths above the
  // caller sees null.
  return STATUS_SUCCESS;
}

// The Size field shows that the caller initialized the structure and uses the same layout, so it
// is tested before the key, locale and flags are read.
bool BadPropertyData(PWDF_DEVICE_PROPERTY_DATA data) {
  return data == nullptr || data->Size != sizeof(WDF_DEVICE_PROPERTY_DATA);
}

}  // namespace
}  // namespace vx::wdf

NTSTATUS WdfDeviceQueryProperty(WDFDEVICE Device, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                                ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength) {
  PDEVICE_OBJECT pdo = vx::wdf::PdoOf(Device, "WdfDeviceQueryProperty");
  // The caller supplies the buffer, so a buffer that is too small is reported back with the needed
  // size instead of being retried.
  return IoGetDeviceProperty(pdo, DeviceProperty, BufferLength, PropertyBuffer, ResultLength);
}

NTSTATUS WdfDeviceAllocAndQueryProperty(WDFDEVICE Device, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                                        POOL_TYPE PoolType,
                                        PWDF_OBJECT_ATTRIBUTES PropertyMemoryAttributes,
                                        WDFMEMORY* PropertyMemory) {
  PDEVICE_OBJECT pdo = vx::wdf::PdoOf(Device, "WdfDeviceAllocAndQueryProperty");
  // The lambda captures by reference, which works because AllocAndQuery finishes both queries
  // before it returns. It must not be stored for later use.
  return vx::wdf::AllocAndQuery(PoolType, PropertyMemoryAttributes, PropertyMemory,
                                [&](ULONG length, PVOID buffer, PULONG needed) {
                                  return IoGetDeviceProperty(pdo, DeviceProperty, length, buffer,
                                                             needed);
                                });
}

NTSTATUS WdfDeviceQueryPropertyEx(WDFDEVICE Device, PWDF_DEVICE_PROPERTY_DATA DeviceProperty,
                                  ULONG BufferLength, PVOID PropertyBuffer, PULONG RequiredSize,
                                  PDEVPROPTYPE Type) {
  PDEVICE_OBJECT pdo = vx::wdf::PdoOf(Device, "WdfDeviceQueryPropertyEx");
  // The check has to precede the query, whose arguments are read out of this structure.
  if (vx::wdf::BadPropertyData(DeviceProperty)) return STATUS_INFO_LENGTH_MISMATCH;
  return IoGetDevicePropertyData(pdo, DeviceProperty->PropertyKey, DeviceProperty->Lcid,
                                 DeviceProperty->Flags, BufferLength, PropertyBuffer, RequiredSize,
                                 Type);
}

NTSTATUS WdfDeviceAllocAndQueryPropertyEx(WDFDEVICE Device,
                                          PWDF_DEVICE_PROPERTY_DATA DeviceProperty,
                                          POOL_TYPE PoolType,
                                          PWDF_OBJECT_ATTRIBUTES PropertyMemoryAttributes,
                                          WDFMEMORY* PropertyMemory, PDEVPROPTYPE Type) {
  PDEVICE_OBJECT pdo = vx::wdf::PdoOf(Device, "WdfDeviceAllocAndQueryPropertyEx");
  if (vx::wdf::BadPropertyData(DeviceProperty)) return STATUS_INFO_LENGTH_MISMATCH;
  return vx::wdf::AllocAndQuery(PoolType, PropertyMemoryAttributes, PropertyMemory,
                                [&](ULONG length, PVOID buffer, PULONG needed) {
                                  // Type is passed to both the sizing and the filling query, so
                                  // after success it describes the data that was actually copied.
                                  return IoGetDevicePropertyData(
                                      pdo, DeviceProperty->PropertyKey, DeviceProperty->Lcid,
                                      DeviceProperty->Flags, length, buffer, needed, Type);
                                });
}
