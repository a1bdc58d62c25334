// Chip identification and start-up: the chip type from the device descriptor, the descriptor
// strings, the identification registers, the identity probe and configuration memory.
#include "chip/chip.h"
#include "chip_protocol/identification.h"
#include "chip_protocol/product_identity.h"
#include "frame/startup.h"
#include "vendor/vendor.h"

namespace {

constexpr USHORT kEnglishLanguage = 0x0409;
constexpr ULONG kStringChars = 192;
constexpr UCHAR kManufacturerStringIndex = 1;
constexpr USHORT kR450Device = 0x0450;

LONG FirstClassification(const USB_DEVICE_DESCRIPTOR& d) {
  // The order of the tests decides overlaps: class 0x02 wins even with 64-byte packets, and class
  // 0xFF with 64-byte packets gives VX4810QN, not type 1. The packet size of 8 matters only for
  // the remaining classes.
  if (d.bDeviceClass == 0x02) return DRIVER_TYPE_0;
  if (d.bMaxPacketSize0 == 64) return DRIVER_TYPE_VX4810QN;
  if (d.bDeviceClass == 0x00 || d.bDeviceClass == 0xFF) return DRIVER_TYPE_1;
  if (d.bMaxPacketSize0 == 8) return DRIVER_TYPE_1;
  return DRIVER_TYPE_NONE;
}

// Start values of the fields of other parts, at every start-up.
void ResetStartupFields(PSERIAL_DEVICE_EXTENSION Ext) {
  // SerialUSB_IsEEPROM5E2A and its helper only set their RS-485 fields, so values from an earlier
  // start would survive without this reset.
  Ext->OldRs485 = FALSE;
  Ext->NewRs485 = FALSE;
  Ext->DCR0_Ext = 0;
  Ext->DcrRs485Mode = FALSE;
  Ext->AP_Open_COM_Port = FALSE;
  Ext->FirstBytes[0] = 0;
  Ext->FirstBytes[1] = 0;
  Ext->LineErrorArmed = FALSE;
  Ext->GPIO12ConfigShadow = 0;
  Ext->Conf_GPIO_0123_Data = 0xFF;
  Ext->GPIO_0123_Found = FALSE;
  Ext->IsReWriteProductName = FALSE;
}

NTSTATUS ReadString(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Index, PUSHORT Buffer) {
  // The caller looks at fixed character positions without checking the string's length, so a
  // position past the end of a short string must read as 0.
  RtlZeroMemory(Buffer, kStringChars * sizeof(USHORT));
  // Counted in characters, not bytes: 192 for a buffer of 384 bytes.
  USHORT chars = kStringChars;
  return WdfUsbTargetDeviceQueryString(Ext->UsbDevice, nullptr, nullptr, Buffer, &chars, Index,
                                       kEnglishLanguage);
}

// Type 2 only: the product string refines the type, the manufacturer string is checked.
NTSTATUS CheckDescriptorStrings(PSERIAL_DEVICE_EXTENSION Ext) {
  USHORT text[kStringChars];
  NTSTATUS status = ReadString(Ext, Ext->ProductStringIndex, text);
  if (!NT_SUCCESS(status)) return status;
  // Both tests run, so VX4810QR wins if both match. Only the low byte of each UTF-16 unit is
  // compared.
  if ((text[23] & 0xFF) == 'C') Ext->DriverType = DRIVER_TYPE_VX4810QP;
  if ((text[22] & 0xFF) == 'D') Ext->DriverType = DRIVER_TYPE_VX4810QR;

  status = ReadString(Ext, kManufacturerStringIndex, text);
  if (!NT_SUCCESS(status)) return status;
  const char expected[] = "Vornelix";
  for (int i = 0; i < 8; ++i) {
    // A difference prints a message for that character and nothing more; the type and the returned
    // status are unaffected.
    if ((text[i] & 0xFF) != static_cast<UCHAR>(expected[i])) {
      DbgPrint("No compatible chip detected.\n");
    }
  }
  return STATUS_SUCCESS;
}

// The identity probe and, for the signature, the authentication exchange. Updates the type and
// the start-up status; returns FALSE when start-up must end with STATUS_NO_MEMORY.
BOOLEAN RunIdentityProbe(PSERIAL_DEVICE_EXTENSION Ext, NTSTATUS* StartupStatus) {
  USHORT answer = 0;
  NTSTATUS status = VX4810Z_IsVX4810WTChip(Ext, &answer);
  if (NT_SUCCESS(status)) {
    // A successful probe with any other answer leaves both the type and the start-up status as
    // they were.
    if (answer == vx::chip_protocol::kAuthenticationSignature) {
      if (!VX4810Z_ChipAuthentication(Ext)) return FALSE;
      Ext->DriverType = DRIVER_TYPE_VX4810LN;
    }
  } else if (status == STATUS_UNSUCCESSFUL) {
    // A stalled probe is itself an answer: it identifies this type, so it is not recorded as a
    // start-up failure.
    Ext->DriverType = DRIVER_TYPE_VX4810LM;
    *StartupStatus = STATUS_SUCCESS;
  } else {
    *StartupStatus = status;
  }
  return TRUE;
}

// The echo test on the chip-identity register: a chip that stalls the read-back or answers
// another value is marked counterfeit. Returns the read-back's failure when it proves nothing
// about the chip (a time-out, a gone device, a short answer): start-up then ends with it.
NTSTATUS RunEchoTest(PSERIAL_DEVICE_EXTENSION Ext, NTSTATUS* StartupStatus) {
  // The read-back lands in wTemp, so a word left there by an earlier read must not pass for the
  // echo.
  Ext->wTemp = 0;
  NTSTATUS status = VX4810_SetVornelixChip(Ext, vx::chip_protocol::kEchoTestValue);
  if (!NT_SUCCESS(status)) {
    *StartupStatus = status;
    // The write's failure goes into StartupStatus, while the success returned here lets start-up
    // continue without the read-back.
    return STATUS_SUCCESS;
  }
  ULONG bytes = 0;
  status = SerialUSB_CheckVornelixChip(Ext, reinterpret_cast<PUCHAR>(&Ext->wTemp), &bytes,
                                       vx::chip_protocol::kEchoTestValue);
  if (status == STATUS_NO_MEMORY || status == STATUS_UNSUCCESSFUL) {
    Ext->bIsFakeQN = TRUE;
    *StartupStatus = STATUS_SUCCESS;
    return STATUS_SUCCESS;
  }
  // Past this check the echo was accepted. The register is then set to 0, and the result of that
  // write becomes the start-up status.
  if (!NT_SUCCESS(status)) return status;
  *StartupStatus = VX4810_SetVornelixChip(Ext, 0);
  return STATUS_SUCCESS;
}

}  // namespace

