// What the port reports about itself: the comm status (errors since the last query, hold
// reasons, queue amounts), the fixed properties of the port, and the statistics.
#include "serial/control_requests.h"

namespace {

// The hold reasons reported for each output and input hold.
struct HOLD_REASON_ROW {
  BOOLEAN Receive;  // the bit is one of RXHolding, else of TXHolding
  ULONG Hold;
  ULONG Reason;
};
// Input holds by the DTR or RTS handshake (SERIAL_RX_DTR, SERIAL_RX_RTS) have no row, so they stop
// input without a reason being reported.
constexpr HOLD_REASON_ROW kHoldReasons[] = {
    {FALSE, SERIAL_TX_CTS, SERIAL_TX_WAITING_FOR_CTS},
    {FALSE, SERIAL_TX_DSR, SERIAL_TX_WAITING_FOR_DSR},
    {FALSE, SERIAL_TX_XOFF, SERIAL_TX_WAITING_FOR_XON},
    {FALSE, SERIAL_TX_BREAK, SERIAL_TX_WAITING_ON_BREAK},
    {TRUE, SERIAL_RX_DSR, SERIAL_RX_WAITING_FOR_DSR},
    {TRUE, SERIAL_RX_XOFF, SERIAL_TX_WAITING_XOFF_SENT},
};

// The port's fixed capabilities.
constexpr USHORT kCommPropVersion = 2;
constexpr ULONG kProvCapabilities =
    SERIAL_PCF_DTRDSR | SERIAL_PCF_RTSCTS | SERIAL_PCF_CD | SERIAL_PCF_PARITY_CHECK |
    SERIAL_PCF_XONXOFF | SERIAL_PCF_SETXCHAR | SERIAL_PCF_TOTALTIMEOUTS | SERIAL_PCF_INTTIMEOUTS;
constexpr ULONG kSettableParams = SERIAL_SP_PARITY | SERIAL_SP_BAUD | SERIAL_SP_DATABITS |
                                  SERIAL_SP_STOPBITS | SERIAL_SP_HANDSHAKING |
                                  SERIAL_SP_PARITY_CHECK | SERIAL_SP_CARRIER_DETECT;
constexpr USHORT kSettableData =
    SERIAL_DATABITS_5 | SERIAL_DATABITS_6 | SERIAL_DATABITS_7 | SERIAL_DATABITS_8;
// Stop bits and parity share one 16-bit mask, as SERIAL_COMMPROP has a single field for both.
constexpr USHORT kSettableStopParity =
    SERIAL_STOPBITS_10 | SERIAL_STOPBITS_15 | SERIAL_STOPBITS_20 | SERIAL_PARITY_NONE |
    SERIAL_PARITY_ODD | SERIAL_PARITY_EVEN | SERIAL_PARITY_MARK | SERIAL_PARITY_SPACE;

}  // namespace

// Call with PortLock held, as SerialGetCommStatusRequest does: LineErrors is read and cleared in
// two steps, and an error recorded between them would be lost.
void SerialGetCommStatus(PSERIAL_DEVICE_EXTENSION Ext, PSERIAL_STATUS Status) {
  RtlZeroMemory(Status, sizeof(*Status));
  Status->Errors = Ext->LineErrors;
  Ext->LineErrors = 0;
  for (const HOLD_REASON_ROW& row : kHoldReasons) {
    const ULONG holding = row.Receive ? Ext->RXHolding : Ext->TXHolding;
    if ((holding & row.Hold) != 0) Status->HoldReasons |= row.Reason;
  }
  // Counts the ring only. Characters that StoreInRead puts straight into a waiting read's buffer
  // are not included.
  Status->AmountInInQueue = Ext->CharsInInterruptBuffer;
  ULONG outQueue = static_cast<ULONG>(Ext->TotalCharsQueued);
  if (Ext->WriteRemaining != 0 && Ext->CurrentWriteRequest != nullptr) {
    // The part of the current write the chip has taken is no longer queued.
    const PREQUEST_CONTEXT context = SerialGetRequestContext(Ext->CurrentWriteRequest);
    // An XOFF counter sits in the write path but sends a single character, so it counts as 1
    // whatever its Length.
    const ULONG characters = SerialIsXoffCounter(context) ? 1 : context->Length;
    // With 100 characters queued, a current write of 60 and 20 of it remaining, 40 are taken off
    // and 60 reported. The test keeps the unsigned subtraction from wrapping.
    if (Ext->WriteRemaining <= characters) outQueue -= characters - Ext->WriteRemaining;
  }
  Status->AmountInOutQueue = outQueue;
  Status->EofReceived = FALSE;
  Status->WaitForImmediate = FALSE;
}

