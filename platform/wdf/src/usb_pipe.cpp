// Configured USB pipes: information, type and direction, the packet-size check, bulk and
// interrupt transfers (synchronous and formatted requests), reset and abort.
#include "usb_target.h"

namespace vx::wdf {
namespace {

bool IsIn(const UsbPipe* pipe) { return pipe->endpoint.is_in(); }

// Reads of a pipe whose packet-size check is on must be whole packets.
NTSTATUS CheckReadLength(const UsbPipe* pipe, size_t length) {
  // With 64-byte packets a read of 128 passes and one of 100 fails with
  // STATUS_INVALID_BUFFER_SIZE. The test for zero guards the modulo against an endpoint that
  // reports no packet size.
  const size_t packet = pipe->endpoint.max_packet_size();
  if (pipe->check_packet_size && packet != 0 && length % packet != 0) {
    return STATUS_INVALID_BUFFER_SIZE;
  }
  return STATUS_SUCCESS;
}

// Checks a transfer against the pipe and turns it into a plan, for both the synchronous and the
// formatted path. The plan is written after all checks have passed, so it stays unchanged on
// failure.
NTSTATUS PipePlan(UsbPipe* pipe, bool read, const TransferBuffer& buffer, TransferPlan* plan) {
  // Control and isochronous endpoints are refused, since the read and write kinds are submitted
  // for bulk and interrupt endpoints.
  if (pipe->endpoint.type() != usb::EndpointType::kBulk &&
      pipe->endpoint.type() != usb::EndpointType::kInterrupt) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  // A read needs an IN endpoint and a write an OUT endpoint.
  if (read != IsIn(pipe)) return STATUS_INVALID_DEVICE_REQUEST;
  // The length rules apply to reads alone. A write may be empty or end in a short packet.
  if (read) {
    if (buffer.length == 0) return STATUS_INVALID_PARAMETER;
    NTSTATUS status = CheckReadLength(pipe, buffer.length);
    if (!NT_SUCCESS(status)) return status;
  }
  plan->kind = read ? TransferKind::kRead : TransferKind::kWrite;
  plan->usb = pipe->usb;
  plan->endpoint = pipe->endpoint.bEndpointAddress;
  plan->buffer = buffer;
  return STATUS_SUCCESS;
}

// Common body of the synchronous read and write. It resolves the memory, checks it against the
// pipe and leaves the waiting, the time-out and the byte count to SendSynchronously.
NTSTATUS Synchronous(WDFUSBPIPE Pipe, bool read, WDFREQUEST Request,
                     PWDF_REQUEST_SEND_OPTIONS RequestOptions,
                     PWDF_MEMORY_DESCRIPTOR MemoryDescriptor, PULONG Bytes, const char* call) {
  UsbPipe* pipe = UsbPipeOf(Pipe, call);
  if (Bytes != nullptr) *Bytes = 0;
  // ResolveDescriptor accepts null as an empty buffer, so without this check a write lacking a
  // descriptor would go out as a zero-length transfer.
  if (MemoryDescriptor == nullptr) return STATUS_INVALID_PARAMETER;
  TransferBuffer buffer;
  NTSTATUS status = ResolveDescriptor(MemoryDescriptor, &buffer, call);
  if (!NT_SUCCESS(status)) return status;
  TransferPlan plan;
  status = PipePlan(pipe, read, buffer, &plan);
  if (!NT_SUCCESS(status)) return status;
  return SendSynchronously(pipe, Request, RequestOptions, plan, Bytes, call);
}

// Common body of the two formatting calls. It follows the same steps as Synchronous but ends by
// storing the transfer in the driver's request, which the driver then sends itself.
NTSTATUS Format(WDFUSBPIPE Pipe, bool read, WDFREQUEST Request, WDFMEMORY Memory,
                PWDFMEMORY_OFFSET Offset, const char* call) {
  auto& fx = Framework::Get(call);
  UsbPipe* pipe = UsbPipeOf(Pipe, call);
  auto* r = fx.As<vx::wdf::Request>(Request, Kind::kRequest, call);
  // Needed for the same reason as in Synchronous: ResolveMemory reports success for a null handle.
  if (Memory == nullptr) return STATUS_INVALID_PARAMETER;
  TransferBuffer buffer;
  NTSTATUS status = ResolveMemory(Memory, Offset, &buffer, call);
  if (!NT_SUCCESS(status)) return status;
  TransferPlan plan;
  status = PipePlan(pipe, read, buffer, &plan);
  if (!NT_SUCCESS(status)) return status;
  return FormatTransfer(r, plan);
}

}  // namespace

// Ties the continuous reader to the target's start and stop hooks. The hooks capture the raw this
// pointer, which works because they are members of the pipe itself and must not be copied to
// something that outlives it.
UsbPipe::UsbPipe() : IoTarget(Kind::kUsbPipe) {
  on_start = [this] { ReaderStart(this); };
  on_stop = [this] { ReaderStop(this); };
}

}  // namespace vx::wdf

using vx::wdf::UsbPipeOf;

void WdfUsbTargetPipeGetInformation(WDFUSBPIPE Pipe, PWDF_USB_PIPE_INFORMATION PipeInformation) {
  auto* pipe = UsbPipeOf(Pipe, "WdfUsbTargetPipeGetInformation");
  vx::wdf::FillPipeInformation(pipe->endpoint, pipe->setting_index, PipeInformation);
}

// Goes through the information structure so that the mapping from endpoint attributes to pipe type
// exists in one place, FillPipeInformation.
WDF_USB_PIPE_TYPE WdfUsbTargetPipeGetType(WDFUSBPIPE Pipe) {
  WDF_USB_PIPE_INFORMATION info;
  WDF_USB_PIPE_INFORMATION_INIT(&info);
  WdfUsbTargetPipeGetInformation(Pipe, &info);
  return info.PipeType;
}

