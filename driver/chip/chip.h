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
// A chip the state watch marked counterfeit (bIsFakeQR) sends nothing: STATUS_NO_SUCH_DEVICE, as
// from both halves below. IRQL: <= DISPATCH_LEVEL.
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
// One operation per access to the chips' non-volatile memories. IRQL: PASSIVE_LEVEL; no lock.
// Common rules: a missing buffer gives STATUS_NO_MEMORY (reads, byte count 0) or
// STATUS_INVALID_PARAMETER (writes) before anything else is tested. Reads report the bytes that
// arrived on success and 0 on failure. Multi-request operations stop at the first failure and
// return it (reads then report 0 bytes). A busy poll that still reads busy after
// kMemoryBusyPollLimit polls (the 24C02's, which does not wait between polls: after 50 ms) ends
// the operation with STATUS_IO_TIMEOUT.
inline constexpr ULONG kMemoryBusyPollLimit = 64;

// -- Classic configuration EEPROM: register pairs 0x03/0x04 (addresses 0-255) and 0x0E/0x0F
// (256 and up), status register 0x04 read as 0x8484. Addresses end at kEepromLastAddress. --
inline constexpr ULONG kEepromLastAddress = 0x1FF;

// Waits 2 ms (chip type 4) or 5 ms, then reads the status into EepromStatus; TRUE when the read
// succeeded and bit 0 (busy) is set.
BOOLEAN SerialUSB_EEPROM_IsBusy(PSERIAL_DEVICE_EXTENSION Ext);
// One counted read of the status register into Buffer (1 byte).
NTSTATUS SerialUSB_EEPROM_ReadStatus(PSERIAL_DEVICE_EXTENSION Ext, PUCHAR Buffer, PULONG BytesRead);
// Reads Length bytes from the address held in the buffer's first 16-bit word (the buffer holds at
// least two bytes); the data replaces the address. Stops at the first failure: its status, 0
// bytes.
NTSTATUS SerialUSB_EEPROM_ReadData(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                   PULONG BytesRead);
// Writes bytes 1 to Length - 1 of Buffer to the addresses from byte 0 on, one uncounted request
// each after a busy poll; Length 1 sends nothing (success). A range past kEepromLastAddress:
// STATUS_INVALID_PARAMETER, nothing sent. Stops at the first failure.
NTSTATUS SerialUSB_EEPROM_Write(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length);
// Reads Length (1 or 2) bytes at Address through wTemp; wTemp holds the data afterwards.
NTSTATUS SerialUSB_EEPROM_ReadWord(PSERIAL_DEVICE_EXTENSION Ext, USHORT Address, ULONG Length);
// Reads option bytes 0xCF and 0xDE: bIsOTPChangeFriendlyName and bIsOTPChangePortName.
NTSTATUS VX4810Q_Get_CN_PS_Flag(PSERIAL_DEVICE_EXTENSION Ext);
// Reads option byte 0xDF into OTP_TargetComNumber; the field changes only on success.
NTSTATUS VX4810Q_Get_OTP_CN(PSERIAL_DEVICE_EXTENSION Ext);

// -- Y generation: OTP, external 24C02, register file, I2C, chip reset. On a composite device
// (IsCompositeIad) each operation returns STATUS_SUCCESS, sends nothing and leaves the byte
// count as it was. Word-pair writes take Words[0] as wValue and Words[1] as wIndex. --

// Wait 5 ms, read the OTP status into OtpStatus; TRUE when read and bit 0 set.
BOOLEAN VX4810Y_OTP_IsBusy(PSERIAL_DEVICE_EXTENSION Ext);
// Read the 24C02 status into Eeprom24C02Status (no wait); TRUE when read and bit 0 set.
BOOLEAN VX4810Y_24C02_IsBusy(PSERIAL_DEVICE_EXTENSION Ext);
// One status byte into Buffer.
NTSTATUS VX4810Y_USB_Vendor_OTP_Status(PSERIAL_DEVICE_EXTENSION Ext, PUCHAR Buffer,
                                       PULONG BytesRead);
NTSTATUS VX4810Y_USB_24C02_ReadStatus(PSERIAL_DEVICE_EXTENSION Ext, PUCHAR Buffer,
                                      PULONG BytesRead);
// Address read buffer: the first 16-bit word is the address; Length bytes replace it.
NTSTATUS VX4810Y_USB_Vendor_OTP_Read(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                     PULONG BytesRead);
NTSTATUS VX4810Y_USB_24C02_ReadData(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                    PULONG BytesRead);
NTSTATUS VX4810Y_USB_Vendor_Register_Read(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                          PULONG BytesRead);
// Byte 0 is the hidden OTP address; Length bytes replace it.
NTSTATUS VX4810Y_USB_Hidden_OTP_Read(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                     PULONG BytesRead);
// Word-pair writes. The OTP write and the I2C setting poll the OTP busy state first; the 24C02
// write polls the 24C02 busy state after the write and then waits out the 11 ms write cycle.
NTSTATUS VX4810Y_USB_Vendor_OTP_Write(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);
NTSTATUS VX4810Y_USB_24C02_Write(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);
NTSTATUS VX4810Y_USB_Vendor_Register_Write(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);
NTSTATUS VX4810Y_I2C_Set_SA_CLK(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);
// The chip's reset control (uncounted). The driver form sends it straight through the USB target
// and recycles the port whatever the outcome.
void VX4810Y_ChipResetControl(PSERIAL_DEVICE_EXTENSION Ext);
void VX4810Y_Driver_Chip_ResetControl(PSERIAL_DEVICE_EXTENSION Ext);

