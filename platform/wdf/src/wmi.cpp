// Framework WMI instances: query-instance only.
#include <algorithm>

#include "model.h"
#include "wdf/host.h"

using vx::wdf::Framework;

// Keeps a list of WMI instances on each device and answers queries from it. Creation refuses a
// second instance with the same GUID on one device, then copies the GUID, minimum size and query
// callback out of the caller's configuration, so that structure is not needed afterwards. A query
// goes from the device object to the framework device, finds the instance by GUID and runs its
// callback on a temporary buffer. The power view at the end is separate and copies the device's
// power state.
NTSTATUS WdfWmiInstanceCreate(WDFDEVICE Device, PWDF_WMI_INSTANCE_CONFIG InstanceConfig,
                              PWDF_OBJECT_ATTRIBUTES InstanceAttributes, WDFWMIINSTANCE* Instance) {
  auto& fx = Framework::Get("WdfWmiInstanceCreate");
  auto* d = fx.As<vx::wdf::Device>(Device, vx::wdf::Kind::kDevice, "WdfWmiInstanceCreate");
  if (InstanceConfig == nullptr || InstanceConfig->ProviderConfig == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  for (vx::wdf::WmiInstance* existing : d->wmi) {
    if (IsEqualGUID(existing->guid, InstanceConfig->ProviderConfig->Guid)) {
      return STATUS_OBJECT_NAME_COLLISION;
    }
  }
  auto instance = std::make_shared<vx::wdf::WmiInstance>();
  vx::wdf::WmiInstance* w = instance.get();
  w->guid = InstanceConfig->ProviderConfig->Guid;
  w->min_size = InstanceConfig->ProviderConfig->MinInstanceBufferSize;
  w->query = InstanceConfig->EvtWmiInstanceQueryInstance;
  NTSTATUS status = fx.Register(std::move(instance), InstanceAttributes, d);
  if (!NT_SUCCESS(status)) return status;
  // Listed only after Register succeeds, so a failed registration leaves no stale pointer in the
  // device's list.
  d->wmi.push_back(w);
  if (Instance != nullptr) *Instance = reinterpret_cast<WDFWMIINSTANCE>(w->handle);
  return STATUS_SUCCESS;
}

WDFDEVICE WdfWmiInstanceGetDevice(WDFWMIINSTANCE WmiInstance) {
  auto& fx = Framework::Get("WdfWmiInstanceGetDevice");
  auto* w = fx.As<vx::wdf::WmiInstance>(WmiInstance, vx::wdf::Kind::kWmiInstance,
                                        "WdfWmiInstanceGetDevice");
  return reinterpret_cast<WDFDEVICE>(w->device->handle);
}

namespace vx::wdf {

NTSTATUS QueryWmiInstance(PDEVICE_OBJECT fdo, const GUID& guid, uint32_t buffer_size,
                          std::vector<uint8_t>* out) {
  Device* d = DeviceOfFdo(fdo);
  if (d == nullptr) return STATUS_NO_SUCH_DEVICE;
  for (WmiInstance* w : d->wmi) {
    if (!IsEqualGUID(w->guid, guid) || w->deleting) continue;
    // Tested before the callback: with a minimum of 8, a 4-byte query gets STATUS_BUFFER_TOO_SMALL
    // even if the instance has no query callback.
    if (buffer_size < w->min_size) return STATUS_BUFFER_TOO_SMALL;
    if (w->query == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    // At least one byte is allocated so that data() points at real storage for a zero-size query;
    // the callback is still told the true size.
    std::vector<uint8_t> buffer(std::max<uint32_t>(buffer_size, 1));
    ULONG used = 0;
    NTSTATUS status =
        w->query(reinterpret_cast<WDFWMIINSTANCE>(w->handle), buffer_size, buffer.data(), &used);
    if (out != nullptr) {
      // The callback's count is capped at the buffer: if it reports 40 for a 16-byte buffer, 16
      // bytes are copied. This happens whatever status it returned, so the caller must check the
      // status before using the bytes.
      out->assign(buffer.begin(), buffer.begin() + std::min<size_t>(used, buffer_size));
    }
    return status;
  }
  return STATUS_NOT_FOUND;
}

DevicePowerView PowerView(PDEVICE_OBJECT fdo) {
  DevicePowerView view;
  Device* d = DeviceOfFdo(fdo);
  // With no framework device behind the object, the caller gets the view just as it was
  // constructed.
  if (d == nullptr) return view;
  view.started = d->started;
  view.in_d0 = d->in_d0;
  view.idle_enabled = d->idle_enabled;
  view.idle_timeout = d->idle_timeout;
  view.stop_idle = d->stop_idle;
  return view;
}

}  // namespace vx::wdf
