// Recovery from a chip that keeps failing counted requests: the USB port is cycled so that the
// device enumerates anew. Also the hub's is-connected question.
#include "chip/chip.h"
#include "frame/frame.h"

NTSTATUS Check_VXdeviceIsConnected(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  return WdfUsbTargetDeviceIsConnectedSynchronous(Ext->UsbDevice);
}

void ReCycle_VX4810_USB_Port(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  if (Ext->IsCompositeIad) return;
  if (!NT_SUCCESS(Check_VXdeviceIsConnected(Ext))) return;
  StopVX4810AllPipes(Ext);
  SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaPnpPower, "cycling the USB port",
                     WdfUsbTargetDeviceCyclePortSynchronously(Ext->UsbDevice));
}
