// The VX519X multi-time-programmable memory: its visible and hidden areas, reads, writes, erase.
// Every range is checked in 32-bit arithmetic before anything is sent.
#include "chip/buffer_words.h"
#include "chip/chip.h"
#include "frame/trace.h"

namespace {

constexpr UCHAR kMtpReadOrWrite = 0x82;
constexpr UCHAR kMtpErase = 0x83;
constexpr UCHAR kHiddenReadOrWrite = 0x7D;
// Element write buffers: the address word and an unused word come before the elements.
constexpr ULONG kElementHeader = 4;
constexpr ULONG kElementLimit = kWpDataStagingSize;
// Byte write buffers: the address word comes before the data.
constexpr ULONG kByteHeader = 2;

struct MtpArea {
  ULONG first;
  ULONG last;  // inclusive
};
constexpr MtpArea kVisible = {0, kMtpLastVisibleAddress};
constexpr MtpArea kHidden = {kMtpFirstHiddenAddress, kMtpLastHiddenAddress};
constexpr MtpArea kWhole = {0, kMtpLastHiddenAddress};

// TRUE when Count bytes from Address lie in the area (Count 0: Address itself does).
bool Fits(const MtpArea& area, ULONG Address, ULONG Count) {
  if (Address < area.first || Address > area.last) return false;
  return Count <= area.last + 1 - Address;
}

NTSTATUS Read(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request, const MtpArea& area,
              PVOID Buffer, ULONG Length, PULONG BytesRead) {
  if (BytesRead != nullptr) *BytesRead = 0;
  if (Buffer == nullptr) return STATUS_NO_MEMORY;
  NTSTATUS status = SerialCheckReadLength(Length);
  if (!NT_SUCCESS(status)) return status;
  const USHORT address = SerialBufferWord(Buffer, Length, 0);
  if (!Fits(area, address, 0)) return STATUS_INVALID_PARAMETER;
  return VXUSB_VENDOR_GET(Ext, Label, Request, address, 0, TRUE, Buffer,
                          static_cast<USHORT>(Length), BytesRead);
}

// Element writes: (Length / 2) - 2 elements, 1 to kElementLimit, all inside the area.
NTSTATUS WriteElements(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, UCHAR Request,
                       const MtpArea& area, PVOID Buffer, ULONG Length) {
  if (Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  if (Length < kElementHeader + 2) return STATUS_INVALID_PARAMETER;
  const ULONG count = Length / 2 - 2;
  const USHORT address = SerialBufferWord(Buffer, Length, 0);
  if (count > kElementLimit || !Fits(area, address, count)) return STATUS_INVALID_PARAMETER;
  const auto* elements =
      reinterpret_cast<const USHORT*>(static_cast<PUCHAR>(Buffer) + kElementHeader);
  return VXUSB_VENDOR_WP_Data(Ext, Label, Request, address, 0, elements, static_cast<USHORT>(count),
                              TRUE);
}

// Byte writes into the visible area: Length - 2 data bytes; MinimumCount is 0 (M1) or 1 (M2).
NTSTATUS WriteBytes(PSERIAL_DEVICE_EXTENSION Ext, PCSTR Label, PVOID Buffer, ULONG Length,
                    ULONG MinimumCount,
                    NTSTATUS (*Send)(PSERIAL_DEVICE_EXTENSION, PCSTR, UCHAR, USHORT, USHORT,
                                     const UCHAR*, USHORT, BOOLEAN)) {
  if (Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  if (Length < kByteHeader + MinimumCount) return STATUS_INVALID_PARAMETER;
  const ULONG count = Length - kByteHeader;
  const USHORT address = SerialBufferWord(Buffer, Length, 0);
  if (!Fits(kVisible, address, count)) return STATUS_INVALID_PARAMETER;
  return Send(Ext, Label, kMtpReadOrWrite, address, 0, static_cast<PUCHAR>(Buffer) + kByteHeader,
              static_cast<USHORT>(count), TRUE);
}

NTSTATUS EraseOne(PSERIAL_DEVICE_EXTENSION Ext, ULONG Address) {
  return VXUSB_VENDOR_SET(Ext, "MTP erase", kMtpErase, static_cast<USHORT>(Address), 0, TRUE);
}

// The erase forms' address: the buffer's address word, which must lie in the visible area.
NTSTATUS EraseAddress(PVOID Buffer, ULONG Length, PULONG Address) {
  if (Buffer == nullptr || Length == 0) return STATUS_INVALID_PARAMETER;
  *Address = SerialBufferWord(Buffer, Length, 0);
  return Fits(kVisible, *Address, 0) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

}  // namespace

NTSTATUS VX519X_USB_Vendor_MTP_Read(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                    PULONG BytesRead) {
  return Read(Ext, "MTP read", kMtpReadOrWrite, kWhole, Buffer, Length, BytesRead);
}

NTSTATUS VX519X_USB_HIDDEN_MTP_Read(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length,
                                    PULONG BytesRead) {
  return Read(Ext, "hidden MTP read", kHiddenReadOrWrite, kHidden, Buffer, Length, BytesRead);
}

NTSTATUS VX519X_USB_Vendor_MTP_Write(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length) {
  return WriteElements(Ext, "MTP write", kMtpReadOrWrite, kVisible, Buffer, Length);
}

NTSTATUS VX519X_USB_HIDDEN_MTP_Write(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length) {
  return WriteElements(Ext, "hidden MTP write", kHiddenReadOrWrite, kHidden, Buffer, Length);
}

NTSTATUS VX519X_USB_Vendor_MTP_Write_M1(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length) {
  return WriteBytes(Ext, "MTP write M1", Buffer, Length, 0, VXUSB_VENDOR_WP_Data_M1);
}

NTSTATUS VX519X_USB_Vendor_MTP_Write_M2(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length) {
  return WriteBytes(Ext, "MTP write M2", Buffer, Length, 1, VXUSB_VENDOR_WP_Data_M2);
}

// The whole visible area, address by address; the first failure ends the erase.
NTSTATUS VX519X_USB_Vendor_MTP_Erase(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length) {
  ULONG gate = 0;
  NTSTATUS status = EraseAddress(Buffer, Length, &gate);
  if (!NT_SUCCESS(status)) return status;
  for (ULONG address = kVisible.first; address <= kVisible.last; ++address) {
    status = EraseOne(Ext, address);
    if (!NT_SUCCESS(status)) {
      SerialTraceDevice(Ext->DeviceInstanceNumber, TraceLevelError, TraceAreaVendor,
                        "MTP erase stopped at address %u: 0x%08X", address,
                        static_cast<ULONG>(status));
      return status;
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS VX519X_USB_Vendor_MTP_Erase_M1(PSERIAL_DEVICE_EXTENSION Ext, PVOID Buffer, ULONG Length) {
  ULONG address = 0;
  NTSTATUS status = EraseAddress(Buffer, Length, &address);
  if (!NT_SUCCESS(status)) return status;
  return EraseOne(Ext, address);
}
