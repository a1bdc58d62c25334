// Port open and close: the receive buffer, the device held in D0 while open, the chip brought in
// line with the port's settings at open and drained, with its handshakes off and its lines
// lowered, at close.
#include "chip/chip.h"
#include "frame/device_setup.h"
#include "serial/serial.h"
#include "vendor/vendor.h"

namespace {

// Opens and closes the port through two workers. The open worker allocates the receive ring, holds
// the device in D0, resets the chip and its data pipes and starts the bulk-in read; the close
// worker marks the port closed, lets the line drain, turns the handshakes off, lowers the lines
// and gives everything back. The ring is shared with the bulk-in completions, so it is set up
// before the read starts and freed only after the pipe's target has stopped. The WdfDeviceStopIdle
// of a successful open is balanced by the WdfDeviceResumeIdle at close.
constexpr ULONG kDefaultReceiveBufferSize = 4096;
constexpr ULONG kHundredNsPerMs = 10000;
constexpr ULONG kDrainCharacters = 10;

void ResetRtsCtsMeasurement(PSERIAL_DEVICE_EXTENSION Ext) {
  Ext->RtsCtsPhase1 = FALSE;
  Ext->RtsCtsPhase2 = FALSE;
  Ext->RtsCtsTime1 = 0;
  Ext->RtsCtsTime2 = 0;
  Ext->RtsCtsRoundTrip = 0;
}

// One attempt on a small system, two on a medium and three on a large one.
PUCHAR AllocateReceiveBuffer(ULONG Size) {
  // The system size runs from 0 (small) to 2 (large), hence the added 1.
  const ULONG attempts = static_cast<ULONG>(MmQuerySystemSize()) + 1;
  for (ULONG attempt = 0; attempt < attempts; ++attempt) {
    auto* buffer = static_cast<PUCHAR>(SerialAllocatePool(Size));
    if (buffer != nullptr) return buffer;
  }
  return nullptr;
}

// Accepts a port without a buffer, and clears the pointer so that a second call frees nothing.
void FreeReceiveBuffer(PSERIAL_DEVICE_EXTENSION Ext) {
  Ext->BufferSize = 0;
  if (Ext->InterruptReadBuffer != nullptr) SerialFreePool(Ext->InterruptReadBuffer);
  Ext->InterruptReadBuffer = nullptr;
}

void InitReceiveRing(PSERIAL_DEVICE_EXTENSION Ext) {
  PUCHAR start = Ext->InterruptReadBuffer;
  Ext->ReadBufferBase = start;
  Ext->RxWritePos = start;
  Ext->RxReadPos = start;
  // The last valid byte, not one past it: with 4096 bytes it is start + 4095. BufferSize must not
  // be 0 here, which the open worker ensures by replacing a size of 0 with the default.
  Ext->RxLastSlot = start + Ext->BufferSize - 1;
  Ext->CharsInInterruptBuffer = 0;
  Ext->TotalCharsQueued = 0;
  // Needs BufferSize already set; the WMI thresholds below are copies of the limits it computes.
  SerialSetReceiveLimits(Ext);
  Ext->WmiCommData.XoffXmitThreshold = static_cast<ULONG>(Ext->HandFlow.XoffLimit);
  Ext->WmiCommData.XonXmitThreshold = static_cast<ULONG>(Ext->HandFlow.XonLimit);
}

// A new open must not inherit the wait mask, event history, holding reasons or XON/XOFF marks of
// the previous one.
void ClearOpenState(PSERIAL_DEVICE_EXTENSION Ext) {
  Ext->XOffReceived = FALSE;
  Ext->BulkOutHold = FALSE;
  Ext->WaitResultSlot = nullptr;
  Ext->IsrWaitMask = 0;
  Ext->EventHistory = 0;
  Ext->XonSent = FALSE;
  Ext->XoffSent = FALSE;
  Ext->TXHolding = 0;
  Ext->RXHolding = 0;
  Ext->WaitWakeEnabled = FALSE;
  SerialClearStatistics(Ext);
  Ext->LsrMstEscape = 0;
  Ext->WmiCommData.IsBusy = TRUE;
}

// The bulk-in read stops, and no completion of it runs any more, before the ring goes; the target
// is started again for the next open.
void StopReceiver(PSERIAL_DEVICE_EXTENSION Ext) {
  WDFUSBPIPE pipe = Ext->Pipes[PIPE_BULK_IN];
  if (pipe == nullptr) return;
  WDFIOTARGET target = WdfUsbTargetPipeGetIoTarget(pipe);
  WdfIoTargetStop(target, WdfIoTargetCancelSentIo);
  SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaOpenClose, "restarting the bulk-in pipe",
                     WdfIoTargetStart(target));
}

