// The per-device context SERIAL_DEVICE_EXTENSION: one flat record attached to every port device,
// zero-filled at creation. Fields are grouped by the subsystem that owns them.
#pragma once

#include "chip_protocol/authentication.h"
#include "frame/device_context_bits.h"
#include "frame/driver_types.h"
#include "frame/platform.h"
#include "frame/wmi_blocks.h"

inline constexpr ULONG kPortNameChars = 256;
inline constexpr ULONG kAuthAnswerSize = vx::chip_protocol::auth::kAnswerSize;
inline constexpr ULONG kAuthStages = vx::chip_protocol::auth::kStages;
inline constexpr ULONG kUartStateHistory = 12;
inline constexpr ULONG kLocalePathChars = 128;
inline constexpr USHORT kIdentityShortBytes = 256;
inline constexpr USHORT kIdentityLongBytes = 512;

// The 7-byte record of SET_LINE_CODING, in its wire layout (little-endian).
#pragma pack(push, 1)
struct SERIAL_LINE_CODING {
  ULONG dwDTERate;    // rate in bit/s, or a chip divisor code (bit 31 set)
  UCHAR bCharFormat;  // stop bits: 0 = 1, 1 = 1.5, 2 = 2
  UCHAR bParityType;  // 0 none, 1 odd, 2 even, 3 mark, 4 space
  UCHAR bDataBits;    // 5 to 8
};
#pragma pack(pop)
static_assert(sizeof(SERIAL_LINE_CODING) == 7);

// The line coding last handed to the chip. DataBits 0 (never a valid value) means that no line
// coding is known to be in force, so that the next one is sent whatever it holds.
struct SERIAL_LAST_LINE_CODING {
  ULONG Rate;
  ULONG CharFormat;
  ULONG ParityType;
  ULONG DataBits;
};

struct SERIAL_DEVICE_EXTENSION {
  // ---- Framework identity and naming ----
  WDFDEVICE Device;
  PDEVICE_OBJECT DeviceObject;
  UNICODE_STRING DeviceName;
  UNICODE_STRING InterfaceReferenceString;  // never written: the empty reference string
  PDRIVER_OBJECT DriverObject;
  PCWSTR RegistryPath;  // the service key path, NUL-terminated
  ULONG DeviceInstanceNumber;
  BOOLEAN CreatedSymbolicLink;
  // Undo marks, tested and cleared with InterlockedExchange: clean-up runs at PASSIVE_LEVEL and
  // DISPATCH_LEVEL, sometimes at once.
  LONG CreatedSerialCommEntry;
  LONG IsCountedSerialPort;
  ULONG SkipExternalNaming;
  WCHAR PortNameBuffer[kPortNameChars];
  USHORT PortNameLength;
  ULONG CurrentComNumber;
  BOOLEAN bIsRestartUSB_symbolicLinkName;

  // ---- Operating system version, recorded at device creation ----
  ULONG OsMajorVersion;
  ULONG OsMinorVersion;
  ULONG OsBuildNumber;

  // ---- Queues ----
  WDFQUEUE ReadQueue;
  WDFQUEUE WriteQueue;
  WDFQUEUE MaskQueue;
  WDFQUEUE PurgeQueue;

  // ---- Timers and DPC objects ----
  WDFTIMER ReadRequestTotalTimer;
  WDFTIMER ReadRequestIntervalTimer;
  WDFTIMER WriteRequestTotalTimer;
  WDFTIMER ImmediateTotalTimer;
  WDFTIMER XoffCountTimer;
  WDFTIMER LowerRTSTimer;
  WDFDPC CompleteWriteDpc;
  WDFDPC CompleteReadDpc;
  WDFDPC CommErrorDpc;
  WDFDPC CompleteImmediateDpc;
  WDFDPC CommWaitDpc;
  WDFDPC XoffCountCompleteDpc;
  WDFDPC StartTimerLowerRTSDpc;

  // ---- Locks: PortLock is always taken before RxBufferLock ----
  KSPIN_LOCK PortLock;
  KSPIN_LOCK RxBufferLock;

