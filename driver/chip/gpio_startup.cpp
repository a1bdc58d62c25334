// The GPIO 0-3 start-up configuration: found in configuration memory, applied at start-up.
#include "chip/chip.h"

namespace {

UCHAR WithBit(UCHAR value, UCHAR bit, bool set) {
  return static_cast<UCHAR>(set ? value | bit : value & ~bit);
}

// GP0 and GP1 live in DCR1: OutputBit makes the pin an output, LevelBit is its level.
void ApplyDcr1Pin(PSERIAL_DEVICE_EXTENSION Ext, bool output, bool level, UCHAR OutputBit,
                  UCHAR LevelBit) {
  UCHAR& dcr1 = Ext->DcrShadow[1];
  if (output) {
    dcr1 = WithBit(dcr1, OutputBit, true);
    SerialUSB_SetDCR(Ext, 1);
    dcr1 = WithBit(dcr1, LevelBit, level);
  } else {
    dcr1 = WithBit(dcr1, OutputBit, false);
  }
  SerialUSB_SetDCR(Ext, 1);
}

// GP2 and GP3 live in the pin registers: ConfigBits make the pin an output, DataBit is its level.
void ApplyGp23Pin(PSERIAL_DEVICE_EXTENSION Ext, bool output, bool level, UCHAR ConfigBits,
                  UCHAR DataBit) {
  if (output) {
    Ext->GP23ConfigShadow = WithBit(Ext->GP23ConfigShadow, ConfigBits, true);
    (void)VX4810Q_GP23SetConfig(Ext, Ext->GP23ConfigShadow);
    Ext->GP23DataShadow = WithBit(Ext->GP23DataShadow, DataBit, level);
    (void)VX4810Q_GP23SetData(Ext, Ext->GP23DataShadow);
  } else {
    Ext->GP23ConfigShadow = WithBit(Ext->GP23ConfigShadow, ConfigBits, false);
    (void)VX4810Q_GP23SetConfig(Ext, Ext->GP23ConfigShadow);
  }
}

}  // namespace

BOOLEAN VX4810Q_CheckGPIO_0123(PSERIAL_DEVICE_EXTENSION Ext) {
  if (!DriverTypeHas(Ext->DriverType, TypeRuleStartupGpio)) return FALSE;
  const USHORT bases[] = {0x00FC, 0x00FE};
  for (USHORT base : bases) {
    NTSTATUS status = SerialUSB_EEPROM_ReadWord(Ext, base, 1);
    if (!NT_SUCCESS(status) || (Ext->wTemp & 0xFF) != 0x7B) continue;
    Ext->GPIO_0123_Found = TRUE;
    (void)SerialUSB_EEPROM_ReadWord(Ext, static_cast<USHORT>(base + 1), 1);
    Ext->Conf_GPIO_0123_Data = static_cast<USHORT>(Ext->wTemp & 0xFF);
    return TRUE;
  }
  return FALSE;
}

void VX4810Q_SetGPIO_0123(PSERIAL_DEVICE_EXTENSION Ext) {
  if (!DriverTypeHas(Ext->DriverType, TypeRuleStartupGpio) || !Ext->GPIO_0123_Found) return;
  const UCHAR c = static_cast<UCHAR>(Ext->Conf_GPIO_0123_Data);
  // DCR1 carries more than GP0 and GP1 (the handshake inputs, the RS-485 mark): start from the
  // chip's value, since start-up has not read the DCRs yet.
  SerialUSB_GetDCR(Ext, 1);
  ApplyDcr1Pin(Ext, (c & 0x01) != 0, (c & 0x10) != 0, 0x10, 0x40);
  ApplyDcr1Pin(Ext, (c & 0x02) != 0, (c & 0x20) != 0, 0x20, 0x80);
  ApplyGp23Pin(Ext, (c & 0x04) != 0, (c & 0x40) != 0, 0x03, 0x01);
  ApplyGp23Pin(Ext, (c & 0x08) != 0, (c & 0x80) != 0, 0x0C, 0x02);
}
