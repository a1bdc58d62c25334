// The vendor request transport: every control transfer to the chip, the failure accounting that
// recycles the USB port, bulk transfers, the busy-wait delay and tagged pool.
#pragma once

#include "frame/device_context.h"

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

// Builds a setup packet from its five fields.
void SerialBuildSetupPacket(PWDF_USB_CONTROL_SETUP_PACKET Packet, UCHAR RequestType, UCHAR Request,
                            USHORT Value, USHORT Index, USHORT Length);

// Sends one control transfer: synchronously with a 150 ms time-out at PASSIVE_LEVEL,
// asynchronously at APC_LEVEL and DISPATCH_LEVEL, and refuses with STATUS_INVALID_LEVEL above.
NTSTATUS UsbTargetDeviceSendControlTransfer(WDFUSBDEVICE UsbDevice,
                                            PWDF_USB_CONTROL_SETUP_PACKET SetupPacket,
                                            WDFMEMORY Memory, PULONG BytesTransferred);

// A control transfer whose only outcome rule is the gone-device rule: the chip command layer's
// "direct" requests. The data stage, if any, wraps Buffer.
NTSTATUS SerialUSB_DirectTransfer(PSERIAL_DEVICE_EXTENSION Ext, UCHAR RequestType, UCHAR Request,
                                  USHORT Value, USHORT Index, PVOID Buffer, USHORT Length,
                                  PULONG BytesTransferred);

// Vendor read (0xC0). BytesRead is Length on success and 0 otherwise.
NTSTATUS VXUSB_VENDOR_GET(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request, USHORT Value,
                          USHORT Index, BOOLEAN CountFailures, PVOID Buffer, USHORT Length,
                          PULONG BytesRead);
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
// The gone-device rule alone.
void SerialUSB_NoteDeviceGone(PSERIAL_DEVICE_EXTENSION Ext, NTSTATUS Status);

// Stops all pipes and cycles the USB port, unless the device is composite or already gone.
void ReCycle_VX4810_USB_Port(PSERIAL_DEVICE_EXTENSION Ext);
// Asks the hub whether the device is still attached.
NTSTATUS Check_VXdeviceIsConnected(PSERIAL_DEVICE_EXTENSION Ext);

// Sends one bulk transfer without waiting: pipe PIPE_BULK_OUT copies Buffer, PIPE_BULK_IN reads
// Length bytes (a length of 0 counts as 1).
NTSTATUS SerialUSB_AsyncTransfer(PSERIAL_DEVICE_EXTENSION Ext, ULONG PipeIndex, PVOID Buffer,
                                 ULONG Length);
NTSTATUS SerialUSB_ReadBulk(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                            PULONG BytesRead);
NTSTATUS SerialUSB_ReadInterrupt(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                 PULONG BytesRead);
NTSTATUS SerialUSB_WriteBulk(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length);
// Resets the upstream (TRUE) or downstream data pipe inside the chip.
NTSTATUS SerialUSB_ResetDataPipe(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN Upstream);

// Spins on the performance counter for the given microseconds; usable up to DISPATCH_LEVEL.
void KeDelay_ms_us(ULONG Microseconds, PCSTR Label);

// Non-paged pool with the driver's tag.
PVOID SerialAllocatePool(SIZE_T Size);
void SerialFreePool(PVOID Block);
