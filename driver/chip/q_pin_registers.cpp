// The pin registers of the VX4810Q generation: GP2/GP3, the control bits, the input signals.
#include "chip/pin_registers.h"

namespace {

// Decided by a type rule and not by an ordered comparison as in the two tests below, so a change
// to that rule changes the four GP23 accesses.
bool HasGp23(PSERIAL_DEVICE_EXTENSION Ext) {
  return DriverTypeHas(Ext->DriverType, TypeRuleQrRegisters);
}
// Depends on the numeric order of the driver types: a type counts as served when its value is at
// or above DRIVER_TYPE_VX4810QP. Keep that in mind when adding or renumbering types.
bool HasControlBits(PSERIAL_DEVICE_EXTENSION Ext) {
  return Ext->DriverType >= DRIVER_TYPE_VX4810QP;
}
// The same kind of ordered test with its own threshold, so a type can pass one and fail the other.
bool HasInputSignals(PSERIAL_DEVICE_EXTENSION Ext) {
  return Ext->DriverType >= DRIVER_TYPE_VX4810QN;
}

// The reads with a fixed length take no length from the caller, whose buffer must therefore hold
// at least this many bytes.
constexpr ULONG kControlBitsLength = 1;
constexpr ULONG kInputSignalsLength = 2;

}  // namespace

// Each register here has a write form and a read form that differ by the top bit of both bytes:
// 0x0C0C is written and 0x8C8C is read, since 0x0C | 0x80 is 0x8C. A new pair should keep to that
// pattern.
NTSTATUS VX4810Q_GP23SetConfig(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value) {
  return SerialPinRegisterWrite(Ext, "GP23SetConfig", HasGp23(Ext), 0x0C0C, Value);
}

// The GP23 reads leave the length to the caller, unlike the control-bit and input-signal reads
// below.
NTSTATUS VX4810Q_GP23GetConfig(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                               PULONG BytesRead) {
  return SerialPinRegisterRead(Ext, "GP23GetConfig", HasGp23(Ext), false, 0x8C8C, Buffer, Length,
                               BytesRead);
}

NTSTATUS VX4810Q_GP23SetData(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value) {
  return SerialPinRegisterWrite(Ext, "GP23SetData", HasGp23(Ext), 0x0D0D, Value);
}

// SerialGp23SetLevel and SerialGp23GetLevel reach this through an adapter that asks for one byte.
NTSTATUS VX4810Q_GP23GetData(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                             PULONG BytesRead) {
  return SerialPinRegisterRead(Ext, "GP23GetData", HasGp23(Ext), false, 0x8D8D, Buffer, Length,
                               BytesRead);
}

NTSTATUS VX4810Q_SetCB1(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value) {
  return SerialPinRegisterWrite(Ext, "SetCB1", HasControlBits(Ext), 0x0E0E, Value);
}

// Writes up to one byte into Buffer; the length is not a parameter, so a smaller size cannot be
// asked for.
NTSTATUS VX4810Q_GetCB1(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return SerialPinRegisterRead(Ext, "GetCB1", HasControlBits(Ext), false, 0x8E8E, Buffer,
                               kControlBitsLength, BytesRead);
}

NTSTATUS VX4810Q_SetCB2(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value) {
  return SerialPinRegisterWrite(Ext, "SetCB2", HasControlBits(Ext), 0x0F0F, Value);
}

NTSTATUS VX4810Q_GetCB2(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return SerialPinRegisterRead(Ext, "GetCB2", HasControlBits(Ext), false, 0x8F8F, Buffer,
                               kControlBitsLength, BytesRead);
}

// SerialGp4567SetDirection passes a one-byte shadow here, so the high byte of Value is 0 on that
// path.
NTSTATUS VX4810Q_SetInputSignalConfig(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value) {
  return SerialPinRegisterWrite(Ext, "SetInputSignalConfig", HasInputSignals(Ext), 0x0606, Value);
}

NTSTATUS VX4810Q_GetInputSignalConfig(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer,
                                      PULONG BytesRead) {
  return SerialPinRegisterRead(Ext, "GetInputSignalConfig", HasInputSignals(Ext), false, 0x8686,
                               Buffer, kInputSignalsLength, BytesRead);
}

NTSTATUS VX4810Q_SetInputSignalData(PSERIAL_DEVICE_EXTENSION Ext, USHORT Value) {
  return SerialPinRegisterWrite(Ext, "SetInputSignalData", HasInputSignals(Ext), 0x0707, Value);
}

// The parameter list must stay as it is: SerialGp4567GetLevel passes this function to ReadRegister
// as a pointer. Its two-byte length also has to match the size ReadRegister demands, or the answer
// is taken as short.
NTSTATUS VX4810Q_GetInputSignalData(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, PULONG BytesRead) {
  return SerialPinRegisterRead(Ext, "GetInputSignalData", HasInputSignals(Ext), false, 0x8787,
                               Buffer, kInputSignalsLength, BytesRead);
}
