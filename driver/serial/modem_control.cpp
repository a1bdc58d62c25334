// DTR and RTS: the modem-control byte sent to the chip, with the rules that keep the lines as the
// device parameters ask until an application used the port.
#include "chip/chip.h"
#include "serial/serial.h"

namespace {

constexpr UCHAR kModemDtr = 0x01;
constexpr UCHAR kModemRts = 0x02;

// FALSE while no application used the port and the device parameters forbid raising the lines.
BOOLEAN MayRaise(const SERIAL_DEVICE_EXTENSION* Ext) {
  return Ext->AP_Open_COM_Port || !Ext->Disable_InitModemControl;
}

// FALSE while no application used the port and the device parameters forbid lowering the lines.
BOOLEAN MayLower(const SERIAL_DEVICE_EXTENSION* Ext) {
  return Ext->AP_Open_COM_Port || (!Ext->ChangeDTRRTSLevel && !Ext->Disable_InitModemControl);
}

}  // namespace

NTSTATUS SendModemControl(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Value) {
  const USHORT state = Value;
  const NTSTATUS status = SerialUSB_SendCtrlState(Ext, &state);
  if (NT_SUCCESS(status)) Ext->ModemControl = Value;
  return status;
}

void SerialSetDTR(PSERIAL_DEVICE_EXTENSION Ext) {
  if (MayRaise(Ext)) (void)SendModemControl(Ext, Ext->ModemControl | kModemDtr);
}

void SerialClrDTR(PSERIAL_DEVICE_EXTENSION Ext) {
  if (MayLower(Ext)) (void)SendModemControl(Ext, Ext->ModemControl & ~kModemDtr);
}

void SerialSetRTS(PSERIAL_DEVICE_EXTENSION Ext) {
  if (MayRaise(Ext)) (void)SendModemControl(Ext, Ext->ModemControl | kModemRts);
}

void SerialClrRTS(PSERIAL_DEVICE_EXTENSION Ext) {
  if (MayLower(Ext)) (void)SendModemControl(Ext, Ext->ModemControl & ~kModemRts);
}
