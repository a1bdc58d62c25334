// The Y generation's register file and its reset control.
#include "chip/memory_access.h"
#include "frame/trace.h"

namespace {

constexpr UCHAR kRegisterRead = 0x81;
constexpr UCHAR kRegisterWrite = 0x80;
// Register 7 (control), bit 4: reset the chip's data path.
constexpr USHORT kControlRegister = 0x0007;
constexpr USHORT kResetDataPath = 0x0010;

}  // namespace

NTSTATUS VX4810Y_USB_Vendor_Register_Read(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                          PULONG BytesRead) {
  // The register address is the first word of the same buffer that receives the answer, so it is
  // fetched before the read. A null Buffer gives address 0 here instead of being dereferenced, and
  // is passed on to SerialY_Read.
  const USHORT address = Buffer != nullptr ? SerialBufferWord(Buffer, Length, 0) : 0;
  return SerialY_Read(Ext, "Y register read", kRegisterRead, address, 0, Buffer, Length, BytesRead);
}

NTSTATUS VX4810Y_USB_Vendor_Register_Write(PSERIAL_DEVICE_EXTENSION Ext, const USHORT* Words) {
  if (Words == nullptr) return STATUS_INVALID_PARAMETER;
  // On a composite device nothing is sent, yet the caller sees success. Null Words are refused
  // first, whatever the device.
  if (Ext->IsCompositeIad) return STATUS_SUCCESS;
  return VXUSB_VENDOR_SET(Ext, "Y register write", kRegisterWrite, Words[0], Words[1], TRUE);
}

void VX4810Y_ChipResetControl(PSERIAL_DEVICE_EXTENSION Ext) {
  // The request below is uncounted and its status is dropped, so a failing reset does not add to
  // ErrorTimes; a gone device is still noted.
  if (Ext->IsCompositeIad) return;
  (void)VXUSB_VENDOR_SET(Ext, "Y chip reset", kRegisterWrite, kControlRegister, kResetDataPath,
                         FALSE);
}

void VX4810Y_Driver_Chip_ResetControl(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  if (Ext->IsCompositeIad) return;
  WDF_USB_CONTROL_SETUP_PACKET packet;
  // The same request as in VX4810Y_ChipResetControl, but sent straight through the transport: the
  // outcome rules do not run, so a gone device is not cleaned up from here.
  SerialBuildSetupPacket(&packet, kRequestTypeVendorOut, kRegisterWrite, kControlRegister,
                         kResetDataPath, 0);
  NTSTATUS status = UsbTargetDeviceSendControlTransfer(Ext->UsbDevice, &packet, nullptr, nullptr);
  SerialTraceDevice(Ext->DeviceInstanceNumber,
                    NT_SUCCESS(status) ? TraceLevelDetail : TraceLevelError, TraceAreaVendor,
                    "Y chip reset (driver): 0x%08X", static_cast<ULONG>(status));
  // Reached whether or not the reset request succeeded.
  ReCycle_VX4810_USB_Port(Ext);
}
