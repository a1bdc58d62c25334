// The serial request engine: what the frame registers with the framework (queue, timer and DPC
// callbacks, the completions of the data-path transfers, the WDM pre-processing of reads), the
// per-request context it attaches to every request, and the engine's queuing, cancellation and
// completion routines the kinds of request use.
#pragma once

#include "frame/device_context.h"

// ---- Per-request context ----
// Reference bits of Refs: a request completes only when all are clear.
inline constexpr ULONG64 RefTransfer = 0x01;       // the transfer side owns it
inline constexpr ULONG64 RefCancel = 0x02;         // a cancel routine is registered (or on its way)
inline constexpr ULONG64 RefTotalTimer = 0x04;     // its kind's total timer runs for it
inline constexpr ULONG64 RefIntervalTimer = 0x08;  // the read interval timer runs for it
inline constexpr ULONG64 RefXoffCounter = 0x10;    // an XOFF counter finished by a new write

// Attached to every request the device receives (zero-filled by the framework). Refs,
// CancelHandler and WasCancelled change under PortLock.
struct REQUEST_CONTEXT {
  ULONG_PTR Information;  // byte count or result size to report at completion
  NTSTATUS Status;        // status to report at completion
  ULONG Length;           // requested length of a read or write; 0 for control requests
  ULONG64 Refs;
  PVOID Buffer;       // data buffer, or the system buffer of a control request
  UCHAR RequestType;  // WDF_REQUEST_TYPE: read, write, device control, internal device control
  PFN_WDF_REQUEST_CANCEL CancelHandler;  // the cancel routine registered now, or NULL
  BOOLEAN WasCancelled;                  // a completion with STATUS_CANCELLED was attempted
  PVOID NewRxBuffer;                     // queue-size request: the new receive buffer it owns
  PSERIAL_DEVICE_EXTENSION Owner;        // set when the request is forwarded to a manual queue
  ULONG ControlCode;                     // I/O control code of the kinds that need it
};
using PREQUEST_CONTEXT = REQUEST_CONTEXT*;

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(REQUEST_CONTEXT, SerialGetRequestContext);

// TRUE for an XOFF counter, which travels through the write queue as a one-character write.
// IRQL: any.
inline BOOLEAN SerialIsXoffCounter(const REQUEST_CONTEXT* Context) {
  return Context->RequestType == WdfRequestTypeDeviceControl &&
         Context->ControlCode == IOCTL_SERIAL_XOFF_COUNTER;
}

// The device context of the device a queue belongs to. IRQL: <= DISPATCH_LEVEL.
inline PSERIAL_DEVICE_EXTENSION SerialExtensionOfQueue(WDFQUEUE Queue) {
  return SerialGetDeviceExtension(WdfIoQueueGetDevice(Queue));
}

// ---- The request engine ----
// Each kind of request (read, write, wait-on-mask, purge, immediate character, XOFF counter) has
// one current-request slot in the device context and, for the queued kinds, a manual queue.
// PortLock guards the slots, Refs and TotalCharsQueued. A starter or a cancel routine may take
// PortLock, so neither is ever called with it held; the engine's routines say which way they
// are entered.

// Starts the kind's current request (the slot's content). IRQL: <= DISPATCH_LEVEL; PortLock not
// held (it may take it).
using PSERIAL_START_ROUTINE = void (*)(PSERIAL_DEVICE_EXTENSION Extension);
// Takes the slot's next request from the queue and, when CompleteCurrent, completes the one it
// replaces. IRQL: DISPATCH_LEVEL; PortLock held.
using PSERIAL_GET_NEXT_ROUTINE = void (*)(WDFREQUEST* CurrentOpRequest, WDFQUEUE QueueToProcess,
                                          WDFREQUEST* NewRequest, BOOLEAN CompleteCurrent,
                                          PSERIAL_DEVICE_EXTENSION Extension);
// Takes the current request back from the transfer side, clearing RefTransfer when the transfer
// side still held it. IRQL: DISPATCH_LEVEL; PortLock held.
using PSERIAL_GRAB_ROUTINE = void (*)(PSERIAL_DEVICE_EXTENSION Extension);

// Accepts a request of a queued kind: for a write adds Length to TotalCharsQueued, for an
// immediate character or XOFF counter records ControlCode and adds one; makes it current and
// calls Starter when the queue is idle and the slot empty, else forwards it to the queue (a
// failed forward completes it with the forwarding status). IRQL: <= DISPATCH_LEVEL; PortLock not
// held.
void SerialStartOrQueue(PSERIAL_DEVICE_EXTENSION Extension, WDFREQUEST Request,
                        WDFQUEUE QueueToExamine, WDFREQUEST* CurrentOpRequest,
                        PSERIAL_START_ROUTINE Starter);
