// Single-pin changes and reads: each rebuilds its whole register from a shadow or from a read of
// the chip, sends nothing when that read fails, and changes a shadow only with what the chip took
// or answered.
#include "chip/chip.h"

namespace {

// The GP23 level register is one byte; the input-signal and whole-port registers two.
constexpr ULONG kByteRegister = 1;
// Also the size of the scratch area in ReadRegister, so it must stay the largest register size
// read there.
constexpr ULONG kWordRegister = 2;
// Whole-port pins whose output drive needs DCR2 cleared first.
constexpr USHORT kPinsClearingDcr2 = (1u << 6) | (1u << 7) | (1u << 9);

bool ServesWholePort(PSERIAL_DEVICE_EXTENSION Ext) {
  return Ext->DriverType == DRIVER_TYPE_VX4810LN || Ext->DriverType == DRIVER_TYPE_R450;
}

// Changes only the pins named in bits and keeps the others: 0x05 with bits 0x02 set gives 0x07,
// and with bits 0x04 cleared gives 0x01. The cast is needed because the operators promote UCHAR
// and USHORT to int.
template <typename T>
T WithBits(T value, T bits, BOOLEAN set) {
  return static_cast<T>(set ? value | bits : value & ~bits);
}

// Reads a register of Size bytes through a scratch area into *Value (little-endian); a short
// answer is STATUS_DEVICE_PROTOCOL_ERROR.
NTSTATUS ReadRegister(PSERIAL_DEVICE_EXTENSION Ext,
                      NTSTATUS (*Read)(PSERIAL_DEVICE_EXTENSION, PVOID, PULONG), ULONG Size,
                      PUSHORT Value) {
  // The zero fill matters for a one-byte register: scratch[1] then stays 0 and the value is the
  // byte alone.
  UCHAR scratch[kWordRegister] = {};
  ULONG bytes = 0;
  NTSTATUS status = Read(Ext, scratch, &bytes);
  // The transfer status and the byte count are merged here, so one test covers both a failed and a
  // short read. In either case *Value is left as it was.
  status = SerialUSB_RequireLength(status, bytes, Size);
  // The first byte is the low one: 0x34 followed by 0x12 gives 0x1234.
  if (NT_SUCCESS(status)) *Value = static_cast<USHORT>(scratch[0] | scratch[1] << 8);
  return status;
}

// Fixes the length at one byte so that the GP23 read fits the three-argument function pointer
// ReadRegister takes.
NTSTATUS ReadGp23Level(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return VX4810Q_GP23GetData(Ext, Buffer, kByteRegister, BytesRead);
}

}  // namespace

// Bits is a mask, so several pins can change in one write; a set bit in the register means output.
// The pins not named are sent as the shadow last recorded them.
NTSTATUS SerialGp23SetDirection(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Bits, BOOLEAN Output) {
  const UCHAR next = WithBits<UCHAR>(Ext->GP23ConfigShadow, Bits, Output);
  NTSTATUS status = VX4810Q_GP23SetConfig(Ext, next);
  if (NT_SUCCESS(status)) Ext->GP23ConfigShadow = next;
  return status;
}

// The direction bits of these pins live in the input-signal configuration register, hence the
// differently named chip call.
NTSTATUS SerialGp4567SetDirection(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Bits, BOOLEAN Output) {
  const UCHAR next = WithBits<UCHAR>(Ext->GP4567ConfigShadow, Bits, Output);
  NTSTATUS status = VX4810Q_SetInputSignalConfig(Ext, next);
  if (NT_SUCCESS(status)) Ext->GP4567ConfigShadow = next;
  return status;
}

NTSTATUS SerialWholePortSetDirection(PSERIAL_DEVICE_EXTENSION Ext, ULONG Pin, BOOLEAN Output) {
  // The range test must come before the shift below, which relies on a pin number that fits the
  // 16-bit mask.
  if (Pin >= kWholePortPins) return STATUS_INVALID_PARAMETER;
  if (!ServesWholePort(Ext)) return STATUS_NOT_SUPPORTED;
  const USHORT bit = static_cast<USHORT>(1u << Pin);
  if ((kPinsClearingDcr2 & bit) != 0) {
    // SerialUSB_SetDCR sends the shadow, not an argument, so the shadow is zeroed first. For pins
    // 6, 7 and 9 this precedes the configuration write. The call's result carries no failure, as
    // it is TRUE in every case.
    Ext->DcrShadow[2] = 0;
    SerialUSB_SetDCR(Ext, 2);
  }
  const USHORT next = WithBits<USHORT>(Ext->GPIO12ConfigShadow, bit, Output);
  NTSTATUS status = VX4810Z_GPALLSetConfig(Ext, next);
  if (NT_SUCCESS(status)) Ext->GPIO12ConfigShadow = next;
  return status;
}

