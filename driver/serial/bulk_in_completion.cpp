// The bulk-in reader: each completed read hands its bytes to the receive rules (data-bit mask,
// null stripping, XON and XOFF from the far end, storing, receive events) and sends the next read
// unless an input hold stops the chain; and the XON and XOFF characters the driver sends itself.
#include "chip/chip.h"
#include "frame/trace.h"
#include "serial/receive.h"

namespace {

// An XON or XOFF from the far end under output flow control: it holds or releases the
// transmitter and is not data. TRUE when the character was one of them. PortLock held.
BOOLEAN TakeFlowCharacter(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Character, BOOLEAN* GiveWrite) {
  if ((Ext->HandFlow.FlowReplace & SERIAL_AUTO_TRANSMIT) == 0) return FALSE;
  if (Character == Ext->PortChars.XoffChar) {
    Ext->TXHolding |= SERIAL_TX_XOFF;
    Ext->XOffReceived = TRUE;
    if ((Ext->HandFlow.FlowReplace & SERIAL_RTS_MASK) == SERIAL_TRANSMIT_TOGGLE) {
      SerialQueueLowerRtsAttempt(Ext);
    }
    return TRUE;
  }
  if (Character != Ext->PortChars.XonChar) return FALSE;
  if ((Ext->TXHolding & SERIAL_TX_XOFF) != 0) {
    Ext->TXHolding &= ~SERIAL_TX_XOFF;
    Ext->XOffReceived = FALSE;
    if (Ext->BulkOutHold) *GiveWrite = TRUE;
  }
  return TRUE;
}

// One received byte. PortLock held.
void ReceiveByte(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Byte, BOOLEAN Opened, BOOLEAN* GiveWrite) {
  const ULONG count = ++Ext->PerfStats.ReceivedCount;
  ++Ext->WmiPerfData.ReceivedCount;
  const UCHAR c = Byte & Ext->DataBitsMask;
  if (c == 0 && (Ext->HandFlow.FlowReplace & SERIAL_NULL_STRIPPING) != 0) return;
  if (TakeFlowCharacter(Ext, c, GiveWrite)) return;

  KeAcquireSpinLockAtDpcLevel(&Ext->RxBufferLock);
  if (count >= 1 && count <= sizeof(Ext->FirstBytes)) Ext->FirstBytes[count - 1] = c;
  if (Opened) {
    SerialPutChar(Ext, c);
    if (Ext->LsrMstEscape != 0 && c == Ext->LsrMstEscape) SerialPutChar(Ext, SERIAL_LSRMST_ESCAPE);
  }
  KeReleaseSpinLockFromDpcLevel(&Ext->RxBufferLock);

  const ULONG mask = Ext->IsrWaitMask;
  if (mask == 0) return;
  if ((mask & SERIAL_EV_RXCHAR) != 0) Ext->EventHistory |= SERIAL_EV_RXCHAR;
  if ((mask & SERIAL_EV_RXFLAG) != 0 && c == Ext->PortChars.EventChar) {
    Ext->EventHistory |= SERIAL_EV_RXFLAG;
  }
  SerialUSB_ProcessWaitDpc(Ext);
}

}  // namespace

void EvtRequestReadCompletionRoutine(WDFREQUEST Request, WDFIOTARGET Target,
                                     PWDF_REQUEST_COMPLETION_PARAMS Params, WDFCONTEXT Context) {
  UNREFERENCED_PARAMETER(Target);
  auto* ext = static_cast<PSERIAL_DEVICE_EXTENSION>(Context);
  const NTSTATUS status = Params->IoStatus.Status;
  KIRQL oldIrql;
  if (!NT_SUCCESS(status)) {
    SerialTraceIgnored(ext->DeviceInstanceNumber, TraceAreaQueues, "the bulk-in read", status);
    // The chain ends here. A chip gone is marked so first, under the lock the read starter tests
    // it under: a read that starts later is refused, one that started before is timed out below.
    KeAcquireSpinLock(&ext->PortLock, &oldIrql);
    ext->BulkInPending = FALSE;
    if (status == STATUS_NO_SUCH_DEVICE) ext->DeviceConnected = FALSE;
    KeReleaseSpinLock(&ext->PortLock, oldIrql);
    // A read that waits for characters gets those it holds.
    if (ext->AP_Open_COM_Port && ext->DriverType >= DRIVER_TYPE_VX4810QR) SerialRead_Timeout2(ext);
    WdfObjectDelete(Request);  // its memory object goes with it
    SerialUSB_NoteDeviceGone(ext, status);
    return;
  }

  const PWDF_USB_REQUEST_COMPLETION_PARAMS usb = Params->Parameters.Usb.Completion;
  const size_t length = usb->Parameters.PipeRead.Length;
  const auto* bytes = static_cast<const UCHAR*>(
      length == 0 ? nullptr : WdfMemoryGetBuffer(usb->Parameters.PipeRead.Buffer, nullptr));
  BOOLEAN giveWrite = FALSE;
  KeAcquireSpinLock(&ext->PortLock, &oldIrql);
  // While the port is closed the first byte of each packet is not part of the data.
  const BOOLEAN opened = ext->DeviceIsOpened;
  for (size_t i = opened ? 0 : 1; i < length; ++i) ReceiveByte(ext, bytes[i], opened, &giveWrite);
  // An input hold stops the chain; the ring's draining starts it again. The next read is claimed
  // here, under the lock the draining takes too, and sent once it is released.
  const BOOLEAN next = (ext->RXHolding & (SERIAL_RX_XOFF | SERIAL_RX_RTS)) == 0;
  ext->BulkInPending = next;
  KeReleaseSpinLock(&ext->PortLock, oldIrql);
  WdfObjectDelete(Request);  // its memory object goes with it
  if (next) {
    SerialTraceIgnored(ext->DeviceInstanceNumber, TraceAreaQueues, "the next bulk-in read",
                       SerialUSB_AsyncTransfer(ext, PIPE_BULK_IN, nullptr, ext->BulkInMaxPacketSize,
                                               kNoTransferTag));
  }
  if (giveWrite) SerialGiveWriteToIsr(ext);
}

void SerialSendXonXoff(PSERIAL_DEVICE_EXTENSION Extension, BOOLEAN SendXon) {
  UCHAR character = SendXon ? Extension->PortChars.XonChar : Extension->PortChars.XoffChar;
  SerialTraceIgnored(Extension->DeviceInstanceNumber, TraceAreaQueues,
                     SendXon ? "sending XON" : "sending XOFF",
                     SerialSendCharacter(Extension, &character, kTransferForXonXoff));
}
