// Recovery from a chip that keeps failing counted requests: the USB port is cycled so that the
// device enumerates anew, within bounds that keep a broken chip from cycling without end. Also
// the hub's is-connected question.
#include "chip/chip.h"
#include "frame/frame.h"

namespace {

// Device-key value that survives the cycle: 1 from a cycle for failures until the chip works.
constexpr WCHAR kCycleMark[] = u"VXPortCycled";

}  // namespace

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

BOOLEAN SerialUSB_ReadCycleMark(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  ULONG mark = 0;
  return SerialGetRegistryKeyValue(Ext->Device, kCycleMark, &mark) && mark != 0;
}

void SerialUSB_RecycleForFailures(PSERIAL_DEVICE_EXTENSION Ext) {
  const ULONG device = Ext->DeviceInstanceNumber;
  if (Ext->Starting || Ext->CyclingRefused) return;
  if (Ext->CycledForFailures) {
    Ext->CyclingRefused = TRUE;
    SerialTraceDevice(device, TraceLevelError, TraceAreaPnpPower,
                      "failed again right after its cycle: the port is not cycled again");
    return;
  }
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
    SerialTraceDevice(device, TraceLevelError, TraceAreaPnpPower,
                      "no cycle above PASSIVE_LEVEL (%u failures)", Ext->ErrorTimes);
    return;
  }
  SerialTraceIgnored(device, TraceAreaPnpPower, "marking the cycle",
                     SerialSetRegistryKeyValue(Ext->Device, kCycleMark, 1));
  ReCycle_VX4810_USB_Port(Ext);
}

void SerialUSB_NoteCountedSuccess(PSERIAL_DEVICE_EXTENSION Ext) {
  if (!Ext->CycledForFailures || KeGetCurrentIrql() != PASSIVE_LEVEL) return;
  Ext->CycledForFailures = FALSE;
  SerialTraceIgnored(Ext->DeviceInstanceNumber, TraceAreaPnpPower, "clearing the cycle mark",
                     SerialSetRegistryKeyValue(Ext->Device, kCycleMark, 0));
}