// The friendly name rewritten at start-up shows only after the port cycles; the cycle waits for
// the port to close.
void CycleForRewrittenName(PSERIAL_DEVICE_EXTENSION Ext) {
  USHORT length = 0;
  SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaNaming, "reading the product name",
                     Serial_ReadProductNameOld(Ext, &length));
  // The length starts at 0, and a value below 3 prevents the cycle even when the name was
  // rewritten.
  if (Ext->IsReWriteProductName && length >= 3) ReCycle_VX4810_USB_Port(Ext);
}

}  // namespace

void SerialEvtDeviceFileCreate(WDFDEVICE Device, WDFREQUEST Request, WDFFILEOBJECT FileObject) {
  PAGED_CODE();
  UNREFERENCED_PARAMETER(FileObject);
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  ResetRtsCtsMeasurement(ext);
  // Closing a port with a refused chip clears this flag, so a later open fails here before
  // anything is allocated.
  if (!ext->bIsCreatFileAvailable) {
    WdfRequestComplete(Request, STATUS_NO_SUCH_DEVICE);
    return;
  }
  const NTSTATUS status = SerialDeviceFileCreateWorker(Device);
  // With no read time-out at all a read returns at once with what is buffered. Set before the
  // create completes, so that the application's first read sees it.
  SERIAL_TIMEOUTS& timeouts = ext->PortTimeouts;
  if (timeouts.ReadIntervalTimeout == 0 && timeouts.ReadTotalTimeoutMultiplier == 0 &&
      timeouts.ReadTotalTimeoutConstant == 0) {
    timeouts.ReadIntervalTimeout = MAXULONG;
  }
  WdfRequestComplete(Request, status);
}

