// The driver's trace: a ring of the most recent records in the driver's own memory, written at
// any IRQL up to DISPATCH_LEVEL and read back as a debugger reads an in-flight recorder. Every
// vendor request leaves its label here, and every failure the driver goes on after.
#pragma once

#include "frame/platform.h"

// Levels.
inline constexpr UCHAR TraceLevelError = 2;
inline constexpr UCHAR TraceLevelInfo = 4;
inline constexpr UCHAR TraceLevelDetail = 5;

// Areas (component mask).
inline constexpr ULONG TraceAreaPnpPower = 0x00002;
inline constexpr ULONG TraceAreaOpenClose = 0x00010;
inline constexpr ULONG TraceAreaQueues = 0x00800;
inline constexpr ULONG TraceAreaUsbConfig = 0x10000;
inline constexpr ULONG TraceAreaNaming = 0x20000;
inline constexpr ULONG TraceAreaVendor = 0x40000;

// A record's device when it concerns the driver as a whole.
inline constexpr ULONG TraceNoDevice = 0xFFFFFFFF;

inline constexpr ULONG kTraceTextBytes = 112;
inline constexpr ULONG kTraceRecords = 512;

struct SERIAL_TRACE_RECORD {
  ULONGLONG Time;  // interrupt time, 100 ns units since boot
  ULONG Sequence;  // counts every record since the driver loaded
  ULONG Device;    // DeviceInstanceNumber, or TraceNoDevice
  UCHAR Level;
  ULONG Areas;
  CHAR Text[kTraceTextBytes];  // NUL-terminated, cut at the end of the buffer
};

// Empties the ring. At driver entry. IRQL: PASSIVE_LEVEL.
void SerialTraceStart();
// Appends one record. IRQL: <= DISPATCH_LEVEL; locks: takes the trace lock (a leaf lock).
void SerialTrace(UCHAR Level, ULONG Areas, PCSTR Format, ...);
void SerialTraceDevice(ULONG Device, UCHAR Level, ULONG Areas, PCSTR Format, ...);
// Records a failure that the caller goes on after: What and the status, at the error level.
// Nothing is recorded for a success. IRQL: <= DISPATCH_LEVEL.
void SerialTraceIgnored(ULONG Device, ULONG Areas, PCSTR What, NTSTATUS Status);

// The debugger's view: copies the Count most recent records (fewer when fewer were written) into
// Records, oldest first, and returns how many it copied. IRQL: <= DISPATCH_LEVEL.
ULONG SerialTraceRead(SERIAL_TRACE_RECORD* Records, ULONG Count);