// The get-next routine of the read, wait-on-mask and purge kinds: empties the slot, retrieves
// the next request of the queue (if any) into it, reports it in NewRequest, and only then
// completes the replaced request with its context's Status and Information when CompleteCurrent.
// IRQL: DISPATCH_LEVEL; PortLock held.
void SerialGetNextRequest(WDFREQUEST* CurrentOpRequest, WDFQUEUE QueueToProcess,
                          WDFREQUEST* NewRequest, BOOLEAN CompleteCurrent,
                          PSERIAL_DEVICE_EXTENSION Extension);
// Drops RefType (with RefTransfer or RefXoffCounter, the bit itself), takes the request back
// with GrabRoutine, releases the cancel and timer references that can be taken back now; when
// Refs is then zero, sets Status (Information 0 for STATUS_CANCELLED) and completes the request
// through GetNextRequest (then starts the new one) or directly, emptying the slot. RefType 0: the
// caller holds no reference of its own. Any of GrabRoutine, QueueToProcess, the timers, Starter
// and GetNextRequest may be NULL.
// IRQL: DISPATCH_LEVEL; PortLock held on entry (acquired at IrqlForRelease) and released before
// return; the grab routine and the reference bookkeeping run under it, Starter after it.
void SerialTryToCompleteCurrent(PSERIAL_DEVICE_EXTENSION Extension,
                                PSERIAL_GRAB_ROUTINE GrabRoutine, KIRQL IrqlForRelease,
                                NTSTATUS StatusToUse, WDFREQUEST* CurrentOpRequest,
                                WDFQUEUE QueueToProcess, WDFTIMER IntervalTimer,
                                WDFTIMER TotalTimer, PSERIAL_START_ROUTINE Starter,
                                PSERIAL_GET_NEXT_ROUTINE GetNextRequest, ULONG64 RefType);
// The cancel-and-timer part of SerialTryToCompleteCurrent. IRQL: DISPATCH_LEVEL; PortLock held.
void SerialReleaseRequestRefs(WDFREQUEST* CurrentOpRequest, WDFTIMER IntervalTimer,
                              WDFTIMER TotalTimer, PSERIAL_DEVICE_EXTENSION Extension,
                              ULONG64 RefType);
// Finishes Request as its kind's total time-out would (STATUS_TIMEOUT; the grab routine sets the
// bytes sent so far) while it is still the slot's current request, emptying or refilling the slot
// and starting the next one; FALSE, and nothing done, when it is no longer current (another
// holder is finishing it). The stop path of writes. IRQL: <= DISPATCH_LEVEL; PortLock not held.
BOOLEAN SerialTimeOutCurrentRequest(PSERIAL_DEVICE_EXTENSION Extension, WDFREQUEST Request,
                                    PSERIAL_GRAB_ROUTINE GrabRoutine, WDFREQUEST* CurrentOpRequest,
                                    WDFQUEUE QueueToProcess, WDFTIMER TotalTimer,
                                    PSERIAL_START_ROUTINE Starter,
                                    PSERIAL_GET_NEXT_ROUTINE GetNextRequest);

