// The RTS-to-CTS round trip: RTS is lowered, and raised again when the next UART state arrives;
// the time from each change to the next UART state is measured on the performance counter. The
// modem-status request waits out the longer of the two, with a margin.
#include "serial/serial.h"

namespace {

constexpr ULONG kRoundTripMarginUs = 500;
constexpr ULONG kRoundTripCapUs = 5000;  // a round trip above this counts as this
constexpr ULONGLONG kMicrosecondsPerSecond = 1'000'000;

LARGE_INTEGER Stamp(PSERIAL_DEVICE_EXTENSION Ext) {
  return KeQueryPerformanceCounter(&Ext->RtsCtsFrequency);
}

// Microseconds from Start to End: (End - Start) x 1,000,000 / frequency, at most MAXULONG.
ULONG ElapsedMicroseconds(const SERIAL_DEVICE_EXTENSION* Ext, LARGE_INTEGER Start,
                          LARGE_INTEGER End) {
  const LONGLONG frequency = Ext->RtsCtsFrequency.QuadPart;
  if (End.QuadPart <= Start.QuadPart || frequency <= 0) return 0;
  const ULONGLONG counts = static_cast<ULONGLONG>(End.QuadPart - Start.QuadPart);
  const ULONGLONG perSecond = static_cast<ULONGLONG>(frequency);
  const ULONGLONG seconds = counts / perSecond;
  if (seconds > MAXULONG / kMicrosecondsPerSecond) return MAXULONG;
  const ULONGLONG microseconds =
      seconds * kMicrosecondsPerSecond + counts % perSecond * kMicrosecondsPerSecond / perSecond;
  return microseconds > MAXULONG ? MAXULONG : static_cast<ULONG>(microseconds);
}

// The first UART state after RTS was lowered: phase 1 ends, RTS rises and phase 2 starts.
void SerialRtsCtsEnd1(PSERIAL_DEVICE_EXTENSION Ext) {
  Ext->RtsCtsPhase1End = Stamp(Ext);
  Ext->RtsCtsTime1 = ElapsedMicroseconds(Ext, Ext->RtsCtsPhase1Start, Ext->RtsCtsPhase1End);
  Ext->RtsCtsPhase1 = FALSE;
  Ext->RtsCtsPhase2Start = Ext->RtsCtsPhase1End;
  Ext->RtsCtsPhase2 = TRUE;
  SerialSetRTS(Ext);
}

// The UART state after that: phase 2 ends.
void SerialRtsCtsEnd2(PSERIAL_DEVICE_EXTENSION Ext) {
  Ext->RtsCtsPhase2End = Stamp(Ext);
  Ext->RtsCtsTime2 = ElapsedMicroseconds(Ext, Ext->RtsCtsPhase2Start, Ext->RtsCtsPhase2End);
  Ext->RtsCtsPhase2 = FALSE;
}

}  // namespace

void SerialRtsCtsStart(PSERIAL_DEVICE_EXTENSION Ext) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);
  Ext->RtsCtsPhase1Start = Stamp(Ext);
  Ext->RtsCtsPhase2 = FALSE;  // a measurement under way is replaced
  Ext->RtsCtsPhase1 = TRUE;
  KeReleaseSpinLock(&Ext->PortLock, oldIrql);
  SerialClrRTS(Ext);
}

void SerialRtsCtsOnUartState(PSERIAL_DEVICE_EXTENSION Ext) {
  // Phase 2 is looked at first, so that the state that ends phase 1 never ends phase 2 as well.
  if (Ext->RtsCtsPhase2) {
    SerialRtsCtsEnd2(Ext);
    const ULONG longer = Ext->RtsCtsTime1 > Ext->RtsCtsTime2 ? Ext->RtsCtsTime1 : Ext->RtsCtsTime2;
    Ext->RtsCtsRoundTrip = longer >= kRoundTripCapUs - kRoundTripMarginUs
                               ? kRoundTripCapUs
                               : longer + kRoundTripMarginUs;
  }
  if (Ext->RtsCtsPhase1) SerialRtsCtsEnd1(Ext);
}
