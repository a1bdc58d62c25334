// Loading a driver as the service control manager and the I/O manager do: the service key, the
// driver object, and the call of DriverEntry. Host-side.
#pragma once

#include <string>

#include "io/io.h"

namespace vx::io {

struct ServiceSettings {
  uint32_t type = 1;            // SERVICE_KERNEL_DRIVER
  uint32_t start = 3;           // SERVICE_DEMAND_START: loaded when a device needs it
  uint32_t error_control = 1;   // SERVICE_ERROR_NORMAL
  std::u16string display_name;  // empty: the service name
};

// Creates (or keeps) the service key \Registry\Machine\System\CurrentControlSet\Services\<service>
// with Type, Start, ErrorControl, ImagePath and DisplayName, creates the driver object
// \Driver\<service> and calls `entry` with it and the service key path, in the calling passive
// context. On success *driver receives the driver object; on failure the driver object is
// deleted and the status of DriverEntry is returned.
NTSTATUS LoadDriver(const std::u16string& service, PDRIVER_INITIALIZE entry, PDRIVER_OBJECT* driver,
                    const ServiceSettings& settings = {});

// Calls DriverUnload when the driver set one, then deletes the driver object. The driver's
// devices must be gone.
void UnloadDriver(PDRIVER_OBJECT driver);

// \Registry\Machine\System\CurrentControlSet\Services\<service>
std::u16string ServiceKeyPath(const std::u16string& service);

}  // namespace vx::io