// -- VX519X MTP: visible area 0 to kMtpLastVisibleAddress, hidden area from kMtpFirstHiddenAddress
// to kMtpLastHiddenAddress. Every range (address + count) must fit its area, computed in 32 bits;
// otherwise STATUS_INVALID_PARAMETER and nothing is sent. --
inline constexpr ULONG kMtpFirstHiddenAddress = 768;
inline constexpr ULONG kMtpLastVisibleAddress = kMtpFirstHiddenAddress - 1;
inline constexpr ULONG kMtpLastHiddenAddress = 1023;

// Address read buffer.
NTSTATUS VX519X_USB_Vendor_MTP_Read(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                    PULONG BytesRead);
NTSTATUS VX519X_USB_HIDDEN_MTP_Read(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                    PULONG BytesRead);
// Element write buffer: address word, an unused word, then 16-bit elements whose low bytes are
// the data; (Length / 2) - 2 elements, 1 to 767.
NTSTATUS VX519X_USB_Vendor_MTP_Write(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length);
NTSTATUS VX519X_USB_HIDDEN_MTP_Write(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length);
// Byte write buffer: address word, then Length - 2 data bytes.
NTSTATUS VX519X_USB_Vendor_MTP_Write_M1(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length);
NTSTATUS VX519X_USB_Vendor_MTP_Write_M2(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length);
// Erases the whole visible area when the buffer's address word lies in it.
NTSTATUS VX519X_USB_Vendor_MTP_Erase(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length);
// Erases the one visible address in the buffer's address word.
NTSTATUS VX519X_USB_Vendor_MTP_Erase_M1(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length);

// ======== Pins, PWM, clock and LED ========
// IRQL: PASSIVE_LEVEL; no lock (the shadows change only on the vendor and start-up paths). Chip
// types an operation does not serve get STATUS_NOT_SUPPORTED and nothing is sent. Values pass
// through unchanged. Reads without a length move the register's fixed size (Buffer holds at least
// that many bytes); a missing read buffer gives STATUS_NO_MEMORY with 0 bytes.

