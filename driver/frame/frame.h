// The driver frame and device lifecycle: what the framework and the other subsystems may call.
// Driver entry, device creation and clean-up, the registry readers, hardware preparation and
// release, open and close, power.
#pragma once

#include "frame/device_context.h"
#include "frame/driver_entry.h"
#include "frame/trace.h"

// ---- Framework callbacks ----
EVT_WDF_OBJECT_CONTEXT_CLEANUP SerialEvtDriverContextCleanup;
// IRQL: PASSIVE_LEVEL.
EVT_WDF_DRIVER_DEVICE_ADD SerialEvtDeviceAdd;
// Undoes the serial count, the refused-chip friendly name and the external naming, each once per
// device however often it runs. Runs at framework deletion, at hardware release and when the
// transport finds the chip gone. IRQL: <= DISPATCH_LEVEL; above PASSIVE_LEVEL only the count is
// undone and the registry work waits for the next run at PASSIVE_LEVEL.
EVT_WDF_OBJECT_CONTEXT_CLEANUP SerialEvtDeviceContextCleanup;
// IRQL: PASSIVE_LEVEL.
EVT_WDF_DEVICE_PREPARE_HARDWARE SerialEvtPrepareHardware;
EVT_WDF_DEVICE_RELEASE_HARDWARE SerialEvtReleaseHardware;
EVT_WDF_DEVICE_D0_ENTRY SerialEvtDeviceD0Entry;
EVT_WDF_DEVICE_D0_EXIT SerialEvtDeviceD0Exit;
EVT_WDF_DEVICE_FILE_CREATE SerialEvtDeviceFileCreate;
EVT_WDF_FILE_CLOSE SerialEvtFileClose;
// WDM pre-processing of flush, query and set information, and clean-up. IRQL: PASSIVE_LEVEL.
EVT_WDFDEVICE_WDM_IRP_PREPROCESS SerialFlush;
EVT_WDFDEVICE_WDM_IRP_PREPROCESS SerialQueryInformationFile;
EVT_WDFDEVICE_WDM_IRP_PREPROCESS SerialWdmCleanup;

// ---- Registry readers of the device's hardware key (IRQL: PASSIVE_LEVEL) ----
using QueryRegistryValuesRoutine = NTSTATUS (*)(ULONG, PCWSTR, PRTL_QUERY_REGISTRY_TABLE, PVOID,
                                                PVOID);
// RtlQueryRegistryValuesEx when the system has it, else RtlQueryRegistryValues.
QueryRegistryValuesRoutine SerialQueryRegistryRoutine();
// One DWORD from the device key; FALSE (value 0) when the key or the value cannot be read.
BOOLEAN SerialGetRegistryKeyValue(WDFDEVICE Device, PCWSTR Name, PULONG Value);
// Writes one DWORD to the device key.
NTSTATUS SerialSetRegistryKeyValue(WDFDEVICE Device, PCWSTR Name, ULONG Value);
// "PortName" and "SymbolicName" from the device key into Buffer. Size holds the capacity in bytes
// on entry and the string's byte length on return; the string is NUL-terminated. A string that
// does not fit with its terminator fails with STATUS_UNSUCCESSFUL.
NTSTATUS SerialReadPortName(WDFDEVICE Device, PWCHAR Buffer, PUSHORT Size);
NTSTATUS SerialReadSymbolicName(WDFDEVICE Device, PWCHAR Buffer, PUSHORT Size);
// The COM number of a port name: the 1 to 3 decimal digits after "COM"; 0 for any other form.
// IRQL: any.
ULONG SerialComNumberFromPortName(PCUNICODE_STRING PortName);

// ---- Start-up services the chip command layer uses ----
// Stops the targets of the three pipes, cancelling what was sent. IRQL: PASSIVE_LEVEL.
void StopVX4810AllPipes(PSERIAL_DEVICE_EXTENSION Ext);

// ---- Open and close ----
// The hardware settings read at preparation, handed to the controller's initialisation.
struct SERIAL_HW_SETTINGS {
  ULONG ClockRate;
  ULONG RxFifo;
  ULONG TxFifo;
  ULONG DriverDefault;
  ULONG SelectiveSuspendIdleSeconds;
  ULONG InitOptions;
  ULONG Capabilities;
};
// The port's defaults (1200 baud 7E1, DTR and RTS control, XON 0x11 and XOFF 0x13, the
// supported rates), sent to the chip with the lines left low. IRQL: PASSIVE_LEVEL.
NTSTATUS SerialInitController(PSERIAL_DEVICE_EXTENSION Ext, const SERIAL_HW_SETTINGS* Settings);
// Brings the chip in line with the port's settings (default DCRs for a chip without the maker's
// signature, remote wakeup off, line coding, hand flow, the rate sent again, flow threshold 2)
// and marks the transmitter empty. Always FALSE. IRQL: PASSIVE_LEVEL.
BOOLEAN SerialReset(PSERIAL_DEVICE_EXTENSION Ext);
// The open worker: receive buffer, device held in D0, stop and remove forbidden, the chip reset
// and the bulk-in read started. IRQL: PASSIVE_LEVEL.
NTSTATUS SerialDeviceFileCreateWorker(WDFDEVICE Device);
// The close worker: the chip drained, its handshakes off and DTR then RTS lowered; the receive
// buffer freed once no bulk-in completion can reach it; the requests purged; the device allowed
// to idle, stop and be removed. IRQL: PASSIVE_LEVEL.
void SerialFileCloseWorker(WDFDEVICE Device);
// Writes DeviceIsOpened and ReopenAtD0Entry together. IRQL: any.
void SetDeviceIsOpened(PSERIAL_DEVICE_EXTENSION Ext, BOOLEAN Opened, BOOLEAN ReopenAtD0Entry);
// XoffLimit (1/8), XonLimit (1/2) and RxFullThreshold (3/4 + 1/16) of BufferSize. IRQL: any.
void SerialSetReceiveLimits(PSERIAL_DEVICE_EXTENSION Ext);
// The time of one character (start, data, parity and stop bits) in 100 ns units at CurrentBaud,
// which becomes 9600 when it is 0. IRQL: any.
ULONG SerialGetCharTime(PSERIAL_DEVICE_EXTENSION Ext);

// ---- Power ----
// Gives the framework the idle (selective suspend) and wake policy. IRQL: PASSIVE_LEVEL.
NTSTATUS SerialSetPowerPolicy_New(WDFDEVICE Device);
// The same policy with the caller's idle seconds (the suspend-time vendor request).
NTSTATUS SerialSetPowerPolicy(WDFDEVICE Device, USHORT IdleSeconds);
// Sets QNonWin810 when the system build number is 8000 or more. IRQL: PASSIVE_LEVEL.
void SerialDetectWin8Build(PSERIAL_DEVICE_EXTENSION Ext);
