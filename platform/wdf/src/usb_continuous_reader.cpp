// The continuous reader of an IN pipe: a fixed set of reads kept pending while the pipe's I/O
// target is started. Each completed read is handed to the driver's completion callback at
// DISPATCH_LEVEL and sent again. A failed read stops the reader; on a passive context the
// framework calls the readers-failed callback (when there is one) and, unless it answers FALSE,
// resets the pipe and starts the reads again. Stopping the target cancels the reads; starting it
// sends them again.
#include "usb_target.h"

namespace vx::wdf {

inline constexpr UCHAR kDefaultPendingReads = 2;

namespace {

void Recover(UsbPipe* pipe, NTSTATUS status, LONG usbd_status);

bool Pending(const ContinuousReader& reader) {
  for (const auto& read : reader.reads) {
    if (read->request->sent) return true;
  }
  return false;
}

// Sends one read; a refusal starts recovery.
void Submit(ContinuousReader::Read* read) {
  UsbPipe* pipe = read->pipe;
  ContinuousReader& reader = *pipe->reader;
  if (!reader.running || reader.recovering || read->request->sent || pipe->deleting) return;
  if (!pipe->Send(read->request, nullptr)) Recover(pipe, read->request->status, 0);
}

void SubmitAll(UsbPipe* pipe) {
  for (const auto& read : pipe->reader->reads) Submit(read.get());
}

void ReadComplete(WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params,
                  WDFCONTEXT context) {
  auto* read = static_cast<ContinuousReader::Read*>(context);
  UsbPipe* pipe = read->pipe;
  if (pipe->deleting) return;
  ContinuousReader& reader = *pipe->reader;
  const NTSTATUS status = params->IoStatus.Status;
  if (NT_SUCCESS(status)) {
    if (reader.config.EvtUsbTargetPipeReadComplete != nullptr) {
      reader.config.EvtUsbTargetPipeReadComplete(reinterpret_cast<WDFUSBPIPE>(pipe->handle),
                                                 read->memory, params->IoStatus.Information,
                                                 reader.config.EvtUsbTargetPipeReadCompleteContext);
    }
    Submit(read);
    return;
  }
  if (!reader.running) return;  // cancelled by the target's stop
  Recover(pipe, status, params->Parameters.Usb.Completion->UsbdStatus);
}

// Stops the reads and, once none is pending, asks the driver on a passive context whether to
// reset the pipe and go on.
void Recover(UsbPipe* pipe, NTSTATUS status, LONG usbd_status) {
  ContinuousReader& reader = *pipe->reader;
  if (reader.recovering) return;
  reader.recovering = true;
  for (const auto& read : reader.reads) {
    if (read->request->sent && read->request->cancel) read->request->cancel(read->request);
  }
  Framework& fx = Framework::Get("continuous reader");
  auto keep = fx.Keep(pipe);
  fx.SpawnLater("wdf usb reader recovery", [pipe, keep, status, usbd_status] {
    Framework& f = Framework::Get("continuous reader");
    f.machine.WaitUntil([pipe] { return pipe->deleting || !Pending(*pipe->reader); },
                        machine::kInfinite, "continuous reader drain");
    if (pipe->deleting) return;
    ContinuousReader& r = *pipe->reader;
    BOOLEAN restart = TRUE;
    if (r.config.EvtUsbTargetPipeReadersFailed != nullptr) {
      restart = r.config.EvtUsbTargetPipeReadersFailed(reinterpret_cast<WDFUSBPIPE>(pipe->handle),
                                                       status, usbd_status);
    }
    if (pipe->deleting) return;
    if (restart && r.running && pipe->state == WdfIoTargetStarted &&
        NT_SUCCESS(WdfUsbTargetPipeResetSynchronously(reinterpret_cast<WDFUSBPIPE>(pipe->handle),
                                                      nullptr, nullptr)) &&
        !pipe->deleting) {
      r.recovering = false;
      SubmitAll(pipe);
      return;
    }
    // Given up: the reads stay stopped until the target is started again.
    r.running = false;
    r.recovering = false;
  });
}

}  // namespace

void ReaderStart(UsbPipe* pipe) {
  if (!pipe->reader || pipe->deleting) return;
  pipe->reader->running = true;
  SubmitAll(pipe);
}

void ReaderStop(UsbPipe* pipe) {
  if (!pipe->reader) return;
  pipe->reader->running = false;
  for (const auto& read : pipe->reader->reads) {
    if (read->request->sent && read->request->cancel) read->request->cancel(read->request);
  }
}

void UsbPipe::Dispose() {
  ReaderStop(this);
  IoTarget::Dispose();
}

}  // namespace vx::wdf

