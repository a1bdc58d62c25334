// The VX4810Z generation's pin, clock/LED, PWM, command and I/O-drive registers.
#include "chip/pin_registers.h"

namespace {

// Reads of the Z generation move the register's two bytes.
constexpr ULONG kZRegisterLength = 2;
// The word a stalled read of the stall-rule registers reports.
constexpr USHORT kStalledReadWord = 0x0044;

bool IsType(PSERIAL_DEVICE_EXTENSION Ext, long Type) { return Ext->DriverType == Type; }
// The whole-port GPIO, the clock/LED read, the PWM and command registers: types 6 and 10.
bool HasZRegisters(PSERIAL_DEVICE_EXTENSION Ext) {
  // These predicates only compute the Served argument. The register helpers receive it together
  // with the register form, so each caller states its own set of chip types.
  return IsType(Ext, DRIVER_TYPE_VX4810LN) || IsType(Ext, DRIVER_TYPE_R450);
}
// Type VX4810LM is added for the write alone; the matching read uses HasZRegisters, so on that
// type the setting is not offered for reading back.
bool HasClockLedWrite(PSERIAL_DEVICE_EXTENSION Ext) {
  return HasZRegisters(Ext) || IsType(Ext, DRIVER_TYPE_VX4810LM);
}
bool HasIoDrive(PSERIAL_DEVICE_EXTENSION Ext) { return IsType(Ext, DRIVER_TYPE_R450); }

// The register form by chip type: type 6 keeps these registers at 0x0D-0x0F, the others at
// 0x1D-0x1F (Type6Register + 0x10).
USHORT ByType(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Type6Register) {
  // The register number is repeated in both bytes: 0x0E gives 0x0E0E on type 6 and 0x1E1E on the
  // others. A type that lacks the register also gets a form, so the result does not show that the
  // chip has it; Served carries that.
  const UCHAR r =
      IsType(Ext, DRIVER_TYPE_VX4810LN) ? Type6Register : static_cast<UCHAR>(Type6Register + 0x10);
  return static_cast<USHORT>(r << 8 | r);
}
// Sets bit 7 of both bytes, which turns a write form into its read form: 0x1E1E becomes 0x9E9E.
USHORT ReadForm(USHORT WriteForm) { return static_cast<USHORT>(WriteForm | 0x8080); }

NTSTATUS DirectRead(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, bool Served, USHORT Register,
                    PVOID Buffer, PULONG BytesRead) {
  // The length is fixed at two and the callers' buffer size is not known here, so Buffer must have
  // room for two bytes.
  return SerialPinRegisterRead(Ext, Label, Served, true, Register, Buffer, kZRegisterLength,
                               BytesRead);
}

// The command reads: the buffer is tested before the chip type. With StallAnswers, a read the
// chip stalls reports the word 0x0044 and 2 bytes; otherwise the bytes that arrived.
NTSTATUS CommandRead(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, bool Served, UCHAR Register,
                     bool StallAnswers, PVOID Buffer, PULONG BytesRead) {
  // Cleared ahead of the null test, so a refused call also reports 0 bytes.
  if (BytesRead != nullptr) *BytesRead = 0;
  if (Buffer == nullptr) return STATUS_NO_MEMORY;
  // The register numbers passed in already have bit 7 set, so ReadForm is not needed: 0x94 becomes
  // 0x9494.
  const USHORT form = static_cast<USHORT>(Register << 8 | Register);
  NTSTATUS status = DirectRead(Ext, Label, Served, form, Buffer, BytesRead);
  // Only STATUS_UNSUCCESSFUL is taken as a stall. Any other failure, such as a time-out, goes back
  // to the caller even when StallAnswers is set.
  if (!StallAnswers || status != STATUS_UNSUCCESSFUL) return status;
  auto* bytes = static_cast<PUCHAR>(Buffer);
  // Stored low byte first as 0x44, 0x00. Writing single bytes puts no alignment demand on Buffer.
  bytes[0] = static_cast<UCHAR>(kStalledReadWord & 0xFF);
  bytes[1] = static_cast<UCHAR>(kStalledReadWord >> 8);
  // Replaces the count left by the failed read, so that it agrees with the two bytes just stored.
  if (BytesRead != nullptr) *BytesRead = kZRegisterLength;
  return STATUS_SUCCESS;
}

}  // namespace