// Marks the request cancelable with CancelRoutine; on success sets RefCancel and CancelHandler.
// STATUS_CANCELLED: the request was cancelled before it could be marked and no cancel routine will
// run; RefCancel is set with no CancelHandler (a cancel on its way, so no other holder completes
// it) and the caller, once it has released PortLock, calls CancelRoutine itself, which finishes
// the request through SerialTryToCompleteCurrent with RefCancel. IRQL: DISPATCH_LEVEL; PortLock
// held.
NTSTATUS SerialSetCancelRoutine(WDFREQUEST Request, PFN_WDF_REQUEST_CANCEL CancelRoutine);
// Unmarks a request whose cancel routine is registered; on success empties CancelHandler and,
// when ClearReference, clears RefCancel. Success without a call when RefCancel is clear;
// STATUS_CANCELLED when the cancel routine runs or is on its way (RefCancel then stays for it).
// IRQL: DISPATCH_LEVEL; PortLock held.
NTSTATUS SerialClearCancelRoutine(WDFREQUEST Request, BOOLEAN ClearReference);
// Completes through the framework. A NULL request completes nothing and is traced; a call above
// DISPATCH_LEVEL completes nothing (the trace cannot be written there). IRQL: <= DISPATCH_LEVEL.
void SerialCompleteRequest(WDFREQUEST Request, NTSTATUS Status, ULONG_PTR Information);
// The error-abort rule: with SERIAL_ERROR_ABORT set and a line error recorded, completes every
// request but IOCTL_SERIAL_GET_COMMSTATUS with STATUS_CANCELLED and returns STATUS_CANCELLED;
// otherwise STATUS_SUCCESS (the request may proceed). IRQL: <= DISPATCH_LEVEL.
NTSTATUS SerialCompleteIfError(PSERIAL_DEVICE_EXTENSION Extension, WDFREQUEST Request);
// TRUE while the error-abort rule refuses requests: SERIAL_ERROR_ABORT set and a line error
// recorded. IRQL: any.
BOOLEAN SerialErrorAbortInForce(const SERIAL_DEVICE_EXTENSION* Extension);
// TRUE when no request waits in the queue and the driver owns none from it. IRQL: <=
// DISPATCH_LEVEL.
BOOLEAN SerialQueueIsIdle(WDFQUEUE Queue);
// Purges the queue (its waiting requests are cancelled through SerialEvtCanceledOnQueue) and
// finishes the slot's current request through its cancel routine; the Restart form starts the
// queue again. IRQL: <= DISPATCH_LEVEL; PortLock not held.
void SerialFlushQueueAndCurrent(WDFQUEUE QueueToClean, WDFREQUEST* CurrentOpRequest);
void SerialFlushQueueAndRestart(WDFQUEUE QueueToClean, WDFREQUEST* CurrentOpRequest);
// Finishes Request through its cancel routine, as the flush does, when it is the current request
// of a kind; FALSE when no slot holds it. IRQL: <= DISPATCH_LEVEL; PortLock not held.
BOOLEAN SerialCancelCurrentRequest(PSERIAL_DEVICE_EXTENSION Extension, WDFREQUEST Request);
// At close: flushes, without restart, writes, reads, purges and wait-on-mask requests, then
// finishes the pending wait. IRQL: <= DISPATCH_LEVEL; PortLock not held.
void SerialPurgePendingRequests(PSERIAL_DEVICE_EXTENSION Extension);

// ---- Modem control and break ----
// SET_CONTROL_LINE_STATE with Value (bit 0 DTR, bit 1 RTS); ModemControl takes Value when the
// chip accepted it (asynchronously above PASSIVE_LEVEL: when it was sent). IRQL: <= DISPATCH_LEVEL.
NTSTATUS SendModemControl(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Value);
// Raise or lower DTR and RTS. Until an application used the port (AP_Open_COM_Port), the device
// parameters may forbid it: Disable_InitModemControl both ways, ChangeDTRRTSLevel lowering.
// IRQL: <= DISPATCH_LEVEL.
void SerialSetDTR(PSERIAL_DEVICE_EXTENSION Ext);
void SerialClrDTR(PSERIAL_DEVICE_EXTENSION Ext);
void SerialSetRTS(PSERIAL_DEVICE_EXTENSION Ext);
void SerialClrRTS(PSERIAL_DEVICE_EXTENSION Ext);

// ---- Break and software flow ----
// Starts a break (raising RTS first in transmit-toggle mode) and sets the SERIAL_TX_BREAK hold.
// IRQL: PASSIVE_LEVEL; takes PortLock.
void SerialTurnOnBreak(PSERIAL_DEVICE_EXTENSION Ext);
// Ends a break in progress; unless a waiting write goes out next on a transmitter last seen
// empty, counts a lower-RTS attempt and runs SerialPerhapsLowerRTS. IRQL: PASSIVE_LEVEL; takes
// PortLock.
void SerialTurnOffBreak(PSERIAL_DEVICE_EXTENSION Ext);
// Holds the output as a received XOFF would (SERIAL_TX_XOFF); in transmit-toggle mode queues a
// lower-RTS attempt, counted when newly queued. IRQL: <= DISPATCH_LEVEL; takes PortLock.
void SerialSetXoffHold(PSERIAL_DEVICE_EXTENSION Ext);
// Releases the XOFF hold (set by the request or by a received XOFF) when any output hold is in
// force, and gives a write it kept to the pipe again. IRQL: <= DISPATCH_LEVEL; takes PortLock.
void SerialClearXoffHold(PSERIAL_DEVICE_EXTENSION Ext);

