// The chip command layer: what the other subsystems may call. Every USB control request to the
// chip goes through here (the transport's outcome rules apply to each), and so do the bulk
// transfers of the data paths. Routines that send synchronously require PASSIVE_LEVEL; the
// transport sends asynchronously at APC_LEVEL and DISPATCH_LEVEL where a routine allows it.
#pragma once

#include "frame/device_context.h"

// ======== Transport ========

// Pool tag "COMX": the characters C, O, M, X in that order in memory.
inline constexpr ULONG kSerialPoolTag = PoolTag("COMX");

// Standard bmRequestType values of the requests the driver sends.
inline constexpr UCHAR kRequestTypeVendorIn = 0xC0;
inline constexpr UCHAR kRequestTypeVendorOut = 0x40;
inline constexpr UCHAR kRequestTypeClassInterfaceOut = 0x21;
inline constexpr UCHAR kRequestTypeClassInterfaceIn = 0xA1;
inline constexpr UCHAR kRequestTypeStandardDevice = 0x00;

// Classic register access: bRequest 0x01.
inline constexpr UCHAR kClassicRegisterRequest = 0x01;

// Builds a setup packet from its five fields. IRQL: any.
void SerialBuildSetupPacket(PWDF_USB_CONTROL_SETUP_PACKET Packet, UCHAR RequestType, UCHAR Request,
                            USHORT Value, USHORT Index, USHORT Length);

// Sends one control transfer: synchronously with a 150 ms time-out at PASSIVE_LEVEL,
// asynchronously at APC_LEVEL and DISPATCH_LEVEL (a write's data stage copied into memory the
// transfer owns; BytesTransferred 0), and refuses with STATUS_INVALID_LEVEL above, and for a
// data stage to be read anywhere above PASSIVE_LEVEL.
NTSTATUS UsbTargetDeviceSendControlTransfer(WDFUSBDEVICE UsbDevice,
                                            PWDF_USB_CONTROL_SETUP_PACKET SetupPacket,
                                            WDFMEMORY Memory, PULONG BytesTransferred);

// A control transfer whose only outcome rule is the gone-device rule: the chip command layer's
// "direct" requests. The data stage, if any, wraps Buffer.
NTSTATUS SerialUSB_DirectTransfer(PSERIAL_DEVICE_EXTENSION Ext, UCHAR RequestType, UCHAR Request,
                                  USHORT Value, USHORT Index, PVOID Buffer, USHORT Length,
                                  PULONG BytesTransferred);

// Vendor read (0xC0). BytesRead is what arrived (never more than Length) on success and 0
// otherwise. Label names the request in the trace.
NTSTATUS VXUSB_VENDOR_GET(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request, USHORT Value,
                          USHORT Index, BOOLEAN CountFailures, PVOID Buffer, USHORT Length,
                          PULONG BytesRead);
// For a read that needs a fixed size: a successful answer shorter than Needed is the failure
// STATUS_DEVICE_PROTOCOL_ERROR; any other outcome is Status. IRQL: any.
NTSTATUS SerialUSB_RequireLength(NTSTATUS Status, ULONG Transferred, ULONG Needed);
// Vendor write (0x40) without a data stage.
NTSTATUS VXUSB_VENDOR_SET(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request, USHORT Value,
                          USHORT Index, BOOLEAN CountFailures);
// Vendor writes with data: the low bytes of 16-bit elements (at most kWpDataStagingSize of them),
// a byte buffer that may be empty, and a byte buffer of at least one byte.
inline constexpr USHORT kWpDataStagingSize = 767;
NTSTATUS VXUSB_VENDOR_WP_Data(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request,
                              USHORT Value, USHORT Index, const USHORT* Elements, USHORT Count,
                              BOOLEAN CountFailures);
NTSTATUS VXUSB_VENDOR_WP_Data_M1(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request,
                                 USHORT Value, USHORT Index, const UCHAR* Bytes, USHORT Count,
                                 BOOLEAN CountFailures);
NTSTATUS VXUSB_VENDOR_WP_Data_M2(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request,
                                 USHORT Value, USHORT Index, const UCHAR* Bytes, USHORT Count,
                                 BOOLEAN CountFailures);

