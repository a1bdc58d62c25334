// The device-control entry point: the prologue every code passes (port open, chip not refused,
// device connected, error abort), the table of standard serial codes with their minimum buffer
// lengths, and the epilogue that completes what no queue or slot took.
#include "chip/chip.h"
#include "serial/control_requests.h"
#include "vendor/vendor.h"

namespace {

struct STANDARD_CODE_ROW {
  ULONG Code;
  ULONG InMin;   // bytes of input the code needs; 0: none retrieved
  ULONG OutMin;  // bytes of output the code needs; 0: none retrieved
  CONTROL_HANDLER Handler;
};

// The settling wait after a round-trip measurement starts.
constexpr ULONG kRtsCtsSettleUs = 200;

// The modem-status request's wait on later chips, in microseconds: the interrupt pipe's interval
// plus this margin (a smaller one above type 10), or the measured RTS-to-CTS round trip when it
// is at least kMeasuredRoundTripUs.
constexpr ULONG kModemStatusMarginUs = 2300;
constexpr ULONG kModemStatusMarginLateUs = 1300;
constexpr ULONG kMeasuredRoundTripUs = 500;

KIRQL LockPort(PSERIAL_DEVICE_EXTENSION Ext) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&Ext->PortLock, &oldIrql);
  return oldIrql;
}

// PortLock for the codes that take it only on later chips (type 4 and up): TRUE when taken.
BOOLEAN LockPortOnLaterChips(PSERIAL_DEVICE_EXTENSION Ext, KIRQL* OldIrql) {
  if (Ext->DriverType < DRIVER_TYPE_VX4810QR) return FALSE;
  *OldIrql = LockPort(Ext);
  return TRUE;
}

// A code no port serves (the COMMCONFIG pair).
NTSTATUS Refused(const CONTROL_CALL& Call) {
  UNREFERENCED_PARAMETER(Call);
  return STATUS_INVALID_PARAMETER;
}

// A code whose action is none (RESET_DEVICE, SET_FIFO_CONTROL: the chip has nothing to reset).
NTSTATUS NoAction(const CONTROL_CALL& Call) {
  UNREFERENCED_PARAMETER(Call);
  return STATUS_SUCCESS;
}

NTSTATUS SetBaudRate(const CONTROL_CALL& Call) {
  const ULONG rate = static_cast<PSERIAL_BAUD_RATE>(Call.In)->BaudRate;
  NTSTATUS status = SerialUSB_CheckBaudRateRange(Call.Ext, rate);
  if (!NT_SUCCESS(status)) return status;
  (void)SerialUSB_SetBaud(Call.Ext, rate);  // a refusal by the chip is not the caller's failure
  return STATUS_SUCCESS;
}

NTSTATUS GetBaudRate(const CONTROL_CALL& Call) {
  KIRQL oldIrql = LockPort(Call.Ext);
  Call.Ext->AP_Open_COM_Port = TRUE;
  (void)SerialHandleModemUpdate(Call.Ext, FALSE);
  static_cast<PSERIAL_BAUD_RATE>(Call.Out)->BaudRate = Call.Ext->CurrentBaud;
  KeReleaseSpinLock(&Call.Ext->PortLock, oldIrql);
  Call.Context->Information = sizeof(SERIAL_BAUD_RATE);
  return STATUS_SUCCESS;
}

