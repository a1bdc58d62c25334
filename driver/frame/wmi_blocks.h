// Data blocks of the standard serial WMI classes, in their published layouts. The frame registers
// the instances; the serial engine keeps the blocks up to date.
#pragma once

#include "frame/platform.h"

struct SERIAL_WMI_COMM_DATA {  // MSSerial_CommInfo
  ULONG BaudRate;
  ULONG BitsPerByte;
  ULONG Parity;
  BOOLEAN ParityCheckEnable;
  ULONG StopBits;
  ULONG XoffCharacter;
  ULONG XoffXmitThreshold;
  ULONG XonCharacter;
  ULONG XonXmitThreshold;
  ULONG MaximumBaudRate;
  ULONG MaximumOutputBufferSize;
  ULONG MaximumInputBufferSize;
  BOOLEAN Support16BitMode;
  BOOLEAN SupportDTRDSR;
  BOOLEAN SupportIntervalTimeouts;
  BOOLEAN SupportParityCheck;
  BOOLEAN SupportRTSCTS;
  BOOLEAN SupportXonXoff;
  BOOLEAN SettableBaudRate;
  BOOLEAN SettableDataBits;
  BOOLEAN SettableFlowControl;
  BOOLEAN SettableParity;
  BOOLEAN SettableParityCheck;
  BOOLEAN SettableStopBits;
  BOOLEAN IsBusy;
};
static_assert(sizeof(SERIAL_WMI_COMM_DATA) == 64);

struct SERIAL_WMI_HW_DATA {  // MSSerial_HardwareConfiguration
  ULONG IrqNumber;
  ULONG IrqVector;
  ULONG IrqLevel;
  ULONG_PTR IrqAffinity;
  ULONG InterruptType;
  ULONG_PTR BaseIOAddress;
};
static_assert(sizeof(SERIAL_WMI_HW_DATA) == 40);

struct SERIAL_WMI_PERF_DATA {  // MSSerial_PerformanceInformation
  ULONG ReceivedCount;
  ULONG TransmittedCount;
  ULONG FrameErrorCount;
  ULONG SerialOverrunErrorCount;
  ULONG BufferOverrunErrorCount;
  ULONG ParityErrorCount;
};
static_assert(sizeof(SERIAL_WMI_PERF_DATA) == 24);

// MSSerial_CommProperties: the record of the properties request followed by one 32-bit word
// that the query always reports as 0.
struct SERIAL_COMMPROP_BLOCK {
  SERIAL_COMMPROP Properties;
  ULONG Trailer;
};
static_assert(sizeof(SERIAL_COMMPROP_BLOCK) == 68);
