// TEMPORARY BACK DOOR into the QVUART64 driver's private state; the only rig file that includes
// the driver's private headers.
//
// Why: the rig shows a started port's chip type and whether the driver refuses the chip, and sets
// a port's rate and format for `vxhost --line`, but the driver does not serve the requests that
// would carry these yet (the friendly name shows a refusal only once the renaming is built, and
// then only after an application closed the port). So this file casts the port's framework
// device to the driver's device context, reads its fields, encodes a line-control record in the
// driver's LineControl layout, writes LineControl and calls the driver's
// SerialUSB_CheckBaudRateRange and SerialUSB_SetBaud directly, standing in for the line-control
// and baud-rate requests.
//
// What replaces it: the vendor request that reports the chip type; the refusal message in the
// friendly name (the rig already shows it from the registry); and for the line, the rig opens the
// port and sets it through the Win32 communications API like any application once the
// line-control request is served. Then this file goes.
#include "driver_back_door.h"

#include <iterator>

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
  return PortRecord{ext->DriverType, SerialIsRefused(ext) != FALSE};
}

uint8_t LineControlByte(const SERIAL_LINE_CONTROL& Line) {
  // By SERIAL_LINE_CONTROL parity, NO_PARITY to SPACE_PARITY.
  static constexpr UCHAR kParityBits[] = {SERIAL_NONE_PARITY, SERIAL_ODD_PARITY, SERIAL_EVEN_PARITY,
                                          SERIAL_MARK_PARITY, SERIAL_SPACE_PARITY};
  UCHAR parity = Line.Parity < std::size(kParityBits) ? kParityBits[Line.Parity] : 0;
  UCHAR stop = Line.StopBits == STOP_BIT_1 ? 0 : SERIAL_STOP_MASK;
  return static_cast<uint8_t>(((Line.WordLength - 5) & SERIAL_DATA_LENGTH_MASK) | stop | parity);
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
