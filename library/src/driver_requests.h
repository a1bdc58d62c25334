// The library's vendor requests to the port driver: synchronous buffered device controls on a
// port handle. Each returns true only when the driver completed the request with success and
// returned the byte count the request calls for.
#pragma once

#include <windows.h>

// The chip type (DriverType, one byte: 0xFF for none).
bool RequestChipType(HANDLE port, BYTE* chip_type);

// Reads `count` bytes of configuration memory from `address` into `data`.
bool ReadConfigurationMemory(HANDLE port, WORD address, BYTE* data, DWORD count);

// Writes configuration memory: `buffer` holds the one-byte start address, then the data.
bool WriteConfigurationMemory(HANDLE port, const BYTE* buffer, DWORD length);

// Sends a request whose answer carries no data.
bool SendRequest(HANDLE port, DWORD code, const BYTE* input, DWORD length);

// Sends a request without input whose answer is `count` bytes.
bool ReceiveRequest(HANDLE port, DWORD code, BYTE* output, DWORD count);
