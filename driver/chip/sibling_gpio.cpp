// The VX519X sibling chips' GPIO requests (counted; no chip-type gate).
#include "chip/buffer_words.h"
#include "chip/chip.h"

namespace {

// Reads and writes share this request byte; the direction bit of the request type (0xC0 for GET,
// 0x40 for SET) tells them apart.
constexpr UCHAR kGpioReadOrWrite = 0x85;
constexpr UCHAR kGpioSet = 0x84;
// The SET's data: the low bytes of words 2, 3 and 4.
constexpr USHORT kSetDataWords = 3;

}  // namespace

NTSTATUS VX519X_USB_Vendor_GPIO_Read(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                     PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  if (Buffer == nullptr) return STATUS_NO_MEMORY;
  // Runs before Length is cast to USHORT below, so a length it refuses never reaches the cast.
  NTSTATUS status = SerialCheckReadLength(Length);
  if (!NT_SUCCESS(status)) return status;
  // Buffer serves both ways: its words 0 and 1 are taken as Value and Index before the call, then
  // the answer overwrites them.
  return VXUSB_VENDOR_GET(Ext, "VX519X GPIO read", kGpioReadOrWrite,
                          SerialBufferWord(Buffer, Length, 0), SerialBufferWord(Buffer, Length, 1),
                          TRUE, Buffer, static_cast<USHORT>(Length), BytesRead);
}

NTSTATUS VX519X_USB_Vendor_GPIO_WRITE(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words) {
  if (Words == nullptr) return STATUS_INVALID_PARAMETER;
  return VXUSB_VENDOR_SET(Ext, "VX519X GPIO write", kGpioReadOrWrite, Words[0], Words[1], TRUE);
}

NTSTATUS VX519X_USB_Vendor_GPIO_SET(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words) {
  if (Words == nullptr) return STATUS_INVALID_PARAMETER;
  // Words must hold five elements. Words 2 to 4 go out as three data bytes, so 0x1234 in Words[2]
  // is sent as 0x34.
  return VXUSB_VENDOR_WP_Data(Ext, "VX519X GPIO set", kGpioSet, Words[0], Words[1], &Words[2],
                              kSetDataWords, TRUE);
}
