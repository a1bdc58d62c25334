// Routines of the driver frame: entry, device creation and naming, registry readers, clean-up,
// USB start-up and chip identification.
#pragma once

#include "frame/device_context.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
void SerialEvtDriverContextCleanup(WDFOBJECT Driver);
NTSTATUS SerialEvtDeviceAdd(WDFDRIVER Driver, PWDFDEVICE_INIT DeviceInit);
void SerialEvtDeviceContextCleanup(WDFOBJECT Device);

// Next device number; read and post-incremented once per naming attempt.
extern ULONG SerialDeviceCount;

// ---- Naming ----
NTSTATUS SerialDoExternalNaming(PSERIAL_DEVICE_EXTENSION Ext);
void SerialUndoExternalNaming(PSERIAL_DEVICE_EXTENSION Ext);

// ---- Registry readers ----
using QueryRegistryValuesRoutine = NTSTATUS (*)(ULONG, PCWSTR, PRTL_QUERY_REGISTRY_TABLE, PVOID,
                                                PVOID);
// RtlQueryRegistryValuesEx when the system has it, else RtlQueryRegistryValues.
QueryRegistryValuesRoutine SerialQueryRegistryRoutine();
// One DWORD from the device key; FALSE (value 0) when the key or the value cannot be read.
BOOLEAN SerialGetRegistryKeyValue(WDFDEVICE Device, PCWSTR Name, PULONG Value);
// "PortName" and "SymbolicName" from the device key into Buffer. Size holds the capacity in bytes
// on entry and the string's byte length on return; the string is NUL-terminated. A string that
// does not fit with its terminator fails with STATUS_UNSUCCESSFUL.
NTSTATUS SerialReadPortName(WDFDEVICE Device, PWCHAR Buffer, PUSHORT Size);
NTSTATUS SerialReadSymbolicName(WDFDEVICE Device, PWCHAR Buffer, PUSHORT Size);
// The COM number of a port name: the 1 to 3 decimal digits after "COM"; 0 for any other form.
ULONG SerialComNumberFromPortName(PCUNICODE_STRING PortName);

// ---- Framework objects of the device ----
NTSTATUS SerialCreateTimersAndDpcs(PSERIAL_DEVICE_EXTENSION Ext);
void SerialDrainTimersAndDpcs(PSERIAL_DEVICE_EXTENSION Ext);
NTSTATUS SerialWmiRegistration(WDFDEVICE Device);

// ---- Operating system version ----
// Records the running system's version in the device context.
void SerialRecordOsVersion(PSERIAL_DEVICE_EXTENSION Ext);
// Sets QNonWin810 when the system build number is 8000 or more.
void SerialDetectWin8Build(PSERIAL_DEVICE_EXTENSION Ext);

// ---- Hardware preparation and release ----
NTSTATUS SerialEvtPrepareHardware(WDFDEVICE Device, WDFCMRESLIST ResourcesRaw,
                                  WDFCMRESLIST ResourcesTranslated);
NTSTATUS SerialEvtReleaseHardware(WDFDEVICE Device, WDFCMRESLIST ResourcesTranslated);
NTSTATUS SerialUSB_SelectInterfaces(WDFDEVICE Device);
NTSTATUS SerialUSB_SelectInterfaces2(WDFDEVICE Device);
NTSTATUS SerialUSB_StartDevice(WDFDEVICE Device);
void VX4810Q_CheckVX4810QR_B300(PSERIAL_DEVICE_EXTENSION Ext);
void VX4810Q_CheckVX4810QRType(WDFDEVICE Device);
BOOLEAN SerialUSB_IsEEPROM5E2A(WDFDEVICE Device);
NTSTATUS SerialUSB_InitHW(WDFDEVICE Device);
NTSTATUS SerialUSB_ConfigContReader(PSERIAL_DEVICE_EXTENSION Ext);
NTSTATUS SerialUSB_ControlRemoteWakeup(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN Enable);
void StopVX4810AllPipes(PSERIAL_DEVICE_EXTENSION Ext);

// ---- Routines of the open/close and power parts that the frame registers or calls ----
struct SERIAL_HW_SETTINGS {
  ULONG ClockRate;
  ULONG RxFifo;
  ULONG TxFifo;
  ULONG DriverDefault;
  ULONG SelectiveSuspendIdleSeconds;
  ULONG InitOptions;
  ULONG Capabilities;
};
NTSTATUS SerialInitController(PSERIAL_DEVICE_EXTENSION Ext, const SERIAL_HW_SETTINGS* Settings);
NTSTATUS SerialSetPowerPolicy_New(WDFDEVICE Device);
NTSTATUS SerialEvtDeviceD0Entry(WDFDEVICE Device, WDF_POWER_DEVICE_STATE PreviousState);
NTSTATUS SerialEvtDeviceD0Exit(WDFDEVICE Device, WDF_POWER_DEVICE_STATE TargetState);
void SerialEvtDeviceFileCreate(WDFDEVICE Device, WDFREQUEST Request, WDFFILEOBJECT FileObject);
void SerialEvtFileClose(WDFFILEOBJECT FileObject);
NTSTATUS SerialFlush(WDFDEVICE Device, PIRP Irp);
NTSTATUS SerialQueryInformationFile(WDFDEVICE Device, PIRP Irp);
NTSTATUS SerialWdmCleanup(WDFDEVICE Device, PIRP Irp);
