// Hardware preparation and release: the USB side of the port is built at every start and its
// naming side effects are undone when the hardware goes.
#include "chip/chip.h"
#include "frame/startup.h"
#include "vendor/vendor.h"

namespace {

constexpr ULONG kDriverDefault = 0;
constexpr ULONG kDefaultClockRate = 1843200;
constexpr ULONG kDefaultIdleSeconds = 5;

ULONG RegistryValueOr(WDFDEVICE Device, PCWSTR Name, ULONG Default) {
  ULONG value = 0;
  return SerialGetRegistryKeyValue(Device, Name, &value) ? value : Default;
}

void ReadHardwareSettings(WDFDEVICE Device, PSERIAL_DEVICE_EXTENSION Ext,
                          SERIAL_HW_SETTINGS* Settings) {
  Settings->RxFifo = RegistryValueOr(Device, u"RxFIFO", kDriverDefault);
  Settings->TxFifo = RegistryValueOr(Device, u"TxFIFO", kDriverDefault);
  Settings->ClockRate = RegistryValueOr(Device, u"ClockRate", kDefaultClockRate);
  Settings->Capabilities = RegistryValueOr(Device, u"Capabilities", 0);
  Settings->DriverDefault = kDriverDefault;
  Ext->SelectiveSuspendIdleSeconds = RegistryValueOr(Device, u"VX4810C1", kDefaultIdleSeconds);
  Ext->InitOptions = RegistryValueOr(Device, u"VX4810C2", 0);
  if ((Ext->InitOptions & 0x1) != 0) Ext->Disable_InitModemControl = TRUE;
  if ((Ext->InitOptions & 0x2) != 0) Ext->ChangeDTRRTSLevel = TRUE;
  Settings->SelectiveSuspendIdleSeconds = Ext->SelectiveSuspendIdleSeconds;
  Settings->InitOptions = Ext->InitOptions;
}

// Renames the port to COM<Number> and cycles the USB port so that it comes back under that name.
// A port whose rename failed is not cycled: it would come back under the same name, meet the same
// failure and cycle again without end.
void RenamePortAndRestart(PSERIAL_DEVICE_EXTENSION Ext, ULONG Number) {
  NTSTATUS status = Serial_RewritePortName(Ext, Number);
  if (!NT_SUCCESS(status)) {
    SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaNaming, "renaming the port", status);
    return;
  }
  ReCycle_VX4810_USB_Port(Ext);
}

// Applies the COM number that the chip's option bytes ask for.
NTSTATUS ApplyStoredComNumber(PSERIAL_DEVICE_EXTENSION Ext) {
  NTSTATUS status = VX4810Q_Get_CN_PS_Flag(Ext);
  if (!NT_SUCCESS(status) || !Ext->bIsOTPChangePortName) return STATUS_SUCCESS;
  status = VX4810Q_Get_OTP_CN(Ext);
  if (!NT_SUCCESS(status)) return status;
  Ext->TargetCOMNnumber = Ext->OTP_TargetComNumber;
  SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaNaming, "checking the stored COM number",
                     Serial_CheckInUseCOMNumber(Ext));
  if (Ext->TargetCOMNnumber == Ext->CurrentComNumber) return STATUS_SUCCESS;
  if (Ext->IsChangePortNumber) RenamePortAndRestart(Ext, Ext->TargetCOMNnumber);
  return STATUS_SUCCESS;
}

// Sets the idle and wake policy when the device may use USB selective suspend.
void DecideSelectiveSuspend(WDFDEVICE Device, PSERIAL_DEVICE_EXTENSION Ext) {
  WDF_USB_DEVICE_INFORMATION information;
  WDF_USB_DEVICE_INFORMATION_INIT(&information);
  NTSTATUS status = WdfUsbTargetDeviceRetrieveInformation(Ext->UsbDevice, &information);
  if (!NT_SUCCESS(status)) {
    SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaPnpPower, "USB device information",
                       status);
    return;
  }
  BOOLEAN wake = (information.Traits & WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE) != 0;
  if (DriverTypeHas(Ext->DriverType, TypeRuleNoSelectiveSuspend)) wake = FALSE;
  if (DriverTypeHas(Ext->DriverType, TypeRuleQrRegisters) && !SerialUSB_IsEEPROM5E2A(Device)) {
    return;
  }
  if (wake) {
    SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaPnpPower, "the power policy",
                       SerialSetPowerPolicy_New(Device));
  }
}

