// Vendor reads and writes of the chip command layer, with the outcome rules every one of them
// applies: a gone device is marked and cleaned up, counted failures recycle the port.
#include "chip/chip.h"
#include "frame/frame.h"

namespace {

// Sends a vendor request whose data stage, if any, wraps Data; records it in the trace under
// its label and applies the outcome rules.
NTSTATUS SendVendorRequest(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR RequestType,
                           UCHAR Request, USHORT Value, USHORT Index, PVOID Data, USHORT Length,
                           BOOLEAN CountFailures, PULONG Transferred) {
  // Stays null when Length is 0; the transfer then has no data stage and there is nothing to
  // delete afterwards.
  WDFMEMORY memory = nullptr;
  if (Length != 0) {
    // The memory object wraps Data without copying it, so the buffer stays the caller's. A failure
    // here returns before anything is sent: it is not traced, and the outcome rules do not count
    // it.
    NTSTATUS status = WdfMemoryCreatePreallocated(WDF_NO_OBJECT_ATTRIBUTES, Data, Length, &memory);
    if (!NT_SUCCESS(status)) return status;
  }
  WDF_USB_CONTROL_SETUP_PACKET packet;
  SerialBuildSetupPacket(&packet, RequestType, Request, Value, Index, Length);
  NTSTATUS status =
      UsbTargetDeviceSendControlTransfer(Ext->UsbDevice, &packet, memory, Transferred);
  SerialTraceDevice(Ext->DeviceInstanceNumber,
                    NT_SUCCESS(status) ? TraceLevelDetail : TraceLevelError, TraceAreaVendor,
                    "%s: %02X %02X %04X %04X %u -> 0x%08X", Label != nullptr ? Label : "?",
                    RequestType, Request, Value, Index, Length, static_cast<ULONG>(status));
  // The rules act on the extension alone; the caller still gets the transfer's own status, even
  // when the port has been recycled.
  SerialUSB_ApplyOutcomeRules(Ext, status, CountFailures);
  if (memory != nullptr) WdfObjectDelete(memory);
  return status;
}

}  // namespace

void SerialUSB_NoteDeviceGone(PSERIAL_DEVICE_EXTENSION Ext, NTSTATUS Status) {
  if (Status != STATUS_NO_SUCH_DEVICE) return;
  // Cleared before the cleanup call, so code run by the cleanup already sees the device as
  // disconnected.
  Ext->DeviceConnected = FALSE;
  SerialEvtDeviceContextCleanup(Ext->Device);
}

void SerialUSB_ApplyOutcomeRules(PSERIAL_DEVICE_EXTENSION Ext, NTSTATUS Status,
                                 BOOLEAN CountFailures) {
  // Applies to uncounted requests too, since CountFailures is tested only after it.
  SerialUSB_NoteDeviceGone(Ext, Status);
  if (!CountFailures) return;
  // Failures other than STATUS_UNSUCCESSFUL, a time-out for example, neither raise ErrorTimes nor
  // count as a success.
  if (Status == STATUS_UNSUCCESSFUL) {
    // Saturates at 0xFFFF, because wrapping to 0 would drop the count below the threshold of 3.
    // Starting from 0, the first two failures only count; the third makes it 3 and recycles the
    // port.
    if (Ext->ErrorTimes != 0xFFFF) ++Ext->ErrorTimes;
    if (Ext->ErrorTimes >= 3) SerialUSB_RecycleForFailures(Ext);
  } else if (NT_SUCCESS(Status)) {
    SerialUSB_NoteCountedSuccess(Ext);
  }
}

NTSTATUS VXUSB_VENDOR_GET(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request, USHORT Value,
                          USHORT Index, BOOLEAN CountFailures, PVOID Buffer, USHORT Length,
                          PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  // A null Buffer is accepted with Length 0, which sends a read without a data stage.
  if (Buffer == nullptr && Length != 0) return STATUS_NO_MEMORY;
  ULONG transferred = 0;
  NTSTATUS status = SendVendorRequest(Ext, Label, kRequestTypeVendorIn, Request, Value, Index,
                                      Buffer, Length, CountFailures, &transferred);
  // A failed read reports 0 bytes even if the transfer stored a partial count.
  if (BytesRead != nullptr) *BytesRead = NT_SUCCESS(status) ? transferred : 0;
  return status;
}

NTSTATUS VXUSB_VENDOR_SET(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request, USHORT Value,
                          USHORT Index, BOOLEAN CountFailures) {
  return SendVendorRequest(Ext, Label, kRequestTypeVendorOut, Request, Value, Index, nullptr, 0,
                           CountFailures, nullptr);
}

NTSTATUS VXUSB_VENDOR_WP_Data(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request,
                              USHORT Value, USHORT Index, const USHORT* Elements, USHORT Count,
                              BOOLEAN CountFailures) {
  // Must come before the copy, because the staging array has a fixed size: 767 elements fill it
  // exactly and 768 are refused. Null Elements pass only with Count 0.
  if (Count > kWpDataStagingSize || (Elements == nullptr && Count != 0)) {
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR staging[kWpDataStagingSize];
  RtlZeroMemory(staging, sizeof(staging));
  // Drops the high byte of each element: 0x1234, 0x00FF becomes 0x34, 0xFF. Count is therefore
  // both the number of elements read and the number of bytes sent.
  for (USHORT i = 0; i < Count; ++i) staging[i] = static_cast<UCHAR>(Elements[i] & 0xFF);
  return SendVendorRequest(Ext, Label, kRequestTypeVendorOut, Request, Value, Index, staging, Count,
                           CountFailures, nullptr);
}

NTSTATUS VXUSB_VENDOR_WP_Data_M1(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request,
                                 USHORT Value, USHORT Index, const UCHAR* Bytes, USHORT Count,
                                 BOOLEAN CountFailures) {
  if (Bytes == nullptr && Count != 0) return STATUS_INVALID_PARAMETER;
  // The cast is needed because the shared sender takes one non-const pointer for both directions;
  // with an OUT request type the buffer is the source of the data stage.
  return SendVendorRequest(Ext, Label, kRequestTypeVendorOut, Request, Value, Index,
                           const_cast<UCHAR*>(Bytes), Count, CountFailures, nullptr);
}

NTSTATUS VXUSB_VENDOR_WP_Data_M2(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request,
                                 USHORT Value, USHORT Index, const UCHAR* Bytes, USHORT Count,
                                 BOOLEAN CountFailures) {
  // Stricter than M1, which turns a Count of 0 into a request without a data stage; here that is
  // an invalid parameter.
  if (Bytes == nullptr || Count == 0) return STATUS_INVALID_PARAMETER;
  return VXUSB_VENDOR_WP_Data_M1(Ext, Label, Request, Value, Index, Bytes, Count, CountFailures);
}

// Turns a short but successful transfer into an error: with Needed 2, one byte gives
// STATUS_DEVICE_PROTOCOL_ERROR, while two or more keep the success. A status that is already a
// failure passes through unchanged.
NTSTATUS SerialUSB_RequireLength(NTSTATUS Status, ULONG Transferred, ULONG Needed) {
  return NT_SUCCESS(Status) && Transferred < Needed ? STATUS_DEVICE_PROTOCOL_ERROR : Status;
}
