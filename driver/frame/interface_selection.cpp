// USB configuration: reads the configuration descriptor, selects the configuration and finds the
// interrupt-in, bulk-out and bulk-in pipes of the UART.
#include "chip/chip.h"
#include "frame/startup.h"

namespace {

// Reads the configuration descriptor to check the interface count, selects the configuration and
// stores the interrupt-in, bulk-in and bulk-out pipes in the device extension.
// SerialUSB_SelectInterfaces makes the descriptor check and hands over to
// SerialUSB_SelectInterfaces2, which clears the pipe table, takes the single- or
// multiple-interface path and fails unless every pipe slot was filled. Both paths record pipes
// through ClassifyPipes, and UART_Interface_wIndex is derived from the endpoint addresses met on
// the way.
constexpr UCHAR kMaxInterfaces = 3;
// Only interfaces 0 and 1 are searched for pipes. A third one is still configured, but its pipes
// never reach the pipe table.
constexpr UCHAR kExaminedInterfaces = 2;

// Bit 7 of an endpoint address marks the IN direction, so 0x87 is IN endpoint 7 and 0x8A is IN
// endpoint 10. Any other address leaves the index alone; it stays 0 if neither is met.
void NoteUartInterface(PSERIAL_DEVICE_EXTENSION Ext, UCHAR EndpointAddress) {
  if (EndpointAddress == 0x87) Ext->UART_Interface_wIndex = 2;
  if (EndpointAddress == 0x8A) Ext->UART_Interface_wIndex = 3;
}

// Classifies every configured pipe of the interface; returns the last pipe seen.
WDFUSBPIPE ClassifyPipes(PSERIAL_DEVICE_EXTENSION Ext, WDFUSBINTERFACE Interface,
                         BOOLEAN NoteEndpoints) {
  WDFUSBPIPE last = nullptr;
  const UCHAR count = WdfUsbInterfaceGetNumConfiguredPipes(Interface);
  for (UCHAR i = 0; i < count; ++i) {
    WDF_USB_PIPE_INFORMATION info;
    WDF_USB_PIPE_INFORMATION_INIT(&info);
    WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(Interface, i, &info);
    if (pipe == nullptr) continue;
    last = pipe;
    // Without this the framework rejects a read whose length is not a multiple of the pipe's
    // maximum packet size.
    WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
    if (info.PipeType == WdfUsbPipeTypeInterrupt) {
      // A later pipe of the same kind overwrites the slot, within one interface and across the two
      // examined ones, so the last one seen wins.
      Ext->Pipes[PIPE_INTERRUPT_IN] = pipe;
      Ext->InterruptPipeInterval = info.Interval;
    } else if (info.PipeType == WdfUsbPipeTypeBulk && WdfUsbTargetPipeIsInEndpoint(pipe)) {
      Ext->Pipes[PIPE_BULK_IN] = pipe;
      Ext->BulkInMaxPacketSize = info.MaximumPacketSize;
    } else if (info.PipeType == WdfUsbPipeTypeBulk && WdfUsbTargetPipeIsOutEndpoint(pipe)) {
      Ext->Pipes[PIPE_BULK_OUT] = pipe;
    }
    if (NoteEndpoints) NoteUartInterface(Ext, info.EndpointAddress);
  }
  return last;
}

// The endpoints of setting 0 of the interface name the UART's interface number.
void NoteSettingZeroEndpoints(PSERIAL_DEVICE_EXTENSION Ext, WDFUSBINTERFACE Interface) {
  const UCHAR count = WdfUsbInterfaceGetNumEndpoints(Interface, 0);
  for (UCHAR i = 0; i < count; ++i) {
    WDF_USB_PIPE_INFORMATION info;
    WDF_USB_PIPE_INFORMATION_INIT(&info);
    WdfUsbInterfaceGetEndpointInformation(Interface, 0, i, &info);
    NoteUartInterface(Ext, info.EndpointAddress);
  }
}

NTSTATUS SelectSingleInterface(PSERIAL_DEVICE_EXTENSION Ext) {
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(&params);
  NTSTATUS status =
      WdfUsbTargetDeviceSelectConfig(Ext->UsbDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);
  if (!NT_SUCCESS(status)) return status;
  Ext->UsbInterface = params.Types.SingleInterface.ConfiguredUsbInterface;
  WDFUSBPIPE last = ClassifyPipes(Ext, Ext->UsbInterface, TRUE);
  Ext->DeviceRunTimeValue = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(last));
  return STATUS_SUCCESS;
}

