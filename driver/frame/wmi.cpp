// The five standard serial WMI instances of the port: registration and their query answers.
#include "frame/device_setup.h"
#include "serial/serial.h"

namespace {

// Published GUIDs of the standard serial WMI classes.
constexpr GUID kPortNameGuid = {
    0xA0EC11A8, 0xB16C, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};
// The five GUIDs name WMI classes that clients already look up, so a changed byte makes the class
// disappear for them while registration still succeeds.
constexpr GUID kCommInfoGuid = {
    0xEDB16A62, 0xB16C, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};
constexpr GUID kHardwareConfigurationGuid = {
    0x270B9B86, 0xB16D, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};
constexpr GUID kPerformanceInformationGuid = {
    0x56415ACC, 0xB16D, 0x11D1, {0xBD, 0x98, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0x2D}};
constexpr GUID kCommPropertiesGuid = {
    0x8209EC2A, 0x2D6B, 0x11D2, {0xBA, 0x49, 0x00, 0xA0, 0xC9, 0x06, 0x29, 0x10}};

PSERIAL_DEVICE_EXTENSION InstanceContext(WDFWMIINSTANCE Instance) {
  return SerialGetDeviceExtension(WdfWmiInstanceGetDevice(Instance));
}

// Copies a fixed block, or reports the size needed.
NTSTATUS AnswerBlock(const void* Block, ULONG Size, ULONG OutBufferSize, PVOID OutBuffer,
                     PULONG BufferUsed) {
  *BufferUsed = Size;
  // BufferUsed is set before this test so that a caller with too small a buffer learns the full
  // size. A 16-byte buffer for the 24-byte performance block gets 24 back and no data.
  if (OutBufferSize < Size) return STATUS_BUFFER_TOO_SMALL;
  RtlCopyMemory(OutBuffer, Block, Size);
  return STATUS_SUCCESS;
}

// Answers with a counted string: a USHORT byte length, then the characters. BufferUsed stays 0
// when the name can't be read, and covers prefix and name otherwise, so a name of 8 bytes needs
// 10.
NTSTATUS QueryPortName(WDFWMIINSTANCE Instance, ULONG OutBufferSize, PVOID OutBuffer,
                       PULONG BufferUsed) {
  WCHAR name[128];
  // In bytes, not characters: 256 going in as the room in name, then the length SerialReadPortName
  // leaves there.
  USHORT size = sizeof(name);
  *BufferUsed = 0;
  NTSTATUS status = SerialReadPortName(WdfWmiInstanceGetDevice(Instance), name, &size);
  if (!NT_SUCCESS(status)) return status;
  *BufferUsed = size + sizeof(USHORT);
  if (OutBufferSize < *BufferUsed) return STATUS_BUFFER_TOO_SMALL;
  auto* out = static_cast<PUCHAR>(OutBuffer);
  RtlCopyMemory(out, &size, sizeof(USHORT));
  RtlCopyMemory(out + sizeof(USHORT), name, size);
  return STATUS_SUCCESS;
}

NTSTATUS QueryCommInfo(WDFWMIINSTANCE Instance, ULONG OutBufferSize, PVOID OutBuffer,
                       PULONG BufferUsed) {
  const PSERIAL_DEVICE_EXTENSION ext = InstanceContext(Instance);
  return AnswerBlock(&ext->WmiCommData, sizeof(ext->WmiCommData), OutBufferSize, OutBuffer,
                     BufferUsed);
}

NTSTATUS QueryHardwareConfiguration(WDFWMIINSTANCE Instance, ULONG OutBufferSize, PVOID OutBuffer,
                                    PULONG BufferUsed) {
  const PSERIAL_DEVICE_EXTENSION ext = InstanceContext(Instance);
  return AnswerBlock(&ext->WmiHwData, sizeof(ext->WmiHwData), OutBufferSize, OutBuffer, BufferUsed);
}

// ReceiveByte and the line-error paths keep these counters running; a query only copies them, and
// SerialClearStatistics sets them back to zero.
NTSTATUS QueryPerformanceInformation(WDFWMIINSTANCE Instance, ULONG OutBufferSize, PVOID OutBuffer,
                                     PULONG BufferUsed) {
  const PSERIAL_DEVICE_EXTENSION ext = InstanceContext(Instance);
  return AnswerBlock(&ext->WmiPerfData, sizeof(ext->WmiPerfData), OutBufferSize, OutBuffer,
                     BufferUsed);
}

// Unlike the other blocks, this one is rebuilt in the device extension on each query, so it shows
// the current BufferSize and SupportedBauds.
NTSTATUS QueryCommProperties(WDFWMIINSTANCE Instance, ULONG OutBufferSize, PVOID OutBuffer,
                             PULONG BufferUsed) {
  const PSERIAL_DEVICE_EXTENSION ext = InstanceContext(Instance);
  SerialGetProperties(ext, &ext->WmiCommProperties.Properties);
  // SerialGetProperties clears and fills only the 64 bytes of Properties, so the last 4 of the 68
  // are set here.
  ext->WmiCommProperties.Trailer = 0;
  return AnswerBlock(&ext->WmiCommProperties, sizeof(ext->WmiCommProperties), OutBufferSize,
                     OutBuffer, BufferUsed);
}

struct WmiEntry {
  const GUID* Guid;
  // The framework turns away a query with a smaller buffer before Query runs. It is 0 for the port
  // name, whose length varies, so QueryPortName does its own check.
  ULONG MinInstanceBufferSize;
  PFN_WDF_WMI_INSTANCE_QUERY_INSTANCE Query;
};

constexpr WmiEntry kInstances[] = {
    {&kPortNameGuid, 0, QueryPortName},
    {&kCommInfoGuid, sizeof(SERIAL_WMI_COMM_DATA), QueryCommInfo},
    {&kHardwareConfigurationGuid, sizeof(SERIAL_WMI_HW_DATA), QueryHardwareConfiguration},
    {&kPerformanceInformationGuid, sizeof(SERIAL_WMI_PERF_DATA), QueryPerformanceInformation},
    {&kCommPropertiesGuid, sizeof(SERIAL_COMMPROP_BLOCK), QueryCommProperties},
};

}  // namespace

// Creates one instance per row of kInstances and stops at the first failure. Instances made before
// it belong to the device and go away with it.
NTSTATUS SerialWmiRegistration(WDFDEVICE Device) {
  PAGED_CODE();
  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(Device);
  // Done before any instance exists, so that no query can read counters that were not yet zeroed.
  RtlZeroMemory(&ext->WmiPerfData, sizeof(ext->WmiPerfData));
  for (const WmiEntry& entry : kInstances) {
    WDF_WMI_PROVIDER_CONFIG provider;
    WDF_WMI_PROVIDER_CONFIG_INIT(&provider, entry.Guid);
    provider.MinInstanceBufferSize = entry.MinInstanceBufferSize;
    WDF_WMI_INSTANCE_CONFIG instance;
    // Passing a provider configuration makes the framework create the provider along with the
    // instance, so no provider handle is kept.
    WDF_WMI_INSTANCE_CONFIG_INIT_PROVIDER_CONFIG(&instance, &provider);
    // Registers the instance as part of its creation; otherwise a separate WdfWmiInstanceRegister
    // call would be needed.
    instance.Register = TRUE;
    instance.EvtWmiInstanceQueryInstance = entry.Query;
    WDFWMIINSTANCE created;
    NTSTATUS status = WdfWmiInstanceCreate(Device, &instance, WDF_NO_OBJECT_ATTRIBUTES, &created);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}
