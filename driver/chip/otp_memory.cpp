// The Y generation's one-time-programmable memory: status, busy poll, reads, writes, and the I2C
// setting that waits for it.
#include "chip/memory_access.h"

namespace {

// One request code serves two uses that differ by direction: a read of it returns the status byte,
// a write of it programs the memory.
constexpr UCHAR kOtpStatusOrWrite = 0x82;
constexpr UCHAR kOtpRead = 0x83;
constexpr UCHAR kHiddenRead = 0x7D;
constexpr USHORT kHiddenIndexBase = 0x7B00;
constexpr UCHAR kI2cSetting = 0x86;

// Polls the OTP until it is not busy, then sends the word pair (Words[0] wValue, Words[1] wIndex).
NTSTATUS SendAfterOtpIdle(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request,
                          const USHORT* Words, BOOLEAN CountFailures) {
  if (Words == nullptr) return STATUS_INVALID_PARAMETER;
  // A composite device is answered before the poll, with success and nothing sent, the same answer
  // SerialY_Read gives.
  if (Ext->IsCompositeIad) return STATUS_SUCCESS;
  // The limit 0 selects the poll bounded by a count, which relies on VX4810Y_OTP_IsBusy waiting
  // before it reads. A timeout returns here, so the request is not sent to a memory that still
  // reads busy.
  NTSTATUS status = SerialUSB_WaitNotBusy(Ext, VX4810Y_OTP_IsBusy, "OTP busy", 0);
  if (!NT_SUCCESS(status)) return status;
  return VXUSB_VENDOR_SET(Ext, Label, Request, Words[0], Words[1], CountFailures);
}

}  // namespace

// Keep the delay ahead of the status read: the count-bounded poll has no other pause between its
// reads. The status byte goes to OtpStatus in the device extension.
BOOLEAN VX4810Y_OTP_IsBusy(PSERIAL_DEVICE_EXTENSION Ext) {
  if (Ext->IsCompositeIad) return FALSE;
  KeDelay_ms_us(5000, "OTP busy");
  return SerialY_StatusIsBusy(Ext, "OTP status", kOtpStatusOrWrite, &Ext->OtpStatus);
}

NTSTATUS VX4810Y_USB_Vendor_OTP_Status(PSERIAL_DEVICE_EXTENSION Ext, PUCHAR Buffer,
                                       PULONG BytesRead) {
  return SerialY_Read(Ext, "OTP status", kOtpStatusOrWrite, 0, 0, Buffer, 1, BytesRead);
}

NTSTATUS VX4810Y_USB_Vendor_OTP_Read(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                     PULONG BytesRead) {
  // The address has to be taken first because the data read overwrites the same buffer. A missing
  // buffer gives address 0 here and is then refused by SerialY_Read.
  const USHORT address = Buffer != nullptr ? SerialBufferWord(Buffer, Length, 0) : 0;
  return SerialY_Read(Ext, "OTP read", kOtpRead, address, 0, Buffer, Length, BytesRead);
}

NTSTATUS VX4810Y_USB_Hidden_OTP_Read(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                     PULONG BytesRead) {
  const UCHAR address = Buffer != nullptr && Length != 0 ? *static_cast<PUCHAR>(Buffer) : 0;
  // wValue is the upper half of DeviceRunTimeValue. The one-byte address cannot carry out of the
  // index base: 0x12 gives wIndex 0x7B12, and 0xFF gives 0x7BFF.
  return SerialY_Read(Ext, "hidden OTP read", kHiddenRead,
                      static_cast<USHORT>(Ext->DeviceRunTimeValue >> 16),
                      static_cast<USHORT>(kHiddenIndexBase + address), Buffer, Length, BytesRead);
}

NTSTATUS VX4810Y_USB_Vendor_OTP_Write(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words) {
  return SendAfterOtpIdle(Ext, "OTP write", kOtpStatusOrWrite, Words, TRUE);
}

// Shares the idle wait with the OTP write, but a failure of this request is not counted.
NTSTATUS VX4810Y_I2C_Set_SA_CLK(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words) {
  return SendAfterOtpIdle(Ext, "I2C setting", kI2cSetting, Words, FALSE);
}
