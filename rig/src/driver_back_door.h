// TEMPORARY: the rig's one way into the QVUART64 driver's private state (why, and what replaces
// it: driver_back_door.cpp). It reads a started port's chip type and refusal flags and sets the
// port's line through the driver's own routines until the serial control requests exist.
#pragma once

#include <cstdint>
#include <optional>

#include "io/irp.h"
#include "serial/serial_ioctl.h"

namespace vx::rig::driver_back_door {

// What the driver's device context records of a port.
struct PortRecord {
  long chip_type = 0;    // the identified chip type (DriverType)
  bool refused = false;  // counterfeit or phased out: the driver serves no data
};

// The record of the port whose framework device is Port (the top of its started stack); empty
// when Port is no framework device.
std::optional<PortRecord> ReadPort(PDEVICE_OBJECT Port);

// The driver's LineControl byte (its 16550 layout) for a line-control record, as the line-control
// request will store it.
uint8_t LineControlByte(const SERIAL_LINE_CONTROL& Line);

// Checks Baud as the baud-rate request does, then stores LineControl and sets the rate, which
// sends the line coding. Caller: a passive context. STATUS_NO_SUCH_DEVICE when Port is no
// framework device.
NTSTATUS SetLine(PDEVICE_OBJECT Port, uint32_t Baud, uint8_t LineControl);

}  // namespace vx::rig::driver_back_door
