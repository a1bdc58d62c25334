// Device clean-up: undoes the serial count, the refused-chip friendly name and the external
// naming. Runs at framework deletion, at hardware release and when the chip is found gone, at
// PASSIVE_LEVEL or DISPATCH_LEVEL; each undo step happens once per device however often and
// wherever it runs.
#include "frame/device_setup.h"
#include "vendor/vendor.h"

void SerialEvtDeviceContextCleanup(WDFOBJECT Device) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  if (InterlockedExchange(&ext->IsCountedSerialPort, FALSE) != FALSE) {
    InterlockedDecrement(
        reinterpret_cast<LONG volatile*>(&IoGetConfigurationInformation()->SerialCount));
  }
  // The registry work waits for a run at PASSIVE_LEVEL: hardware release and the framework's own
  // clean-up always follow a device that was found gone.
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
    SerialTraceDevice(ext->DeviceInstanceNumber, TraceLevelInfo, TraceAreaNaming,
                      "registry clean-up left to PASSIVE_LEVEL");
    return;
  }
  if (SerialIsRefused(ext)) {
    SerialTraceIgnored(ext->DeviceInstanceNumber, TraceAreaNaming, "the refused-chip name",
                       ReWrite_FAKEVX4810QR_FN_REG(ext, 0));
  }
  SerialUndoExternalNaming(ext);
}
