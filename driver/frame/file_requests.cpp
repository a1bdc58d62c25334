// The file requests the driver answers itself before the framework sees them: clean-up, flush and
// the file information classes.
#include "chip/chip.h"
#include "frame/frame.h"
#include "serial/serial.h"

namespace {

constexpr ULONG kCleanupDelayUs = 30 * 1000;

NTSTATUS CompleteIrp(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

}  // namespace

NTSTATUS SerialWdmCleanup(WDFDEVICE Device, PIRP Irp) {
  PAGED_CODE();
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  // Later chip types are given time to finish the last characters before the requests go.
  if (ext->DriverType > DRIVER_TYPE_VX4810QP) KeDelay_ms_us(kCleanupDelayUs, "clean-up");
  // On an exclusive device the close only comes once every request of the handle is done, so
  // pending reads and waits are ended here whatever the chip type.
  SerialPurgePendingRequests(ext);
  (void)CompleteIrp(Irp, STATUS_SUCCESS, 0);
  return STATUS_SUCCESS;
}

NTSTATUS SerialFlush(WDFDEVICE Device, PIRP Irp) {
  PAGED_CODE();
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  // Returns once every write the queue delivered is completed; waiting writes stay queued.
  WdfIoQueueStopSynchronously(ext->WriteQueue);
  WdfIoQueueStart(ext->WriteQueue);
  (void)CompleteIrp(Irp, STATUS_SUCCESS, 0);
  return STATUS_SUCCESS;
}

NTSTATUS SerialQueryInformationFile(WDFDEVICE Device, PIRP Irp) {
  PAGED_CODE();
  UNREFERENCED_PARAMETER(Device);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  // Query and set information carry the length and the class at the same place.
  const ULONG length = stack->Parameters.QueryFile.Length;
  PVOID buffer = Irp->AssociatedIrp.SystemBuffer;
  switch (stack->Parameters.QueryFile.FileInformationClass) {
    case FileStandardInformation:
      if (length < sizeof(FILE_STANDARD_INFORMATION)) {
        return CompleteIrp(Irp, STATUS_BUFFER_TOO_SMALL, 0);
      }
      RtlZeroMemory(buffer, sizeof(FILE_STANDARD_INFORMATION));
      return CompleteIrp(Irp, STATUS_SUCCESS, sizeof(FILE_STANDARD_INFORMATION));
    case FilePositionInformation:
      if (length < sizeof(FILE_POSITION_INFORMATION)) {
        return CompleteIrp(Irp, STATUS_BUFFER_TOO_SMALL, 0);
      }
      static_cast<PFILE_POSITION_INFORMATION>(buffer)->CurrentByteOffset.QuadPart = 0;
      return CompleteIrp(Irp, STATUS_SUCCESS, sizeof(FILE_POSITION_INFORMATION));
    default:
      return CompleteIrp(Irp, STATUS_INVALID_PARAMETER, 0);
  }
}
