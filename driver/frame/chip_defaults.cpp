// The chip's start-up defaults: the maker's signature and RS-485 marks in configuration memory,
// and the default DCR values of a chip without them.
#include "chip/chip.h"
#include "frame/startup.h"

namespace {

constexpr USHORT kMakerSignature = 0x5E2A;
// The maker's signature with its two bytes swapped.
constexpr USHORT kSiblingSignature = 0x2A5E;

// Reads a word of configuration memory; the word is 0 when the read failed.
USHORT ReadWord(PSERIAL_DEVICE_EXTENSION Ext, USHORT Address) {
  // A caller cannot tell a failed read from a stored 0. That is harmless to the comparisons here,
  // as neither the signatures nor the RS-485 marks are 0.
  return NT_SUCCESS(SerialUSB_EEPROM_ReadWord(Ext, Address, 2)) ? Ext->wTemp : 0;
}

void NoteRs485Marks(PSERIAL_DEVICE_EXTENSION Ext, USHORT Address) {
  // The flags are only ever set here, never cleared; ResetStartupFields clears them at the start
  // of start-up.
  const USHORT marks = ReadWord(Ext, Address);
  if (marks == 0x0801) Ext->OldRs485 = TRUE;
  if (marks == 0x0831) Ext->NewRs485 = TRUE;
}

}  // namespace

BOOLEAN SerialUSB_IsEEPROM5E2A(WDFDEVICE Device) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  const LONG type = ext->DriverType;
  if (type == DRIVER_TYPE_VX5170_MI02) return FALSE;
  BOOLEAN found = FALSE;
  // Holds the word read last, so its meaning shifts as banks are read. The sibling test near the
  // end sees the word at 0x0000, because those two types enter neither bank branch.
  USHORT last = ReadWord(ext, 0x0000);
  if (last == kMakerSignature) {
    NoteRs485Marks(ext, 0x0008);
    found = TRUE;
  }
  if (type == DRIVER_TYPE_VX4810QP) {
    // Tried even if address 0 already matched; the first bank with the signature ends the search.
    // No RS-485 marks are taken from these banks.
    const USHORT banks[] = {0x0020, 0x0040, 0x0060, 0x0080, 0x00A0};
    for (USHORT address : banks) {
      last = ReadWord(ext, address);
      if (last == kMakerSignature) {
        found = TRUE;
        break;
      }
    }
  }
  if (type == DRIVER_TYPE_VX4810QR || type == DRIVER_TYPE_VX4810ZK ||
      type == DRIVER_TYPE_VX4810ZM) {
    last = ReadWord(ext, 0x0060);
    if (last == kMakerSignature) {
      // The marks lie 8 above the signature, as in the first bank: 0x0000 and 0x0008, 0x0060 and
      // 0x0068.
      NoteRs485Marks(ext, 0x0068);
      found = TRUE;
    }
  }
  if ((type == DRIVER_TYPE_VX5171 || type == DRIVER_TYPE_VX5170) && last == kSiblingSignature) {
    found = TRUE;
  }
  // The order of the tests keeps this read to type VX4810LN with a signature found. Only the low
  // byte counts, so 0x0120 matches as well as 0x0020.
  if (found && type == DRIVER_TYPE_VX4810LN &&
      NT_SUCCESS(SerialUSB_EEPROM_ReadWord(ext, 0x001C, 1)) && (ext->wTemp & 0xFF) == 0x20) {
    // This value makes SerialUSB_SetXonXoffState return without changing DCR0.
    ext->DCR0_Ext = 0x20;
    ext->IsRs485 = TRUE;
  }
  return found;
}

NTSTATUS SerialUSB_InitHW(WDFDEVICE Device) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  if (ext->DriverType == DRIVER_TYPE_VX5170_MI02) return STATUS_SUCCESS;
  const UCHAR setA[3] = {0x01, 0x00, 0x44};
  const UCHAR setB[3] = {0x01, 0x00, 0x24};
  // An ordered comparison of type numbers, so a new type's number decides its set. The sets differ
  // only in DCR2: 0x44 against 0x24.
  const UCHAR* defaults = ext->DriverType >= DRIVER_TYPE_VX4810QN ? setA : setB;
  for (UCHAR n = 0; n < 3; ++n) {
    // The shadow is filled first because SerialUSB_SetDCR is given only the register index, not
    // the value.
    ext->DcrShadow[n] = defaults[n];
    SerialUSB_SetDCR(ext, n);
  }
  return STATUS_SUCCESS;
}
