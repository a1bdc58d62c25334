// The line-control requests: the character format an application asks for, checked whole before
// anything changes, kept in LineControl and the WMI data and sent to the chip; and its decoding
// back into the published record.
#include "chip/chip.h"
#include "serial/control_requests.h"

namespace {

// LineControl bit 6: the break bit, kept across a new format.
constexpr UCHAR kLineControlBreak = 0x40;

// Parity bits of LineControl and the WMI parity code (space before mark), by SERIAL_LINE_CONTROL
// parity (NO_PARITY to SPACE_PARITY).
struct PARITY_ROW {
  UCHAR Bits;
  ULONG WmiParity;
};
constexpr PARITY_ROW kParity[] = {
    {SERIAL_NONE_PARITY, 0}, {SERIAL_ODD_PARITY, 1},   {SERIAL_EVEN_PARITY, 2},
    {SERIAL_MARK_PARITY, 4}, {SERIAL_SPACE_PARITY, 3},
};

constexpr UCHAR kFirstWordLength = 5;
constexpr UCHAR kLastWordLength = 8;

}  // namespace

NTSTATUS SerialSetLineControlRequest(const CONTROL_CALL& Call) {
  PSERIAL_DEVICE_EXTENSION ext = Call.Ext;
  const SERIAL_LINE_CONTROL request = *static_cast<PSERIAL_LINE_CONTROL>(Call.In);
  if (request.WordLength < kFirstWordLength || request.WordLength > kLastWordLength) {
    return STATUS_INVALID_PARAMETER;
  }
  if (request.Parity >= sizeof(kParity) / sizeof(kParity[0])) return STATUS_INVALID_PARAMETER;
  UCHAR stopBit = 0;
  switch (request.StopBits) {
    case STOP_BIT_1:
      break;
    case STOP_BITS_1_5:
      if (request.WordLength != kFirstWordLength) return STATUS_INVALID_PARAMETER;
      stopBit = SERIAL_STOP_MASK;
      break;
    case STOP_BITS_2:
      if (request.WordLength == kFirstWordLength) return STATUS_INVALID_PARAMETER;
      stopBit = SERIAL_STOP_MASK;
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  const UCHAR lengthBits = static_cast<UCHAR>(request.WordLength - kFirstWordLength);
  const PARITY_ROW& parity = kParity[request.Parity];
  ext->DataBitsMask = static_cast<UCHAR>(0xFF >> (kLastWordLength - request.WordLength));
  ext->WmiCommData.BitsPerByte = request.WordLength;
  ext->WmiCommData.Parity = parity.WmiParity;
  ext->WmiCommData.StopBits = request.StopBits;
  ext->LineControl = static_cast<UCHAR>(stopBit | (ext->LineControl & kLineControlBreak) |
                                        parity.Bits | lengthBits);
  (void)SerialUSB_SetLineControl(ext);  // a refusal by the chip is not the caller's failure
  return STATUS_SUCCESS;
}

NTSTATUS SerialGetLineControlRequest(const CONTROL_CALL& Call) {
  PSERIAL_LINE_CONTROL out = static_cast<PSERIAL_LINE_CONTROL>(Call.Out);
  RtlZeroMemory(out, sizeof(*out));
  KIRQL oldIrql;
  KeAcquireSpinLock(&Call.Ext->PortLock, &oldIrql);
  const UCHAR lineControl = Call.Ext->LineControl;
  KeReleaseSpinLock(&Call.Ext->PortLock, oldIrql);
  out->WordLength = static_cast<UCHAR>(kFirstWordLength + (lineControl & SERIAL_DATA_LENGTH_MASK));
  out->Parity = NO_PARITY;
  for (UCHAR code = ODD_PARITY; code <= SPACE_PARITY; ++code) {
    if ((lineControl & SERIAL_PARITY_MASK) == kParity[code].Bits) out->Parity = code;
  }
  if ((lineControl & SERIAL_STOP_MASK) == 0) {
    out->StopBits = STOP_BIT_1;
  } else {
    out->StopBits = out->WordLength == kFirstWordLength ? STOP_BITS_1_5 : STOP_BITS_2;
  }
  Call.Context->Information = sizeof(SERIAL_LINE_CONTROL);
  return STATUS_SUCCESS;
}
