// Bulk and interrupt transfers of the transport: the asynchronous bulk transfer of the data
// paths, the synchronous transfers offered to test tools and the chip's data-pipe reset.
#include "chip/chip.h"
#include "serial/serial.h"

namespace {

// 1 s, relative: a read on an idle line gives up rather than holding the device's serialised
// queue for ever.
constexpr LONGLONG kPipeTimeout = -10'000'000;

// Shared body of the three synchronous routines below. The descriptor points straight at the
// caller's buffer without a copy, which works because the call blocks until the transfer has
// ended.
NTSTATUS PipeTransferSynchronously(WDFUSBPIPE Pipe, BOOLEAN Read, PVOID Buffer, ULONG Length,
                                   PULONG Transferred) {
  if (Pipe == nullptr) return STATUS_INVALID_DEVICE_STATE;
  WDF_MEMORY_DESCRIPTOR descriptor;
  WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&descriptor, Buffer, Length);
  // The time-out flag has to be set here, or the framework ignores the Timeout field. The value
  // counts 100 ns units: 10,000,000 of them make 1 s, and the minus sign makes it relative to now.
  WDF_REQUEST_SEND_OPTIONS options;
  WDF_REQUEST_SEND_OPTIONS_INIT(&options, WDF_REQUEST_SEND_OPTION_TIMEOUT);
  options.Timeout = kPipeTimeout;
  ULONG bytes = 0;
  NTSTATUS status =
      Read ? WdfUsbTargetPipeReadSynchronously(Pipe, nullptr, &options, &descriptor, &bytes)
           : WdfUsbTargetPipeWriteSynchronously(Pipe, nullptr, &options, &descriptor, &bytes);
  if (Transferred != nullptr) *Transferred = bytes;
  return status;
}

}  // namespace

// Sets *Transfer to a request exactly when it returns STATUS_SUCCESS; every failure leaves it
// null, and SerialUSB_AsyncTransfer relies on that. The caller then owns the request until it
// passes it to SerialUSB_SendTransfer.
NTSTATUS SerialUSB_BuildTransfer(PSERIAL_DEVICE_EXTENSION Ext, ULONG PipeIndex, PVOID Buffer,
                                 ULONG Length, ULONG Tag, WDFREQUEST* Transfer) {
  *Transfer = nullptr;
  // Must come before Pipes is indexed below.
  if (PipeIndex > PIPE_BULK_IN) return STATUS_INVALID_PARAMETER;
  // A chip the state watch marked counterfeit moves no data.
  if (Ext->bIsFakeQR) return STATUS_NO_SUCH_DEVICE;
  WDFUSBPIPE pipe = Ext->Pipes[PipeIndex];
  if (pipe == nullptr || PipeIndex == PIPE_INTERRUPT_IN) return STATUS_INVALID_PARAMETER;
  if (PipeIndex == PIPE_BULK_OUT && Buffer == nullptr) return STATUS_INVALID_PARAMETER;

  WDF_OBJECT_ATTRIBUTES requestAttributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&requestAttributes, BULK_TRANSFER_CONTEXT);
  WDFREQUEST request;
  NTSTATUS status =
      WdfRequestCreate(&requestAttributes, WdfUsbTargetPipeGetIoTarget(pipe), &request);
  if (!NT_SUCCESS(status)) return status;
  SerialGetTransferContext(request)->Tag = Tag;

  // WdfMemoryCreate needs a non-zero size, so a Length of 0 becomes a one-byte transfer, while a
  // Length of 64 stays 64.
  const ULONG length = Length == 0 ? 1 : Length;
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.ParentObject = request;  // the memory dies with the request
  WDFMEMORY memory;
  PVOID data;
  status = WdfMemoryCreate(&attributes, NonPagedPoolNx, kSerialPoolTag, length, &memory, &data);
  if (NT_SUCCESS(status)) {
    if (PipeIndex == PIPE_BULK_OUT) {
      // A zero-length write still sends one byte; it is never read past the caller's buffer.
      RtlZeroMemory(data, length);
      // Copies the caller's Length, not the adjusted one: for 0 nothing is copied and the zeroed
      // byte goes out. The caller may reuse its buffer as soon as this routine returns.
      RtlCopyMemory(data, Buffer, Length);
      status = WdfUsbTargetPipeFormatRequestForWrite(pipe, request, memory, nullptr);
      if (NT_SUCCESS(status)) {
        WdfRequestSetCompletionRoutine(request, EvtRequestWriteCompletionRoutine, Ext);
      }
    } else {
      status = WdfUsbTargetPipeFormatRequestForRead(pipe, request, memory, nullptr);
      if (NT_SUCCESS(status)) {
        WdfRequestSetCompletionRoutine(request, EvtRequestReadCompletionRoutine, Ext);
      }
    }
  }
  if (NT_SUCCESS(status)) status = WdfRequestAllocateTimer(request);
  if (!NT_SUCCESS(status)) {
    // Deleting the request also frees the memory object if it was created, since that is its
    // child.
    WdfObjectDelete(request);
    return status;
  }
  *Transfer = request;
  return STATUS_SUCCESS;
}