void VX4810Q_CheckVX4810QR_B300(PSERIAL_DEVICE_EXTENSION Ext) {
  for (USHORT i = 0; i < 4; ++i) {
    const USHORT reg = static_cast<USHORT>(0x008C + i);
    // Preset to the register's own number, so a failed read that stores nothing leaves it there.
    // The VX4810LM test below relies on this: 0x008C with a stall means the first register did not
    // answer.
    USHORT word = reg;
    ULONG bytes = 0;
    NTSTATUS status = VXUSB_VENDOR_GET(Ext, "CheckVX4810QR_B300", kClassicRegisterRequest, reg, 0,
                                       FALSE, &word, sizeof(word), &bytes);
    // A failed or empty read keeps the previous IdRegisters entry instead of storing the preset's
    // low byte.
    if (NT_SUCCESS(status) && bytes != 0) Ext->IdRegisters[i] = static_cast<UCHAR>(word & 0xFF);
    if (word == 0x008C && status == STATUS_UNSUCCESSFUL) Ext->DriverType = DRIVER_TYPE_VX4810LM;
  }
  // Comes after the loop and so overrides a VX4810LM found in it, if the first two entries are
  // both nonzero.
  if (Ext->IdRegisters[0] != 0 && Ext->IdRegisters[1] != 0) Ext->DriverType = DRIVER_TYPE_VX4810QR;
}

