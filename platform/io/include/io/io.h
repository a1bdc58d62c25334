// WDM I/O routines for drivers and the framework: device objects and names, symbolic links,
// sending and completing IRPs, cancellation, device interfaces, device registry keys and device
// properties (io/device_property.h).
//
// PnP and power reach a device stack only as IRPs: the PnP manager (host side) calls the driver's
// AddDevice with the physical device object, then sends IRP_MJ_PNP (IRP_MN_START_DEVICE,
// IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_REMOVE_DEVICE, IRP_MN_SURPRISE_REMOVAL...) and IRP_MJ_POWER
// (IRP_MN_SET_POWER with a device power state D0 to D3, or a system power state) to the top of
// the stack, one at a time, at PASSIVE_LEVEL. The functional driver answers them from its
// dispatch table; this layer has no PnP state machine of its own.
#pragma once

#include "io/device_property.h"
#include "io/irp.h"

// Priority boosts accepted by IoCompleteRequest (no effect in this system).
inline constexpr CHAR IO_NO_INCREMENT = 0;
inline constexpr CHAR IO_SERIAL_INCREMENT = 6;

// Key kinds of IoOpenDeviceRegistryKey.
inline constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;  // the instance's "Device Parameters" key
inline constexpr ULONG PLUGPLAY_REGKEY_DRIVER = 2;  // the instance's software (class) key

// ---- Device objects ----

// Creates a device object with a zero-filled extension. A named device enters the object
// namespace; a name already there answers STATUS_OBJECT_NAME_COLLISION and creates nothing.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                        PUNICODE_STRING DeviceName, ULONG DeviceType, ULONG DeviceCharacteristics,
                        BOOLEAN Exclusive, PDEVICE_OBJECT* DeviceObject);
// As IoCreateDevice, with a security descriptor in SDDL that decides who may open the device.
// The class GUID is accepted and not used.
NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                              PUNICODE_STRING DeviceName, ULONG DeviceType,
                              ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                              PCUNICODE_STRING DefaultSDDLString, const GUID* DeviceClassGuid,
                              PDEVICE_OBJECT* DeviceObject);
// Removes the device's name and frees the object. The device must be detached first.
void IoDeleteDevice(PDEVICE_OBJECT DeviceObject);
// Attaches `SourceDevice` on top of the stack that contains `TargetDevice`; returns the device it
// was attached to (the previous top), or NULL.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice,
                                           PDEVICE_OBJECT TargetDevice);
// Detaches whatever is attached on top of `TargetDevice`.
void IoDetachDevice(PDEVICE_OBJECT TargetDevice);
// The top of the stack that contains `DeviceObject`.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject);

// ---- Symbolic links (\DosDevices\COMn and the like) ----
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName);

// ---- IRPs ----
PIRP IoAllocateIrp(CHAR StackSize, BOOLEAN ChargeQuota);
void IoFreeIrp(PIRP Irp);
// Makes a completed IRP ready to be sent again, with the given status.
void IoReuseIrp(PIRP Irp, NTSTATUS Status);
// Moves to the next stack location and calls the dispatch routine of `DeviceObject`'s driver.
// Returns what the dispatch routine returns (STATUS_PENDING when it marked the IRP pending).
NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Completes the IRP: runs completion routines from the current stack location upwards, then
// hands the IRP back to whoever issued it. A completion routine that answers
// STATUS_MORE_PROCESSING_REQUIRED stops the walk and owns the IRP again.
void IofCompleteRequest(PIRP Irp, CHAR PriorityBoost);
inline NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  return IofCallDriver(DeviceObject, Irp);
}
inline void IoCompleteRequest(PIRP Irp, CHAR PriorityBoost) {
  IofCompleteRequest(Irp, PriorityBoost);
}

// ---- Cancellation ----
// Exchanges the IRP's cancel routine; returns the previous one.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine);
// The system-wide cancel spin lock; cancel routines are called holding it and must release it
// with IoReleaseCancelSpinLock(Irp->CancelIrql).
void IoAcquireCancelSpinLock(PKIRQL Irql);
void IoReleaseCancelSpinLock(KIRQL Irql);
// Sets Irp->Cancel and calls the cancel routine if one is set. Returns TRUE when a routine was
// called.
BOOLEAN IoCancelIrp(PIRP Irp);

// ---- Device interfaces and registry keys ----
// Registers an interface of class `InterfaceClassGuid` for the device instance of the physical
// device object: creates its key under
// \Registry\Machine\System\CurrentControlSet\Control\DeviceClasses\{class} and returns its
// symbolic link name ("\??\<instance with '\' as '#'>#{class}[\reference]") in a pool buffer
// the caller frees with RtlFreeUnicodeString.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject,
                                   const GUID* InterfaceClassGuid, PUNICODE_STRING ReferenceString,
                                   PUNICODE_STRING SymbolicLinkName);
// Enables (link created to the physical device object, "Linked" = 1 in the interface's Control
// key) or disables a registered interface.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);
// Opens (creating it when absent) a key of the device instance of the physical device object.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                 ACCESS_MASK DesiredAccess, PHANDLE DeviceRegKey);

// ---- System configuration ----
struct CONFIGURATION_INFORMATION {
  ULONG DiskCount;
  ULONG FloppyCount;
  ULONG CdRomCount;
  ULONG TapeCount;
  ULONG ScsiPortCount;
  ULONG SerialCount;
  ULONG ParallelCount;
};
using PCONFIGURATION_INFORMATION = CONFIGURATION_INFORMATION*;
// The machine's configuration record; drivers adjust SerialCount themselves.
PCONFIGURATION_INFORMATION IoGetConfigurationInformation();
