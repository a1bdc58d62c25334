// The port's default settings at hardware preparation, the resynchronisation of the chip with the
// port's settings, the open marks and the time of one character.
#include "chip/chip.h"
#include "frame/startup.h"
#include "serial/serial.h"

namespace {

// Gives the port its start-up settings and brings the chip in line with whatever settings the port
// holds. SerialInitController fills the device extension, lowers the lines, has SerialReset send
// the settings, lowers the lines again and then fills the WMI data from the result. SerialReset
// takes its values from the extension, so it serves a later open just as well. The receive limits
// follow from BufferSize, and the character time from the line control and the baud rate.
constexpr ULONG kDefaultBaud = 1200;
constexpr UCHAR kDefaultLineControl = SERIAL_EVEN_PARITY | 0x02;  // 7 data bits, even, 1 stop
constexpr UCHAR kDefaultDataBitsMask = 0x7F;
constexpr UCHAR kDefaultXonChar = 0x11;
constexpr UCHAR kDefaultXoffChar = 0x13;
constexpr UCHAR kFlowThresholdAtReset = 2;
constexpr LONGLONG kIntervalPollShort = -1;           // 100 ns, relative
constexpr LONGLONG kIntervalPollLong = -10000000;     // 1 s, relative
constexpr LONGLONG kIntervalPollCutover = 200000000;  // 20 s

// RxFIFO codes: trigger levels of a 16550 receive FIFO.
ULONG RxFifoBits(ULONG Code) {
  switch (Code) {
    case 4:
      return 0x40;
    case 8:
      return 0x80;
    case 14:
      return 0xC0;
    // Any other code, 1 included, selects the one-byte trigger level.
    default:
      return 0x00;
  }
}

// The WMI parity code of the LineControl parity bits (space is 3, mark 4).
ULONG WmiParity(UCHAR LineControl) {
  switch (LineControl & SERIAL_PARITY_MASK) {
    case SERIAL_ODD_PARITY:
      return 1;
    case SERIAL_EVEN_PARITY:
      return 2;
    case SERIAL_MARK_PARITY:
      return 4;
    case SERIAL_SPACE_PARITY:
      return 3;
    default:
      return 0;
  }
}

ULONG HighestSettableRate(ULONG SupportedBauds) {
  ULONG highest = 0;
  for (ULONG row = 0; row < kSettableBaudRows; ++row) {
    const SETTABLE_BAUD_ROW& entry = SettableBaudTable[row];
    if ((SupportedBauds & entry.Bit) != 0 && entry.Rate > highest) highest = entry.Rate;
  }
  return highest;
}

void InitWmiCommData(PSERIAL_DEVICE_EXTENSION Ext) {
  SERIAL_WMI_COMM_DATA& data = Ext->WmiCommData;
  const UCHAR lineControl = Ext->LineControl;
  // The two low bits hold the data length less 5, so the default line control, with 0x02 there,
  // gives 7 bits.
  const ULONG dataBits = (lineControl & SERIAL_DATA_LENGTH_MASK) + 5;
  data.BaudRate = Ext->CurrentBaud;
  data.BitsPerByte = dataBits;
  // 0x08 is the parity enable bit, which odd, even, mark and space parity all have set.
  data.ParityCheckEnable = (lineControl & 0x08) != 0;
  data.Parity = WmiParity(lineControl);
  if ((lineControl & SERIAL_STOP_MASK) == 0) {
    data.StopBits = 0;
  } else {
    // The stop bit flag means 1.5 stop bits with 5 data bits and 2 stop bits otherwise. The WMI
    // codes are 0 for 1, 1 for 1.5 and 2 for 2.
    data.StopBits = dataBits == 5 ? 1 : 2;
  }
  data.XoffCharacter = Ext->PortChars.XoffChar;
  data.XoffXmitThreshold = static_cast<ULONG>(Ext->HandFlow.XoffLimit);
  data.XonCharacter = Ext->PortChars.XonChar;
  data.XonXmitThreshold = static_cast<ULONG>(Ext->HandFlow.XonLimit);
  data.MaximumBaudRate = HighestSettableRate(Ext->SupportedBauds);
  data.MaximumOutputBufferSize = MAXULONG;
  data.MaximumInputBufferSize = MAXULONG;
  data.Support16BitMode = FALSE;
  data.SupportDTRDSR = TRUE;
  data.SupportIntervalTimeouts = TRUE;
  data.SupportParityCheck = TRUE;
  data.SupportRTSCTS = TRUE;
  data.SupportXonXoff = TRUE;
  data.SettableBaudRate = TRUE;
  data.SettableDataBits = TRUE;
  data.SettableFlowControl = TRUE;
  data.SettableParity = TRUE;
  data.SettableParityCheck = TRUE;
  data.SettableStopBits = TRUE;
  data.IsBusy = FALSE;
}

}  // namespace

void SetDeviceIsOpened(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN Opened, BOOLEAN ReopenAtD0Entry) {
  Ext->DeviceIsOpened = Opened;
  Ext->ReopenAtD0Entry = ReopenAtD0Entry;
}

// A buffer of 4096 bytes gives an XoffLimit of 512, an XonLimit of 2048 and an RxFullThreshold of
// 3072 + 256 = 3328. Dividing before multiplying keeps the threshold from overflowing for large
// sizes.
void SerialSetReceiveLimits(PSERIAL_DEVICE_EXTENSION Ext) {
  const ULONG size = Ext->BufferSize;
  Ext->HandFlow.XoffLimit = static_cast<LONG>(size / 8);
  Ext->HandFlow.XonLimit = static_cast<LONG>(size / 2);
  Ext->RxFullThreshold = (size / 4) * 3 + size / 16;
}