  // ---- USB objects and descriptors ----
  WDFUSBDEVICE UsbDevice;
  WDFUSBINTERFACE UsbInterface;
  WDFUSBPIPE Pipes[PIPE_COUNT];
  USB_DEVICE_DESCRIPTOR DeviceDescriptor;
  ULONG BulkInMaxPacketSize;
  UCHAR InterruptPipeInterval;
  USHORT UART_Interface_wIndex;
  ULONG DeviceRunTimeValue;
  UCHAR ProductStringIndex;
  UCHAR SerialNumberStringIndex;

  // ---- Chip identification ----
  LONG DriverType;
  BOOLEAN IsVornelixChip;
  BOOLEAN IsCompositeIad;
  UCHAR IdRegisters[4];
  USHORT wTemp;
  BOOLEAN OldRs485;
  BOOLEAN NewRs485;
  BOOLEAN IsRs485;
  USHORT DCR0_Ext;

  // ---- Hardware settings from the registry ----
  ULONG ClockRate;
  ULONG SelectiveSuspendIdleSeconds;
  ULONG InitOptions;
  BOOLEAN Disable_InitModemControl;
  BOOLEAN ChangeDTRRTSLevel;
  ULONG TxFifoAmount;

  // ---- Connection and open state ----
  BOOLEAN DeviceConnected;
  BOOLEAN DeviceIsOpened;
  BOOLEAN bIsCreatFileAvailable;
  BOOLEAN ReopenAtD0Entry;

  // ---- Vendor request transport ----
  USHORT ErrorTimes;
  BOOLEAN BulkInPending;
  // Bounds on recycling: none while hardware preparation runs; none again for a chip that fails
  // again right after a cycle (the device key's "VXPortCycled" survives the cycle).
  BOOLEAN Starting;
  USHORT StartupErrorTimes;   // counted failures seen during the last start-up
  BOOLEAN CycledForFailures;  // this start follows a cycle and no counted request succeeded since
  BOOLEAN CyclingRefused;

  // ---- Serial engine state read at start-up ----
  BOOLEAN AP_Open_COM_Port;
  UCHAR FirstBytes[3];
  BOOLEAN LineErrorArmed;

  // ---- Serial request engine: the current request of each kind and the characters accepted
  // for sending and not yet finished (changed under PortLock) ----
  WDFREQUEST CurrentReadRequest;
  WDFREQUEST CurrentWriteRequest;
  WDFREQUEST CurrentMaskRequest;
  WDFREQUEST CurrentPurgeRequest;
  WDFREQUEST CurrentWaitRequest;
  WDFREQUEST CurrentImmediateRequest;
  WDFREQUEST CurrentXoffRequest;
  LONG TotalCharsQueued;

  // ---- Receive ring: allocated at open, freed at close (positions under RxBufferLock) ----
  ULONG USBDriverBufferSize;  // size chosen at open: "VX4810C3", 4096 when absent
  PUCHAR InterruptReadBuffer;
  ULONG BufferSize;
  PUCHAR ReadBufferBase;
  PUCHAR RxWritePos;
  PUCHAR RxLastSlot;
  PUCHAR RxReadPos;
  ULONG CharsInInterruptBuffer;
  ULONG RxFullThreshold;  // fill at which SERIAL_EV_RX80FULL is signalled

  // ---- The current read (changed under PortLock; the positions above under RxBufferLock) ----
  ULONG CharsStillNeeded;        // characters the current read still needs
  LONG LastReadCount;            // count at the last interval check, or SERIAL_COMPLETE_READ_*
  ULONG ReadSinceCheck;          // characters stored into the read's buffer since that check
  LONGLONG IntervalTime;         // read interval time-out, 100 ns units
  PLONGLONG IntervalPollPeriod;  // &IntervalPollShort or &IntervalPollLong
  LONGLONG LastCharTime;         // system time of the last interval progress, 100 ns units

  // ---- The current write on the bulk-out pipe ----
  ULONG WriteRemaining;     // bytes of the current write not yet acknowledged
  PUCHAR WriteNextByte;     // next byte of the current write to send
  ULONG BulkOutLength;      // bytes of the current write's transfer in flight; 0 when none
  ULONG WriteSequence;      // tag of the current write's transfers (a new one per hand-over)
  LONG BulkOutInFlight;     // bulk-out transfers sent and not yet completed, of every purpose
  UCHAR ImmediateChar;      // the character of the current immediate-character request
  ULONG ImmediateSequence;  // tag of the current immediate character's transfer
  LONG XoffCountRemaining;  // characters the counting XOFF counter still waits for; 0: none

