// The serial request engine: what the frame registers with the framework (queue, timer and DPC
// callbacks, the completions of the data-path transfers, the WDM pre-processing of reads) and
// the per-request context it attaches to every request.
#pragma once

#include "frame/device_context.h"

// ---- Per-request context ----
// Reference bits: a request completes only when all are clear.
inline constexpr ULONG RefTransfer = 0x01;
inline constexpr ULONG RefCancel = 0x02;
inline constexpr ULONG RefTotalTimer = 0x04;
inline constexpr ULONG RefIntervalTimer = 0x08;
inline constexpr ULONG RefXoffCounter = 0x10;

struct REQUEST_CONTEXT {
  ULONG RefCount;  // the reference bits above; changed under PortLock
  NTSTATUS Status;
  ULONG_PTR Information;
};
using PREQUEST_CONTEXT = REQUEST_CONTEXT*;

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(REQUEST_CONTEXT, SerialGetRequestContext);

// ---- Queue callbacks (IRQL: PASSIVE_LEVEL, serialised per device by the framework) ----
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
// Bulk-out completion of the transmit path; Context is the device context.
EVT_WDF_REQUEST_COMPLETION_ROUTINE SerialBulkOutComplete;
// Bulk-in completion of the receive path; Context is the device context.
EVT_WDF_REQUEST_COMPLETION_ROUTINE SerialBulkInComplete;
// Continuous-reader completion of the interrupt pipe (modem and line state).
EVT_WDF_USB_READER_COMPLETION_ROUTINE SerialInterruptPipeReadComplete;

// ---- WDM pre-processing of reads (IRQL: PASSIVE_LEVEL) ----
EVT_WDFDEVICE_WDM_IRP_PREPROCESS SerialWdmFileRead;