NTSTATUS SelectInterfacePairs(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Count) {
  auto* pairs = static_cast<PWDF_USB_INTERFACE_SETTING_PAIR>(
      SerialAllocatePool(sizeof(WDF_USB_INTERFACE_SETTING_PAIR) * Count));
  if (pairs == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  for (UCHAR i = 0; i < Count; ++i) {
    // Each interface is paired with its alternate setting 0. The array must stay allocated until
    // the select call returns and is freed on success and failure alike.
    pairs[i].UsbInterface = WdfUsbTargetDeviceGetInterface(Ext->UsbDevice, i);
    pairs[i].SettingIndex = 0;
  }
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, Count, pairs);
  NTSTATUS status =
      WdfUsbTargetDeviceSelectConfig(Ext->UsbDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);
  if (NT_SUCCESS(status)) {
    // UsbInterface is set only on the single-interface path; here the pipes are spread over
    // several interfaces.
    Ext->UsbInterface = nullptr;
    Ext->DeviceRunTimeValue = 0;
    const UCHAR examined = Count < kExaminedInterfaces ? Count : kExaminedInterfaces;
    for (UCHAR i = 0; i < examined; ++i) {
      WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(Ext->UsbDevice, i);
      (void)ClassifyPipes(Ext, usbInterface, FALSE);
      NoteSettingZeroEndpoints(Ext, usbInterface);
    }
  }
  SerialFreePool(pairs);
  return status;
}

}  // namespace

NTSTATUS SerialUSB_SelectInterfaces(WDFDEVICE Device) {
  PAGED_CODE();
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  USHORT size = 0;
  // The call with a null buffer only asks for the descriptor's size, so STATUS_BUFFER_TOO_SMALL is
  // the expected answer and anything else ends the selection.
  NTSTATUS status = WdfUsbTargetDeviceRetrieveConfigDescriptor(ext->UsbDevice, nullptr, &size);
  if (status != STATUS_BUFFER_TOO_SMALL) return status;

  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.ParentObject = ext->UsbDevice;
  WDFMEMORY memory;
  PVOID buffer;
  status = WdfMemoryCreate(&attributes, NonPagedPoolNx, kSerialPoolTag, size, &memory, &buffer);
  if (!NT_SUCCESS(status)) return status;
  status = WdfUsbTargetDeviceRetrieveConfigDescriptor(ext->UsbDevice, buffer, &size);
  if (NT_SUCCESS(status)) {
    const UCHAR interfaces = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(buffer)->bNumInterfaces;
    // A count of 1 to 3 goes on to the selection; 0 or 4 fails here, before any configuration is
    // selected. The descriptor memory is deleted either way.
    status = interfaces >= 1 && interfaces <= kMaxInterfaces ? SerialUSB_SelectInterfaces2(Device)
                                                             : STATUS_INSUFFICIENT_RESOURCES;
  }
  WdfObjectDelete(memory);
  return status;
}

NTSTATUS SerialUSB_SelectInterfaces2(WDFDEVICE Device) {
  PAGED_CODE();
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  ext->UART_Interface_wIndex = 0;
  // Handles left from an earlier selection would otherwise satisfy the completeness check at the
  // end.
  for (WDFUSBPIPE& pipe : ext->Pipes) pipe = nullptr;
  const UCHAR count = WdfUsbTargetDeviceGetNumInterfaces(ext->UsbDevice);
  if (count == 0 || count > kMaxInterfaces) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = count == 1 ? SelectSingleInterface(ext) : SelectInterfacePairs(ext, count);
  if (!NT_SUCCESS(status)) return status;
  for (WDFUSBPIPE pipe : ext->Pipes) {
    if (pipe == nullptr) return STATUS_INVALID_DEVICE_STATE;
  }
  return STATUS_SUCCESS;
}