// The outcome rules applied after every vendor request: a gone device is marked and cleaned up;
// counted STATUS_UNSUCCESSFUL answers recycle the port from the third on.
void SerialUSB_ApplyOutcomeRules(PSERIAL_DEVICE_EXTENSION Ext, NTSTATUS Status,
                                 BOOLEAN CountFailures);
// The recycle of the outcome rules, within its bounds: never while hardware preparation runs,
// never above PASSIVE_LEVEL, and not again for a chip that fails again right after a cycle for
// failures (the port is then left as it is, with a trace record). IRQL: <= DISPATCH_LEVEL.
void SerialUSB_RecycleForFailures(PSERIAL_DEVICE_EXTENSION Ext);
// A counted request succeeded: a chip that came back from a cycle works again, so its mark goes.
void SerialUSB_NoteCountedSuccess(PSERIAL_DEVICE_EXTENSION Ext);
// The gone-device rule alone.
void SerialUSB_NoteDeviceGone(PSERIAL_DEVICE_EXTENSION Ext, NTSTATUS Status);

// Stops all pipes and cycles the USB port, unless the device is composite or already gone.
// IRQL: PASSIVE_LEVEL.
void ReCycle_VX4810_USB_Port(PSERIAL_DEVICE_EXTENSION Ext);
// The device key's mark of a cycle for failures: set just before such a cycle, read when the chip
// comes back (TRUE: this start follows one), cleared by the first counted request that succeeds
// after it. IRQL: PASSIVE_LEVEL.
BOOLEAN SerialUSB_ReadCycleMark(PSERIAL_DEVICE_EXTENSION Ext);
// Asks the hub whether the device is still attached. IRQL: PASSIVE_LEVEL.
NTSTATUS Check_VXdeviceIsConnected(PSERIAL_DEVICE_EXTENSION Ext);