// ---- What the port reports about itself ----
// Fills Status: the line errors recorded since the last call (which are cleared), the hold
// reasons, the characters in the ring and those queued for sending. IRQL: DISPATCH_LEVEL;
// PortLock held.
void SerialGetCommStatus(PSERIAL_DEVICE_EXTENSION Ext, PSERIAL_STATUS Status);
// Fills the port's properties (the ring size is the current receive queue). IRQL: any.
void SerialGetProperties(PSERIAL_DEVICE_EXTENSION Ext, PSERIAL_COMMPROP Properties);
// Zeroes the statistics and the WMI performance counters. IRQL: any.
void SerialClearStatistics(PSERIAL_DEVICE_EXTENSION Ext);

// ---- The purge kind ----
// Starter of the purge kind: serves the current purge request and those queued behind it.
// IRQL: <= DISPATCH_LEVEL; PortLock not held.
void SerialStartPurge(PSERIAL_DEVICE_EXTENSION Extension);

// ---- Modem status ----
// The modem-status byte of the last UART state; updates the output holds and the DSR input hold,
// records the modem events IsrWaitMask asks for and runs the wait check. IRQL: <= DISPATCH_LEVEL;
// PortLock held (at the open's reset, with no wait mask set, it may be called without it).
UCHAR SerialHandleModemUpdate(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN DoingTX);
// Sets or clears the SERIAL_RX_DSR input hold from the last UART state and the DSR sensitivity
// (the only part of a modem update that storing a character needs). IRQL: DISPATCH_LEVEL; any
// lock.
void SerialRefreshDsrHold(PSERIAL_DEVICE_EXTENSION Ext);
// Starts the RTS-to-CTS round-trip measurement: stamps its start and lowers RTS (phase 1). IRQL:
// PASSIVE_LEVEL; PortLock not held.
void SerialRtsCtsStart(PSERIAL_DEVICE_EXTENSION Ext);
// A UART state arrived: ends phase 2 (RtsCtsTime2, then RtsCtsRoundTrip = the longer phase +
// 500 us, at most 5000 us), then ends phase 1 (RtsCtsTime1; RTS rises, phase 2 starts); one
// state never ends both. IRQL: DISPATCH_LEVEL; PortLock held.
void SerialRtsCtsOnUartState(PSERIAL_DEVICE_EXTENSION Ext);

// ---- Events and waits ----
// The wait check: with a wait's result word armed and events recorded, writes them into it,
// disarms it, empties EventHistory and queues the wait's completion (CommWaitDpc). Run by every
// path after it adds events. IRQL: DISPATCH_LEVEL; PortLock held.
void SerialUSB_ProcessWaitDpc(PSERIAL_DEVICE_EXTENSION Extension);
// Starter of the mask kind (set-mask and wait-on-mask requests, through MaskQueue): a new mask
// ends the pending wait with no events and drops the recorded events it does not ask for; a wait
// becomes the pending wait (CurrentWaitRequest), completed at once when events are recorded, or
// is refused with STATUS_INVALID_PARAMETER when no mask is set or a wait is pending. IRQL: <=
// DISPATCH_LEVEL; PortLock not held (it takes it).
void SerialStartMask(PSERIAL_DEVICE_EXTENSION Extension);

// ---- Transmit toggle ----
// Starts a lower-RTS attempt: queues StartTimerLowerRTSDpc and counts it in LowerRtsPending when
// newly queued. IRQL: <= DISPATCH_LEVEL; any lock.
void SerialQueueLowerRtsAttempt(PSERIAL_DEVICE_EXTENSION Extension);
// One look of a lower-RTS attempt in transmit-toggle mode, with no break, no current write and
// nothing waiting to be sent unless a hold keeps it: with the transmitter empty (TransmitterEmpty)
// lowers RTS, otherwise starts the next look one character time later (not for a chip gone from
// the bus). Ends the counted attempt it was given (LowerRtsPending). IRQL: <= DISPATCH_LEVEL;
// PortLock not held.
void SerialPerhapsLowerRTS(PSERIAL_DEVICE_EXTENSION Ext);