// Serves both the properties request and the WMI query. Fields not set below stay 0, which for the
// maximum queue sizes means that no limit is imposed.
void SerialGetProperties(PSERIAL_DEVICE_EXTENSION Ext, PSERIAL_COMMPROP Properties) {
  RtlZeroMemory(Properties, sizeof(*Properties));
  Properties->PacketLength = sizeof(SERIAL_COMMPROP);
  Properties->PacketVersion = kCommPropVersion;
  Properties->ServiceMask = SERIAL_SP_SERIALCOMM;
  // Stands for programmable rates rather than one top speed; SettableBaud lists the rates.
  Properties->MaxBaud = SERIAL_BAUD_USER;
  Properties->ProvSubType = SERIAL_SP_RS232;
  Properties->ProvCapabilities = kProvCapabilities;
  Properties->SettableParams = kSettableParams;
  Properties->SettableBaud = Ext->SupportedBauds;
  Properties->SettableData = kSettableData;
  Properties->SettableStopParity = kSettableStopParity;
  Properties->CurrentRxQueue = Ext->BufferSize;
}

// Clears both sets together so that the statistics request and WMI keep agreeing. ReceiveByte also
// uses PerfStats.ReceivedCount to index FirstBytes, so the next characters received after a clear
// overwrite the recorded first ones.
void SerialClearStatistics(PSERIAL_DEVICE_EXTENSION Ext) {
  RtlZeroMemory(&Ext->PerfStats, sizeof(Ext->PerfStats));
  RtlZeroMemory(&Ext->WmiPerfData, sizeof(Ext->WmiPerfData));
}

// Call.Out must have room for a SERIAL_STATUS, as its length is not checked here. The query has a
// side effect: a second one straight after reports no errors unless new ones came in.
NTSTATUS SerialGetCommStatusRequest(const CONTROL_CALL& Call) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Call.Ext->PortLock, &oldIrql);
  SerialGetCommStatus(Call.Ext, static_cast<PSERIAL_STATUS>(Call.Out));
  KeReleaseSpinLock(&Call.Ext->PortLock, oldIrql);
  Call.Context->Information = sizeof(SERIAL_STATUS);
  return STATUS_SUCCESS;
}

NTSTATUS SerialGetPropertiesRequest(const CONTROL_CALL& Call) {
  SerialGetProperties(Call.Ext, static_cast<PSERIAL_COMMPROP>(Call.Out));
  Call.Context->Information = sizeof(SERIAL_COMMPROP);
  return STATUS_SUCCESS;
}

// Copies the counters without resetting them; that takes SerialClearStatsRequest.
NTSTATUS SerialGetStatsRequest(const CONTROL_CALL& Call) {
  *static_cast<PSERIALPERF_STATS>(Call.Out) = Call.Ext->PerfStats;
  Call.Context->Information = sizeof(SERIALPERF_STATS);
  return STATUS_SUCCESS;
}

NTSTATUS SerialClearStatsRequest(const CONTROL_CALL& Call) {
  SerialClearStatistics(Call.Ext);
  return STATUS_SUCCESS;
}
