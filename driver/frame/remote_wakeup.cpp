// The device's remote-wakeup feature, set or cleared with a standard request.
#include "chip/chip.h"
#include "frame/startup.h"

namespace {

constexpr UCHAR kClearFeature = 1;
constexpr UCHAR kSetFeature = 3;
constexpr USHORT kDeviceRemoteWakeup = 1;

}  // namespace

NTSTATUS SerialUSB_ControlRemoteWakeup(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN Enable) {
  WDF_USB_CONTROL_SETUP_PACKET packet;
  SerialBuildSetupPacket(&packet, kRequestTypeStandardDevice, Enable ? kSetFeature : kClearFeature,
                         kDeviceRemoteWakeup, 0, 0);
  return UsbTargetDeviceSendControlTransfer(Ext->UsbDevice, &packet, nullptr, nullptr);
}
