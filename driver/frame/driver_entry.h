// The driver image's entry point, called by the system's driver loader.
#pragma once

#include "frame/platform.h"

// Creates the framework driver and reads the extra baud rates. IRQL: PASSIVE_LEVEL.
extern "C" DRIVER_INITIALIZE DriverEntry;
