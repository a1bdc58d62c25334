// SET_LINE_CODING: the character format from LineControl, the rate from the line coding, and the
// record of what the chip last received.
#include "chip/chip.h"

namespace {

constexpr UCHAR kSetLineCoding = 0x20;

// bParityType for the parity code of LineControl bits 3-5 (codes 2, 4 and 6 do not occur and
// read as none).
constexpr UCHAR kParityType[8] = {0, 1, 0, 2, 0, 3, 0, 4};

BOOLEAN SameCoding(const SERIAL_LAST_LINE_CODING& Last, const SERIAL_LINE_CODING& Coding) {
  return Last.DataBits != 0 && Last.Rate == Coding.dwDTERate &&
         Last.CharFormat == Coding.bCharFormat && Last.ParityType == Coding.bParityType &&
         Last.DataBits == Coding.bDataBits;
}

void Remember(SERIAL_LAST_LINE_CODING* Last, const SERIAL_LINE_CODING& Coding) {
  Last->Rate = Coding.dwDTERate;
  Last->CharFormat = Coding.bCharFormat;
  Last->ParityType = Coding.bParityType;
  Last->DataBits = Coding.bDataBits;
}

}  // namespace

NTSTATUS SerialUSB_SetLineControl(PSERIAL_DEVICE_EXTENSION Ext) {
  Ext->LineCodingSent = FALSE;

  const UCHAR lineControl = Ext->LineControl;
  SERIAL_LINE_CODING& coding = Ext->LineCoding;
  coding.bDataBits = static_cast<UCHAR>((lineControl & SERIAL_DATA_LENGTH_MASK) + 5);
  if ((lineControl & SERIAL_STOP_MASK) == 0) {
    coding.bCharFormat = 0;
  } else {
    coding.bCharFormat = coding.bDataBits == 5 ? 1 : 2;
  }
  coding.bParityType = kParityType[(lineControl & SERIAL_PARITY_MASK) >> 3];

  if (SameCoding(Ext->LastLineCoding, coding)) return STATUS_SUCCESS;

  WDFMEMORY memory;
  NTSTATUS status =
      WdfMemoryCreatePreallocated(WDF_NO_OBJECT_ATTRIBUTES, &coding, sizeof(coding), &memory);
  if (!NT_SUCCESS(status)) return status;
  WDF_USB_CONTROL_SETUP_PACKET packet;
  SerialBuildSetupPacket(&packet, kRequestTypeClassInterfaceOut, kSetLineCoding, 0,
                         Ext->UART_Interface_wIndex, sizeof(coding));
  status = UsbTargetDeviceSendControlTransfer(Ext->UsbDevice, &packet, memory, nullptr);
  // A refusal of the very line coding that was refused last time is the same failure seen again:
  // counted once, so that an application repeating its settings does not get the port cycled.
  SerialUSB_ApplyOutcomeRules(Ext, status, !SameCoding(Ext->LastFailedLineCoding, coding));

  // Only a line coding the chip took is remembered: after a failure nothing is known to be in
  // force, and the next call sends whatever it holds.
  if (NT_SUCCESS(status)) {
    Remember(&Ext->LastLineCoding, coding);
    Ext->LastFailedLineCoding.DataBits = 0;
  } else {
    Ext->LastLineCoding.DataBits = 0;
    Remember(&Ext->LastFailedLineCoding, coding);
  }
  Ext->LineCodingSent = TRUE;
  WdfObjectDelete(memory);
  return status;
}