// Writes form 0x0E0E on type 6 and 0x1E1E on type 10.
NTSTATUS VX4810Z_GPALLSetConfig(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value) {
  return SerialPinRegisterWrite(Ext, "GPALLSetConfig", HasZRegisters(Ext), ByType(Ext, 0x0E),
                                Value);
}

// Reads the register that VX4810Z_GPALLSetConfig writes, through form 0x8E8E on type 6 and 0x9E9E
// on type 10.
NTSTATUS VX4810Z_GPALLGetConfig(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return DirectRead(Ext, "GPALLGetConfig", HasZRegisters(Ext), ReadForm(ByType(Ext, 0x0E)), Buffer,
                    BytesRead);
}

// Uses the register after the configuration one: 0x0F0F on type 6, 0x1F1F on type 10.
NTSTATUS VX4810Z_GPALLSetData(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value) {
  return SerialPinRegisterWrite(Ext, "GPALLSetData", HasZRegisters(Ext), ByType(Ext, 0x0F), Value);
}

// Read form 0x8F8F on type 6 and 0x9F9F on type 10.
NTSTATUS VX4810Z_GPALLGetData(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return DirectRead(Ext, "GPALLGetData", HasZRegisters(Ext), ReadForm(ByType(Ext, 0x0F)), Buffer,
                    BytesRead);
}

// Type 6 is written at 0x0D0D; types VX4810LM and R450 both take 0x1D1D.
NTSTATUS VX4810Z_GPIOSetClock_LEDDriveConf(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value) {
  return SerialPinRegisterWrite(Ext, "SetClock_LEDDriveConf", HasClockLedWrite(Ext),
                                ByType(Ext, 0x0D), Value);
}

NTSTATUS VX4810Z_GPIOGetClock_LEDDriveConf(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer,
                                           PULONG BytesRead) {
  // Read form 0x8D8D on type 6 and 0x9D9D on type 10.
  return DirectRead(Ext, "GetClock_LEDDriveConf", HasZRegisters(Ext), ReadForm(ByType(Ext, 0x0D)),
                    Buffer, BytesRead);
}

// The four PWM registers have the same numbers, 0x10 to 0x13, on both served types, so the forms
// are constants and ByType is not used.
NTSTATUS VX4810Z_SetPWM0_RI_Conf(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value) {
  return SerialPinRegisterWrite(Ext, "SetPWM0", HasZRegisters(Ext), 0x1010, Value);
}
NTSTATUS VX4810Z_SetPWM1_DCD_Conf(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value) {
  return SerialPinRegisterWrite(Ext, "SetPWM1", HasZRegisters(Ext), 0x1111, Value);
}
NTSTATUS VX4810Z_SetPWM2_DSR_Conf(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value) {
  return SerialPinRegisterWrite(Ext, "SetPWM2", HasZRegisters(Ext), 0x1212, Value);
}
NTSTATUS VX4810Z_SetPWM3_CTS_Conf(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value) {
  return SerialPinRegisterWrite(Ext, "SetPWM3", HasZRegisters(Ext), 0x1313, Value);
}

