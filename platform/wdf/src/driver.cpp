// The framework driver: WdfDriverCreate, the AddDevice bridge and the WDM dispatch entry.
#include "model.h"

namespace vx::wdf {
namespace {

// Creates the single driver object and connects the I/O manager's entry points to it.
// WdfDriverCreate registers the object, publishes it in fx.driver and then points each major
// function, AddDevice and DriverUnload at the local bridges. An arriving IRP is matched to its
// Device through the FDO's extension, then goes to the device's preprocess routine for that major
// function or, without one, to FrameworkDispatch. The bridges and accessors depend on fx.driver,
// so they do real work only between a successful WdfDriverCreate and the unload.
NTSTATUS FxDispatch(PDEVICE_OBJECT fdo, PIRP irp) {
  Device* device = DeviceOfFdo(fdo);
  if (device == nullptr || device->deleting) {
    irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_NO_SUCH_DEVICE;
  }
  UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  PFN_WDFDEVICE_WDM_IRP_PREPROCESS routine = device->init.preprocess[major].routine;
  // The preprocess routine takes the IRP over completely: its status is returned as it is and
  // FrameworkDispatch is not called afterwards.
  if (routine != nullptr) return routine(reinterpret_cast<WDFDEVICE>(device->handle), irp);
  return FrameworkDispatch(device, irp);
}

NTSTATUS FxAddDevice(PDRIVER_OBJECT, PDEVICE_OBJECT pdo) {
  Framework& fx = Framework::Get("AddDevice");
  Driver* driver = fx.driver;
  // Without a driver or a device-add callback the PDO is left alone, and success is reported with
  // no device created.
  if (driver == nullptr || driver->config.EvtDriverDeviceAdd == nullptr) return STATUS_SUCCESS;
  WDFDEVICE_INIT init;
  init.data.driver = driver;
  init.data.pdo = pdo;
  WDF_FILEOBJECT_CONFIG_INIT(&init.data.file_config, nullptr, nullptr, nullptr);
  NTSTATUS status =
      driver->config.EvtDriverDeviceAdd(reinterpret_cast<WDFDRIVER>(driver->handle), &init);
  // A callback can fail after WdfDeviceCreate has already succeeded; the device it made is then
  // deleted here, so that none outlives a failed add.
  if (!NT_SUCCESS(status) && init.created != nullptr && !init.created->deleting) {
    fx.Delete(init.created);
  }
  return status;
}

void FxUnload(PDRIVER_OBJECT) {
  Framework& fx = Framework::Get("DriverUnload");
  Driver* driver = fx.driver;
  if (driver == nullptr) return;
  if (driver->config.EvtDriverUnload != nullptr) {
    driver->config.EvtDriverUnload(reinterpret_cast<WDFDRIVER>(driver->handle));
  }
  // Cleared after the unload callback but before the deletion, so the callback still gets the
  // driver from WdfGetDriver, while clean-up callbacks run by Delete get NULL.
  fx.driver = nullptr;
  fx.Delete(driver);
}

}  // namespace

Device* DeviceOfFdo(PDEVICE_OBJECT fdo) {
  if (fdo == nullptr || fdo->DeviceExtension == nullptr) return nullptr;
  // The extension begins with a pointer to the Device, not with the Device itself, hence the extra
  // dereference.
  return *static_cast<Device**>(fdo->DeviceExtension);
}

}  // namespace vx::wdf

using vx::wdf::Framework;

NTSTATUS WdfDriverCreate(PDRIVER_OBJECT DriverObject, PCUNICODE_STRING RegistryPath,
                         PWDF_OBJECT_ATTRIBUTES DriverAttributes, PWDF_DRIVER_CONFIG DriverConfig,
                         WDFDRIVER* Driver) {
  Framework& fx = Framework::Get("WdfDriverCreate");
  fx.machine.verifier().RequirePassive("WdfDriverCreate");
  if (DriverObject == nullptr || DriverConfig == nullptr) return STATUS_INVALID_PARAMETER;
  if (fx.driver != nullptr) return STATUS_INVALID_DEVICE_STATE;
  auto driver = std::make_shared<vx::wdf::Driver>();
  driver->wdm = DriverObject;
  driver->config = *DriverConfig;
  if (RegistryPath != nullptr && RegistryPath->Buffer != nullptr) {
    // Length counts bytes, so a Length of 40 copies 20 characters. The copy frees the driver
    // object from the caller's buffer.
    driver->registry_path.assign(RegistryPath->Buffer, RegistryPath->Length / sizeof(WCHAR));
  }
  // Makes WdfObjectDelete on this handle a bug check; FxUnload is what deletes the driver.
  driver->framework_owned = true;
  vx::wdf::Driver* raw = driver.get();
  NTSTATUS status = fx.Register(std::move(driver), DriverAttributes, nullptr);
  if (!NT_SUCCESS(status)) return status;
  // The raw pointer stays valid because the handle table now owns the object. DriverObject is
  // changed only from here on, so a failed registration leaves it untouched.
  fx.driver = raw;
  for (auto& entry : DriverObject->MajorFunction) entry = vx::wdf::FxDispatch;
  if (DriverObject->DriverExtension != nullptr) {
    DriverObject->DriverExtension->AddDevice = vx::wdf::FxAddDevice;
  }
  DriverObject->DriverUnload = vx::wdf::FxUnload;
  if (Driver != nullptr) *Driver = reinterpret_cast<WDFDRIVER>(raw->handle);
  return STATUS_SUCCESS;
}

PDRIVER_OBJECT WdfDriverWdmGetDriverObject(WDFDRIVER Driver) {
  auto& fx = Framework::Get("WdfDriverWdmGetDriverObject");
  return fx.As<vx::wdf::Driver>(Driver, vx::wdf::Kind::kDriver, "WdfDriverWdmGetDriverObject")->wdm;
}

PWSTR WdfDriverGetRegistryPath(WDFDRIVER Driver) {
  auto& fx = Framework::Get("WdfDriverGetRegistryPath");
  return fx.As<vx::wdf::Driver>(Driver, vx::wdf::Kind::kDriver, "WdfDriverGetRegistryPath")
      ->registry_path.data();
}

WDFDRIVER WdfGetDriver() {
  auto& fx = Framework::Get("WdfGetDriver");
  return fx.driver == nullptr ? nullptr : reinterpret_cast<WDFDRIVER>(fx.driver->handle);
}
