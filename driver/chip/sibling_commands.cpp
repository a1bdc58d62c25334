// Sibling-chip commands: the VX519X register file, encapsulated commands and data-engine resets,
// the VX51XX unlock commands and the VX58XX encapsulated commands.
#include "chip/buffer_words.h"
#include "chip/chip.h"
#include "chip_protocol/request_keys.h"

namespace {

namespace protocol = vx::chip_protocol;

// Used for register reads and writes alike; the direction of the transfer tells them apart.
constexpr UCHAR kRegisterAccess = 0x80;
constexpr UCHAR kFifoReset = 0x90;
constexpr UCHAR kDmaReset = 0x91;
constexpr UCHAR kUartReset = 0x96;
constexpr UCHAR kCompleteReset = 0x97;
constexpr UCHAR kEncapRead = 0xF1;
constexpr UCHAR kEncapF4 = 0xF4;
constexpr UCHAR kEncapF6 = 0xF6;
// The same constant serves as wValue here and as wIndex in the VX51XX unlock commands, so a change
// to it affects both chip families.
constexpr USHORT kEncap06Value = protocol::kSiblingUnlockIndex;
constexpr USHORT kEncap06Index = 0x00A1;

// The register address within a UART interface's block: bits 12-15 name the interface (0xC000
// for interface 0 and any number above 3, then 0xD000, 0xE000, 0xF000), replacing the caller's.
USHORT QualifiedAddress(PSERIAL_DEVICE_EXTENSION Ext, USHORT Address) {
  const USHORT itf = Ext->UART_Interface_wIndex;
  // Interface 2 gives 0xC000 + 2 * 0x1000 = 0xE000, so address 0x1123 becomes 0xE123. Interface 3
  // gives 0xF000, the highest selector that fits 16 bits; a larger number is mapped to 0 to keep
  // the sum from overflowing.
  const USHORT selector = static_cast<USHORT>(0xC000 + (itf <= 3 ? itf : 0) * 0x1000);
  return static_cast<USHORT>((Address & 0x0FFF) | selector);
}

// Common path of the register reads. Qualify selects whether the address is moved into the current
// interface's block, and CountFailures whether a failure counts against the device.
NTSTATUS RegisterRead(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, bool Qualify,
                      BOOLEAN CountFailures, PVOID Buffer, ULONG Length, PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  if (Buffer == nullptr) return STATUS_NO_MEMORY;
  NTSTATUS status = SerialCheckReadLength(Length);
  if (!NT_SUCCESS(status)) return status;
  // Buffer is both input and output: its first word is the register address, and the data then
  // overwrites it. The address must be copied out before the transfer.
  USHORT address = SerialBufferWord(Buffer, Length, 0);
  if (Qualify) address = QualifiedAddress(Ext, address);
  return VXUSB_VENDOR_GET(Ext, Label, kRegisterAccess, address, 0, CountFailures, Buffer,
                          static_cast<USHORT>(Length), BytesRead);
}

// Words must hold two words, the address and the value. They go out as wValue and wIndex, so there
// is no data stage.
NTSTATUS RegisterWrite(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, bool Qualify,
                       BOOLEAN CountFailures, const USHORT* Words) {
  if (Words == nullptr) return STATUS_INVALID_PARAMETER;
  const USHORT address = Qualify ? QualifiedAddress(Ext, Words[0]) : Words[0];
  return VXUSB_VENDOR_SET(Ext, Label, kRegisterAccess, address, Words[1], CountFailures);
}

// A counted reset request without data: wValue Words[0] and wIndex Words[1], or wIndex Words[0].
NTSTATUS Reset(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request, const USHORT* Words,
               bool ValueAndIndex) {
  if (Words == nullptr) return STATUS_INVALID_PARAMETER;
  // Words[1] is read only in the two-word form; the other form needs a single word and sends
  // wValue 0.
  return ValueAndIndex ? VXUSB_VENDOR_SET(Ext, Label, Request, Words[0], Words[1], TRUE)
                       : VXUSB_VENDOR_SET(Ext, Label, Request, 0, Words[0], TRUE);
}

// Uses the direct transfer, which takes no label. Length is fixed by the calling command, and
// Buffer must have room for it.
NTSTATUS EncapRead(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value, USHORT Index, USHORT Length,
                   PVOID Buffer, PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  if (Buffer == nullptr) return STATUS_NO_MEMORY;
  return SerialUSB_DirectTransfer(Ext, kRequestTypeVendorIn, kEncapRead, Value, Index, Buffer,
                                  Length, BytesRead);
}

// Buffer acts only as a condition: it must be present, but its content is not read. What the chip
// receives is Request and Value, with wIndex 0.
NTSTATUS EncapWrite(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request, USHORT Value,
                    PVOID Buffer) {
  if (Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  return VXUSB_VENDOR_SET(Ext, Label, Request, Value, 0, FALSE);
}

}  // namespace

// Sends the same request as the register read below, with the interface block applied; the
// difference is that a failure here is not counted.
NTSTATUS VX519X_GetEncap(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                         PULONG BytesRead) {
  return RegisterRead(Ext, "VX519X GetEncap", true, FALSE, Buffer, Length, BytesRead);
}

// The write counterpart: the address is qualified for the interface and a failure is not counted.
NTSTATUS VX519X_SendEncap(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words) {
  return RegisterWrite(Ext, "VX519X SendEncap", true, FALSE, Words);
}

// A failure of this read is counted, unlike one of VX519X_GetEncap.
NTSTATUS VX519X_USB_Vendor_Register_Read(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                         PULONG BytesRead) {
  return RegisterRead(Ext, "VX519X register read", true, TRUE, Buffer, Length, BytesRead);
}

// The address goes out as the caller gave it, bits 12-15 included, so this form can address a
// block other than that of the device's own interface.
NTSTATUS VX519X_USB_Vendor_Register_Read_Only_ForAP_Test(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer,
                                                         ULONG Length, PULONG BytesRead) {
  return RegisterRead(Ext, "VX519X register read (test)", false, TRUE, Buffer, Length, BytesRead);
}

// Replaces bits 12-15 of Words[0] by the interface's selector, so a caller's own selector has no
// effect here.
NTSTATUS VX519X_USB_Vendor_Register_Write(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words) {
  return RegisterWrite(Ext, "VX519X register write", true, TRUE, Words);
}

// Leaves Words[0] unchanged, so the caller must supply the complete address with its block
// selector.
NTSTATUS VX519X_USB_Vendor_Register_Write_Only_ForAP_Test(PSERIAL_DEVICE_EXTENSION Ext,
                                                          const USHORT* Words) {
  return RegisterWrite(Ext, "VX519X register write (test)", false, TRUE, Words);
}

// Takes two words, wValue then wIndex.
NTSTATUS VX519X_USB_FIFO_RESET(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words) {
  return Reset(Ext, "VX519X FIFO reset", kFifoReset, Words, true);
}

// Takes one word, sent as wIndex with wValue 0.
NTSTATUS VX519X_USB_DMA_RESET(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words) {
  return Reset(Ext, "VX519X DMA reset", kDmaReset, Words, false);
}

// One word as for the DMA reset; only the request code differs.
NTSTATUS VX519X_USB_UART_RESET(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words) {
  return Reset(Ext, "VX519X UART reset", kUartReset, Words, false);
}

// Back to the two-word form: a buffer with a single word is not enough.
NTSTATUS VX519X_USB_COMPLETE_RESET(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words) {
  return Reset(Ext, "VX519X complete reset", kCompleteReset, Words, true);
}

// Takes nothing from the caller: the command goes as wValue and the unlock constant as wIndex of a
// classic register write.
NTSTATUS VX51XX_ENABLE_MSD_DEV(PSERIAL_DEVICE_EXTENSION Ext) {
  return VXUSB_VENDOR_SET(Ext, "VX51XX mass storage", kClassicRegisterRequest,
                          protocol::kEnableMassStorageCommand, protocol::kSiblingUnlockIndex,
                          FALSE);
}

// Differs from the mass-storage command only in its wValue; both use the same wIndex.
NTSTATUS VX51XX_FORCE_FW_UPDATE(PSERIAL_DEVICE_EXTENSION Ext) {
  return VXUSB_VENDOR_SET(Ext, "VX51XX firmware update", kClassicRegisterRequest,
                          protocol::kForceFirmwareUpdateCommand, protocol::kSiblingUnlockIndex,
                          FALSE);
}

// The buffer must hold kVx58xxEncap00Length bytes, because the caller's size is not passed in and
// cannot be checked here.
NTSTATUS VX58XX_GetEncap_00(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return EncapRead(Ext, 0, 0, kVx58xxEncap00Length, Buffer, BytesRead);
}

// Same request code as the read above; the fixed wValue and wIndex select the other answer, which
// has its own length.
NTSTATUS VX58XX_GetEncap_06(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return EncapRead(Ext, kEncap06Value, kEncap06Index, kVx58xxEncap06Length, Buffer, BytesRead);
}

// Sent with wValue 0. Buffer must not be null even though none of it is transmitted.
NTSTATUS VX58XX_SendEncap_F4(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer) {
  return EncapWrite(Ext, "VX58XX SendEncap F4", kEncapF4, 0, Buffer);
}

// Sent with wValue 1, under the same condition on Buffer.
NTSTATUS VX58XX_SendEncap_F6(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer) {
  return EncapWrite(Ext, "VX58XX SendEncap F6", kEncapF6, 0x0001, Buffer);
}
