// TEMPORARY BACK DOOR into the QVUART64 driver's private state; the only rig file that includes
// the driver's private headers.
//
// Why: the rig shows what a started port's device context records (its device object, chip type
// and whether the chip is refused) and sets a port's rate and format for `vxhost --line`, but the
// driver does not serve the requests that would carry these yet. So this file casts the port's
// framework device to the driver's device context, reads its fields, writes LineControl and calls
// the driver's SerialUSB_CheckBaudRateRange and SerialUSB_SetBaud directly, standing in for the
// line-control and baud-rate requests.
//
// What replaces it: once the serial control requests (baud rate, line control) and the vendor
// request that reports the chip type exist, the rig opens the port and sends them through the
// file service like any application, and this file goes.
#include "driver_back_door.h"

#include "chip/chip.h"
#include "frame/device_context.h"

namespace vx::rig::driver_back_door {

namespace {

PSERIAL_DEVICE_EXTENSION ContextOf(PDEVICE_OBJECT Port) {
  WDFDEVICE device = WdfWdmDeviceGetWdfDeviceHandle(Port);
  return device == nullptr ? nullptr : SerialGetDeviceExtension(device);
}

}  // namespace

std::optional<PortRecord> ReadPort(PDEVICE_OBJECT Port) {
  PSERIAL_DEVICE_EXTENSION ext = ContextOf(Port);
  if (ext == nullptr) return std::nullopt;
  return PortRecord{ext->DeviceObject, ext->DriverType, SerialIsRefused(ext) != FALSE};
}

NTSTATUS SetLine(PDEVICE_OBJECT Port, uint32_t Baud, uint8_t LineControl) {
  PSERIAL_DEVICE_EXTENSION ext = ContextOf(Port);
  if (ext == nullptr) return STATUS_NO_SUCH_DEVICE;
  NTSTATUS status = SerialUSB_CheckBaudRateRange(ext, Baud);
  if (!NT_SUCCESS(status)) return status;
  ext->LineControl = LineControl;
  return SerialUSB_SetBaud(ext, Baud);
}

}  // namespace vx::rig::driver_back_door
