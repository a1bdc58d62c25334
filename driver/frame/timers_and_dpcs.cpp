// The six one-shot timers and seven DPC objects of the serial engine: creation with the device
// and draining at close.
#include "frame/device_setup.h"
#include "serial/serial.h"

namespace {

// The member pointer names the handle's place in the extension, so one loop can create the timers
// and another can stop them.
struct TimerEntry {
  WDFTIMER SERIAL_DEVICE_EXTENSION::*Field;
  PFN_WDF_TIMER Callback;
};

struct DpcEntry {
  WDFDPC SERIAL_DEVICE_EXTENSION::*Field;
  PFN_WDF_DPC Callback;
};

// A row added here is both created and drained, with no other change in this file.
constexpr TimerEntry kTimers[] = {
    {&SERIAL_DEVICE_EXTENSION::ReadRequestTotalTimer, SerialReadTimeout},
    {&SERIAL_DEVICE_EXTENSION::ReadRequestIntervalTimer, SerialIntervalReadTimeout},
    {&SERIAL_DEVICE_EXTENSION::WriteRequestTotalTimer, SerialWriteTimeout},
    {&SERIAL_DEVICE_EXTENSION::ImmediateTotalTimer, SerialTimeoutImmediate},
    {&SERIAL_DEVICE_EXTENSION::XoffCountTimer, SerialTimeoutXoff},
    {&SERIAL_DEVICE_EXTENSION::LowerRTSTimer, SerialInvokePerhapsLowerRTS},
};

// Creation order; the drain cancels in the same order.
constexpr DpcEntry kDpcs[] = {
    {&SERIAL_DEVICE_EXTENSION::CompleteWriteDpc, SerialCompleteWrite},
    {&SERIAL_DEVICE_EXTENSION::CompleteReadDpc, SerialCompleteRead},
    {&SERIAL_DEVICE_EXTENSION::CommErrorDpc, SerialCommError},
    {&SERIAL_DEVICE_EXTENSION::CompleteImmediateDpc, SerialCompleteImmediate},
    {&SERIAL_DEVICE_EXTENSION::CommWaitDpc, SerialCompleteWait},
    {&SERIAL_DEVICE_EXTENSION::XoffCountCompleteDpc, SerialCompleteXoff},
    {&SERIAL_DEVICE_EXTENSION::StartTimerLowerRTSDpc, SerialStartTimerLowerRTS},
};

}  // namespace

NTSTATUS SerialCreateTimersAndDpcs(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  for (const TimerEntry& entry : kTimers) {
    WDF_TIMER_CONFIG config;
    WDF_TIMER_CONFIG_INIT(&config, entry.Callback);
    config.Period = 0;
    // The framework takes no lock of its own around these callbacks, so they must do their own
    // locking.
    config.AutomaticSerialization = FALSE;
    config.TolerableDelay = 0;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // The device as parent deletes the timer along with itself. That is why a failure partway can
    // return at once without deleting the timers already made.
    attributes.ParentObject = Ext->Device;
    NTSTATUS status = WdfTimerCreate(&config, &attributes, &(Ext->*entry.Field));
    if (!NT_SUCCESS(status)) return status;
  }
  for (const DpcEntry& entry : kDpcs) {
    WDF_DPC_CONFIG config;
    WDF_DPC_CONFIG_INIT(&config, entry.Callback);
    config.AutomaticSerialization = FALSE;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // Same ownership as for the timers: a DPC that fails to be created leaves the earlier objects
    // to the device.
    attributes.ParentObject = Ext->Device;
    NTSTATUS status = WdfDpcCreate(&config, &attributes, &(Ext->*entry.Field));
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

// Both loops wait for callbacks that are already running, so this must be called at PASSIVE_LEVEL
// and without holding anything a callback needs in order to finish. Timers go first: if a timer
// callback queues a DPC while it is being waited for, the second loop still catches it.
void SerialDrainTimersAndDpcs(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  for (const TimerEntry& entry : kTimers) {
    // The result only tells whether the timer was still queued, which makes no difference here.
    // Null handles are passed over.
    if (Ext->*entry.Field != nullptr) (void)WdfTimerStop(Ext->*entry.Field, TRUE);
  }
  for (const DpcEntry& entry : kDpcs) {
    if (Ext->*entry.Field != nullptr) (void)WdfDpcCancel(Ext->*entry.Field, TRUE);
  }
}