// ---- The receive path ----
// How a read that the interval timer still references was finished (LastReadCount).
inline constexpr LONG SERIAL_COMPLETE_READ_CANCEL = -1;
inline constexpr LONG SERIAL_COMPLETE_READ_TOTAL = -2;
inline constexpr LONG SERIAL_COMPLETE_READ_COMPLETE = -3;
// Starter of the read kind (reads and queue-size requests). IRQL: <= DISPATCH_LEVEL; PortLock not
// held.
void SerialStartRead(PSERIAL_DEVICE_EXTENSION Extension);
// Turns the error bits of UARTState into counts, line errors and inserted characters; returns the
// 16550-style line-status byte. IRQL: DISPATCH_LEVEL; PortLock held, RxBufferLock not held.
UCHAR SerialProcessLineStatus(PSERIAL_DEVICE_EXTENSION Extension);
// Releases the input holds once the ring has drained to XonLimit: fetching from the chip resumes,
// XON goes out on early chips, and a DTR or RTS line its handshake lowered rises again. IRQL:
// DISPATCH_LEVEL; PortLock held.
void SerialHandleReducedIntBuffer(PSERIAL_DEVICE_EXTENSION Extension);
// Empties the ring unless the current read is being filled directly. IRQL: DISPATCH_LEVEL;
// PortLock held.
void SerialPurgeInterruptBuffer(PSERIAL_DEVICE_EXTENSION Extension);
// Sends XonChar (SendXon) or XoffChar as a one-byte bulk-out transfer. IRQL: <= DISPATCH_LEVEL.
void SerialSendXonXoff(PSERIAL_DEVICE_EXTENSION Extension, BOOLEAN SendXon);

// ---- The transmit path ----
// Tags of bulk-out transfers (SerialUSB_AsyncTransfer): what each was sent for, so that its
// completion is accounted to that request only.
inline constexpr ULONG kTransferTagKind = 0xC0000000;
inline constexpr ULONG kTransferForWrite = 0x40000000;      // low bits: the write's WriteSequence
inline constexpr ULONG kTransferForImmediate = 0x80000000;  // low bits: its ImmediateSequence
inline constexpr ULONG kTransferForXonXoff = 0xC0000000;
inline constexpr ULONG kTransferSequenceMask = ~kTransferTagKind;
// TRUE when a bulk-out transfer of this tag was sent for the current immediate character (not for
// one finished before it). IRQL: DISPATCH_LEVEL; PortLock held.
inline BOOLEAN SerialIsCurrentImmediateTransfer(const SERIAL_DEVICE_EXTENSION* Extension,
                                                ULONG Tag) {
  return (Tag & kTransferTagKind) == kTransferForImmediate &&
         Extension->CurrentImmediateRequest != nullptr &&
         (Tag & kTransferSequenceMask) == (Extension->ImmediateSequence & kTransferSequenceMask);
}
// Hands the current write (or XOFF-counter character) to the bulk-out pipe, unless an output
// hold keeps it (BulkOutHold). IRQL: <= DISPATCH_LEVEL; PortLock not held (it takes it).
void SerialGiveWriteToIsr(PSERIAL_DEVICE_EXTENSION Extension);
// Sends one character outside the write queue (XON/XOFF, immediate character) as a one-byte
// bulk-out transfer with Tag. IRQL: <= DISPATCH_LEVEL; any lock.
NTSTATUS SerialSendCharacter(PSERIAL_DEVICE_EXTENSION Extension, PUCHAR Character, ULONG Tag);
// Starts the immediate character in CurrentImmediateRequest. IRQL: <= DISPATCH_LEVEL; PortLock
// not held.
void SerialStartImmediate(PSERIAL_DEVICE_EXTENSION Extension);
// Starts the count of the XOFF counter in CurrentXoffRequest (its character was sent). IRQL:
// DISPATCH_LEVEL; PortLock held.
void SerialStartXoffCounter(PSERIAL_DEVICE_EXTENSION Extension);
// Grab routine of the XOFF counter: ends a count in progress. IRQL: DISPATCH_LEVEL; PortLock held.
void SerialGrabXoffFromIsr(PSERIAL_DEVICE_EXTENSION Extension);

// ---- The write kind: starter, get-next and grab routines, and its finishing paths ----
void SerialStartWrite(PSERIAL_DEVICE_EXTENSION Extension);
// For a write subtracts its Length from TotalCharsQueued, for an XOFF counter one; an XOFF
// counter whose character was sent moves to CurrentXoffRequest and starts counting.
void SerialGetNextWrite(WDFREQUEST* CurrentOpRequest, WDFQUEUE QueueToProcess,
                        WDFREQUEST* NewRequest, BOOLEAN CompleteCurrent,
                        PSERIAL_DEVICE_EXTENSION Extension);
