// The classic-register accesses shared by the pin, PWM, clock and LED operations.
#include "chip/pin_registers.h"

#include "chip/buffer_words.h"

// The register form travels as wValue and the value as wIndex, so the write needs no data stage.
// The chip-type verdict is made by the caller and passed in as Served.
NTSTATUS SerialPinRegisterWrite(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, bool Served,
                                USHORT Register, USHORT Value) {
  if (!Served) return STATUS_NOT_SUPPORTED;
  return VXUSB_VENDOR_SET(Ext, Label, kClassicRegisterRequest, Register, Value, FALSE);
}

NTSTATUS SerialPinRegisterRead(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, bool Served, bool Direct,
                               USHORT Register, PVOID Buffer, ULONG Length, PULONG BytesRead) {
  // Cleared before the first test, so that a refusal reports 0 bytes as well.
  if (BytesRead != nullptr) *BytesRead = 0;
  if (!Served) return STATUS_NOT_SUPPORTED;
  if (Buffer == nullptr) return STATUS_NO_MEMORY;
  // The length is checked while still 32 bits wide, ahead of the casts to USHORT below.
  NTSTATUS status = SerialCheckReadLength(Length);
  if (!NT_SUCCESS(status)) return status;
  // The direct path bypasses VXUSB_VENDOR_GET, so Label is not used on it.
  if (Direct) {
    return SerialUSB_DirectTransfer(Ext, kRequestTypeVendorIn, kClassicRegisterRequest, Register, 0,
                                    Buffer, static_cast<USHORT>(Length), BytesRead);
  }
  return VXUSB_VENDOR_GET(Ext, Label, kClassicRegisterRequest, Register, 0, FALSE, Buffer,
                          static_cast<USHORT>(Length), BytesRead);
}