ULONG SerialGetCharTime(PSERIAL_DEVICE_EXTENSION Ext) {
  const UCHAR lineControl = Ext->LineControl;
  // The 5 completes the data length; the 2 stands for the start bit and the first stop bit. A 1.5
  // stop bit setting is counted as 2.
  ULONG bits = (lineControl & SERIAL_DATA_LENGTH_MASK) + 5 + 2;
  if ((lineControl & SERIAL_STOP_MASK) != 0) ++bits;
  if ((lineControl & SERIAL_PARITY_MASK) != 0) ++bits;
  if (Ext->CurrentBaud == 0) Ext->CurrentBaud = 9600;
  // Rounded up, so the result is never shorter than the real time. At 1200 baud a bit takes 8334
  // units, and the 10 bits of a 7E1 character take 83340.
  const ULONG bitTime = (10000000 + Ext->CurrentBaud - 1) / Ext->CurrentBaud;
  return bitTime * bits;
}

BOOLEAN SerialReset(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  const ULONG trace = Ext->DeviceInstanceNumber;
  if (Ext->DriverType != DRIVER_TYPE_NONE && !SerialUSB_IsEEPROM5E2A(Ext->Device)) {
    SerialTraceIgnored(trace, TraceAreaOpenClose, "default DCRs", SerialUSB_InitHW(Ext->Device));
  }
  SerialTraceIgnored(trace, TraceAreaOpenClose, "remote wakeup off",
                     SerialUSB_ControlRemoteWakeup(Ext, FALSE));
  SerialTraceIgnored(trace, TraceAreaOpenClose, "line coding", SerialUSB_SetLineControl(Ext));
  // A copy is passed so that the argument does not point into the Ext->HandFlow of the same
  // extension.
  const SERIAL_HANDFLOW handFlow = Ext->HandFlow;
  SerialSetupNewHandFlow(Ext, &handFlow);
  (void)SerialHandleModemUpdate(Ext, FALSE);
  const ULONG baud = Ext->CurrentBaud;
  // The rate is kept aside and CurrentBaud zeroed so that the rate does not look already set and
  // is sent to the chip again.
  Ext->CurrentBaud = 0;
  SerialTraceIgnored(trace, TraceAreaOpenClose, "baud rate", SerialUSB_SetBaud(Ext, baud));
  SerialTraceIgnored(trace, TraceAreaOpenClose, "flow threshold",
                     SerialUSB_SetFlowThreshold(Ext, kFlowThresholdAtReset));
  Ext->TransmitterEmpty = TRUE;
  return FALSE;
}

NTSTATUS SerialInitController(PSERIAL_DEVICE_EXTENSION Ext, const SERIAL_HW_SETTINGS* Settings) {
  PAGED_CODE();
  Ext->ClockRate = Settings->ClockRate;
  Ext->RxFifo = RxFifoBits(Settings->RxFifo);
  // A setting of 0 is raised to 1, so TxFifo is never 0.
  Ext->TxFifo = Settings->TxFifo != 0 ? Settings->TxFifo : 1;

  Ext->CurrentBaud = kDefaultBaud;
  Ext->LastLineCoding.CharFormat = Ext->LineCoding.bCharFormat;
  Ext->LastLineCoding.ParityType = Ext->LineCoding.bParityType;
  Ext->LastLineCoding.DataBits = Ext->LineCoding.bDataBits;
  Ext->LineCodingSent = FALSE;

  Ext->PortChars.XonChar = kDefaultXonChar;
  Ext->PortChars.XoffChar = kDefaultXoffChar;
  Ext->HandFlow.ControlHandShake = SERIAL_DTR_CONTROL;
  Ext->HandFlow.FlowReplace = SERIAL_RTS_CONTROL;
  Ext->LineControl = kDefaultLineControl;
  Ext->DataBitsMask = kDefaultDataBitsMask;
  // These limits rest on the BufferSize held now; InitReceiveRing computes them again when an open
  // has allocated the ring.
  SerialSetReceiveLimits(Ext);
  // SERIAL_BAUD_USER is set whatever the table holds; the loop adds the bit of each table row.
  Ext->SupportedBauds = SERIAL_BAUD_USER;
  for (ULONG row = 0; row < kSettableBaudRows; ++row) {
    Ext->SupportedBauds |= SettableBaudTable[row].Bit;
  }
  SetDeviceIsOpened(Ext, FALSE, FALSE);
  Ext->IntervalPollShort = kIntervalPollShort;
  Ext->IntervalPollLong = kIntervalPollLong;
  Ext->IntervalPollCutover = kIntervalPollCutover;

  SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaOpenClose, "lines low",
                     SendModemControl(Ext, 0));
  Ext->LsrMstEscape = 0;
  (void)SerialReset(Ext);
  SetDeviceIsOpened(Ext, FALSE, FALSE);
  // SerialReset has just applied a hand flow with DTR and RTS control, so both lines are lowered
  // once more to stay low until an open.
  SerialClrRTS(Ext);
  SerialClrDTR(Ext);
  // Comes last because it copies the baud rate, limits and characters as they stand after the
  // reset. Chip requests that failed were only traced, so the function returns success regardless.
  InitWmiCommData(Ext);
  return STATUS_SUCCESS;
}
