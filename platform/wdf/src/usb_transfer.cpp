// Transfers of the USB target: formatted requests handed to the bus, their cancellation, the USB
// completion parameters, and synchronous sends.
#include <algorithm>
#include <cstring>
#include <new>

#include "usb/timing.h"
#include "usb_target.h"

namespace vx::wdf {
namespace {

// USBD status codes reported next to the NTSTATUS in the completion parameters.
constexpr LONG kUsbdSuccess = 0;
constexpr LONG kUsbdStallPid = static_cast<LONG>(0xC0000004);
constexpr LONG kUsbdDeviceGone = static_cast<LONG>(0xC0007000);
constexpr LONG kUsbdCanceled = static_cast<LONG>(0xC0010000);
constexpr LONG kUsbdRequestFailed = static_cast<LONG>(0xC0000003);

// Translates the bus's NTSTATUS into the USBD code reported beside it. STATUS_UNSUCCESSFUL is
// treated as a stalled endpoint, and failures without a case of their own become the general
// request failure.
LONG UsbdStatus(NTSTATUS status) {
  if (NT_SUCCESS(status)) return kUsbdSuccess;
  if (status == STATUS_UNSUCCESSFUL) return kUsbdStallPid;
  if (status == STATUS_NO_SUCH_DEVICE) return kUsbdDeviceGone;
  if (status == STATUS_CANCELLED) return kUsbdCanceled;
  return kUsbdRequestFailed;
}

// Requires r->usb_params, which FormatTransfer allocates. The structure is cleared first, so a
// reused request shows nothing from its previous transfer. Buffer holds the memory handle and is
// therefore null when the caller passed a plain buffer.
void FillCompletion(Request* r, const TransferPlan& plan, NTSTATUS status, size_t bytes) {
  WDF_USB_REQUEST_COMPLETION_PARAMS* u = r->usb_params;
  *u = {};
  u->UsbdStatus = UsbdStatus(status);
  switch (plan.kind) {
    case TransferKind::kControl:
      u->Type = WdfUsbRequestTypeDeviceControlTransfer;
      u->Parameters.DeviceControlTransfer.Buffer = plan.buffer.memory;
      u->Parameters.DeviceControlTransfer.SetupPacket = plan.packet;
      u->Parameters.DeviceControlTransfer.Length = static_cast<ULONG>(bytes);
      break;
    case TransferKind::kRead:
      u->Type = WdfUsbRequestTypePipeRead;
      u->Parameters.PipeRead.Buffer = plan.buffer.memory;
      u->Parameters.PipeRead.Length = bytes;
      u->Parameters.PipeRead.Offset = plan.buffer.offset;
      break;
    case TransferKind::kWrite:
      u->Type = WdfUsbRequestTypePipeWrite;
      u->Parameters.PipeWrite.Buffer = plan.buffer.memory;
      u->Parameters.PipeWrite.Length = bytes;
      u->Parameters.PipeWrite.Offset = plan.buffer.offset;
      break;
  }
  // Links the USB details into the general completion parameters. The pointer refers to storage
  // owned by the request, so it must not be used after the request is gone.
  r->completion_params.Type = WdfRequestTypeUsb;
  r->completion_params.Parameters.Usb.Completion = u;
}

}  // namespace

UsbDevice* UsbDeviceOf(WDFUSBDEVICE handle, const char* call) {
  return Framework::Get(call).As<UsbDevice>(handle, Kind::kUsbDevice, call);
}

UsbInterface* UsbInterfaceOf(WDFUSBINTERFACE handle, const char* call) {
  return Framework::Get(call).As<UsbInterface>(handle, Kind::kUsbInterface, call);
}

UsbPipe* UsbPipeOf(WDFUSBPIPE handle, const char* call) {
  return Framework::Get(call).As<UsbPipe>(handle, Kind::kUsbPipe, call);
}

void FillPipeInformation(const usb::EndpointInfo& endpoint, UCHAR setting_index,
                         PWDF_USB_PIPE_INFORMATION info) {
  if (info == nullptr) return;
  // Ordered by the transfer type in the low two bits of bmAttributes, so the order of the entries
  // matters. An attribute byte of 0x03 selects entry 3, interrupt. The mask below also drops the
  // higher bits and keeps the index within the four entries.
  static constexpr WDF_USB_PIPE_TYPE kTypes[] = {WdfUsbPipeTypeControl, WdfUsbPipeTypeIsochronous,
                                                 WdfUsbPipeTypeBulk, WdfUsbPipeTypeInterrupt};
  info->Size = sizeof(WDF_USB_PIPE_INFORMATION);
  info->MaximumPacketSize = endpoint.max_packet_size();
  info->EndpointAddress = endpoint.bEndpointAddress;
  info->Interval = endpoint.bInterval;
  info->SettingIndex = setting_index;
  info->PipeType = kTypes[endpoint.bmAttributes & 0x03];
  info->MaximumTransferSize = static_cast<ULONG>(usb::timing::kMaxTransferLength);
}

NTSTATUS ResolveMemory(WDFMEMORY memory, PWDFMEMORY_OFFSET offset, TransferBuffer* out,
                       const char* call) {
  *out = {};
  // No memory is a valid choice, for example for a control transfer without data. Callers that
  // need a buffer check for null themselves.
  if (memory == nullptr) return STATUS_SUCCESS;
  auto* m = Framework::Get(call).As<Memory>(memory, Kind::kMemory, call);
  size_t start = 0;
  size_t length = m->size;
  if (offset != nullptr) {
    start = offset->BufferOffset;
    // Checked first so that m->size - start below cannot wrap around. An offset equal to the size
    // is accepted and leaves an empty range.
    if (start > m->size) return STATUS_INVALID_PARAMETER;
    // A length of 0 means the rest of the memory. For 100 bytes and offset 40, length 0 becomes
    // 60, while length 70 is refused because it exceeds the remaining 60. Comparing with the
    // remainder avoids the overflow that start + length could have.
    length = offset->BufferLength != 0 ? offset->BufferLength : m->size - start;
    if (length > m->size - start) return STATUS_INVALID_PARAMETER;
  }
  out->data = static_cast<uint8_t*>(m->buffer) + start;
  out->length = length;
  out->memory = memory;
  out->offset = start;
  return STATUS_SUCCESS;
}

NTSTATUS ResolveDescriptor(PWDF_MEMORY_DESCRIPTOR descriptor, TransferBuffer* out,
                           const char* call) {
  *out = {};
  if (descriptor == nullptr) return STATUS_SUCCESS;
  switch (descriptor->Type) {
    case WdfMemoryDescriptorTypeBuffer:
      // A null buffer is accepted only together with length 0.
      if (descriptor->u.BufferType.Buffer == nullptr && descriptor->u.BufferType.Length != 0) {
        return STATUS_INVALID_PARAMETER;
      }
      out->data = static_cast<uint8_t*>(descriptor->u.BufferType.Buffer);
      out->length = descriptor->u.BufferType.Length;
      return STATUS_SUCCESS;
    case WdfMemoryDescriptorTypeHandle:
      return ResolveMemory(descriptor->u.HandleType.Memory, descriptor->u.HandleType.Offsets, out,
                           call);
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

// Stores two closures in the request: submit, which hands the transfer to the bus when the request
// is sent, and cancel, which withdraws it. Nothing reaches the bus here. Formatting again replaces
// both closures, which is why a request that is currently sent is refused.
NTSTATUS FormatTransfer(Request* r, const TransferPlan& given) {
  Framework& fx = Framework::Get("format USB request");
  if (r->sent) return STATUS_INVALID_DEVICE_STATE;
  TransferPlan plan = given;
  if (plan.kind == TransferKind::kControl) {
    // wLength has 16 bits, so 65535 bytes is the largest data stage and 65536 is refused rather
    // than truncated to 0. Whatever length the caller put in the packet is overwritten.
    if (plan.buffer.length > 0xFFFF) return STATUS_INVALID_PARAMETER;
    plan.packet.Packet.wLength = static_cast<USHORT>(plan.buffer.length);
  }
  // Allocated on the first format and reused later, so the address of the parameters stays the
  // same for the life of the request.
  if (!r->usb_params_storage) {
    r->usb_params_storage = std::make_unique<uint8_t[]>(sizeof(WDF_USB_REQUEST_COMPLETION_PARAMS));
    r->usb_params = new (r->usb_params_storage.get()) WDF_USB_REQUEST_COMPLETION_PARAMS{};
  }
  // The memory object stays with the request while it may be sent.
  std::shared_ptr<Object> memory =
      plan.buffer.memory != nullptr ? fx.Keep(fx.Lookup(plan.buffer.memory, "format")) : nullptr;
  // The plan holds a raw pointer to the USB device; this reference keeps the device alive as long
  // as the closure exists.
  std::shared_ptr<Object> usb_device = fx.Keep(plan.usb);
  // Shared by both closures, because the id becomes known in submit and is needed in cancel. The
  // value 0 means that nothing has been submitted yet.
  auto transfer = std::make_shared<usb::TransferId>(0);
  usb::Bus* bus = plan.usb->bus;
  r->formatted = true;
  r->submit = [plan, memory, usb_device, transfer](Request* request) -> NTSTATUS {
    Framework& f = Framework::Get("WdfRequestSend");
    IoTarget* target = request->target;
    // These references travel into the completion callback, so the request and its target still
    // exist when the bus reports back.
    auto keep_request = f.Keep(request);
    auto keep_target = f.Keep(target);
    usb::Completion done = [request, target, plan, memory, keep_request,
                            keep_target](const usb::TransferResult& result) {
      // Ignores a completion that arrives when the request is no longer sent or has moved to
      // another target, so a request is not completed a second time.
      if (!request->sent || request->target != target) return;
      size_t bytes = result.bytes;
      // Incoming data is limited to the caller's buffer: 80 bytes arriving for a 64-byte buffer
      // are cut to 64, and 64 is also the count reported. Writes and empty results keep the bus's
      // own count.
      if (plan.kind != TransferKind::kWrite && !result.data.empty()) {
        bytes = std::min(result.data.size(), plan.buffer.length);
        std::memcpy(plan.buffer.data, result.data.data(), bytes);
      }
      // Filled in before Complete, since completing the request makes its parameters visible to
      // the driver.
      FillCompletion(request, plan, result.status, bytes);
      target->Complete(request, result.status, bytes);
    };
    // The send time-out is the framework's own (it cancels the transfer), not the bus's.
    usb::TransferOptions options;
    usb::Bus& b = *plan.usb->bus;
    const usb::DeviceHandle device = plan.usb->bus_device;
    usb::SubmitResult submitted;
    switch (plan.kind) {
      case TransferKind::kControl: {
        const auto& p = plan.packet.Packet;
        usb::SetupPacket setup{p.bm.Byte, p.bRequest, p.wValue.Value, p.wIndex.Value, p.wLength};
        std::span<const uint8_t> out;
        // Only a host-to-device control transfer passes its buffer along now. For the other
        // direction the span stays empty and the data is copied in by the callback.
        if ((setup.bmRequestType & usb::kRequestDirectionIn) == 0) {
          out = {plan.buffer.data, plan.buffer.length};
        }
        submitted = b.SubmitControl(device, setup, out, options, std::move(done));
        break;
      }
      case TransferKind::kRead:
        submitted =
            b.SubmitRead(device, plan.endpoint, plan.buffer.length, options, std::move(done));
        break;
      case TransferKind::kWrite:
        submitted = b.SubmitWrite(device, plan.endpoint, {plan.buffer.data, plan.buffer.length},
                                  options, std::move(done));
        break;
    }
    // A refused submission is reported through this return value, and the transfer id remains
    // unchanged.
    if (!submitted.ok()) return submitted.status;
    *transfer = submitted.id;
    return STATUS_SUCCESS;
  };
  r->cancel = [bus, transfer](Request*) {
    // Skips the bus when no transfer id has been recorded.
    if (*transfer != 0) bus->Cancel(*transfer);
  };
  return STATUS_SUCCESS;
}

// Formats a request, sends it and returns its final status. With no request from the caller it
// creates a temporary one for this target, which is deleted again on both the success and the
// failure path.
NTSTATUS SendSynchronously(IoTarget* target, WDFREQUEST request, PWDF_REQUEST_SEND_OPTIONS options,
                           const TransferPlan& plan, PULONG bytes, const char* call) {
  Framework& fx = Framework::Get(call);
  if (bytes != nullptr) *bytes = 0;
  if (!CanWait(fx)) return STATUS_INVALID_DEVICE_REQUEST;
  WDFREQUEST own = nullptr;
  if (request == nullptr) {
    NTSTATUS status = WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES,
                                       reinterpret_cast<WDFIOTARGET>(target->handle), &own);
    if (!NT_SUCCESS(status)) return status;
    request = own;
  }
  auto* r = fx.As<Request>(request, Kind::kRequest, call);
  NTSTATUS status = FormatTransfer(r, plan);
  if (NT_SUCCESS(status)) {
    WDF_REQUEST_SEND_OPTIONS send;
    WDF_REQUEST_SEND_OPTIONS_INIT(&send, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
    if (options != nullptr) {
      // Takes over just the time-out and ignore-target-state flags. The synchronous flag is set
      // regardless of the caller's options, and other flags are dropped.
      send.Flags |= options->Flags &
                    (WDF_REQUEST_SEND_OPTION_TIMEOUT | WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE);
      send.Timeout = options->Timeout;
    }
    const bool sent = target->Send(r, &send);
    // Read even if Send returned false, so the reason for a failed send is taken from the request.
    // The byte count is filled in only for a request that was actually sent.
    status = r->status;
    if (sent && bytes != nullptr) *bytes = static_cast<ULONG>(r->information);
  }
  // Comes last because the status and byte count above are read from the request.
  if (own != nullptr) fx.Delete(r);
  return status;
}

}  // namespace vx::wdf