// VX4810Q generation. GP2/GP3 direction (register 0x0C) and level (0x0D): types 4, 8, 9, 10.
NTSTATUS VX4810Q_GP23SetConfig(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value);
NTSTATUS VX4810Q_GP23GetConfig(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                               PULONG BytesRead);
NTSTATUS VX4810Q_GP23SetData(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value);
NTSTATUS VX4810Q_GP23GetData(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                             PULONG BytesRead);
// Control-bit registers 0x0E and 0x0F (1 byte): types 3 and above.
NTSTATUS VX4810Q_SetCB1(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value);
NTSTATUS VX4810Q_GetCB1(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX4810Q_SetCB2(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value);
NTSTATUS VX4810Q_GetCB2(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
// Input-signal register pair 0x06/0x07 (2 bytes; GP4-GP7): types 2 and above.
NTSTATUS VX4810Q_SetInputSignalConfig(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value);
NTSTATUS VX4810Q_GetInputSignalConfig(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX4810Q_SetInputSignalData(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value);
NTSTATUS VX4810Q_GetInputSignalData(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);

// VX4810Z generation: whole-port GPIO (types 6 and 10), clock and LED drive (write: 5, 6, 10;
// read: 6, 10), PWM (6, 10), command reads (6, 10; CHIP_VERSION_E all types), I/O drive (10).
// Reads are direct (only the gone-device rule applies) and move 2 bytes, except the I/O-drive
// read (Length bytes). The command reads test the buffer before the chip type; the others the
// chip type first. CHIP_VERSION_E, D9 and EC answer a stalled read with the word 0x0044.
NTSTATUS VX4810Z_GPALLSetConfig(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value);
NTSTATUS VX4810Z_GPALLGetConfig(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX4810Z_GPALLSetData(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value);
NTSTATUS VX4810Z_GPALLGetData(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX4810Z_GPIOSetClock_LEDDriveConf(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value);
NTSTATUS VX4810Z_GPIOGetClock_LEDDriveConf(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer,
                                           PULONG BytesRead);
NTSTATUS VX4810Z_SetPWM0_RI_Conf(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value);
NTSTATUS VX4810Z_SetPWM1_DCD_Conf(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value);
NTSTATUS VX4810Z_SetPWM2_DSR_Conf(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value);
NTSTATUS VX4810Z_SetPWM3_CTS_Conf(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value);
NTSTATUS VX4810Z_GetPWM0_RI_Conf(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX4810Z_GetPWM1_DCD_Conf(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX4810Z_GetPWM2_DSR_Conf(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX4810Z_GetPWM3_CTS_Conf(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX4810Z_GetCHIP_VERSION_E(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX4810Z_GetCMD_D1(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX4810Z_GetCMD_D9(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX4810Z_GetCMD_DD(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX4810Z_GetCMD_E4(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX4810Z_GetCMD_EC(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX4810Z_GetCMD_F2(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX4810Z_GetCMD_F9(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX4810Z_GetCMD_FB(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
// Words[0] is the drive configuration; a missing buffer: STATUS_INVALID_PARAMETER.
NTSTATUS VX4810Z_Set_IO_DrivingConfig(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);
NTSTATUS VX4810Z_Set_IO_DrivingPinIndex(PSERIAL_DEVICE_EXTENSION Ext, USHORT PinIndex);
NTSTATUS VX4810Z_Get_IO_DrivingConfig(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                      PULONG BytesRead);

// VX519X sibling GPIO (counted; no chip-type gate): Words[0] port number (wValue), Words[1]
// channel select (wIndex); the SET sends the low bytes of Words[2..4] as 3 data bytes.
NTSTATUS VX519X_USB_Vendor_GPIO_Read(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                     PULONG BytesRead);
NTSTATUS VX519X_USB_Vendor_GPIO_WRITE(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);
NTSTATUS VX519X_USB_Vendor_GPIO_SET(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);

// Start-up: TRUE when configuration memory holds a GPIO 0-3 block (marker 0x7B at 0xFC or 0xFE);
// types with the start-up GPIO rule only. Stores the configuration byte in Conf_GPIO_0123_Data.
BOOLEAN VX4810Q_CheckGPIO_0123(PSERIAL_DEVICE_EXTENSION Ext);
// Applies the block found by VX4810Q_CheckGPIO_0123 to DCR1 (GP0, GP1; read from the chip first)
// and the GP2/GP3 registers.
void VX4810Q_SetGPIO_0123(PSERIAL_DEVICE_EXTENSION Ext);

// ======== Sibling-chip commands ========
// IRQL: PASSIVE_LEVEL; no lock; no chip-type gate (the vendor requests decide). Words[n] is the
// n-th 16-bit word of the caller's buffer. A missing buffer: STATUS_NO_MEMORY with 0 bytes for
// reads, STATUS_INVALID_PARAMETER for writes.

// VX519X register file and encapsulated commands. The address (Words[0]) has its bits 12-15
// replaced by the selector of UART_Interface_wIndex (0xC000 for interface 0 and above 3, 0xD000,
// 0xE000, 0xF000 for 1 to 3); the _Only_ForAP_Test forms send it unchanged. The encapsulated
// forms are not counted, the register forms are.
NTSTATUS VX519X_GetEncap(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                         PULONG BytesRead);
NTSTATUS VX519X_SendEncap(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);
NTSTATUS VX519X_USB_Vendor_Register_Read(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                         PULONG BytesRead);
NTSTATUS VX519X_USB_Vendor_Register_Read_Only_ForAP_Test(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer,
                                                         ULONG Length, PULONG BytesRead);
NTSTATUS VX519X_USB_Vendor_Register_Write(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);
NTSTATUS VX519X_USB_Vendor_Register_Write_Only_ForAP_Test(PSERIAL_DEVICE_EXTENSION Ext,
                                                          const USHORT* Words);
// Data-engine resets (counted): FIFO and complete reset take Words[0] and Words[1], DMA and UART
// reset Words[0] as wIndex.
NTSTATUS VX519X_USB_FIFO_RESET(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);
NTSTATUS VX519X_USB_DMA_RESET(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);
NTSTATUS VX519X_USB_UART_RESET(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);
NTSTATUS VX519X_USB_COMPLETE_RESET(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words);
// VX51XX unlock commands (uncounted).
NTSTATUS VX51XX_ENABLE_MSD_DEV(PSERIAL_DEVICE_EXTENSION Ext);
NTSTATUS VX51XX_FORCE_FW_UPDATE(PSERIAL_DEVICE_EXTENSION Ext);
// VX58XX encapsulated reads (direct) of 2 and 16 bytes into Buffer, which holds at least that
// many; the byte count is what arrived.
inline constexpr USHORT kVx58xxEncap00Length = 2;
inline constexpr USHORT kVx58xxEncap06Length = 16;
NTSTATUS VX58XX_GetEncap_00(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
NTSTATUS VX58XX_GetEncap_06(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead);
// VX58XX encapsulated writes (uncounted, no data): Buffer must be present; its content is not sent.
NTSTATUS VX58XX_SendEncap_F4(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer);
NTSTATUS VX58XX_SendEncap_F6(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer);