// What a bulk transfer was sent for: the caller's tag, read back by its completion routine.
struct BULK_TRANSFER_CONTEXT {
  ULONG Tag;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(BULK_TRANSFER_CONTEXT, SerialGetTransferContext);
// The tag of a transfer whose completion needs none (the bulk-in chain).
inline constexpr ULONG kNoTransferTag = 0;

// Sends one bulk transfer without waiting: pipe PIPE_BULK_OUT copies Buffer, PIPE_BULK_IN reads
// Length bytes (a length of 0 counts as 1); Tag goes with the transfer to its completion routine.
// A chip marked counterfeit sends nothing (success). IRQL: <= DISPATCH_LEVEL.
NTSTATUS SerialUSB_AsyncTransfer(PSERIAL_DEVICE_EXTENSION Ext, ULONG PipeIndex, PVOID Buffer,
                                 ULONG Length, ULONG Tag);
// The two halves of SerialUSB_AsyncTransfer, for a caller that copies the data under a lock and
// sends after releasing it (a send may complete the transfer in the caller's context): Build
// makes the formatted request, Send sends it, deleting it when it cannot be sent. IRQL: <=
// DISPATCH_LEVEL.
NTSTATUS SerialUSB_BuildTransfer(PSERIAL_DEVICE_EXTENSION Ext, ULONG PipeIndex, PVOID Buffer,
                                 ULONG Length, ULONG Tag, WDFREQUEST* Transfer);
NTSTATUS SerialUSB_SendTransfer(PSERIAL_DEVICE_EXTENSION Ext, ULONG PipeIndex, WDFREQUEST Transfer);
// Synchronous bulk and interrupt transfers for test tools, each given up after 1 s with
// STATUS_IO_TIMEOUT. IRQL: PASSIVE_LEVEL.
NTSTATUS SerialUSB_ReadBulk(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                            PULONG BytesRead);
NTSTATUS SerialUSB_ReadInterrupt(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                 PULONG BytesRead);
NTSTATUS SerialUSB_WriteBulk(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length);
// Resets the upstream (TRUE) or downstream data pipe inside the chip.
NTSTATUS SerialUSB_ResetDataPipe(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN Upstream);

// Spins on the performance counter for the given microseconds; Label names the wait. IRQL:
// <= DISPATCH_LEVEL.
void KeDelay_ms_us(ULONG Microseconds, PCSTR Label);

// Non-paged pool with the driver's tag. IRQL: <= DISPATCH_LEVEL.
PVOID SerialAllocatePool(SIZE_T Size);
void SerialFreePool(PVOID Block);

// ======== Line coding and baud rate ========

// Rates reported to applications with their SERIAL_BAUD_ bit, closed by 0xFFFFFFFF with
// SERIAL_BAUD_USER.
struct SETTABLE_BAUD_ROW {
  ULONG Rate;
  ULONG Bit;
};
inline constexpr ULONG kSettableBaudRows = 19;
extern const SETTABLE_BAUD_ROW SettableBaudTable[kSettableBaudRows + 1];

// Fills the extra-rate table from "ExtBaudrate" under the driver's registry path; a missing value
// leaves it empty. Returns the status of the registry query. IRQL: PASSIVE_LEVEL.
NTSTATUS SerialUSB_RegReadExtBaudrate(PCUNICODE_STRING RegistryPath);

// Sets the chip's rate by the rules of its chip type and sends the line coding; sets CurrentBaud,
// the comm-information rate and MaxBulkOutLength, then waits 10 ms. Rate 0 and any level above
// PASSIVE_LEVEL: STATUS_SUCCESS, nothing changed.
NTSTATUS SerialUSB_SetBaud(PSERIAL_DEVICE_EXTENSION Ext, ULONG Rate);
// The baud-rate request's range check: STATUS_SUCCESS or STATUS_INVALID_PARAMETER. IRQL: any.
NTSTATUS SerialUSB_CheckBaudRateRange(PSERIAL_DEVICE_EXTENSION Ext, ULONG Rate);
// Builds the character format from LineControl and sends SET_LINE_CODING unless the same line
// coding was sent successfully last time. A failure is counted, except the same line coding
// refused again right after its last refusal. IRQL: PASSIVE_LEVEL.
NTSTATUS SerialUSB_SetLineControl(PSERIAL_DEVICE_EXTENSION Ext);

// ======== Flow-control and line registers ========
// The handshake operations always report STATUS_SUCCESS once past their chip-type check: a
// failed register write keeps the shadow value and feeds the port-recycle accounting.
// IRQL: PASSIVE_LEVEL; locks: the hold changes take PortLock.

// Reads DCR n (0-2) into DcrShadow[n]; keeps the shadow when the read fails. Always TRUE.
BOOLEAN SerialUSB_GetDCR(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Register);
// Writes DcrShadow[n] to DCR n. Always TRUE.
BOOLEAN SerialUSB_SetDCR(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Register);

// CTS output handshake on or off; sets HWCTSEnabled and the SERIAL_TX_CTS hold.
NTSTATUS SerialUSB_SetHWCTS(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN On);
// DSR output handshake on or off; sets HWDSREnabled and the SERIAL_TX_DSR hold. Not on chip
// types 1, 2 and 7.
NTSTATUS SerialUSB_SetHWDSR(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN On);
// RTS input handshake on or off; sets HWRTSEnabled. Not below chip type 2.
NTSTATUS SerialUSB_SetHWRTS(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN On);
// XON/XOFF flow control in the chip on or off (the CTS and DSR settings are re-applied when it is
// switched off). Nothing is sent when DCR0_Ext marks the chip as wired for RS-485. Not below
// chip type 2.
NTSTATUS SerialUSB_SetXonXoffState(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN On);
// The XON and XOFF characters. Not below chip type 2.
NTSTATUS SerialUSB_SetXonXoffSymbol(PSERIAL_DEVICE_EXTENSION Ext, UCHAR XonChar, UCHAR XoffChar);
// The receive threshold of the chip's flow control. Not below chip type 2.
NTSTATUS SerialUSB_SetFlowThreshold(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Threshold);

// Applies a new hand flow: the output handshakes, DTR and RTS control (with the input holds of
// the DTR and RTS handshakes against the receive ring's fill), transmit toggle, and XON/XOFF in
// both directions (the XOFF or XON character sent once when an input hold starts or ends). While
// the port is open only the changed settings are applied; when it is closed all are. HandFlow
// takes the new settings. IRQL: PASSIVE_LEVEL; not serialised with the receive path's holds (the
// control path runs one at a time).
void SerialSetupNewHandFlow(PSERIAL_DEVICE_EXTENSION Ext, const SERIAL_HANDFLOW* NewHandFlow);

// Writes Value to the chip-identity register.
NTSTATUS VX4810_SetVornelixChip(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Value);
// Reads the chip-identity register (2 bytes) into Buffer: the transfer's failure as it is (a short
// answer: STATUS_DEVICE_PROTOCOL_ERROR), STATUS_NO_MEMORY when the first byte read is not
// Expected.
NTSTATUS SerialUSB_CheckVornelixChip(PSERIAL_DEVICE_EXTENSION Ext, PUCHAR Buffer, PULONG BytesRead,
                                     UCHAR Expected);

// Raw requests of the vendor and control paths. Classic register read (0xC0, 0x01) with wValue
// taken from the first word of Buffer (zero-extended when Length is 1); the data (Length bytes,
// 1 or more) overwrites Buffer. A missing buffer: STATUS_NO_MEMORY, 0 bytes; Length 0:
// STATUS_INVALID_PARAMETER.
NTSTATUS SerialUSB_GetCMD(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                          PULONG BytesRead);
NTSTATUS SerialUSB_GetEncap(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                            PULONG BytesRead);
// Classic register write (0x40, 0x01) of Words[0] (wValue) and Words[1] (wIndex). A missing
// buffer: STATUS_INVALID_PARAMETER.
NTSTATUS SerialUSB_SetCMD(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);
NTSTATUS SerialUSB_SendEncap(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);
// SET_CONTROL_LINE_STATE with the caller's word as wValue.
NTSTATUS SerialUSB_SendCtrlState(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* State);
// SEND_BREAK: 0xFFFF starts a break, 0 ends it.
NTSTATUS SerialUSB_SetBreak(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN On);
// SET_COMM_FEATURE, abstract state, with the caller's word as its 2-byte data stage.
NTSTATUS SerialUSB_SetFeature(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Feature);

// ======== Configuration memory ========
// The classic configuration EEPROM behind the register pairs 0x03/0x04 (addresses 0-255) and
// 0x0E/0x0F (256 and up). IRQL: PASSIVE_LEVEL.

// One counted read of the status register into Buffer (1 byte).
NTSTATUS SerialUSB_EEPROM_ReadStatus(PSERIAL_DEVICE_EXTENSION Ext, PUCHAR Buffer, PULONG BytesRead);
// Reads Length bytes from the address held in the buffer's first 16-bit word (the buffer holds at
// least two bytes); the data replaces the address. Every byte is attempted; the result is the
// first failure, if any, and the byte count is Length on success and 0 otherwise.
NTSTATUS SerialUSB_EEPROM_ReadData(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                   PULONG BytesRead);
// Reads Length (1 or 2) bytes at Address through wTemp; wTemp holds the data afterwards.
NTSTATUS SerialUSB_EEPROM_ReadWord(PSERIAL_DEVICE_EXTENSION Ext, USHORT Address, ULONG Length);
// Reads option bytes 0xCF and 0xDE: bIsOTPChangeFriendlyName and bIsOTPChangePortName.
NTSTATUS VX4810Q_Get_CN_PS_Flag(PSERIAL_DEVICE_EXTENSION Ext);
// Reads option byte 0xDF into OTP_TargetComNumber.
NTSTATUS VX4810Q_Get_OTP_CN(PSERIAL_DEVICE_EXTENSION Ext);

// ======== Pins ========
// IRQL: PASSIVE_LEVEL.

// GP2/GP3 direction (register 0x0C) and level (register 0x0D); the Q-generation register set.
NTSTATUS VX4810Q_GP23SetConfig(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Value);
NTSTATUS VX4810Q_GP23SetData(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Value);
// TRUE when configuration memory holds a GPIO 0-3 block (marker 0x7B at 0xFC or 0xFE); types with
// the start-up GPIO rule only. Stores the configuration byte in Conf_GPIO_0123_Data.
BOOLEAN VX4810Q_CheckGPIO_0123(PSERIAL_DEVICE_EXTENSION Ext);
// Applies the block found by VX4810Q_CheckGPIO_0123 to DCR1 (GP0, GP1) and the GP2/GP3 registers.
void VX4810Q_SetGPIO_0123(PSERIAL_DEVICE_EXTENSION Ext);
