// Host-side views of the framework for the I/O manager and tests (standard library allowed).
#pragma once

#include <cstdint>
#include <vector>

#include "io/irp.h"
#include "machine/clock.h"

namespace vx::wdf {

// Answers a WMI query-instance request for the device whose functional device object is `fdo`:
// STATUS_WMI_GUID_NOT_FOUND-like STATUS_NOT_FOUND without an instance of the class, and
// STATUS_BUFFER_TOO_SMALL without calling the driver when `buffer_size` is below the instance's
// minimum. `out` receives the bytes the driver reported as used.
NTSTATUS QueryWmiInstance(PDEVICE_OBJECT fdo, const GUID& guid, uint32_t buffer_size,
                          std::vector<uint8_t>* out);

// Power view of a framework device (by its functional device object).
struct DevicePowerView {
  bool started = false;
  bool in_d0 = false;
  bool idle_enabled = false;
  machine::Ticks idle_timeout = 0;
  long stop_idle = 0;
};
DevicePowerView PowerView(PDEVICE_OBJECT fdo);

}  // namespace vx::wdf
