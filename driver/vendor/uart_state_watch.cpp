// The genuineness watch over the UART states a closed port receives: a chip whose state stays the
// same over twelve notifications with DCD, DSR, RI and CTS all asserted is marked counterfeit
// (bIsFakeQR). The watch takes at most 48 samples in the life of the device context.
#include "vendor/vendor.h"

namespace {

constexpr ULONG kUartStateWatchSamples = 48;
// DCD, DSR, RI and CTS: the inputs a frozen counterfeit reports asserted.
constexpr USHORT kFrozenInputs =
    SERIAL_UART_STATE_DCD | SERIAL_UART_STATE_DSR | SERIAL_UART_STATE_RI | SERIAL_UART_STATE_CTS;

}  // namespace

void VX4810Q_UARTSTATE(PSERIAL_DEVICE_EXTENSION Ext, USHORT State) {
  // The interrupt reader's completions may run on two processors at once: the history is kept
  // under PortLock. bIsFakeQR is read by others without the lock, so it is written only with the
  // final verdict.
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);
  if (Ext->UART_UARTSTATE_COUNTER >= kUartStateWatchSamples || Ext->bIsFakeQR) {
    KeReleaseSpinLock(&Ext->PortLock, oldIrql);
    return;
  }
  USHORT* history = Ext->UARTStateHistory;
  for (ULONG i = kUartStateHistory - 1; i > 0; --i) history[i] = history[i - 1];
  history[0] = State;
  BOOLEAN allEqual = TRUE;
  for (ULONG i = 0; i + 1 < kUartStateHistory; ++i) {
    if (history[i] != history[i + 1]) {
      allEqual = FALSE;
      break;
    }
  }
  if (allEqual && (history[kUartStateHistory - 1] & kFrozenInputs) == kFrozenInputs) {
    Ext->bIsFakeQR = TRUE;
  }
  ++Ext->UART_UARTSTATE_COUNTER;
  KeReleaseSpinLock(&Ext->PortLock, oldIrql);
}
