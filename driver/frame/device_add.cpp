// Device creation: one framework device per attached chip, with its name, queues, timers, DPC
// objects, WMI instances and external names.
#include "frame/device_setup.h"
#include "serial/serial.h"
#include "vendor/vendor.h"

namespace {

// A size in bytes: the name buffer holds 256 / sizeof(WCHAR) = 128 characters, its terminator
// included.
constexpr USHORT kDeviceNameBytes = 256;
constexpr ULONG kDriverDefaultTxFifo = 0;

// Works on DeviceInit only, so it has to run before the device is created. The framework copies
// both structures, which is why they can live on this stack frame.
void SetInitCallbacks(PWDFDEVICE_INIT DeviceInit) {
  WDF_PNPPOWER_EVENT_CALLBACKS pnpPower;
  WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnpPower);
  pnpPower.EvtDeviceD0Entry = SerialEvtDeviceD0Entry;
  pnpPower.EvtDeviceD0Exit = SerialEvtDeviceD0Exit;
  pnpPower.EvtDeviceSelfManagedIoRestart = SerialEvtDeviceSelfManagedIoRestart;
  pnpPower.EvtDevicePrepareHardware = SerialEvtPrepareHardware;
  pnpPower.EvtDeviceReleaseHardware = SerialEvtReleaseHardware;
  WdfDeviceInitSetPnpPowerEventCallbacks(DeviceInit, &pnpPower);

  WDF_FILEOBJECT_CONFIG fileConfig;
  WDF_FILEOBJECT_CONFIG_INIT(&fileConfig, SerialEvtDeviceFileCreate, SerialEvtFileClose,
                             WDF_NO_EVENT_CALLBACK);
  WDF_OBJECT_ATTRIBUTES fileAttributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&fileAttributes);
  // Takes file objects out of the device-wide callback lock that the device attributes ask for
  // later, so create and close callbacks are not serialized with the queue callbacks.
  fileAttributes.SynchronizationScope = WdfSynchronizationScopeNone;
  WdfDeviceInitSetFileObjectConfig(DeviceInit, &fileConfig, &fileAttributes);
}