NTSTATUS WdfUsbTargetPipeConfigContinuousReader(WDFUSBPIPE Pipe,
                                                PWDF_USB_CONTINUOUS_READER_CONFIG Config) {
  constexpr const char* kCall = "WdfUsbTargetPipeConfigContinuousReader";
  auto& fx = vx::wdf::Framework::Get(kCall);
  auto* pipe = vx::wdf::UsbPipeOf(Pipe, kCall);
  if (Config == nullptr || Config->EvtUsbTargetPipeReadComplete == nullptr ||
      Config->TransferLength == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  if (pipe->reader) return STATUS_INVALID_DEVICE_STATE;
  const auto type = pipe->endpoint.type();
  if (!pipe->endpoint.is_in() ||
      (type != vx::usb::EndpointType::kBulk && type != vx::usb::EndpointType::kInterrupt)) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  const size_t packet = pipe->endpoint.max_packet_size();
  if (pipe->check_packet_size && packet != 0 && Config->TransferLength % packet != 0) {
    return STATUS_INVALID_BUFFER_SIZE;
  }
  auto reader = std::make_unique<vx::wdf::ContinuousReader>();
  reader->config = *Config;
  const UCHAR count =
      Config->NumPendingReads != 0 ? Config->NumPendingReads : vx::wdf::kDefaultPendingReads;
  const size_t size = Config->HeaderLength + Config->TransferLength + Config->TrailerLength;
  std::vector<WDFOBJECT> made;
  auto undo = [&made] {
    for (WDFOBJECT object : made) WdfObjectDelete(object);
  };
  for (UCHAR i = 0; i < count; ++i) {
    auto read = std::make_unique<vx::wdf::ContinuousReader::Read>();
    read->pipe = pipe;
    WDFREQUEST request;
    NTSTATUS status =
        WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, WdfUsbTargetPipeGetIoTarget(Pipe), &request);
    if (!NT_SUCCESS(status)) {
      undo();
      return status;
    }
    made.push_back(request);
    WDF_OBJECT_ATTRIBUTES attributes;
    if (Config->BufferAttributes != nullptr) {
      attributes = *Config->BufferAttributes;
    } else {
      WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    }
    attributes.ParentObject = request;
    status = WdfMemoryCreate(&attributes, NonPagedPoolNx, 0, size, &read->memory, nullptr);
    if (NT_SUCCESS(status)) {
      read->request = fx.As<vx::wdf::Request>(request, vx::wdf::Kind::kRequest, kCall);
      WDFMEMORY_OFFSET offset{Config->HeaderLength, Config->TransferLength};
      vx::wdf::TransferBuffer buffer;
      status = vx::wdf::ResolveMemory(read->memory, &offset, &buffer, kCall);
      if (NT_SUCCESS(status)) {
        vx::wdf::TransferPlan plan;
        plan.kind = vx::wdf::TransferKind::kRead;
        plan.usb = pipe->usb;
        plan.endpoint = pipe->endpoint.bEndpointAddress;
        plan.buffer = buffer;
        status = vx::wdf::FormatTransfer(read->request, plan);
      }
    }
    if (!NT_SUCCESS(status)) {
      undo();
      return status;
    }
    read->request->framework_owned = true;
    WdfRequestSetCompletionRoutine(request, vx::wdf::ReadComplete, read.get());
    reader->reads.push_back(std::move(read));
  }
  pipe->reader = std::move(reader);
  return STATUS_SUCCESS;
}
