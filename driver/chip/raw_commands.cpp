// Raw classic register accesses of the vendor path: command and encapsulated reads and writes,
// sent as the caller gives them and never counted as failures.
#include "chip/chip.h"

namespace {

// The read takes its wValue from the buffer's first word and overwrites the buffer with the data.
// A one-byte buffer gives the word's low byte, the high byte read as 0: nothing is read past the
// caller's buffer.
NTSTATUS RawRegisterRead(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, PVOID Buffer, ULONG Length,
                         PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  if (Buffer == nullptr) return STATUS_NO_MEMORY;
  if (Length == 0 || Length > 0xFFFF) return STATUS_INVALID_PARAMETER;
  USHORT value = 0;
  RtlCopyMemory(&value, Buffer, Length < sizeof(value) ? Length : sizeof(value));
  return VXUSB_VENDOR_GET(Ext, Label, kClassicRegisterRequest, value, 0, FALSE, Buffer,
                          static_cast<USHORT>(Length), BytesRead);
}

NTSTATUS RawRegisterWrite(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, const USHORT* Words) {
  if (Words == nullptr) return STATUS_INVALID_PARAMETER;
  return VXUSB_VENDOR_SET(Ext, Label, kClassicRegisterRequest, Words[0], Words[1], FALSE);
}

}  // namespace

NTSTATUS SerialUSB_GetCMD(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                          PULONG BytesRead) {
  return RawRegisterRead(Ext, "GetCMD", Buffer, Length, BytesRead);
}

NTSTATUS SerialUSB_GetEncap(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                            PULONG BytesRead) {
  return RawRegisterRead(Ext, "GetEncap", Buffer, Length, BytesRead);
}

NTSTATUS SerialUSB_SetCMD(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words) {
  return RawRegisterWrite(Ext, "SetCMD", Words);
}

NTSTATUS SerialUSB_SendEncap(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words) {
  return RawRegisterWrite(Ext, "SendEncap", Words);
}