// A larger receive ring is allocated now, charged to the caller, and installed by the read kind
// in order with the reads before it; a size that is not larger succeeds at once.
NTSTATUS SetQueueSize(const CONTROL_CALL& Call) {
  const ULONG inSize = static_cast<PSERIAL_QUEUE_SIZE>(Call.In)->InSize;
  if (inSize <= Call.Ext->BufferSize) return STATUS_SUCCESS;
  Call.Context->NewRxBuffer =
      ExAllocatePool2(POOL_FLAG_NON_PAGED | POOL_FLAG_USE_QUOTA, inSize, kSerialPoolTag);
  if (Call.Context->NewRxBuffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  Call.Context->Buffer = Call.In;
  SerialStartOrQueue(Call.Ext, Call.Request, Call.Ext->ReadQueue, &Call.Ext->CurrentReadRequest,
                     SerialStartRead);
  return STATUS_PENDING;
}

NTSTATUS ImmediateChar(const CONTROL_CALL& Call) {
  PSERIAL_DEVICE_EXTENSION ext = Call.Ext;
  KIRQL oldIrql = LockPort(ext);
  if (ext->CurrentImmediateRequest != nullptr) {
    KeReleaseSpinLock(&ext->PortLock, oldIrql);
    return STATUS_INVALID_PARAMETER;
  }
  Call.Context->Buffer = Call.In;
  Call.Context->ControlCode = IOCTL_SERIAL_IMMEDIATE_CHAR;
  ext->CurrentImmediateRequest = Call.Request;
  ext->TotalCharsQueued++;
  KeReleaseSpinLock(&ext->PortLock, oldIrql);
  SerialStartImmediate(ext);
  return STATUS_PENDING;
}

NTSTATUS SetTimeouts(const CONTROL_CALL& Call) {
  PSERIAL_DEVICE_EXTENSION ext = Call.Ext;
  SERIAL_TIMEOUTS timeouts = *static_cast<PSERIAL_TIMEOUTS>(Call.In);
  if (timeouts.ReadIntervalTimeout == MAXULONG && timeouts.ReadTotalTimeoutMultiplier == MAXULONG &&
      timeouts.ReadTotalTimeoutConstant == MAXULONG) {
    return STATUS_INVALID_PARAMETER;
  }
  // The time-outs modem programs use: their reads return at once on later chips.
  if (ext->DriverType >= DRIVER_TYPE_VX4810QR && timeouts.ReadIntervalTimeout == MAXULONG &&
      timeouts.WriteTotalTimeoutMultiplier == 4 && timeouts.WriteTotalTimeoutConstant == 4000) {
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
  }
  KIRQL oldIrql = LockPort(ext);  // the starters copy them under the lock
  ext->PortTimeouts = timeouts;
  KeReleaseSpinLock(&ext->PortLock, oldIrql);
  if (timeouts.ReadIntervalTimeout == timeouts.ReadTotalTimeoutConstant &&
      timeouts.ReadTotalTimeoutConstant == timeouts.WriteTotalTimeoutConstant &&
      ext->DriverType == DRIVER_TYPE_VX4810QR && timeouts.ReadTotalTimeoutConstant >= 100) {
    SerialRtsCtsStart(ext);
    (void)SerialUSB_SetFlowThreshold(ext, 0);
    KeDelay_ms_us(kRtsCtsSettleUs, "RTS-CTS measurement");
  }
  return STATUS_SUCCESS;
}

NTSTATUS GetTimeouts(const CONTROL_CALL& Call) {
  *static_cast<PSERIAL_TIMEOUTS>(Call.Out) = Call.Ext->PortTimeouts;
  Call.Context->Information = sizeof(SERIAL_TIMEOUTS);
  return STATUS_SUCCESS;
}

NTSTATUS GetHandFlow(const CONTROL_CALL& Call) {
  KIRQL oldIrql = LockPort(Call.Ext);
  *static_cast<PSERIAL_HANDFLOW>(Call.Out) = Call.Ext->HandFlow;
  KeReleaseSpinLock(&Call.Ext->PortLock, oldIrql);
  Call.Context->Information = sizeof(SERIAL_HANDFLOW);
  return STATUS_SUCCESS;
}

NTSTATUS SetHandFlow(const CONTROL_CALL& Call) {
  PSERIAL_DEVICE_EXTENSION ext = Call.Ext;
  const SERIAL_HANDFLOW* flow = static_cast<PSERIAL_HANDFLOW>(Call.In);
  if ((flow->ControlHandShake & SERIAL_CONTROL_INVALID) != 0 ||
      (flow->FlowReplace & SERIAL_FLOW_INVALID) != 0 ||
      (flow->ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_MASK || flow->XonLimit < 0 ||
      static_cast<ULONG>(flow->XonLimit) > ext->BufferSize || flow->XoffLimit < 0 ||
      static_cast<ULONG>(flow->XoffLimit) > ext->BufferSize ||
      (ext->LsrMstEscape != 0 && (flow->FlowReplace & SERIAL_ERROR_CHAR) != 0)) {
    return STATUS_INVALID_PARAMETER;
  }
  SerialSetupNewHandFlow(ext, flow);
  return STATUS_SUCCESS;
}

NTSTATUS XoffCounter(const CONTROL_CALL& Call) {
  if (static_cast<PSERIAL_XOFF_COUNTER>(Call.In)->Counter < 1) return STATUS_INVALID_PARAMETER;
  Call.Context->Buffer = Call.In;
  SerialStartOrQueue(Call.Ext, Call.Request, Call.Ext->WriteQueue, &Call.Ext->CurrentWriteRequest,
                     SerialStartWrite);
  return STATUS_PENDING;
}

NTSTATUS SetBreakOn(const CONTROL_CALL& Call) {
  SerialTurnOnBreak(Call.Ext);
  return STATUS_SUCCESS;
}

NTSTATUS SetBreakOff(const CONTROL_CALL& Call) {
  SerialTurnOffBreak(Call.Ext);
  return STATUS_SUCCESS;
}

NTSTATUS SetXoff(const CONTROL_CALL& Call) {
  SerialSetXoffHold(Call.Ext);
  return STATUS_SUCCESS;
}

NTSTATUS SetXon(const CONTROL_CALL& Call) {
  SerialClearXoffHold(Call.Ext);
  return STATUS_SUCCESS;
}

// Raises or lowers DTR or RTS unless its handshake drives the line: the DTR handshake, or the RTS
// handshake and transmit toggle (both have the RTS handshake bit).
NTSTATUS ChangeLine(const CONTROL_CALL& Call, BOOLEAN Rts,
                    void (*Change)(PSERIAL_DEVICE_EXTENSION)) {
  PSERIAL_DEVICE_EXTENSION ext = Call.Ext;
  KIRQL oldIrql = PASSIVE_LEVEL;
  const BOOLEAN locked = LockPortOnLaterChips(ext, &oldIrql);
  const BOOLEAN handshake =
      Rts ? (ext->HandFlow.FlowReplace & SERIAL_RTS_HANDSHAKE) != 0
          : (ext->HandFlow.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_HANDSHAKE;
  if (!handshake) Change(ext);
  if (locked) KeReleaseSpinLock(&ext->PortLock, oldIrql);
  return handshake ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
}

NTSTATUS SetDtr(const CONTROL_CALL& Call) { return ChangeLine(Call, FALSE, SerialSetDTR); }
NTSTATUS ClrDtr(const CONTROL_CALL& Call) { return ChangeLine(Call, FALSE, SerialClrDTR); }
NTSTATUS SetRts(const CONTROL_CALL& Call) { return ChangeLine(Call, TRUE, SerialSetRTS); }
NTSTATUS ClrRts(const CONTROL_CALL& Call) { return ChangeLine(Call, TRUE, SerialClrRTS); }

NTSTATUS GetChars(const CONTROL_CALL& Call) {
  KIRQL oldIrql = LockPort(Call.Ext);
  *static_cast<PSERIAL_CHARS>(Call.Out) = Call.Ext->PortChars;
  KeReleaseSpinLock(&Call.Ext->PortLock, oldIrql);
  Call.Context->Information = sizeof(SERIAL_CHARS);
  return STATUS_SUCCESS;
}

NTSTATUS SetChars(const CONTROL_CALL& Call) {
  PSERIAL_DEVICE_EXTENSION ext = Call.Ext;
  const SERIAL_CHARS chars = *static_cast<PSERIAL_CHARS>(Call.In);
  KIRQL oldIrql = LockPort(ext);
  // The escape character must stay apart from the flow characters.
  if (ext->LsrMstEscape != 0 &&
      (ext->LsrMstEscape == chars.XonChar || ext->LsrMstEscape == chars.XoffChar)) {
    KeReleaseSpinLock(&ext->PortLock, oldIrql);
    return STATUS_INVALID_PARAMETER;
  }
  ext->WmiCommData.XonCharacter = chars.XonChar;
  ext->WmiCommData.XoffCharacter = chars.XoffChar;
  ext->PortChars = chars;
  (void)SerialUSB_SetXonXoffSymbol(ext, chars.XonChar, chars.XoffChar);  // sent asynchronously
  KeReleaseSpinLock(&ext->PortLock, oldIrql);
  return STATUS_SUCCESS;
}

// The modem status. Later chips first wait until a UART state sent after the last line change
// can have arrived (spent before the lock; not for reads that return at once, whose callers
// poll), then read it under PortLock.
NTSTATUS GetModemStatus(const CONTROL_CALL& Call) {
  PSERIAL_DEVICE_EXTENSION ext = Call.Ext;
  ULONG modemStatus;
  if (ext->DriverType >= DRIVER_TYPE_VX4810QR) {
    ULONG wait =
        ULONG{ext->InterruptPipeInterval} * 1000 +
        (ext->DriverType > DRIVER_TYPE_R450 ? kModemStatusMarginLateUs : kModemStatusMarginUs);
    if (ext->RtsCtsRoundTrip >= kMeasuredRoundTripUs) wait = ext->RtsCtsRoundTrip;
    ext->ModemStatusDelay = wait;
    const SERIAL_TIMEOUTS& timeouts = ext->PortTimeouts;
    const BOOLEAN returnAtOnce = timeouts.ReadIntervalTimeout == MAXULONG &&
                                 timeouts.ReadTotalTimeoutMultiplier == 0 &&
                                 timeouts.ReadTotalTimeoutConstant == 0;
    if (!returnAtOnce) KeDelay_ms_us(wait, "modem status");
    KIRQL oldIrql = LockPort(ext);
    modemStatus = SerialHandleModemUpdate(ext, FALSE);
    KeReleaseSpinLock(&ext->PortLock, oldIrql);
  } else {
    modemStatus = SerialHandleModemUpdate(ext, FALSE);
  }
  *static_cast<PULONG>(Call.Out) = modemStatus;
  Call.Context->Information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

NTSTATUS GetDtrRts(const CONTROL_CALL& Call) {
  *static_cast<PULONG>(Call.Out) = Call.Ext->ModemControl & (SERIAL_DTR_STATE | SERIAL_RTS_STATE);
  Call.Context->Information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

// The escape character of line-status insertion: never a flow character, and not while errors
// are replaced by the error character.
NTSTATUS LsrMstInsert(const CONTROL_CALL& Call) {
  PSERIAL_DEVICE_EXTENSION ext = Call.Ext;
  const UCHAR escape = *static_cast<PUCHAR>(Call.In);
  KIRQL oldIrql = LockPort(ext);
  if (escape != 0 && (escape == ext->PortChars.XonChar || escape == ext->PortChars.XoffChar ||
                      (ext->HandFlow.FlowReplace & SERIAL_ERROR_CHAR) != 0)) {
    KeReleaseSpinLock(&ext->PortLock, oldIrql);
    return STATUS_INVALID_PARAMETER;
  }
  ext->LsrMstEscape = escape;
  KeReleaseSpinLock(&ext->PortLock, oldIrql);
  return STATUS_SUCCESS;
}

// No configuration record is kept: its size is 0.
NTSTATUS ConfigSize(const CONTROL_CALL& Call) {
  *static_cast<PULONG>(Call.Out) = 0;
  Call.Context->Information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

NTSTATUS GetModemControl(const CONTROL_CALL& Call) {
  KIRQL oldIrql = LockPort(Call.Ext);
  *static_cast<PULONG>(Call.Out) = Call.Ext->ModemControl;
  KeReleaseSpinLock(&Call.Ext->PortLock, oldIrql);
  Call.Context->Information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

NTSTATUS SetModemControl(const CONTROL_CALL& Call) {
  PSERIAL_DEVICE_EXTENSION ext = Call.Ext;
  const ULONG value = *static_cast<PULONG>(Call.In);
  ext->ModemControl = static_cast<UCHAR>(value);
  if ((value & SERIAL_IOC_MCR_DTR) != 0) {
    SerialSetDTR(ext);
  } else {
    SerialClrDTR(ext);
  }
  if ((value & SERIAL_IOC_MCR_RTS) != 0) {
    SerialSetRTS(ext);
  } else {
    SerialClrRTS(ext);
  }
  return STATUS_SUCCESS;
}

NTSTATUS GetWaitMask(const CONTROL_CALL& Call) {
  *static_cast<PULONG>(Call.Out) = Call.Ext->IsrWaitMask;
  Call.Context->Information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

// Set-mask and wait-on-mask requests go through the mask kind in the order they came; its starter
// takes PortLock for them on every chip type. Buffer: the new mask, or the wait's result word.
NTSTATUS QueueMaskRequest(const CONTROL_CALL& Call, ULONG Code, PVOID Buffer) {
  Call.Context->Buffer = Buffer;
  Call.Context->ControlCode = Code;
  SerialStartOrQueue(Call.Ext, Call.Request, Call.Ext->MaskQueue, &Call.Ext->CurrentMaskRequest,
                     SerialStartMask);
  return STATUS_PENDING;
}

// Every event a mask may name (SERIAL_EV_RXCHAR to SERIAL_EV_EVENT2).
constexpr ULONG kAllWaitEvents = 0x1FFF;

NTSTATUS SetWaitMask(const CONTROL_CALL& Call) {
  if (*static_cast<PULONG>(Call.In) > kAllWaitEvents) return STATUS_INVALID_PARAMETER;
  return QueueMaskRequest(Call, IOCTL_SERIAL_SET_WAIT_MASK, Call.In);
}

NTSTATUS WaitOnMask(const CONTROL_CALL& Call) {
  return QueueMaskRequest(Call, IOCTL_SERIAL_WAIT_ON_MASK, Call.Out);
}

// Every standard code, in code order. PortLock is taken by the handler around the whole action
// for IMMEDIATE_CHAR (check and store), GET_BAUD_RATE, GET_LINE_CONTROL, GET_CHARS, SET_CHARS,
// GET_HANDFLOW, GET_COMMSTATUS, LSRMST_INSERT and GET_MODEM_CONTROL; on type 4 and later for
// SET_DTR, CLR_DTR, SET_RTS, CLR_RTS and GET_MODEMSTATUS (after its wait); by the engine for the
// codes handed to a kind's queue (the mask kind's starter on every type); not at all for the
// others.
constexpr STANDARD_CODE_ROW kStandardCodes[] = {
    {IOCTL_SERIAL_SET_BAUD_RATE, sizeof(SERIAL_BAUD_RATE), 0, SetBaudRate},
    {IOCTL_SERIAL_SET_QUEUE_SIZE, sizeof(SERIAL_QUEUE_SIZE), 0, SetQueueSize},
    {IOCTL_SERIAL_SET_LINE_CONTROL, sizeof(SERIAL_LINE_CONTROL), 0, SerialSetLineControlRequest},
    {IOCTL_SERIAL_SET_BREAK_ON, 0, 0, SetBreakOn},
    {IOCTL_SERIAL_SET_BREAK_OFF, 0, 0, SetBreakOff},
    {IOCTL_SERIAL_IMMEDIATE_CHAR, sizeof(UCHAR), 0, ImmediateChar},
    {IOCTL_SERIAL_SET_TIMEOUTS, sizeof(SERIAL_TIMEOUTS), 0, SetTimeouts},
    {IOCTL_SERIAL_GET_TIMEOUTS, 0, sizeof(SERIAL_TIMEOUTS), GetTimeouts},
    {IOCTL_SERIAL_SET_DTR, 0, 0, SetDtr},
    {IOCTL_SERIAL_CLR_DTR, 0, 0, ClrDtr},
    {IOCTL_SERIAL_RESET_DEVICE, 0, 0, NoAction},
    {IOCTL_SERIAL_SET_RTS, 0, 0, SetRts},
    {IOCTL_SERIAL_CLR_RTS, 0, 0, ClrRts},
    {IOCTL_SERIAL_SET_XOFF, 0, 0, SetXoff},
    {IOCTL_SERIAL_SET_XON, 0, 0, SetXon},
    {IOCTL_SERIAL_GET_WAIT_MASK, 0, sizeof(ULONG), GetWaitMask},
    {IOCTL_SERIAL_SET_WAIT_MASK, sizeof(ULONG), 0, SetWaitMask},
    {IOCTL_SERIAL_WAIT_ON_MASK, 0, sizeof(ULONG), WaitOnMask},
    {IOCTL_SERIAL_PURGE, sizeof(ULONG), 0, SerialPurgeRequest},
    {IOCTL_SERIAL_GET_BAUD_RATE, 0, sizeof(SERIAL_BAUD_RATE), GetBaudRate},
    {IOCTL_SERIAL_GET_LINE_CONTROL, 0, sizeof(SERIAL_LINE_CONTROL), SerialGetLineControlRequest},
    {IOCTL_SERIAL_GET_CHARS, 0, sizeof(SERIAL_CHARS), GetChars},
    {IOCTL_SERIAL_SET_CHARS, sizeof(SERIAL_CHARS), 0, SetChars},
    {IOCTL_SERIAL_GET_HANDFLOW, 0, sizeof(SERIAL_HANDFLOW), GetHandFlow},
    {IOCTL_SERIAL_SET_HANDFLOW, sizeof(SERIAL_HANDFLOW), 0, SetHandFlow},
    {IOCTL_SERIAL_GET_MODEMSTATUS, 0, sizeof(ULONG), GetModemStatus},
    {IOCTL_SERIAL_GET_COMMSTATUS, 0, sizeof(SERIAL_STATUS), SerialGetCommStatusRequest},
    {IOCTL_SERIAL_XOFF_COUNTER, sizeof(SERIAL_XOFF_COUNTER), 0, XoffCounter},
    {IOCTL_SERIAL_GET_PROPERTIES, 0, sizeof(SERIAL_COMMPROP), SerialGetPropertiesRequest},
    {IOCTL_SERIAL_GET_DTRRTS, 0, sizeof(ULONG), GetDtrRts},
    {IOCTL_SERIAL_LSRMST_INSERT, sizeof(UCHAR), 0, LsrMstInsert},
    {IOCTL_SERIAL_CONFIG_SIZE, 0, sizeof(ULONG), ConfigSize},
    {IOCTL_SERIAL_GET_COMMCONFIG, 0, 0, Refused},
    {IOCTL_SERIAL_SET_COMMCONFIG, 0, 0, Refused},
    {IOCTL_SERIAL_GET_STATS, 0, sizeof(SERIALPERF_STATS), SerialGetStatsRequest},
    {IOCTL_SERIAL_CLEAR_STATS, 0, 0, SerialClearStatsRequest},
    {IOCTL_SERIAL_GET_MODEM_CONTROL, 0, sizeof(ULONG), GetModemControl},
    {IOCTL_SERIAL_SET_MODEM_CONTROL, sizeof(ULONG), 0, SetModemControl},
    {IOCTL_SERIAL_SET_FIFO_CONTROL, sizeof(ULONG), 0, NoAction},
};

const STANDARD_CODE_ROW* FindStandardCode(ULONG Code) {
  for (const STANDARD_CODE_ROW& row : kStandardCodes) {
    if (row.Code == Code) return &row;
  }
  return nullptr;
}

// Vendor codes start at function 0x800 of device type 0x22.
constexpr ULONG kFirstVendorCode = 0x222000;

// Serves one standard code: retrieves its buffers, runs its handler. Returns the completion
// status, or STATUS_PENDING when a queue or slot took the request.
NTSTATUS ServeStandardCode(const STANDARD_CODE_ROW& Row, const CONTROL_CALL& Base) {
  CONTROL_CALL call = Base;
  size_t length = 0;
  if (Row.InMin != 0) {
    NTSTATUS status = WdfRequestRetrieveInputBuffer(call.Request, Row.InMin, &call.In, &length);
    if (!NT_SUCCESS(status)) return status;
  }
  if (Row.OutMin != 0) {
    NTSTATUS status = WdfRequestRetrieveOutputBuffer(call.Request, Row.OutMin, &call.Out, &length);
    if (!NT_SUCCESS(status)) return status;
  }
  return Row.Handler(call);
}

}  // namespace

void SerialEvtIoDeviceControl(WDFQUEUE Queue, WDFREQUEST Request, size_t OutputBufferLength,
                              size_t InputBufferLength, ULONG IoControlCode) {
  UNREFERENCED_PARAMETER(OutputBufferLength);
  UNREFERENCED_PARAMETER(InputBufferLength);
  PSERIAL_DEVICE_EXTENSION ext = SerialExtensionOfQueue(Queue);
  if (!ext->DeviceIsOpened) {
    SerialCompleteRequest(Request, STATUS_INVALID_DEVICE_REQUEST, 0);
    return;
  }
  if (SerialIsRefused(ext) || !ext->DeviceConnected) {
    SerialCompleteRequest(Request, STATUS_NO_SUCH_DEVICE, 0);
    return;
  }
  if (SerialCompleteIfError(ext, Request) != STATUS_SUCCESS) return;
  PREQUEST_CONTEXT context = SerialGetRequestContext(Request);
  context->Information = 0;
  context->Status = STATUS_SUCCESS;
  context->RequestType = WdfRequestTypeDeviceControl;

  NTSTATUS status;
  const STANDARD_CODE_ROW* row = FindStandardCode(IoControlCode);
  if (row != nullptr) {
    status = ServeStandardCode(*row, {ext, Request, context, nullptr, nullptr});
  } else if (IoControlCode >= kFirstVendorCode) {
    status = SerialVendorDeviceControl(ext, Request, IoControlCode);
  } else {
    status = STATUS_INVALID_PARAMETER;
  }
  if (status == STATUS_PENDING) return;
  context->Status = status;
  SerialCompleteRequest(Request, status, NT_SUCCESS(status) ? context->Information : 0);
}