BOOLEAN WdfUsbTargetPipeIsInEndpoint(WDFUSBPIPE Pipe) {
  return vx::wdf::IsIn(UsbPipeOf(Pipe, "WdfUsbTargetPipeIsInEndpoint")) ? TRUE : FALSE;
}

// The exact opposite of WdfUsbTargetPipeIsInEndpoint, so one of the two is true for a given pipe.
BOOLEAN WdfUsbTargetPipeIsOutEndpoint(WDFUSBPIPE Pipe) {
  return vx::wdf::IsIn(UsbPipeOf(Pipe, "WdfUsbTargetPipeIsOutEndpoint")) ? FALSE : TRUE;
}

// Affects this pipe object alone and is not undone by another call here. Selecting a configuration
// again creates new pipes, which start with the check switched on.
void WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(WDFUSBPIPE Pipe) {
  UsbPipeOf(Pipe, "WdfUsbTargetPipeSetNoMaximumPacketSizeCheck")->check_packet_size = false;
}

WDFIOTARGET WdfUsbTargetPipeGetIoTarget(WDFUSBPIPE Pipe) {
  // The pipe derives from IoTarget, so its own handle serves as the target handle.
  return reinterpret_cast<WDFIOTARGET>(UsbPipeOf(Pipe, "WdfUsbTargetPipeGetIoTarget")->handle);
}

NTSTATUS WdfUsbTargetPipeReadSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                           PWDF_REQUEST_SEND_OPTIONS RequestOptions,
                                           PWDF_MEMORY_DESCRIPTOR MemoryDescriptor,
                                           PULONG BytesRead) {
  return vx::wdf::Synchronous(Pipe, true, Request, RequestOptions, MemoryDescriptor, BytesRead,
                              "WdfUsbTargetPipeReadSynchronously");
}

NTSTATUS WdfUsbTargetPipeWriteSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                            PWDF_REQUEST_SEND_OPTIONS RequestOptions,
                                            PWDF_MEMORY_DESCRIPTOR MemoryDescriptor,
                                            PULONG BytesWritten) {
  return vx::wdf::Synchronous(Pipe, false, Request, RequestOptions, MemoryDescriptor, BytesWritten,
                              "WdfUsbTargetPipeWriteSynchronously");
}

NTSTATUS WdfUsbTargetPipeFormatRequestForRead(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                              WDFMEMORY ReadMemory, PWDFMEMORY_OFFSET ReadOffset) {
  return vx::wdf::Format(Pipe, true, Request, ReadMemory, ReadOffset,
                         "WdfUsbTargetPipeFormatRequestForRead");
}

NTSTATUS WdfUsbTargetPipeFormatRequestForWrite(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                               WDFMEMORY WriteMemory,
                                               PWDFMEMORY_OFFSET WriteOffset) {
  return vx::wdf::Format(Pipe, false, Request, WriteMemory, WriteOffset,
                         "WdfUsbTargetPipeFormatRequestForWrite");
}

// Starts the reset on the bus and waits for its callback. The request and its options play no
// part, so a time-out given there does not limit the wait.
NTSTATUS WdfUsbTargetPipeResetSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                            PWDF_REQUEST_SEND_OPTIONS RequestOptions) {
  (void)Request;
  (void)RequestOptions;
  auto& fx = vx::wdf::Framework::Get("WdfUsbTargetPipeResetSynchronously");
  auto* pipe = UsbPipeOf(Pipe, "WdfUsbTargetPipeResetSynchronously");
  if (!vx::wdf::CanWait(fx)) return STATUS_INVALID_DEVICE_REQUEST;
  bool done = false;
  NTSTATUS status = STATUS_SUCCESS;
  // Holds a reference so that the pipe object survives the wait, even if it is deleted meanwhile.
  auto keep = fx.Keep(pipe);
  vx::usb::SubmitResult submitted =
      pipe->usb->bus->ResetPipe(pipe->usb->bus_device, pipe->endpoint.bEndpointAddress,
                                [&done, &status](const vx::usb::TransferResult& result) {
                                  status = result.status;
                                  done = true;
                                });
  // A reset the bus refuses is reported at once, without waiting.
  if (!submitted.ok()) return submitted.status;
  fx.machine.WaitUntil([&done] { return done; }, vx::machine::kInfinite, "usb pipe reset");
  return status;
}

NTSTATUS WdfUsbTargetPipeAbortSynchronously(WDFUSBPIPE Pipe, WDFREQUEST Request,
                                            PWDF_REQUEST_SEND_OPTIONS RequestOptions) {
  (void)Request;
  (void)RequestOptions;
  auto& fx = vx::wdf::Framework::Get("WdfUsbTargetPipeAbortSynchronously");
  auto* pipe = UsbPipeOf(Pipe, "WdfUsbTargetPipeAbortSynchronously");
  if (!vx::wdf::CanWait(fx)) return STATUS_INVALID_DEVICE_REQUEST;
  // The wait condition below reads the pipe through a raw pointer, and this reference keeps it
  // valid.
  auto keep = fx.Keep(pipe);
  pipe->usb->bus->AbortEndpoint(pipe->usb->bus_device, pipe->endpoint.bEndpointAddress);
  // Aborting the endpoint is only the first half. The call returns once the target's list of sent
  // requests is empty, so the driver can rely on none being outstanding on this pipe at that
  // moment.
  fx.machine.WaitUntil([pipe] { return pipe->sent.empty(); }, vx::machine::kInfinite,
                       "usb pipe abort");
  return STATUS_SUCCESS;
}