  // ---- Port settings and state reset at open ----
  UCHAR DataBitsMask;
  UCHAR LsrMstEscape;
  ULONG RxFifo;
  ULONG TxFifo;
  ULONG SupportedBauds;
  LONGLONG IntervalPollShort;    // 100 ns units, relative (negative)
  LONGLONG IntervalPollLong;     // 100 ns units, relative (negative)
  LONGLONG IntervalPollCutover;  // 100 ns units
  SERIAL_CHARS PortChars;
  SERIAL_TIMEOUTS PortTimeouts;
  ULONG IsrWaitMask;
  ULONG EventHistory;
  PULONG WaitResultSlot;  // the pending wait's result word; NULL when none waits
  BOOLEAN XOffReceived;
  BOOLEAN BulkOutHold;
  BOOLEAN XonSent;
  BOOLEAN XoffSent;
  BOOLEAN WaitWakeEnabled;
  SERIALPERF_STATS PerfStats;

  // ---- Modem control, break and the transmit-toggle RTS ----
  UCHAR ModemControl;        // last DTR (bit 0) and RTS (bit 1) state the chip accepted
  LONG LowerRtsPending;      // lower-RTS attempts under way
  BOOLEAN TransmitterEmpty;  // the transmitter was last seen with nothing left to send

  // ---- RTS-to-CTS round-trip measurement (its steps run under PortLock; the open clears it) ----
  BOOLEAN RtsCtsPhase1;   // waiting for the UART state after RTS was lowered
  BOOLEAN RtsCtsPhase2;   // waiting for the UART state after RTS was raised again
  ULONG RtsCtsTime1;      // microseconds
  ULONG RtsCtsTime2;      // microseconds
  ULONG RtsCtsRoundTrip;  // max(RtsCtsTime1, RtsCtsTime2) + 500, at most 5000; 0: not measured
  LARGE_INTEGER RtsCtsPhase1Start;  // performance-counter stamps
  LARGE_INTEGER RtsCtsPhase1End;
  LARGE_INTEGER RtsCtsPhase2Start;
  LARGE_INTEGER RtsCtsPhase2End;
  LARGE_INTEGER RtsCtsFrequency;  // counts per second
  ULONG ModemStatusDelay;         // us: the wait of the last modem-status request on a later chip

  // ---- Line errors and hand-flow settings (the error-abort rule reads both) ----
  ULONG LineErrors;          // SERIAL_ERROR_ bits recorded by the receive path
  SERIAL_HANDFLOW HandFlow;  // set by the hand-flow control request

  // ---- Line coding and baud rate ----
  UCHAR LineControl;  // 16550 line-control layout, set by the line-control request
  SERIAL_LINE_CODING LineCoding;
  SERIAL_LAST_LINE_CODING LastLineCoding;
  SERIAL_LAST_LINE_CODING LastFailedLineCoding;  // DataBits 0: the last one sent did not fail
  BOOLEAN LineCodingSent;
  ULONG CurrentBaud;
  BOOLEAN UseExtBaud;
  ULONG MaxBulkOutLength;

  // ---- Handshakes and holds ----
  BOOLEAN HWCTSEnabled;
  BOOLEAN HWDSREnabled;
  BOOLEAN HWRTSEnabled;
  ULONG TXHolding;      // SERIAL_TX_ bits; changed under PortLock
  ULONG RXHolding;      // SERIAL_RX_ bits; changed under PortLock
  USHORT UARTState;     // last modem and line state from the interrupt pipe
  USHORT UARTStateOld;  // the state the last modem update started from

  // ---- Chip registers: DCR shadow, GPIO shadows, configuration memory ----
  UCHAR DcrShadow[3];
  BOOLEAN DcrRs485Mode;
  UCHAR GP23ConfigShadow;     // GP2 (bits 0-1) and GP3 (bits 2-3) directions as last sent
  UCHAR GP23DataShadow;       // GP2 (bit 0) and GP3 (bit 1) levels
  UCHAR GP4567ConfigShadow;   // GP4-GP7 directions, two bits each, as last sent
  UCHAR GPIO_4567_Data;       // GP4-GP7 levels (bits 0-3) as last read or written
  UCHAR GP4567SetData;        // GP4-GP7 levels as last written: the next set-value's base
  USHORT GPIO12ConfigShadow;  // whole-port pin n direction in bit n (n = 0-13) as last sent
  USHORT GPIO12DataShadow;    // whole-port pin n level in bit n, as last read or written
  USHORT Conf_GPIO_0123_Data;
  BOOLEAN GPIO_0123_Found;
  UCHAR EepromStatus;       // classic EEPROM status, last read
  UCHAR OtpStatus;          // Y-generation OTP status, last read
  UCHAR Eeprom24C02Status;  // Y-generation external 24C02 status, last read
  BOOLEAN bIsOTPChangeFriendlyName;
  BOOLEAN bIsOTPChangePortName;
  USHORT OTP_TargetComNumber;