NTSTATUS SerialDeviceFileCreateWorker(WDFDEVICE Device) {
  PAGED_CODE();
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  // The old pointer is dropped without being freed, so this worker may run only while no ring is
  // held. The close worker leaves the port in that state.
  ext->InterruptReadBuffer = nullptr;
  ext->BufferSize = 0;
  ULONG size = 0;
  if (!SerialGetRegistryKeyValue(Device, u"VX4810C3", &size) || size == 0) {
    size = kDefaultReceiveBufferSize;
  }
  ext->USBDriverBufferSize = size;
  ext->InterruptReadBuffer = AllocateReceiveBuffer(size);
  if (ext->InterruptReadBuffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ext->BufferSize = size;

  // TRUE makes the call wait until the device is in D0, which the chip requests below need. If it
  // fails there is no idle reference to give back, only the buffer.
  const NTSTATUS status = WdfDeviceStopIdle(Device, TRUE);
  if (!NT_SUCCESS(status)) {
    FreeReceiveBuffer(ext);
    return status;
  }

  InitReceiveRing(ext);
  ClearOpenState(ext);
  WdfDeviceSetStaticStopRemove(Device, FALSE);

  (void)SerialReset(ext);
  const ULONG trace = ext->DeviceInstanceNumber;
  SerialTraceIgnored(trace, TraceAreaOpenClose, "upstream pipe reset",
                     SerialUSB_ResetDataPipe(ext, TRUE));
  SerialTraceIgnored(trace, TraceAreaOpenClose, "downstream pipe reset",
                     SerialUSB_ResetDataPipe(ext, FALSE));
  // A read that is still pending is kept, so that a second one is not started beside it.
  if (!ext->BulkInPending) {
    SerialTraceIgnored(trace, TraceAreaOpenClose, "starting the bulk-in read",
                       SerialUSB_AsyncTransfer(ext, PIPE_BULK_IN, nullptr, ext->BulkInMaxPacketSize,
                                               kNoTransferTag));
  }
  ext->LineErrors = 0;
  // Set only once the ring and the read are in place. Failures of the pipe resets and of the read
  // start are traced but do not fail the open.
  ext->DeviceIsOpened = TRUE;
  return STATUS_SUCCESS;
}

void SerialEvtFileClose(WDFFILEOBJECT FileObject) {
  PAGED_CODE();
  SerialFileCloseWorker(WdfFileObjectGetDevice(FileObject));
}

void SerialFileCloseWorker(WDFDEVICE Device) {
  PAGED_CODE();
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  const ULONG trace = ext->DeviceInstanceNumber;
  // One character time in whole milliseconds, rounded so that it is never 0. At 1200 baud 7E1 the
  // character time is 83340 units, giving 8 + 1 = 9 ms and a drain of 10 * 9 = 90 ms below.
  const ULONG charMs = SerialGetCharTime(ext) / kHundredNsPerMs + 1;
  // The port is marked closed before the drain and the chip requests, and no reopening at D0 entry
  // is left requested.
  SetDeviceIsOpened(ext, FALSE, FALSE);
  SerialTurnOffBreak(ext);
  KeDelay_ms_us(kDrainCharacters * charMs * 1000, "close drain");

  SerialTraceIgnored(trace, TraceAreaOpenClose, "RTS handshake off",
                     SerialUSB_SetHWRTS(ext, FALSE));
  SerialTraceIgnored(trace, TraceAreaOpenClose, "CTS handshake off",
                     SerialUSB_SetHWCTS(ext, FALSE));
  SerialTraceIgnored(trace, TraceAreaOpenClose, "DSR handshake off",
                     SerialUSB_SetHWDSR(ext, FALSE));
  SerialTraceIgnored(trace, TraceAreaOpenClose, "XON/XOFF off",
                     SerialUSB_SetXonXoffState(ext, FALSE));
  SerialClrDTR(ext);
  while (ext->LowerRtsPending != 0) KeDelay_ms_us(charMs * 1000, "close RTS lowering");
  // Reached only once LowerRtsPending has dropped to 0; the loop above looks again after each
  // character time.
  SerialClrRTS(ext);

  ext->TXHolding = 0;
  ext->RXHolding = 0;
  ext->ErrorTimes = 0;
  if (ext->PerfStats.ReceivedCount != 0) SerialClearStatistics(ext);
  ext->WmiCommData.IsBusy = FALSE;
  ext->AP_Open_COM_Port = FALSE;
  // With this flag set both lines end up raised after having been lowered. The test must come
  // before the flag is cleared below.
  if (ext->ChangeDTRRTSLevel) {
    SerialSetDTR(ext);
    SerialSetRTS(ext);
  }
  ext->Disable_InitModemControl = FALSE;
  ext->ChangeDTRRTSLevel = FALSE;
  ResetRtsCtsMeasurement(ext);

  StopReceiver(ext);
  FreeReceiveBuffer(ext);
  SerialPurgePendingRequests(ext);
  SerialDrainTimersAndDpcs(ext);
  WdfDeviceResumeIdle(Device);
  WdfDeviceSetStaticStopRemove(Device, TRUE);

  CycleForRewrittenName(ext);
  if (SerialIsRefused(ext)) {
    SerialTraceIgnored(trace, TraceAreaNaming, "the refused-chip name",
                       ReWrite_FAKEVX4810QR_FN_REG(ext, 1));
    ext->bIsCreatFileAvailable = FALSE;
  }
}
