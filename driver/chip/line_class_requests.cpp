// Communication-class requests to the UART interface that carry no line coding: the raw
// control-line state, break and the comm feature. Only the gone-device rule applies to them.
#include "chip/chip.h"

namespace {

constexpr UCHAR kSetCommFeature = 0x02;
constexpr UCHAR kSetControlLineState = 0x22;
constexpr UCHAR kSendBreak = 0x23;
constexpr USHORT kBreakOn = 0xFFFF;
constexpr USHORT kBreakOff = 0x0000;
constexpr USHORT kAbstractState = 0x0001;

}  // namespace

NTSTATUS SerialUSB_SendCtrlState(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* State) {
  if (State == nullptr) return STATUS_INVALID_PARAMETER;
  return SerialUSB_DirectTransfer(Ext, kRequestTypeClassInterfaceOut, kSetControlLineState, *State,
                                  Ext->UART_Interface_wIndex, nullptr, 0, nullptr);
}

NTSTATUS SerialUSB_SetBreak(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN On) {
  return SerialUSB_DirectTransfer(Ext, kRequestTypeClassInterfaceOut, kSendBreak,
                                  On ? kBreakOn : kBreakOff, Ext->UART_Interface_wIndex, nullptr, 0,
                                  nullptr);
}

NTSTATUS SerialUSB_SetFeature(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Feature) {
  if (Feature == nullptr) return STATUS_INVALID_PARAMETER;
  // The data stage is a copy on this stack: only the synchronous form may carry it.
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) return STATUS_INVALID_LEVEL;
  UCHAR data[2] = {static_cast<UCHAR>(*Feature & 0xFF), static_cast<UCHAR>(*Feature >> 8)};
  return SerialUSB_DirectTransfer(Ext, kRequestTypeClassInterfaceOut, kSetCommFeature,
                                  kAbstractState, Ext->UART_Interface_wIndex, data, sizeof(data),
                                  nullptr);
}
