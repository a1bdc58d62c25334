// The single primitive that sends a control transfer on the default pipe, in the form the
// caller's interrupt request level allows.
#include "chip/chip.h"

namespace {

// 150 ms, relative, in 100 ns units.
constexpr LONGLONG kControlTimeout = -1'500'000;

// The asynchronous form owns its request: the completion only disposes of it.
void SerialControlTransferComplete(WDFREQUEST Request, WDFIOTARGET Target,
                                   PWDF_REQUEST_COMPLETION_PARAMS Params, WDFCONTEXT Context) {
  UNREFERENCED_PARAMETER(Target);
  UNREFERENCED_PARAMETER(Params);
  UNREFERENCED_PARAMETER(Context);
  // Deleting the request also frees the write-data copy, which is its child. This runs whether the
  // transfer succeeded or failed, and the outcome is dropped because the caller has already
  // returned.
  WdfObjectDelete(Request);
}

// Blocks until the transfer ends or the timeout passes. The descriptor lives on this stack frame,
// which is sound only because the call doesn't return before the transfer is over.
NTSTATUS SendSynchronously(WDFUSBDEVICE UsbDevice, PWDF_USB_CONTROL_SETUP_PACKET SetupPacket,
                           WDFMEMORY Memory, PULONG BytesTransferred) {
  WDF_REQUEST_SEND_OPTIONS options;
  WDF_REQUEST_SEND_OPTIONS_INIT(&options, WDF_REQUEST_SEND_OPTION_TIMEOUT);
  options.Timeout = kControlTimeout;
  WDF_MEMORY_DESCRIPTOR descriptor;
  // A null descriptor pointer means a transfer without a data stage.
  PWDF_MEMORY_DESCRIPTOR data = nullptr;
  if (Memory != nullptr) {
    WDF_MEMORY_DESCRIPTOR_INIT_HANDLE(&descriptor, Memory, nullptr);
    data = &descriptor;
  }
  ULONG transferred = 0;
  NTSTATUS status = WdfUsbTargetDeviceSendControlTransferSynchronously(
      UsbDevice, nullptr, &options, SetupPacket, data, &transferred);
  // The count is stored on failure too, so a caller must look at the status before relying on it.
  if (BytesTransferred != nullptr) *BytesTransferred = transferred;
  return status;
}

// The caller returns before the transfer ends, so a write's data stage travels in a copy the
// request owns: the caller's buffer may be a stack frame that is gone by then.
NTSTATUS SendAsynchronously(WDFUSBDEVICE UsbDevice, PWDF_USB_CONTROL_SETUP_PACKET SetupPacket,
                            WDFMEMORY Memory) {
  WDFREQUEST request;
  NTSTATUS status = WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES,
                                     WdfUsbTargetDeviceGetIoTarget(UsbDevice), &request);
  if (!NT_SUCCESS(status)) return status;
  WDFMEMORY owned = nullptr;
  if (Memory != nullptr) {
    size_t size = 0;
    const PVOID data = WdfMemoryGetBuffer(Memory, &size);
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // Parenting the copy to the request ties their lifetimes: each later WdfObjectDelete(request),
    // here or in the completion routine, releases both.
    attributes.ParentObject = request;
    PVOID copy;
    status = WdfMemoryCreate(&attributes, NonPagedPoolNx, kSerialPoolTag, size, &owned, &copy);
    if (!NT_SUCCESS(status)) {
      WdfObjectDelete(request);
      return status;
    }
    RtlCopyMemory(copy, data, size);
  }
  status = WdfUsbTargetDeviceFormatRequestForControlTransfer(UsbDevice, request, SetupPacket, owned,
                                                             nullptr);
  if (!NT_SUCCESS(status)) {
    WdfObjectDelete(request);
    return status;
  }
  WdfRequestSetCompletionRoutine(request, SerialControlTransferComplete, nullptr);
  // Once the send succeeds the completion routine owns the request and may already have deleted
  // it, so it must not be touched afterwards. When the send fails the routine never runs, so the
  // status is fetched and the request deleted here.
  if (!WdfRequestSend(request, WdfUsbTargetDeviceGetIoTarget(UsbDevice), WDF_NO_SEND_OPTIONS)) {
    status = WdfRequestGetStatus(request);
    WdfObjectDelete(request);
    return status;
  }
  // Success means only that the request was sent; the device may still reject the transfer later,
  // and no caller hears of it.
  return STATUS_SUCCESS;
}

}  // namespace

