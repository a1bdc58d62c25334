// USB interfaces of the target device: number, settings, endpoints and configured pipes.
#include "usb_target.h"

using vx::wdf::UsbInterfaceOf;

UCHAR WdfUsbInterfaceGetInterfaceNumber(WDFUSBINTERFACE UsbInterface) {
  // The number comes from the device's stored configuration, so it is available before any
  // configuration has been selected.
  return UsbInterfaceOf(UsbInterface, "WdfUsbInterfaceGetInterfaceNumber")->info->number;
}

UCHAR WdfUsbInterfaceGetNumEndpoints(WDFUSBINTERFACE UsbInterface, UCHAR SettingIndex) {
  const vx::usb::InterfaceSetting* setting =
      UsbInterfaceOf(UsbInterface, "WdfUsbInterfaceGetNumEndpoints")->Setting(SettingIndex);
  // A setting index out of range counts as zero endpoints, the same answer as for a setting that
  // has none.
  return setting == nullptr ? 0 : static_cast<UCHAR>(setting->endpoints.size());
}

void WdfUsbInterfaceGetEndpointInformation(WDFUSBINTERFACE UsbInterface, UCHAR SettingIndex,
                                           UCHAR EndpointIndex,
                                           PWDF_USB_PIPE_INFORMATION EndpointInfo) {
  const vx::usb::InterfaceSetting* setting =
      UsbInterfaceOf(UsbInterface, "WdfUsbInterfaceGetEndpointInformation")->Setting(SettingIndex);
  if (EndpointInfo == nullptr) return;
  // There is no status to return, so a bad setting or endpoint index shows up as a structure that
  // is merely initialized. With two endpoints, index 2 takes this path.
  if (setting == nullptr || EndpointIndex >= setting->endpoints.size()) {
    WDF_USB_PIPE_INFORMATION_INIT(EndpointInfo);
    return;
  }
  vx::wdf::FillPipeInformation(setting->endpoints[EndpointIndex], SettingIndex, EndpointInfo);
}

// Rebuilds the descriptor field by field from the parsed setting. SettingIndex is a position in
// the list of settings, and the matching alternate setting number is what appears in
// bAlternateSetting.
void WdfUsbInterfaceGetDescriptor(WDFUSBINTERFACE UsbInterface, UCHAR SettingIndex,
                                  PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor) {
  const vx::usb::InterfaceSetting* setting =
      UsbInterfaceOf(UsbInterface, "WdfUsbInterfaceGetDescriptor")->Setting(SettingIndex);
  if (InterfaceDescriptor == nullptr) return;
  *InterfaceDescriptor = {};
  // The output has been cleared by now, so an unknown setting yields all zeros, including a
  // bLength of 0 that callers can test.
  if (setting == nullptr) return;
  InterfaceDescriptor->bLength = sizeof(USB_INTERFACE_DESCRIPTOR);
  InterfaceDescriptor->bDescriptorType = USB_INTERFACE_DESCRIPTOR_TYPE;
  InterfaceDescriptor->bInterfaceNumber = setting->bInterfaceNumber;
  InterfaceDescriptor->bAlternateSetting = setting->bAlternateSetting;
  InterfaceDescriptor->bNumEndpoints = setting->bNumEndpoints;
  InterfaceDescriptor->bInterfaceClass = setting->bInterfaceClass;
  InterfaceDescriptor->bInterfaceSubClass = setting->bInterfaceSubClass;
  InterfaceDescriptor->bInterfaceProtocol = setting->bInterfaceProtocol;
  InterfaceDescriptor->iInterface = setting->iInterface;
}

// Returns the list index, not the alternate setting number. It is 0 before the first selection and
// keeps its last value after a deconfiguration.
UCHAR WdfUsbInterfaceGetConfiguredSettingIndex(WDFUSBINTERFACE Interface) {
  return UsbInterfaceOf(Interface, "WdfUsbInterfaceGetConfiguredSettingIndex")->setting_index;
}

// Zero until a configuration has been selected, and zero again after a deconfiguration.
UCHAR WdfUsbInterfaceGetNumConfiguredPipes(WDFUSBINTERFACE UsbInterface) {
  return static_cast<UCHAR>(
      UsbInterfaceOf(UsbInterface, "WdfUsbInterfaceGetNumConfiguredPipes")->pipes.size());
}

WDFUSBPIPE WdfUsbInterfaceGetConfiguredPipe(WDFUSBINTERFACE UsbInterface, UCHAR PipeIndex,
                                            PWDF_USB_PIPE_INFORMATION PipeInfo) {
  auto* ui = UsbInterfaceOf(UsbInterface, "WdfUsbInterfaceGetConfiguredPipe");
  // PipeInfo is left untouched when the index is out of range.
  if (PipeIndex >= ui->pipes.size()) return nullptr;
  vx::wdf::UsbPipe* pipe = ui->pipes[PipeIndex];
  // PipeInfo may be null, in which case FillPipeInformation does nothing and just the handle is
  // returned.
  vx::wdf::FillPipeInformation(pipe->endpoint, pipe->setting_index, PipeInfo);
  return reinterpret_cast<WDFUSBPIPE>(pipe->handle);
}