NTSTATUS AssignPreprocessing(PWDFDEVICE_INIT DeviceInit) {
  struct Entry {
    PFN_WDFDEVICE_WDM_IRP_PREPROCESS Routine;
    UCHAR MajorFunction;
  };
  // The framework hands these requests to the routines as raw WDM IRPs before its own handling. A
  // read therefore meets SerialWdmFileRead first and can reach SerialEvtIoRead only if that
  // routine passes it on.
  const Entry entries[] = {
      {SerialFlush, IRP_MJ_FLUSH_BUFFERS},
      {SerialQueryInformationFile, IRP_MJ_QUERY_INFORMATION},
      {SerialQueryInformationFile, IRP_MJ_SET_INFORMATION},
      {SerialWdmCleanup, IRP_MJ_CLEANUP},
      {SerialWdmFileRead, IRP_MJ_READ},
  };
  for (const Entry& entry : entries) {
    // A null list with count 0 registers the routine for every minor function of the major code.
    NTSTATUS status = WdfDeviceInitAssignWdmIrpPreprocessCallback(DeviceInit, entry.Routine,
                                                                  entry.MajorFunction, nullptr, 0);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

// Names the device "\Device\VornelixSerial<n>" with the next free number and creates it.
NTSTATUS CreateNamedDevice(PWDFDEVICE_INIT* DeviceInit, PWDF_OBJECT_ATTRIBUTES Attributes,
                           WDFDEVICE* Device, ULONG* Number) {
  // Each pass uses up a number, even when it fails, so numbers can have gaps but are not handed
  // out twice during one load. With the counter at 0 and the name ending in 0 already taken, the
  // first pass collides, the second creates the device as 1, and the counter stands at 2.
  for (;;) {
    const ULONG n = SerialDeviceCount++;
    WCHAR nameBuffer[kDeviceNameBytes / sizeof(WCHAR)];
    UNICODE_STRING name;
    RtlInitEmptyUnicodeString(&name, nameBuffer, sizeof(nameBuffer));
    NTSTATUS status = RtlUnicodeStringPrintf(&name, u"%ws%d", u"\\Device\\VornelixSerial", n);
    if (!NT_SUCCESS(status)) return status;
    status = WdfDeviceInitAssignName(*DeviceInit, &name);
    if (!NT_SUCCESS(status)) return status;
    status = WdfDeviceCreate(DeviceInit, Attributes, Device);
    // After a name collision the framework leaves DeviceInit usable, so the next pass can assign
    // another name to it. Any other failure ends the loop and goes to the caller.
    if (status == STATUS_OBJECT_NAME_COLLISION) continue;
    *Number = n;
    return status;
  }
}

// Needs Ext->Device to be set. The queues are children of the device, so those already created go
// away with it when a later one fails.
NTSTATUS CreateQueues(PSERIAL_DEVICE_EXTENSION Ext) {
  WDF_IO_QUEUE_CONFIG config;
  // Parallel dispatch presents new requests while earlier ones are still pending, so a read
  // waiting for characters does not hold back writes or control requests.
  WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&config, WdfIoQueueDispatchParallel);
  config.EvtIoRead = SerialEvtIoRead;
  config.EvtIoWrite = SerialEvtIoWrite;
  config.EvtIoDeviceControl = SerialEvtIoDeviceControl;
  config.EvtIoInternalDeviceControl = SerialEvtIoInternalDeviceControl;
  config.EvtIoStop = SerialEvtIoStop;
  config.EvtIoResume = SerialEvtIoResume;
  config.EvtIoCanceledOnQueue = SerialEvtCanceledOnQueue;
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  WDFQUEUE defaultQueue;
  NTSTATUS status = WdfIoQueueCreate(Ext->Device, &config, &attributes, &defaultQueue);
  if (!NT_SUCCESS(status)) return status;

  WDFQUEUE* manualQueues[] = {&Ext->ReadQueue, &Ext->WriteQueue, &Ext->MaskQueue, &Ext->PurgeQueue};
  for (WDFQUEUE* queue : manualQueues) {
    // Initializing again on each pass clears the read, write and control handlers left from the
    // default queue. A manual queue just holds requests until the driver retrieves them.
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchManual);
    config.EvtIoStop = SerialEvtIoStop;
    config.EvtIoResume = SerialEvtIoResume;
    config.EvtIoCanceledOnQueue = SerialEvtCanceledOnQueue;
    status = WdfIoQueueCreate(Ext->Device, &config, WDF_NO_OBJECT_ATTRIBUTES, queue);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

void SetPnpCapabilities(WDFDEVICE Device) {
  WDF_DEVICE_PNP_CAPABILITIES capabilities;
  WDF_DEVICE_PNP_CAPABILITIES_INIT(&capabilities);
  // Together with SurpriseRemovalOK this tells Windows that the device may be unplugged without
  // being stopped first.
  capabilities.Removable = WdfTrue;
  capabilities.SurpriseRemovalOK = WdfTrue;
  capabilities.EjectSupported = WdfFalse;
  WdfDeviceSetPnpCapabilities(Device, &capabilities);
}

}  // namespace

// Everything set through DeviceInit must come before CreateNamedDevice, because successful
// creation consumes it; the context exists only afterwards. Once the device exists, a failing step
// can simply return its status: the framework then deletes the device, and
// SerialEvtDeviceContextCleanup undoes the naming.
NTSTATUS SerialEvtDeviceAdd(WDFDRIVER Driver, PWDFDEVICE_INIT DeviceInit) {
  PAGED_CODE();
  // Applies the device's security descriptor also to opens that carry a further path after the
  // device name.
  WdfDeviceInitSetCharacteristics(DeviceInit, FILE_DEVICE_SECURE_OPEN, TRUE);
  // Full access for the system, read, write and execute for administrators, read and write for
  // everyone, and read for restricted code.
  UNICODE_STRING sddl =
      RTL_CONSTANT_STRING(u"D:P(A;;GA;;;SY)(A;;GRGWGX;;;BA)(A;;GRGW;;;WD)(A;;GR;;;RC)");
  NTSTATUS status = WdfDeviceInitAssignSDDLString(DeviceInit, &sddl);
  if (!NT_SUCCESS(status)) return status;
  // Allows one open handle at a time; a second open fails until the first is closed.
  WdfDeviceInitSetExclusive(DeviceInit, TRUE);
  WdfDeviceInitSetDeviceType(DeviceInit, FILE_DEVICE_SERIAL_PORT);

  WDF_OBJECT_ATTRIBUTES requestAttributes;
  // Gives each framework request of this device its own REQUEST_CONTEXT, allocated along with the
  // request.
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&requestAttributes, REQUEST_CONTEXT);
  WdfDeviceInitSetRequestAttributes(DeviceInit, &requestAttributes);
  SetInitCallbacks(DeviceInit);
  status = AssignPreprocessing(DeviceInit);
  if (!NT_SUCCESS(status)) return status;

  WDF_OBJECT_ATTRIBUTES deviceAttributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&deviceAttributes, SERIAL_DEVICE_EXTENSION);
  deviceAttributes.EvtCleanupCallback = SerialEvtDeviceContextCleanup;
  // Child objects such as the queues inherit this level and the device scope below, so their
  // callbacks run at PASSIVE_LEVEL and one at a time.
  deviceAttributes.ExecutionLevel = WdfExecutionLevelPassive;
  deviceAttributes.SynchronizationScope = WdfSynchronizationScopeDevice;
  WDFDEVICE device;
  ULONG number = 0;
  status = CreateNamedDevice(&DeviceInit, &deviceAttributes, &device, &number);
  if (!NT_SUCCESS(status)) return status;

  PSERIAL_DEVICE_EXTENSION ext = SerialGetDeviceExtension(device);
  ext->DeviceInstanceNumber = number;
  ext->BulkInMaxPacketSize = 64;
  ext->ProductStringIndex = 2;
  ext->SerialNumberStringIndex = 3;
  SerialInitIdentityStrings(ext);
  ext->SelectiveSuspendIdleSeconds = 10;
  ext->bIsCreatFileAvailable = TRUE;

  // Only the version is recorded here: the chip type is not known before start-up, where the
  // Windows 8 check runs.
  SerialRecordOsVersion(ext);

  ext->DeviceConnected = TRUE;
  ext->DriverObject = WdfDriverWdmGetDriverObject(Driver);
  ext->RegistryPath = WdfDriverGetRegistryPath(Driver);
  SetPnpCapabilities(device);
  ext->DeviceObject = WdfDeviceWdmGetDeviceObject(device);
  // CreateQueues reads this handle from the context, so it must be stored before that call.
  ext->Device = device;
  ext->CreatedSymbolicLink = FALSE;
  ext->DeviceIsOpened = FALSE;
  ext->TxFifoAmount = kDriverDefaultTxFifo;
  // Both locks must be ready before the queues, timers and DPC objects exist, since their
  // callbacks take PortLock.
  KeInitializeSpinLock(&ext->PortLock);
  KeInitializeSpinLock(&ext->RxBufferLock);

  status = CreateQueues(ext);
  if (!NT_SUCCESS(status)) return status;
  status = SerialCreateTimersAndDpcs(ext);
  if (!NT_SUCCESS(status)) return status;
  status = SerialWmiRegistration(device);
  if (!NT_SUCCESS(status)) return status;
  status = SerialDoExternalNaming(ext);
  if (!NT_SUCCESS(status)) return status;
  // Comes last so that a failure above leaves IsCountedSerialPort at its zero-filled FALSE and
  // clean-up does not lower a count that was never raised. The increment is interlocked because
  // all serial drivers in the system share SerialCount.
  if (!ext->bIsRestartUSB_symbolicLinkName) {
    InterlockedIncrement(
        reinterpret_cast<LONG volatile*>(&IoGetConfigurationInformation()->SerialCount));
    ext->IsCountedSerialPort = TRUE;
  }
  return STATUS_SUCCESS;
}
