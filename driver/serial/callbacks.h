// Callbacks of the serial request engine that the frame registers: queue callbacks, timer and
// DPC callbacks, and the WDM pre-processing of reads.
#pragma once

#include "frame/device_context.h"

// Entry points by which the framework hands work to the serial engine. Queue callbacks receive the
// request itself, while timer and DPC callbacks receive only their own object and must find the
// port through it. DPC callbacks run at DISPATCH_LEVEL, so they may neither wait nor touch
// pageable memory.
void SerialEvtIoRead(WDFQUEUE Queue, WDFREQUEST Request, size_t Length);
void SerialEvtIoWrite(WDFQUEUE Queue, WDFREQUEST Request, size_t Length);
void SerialEvtIoDeviceControl(WDFQUEUE Queue, WDFREQUEST Request, size_t OutputBufferLength,
                              size_t InputBufferLength, ULONG IoControlCode);
void SerialEvtIoInternalDeviceControl(WDFQUEUE Queue, WDFREQUEST Request, size_t OutputBufferLength,
                                      size_t InputBufferLength, ULONG IoControlCode);
void SerialEvtIoStop(WDFQUEUE Queue, WDFREQUEST Request, ULONG ActionFlags);
void SerialEvtIoResume(WDFQUEUE Queue, WDFREQUEST Request);
// Runs for a request cancelled while it waits in a queue after the driver already had it once; the
// driver must complete it.
void SerialEvtCanceledOnQueue(WDFQUEUE Queue, WDFREQUEST Request);

void SerialReadTimeout(WDFTIMER Timer);
void SerialIntervalReadTimeout(WDFTIMER Timer);
void SerialWriteTimeout(WDFTIMER Timer);
void SerialTimeoutImmediate(WDFTIMER Timer);
void SerialTimeoutXoff(WDFTIMER Timer);
void SerialInvokePerhapsLowerRTS(WDFTIMER Timer);

void SerialCompleteWrite(WDFDPC Dpc);
void SerialCompleteRead(WDFDPC Dpc);
void SerialCommError(WDFDPC Dpc);
void SerialCompleteImmediate(WDFDPC Dpc);
void SerialCompleteWait(WDFDPC Dpc);
void SerialCompleteXoff(WDFDPC Dpc);
void SerialStartTimerLowerRTS(WDFDPC Dpc);

// Sees the raw IRP before the framework has made a request of it.
NTSTATUS SerialWdmFileRead(WDFDEVICE Device, PIRP Irp);
