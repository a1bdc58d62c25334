// The vendor control requests: one row per vendor I/O control code with the buffer view it takes
// and that view's minimum length, the chip types it serves, the operation it runs and the byte
// count it returns. Every request runs in this order: view, gate, parameters (from a zero-padded
// copy of the input), operation, byte count (capped at the output length).
#include "chip/chip.h"
#include "chip_protocol/request_keys.h"
#include "frame/frame.h"
#include "qvuart64/vendor_control_codes.h"
#include "serial/serial.h"
#include "vendor/vendor.h"

namespace {

// How a row takes the request's one system buffer.
enum VENDOR_VIEW : UCHAR {
  NoView,  // the buffer is not taken
  In,      // WdfRequestRetrieveInputBuffer: the input length counts
  Out,     // WdfRequestRetrieveOutputBuffer: the output length counts
};

// The chip types a row serves.
enum VENDOR_GATE : UCHAR {
  AllTypes,
  DPins,       // the Q-generation pin registers (types 4, 8, 9, 10); else STATUS_NOT_SUPPORTED
  EVersion,    // type 6 only; else STATUS_NOT_SUPPORTED
  TypeAbove2,  // types 3 and up; the others succeed without effect
  SiblingSet,  // no type start-up produces: always STATUS_NOT_SUPPORTED
};

// A row's byte count: a fixed number, or (OpCount) what the operation reports it moved.
constexpr ULONG OpCount = 0xFFFFFFFF;

// Parameter bytes read from the start of the input: the largest parameter block is the five
// words of the VX519X GPIO set.
constexpr ULONG kParameterBytes = 16;

// One request as an operation sees it.
struct VENDOR_CALL {
  PSERIAL_DEVICE_EXTENSION Ext;
  PUCHAR Buffer;   // the system buffer (NULL for rows without a view)
  ULONG Length;    // the view's length
  ULONG Capacity;  // the system buffer's size: max(input length, output length)
  ULONG InputLength;
  UCHAR Bytes[kParameterBytes];       // the input's first bytes; those past its end are 0
  USHORT Words[kParameterBytes / 2];  // the same bytes as little-endian words
  ULONG OpCount;                      // bytes the operation reports it moved
};

// Runs a row's work: the request's status. IRQL: PASSIVE_LEVEL; called one at a time per device
// (the default queue's synchronization scope), so the shadows take no lock.
using VENDOR_OPERATION = NTSTATUS (*)(VENDOR_CALL& Call);

struct VENDOR_ROW {
  ULONG Code;
  VENDOR_VIEW View;
  UCHAR Minimum;
  VENDOR_GATE Gate;
  VENDOR_OPERATION Operation;
  ULONG Bytes;
};

BOOLEAN IsOn(const VENDOR_CALL& Call) { return Call.Bytes[0] != 0; }

UCHAR WithBits(UCHAR Value, UCHAR Bits, BOOLEAN On) {
  return static_cast<UCHAR>(On ? Value | Bits : Value & ~Bits);
}

USHORT WithBits(USHORT Value, USHORT Bits, BOOLEAN On) {
  return static_cast<USHORT>(On ? Value | Bits : Value & ~Bits);
}

// Copies what fits of Count bytes of Source to the start of the system buffer.
void CopyOut(VENDOR_CALL& Call, const UCHAR* Source, ULONG Count) {
  RtlCopyMemory(Call.Buffer, Source, Count < Call.Capacity ? Count : Call.Capacity);
}

// ---- Generic operations ----

// A write of the parameter words (wValue, wIndex... as the operation takes them).
template <auto Op>
NTSTATUS Words(VENDOR_CALL& Call) {
  return Op(Call.Ext, Call.Words);
}

// A write of the 16-bit value of bytes 0-1.
template <auto Op>
NTSTATUS Value(VENDOR_CALL& Call) {
  return Op(Call.Ext, Call.Words[0]);
}

// A write of the value of bytes 0-1 that needs both bytes: STATUS_BUFFER_TOO_SMALL after the gate
// when the input holds fewer.
template <auto Op>
NTSTATUS TwoByteValue(VENDOR_CALL& Call) {
  if (Call.InputLength < sizeof(USHORT)) return STATUS_BUFFER_TOO_SMALL;
  return Op(Call.Ext, Call.Words[0]);
}

// A write of the input bytes as they stand. A short input reaches the operation as the
// zero-padded copy, so an operation that reads its address word never reads past the input.
template <auto Op>
NTSTATUS Input(VENDOR_CALL& Call) {
  return Op(Call.Ext, Call.InputLength <= kParameterBytes ? Call.Bytes : Call.Buffer,
            Call.InputLength);
}

// A read of the view's length whose operation takes Parameters bytes of parameters from the
// buffer's start (its address, port and channel words) and overwrites them with the data. A view
// shorter than the parameters goes through a scratch area that holds them; what arrived is
// copied back.
template <auto Op, ULONG Parameters>
NTSTATUS Read(VENDOR_CALL& Call) {
  if constexpr (Parameters > 0) {
    if (Call.Length < Parameters) {
      UCHAR scratch[Parameters];
      RtlCopyMemory(scratch, Call.Bytes, Parameters);
      NTSTATUS status = Op(Call.Ext, scratch, Call.Length, &Call.OpCount);
      if (Call.OpCount > Call.Length) Call.OpCount = Call.Length;
      RtlCopyMemory(Call.Buffer, scratch, Call.OpCount);
      return status;
    }
    RtlCopyMemory(Call.Buffer, Call.Bytes, Parameters);
  }
  return Op(Call.Ext, Call.Buffer, Call.Length, &Call.OpCount);
}

// A read that always moves Size bytes: through a scratch area of that size, of which what fits
// the view is copied.
template <auto Op, ULONG Size>
NTSTATUS Fixed(VENDOR_CALL& Call) {
  UCHAR scratch[Size] = {};
  NTSTATUS status = Op(Call.Ext, scratch, &Call.OpCount);
  if (Call.OpCount > Call.Length) Call.OpCount = Call.Length;
  RtlCopyMemory(Call.Buffer, scratch, Call.OpCount);
  return status;
}

// A read of one whole register word into Word; a short answer is a failure.
template <auto Op>
NTSTATUS ReadWord(VENDOR_CALL& Call, PUSHORT Word) {
  UCHAR scratch[sizeof(USHORT)] = {};
  ULONG count = 0;
  NTSTATUS status = Op(Call.Ext, scratch, &count);
  status = SerialUSB_RequireLength(status, count, sizeof(scratch));
  *Word = static_cast<USHORT>(scratch[0] | scratch[1] << 8);
  return status;
}

NTSTATUS NoOperation(VENDOR_CALL& Call) {
  UNREFERENCED_PARAMETER(Call);
  return STATUS_SUCCESS;
}

// Only the gate acts (the gate sibling-set refuses every chip type).
NTSTATUS GateOnly(VENDOR_CALL& Call) {
  UNREFERENCED_PARAMETER(Call);
  return STATUS_SUCCESS;
}

// ---- USB test requests ----

NTSTATUS DeviceDescriptor(VENDOR_CALL& Call) {
  USB_DEVICE_DESCRIPTOR descriptor;
  WdfUsbTargetDeviceGetDeviceDescriptor(Call.Ext->UsbDevice, &descriptor);
  CopyOut(Call, reinterpret_cast<const UCHAR*>(&descriptor), sizeof(descriptor));
  return STATUS_SUCCESS;
}

NTSTATUS ConfigurationDescriptor(VENDOR_CALL& Call) {
  USHORT length = static_cast<USHORT>(Call.Length > 0xFFFF ? 0xFFFF : Call.Length);
  NTSTATUS status =
      WdfUsbTargetDeviceRetrieveConfigDescriptor(Call.Ext->UsbDevice, Call.Buffer, &length);
  if (NT_SUCCESS(status)) Call.OpCount = length;
  return status;
}

// The string of index byte 0 in US English, without its descriptor header.
NTSTATUS StringDescriptor(VENDOR_CALL& Call) {
  constexpr USHORT kEnglishUs = 0x0409;
  const ULONG capacity = Call.Length / sizeof(WCHAR);
  USHORT units = static_cast<USHORT>(capacity > 0xFFFF ? 0xFFFF : capacity);
  NTSTATUS status = WdfUsbTargetDeviceQueryString(Call.Ext->UsbDevice, nullptr, nullptr,
                                                  reinterpret_cast<PUSHORT>(Call.Buffer), &units,
                                                  Call.Bytes[0], kEnglishUs);
  if (NT_SUCCESS(status)) Call.OpCount = units * sizeof(WCHAR);
  return status;
}

// A raw read of one packet of a pipe the driver's own readers also read: it takes its turn among
// their transfers and is given up after the transport's pipe time-out. The packet lands in a
// scratch area of the endpoint's packet size, so a packet larger than the caller's buffer is
// never written past it; what fits is copied.
template <ULONG Pipe, auto Op>
NTSTATUS PipePacket(VENDOR_CALL& Call) {
  WDFUSBPIPE pipe = Call.Ext->Pipes[Pipe];
  if (pipe == nullptr) return STATUS_INVALID_DEVICE_STATE;
  WDF_USB_PIPE_INFORMATION info;
  WDF_USB_PIPE_INFORMATION_INIT(&info);
  WdfUsbTargetPipeGetInformation(pipe, &info);
  const ULONG packet = info.MaximumPacketSize != 0 ? info.MaximumPacketSize : 1;
  auto* scratch = static_cast<PUCHAR>(SerialAllocatePool(packet));
  if (scratch == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = Op(Call.Ext, scratch, packet, &Call.OpCount);
  if (Call.OpCount > Call.Length) Call.OpCount = Call.Length;
  RtlCopyMemory(Call.Buffer, scratch, Call.OpCount);
  SerialFreePool(scratch);
  return status;
}

NTSTATUS BulkOut(VENDOR_CALL& Call) {
  return SerialUSB_WriteBulk(Call.Ext, Call.Buffer, Call.InputLength);
}

// ---- Driver queries ----

NTSTATUS ChipType(VENDOR_CALL& Call) {
  Call.Buffer[0] = static_cast<UCHAR>(Call.Ext->DriverType & 0xFF);
  return STATUS_SUCCESS;
}

NTSTATUS CustomerIdentity(VENDOR_CALL& Call) {
  Call.Buffer[0] = Call.Ext->IsVornelixChip ? 1 : 0;
  return STATUS_SUCCESS;
}

NTSTATUS DriverVersion(VENDOR_CALL& Call) {
  Call.Buffer[0] = 1;
  return STATUS_SUCCESS;
}

NTSTATUS UartState(VENDOR_CALL& Call) {
  const USHORT state = Call.Ext->UARTState;
  const UCHAR bytes[2] = {static_cast<UCHAR>(state & 0xFF), static_cast<UCHAR>(state >> 8)};
  CopyOut(Call, bytes, sizeof(bytes));
  return STATUS_SUCCESS;
}

NTSTATUS FixedA7(VENDOR_CALL& Call) {
  Call.Buffer[0] = 0xA7;
  return STATUS_SUCCESS;
}

// ---- Pins GP0 and GP1 in DCR1; the tri-state bit in DCR2 ----

// Sets or clears Bit of DCR n from the refreshed shadow; the register functions' results are not
// the request's.
template <UCHAR Register, UCHAR Bit, bool Inverted>
NTSTATUS DcrBit(VENDOR_CALL& Call) {
  (void)SerialUSB_GetDCR(Call.Ext, Register);
  const BOOLEAN on = Inverted ? !IsOn(Call) : IsOn(Call);
  Call.Ext->DcrShadow[Register] = WithBits(Call.Ext->DcrShadow[Register], Bit, on);
  (void)SerialUSB_SetDCR(Call.Ext, Register);
  return STATUS_SUCCESS;
}

template <UCHAR Bit>
NTSTATUS Gp01Get(VENDOR_CALL& Call) {
  (void)SerialUSB_GetDCR(Call.Ext, 1);
  Call.Buffer[0] = (Call.Ext->DcrShadow[1] & Bit) != 0 ? 1 : 0;
  return STATUS_SUCCESS;
}

// ---- Pins GP2 and GP3 ----

template <UCHAR Bits>
NTSTATUS Gp23OutputEnable(VENDOR_CALL& Call) {
  Call.Ext->GP23ConfigShadow = WithBits(Call.Ext->GP23ConfigShadow, Bits, IsOn(Call));
  return VX4810Q_GP23SetConfig(Call.Ext, Call.Ext->GP23ConfigShadow);
}

// Changes one level of the levels read from the chip; a failed read sends nothing.
template <UCHAR Bit>
NTSTATUS Gp23SetValue(VENDOR_CALL& Call) {
  UCHAR level = 0;
  ULONG count = 0;
  NTSTATUS status = VX4810Q_GP23GetData(Call.Ext, &level, sizeof(level), &count);
  status = SerialUSB_RequireLength(status, count, sizeof(level));
  if (!NT_SUCCESS(status)) return status;
  Call.Buffer[0] = level;
  Call.Ext->GP23DataShadow = WithBits(level, Bit, IsOn(Call));
  return VX4810Q_GP23SetData(Call.Ext, Call.Ext->GP23DataShadow);
}

template <UCHAR Bit>
NTSTATUS Gp23GetValue(VENDOR_CALL& Call) {
  ULONG count = 0;
  NTSTATUS status = VX4810Q_GP23GetData(Call.Ext, Call.Buffer, Call.Length, &count);
  status = SerialUSB_RequireLength(status, count, 1);
  if (!NT_SUCCESS(status)) return status;
  Call.Ext->GP23DataShadow = Call.Buffer[0];
  Call.Buffer[0] = (Call.Buffer[0] & Bit) != 0 ? 1 : 0;
  return STATUS_SUCCESS;
}

// ---- Pins GP4 to GP7 (the input-signal registers) ----

template <UCHAR Bits>
NTSTATUS Gp4567OutputEnable(VENDOR_CALL& Call) {
  Call.Ext->GP4567ConfigShadow = WithBits(Call.Ext->GP4567ConfigShadow, Bits, IsOn(Call));
  return VX4810Q_SetInputSignalConfig(Call.Ext, Call.Ext->GP4567ConfigShadow);
}

// Starts from the levels last written, not from the chip.
template <UCHAR Bit>
NTSTATUS Gp4567SetValue(VENDOR_CALL& Call) {
  const UCHAR levels = WithBits(Call.Ext->GP4567SetData, Bit, IsOn(Call));
  Call.Ext->GP4567SetData = levels;
  Call.Ext->GPIO_4567_Data = levels;
  return VX4810Q_SetInputSignalData(Call.Ext, levels);
}

template <UCHAR Bit>
NTSTATUS Gp4567GetValue(VENDOR_CALL& Call) {
  USHORT word = 0;
  NTSTATUS status = ReadWord<VX4810Q_GetInputSignalData>(Call, &word);
  if (!NT_SUCCESS(status)) return status;
  Call.Ext->GPIO_4567_Data = static_cast<UCHAR>(word & 0xFF);
  Call.Buffer[0] = (word & Bit) != 0 ? 1 : 0;
  return STATUS_SUCCESS;
}

// ---- GPIO12: the whole-port pins 0 to 13 ----

// The chip types with the whole-port GPIO (the whole-port operations refuse the others).
BOOLEAN HasWholePort(PSERIAL_DEVICE_EXTENSION Ext) {
  return Ext->DriverType == DRIVER_TYPE_VX4810LN || Ext->DriverType == DRIVER_TYPE_R450;
}

// Pins 6, 7 and 9 share their pads with functions DCR2 switches on: DCR2 is cleared first, on a
// chip that has the pins (a chip the direction write refuses keeps its DCR2).
template <UCHAR Pin>
NTSTATUS Gpio12OutputEnable(VENDOR_CALL& Call) {
  if ((Pin == 6 || Pin == 7 || Pin == 9) && HasWholePort(Call.Ext)) {
    Call.Ext->DcrShadow[2] = 0;
    (void)SerialUSB_SetDCR(Call.Ext, 2);
  }
  Call.Ext->GPIO12ConfigShadow =
      WithBits(Call.Ext->GPIO12ConfigShadow, static_cast<USHORT>(1u << Pin), IsOn(Call));
  return VX4810Z_GPALLSetConfig(Call.Ext, Call.Ext->GPIO12ConfigShadow);
}

// Changes one level of the port word read from the chip (returned in bytes 0-1); a failed read
// sends nothing.
template <UCHAR Pin>
NTSTATUS Gpio12SetValue(VENDOR_CALL& Call) {
  USHORT word = 0;
  NTSTATUS status = ReadWord<VX4810Z_GPALLGetData>(Call, &word);
  if (!NT_SUCCESS(status)) return status;
  const UCHAR bytes[2] = {static_cast<UCHAR>(word & 0xFF), static_cast<UCHAR>(word >> 8)};
  CopyOut(Call, bytes, sizeof(bytes));
  Call.Ext->GPIO12DataShadow = WithBits(word, static_cast<USHORT>(1u << Pin), IsOn(Call));
  return VX4810Z_GPALLSetData(Call.Ext, Call.Ext->GPIO12DataShadow);
}

template <UCHAR Pin>
NTSTATUS Gpio12GetValue(VENDOR_CALL& Call) {
  USHORT word = 0;
  NTSTATUS status = ReadWord<VX4810Z_GPALLGetData>(Call, &word);
  if (!NT_SUCCESS(status)) return status;
  Call.Ext->GPIO12DataShadow = word;
  Call.Buffer[0] = static_cast<UCHAR>((word >> Pin) & 1);
  return STATUS_SUCCESS;
}

// ---- Power ----

// The idle time of selective suspend in seconds (0 taken as 1).
NTSTATUS SuspendTime(VENDOR_CALL& Call) {
  const USHORT seconds = Call.Bytes[0] != 0 ? Call.Bytes[0] : 1;
  return SerialSetPowerPolicy(Call.Ext->Device, seconds);
}

// ---- Confirmed commands, resets and renaming ----

// Acts only when byte 0 is the key byte; otherwise succeeds without effect.
template <NTSTATUS (*Op)(PSERIAL_DEVICE_EXTENSION)>
NTSTATUS Keyed(VENDOR_CALL& Call) {
  if (Call.Bytes[0] != vx::chip_protocol::kVendorKeyByte) return STATUS_SUCCESS;
  return Op(Call.Ext);
}

// The same for a reset whose outcome is not the request's.
template <void (*Op)(PSERIAL_DEVICE_EXTENSION)>
NTSTATUS KeyedReset(VENDOR_CALL& Call) {
  if (Call.Bytes[0] == vx::chip_protocol::kVendorKeyByte) Op(Call.Ext);
  return STATUS_SUCCESS;
}

NTSTATUS RecyclePort(VENDOR_CALL& Call) {
  ReCycle_VX4810_USB_Port(Call.Ext);
  return STATUS_SUCCESS;
}

// The friendly-name rename (mode 0: the default name, 1: the stored nickname, each followed by
// the port name); the request succeeds whatever it reports.
template <ULONG Mode>
NTSTATUS RenameFriendlyName(VENDOR_CALL& Call) {
  SerialTraceIgnored(Call.Ext->DeviceInstanceNumber, TraceAreaNaming, "the friendly-name rename",
                     IOCTL_ReWriteDefault_NickName2FriendlyName(Call.Ext, Mode));
  return STATUS_SUCCESS;
}

// The encapsulated writes need a buffer they do not send.
template <NTSTATUS (*Op)(PSERIAL_DEVICE_EXTENSION, PVOID)>
NTSTATUS WithBuffer(VENDOR_CALL& Call) {
  return Op(Call.Ext, Call.Buffer);
}

// clang-format off
// Every vendor code, in code order.
constexpr VENDOR_ROW kVendorRows[] = {
    // Code                             View    Min Gate        Operation                                        Bytes
    // USB test requests: descriptors, raw encapsulated commands, raw pipes, class requests.
    {0x222000,                          Out,    18, AllTypes,   DeviceDescriptor,                                18},
    {0x222004,                          Out,     1, AllTypes,   ConfigurationDescriptor,                         OpCount},
    {0x222008,                          Out,     1, AllTypes,   StringDescriptor,                                OpCount},
    {IOCTL_VX4810_SEND_ENCAP,           In,      1, AllTypes,   Words<SerialUSB_SendEncap>,                      0},
    {0x222010,                          Out,     1, AllTypes,   Read<SerialUSB_GetEncap, 2>,                     OpCount},
    {0x222014,                          Out,     1, AllTypes,   PipePacket<PIPE_INTERRUPT_IN, SerialUSB_ReadInterrupt>, OpCount},
    {0x222018,                          In,      1, AllTypes,   BulkOut,                                         0},
    {0x22201C,                          Out,     1, AllTypes,   PipePacket<PIPE_BULK_IN, SerialUSB_ReadBulk>,    OpCount},
    {0x222020,                          In,      1, AllTypes,   Words<SerialUSB_SendCtrlState>,                  0},
    {0x222024,                          In,      1, AllTypes,   Words<SerialUSB_SetFeature>,                     0},
    // Classic configuration memory.
    {IOCTL_VX4810_EEPROM_WRITE,         In,      1, AllTypes,   Input<SerialUSB_EEPROM_Write>,                   0},
    {IOCTL_VX4810_EEPROM_READ,          Out,     1, AllTypes,   Read<SerialUSB_EEPROM_ReadData, 2>,              OpCount},
    {0x222030,                          NoView,  0, AllTypes,   NoOperation,                                     0},
    // GP0 and GP1 in DCR1.
    {0x222050,                          In,      1, AllTypes,   DcrBit<1, 0x10, false>,                          0},
    {0x222054,                          In,      1, AllTypes,   DcrBit<1, 0x20, false>,                          0},
    {0x222058,                          In,      1, AllTypes,   DcrBit<1, 0x40, false>,                          0},
    {0x22205C,                          In,      1, AllTypes,   DcrBit<1, 0x80, false>,                          0},
    {0x222060,                          Out,     1, AllTypes,   Gp01Get<0x40>,                                   1},
    {0x222064,                          Out,     1, AllTypes,   Gp01Get<0x80>,                                   1},
    {IOCTL_VX4810_GET_CHIP_TYPE,        Out,     1, AllTypes,   ChipType,                                        1},
    // Q-generation control bits, input-signal and GP2/GP3 registers.
    {0x22206C,                          Out,     1, DPins,      Fixed<VX4810Q_GetCB1, 1>,                        OpCount},
    {0x222070,                          In,      1, DPins,      TwoByteValue<VX4810Q_SetCB1>,                    0},
    {0x222074,                          Out,     1, DPins,      Fixed<VX4810Q_GetCB2, 1>,                        OpCount},
    {0x222078,                          In,      1, DPins,      TwoByteValue<VX4810Q_SetCB2>,                    0},
    {0x22207C,                          In,      2, DPins,      Value<VX4810Q_SetInputSignalConfig>,             2},
    {0x222080,                          Out,     1, DPins,      Fixed<VX4810Q_GetInputSignalConfig, 2>,          OpCount},
    {0x222084,                          Out,     2, DPins,      Value<VX4810Q_SetInputSignalData>,               2},
    {0x222088,                          Out,     1, DPins,      Fixed<VX4810Q_GetInputSignalData, 2>,            OpCount},
    {0x22208C,                          In,      2, DPins,      Value<VX4810Q_GP23SetConfig>,                    2},
    {0x222090,                          Out,     1, DPins,      Read<VX4810Q_GP23GetConfig, 0>,                  OpCount},
    {0x222094,                          In,      2, DPins,      Value<VX4810Q_GP23SetData>,                      2},
    {0x222098,                          Out,     1, DPins,      Read<VX4810Q_GP23GetData, 0>,                    OpCount},
    // Driver and identity queries.
    {0x2220A0,                          Out,     1, DPins,      CustomerIdentity,                                1},
    {0x2220A4,                          Out,     1, AllTypes,   DriverVersion,                                   1},
    // GP2 and GP3.
    {0x2220B4,                          In,      1, DPins,      Gp23OutputEnable<0x03>,                          2},
    {0x2220B8,                          In,      1, DPins,      Gp23OutputEnable<0x0C>,                          2},
    {0x2220BC,                          In,      1, DPins,      Gp23SetValue<0x01>,                              2},
    {0x2220C0,                          In,      1, DPins,      Gp23SetValue<0x02>,                              2},
    {0x2220C4,                          Out,     1, DPins,      Gp23GetValue<0x01>,                              1},
    {0x2220C8,                          Out,     1, DPins,      Gp23GetValue<0x02>,                              1},
    // Raw registers, tri-state, suspend time, UART state.
    {0x2220CC,                          In,      1, AllTypes,   Words<SerialUSB_SetCMD>,                         0},
    {0x2220D0,                          Out,     1, AllTypes,   Read<SerialUSB_GetCMD, 2>,                       OpCount},
    {0x2220D4,                          In,      1, TypeAbove2, DcrBit<2, 0x40, true>,                           0},
    {0x2220D8,                          In,      1, TypeAbove2, SuspendTime,                                     2},
    {0x2220DC,                          Out,     2, AllTypes,   UartState,                                       2},
    {0x222190,                          Out,     1, AllTypes,   FixedA7,                                         1},
    // E-generation whole-port GPIO, clock and LED drive, PWM, command registers.
    {0x2224B0,                          In,      2, AllTypes,   Value<VX4810Z_GPALLSetConfig>,                   2},
    {0x2224B4,                          Out,     1, AllTypes,   Fixed<VX4810Z_GPALLGetConfig, 2>,                OpCount},
    {0x2224B8,                          In,      2, AllTypes,   Value<VX4810Z_GPALLSetData>,                     2},
    {0x2224BC,                          Out,     1, AllTypes,   Fixed<VX4810Z_GPALLGetData, 2>,                  OpCount},
    {IOCTL_VX4810_SET_CLOCK_LED_DRIVE,  In,      2, AllTypes,   Value<VX4810Z_GPIOSetClock_LEDDriveConf>,        2},
    {0x2224C4,                          Out,     1, AllTypes,   Fixed<VX4810Z_GPIOGetClock_LEDDriveConf, 2>,     OpCount},
    {IoctlVx4810SetPwm(0),              In,      2, AllTypes,   Value<VX4810Z_SetPWM0_RI_Conf>,                  2},
    {0x2224CC,                          Out,     1, AllTypes,   Fixed<VX4810Z_GetPWM0_RI_Conf, 2>,               OpCount},
    {IoctlVx4810SetPwm(1),              In,      2, AllTypes,   Value<VX4810Z_SetPWM1_DCD_Conf>,                 2},
    {0x2224D4,                          Out,     1, AllTypes,   Fixed<VX4810Z_GetPWM1_DCD_Conf, 2>,              OpCount},
    {IoctlVx4810SetPwm(2),              In,      2, AllTypes,   Value<VX4810Z_SetPWM2_DSR_Conf>,                 2},
    {0x2224DC,                          Out,     1, AllTypes,   Fixed<VX4810Z_GetPWM2_DSR_Conf, 2>,              OpCount},
    {IoctlVx4810SetPwm(3),              In,      2, AllTypes,   Value<VX4810Z_SetPWM3_CTS_Conf>,                 2},
    {0x2224E4,                          Out,     1, AllTypes,   Fixed<VX4810Z_GetPWM3_CTS_Conf, 2>,              OpCount},
    {0x2224E8,                          Out,     1, EVersion,   Fixed<VX4810Z_GetCHIP_VERSION_E, 2>,             OpCount},
    {0x2224EC,                          Out,     1, AllTypes,   Fixed<VX4810Z_GetCMD_D1, 2>,                     OpCount},
    {0x2224F0,                          Out,     1, AllTypes,   Fixed<VX4810Z_GetCMD_D9, 2>,                     OpCount},
    {0x2224F4,                          Out,     1, AllTypes,   Fixed<VX4810Z_GetCMD_DD, 2>,                     OpCount},
    {0x2224F8,                          Out,     1, AllTypes,   Fixed<VX4810Z_GetCMD_E4, 2>,                     OpCount},
    {0x2224FC,                          Out,     1, AllTypes,   Fixed<VX4810Z_GetCMD_EC, 2>,                     OpCount},
    {0x222500,                          Out,     1, AllTypes,   Fixed<VX4810Z_GetCMD_F2, 2>,                     OpCount},
    {0x222504,                          Out,     1, AllTypes,   Fixed<VX4810Z_GetCMD_F9, 2>,                     OpCount},
    {0x222508,                          Out,     1, AllTypes,   Fixed<VX4810Z_GetCMD_FB, 2>,                     OpCount},
    // GPIO12 pins 0 to 11: output enable, set value, get value.
    {IoctlVx4810Gpio12OutputEnable(0),  In,      1, AllTypes,   Gpio12OutputEnable<0>,                           2},
    {IoctlVx4810Gpio12OutputEnable(1),  In,      1, AllTypes,   Gpio12OutputEnable<1>,                           2},
    {IoctlVx4810Gpio12OutputEnable(2),  In,      1, AllTypes,   Gpio12OutputEnable<2>,                           2},
    {IoctlVx4810Gpio12OutputEnable(3),  In,      1, AllTypes,   Gpio12OutputEnable<3>,                           2},
    {IoctlVx4810Gpio12OutputEnable(4),  In,      1, AllTypes,   Gpio12OutputEnable<4>,                           2},
    {IoctlVx4810Gpio12OutputEnable(5),  In,      1, AllTypes,   Gpio12OutputEnable<5>,                           2},
    {IoctlVx4810Gpio12OutputEnable(6),  In,      1, AllTypes,   Gpio12OutputEnable<6>,                           2},
    {IoctlVx4810Gpio12OutputEnable(7),  In,      1, AllTypes,   Gpio12OutputEnable<7>,                           2},
    {IoctlVx4810Gpio12OutputEnable(8),  In,      1, AllTypes,   Gpio12OutputEnable<8>,                           2},
    {IoctlVx4810Gpio12OutputEnable(9),  In,      1, AllTypes,   Gpio12OutputEnable<9>,                           2},
    {IoctlVx4810Gpio12OutputEnable(10), In,      1, AllTypes,   Gpio12OutputEnable<10>,                          2},
    {IoctlVx4810Gpio12OutputEnable(11), In,      1, AllTypes,   Gpio12OutputEnable<11>,                          2},
    {IoctlVx4810Gpio12SetValue(0),      In,      1, AllTypes,   Gpio12SetValue<0>,                               2},
    {IoctlVx4810Gpio12SetValue(1),      In,      1, AllTypes,   Gpio12SetValue<1>,                               2},
    {IoctlVx4810Gpio12SetValue(2),      In,      1, AllTypes,   Gpio12SetValue<2>,                               2},
    {IoctlVx4810Gpio12SetValue(3),      In,      1, AllTypes,   Gpio12SetValue<3>,                               2},
    {IoctlVx4810Gpio12SetValue(4),      In,      1, AllTypes,   Gpio12SetValue<4>,                               2},
    {IoctlVx4810Gpio12SetValue(5),      In,      1, AllTypes,   Gpio12SetValue<5>,                               2},
    {IoctlVx4810Gpio12SetValue(6),      In,      1, AllTypes,   Gpio12SetValue<6>,                               2},
    {IoctlVx4810Gpio12SetValue(7),      In,      1, AllTypes,   Gpio12SetValue<7>,                               2},
    {IoctlVx4810Gpio12SetValue(8),      In,      1, AllTypes,   Gpio12SetValue<8>,                               2},
    {IoctlVx4810Gpio12SetValue(9),      In,      1, AllTypes,   Gpio12SetValue<9>,                               2},
    {IoctlVx4810Gpio12SetValue(10),     In,      1, AllTypes,   Gpio12SetValue<10>,                              2},
    {IoctlVx4810Gpio12SetValue(11),     In,      1, AllTypes,   Gpio12SetValue<11>,                              2},
    {IoctlVx4810Gpio12GetValue(0),      Out,     1, AllTypes,   Gpio12GetValue<0>,                               1},
    {IoctlVx4810Gpio12GetValue(1),      Out,     1, AllTypes,   Gpio12GetValue<1>,                               1},
    {IoctlVx4810Gpio12GetValue(2),      Out,     1, AllTypes,   Gpio12GetValue<2>,                               1},
    {IoctlVx4810Gpio12GetValue(3),      Out,     1, AllTypes,   Gpio12GetValue<3>,                               1},
    {IoctlVx4810Gpio12GetValue(4),      Out,     1, AllTypes,   Gpio12GetValue<4>,                               1},
    {IoctlVx4810Gpio12GetValue(5),      Out,     1, AllTypes,   Gpio12GetValue<5>,                               1},
    {IoctlVx4810Gpio12GetValue(6),      Out,     1, AllTypes,   Gpio12GetValue<6>,                               1},
    {IoctlVx4810Gpio12GetValue(7),      Out,     1, AllTypes,   Gpio12GetValue<7>,                               1},
    {IoctlVx4810Gpio12GetValue(8),      Out,     1, AllTypes,   Gpio12GetValue<8>,                               1},
    {IoctlVx4810Gpio12GetValue(9),      Out,     1, AllTypes,   Gpio12GetValue<9>,                               1},
    {IoctlVx4810Gpio12GetValue(10),     Out,     1, AllTypes,   Gpio12GetValue<10>,                              1},
    {IoctlVx4810Gpio12GetValue(11),     Out,     1, AllTypes,   Gpio12GetValue<11>,                              1},
    // GP4 to GP7: output enable, set value, get value.
    {0x22259C,                          In,      1, DPins,      Gp4567OutputEnable<0x03>,                        2},
    {0x2225A0,                          In,      1, DPins,      Gp4567OutputEnable<0x0C>,                        2},
    {0x2225A4,                          In,      1, DPins,      Gp4567OutputEnable<0x30>,                        2},
    {0x2225A8,                          In,      1, DPins,      Gp4567OutputEnable<0xC0>,                        2},
    {0x2225AC,                          In,      1, DPins,      Gp4567SetValue<0x01>,                            2},
    {0x2225B0,                          In,      1, DPins,      Gp4567SetValue<0x02>,                            2},
    {0x2225B4,                          In,      1, DPins,      Gp4567SetValue<0x04>,                            2},
    {0x2225B8,                          In,      1, DPins,      Gp4567SetValue<0x08>,                            2},
    {0x2225BC,                          Out,     1, DPins,      Gp4567GetValue<0x01>,                            1},
    {0x2225C0,                          Out,     1, DPins,      Gp4567GetValue<0x02>,                            1},
    {0x2225C4,                          Out,     1, DPins,      Gp4567GetValue<0x04>,                            1},
    {0x2225C8,                          Out,     1, DPins,      Gp4567GetValue<0x08>,                            1},
    // I/O drive strength.
    {0x2225CC,                          In,      1, AllTypes,   Words<VX4810Z_Set_IO_DrivingConfig>,             0},
    {0x2225D0,                          Out,     1, AllTypes,   Read<VX4810Z_Get_IO_DrivingConfig, 0>,           OpCount},
    {0x2225D4,                          In,      2, AllTypes,   Value<VX4810Z_Set_IO_DrivingPinIndex>,           2},
    // Sibling firmware and mass-storage commands, confirmed by the key byte.
    {0x2225D8,                          In,      1, AllTypes,   Keyed<VX51XX_FORCE_FW_UPDATE>,                   0},
    {0x2225DC,                          In,      1, AllTypes,   Keyed<VX51XX_ENABLE_MSD_DEV>,                    0},
    // GPIO12 pins 12 and 13.
    {0x2225F0,                          In,      1, AllTypes,   Gpio12OutputEnable<12>,                          2},
    {0x2225F4,                          In,      1, AllTypes,   Gpio12OutputEnable<13>,                          2},
    {0x2225F8,                          In,      1, AllTypes,   Gpio12SetValue<12>,                              2},
    {0x2225FC,                          In,      1, AllTypes,   Gpio12SetValue<13>,                              2},
    {0x222600,                          Out,     1, AllTypes,   Gpio12GetValue<12>,                              1},
    {0x222604,                          Out,     1, AllTypes,   Gpio12GetValue<13>,                              1},
    // Y generation: register file, OTP, external 24C02, I2C, resets.
    {0x222640,                          In,      1, AllTypes,   Words<VX4810Y_USB_Vendor_Register_Write>,        0},
    {0x222644,                          Out,     1, AllTypes,   Read<VX4810Y_USB_Vendor_Register_Read, 2>,       OpCount},
    {0x222648,                          In,      1, AllTypes,   Words<VX4810Y_USB_Vendor_OTP_Write>,             0},
    {0x22264C,                          Out,     1, AllTypes,   Read<VX4810Y_USB_Vendor_OTP_Read, 2>,            OpCount},
    {0x222650,                          Out,     1, AllTypes,   Fixed<VX4810Y_USB_Vendor_OTP_Status, 1>,         OpCount},
    {0x222654,                          In,      1, AllTypes,   Words<VX4810Y_USB_24C02_Write>,                  0},
    {0x222658,                          Out,     1, AllTypes,   Read<VX4810Y_USB_24C02_ReadData, 2>,             OpCount},
    {0x22265C,                          In,      1, AllTypes,   Words<VX4810Y_USB_Vendor_OTP_Write>,             0},
    {0x222660,                          Out,     1, AllTypes,   Read<VX4810Y_USB_Vendor_OTP_Read, 2>,            OpCount},
    {0x222664,                          In,      1, AllTypes,   Words<VX4810Y_I2C_Set_SA_CLK>,                   0},
    {0x222668,                          In,      1, AllTypes,   KeyedReset<ReCycle_VX4810_USB_Port>,             0},
    {0x22266C,                          In,      1, AllTypes,   KeyedReset<VX4810Y_ChipResetControl>,            0},
    {0x222670,                          In,      1, AllTypes,   KeyedReset<VX4810Y_Driver_Chip_ResetControl>,    0},
    {0x22298C,                          Out,     1, AllTypes,   Read<VX4810Y_USB_Hidden_OTP_Read, 1>,            OpCount},
    // Renaming and port recycle.
    {0x222AEC,                          In,      1, AllTypes,   RenameFriendlyName<0>,                           0},
    {0x222AF0,                          In,      1, AllTypes,   RecyclePort,                                     0},
    // Encapsulated commands of the VX58XX siblings.
    {0x222AF4,                          In,      1, AllTypes,   WithBuffer<VX58XX_SendEncap_F4>,                 0},
    {0x222AF8,                          In,      1, AllTypes,   WithBuffer<VX58XX_SendEncap_F6>,                 0},
    {0x222AFC,                          Out,     1, AllTypes,   Fixed<VX58XX_GetEncap_00, kVx58xxEncap00Length>, OpCount},
    {0x222B00,                          Out,     1, AllTypes,   Fixed<VX58XX_GetEncap_06, kVx58xxEncap06Length>, OpCount},
    // VX519X siblings: register file, MTP, GPIO, resets.
    {0x222CD0,                          In,      1, AllTypes,   Words<VX519X_USB_Vendor_Register_Write>,         0},
    {0x222CD4,                          Out,     1, AllTypes,   Read<VX519X_USB_Vendor_Register_Read, 2>,        OpCount},
    {0x222CD8,                          In,      1, AllTypes,   Words<VX519X_SendEncap>,                         0},
    {0x222CDC,                          Out,     1, AllTypes,   Read<VX519X_GetEncap, 2>,                        OpCount},
    {0x222CE0,                          In,      1, AllTypes,   Input<VX519X_USB_Vendor_MTP_Write>,              0},
    {0x222CE4,                          Out,     1, AllTypes,   Read<VX519X_USB_Vendor_MTP_Read, 2>,             OpCount},
    {0x222CE8,                          In,      1, AllTypes,   Input<VX519X_USB_Vendor_MTP_Erase>,              0},
    {0x222CEC,                          In,      1, AllTypes,   Words<VX519X_USB_Vendor_GPIO_SET>,               0},
    {0x222CF0,                          In,      1, AllTypes,   Words<VX519X_USB_Vendor_GPIO_WRITE>,             0},
    {0x222CF4,                          Out,     1, AllTypes,   Read<VX519X_USB_Vendor_GPIO_Read, 4>,            OpCount},
    {0x222CF8,                          In,      1, AllTypes,   Words<VX519X_USB_FIFO_RESET>,                    0},
    {0x222CFC,                          In,      1, AllTypes,   Words<VX519X_USB_DMA_RESET>,                     0},
    {0x222D00,                          In,      1, AllTypes,   Words<VX519X_USB_UART_RESET>,                    0},
    {0x222D04,                          In,      1, AllTypes,   Words<VX519X_USB_COMPLETE_RESET>,                0},
    {0x222D08,                          In,      1, AllTypes,   Input<VX519X_USB_HIDDEN_MTP_Write>,              0},
    {0x222D0C,                          Out,     1, AllTypes,   Read<VX519X_USB_HIDDEN_MTP_Read, 2>,             OpCount},
    {0x222D10,                          In,      1, AllTypes,   Words<VX519X_USB_Vendor_Register_Write_Only_ForAP_Test>, 0},
    {0x222D14,                          Out,     1, AllTypes,   Read<VX519X_USB_Vendor_Register_Read_Only_ForAP_Test, 2>, OpCount},
    {0x222D18,                          In,      1, AllTypes,   Input<VX519X_USB_Vendor_MTP_Write_M1>,           0},
    {0x222D1C,                          In,      1, AllTypes,   Input<VX519X_USB_Vendor_MTP_Write_M2>,           0},
    {0x222D20,                          In,      1, AllTypes,   Input<VX519X_USB_Vendor_MTP_Erase_M1>,           0},
    {0x222D24,                          In,      1, SiblingSet, GateOnly,                                        0},
    {0x222D28,                          Out,     1, SiblingSet, GateOnly,                                        0},
    // Renaming with the stored nickname.
    {0x223A8C,                          In,      1, AllTypes,   RenameFriendlyName<1>,                           0},
};
// clang-format on

// 171 served codes and the no-op.
constexpr size_t kVendorCodes = 171;
static_assert(sizeof(kVendorRows) / sizeof(kVendorRows[0]) == kVendorCodes + 1);

constexpr bool InCodeOrder() {
  for (size_t i = 1; i < sizeof(kVendorRows) / sizeof(kVendorRows[0]); ++i) {
    if (kVendorRows[i - 1].Code >= kVendorRows[i].Code) return false;
  }
  return true;
}
static_assert(InCodeOrder(), "the rows are searched by halving");

const VENDOR_ROW* FindVendorRow(ULONG Code) {
  size_t low = 0;
  size_t high = sizeof(kVendorRows) / sizeof(kVendorRows[0]);
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (kVendorRows[middle].Code == Code) return &kVendorRows[middle];
    if (kVendorRows[middle].Code < Code) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return nullptr;
}

// TRUE when the gate serves the chip type; otherwise *Refusal is the request's status.
BOOLEAN GateServes(VENDOR_GATE Gate, LONG Type, NTSTATUS* Refusal) {
  *Refusal = STATUS_NOT_SUPPORTED;
  switch (Gate) {
    case DPins:
      return DriverTypeHas(Type, TypeRuleQrRegisters) ? TRUE : FALSE;
    case EVersion:
      return Type == DRIVER_TYPE_VX4810LN ? TRUE : FALSE;
    case TypeAbove2:
      *Refusal = STATUS_SUCCESS;
      return Type > DRIVER_TYPE_VX4810QN ? TRUE : FALSE;
    case SiblingSet:
      return FALSE;
    case AllTypes:
      break;
  }
  return TRUE;
}

}  // namespace

NTSTATUS SerialVendorDeviceControl(PSERIAL_DEVICE_EXTENSION Ext, WDFREQUEST Request,
                                   ULONG IoControlCode) {
  PAGED_CODE();
  const VENDOR_ROW* row = FindVendorRow(IoControlCode);
  if (row == nullptr) return STATUS_INVALID_PARAMETER;

  WDF_REQUEST_PARAMETERS params;
  WDF_REQUEST_PARAMETERS_INIT(&params);
  WdfRequestGetParameters(Request, &params);
  const size_t input = params.Parameters.DeviceIoControl.InputBufferLength;
  const size_t output = params.Parameters.DeviceIoControl.OutputBufferLength;

  VENDOR_CALL call = {};
  call.Ext = Ext;
  call.InputLength = static_cast<ULONG>(input);
  call.Capacity = static_cast<ULONG>(input > output ? input : output);
  if (row->View != NoView) {
    PVOID buffer = nullptr;
    size_t length = 0;
    NTSTATUS status = row->View == In
                          ? WdfRequestRetrieveInputBuffer(Request, row->Minimum, &buffer, &length)
                          : WdfRequestRetrieveOutputBuffer(Request, row->Minimum, &buffer, &length);
    if (!NT_SUCCESS(status)) return status;
    call.Buffer = static_cast<PUCHAR>(buffer);
    call.Length = static_cast<ULONG>(length);
  }

  NTSTATUS refusal;
  if (!GateServes(row->Gate, Ext->DriverType, &refusal)) return refusal;

  if (call.Buffer != nullptr) {
    RtlCopyMemory(call.Bytes, call.Buffer, input < kParameterBytes ? input : kParameterBytes);
  }
  for (ULONG i = 0; i < kParameterBytes / 2; ++i) {
    call.Words[i] = static_cast<USHORT>(call.Bytes[2 * i] | call.Bytes[2 * i + 1] << 8);
  }

  const NTSTATUS status = row->Operation(call);
  const ULONG bytes = row->Bytes == OpCount ? call.OpCount : row->Bytes;
  SerialGetRequestContext(Request)->Information = bytes < output ? bytes : output;
  return status;
}