// Takes over the request: after either outcome the caller must not touch it. PipeIndex has to be
// the one the request was built for.
NTSTATUS SerialUSB_SendTransfer(PSERIAL_DEVICE_EXTENSION Ext, ULONG PipeIndex,
                                WDFREQUEST Transfer) {
  // Set before the send, because the completion routine may run before WdfRequestSend returns and
  // a later store would overwrite its change.
  if (PipeIndex == PIPE_BULK_IN) Ext->BulkInPending = TRUE;
  if (!WdfRequestSend(Transfer, WdfUsbTargetPipeGetIoTarget(Ext->Pipes[PipeIndex]),
                      WDF_NO_SEND_OPTIONS)) {
    // The status lives in the request, so it is read before the delete.
    const NTSTATUS status = WdfRequestGetStatus(Transfer);
    if (PipeIndex == PIPE_BULK_IN) Ext->BulkInPending = FALSE;
    WdfObjectDelete(Transfer);
    return status;
  }
  // Says only that the request was sent; the transfer's own result reaches the completion routine.
  return STATUS_SUCCESS;
}

NTSTATUS SerialUSB_AsyncTransfer(PSERIAL_DEVICE_EXTENSION Ext, ULONG PipeIndex, PVOID Buffer,
                                 ULONG Length, ULONG Tag) {
  WDFREQUEST transfer = nullptr;
  const NTSTATUS status = SerialUSB_BuildTransfer(Ext, PipeIndex, Buffer, Length, Tag, &transfer);
  if (transfer != nullptr) return SerialUSB_SendTransfer(Ext, PipeIndex, transfer);
  // No read is outstanding, whatever the caller claimed.
  if (PipeIndex == PIPE_BULK_IN) Ext->BulkInPending = FALSE;
  return status;
}

NTSTATUS SerialUSB_ReadBulk(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                            PULONG BytesRead) {
  // Cleared first so that the early returns also report 0 bytes.
  if (BytesRead != nullptr) *BytesRead = 0;
  if (Buffer == nullptr) return STATUS_NO_MEMORY;
  return PipeTransferSynchronously(Ext->Pipes[PIPE_BULK_IN], TRUE, Buffer, Length, BytesRead);
}

NTSTATUS SerialUSB_ReadInterrupt(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                 PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  if (Buffer == nullptr) return STATUS_NO_MEMORY;
  return PipeTransferSynchronously(Ext->Pipes[PIPE_INTERRUPT_IN], TRUE, Buffer, Length, BytesRead);
}

NTSTATUS SerialUSB_WriteBulk(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length) {
  // Unlike the asynchronous path, which turns an empty write into one zero byte, this one refuses
  // it.
  if (Buffer == nullptr || Length == 0) return STATUS_INVALID_PARAMETER;
  return PipeTransferSynchronously(Ext->Pipes[PIPE_BULK_OUT], FALSE, Buffer, Length, nullptr);
}

NTSTATUS SerialUSB_ResetDataPipe(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN Upstream) {
  // Chip types below this one are turned away before any request is sent.
  if (Ext->DriverType < DRIVER_TYPE_VX4810QN) return STATUS_NOT_SUPPORTED;
  return VXUSB_VENDOR_SET(Ext, "ResetDataPipe", kClassicRegisterRequest, Upstream ? 0x0909 : 0x0808,
                          0, TRUE);
}