  // ---- Identity strings and COM renaming ----
  // Counted strings over the buffers below: MaximumLength is the buffer's capacity (set at device
  // creation), Length the text's bytes without its NUL; the text is always NUL-terminated.
  UNICODE_STRING SerialNumberString;
  UNICODE_STRING ProductString;
  UNICODE_STRING DeviceIdString;
  UNICODE_STRING InstanceIdString;
  UNICODE_STRING HardwareKeyPath;  // the device's key below ...\CurrentControlSet\Enum
  UNICODE_STRING ProductName_OLD;  // FriendlyName as found in the registry
  UNICODE_STRING ProductName_NEW;  // ProductString + " (" + port name + ")"
  UNICODE_STRING DriverDescName;
  UNICODE_STRING NewPortName;
  WCHAR SerialNumberChars[kIdentityShortBytes / sizeof(WCHAR)];
  WCHAR ProductChars[kIdentityShortBytes / sizeof(WCHAR)];
  WCHAR DeviceIdChars[kIdentityLongBytes / sizeof(WCHAR)];
  WCHAR InstanceIdChars[kIdentityLongBytes / sizeof(WCHAR)];
  WCHAR HardwareKeyPathChars[kIdentityLongBytes / sizeof(WCHAR)];
  WCHAR ProductNameOldChars[kIdentityLongBytes / sizeof(WCHAR)];
  WCHAR ProductNameNewChars[kIdentityLongBytes / sizeof(WCHAR)];
  WCHAR DriverDescChars[kIdentityLongBytes / sizeof(WCHAR)];
  WCHAR NewPortNameChars[kIdentityLongBytes / sizeof(WCHAR)];
  BOOLEAN DidIidFromRegistry;  // SymbolicName could be read
  USHORT TargetCOMNnumber;     // the COM number option byte 0xDF asks for
  ULONG InUseCOMNnumber;       // COM number of the last SERIALCOMM value read
  ULONG NextTargetCOMNnumber;  // the free number chosen when the COM name was taken
  BOOLEAN IsChangePortNumber;  // TargetCOMNnumber is free
  BOOLEAN IsReWriteProductName;

  // ---- Chip support policy and genuineness ----
  BOOLEAN bIsFakeQR;
  BOOLEAN bIsFakeQN;
  BOOLEAN QNonWin810;
  USHORT UARTStateHistory[kUartStateHistory];
  ULONG UART_UARTSTATE_COUNTER;
  ULONG OSLangID;
  PCWSTR NotGenuineMessage;
  PCWSTR PhasedOutMessage;
  WCHAR LocaleIdPath[kLocalePathChars];
  vx::chip_protocol::auth::RunPlan AuthPlan;
  UCHAR AuthExpected[kAuthStages][kAuthAnswerSize];
  UCHAR AuthAnswer[kAuthStages][kAuthAnswerSize];
  BOOLEAN AuthStageMarked[kAuthStages];

  // ---- WMI data blocks ----
  SERIAL_WMI_COMM_DATA WmiCommData;
  SERIAL_WMI_HW_DATA WmiHwData;
  SERIAL_WMI_PERF_DATA WmiPerfData;
  SERIAL_COMMPROP_BLOCK WmiCommProperties;
};
using PSERIAL_DEVICE_EXTENSION = SERIAL_DEVICE_EXTENSION*;

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(SERIAL_DEVICE_EXTENSION, SerialGetDeviceExtension);

// TRUE when any refusal flag of the support policy is set.
inline BOOLEAN SerialIsRefused(const SERIAL_DEVICE_EXTENSION* Ext) {
  return Ext->bIsFakeQR || Ext->bIsFakeQN || Ext->QNonWin810;
}
