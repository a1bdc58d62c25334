// The extended baud-rate table read from the service key at driver entry.
#pragma once

#include "frame/platform.h"

// Reads "ExtBaudrate" from the service key into the driver's extended table.
NTSTATUS SerialReadExtendedBaudTable(PCUNICODE_STRING RegistryPath);