// The PWM read forms are the write forms with bit 7 set in both bytes: 0x1010 | 0x8080 = 0x9090,
// and so on up to 0x9393.
NTSTATUS VX4810Z_GetPWM0_RI_Conf(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return DirectRead(Ext, "GetPWM0", HasZRegisters(Ext), 0x9090, Buffer, BytesRead);
}
NTSTATUS VX4810Z_GetPWM1_DCD_Conf(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return DirectRead(Ext, "GetPWM1", HasZRegisters(Ext), 0x9191, Buffer, BytesRead);
}
NTSTATUS VX4810Z_GetPWM2_DSR_Conf(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return DirectRead(Ext, "GetPWM2", HasZRegisters(Ext), 0x9292, Buffer, BytesRead);
}
NTSTATUS VX4810Z_GetPWM3_CTS_Conf(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return DirectRead(Ext, "GetPWM3", HasZRegisters(Ext), 0x9393, Buffer, BytesRead);
}

// Served is true for any chip type, unlike the other command reads. As stalls are answered too, a
// caller cannot tell a stalled read from a chip that really returned 0x0044.
NTSTATUS VX4810Z_GetCHIP_VERSION_E(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return CommandRead(Ext, "GetCHIP_VERSION_E", true, 0x94, true, Buffer, BytesRead);
}
// StallAnswers is false, so a stall reaches the caller as STATUS_UNSUCCESSFUL and Buffer is not
// filled in with 0x0044.
NTSTATUS VX4810Z_GetCMD_D1(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return CommandRead(Ext, "GetCMD_D1", HasZRegisters(Ext), 0xD1, false, Buffer, BytesRead);
}
// One of the three reads, with 0x94 and 0xEC, for which a stall becomes the word 0x0044 and
// success.
NTSTATUS VX4810Z_GetCMD_D9(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return CommandRead(Ext, "GetCMD_D9", HasZRegisters(Ext), 0xD9, true, Buffer, BytesRead);
}
NTSTATUS VX4810Z_GetCMD_DD(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return CommandRead(Ext, "GetCMD_DD", HasZRegisters(Ext), 0xDD, false, Buffer, BytesRead);
}
NTSTATUS VX4810Z_GetCMD_E4(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return CommandRead(Ext, "GetCMD_E4", HasZRegisters(Ext), 0xE4, false, Buffer, BytesRead);
}
NTSTATUS VX4810Z_GetCMD_EC(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return CommandRead(Ext, "GetCMD_EC", HasZRegisters(Ext), 0xEC, true, Buffer, BytesRead);
}
NTSTATUS VX4810Z_GetCMD_F2(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return CommandRead(Ext, "GetCMD_F2", HasZRegisters(Ext), 0xF2, false, Buffer, BytesRead);
}
NTSTATUS VX4810Z_GetCMD_F9(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return CommandRead(Ext, "GetCMD_F9", HasZRegisters(Ext), 0xF9, false, Buffer, BytesRead);
}
NTSTATUS VX4810Z_GetCMD_FB(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return CommandRead(Ext, "GetCMD_FB", HasZRegisters(Ext), 0xFB, false, Buffer, BytesRead);
}

NTSTATUS VX4810Z_Set_IO_DrivingConfig(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words) {
  // Tested before the chip type is considered, so null Words give STATUS_INVALID_PARAMETER on
  // unserved types as well. Only the first word is used.
  if (Words == nullptr) return STATUS_INVALID_PARAMETER;
  return SerialPinRegisterWrite(Ext, "Set_IO_DrivingConfig", HasIoDrive(Ext), 0x2020, Words[0]);
}

NTSTATUS VX4810Z_Set_IO_DrivingPinIndex(PSERIAL_DEVICE_EXTENSION Ext, USHORT PinIndex) {
  return SerialPinRegisterWrite(Ext, "Set_IO_DrivingPinIndex", HasIoDrive(Ext), 0x2121, PinIndex);
}

NTSTATUS VX4810Z_Get_IO_DrivingConfig(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                      PULONG BytesRead) {
  // Passes the caller's Length on, where the other reads here fix it at two bytes. 0xA0A0 is the
  // read form of 0x2020.
  return SerialPinRegisterRead(Ext, "Get_IO_DrivingConfig", HasIoDrive(Ext), true, 0xA0A0, Buffer,
                               Length, BytesRead);
}