// RequestType goes in as the raw setup byte, including direction bit 0x80, which
// UsbTargetDeviceSendControlTransfer later tests. Length must match the memory handed over with
// the packet.
void SerialBuildSetupPacket(PWDF_USB_CONTROL_SETUP_PACKET Packet, UCHAR RequestType, UCHAR Request,
                            USHORT Value, USHORT Index, USHORT Length) {
  RtlZeroMemory(Packet, sizeof(*Packet));
  Packet->Packet.bm.Byte = RequestType;
  Packet->Packet.bRequest = Request;
  Packet->Packet.wValue.Value = Value;
  Packet->Packet.wIndex.Value = Index;
  Packet->Packet.wLength = Length;
}

// At PASSIVE_LEVEL the transfer is waited for and its real status and count come back. At
// APC_LEVEL or DISPATCH_LEVEL only writes and transfers without data are accepted, and they are
// sent without waiting. For example, request type 0x40 with data is sent at DISPATCH_LEVEL, while
// 0xC0 with data gets STATUS_INVALID_LEVEL.
NTSTATUS UsbTargetDeviceSendControlTransfer(WDFUSBDEVICE UsbDevice,
                                            PWDF_USB_CONTROL_SETUP_PACKET SetupPacket,
                                            WDFMEMORY Memory, PULONG BytesTransferred) {
  const KIRQL irql = KeGetCurrentIrql();
  if (irql == PASSIVE_LEVEL) {
    return SendSynchronously(UsbDevice, SetupPacket, Memory, BytesTransferred);
  }
  // The asynchronous path never learns a count, so it stays 0 even when the write is sent.
  if (BytesTransferred != nullptr) *BytesTransferred = 0;
  // A read's data would arrive after the caller had gone on: only PASSIVE_LEVEL can wait for it.
  const BOOLEAN dataIn = Memory != nullptr && (SetupPacket->Packet.bm.Byte & 0x80) != 0;
  if (irql > DISPATCH_LEVEL || dataIn) return STATUS_INVALID_LEVEL;
  return SendAsynchronously(UsbDevice, SetupPacket, Memory);
}

NTSTATUS SerialUSB_DirectTransfer(PSERIAL_DEVICE_EXTENSION Ext, UCHAR RequestType, UCHAR Request,
                                  USHORT Value, USHORT Index, PVOID Buffer, USHORT Length,
                                  PULONG BytesTransferred) {
  if (BytesTransferred != nullptr) *BytesTransferred = 0;
  WDFMEMORY memory = nullptr;
  // A null buffer or a zero length both give a transfer without a data stage; the packet's length
  // is then forced to 0 to agree with the missing memory.
  if (Buffer != nullptr && Length != 0) {
    NTSTATUS status =
        WdfMemoryCreatePreallocated(WDF_NO_OBJECT_ATTRIBUTES, Buffer, Length, &memory);
    if (!NT_SUCCESS(status)) return status;
  }
  WDF_USB_CONTROL_SETUP_PACKET packet;
  SerialBuildSetupPacket(&packet, RequestType, Request, Value, Index,
                         memory != nullptr ? Length : 0);
  NTSTATUS status =
      UsbTargetDeviceSendControlTransfer(Ext->UsbDevice, &packet, memory, BytesTransferred);
  // Sees the final result at PASSIVE_LEVEL, but above it only whether the send was accepted.
  SerialUSB_NoteDeviceGone(Ext, status);
  // Deleting the wrapper leaves the caller's Buffer alone. It can go even while an asynchronous
  // write is pending, because that request carries its own copy.
  if (memory != nullptr) WdfObjectDelete(memory);
  return status;
}
