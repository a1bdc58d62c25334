// Load entry of the driver: creates the framework driver and reads the extended baud table.
#include "chip/chip.h"
#include "frame/device_setup.h"
#include "vendor/vendor.h"

ULONG SerialDeviceCount = 0;

void SerialEvtDriverContextCleanup(WDFOBJECT Driver) { UNREFERENCED_PARAMETER(Driver); }

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  PAGED_CODE();
  // Numbering starts at 0 with every load of the driver (a simulated machine may load the same
  // image again).
  SerialDeviceCount = 0;
  SerialTraceStart();
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, SerialEvtDeviceAdd);
  config.EvtDriverUnload = nullptr;
  config.DriverInitFlags = 0;
  config.DriverPoolTag = 0;
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.EvtCleanupCallback = SerialEvtDriverContextCleanup;
  NTSTATUS status = WdfDriverCreate(DriverObject, RegistryPath, &attributes, &config, nullptr);
  if (!NT_SUCCESS(status)) return status;
  status = SerialCreateComDbLock();
  if (!NT_SUCCESS(status)) return status;
  SerialTraceIgnored(TraceNoDevice, TraceAreaPnpPower, "reading ExtBaudrate",
                     SerialUSB_RegReadExtBaudrate(RegistryPath));
  return status;
}