void VX4810Q_CheckVX4810QRType(WDFDEVICE Device) {
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  if (ext->DriverType != DRIVER_TYPE_VX4810QR) return;
  // If the word cannot be read, or matches no case below, the type stays VX4810QR.
  if (!NT_SUCCESS(SerialUSB_EEPROM_ReadWord(ext, 0x00FA, 2))) return;
  switch (ext->wTemp) {
    case 0x0401:
      ext->DriverType = DRIVER_TYPE_VX4810ZN;
      break;
    case 0x0402:
      ext->DriverType = DRIVER_TYPE_VX4810ZK;
      break;
    case 0x0403:
      ext->DriverType = DRIVER_TYPE_VX4810ZM;
      break;
    case 0x0301:
      ext->DriverType = DRIVER_TYPE_VX4810QP;
      break;
    case 0x0404:
      ext->DriverType = DRIVER_TYPE_VX4810ZP;
      break;
    default:
      break;
  }
}

NTSTATUS SerialUSB_StartDevice(WDFDEVICE Device) {
  PAGED_CODE();
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  ext->DriverType = DRIVER_TYPE_NONE;
  WdfUsbTargetDeviceGetDeviceDescriptor(ext->UsbDevice, &ext->DeviceDescriptor);
  const USB_DEVICE_DESCRIPTOR& d = ext->DeviceDescriptor;

  ext->DriverType = FirstClassification(d);
  // Class 0xEF, subclass 0x02 and protocol 0x01 are the USB codes for a device that uses interface
  // association descriptors.
  ext->IsCompositeIad =
      d.bDeviceClass == 0xEF && d.bDeviceSubClass == 0x02 && d.bDeviceProtocol == 0x01;
  ResetStartupFields(ext);

  // Must precede the other type steps: the product string can move the type from VX4810QN to
  // VX4810QP or VX4810QR, and then the register probe below is skipped.
  if (ext->DriverType == DRIVER_TYPE_VX4810QN) {
    NTSTATUS status = CheckDescriptorStrings(ext);
    if (!NT_SUCCESS(status)) return status;
  }
  ext->IsVornelixChip = vx::chip_protocol::IsProductIdentity(d.idVendor, d.idProduct);
  // Overrides the type derived from the descriptor and strings, so a device with this release
  // number also skips the VX4810QN register probe.
  if (d.bcdDevice == kR450Device) ext->DriverType = DRIVER_TYPE_R450;
  SerialTraceIgnored(ext->DeviceInstanceNumber, TraceAreaUsbConfig, "clearing remote wakeup",
                     SerialUSB_ControlRemoteWakeup(ext, FALSE));
  if (ext->DriverType == DRIVER_TYPE_VX4810QN) VX4810Q_CheckVX4810QR_B300(ext);
  if (d.bcdDevice == kR450Device) ext->DriverType = DRIVER_TYPE_R450;

  NTSTATUS startup = STATUS_SUCCESS;
  // May change the type to VX4810LN or VX4810LM, so the type rules below must be looked up after
  // it.
  if (!RunIdentityProbe(ext, &startup)) return STATUS_NO_MEMORY;
  if (DriverTypeHas(ext->DriverType, TypeRuleEchoTest)) {
    NTSTATUS failed = RunEchoTest(ext, &startup);
    if (!NT_SUCCESS(failed)) return failed;
  }
  if (DriverTypeHas(ext->DriverType, TypeRuleQrRegisters)) {
    ext->GP23ConfigShadow = 0;
    ext->GP23DataShadow = 0;
    ext->GP4567SetData = 0;
    // A failure recorded by the probe or the echo test ends start-up only for types with this
    // rule; for the others it is not returned.
    if (!NT_SUCCESS(startup)) return startup;
  }
  if (VX4810Q_CheckGPIO_0123(ext)) VX4810Q_SetGPIO_0123(ext);
  // Can replace VX4810QR with a more exact type, so it follows the rules meant for the earlier
  // type and comes before the Windows 8 rule, which is looked up for the final one.
  VX4810Q_CheckVX4810QRType(Device);
  if (DriverTypeHas(ext->DriverType, TypeRuleWindows8Check)) SerialDetectWin8Build(ext);
  // Start-up's result is the hub's answer, so a device unplugged during the steps above is not
  // reported as started.
  return Check_VXdeviceIsConnected(ext);
}
