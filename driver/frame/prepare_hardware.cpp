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

// Device-key value that survives a cycle: the rename cycles in a row, each of which should have
// been the last (0 after a start that renames nothing).
constexpr WCHAR kRenameCycles[] = u"VXRenameCycles";
// A start may need two: one for a COM name found taken, then one for the stored number.
constexpr ULONG kMaxRenameCycles = 2;

// Renames the port to COM<Number> and cycles the USB port so that it comes back under that name.
// A port whose rename failed is not cycled: it would come back under the same name, meet the same
// failure and cycle again without end; nor is one that has cycled for renames kMaxRenameCycles
// times in a row (its names then stay as they are, and a trace record says so).
void RenamePortAndRestart(PSERIAL_DEVICE_EXTENSION Ext, ULONG Number, PBOOLEAN Renamed) {
  const ULONG device = Ext->DeviceInstanceNumber;
  if (*Renamed) return;  // one rename and cycle per start
  ULONG cycles = 0;
  (void)SerialGetRegistryKeyValue(Ext->Device, kRenameCycles, &cycles);
  if (cycles >= kMaxRenameCycles) {
    SerialTraceDevice(device, TraceLevelError, TraceAreaNaming,
                      "renamed and cycled %u times in a row: COM%u is not applied", cycles, Number);
    *Renamed = TRUE;
    return;
  }
  NTSTATUS status = Serial_RewritePortName(Ext, Number);
  if (!NT_SUCCESS(status)) {
    SerialTraceIgnored(device, TraceAreaNaming, "renaming the port", status);
    return;
  }
  *Renamed = TRUE;
  SerialTraceIgnored(device, TraceAreaNaming, "counting the rename cycle",
                     SerialSetRegistryKeyValue(Ext->Device, kRenameCycles, cycles + 1));
  ReCycle_VX4810_USB_Port(Ext);
}

// A start that renamed nothing ends the run of rename cycles.
void EndRenameCycles(PSERIAL_DEVICE_EXTENSION Ext) {
  ULONG cycles = 0;
  if (!SerialGetRegistryKeyValue(Ext->Device, kRenameCycles, &cycles) || cycles == 0) return;
  SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaNaming, "ending the rename cycles",
                     SerialSetRegistryKeyValue(Ext->Device, kRenameCycles, 0));
}

// Applies the COM number that the chip's option bytes ask for.
NTSTATUS ApplyStoredComNumber(PSERIAL_DEVICE_EXTENSION Ext, PBOOLEAN Renamed) {
  NTSTATUS status = VX4810Q_Get_CN_PS_Flag(Ext);
  if (!NT_SUCCESS(status) || !Ext->bIsOTPChangePortName) return STATUS_SUCCESS;
  status = VX4810Q_Get_OTP_CN(Ext);
  if (!NT_SUCCESS(status)) return status;
  Ext->TargetCOMNnumber = Ext->OTP_TargetComNumber;
  SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaNaming, "checking the stored COM number",
                     Serial_CheckInUseCOMNumber(Ext));
  if (Ext->TargetCOMNnumber == Ext->CurrentComNumber) return STATUS_SUCCESS;
  if (Ext->IsChangePortNumber) RenamePortAndRestart(Ext, Ext->TargetCOMNnumber, Renamed);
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

  BOOLEAN renamed = FALSE;
  if (ext->bIsRestartUSB_symbolicLinkName) {
    RenamePortAndRestart(ext, ext->NextTargetCOMNnumber, &renamed);
  }

  status = ApplyStoredComNumber(ext, &renamed);
  if (!NT_SUCCESS(status)) return status;
  if (!renamed) EndRenameCycles(ext);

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
                       ReWrite_FAKEVX4810QR_FN_REG(ext, 0));
  }
  SerialEvtDeviceContextCleanup(Device);
  return STATUS_SUCCESS;
}