// The steps of hardware preparation, in order.
NTSTATUS PrepareHardware(WDFDEVICE Device, PSERIAL_DEVICE_EXTENSION ext) {
  SerialUSB_CheckOSLangID(ext);
  SERIAL_HW_SETTINGS settings;
  ReadHardwareSettings(Device, ext, &settings);

  NTSTATUS status = WdfUsbTargetDeviceCreate(Device, WDF_NO_OBJECT_ATTRIBUTES, &ext->UsbDevice);
  if (!NT_SUCCESS(status)) return status;
  status = SerialUSB_SelectInterfaces(Device);
  if (!NT_SUCCESS(status)) return status;
  status = SerialUSB_StartDevice(Device);
  if (!NT_SUCCESS(status)) return status;

  SerialTraceIgnored(ext->DeviceInstanceNumber, TraceAreaPnpPower, "initialising the controller",
                     SerialInitController(ext, &settings));

  if (ext->bIsRestartUSB_symbolicLinkName) RenamePortAndRestart(ext, ext->NextTargetCOMNnumber);

  status = ApplyStoredComNumber(ext);
  if (!NT_SUCCESS(status)) return status;

  if (NT_SUCCESS(EnterPreVX48XX_FriendlyName(ext))) {
    if (!SerialUSB_IsEEPROM5E2A(Device)) (void)SerialUSB_InitHW(Device);
    for (UCHAR n = 0; n < 3; ++n) SerialUSB_GetDCR(ext, n);
  }

  status = SerialUSB_ConfigContReader(ext);
  if (!NT_SUCCESS(status)) return status;

  DecideSelectiveSuspend(Device, ext);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS SerialEvtPrepareHardware(WDFDEVICE Device, WDFCMRESLIST ResourcesRaw,
                                  WDFCMRESLIST ResourcesTranslated) {
  PAGED_CODE();
  UNREFERENCED_PARAMETER(ResourcesRaw);
  UNREFERENCED_PARAMETER(ResourcesTranslated);
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  // Counted failures of start-up are recorded, never a reason to cycle the port: a chip that
  // stalls its start-up requests would otherwise come back and stall them again without end.
  ext->Starting = TRUE;
  ext->ErrorTimes = 0;
  const NTSTATUS status = PrepareHardware(Device, ext);
  ext->Starting = FALSE;
  ext->StartupErrorTimes = ext->ErrorTimes;
  ext->ErrorTimes = 0;
  if (ext->StartupErrorTimes != 0) {
    SerialTraceDevice(ext->DeviceInstanceNumber, TraceLevelError, TraceAreaPnpPower,
                      "start-up saw %u counted failures", ext->StartupErrorTimes);
  }
  ext->CycledForFailures = SerialUSB_ReadCycleMark(ext);
  return status;
}

NTSTATUS SerialEvtReleaseHardware(WDFDEVICE Device, WDFCMRESLIST ResourcesTranslated) {
  PAGED_CODE();
  UNREFERENCED_PARAMETER(ResourcesTranslated);
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  if (ext->IsReWriteProductName) {
    SerialTraceIgnored(ext->DeviceInstanceNumber, TraceAreaNaming, "restoring the product name",
                       Serial_RestoreProductName(ext));
  }
  if (SerialIsRefused(ext)) {
    SerialTraceIgnored(ext->DeviceInstanceNumber, TraceAreaNaming, "the refused-chip name",
                       Serial_WriteFriendlyName(ext, 0));
  }
  SerialEvtDeviceContextCleanup(Device);
  return STATUS_SUCCESS;
}