// Counts the transfer in flight as sent and sets the bytes written so far.
void SerialGrabWriteFromIsr(PSERIAL_DEVICE_EXTENSION Extension);
// Finish the current write as timed out: after a failed bulk-out transfer (Timeout2) and from the
// stop and cancel paths (Timeout3, only while Request is the current write). Neither takes the
// total timer's reference. IRQL: <= DISPATCH_LEVEL; PortLock not held.
void SerialWrite_Timeout2(PSERIAL_DEVICE_EXTENSION Extension);
void SerialWrite_Timeout3(WDFREQUEST Request);
// The get-next routine of the immediate character: one character fewer queued, the slot
// emptied, the request completed. IRQL: DISPATCH_LEVEL; PortLock held.
void SerialGetNextImmediate(WDFREQUEST* CurrentOpRequest, WDFQUEUE QueueToProcess,
                            WDFREQUEST* NewRequest, BOOLEAN CompleteCurrent,
                            PSERIAL_DEVICE_EXTENSION Extension);

// ---- Cancel routines of current requests (IRQL: <= DISPATCH_LEVEL; take PortLock) ----
EVT_WDF_REQUEST_CANCEL SerialCancelCurrentWrite;
EVT_WDF_REQUEST_CANCEL SerialCancelCurrentXoff;

// ---- Queue callbacks (IRQL: PASSIVE_LEVEL, serialised per device by the framework; stop,
// resume and canceled-on-queue: <= DISPATCH_LEVEL in the stopping or cancelling context,
// PortLock not held) ----
EVT_WDF_IO_QUEUE_IO_READ SerialEvtIoRead;
EVT_WDF_IO_QUEUE_IO_WRITE SerialEvtIoWrite;
EVT_WDF_IO_QUEUE_IO_DEVICE_CONTROL SerialEvtIoDeviceControl;
EVT_WDF_IO_QUEUE_IO_INTERNAL_DEVICE_CONTROL SerialEvtIoInternalDeviceControl;
EVT_WDF_IO_QUEUE_IO_STOP SerialEvtIoStop;
EVT_WDF_IO_QUEUE_IO_RESUME SerialEvtIoResume;
EVT_WDF_IO_QUEUE_IO_CANCELED_ON_QUEUE SerialEvtCanceledOnQueue;

// ---- Timer callbacks (IRQL: DISPATCH_LEVEL; locks: take PortLock) ----
EVT_WDF_TIMER SerialReadTimeout;
EVT_WDF_TIMER SerialIntervalReadTimeout;
EVT_WDF_TIMER SerialWriteTimeout;
EVT_WDF_TIMER SerialTimeoutImmediate;
EVT_WDF_TIMER SerialTimeoutXoff;
EVT_WDF_TIMER SerialInvokePerhapsLowerRTS;

// ---- DPC callbacks (IRQL: DISPATCH_LEVEL; locks: take PortLock) ----
EVT_WDF_DPC SerialCompleteWrite;
EVT_WDF_DPC SerialCompleteRead;
EVT_WDF_DPC SerialCommError;
EVT_WDF_DPC SerialCompleteImmediate;
EVT_WDF_DPC SerialCompleteWait;
EVT_WDF_DPC SerialCompleteXoff;
EVT_WDF_DPC SerialStartTimerLowerRTS;

// ---- Completions of the data-path transfers (IRQL: <= DISPATCH_LEVEL) ----
// Bytes of each interrupt-pipe packet (the UART state word is its last two).
inline constexpr ULONG kInterruptPacketBytes = 10;
// Bulk-out completion of the transmit path; Context is the device context.
EVT_WDF_REQUEST_COMPLETION_ROUTINE EvtRequestWriteCompletionRoutine;
// Bulk-in completion of the receive path; Context is the device context.
EVT_WDF_REQUEST_COMPLETION_ROUTINE EvtRequestReadCompletionRoutine;
// Continuous-reader completion of the interrupt pipe (modem and line state).
EVT_WDF_USB_READER_COMPLETION_ROUTINE EvtUsbInterruptPipeReadComplete;

// ---- Power (IRQL: PASSIVE_LEVEL) ----
// After every return to D0, once the queues run again: starts the kinds whose slot is empty while
// requests wait in their queue (they waited through the power-down).
EVT_WDF_DEVICE_SELF_MANAGED_IO_RESTART SerialEvtDeviceSelfManagedIoRestart;

// ---- WDM pre-processing of reads (IRQL: PASSIVE_LEVEL) ----
EVT_WDFDEVICE_WDM_IRP_PREPROCESS SerialWdmFileRead;
