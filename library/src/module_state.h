// The library's module state: one instance per process, created fresh at process attach.
#pragma once

#include <windows.h>

struct ModuleState {
  // The port opened by VX4810_OpenEEPROM, for the identity functions without a handle.
  HANDLE port = INVALID_HANDLE_VALUE;
  // Non-zero when the platform is of the NT family: the device path is built from the port name.
  DWORD nt = 0;
  // The chip type last reported by the driver.
  BYTE chip_type = 0;
  // The identity-image layout last probed (ImageLayout).
  DWORD layout = 0;
  // The clock/LED drive configuration last sent to the chip (PinShadow bits), shared by all
  // handles: it models one chip's configuration.
  DWORD pin_shadow = 0;
};

// The calling process's module state. Defined by the build's process-attach glue: the Windows
// DLL keeps one static instance; the host build keeps one per simulated machine.
ModuleState& CurrentModuleState();
