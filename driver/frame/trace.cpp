// The driver's trace ring.
#include "frame/trace.h"

#include <stdarg.h>

namespace {

// Written serves as the next sequence number and, modulo kTraceRecords, as the next slot. The lock
// guards it together with Records.
struct TRACE_RING {
  KSPIN_LOCK Lock;
  ULONG Written;  // records written since the last start
  SERIAL_TRACE_RECORD Records[kTraceRecords];
};

TRACE_RING TraceRing;

void Append(ULONG Device, UCHAR Level, ULONG Areas, PCSTR Format, va_list Args) {
  // The record is built on the stack so that the lock covers only the copy. Time is taken before
  // the lock, so records from two processors may have times out of step with their sequence.
  SERIAL_TRACE_RECORD record;
  record.Time = KeQueryInterruptTime();
  record.Device = Device;
  record.Level = Level;
  record.Areas = Areas;
  // A text cut at the end of the buffer is still worth keeping.
  (void)RtlStringCbVPrintfA(record.Text, sizeof(record.Text), Format, Args);
  KIRQL irql;
  KeAcquireSpinLock(&TraceRing.Lock, &irql);
  record.Sequence = TraceRing.Written;
  TraceRing.Records[TraceRing.Written % kTraceRecords] = record;
  ++TraceRing.Written;
  KeReleaseSpinLock(&TraceRing.Lock, irql);
}

}  // namespace

// Must run before the first trace call, which needs the lock. Old records are not erased, but a
// count of 0 hides them from readers.
void SerialTraceStart() {
  KeInitializeSpinLock(&TraceRing.Lock);
  TraceRing.Written = 0;
}

void SerialTrace(UCHAR Level, ULONG Areas, PCSTR Format, ...) {
  va_list args;
  va_start(args, Format);
  Append(TraceNoDevice, Level, Areas, Format, args);
  va_end(args);
}

void SerialTraceDevice(ULONG Device, UCHAR Level, ULONG Areas, PCSTR Format, ...) {
  va_list args;
  va_start(args, Format);
  Append(Device, Level, Areas, Format, args);
  va_end(args);
}

void SerialTraceIgnored(ULONG Device, ULONG Areas, PCSTR What, NTSTATUS Status) {
  if (NT_SUCCESS(Status)) return;
  SerialTraceDevice(Device, TraceLevelError, Areas, "%s failed (0x%08X), going on", What,
                    static_cast<ULONG>(Status));
}

// Copies the newest records, oldest first, and removes none. Records must be nonpaged memory, as
// it is written at DISPATCH_LEVEL under the lock.
ULONG SerialTraceRead(SERIAL_TRACE_RECORD* Records, ULONG Count) {
  KIRQL irql;
  KeAcquireSpinLock(&TraceRing.Lock, &irql);
  const ULONG kept = TraceRing.Written < kTraceRecords ? TraceRing.Written : kTraceRecords;
  const ULONG copied = Count < kept ? Count : kept;
  for (ULONG i = 0; i < copied; ++i) {
    // With a ring of 4, Written 6 and Count 3, the copy takes sequences 3, 4 and 5 from slots 3, 0
    // and 1.
    Records[i] = TraceRing.Records[(TraceRing.Written - copied + i) % kTraceRecords];
  }
  KeReleaseSpinLock(&TraceRing.Lock, irql);
  return copied;
}