// Starts from the level read from the chip and not from GP23DataShadow, so the other pins are
// written back as they were just read. Before, when given, receives the whole register and not
// just the pin; it is filled even when the write that follows fails.
NTSTATUS SerialGp23SetLevel(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Bit, BOOLEAN High, PUSHORT Before) {
  USHORT level = 0;
  NTSTATUS status = ReadRegister(Ext, ReadGp23Level, kByteRegister, &level);
  if (!NT_SUCCESS(status)) return status;
  if (Before != nullptr) *Before = level;
  const UCHAR next = WithBits<UCHAR>(static_cast<UCHAR>(level), Bit, High);
  status = VX4810Q_GP23SetData(Ext, next);
  if (NT_SUCCESS(status)) Ext->GP23DataShadow = next;
  return status;
}

// Unlike the GP23 and whole-port forms, this one reads nothing: the other pins are rebuilt from
// GP4567SetData, the last value the chip accepted.
NTSTATUS SerialGp4567SetLevel(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Bit, BOOLEAN High) {
  const UCHAR next = WithBits<UCHAR>(Ext->GP4567SetData, Bit, High);
  NTSTATUS status = VX4810Q_SetInputSignalData(Ext, next);
  if (NT_SUCCESS(status)) {
    Ext->GP4567SetData = next;
    // GPIO_4567_Data is also overwritten by SerialGp4567GetLevel with levels read back.
    // GP4567SetData is not, which keeps read levels out of the next write.
    Ext->GPIO_4567_Data = next;
  }
  return status;
}

NTSTATUS SerialWholePortSetLevel(PSERIAL_DEVICE_EXTENSION Ext, ULONG Pin, BOOLEAN High,
                                 PUSHORT Before) {
  if (Pin >= kWholePortPins) return STATUS_INVALID_PARAMETER;
  USHORT level = 0;
  NTSTATUS status = ReadRegister(Ext, VX4810Z_GPALLGetData, kWordRegister, &level);
  if (!NT_SUCCESS(status)) return status;
  if (Before != nullptr) *Before = level;
  // Pin is a number here, not a mask as in the GP23 form: pin 9 changes bit 0x0200 of the word.
  const USHORT next = WithBits<USHORT>(level, static_cast<USHORT>(1u << Pin), High);
  status = VX4810Z_GPALLSetData(Ext, next);
  if (NT_SUCCESS(status)) Ext->GPIO12DataShadow = next;
  return status;
}

NTSTATUS SerialGp23GetLevel(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Bit, PUCHAR Level) {
  USHORT level = 0;
  NTSTATUS status = ReadRegister(Ext, ReadGp23Level, kByteRegister, &level);
  if (!NT_SUCCESS(status)) return status;
  // The whole byte refreshes the shadow although the caller gets one pin. On a failed read neither
  // the shadow nor *Level is touched.
  Ext->GP23DataShadow = static_cast<UCHAR>(level);
  *Level = (level & Bit) != 0 ? 1 : 0;
  return status;
}

NTSTATUS SerialGp4567GetLevel(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Bit, PUCHAR Level) {
  USHORT level = 0;
  // Two bytes are required from the chip, but only the low one holds the levels used here: the
  // shadow is one byte wide and Bit cannot reach the high byte.
  NTSTATUS status = ReadRegister(Ext, VX4810Q_GetInputSignalData, kWordRegister, &level);
  if (!NT_SUCCESS(status)) return status;
  Ext->GPIO_4567_Data = static_cast<UCHAR>(level);
  *Level = (level & Bit) != 0 ? 1 : 0;
  return status;
}

NTSTATUS SerialWholePortGetLevel(PSERIAL_DEVICE_EXTENSION Ext, ULONG Pin, PUCHAR Level) {
  if (Pin >= kWholePortPins) return STATUS_INVALID_PARAMETER;
  USHORT level = 0;
  NTSTATUS status = ReadRegister(Ext, VX4810Z_GPALLGetData, kWordRegister, &level);
  if (!NT_SUCCESS(status)) return status;
  // The shadow takes all pins of the port from this single read; the shift then brings the
  // requested pin down to bit 0.
  Ext->GPIO12DataShadow = level;
  *Level = static_cast<UCHAR>((level >> Pin) & 1);
  return status;
}
