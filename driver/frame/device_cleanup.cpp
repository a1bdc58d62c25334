// Device clean-up: undoes the serial count, the refused-chip friendly name and the external
// naming. Runs at framework deletion, at hardware release and when the chip is found gone; each
// undo step happens once per device however often it runs.
#include "frame/device_setup.h"
#include "vendor/vendor.h"

void SerialEvtDeviceContextCleanup(WDFOBJECT Device) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  if (ext->IsCountedSerialPort) {
    --IoGetConfigurationInformation()->SerialCount;
    ext->IsCountedSerialPort = FALSE;
  }
  if (SerialIsRefused(ext)) {
    SerialTraceIgnored(ext->DeviceInstanceNumber, TraceAreaNaming, "the refused-chip name",
                       Serial_WriteFriendlyName(ext, 0));
  }
  SerialUndoExternalNaming(ext);
}
