// Framework devices: init settings, creation, naming, interfaces, registry keys, capabilities and
// the idle power policy.
#include "kernel/text.h"
#include "model.h"

namespace vx::wdf {
namespace {

// Turns a driver's handle into the Device behind it. Both Get and As receive the call name, so
// pass the name of the public function being served, not that of a helper.
Device* Dev(WDFDEVICE handle, const char* call) {
  return Framework::Get(call).As<Device>(handle, Kind::kDevice, call);
}

WDFDEVICE H(Device* d) { return reinterpret_cast<WDFDEVICE>(d->handle); }

}  // namespace

// Takes down what the device set up in the kernel: timer, symbolic links, interfaces and finally
// the device object itself. A missing fdo or lower device is skipped, because a device created
// without a PDO has no lower device.
void Device::Dispose() {
  machine::Machine& m = Framework::Get("device delete").machine;
  // The timer's fire callback holds a plain pointer to this device, so it must be disarmed before
  // the device goes away.
  m.DisarmTimer(idle_timer);
  for (auto& link : links) {
    // UNICODE_STRING lengths count bytes, so a link of 10 UTF-16 units gives 20. The string only
    // borrows the buffer of link, which must stay alive across the call.
    UNICODE_STRING name{static_cast<USHORT>(link.size() * 2), static_cast<USHORT>(link.size() * 2),
                        link.data()};
    IoDeleteSymbolicLink(&name);
  }
  links.clear();
  for (auto& link : interfaces) {
    UNICODE_STRING name{static_cast<USHORT>(link.size() * 2), static_cast<USHORT>(link.size() * 2),
                        link.data()};
    // This switches the interface off; it does not remove its registration.
    IoSetDeviceInterfaceState(&name, FALSE);
  }
  if (fdo != nullptr) {
    *static_cast<Device**>(fdo->DeviceExtension) = nullptr;
    // The device has to leave the stack before its device object is deleted, otherwise the stack
    // would still refer to it.
    if (lower != nullptr) IoDetachDevice(lower);
    IoDeleteDevice(fdo);
  }
}

// Tells whether anything forbids an idle power-down: an open WdfDeviceStopIdle, a running power
// transition, or a power-managed queue with requests waiting or held by the driver. Requests in
// queues that are not power managed do not keep the device up.
bool Device::Busy() const {
  if (stop_idle > 0 || transition) return true;
  for (const Queue* q : queues) {
    if (q->power_managed && (!q->waiting.empty() || q->driver_owned > 0)) return true;
  }
  return false;
}

// Restarts or cancels the idle countdown according to the present state. Call it after changing
// anything the condition or Busy reads, or the timer stays out of step. With a 5 s timeout, an
// eligible call at 3 s arms the timer for 8 s.
void Device::NoteActivity() {
  machine::Machine& m = Framework::Get("idle").machine;
  if (idle_enabled && in_d0 && started && !removed && !surprise_removed && !Busy()) {
    m.ArmTimer(idle_timer, m.Now() + idle_timeout);
  } else {
    m.DisarmTimer(idle_timer);
  }
}

void Device::WakeFromIdle() {
  machine::Machine& m = Framework::Get("idle").machine;
  // The transition under way may be the very power-down to be undone, so it has to finish before
  // idle_off is examined. The wait has no time limit.
  m.WaitUntil([this] { return !transition; }, machine::kInfinite, "power transition");
  if (!idle_off || removed) return;
  // Cleared before PowerUp so that another caller reaching the check above from now on returns
  // instead of starting a second power-up.
  idle_off = false;
  // The argument is the state the device is leaving, and it matches the one the idle timer passed
  // to PowerDown.
  PowerUp(idle_state == PowerDeviceD3 ? WdfPowerDeviceD3 : WdfPowerDeviceD2);
}

}  // namespace vx::wdf

using vx::wdf::Framework;

// ---- Device init ----

void WdfDeviceInitSetCharacteristics(PWDFDEVICE_INIT DeviceInit, ULONG DeviceCharacteristics,
                                     BOOLEAN OrInValues) {
  ULONG& c = DeviceInit->data.characteristics;
  // With 0x100 stored and 0x1 passed, OrInValues yields 0x101; without it the result is just 0x1.
  c = OrInValues ? (c | DeviceCharacteristics) : DeviceCharacteristics;
}

NTSTATUS WdfDeviceInitAssignSDDLString(PWDFDEVICE_INIT DeviceInit, PCUNICODE_STRING SDDLString) {
  if (SDDLString == nullptr) {
    DeviceInit->data.sddl.clear();
    return STATUS_SUCCESS;
  }
  std::u16string text = vx::kernel::ToU16(SDDLString);
  // Only text that begins with the DACL part is accepted, so a string opening with an owner or
  // group is refused. A refusal keeps the earlier descriptor.
  if (text.rfind(u"D:", 0) != 0) return STATUS_INVALID_PARAMETER;
  DeviceInit->data.sddl = text;
  return STATUS_SUCCESS;
}

void WdfDeviceInitSetExclusive(PWDFDEVICE_INIT DeviceInit, BOOLEAN IsExclusive) {
  DeviceInit->data.exclusive = IsExclusive != FALSE;
}

void WdfDeviceInitSetDeviceType(PWDFDEVICE_INIT DeviceInit, ULONG DeviceType) {
  DeviceInit->data.device_type = DeviceType;
}

void WdfDeviceInitSetIoType(PWDFDEVICE_INIT DeviceInit, WDF_DEVICE_IO_TYPE IoType) {
  DeviceInit->data.io_type = IoType;
}

void WdfDeviceInitSetRequestAttributes(PWDFDEVICE_INIT DeviceInit,
                                       PWDF_OBJECT_ATTRIBUTES RequestAttributes) {
  // A null argument clears only the flag and leaves the old copy in place, so readers must test
  // has_request_attributes before using the attributes.
  DeviceInit->data.has_request_attributes = RequestAttributes != nullptr;
  if (RequestAttributes != nullptr) DeviceInit->data.request_attributes = *RequestAttributes;
}

void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT DeviceInit,
                                            PWDF_PNPPOWER_EVENT_CALLBACKS PnpPowerEventCallbacks) {
  if (PnpPowerEventCallbacks != nullptr) DeviceInit->data.pnp = *PnpPowerEventCallbacks;
}

void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT DeviceInit,
                                      PWDF_FILEOBJECT_CONFIG FileObjectConfig,
                                      PWDF_OBJECT_ATTRIBUTES FileObjectAttributes) {
  // A null config keeps the callbacks set earlier, whereas null attributes switch the earlier ones
  // off through the flag.
  if (FileObjectConfig != nullptr) DeviceInit->data.file_config = *FileObjectConfig;
  DeviceInit->data.has_file_attributes = FileObjectAttributes != nullptr;
  if (FileObjectAttributes != nullptr) DeviceInit->data.file_attributes = *FileObjectAttributes;
}

NTSTATUS WdfDeviceInitAssignWdmIrpPreprocessCallback(
    PWDFDEVICE_INIT DeviceInit, PFN_WDFDEVICE_WDM_IRP_PREPROCESS EvtDeviceWdmIrpPreprocess,
    UCHAR MajorFunction, PUCHAR MinorFunctions, ULONG NumMinorFunctions) {
  // MajorFunction indexes the preprocess table below, so the bound check must come first.
  if (MajorFunction > IRP_MJ_MAXIMUM_FUNCTION || EvtDeviceWdmIrpPreprocess == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // A callback is stored per major function only, so a request to limit it to certain minor codes
  // is turned down rather than ignored.
  if (NumMinorFunctions != 0 || MinorFunctions != nullptr) return STATUS_NOT_SUPPORTED;
  DeviceInit->data.preprocess[MajorFunction].routine = EvtDeviceWdmIrpPreprocess;
  return STATUS_SUCCESS;
}

NTSTATUS WdfDeviceInitAssignName(PWDFDEVICE_INIT DeviceInit, PCUNICODE_STRING DeviceName) {
  // A null name makes the device unnamed, and WdfDeviceCreateSymbolicLink later refuses such a
  // device.
  DeviceInit->data.name = DeviceName == nullptr ? std::u16string() : vx::kernel::ToU16(DeviceName);
  return STATUS_SUCCESS;
}

// Nothing is recorded because WdfDeviceCreate sets DO_POWER_PAGABLE on the device object in any
// case.
void WdfDeviceInitSetPowerPageable(PWDFDEVICE_INIT) {}

// ---- Device ----

NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* DeviceInit, PWDF_OBJECT_ATTRIBUTES DeviceAttributes,
                         WDFDEVICE* Device) {
  // Creates the kernel device object first, then the framework object, then attaches to the stack
  // and adds the local I/O target. The caller's init pointer is nulled only at the very end, so
  // after a failure the caller still holds it.
  Framework& fx = Framework::Get("WdfDeviceCreate");
  fx.machine.verifier().RequirePassive("WdfDeviceCreate");
  if (DeviceInit == nullptr || *DeviceInit == nullptr || Device == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  WDFDEVICE_INIT* init = *DeviceInit;
  vx::wdf::DeviceInitData& data = init->data;
  // This local copy owns the buffer wname points to, so it must outlive the create call.
  std::u16string name = data.name;
  UNICODE_STRING wname{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                       name.data()};
  PDEVICE_OBJECT fdo = nullptr;
  // A device given an SDDL string is created secure: the descriptor decides who may open it.
  std::u16string sddl = data.sddl;
  UNICODE_STRING wsddl{static_cast<USHORT>(sddl.size() * 2), static_cast<USHORT>(sddl.size() * 2),
                       sddl.data()};
  // The device extension has room for one pointer, which is set below to lead from the device
  // object back to its Device. An unnamed device passes a null name, not an empty string.
  NTSTATUS status =
      sddl.empty()
          ? IoCreateDevice(data.driver->wdm, sizeof(void*), name.empty() ? nullptr : &wname,
                           data.device_type, data.characteristics, data.exclusive, &fdo)
          : IoCreateDeviceSecure(data.driver->wdm, sizeof(void*), name.empty() ? nullptr : &wname,
                                 data.device_type, data.characteristics, data.exclusive, &wsddl,
                                 nullptr, &fdo);
  if (!NT_SUCCESS(status)) return status;
  auto device = std::make_shared<vx::wdf::Device>();
  vx::wdf::Device* d = device.get();
  d->driver = data.driver;
  d->fdo = fdo;
  d->pdo = data.pdo;
  // The settings are copied because dispatching reads the file and request settings long after
  // creation.
  d->init = data;
  d->framework_owned = true;
  WDF_DEVICE_PNP_CAPABILITIES_INIT(&d->capabilities);
  *static_cast<vx::wdf::Device**>(fdo->DeviceExtension) = d;
  // Ownership moves into the framework here, and d stays as a plain pointer. If registration
  // fails, the cleanup below works on fdo alone and does not touch d.
  status = fx.Register(std::move(device), DeviceAttributes, data.driver);
  if (!NT_SUCCESS(status)) {
    *static_cast<vx::wdf::Device**>(fdo->DeviceExtension) = nullptr;
    IoDeleteDevice(fdo);
    return status;
  }
  d->idle_timer.name = "wdf idle";
  // The power-down is spawned as separate work rather than done inside the timer callback, and
  // keep holds the device until that work has run. Conditions are tested again there because a
  // request or a removal may have come in between.
  d->idle_timer.fire = [d, &fx] {
    auto keep = fx.Keep(d);
    fx.SpawnLater("wdf idle", [d, keep] {
      if (!d->idle_enabled || !d->in_d0 || d->Busy() || d->removed || d->deleting) return;
      // Set before PowerDown so that a WdfDeviceStopIdle arriving during the descent sees it and
      // goes through WakeFromIdle, which waits for the transition.
      d->idle_off = true;
      d->PowerDown(d->idle_state == PowerDeviceD3 ? WdfPowerDeviceD3 : WdfPowerDeviceD2,
                   WdfRequestStopActionSuspend);
    });
  };
  // Without a PDO the device joins no stack and lower stays null.
  if (data.pdo != nullptr) {
    d->lower = IoAttachDeviceToDeviceStack(fdo, data.pdo);
    if (d->lower == nullptr) {
      // The device is registered by now, so it is removed through the framework instead of by
      // deleting fdo directly.
      fx.Delete(d);
      return STATUS_NO_SUCH_DEVICE;
    }
  }
  // Opens are refused while this flag is set, so it is cleared only after the device has been
  // attached.
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  // Any other I/O type leaves both flags clear, and the I/O manager then passes the caller's
  // buffers through untouched.
  if (data.io_type == WdfDeviceIoBuffered) fdo->Flags |= DO_BUFFERED_IO;
  if (data.io_type == WdfDeviceIoDirect) fdo->Flags |= DO_DIRECT_IO;
  fdo->Flags |= DO_POWER_PAGABLE;
  auto target = std::make_shared<vx::wdf::IoTarget>();
  vx::wdf::IoTarget* t = target.get();
  t->framework_owned = true;
  fx.Register(std::move(target), nullptr, d);
  d->local_target = t;
  init->created = d;
  *DeviceInit = nullptr;
  *Device = vx::wdf::H(d);
  return STATUS_SUCCESS;
}

NTSTATUS WdfDeviceCreateSymbolicLink(WDFDEVICE Device, PCUNICODE_STRING SymbolicLinkName) {
  auto* d = vx::wdf::Dev(Device, "WdfDeviceCreateSymbolicLink");
  if (SymbolicLinkName == nullptr) return STATUS_INVALID_PARAMETER;
  // The link needs a device name to point at, which an unnamed device cannot offer.
  if (d->init.name.empty()) return STATUS_INVALID_DEVICE_REQUEST;
  std::u16string link = vx::kernel::ToU16(SymbolicLinkName);
  UNICODE_STRING wlink{static_cast<USHORT>(link.size() * 2), static_cast<USHORT>(link.size() * 2),
                       link.data()};
  UNICODE_STRING target{static_cast<USHORT>(d->init.name.size() * 2),
                        static_cast<USHORT>(d->init.name.size() * 2), d->init.name.data()};
  NTSTATUS status = IoCreateSymbolicLink(&wlink, &target);
  // Only links that were really created are remembered, because Dispose deletes each one on the
  // list.
  if (NT_SUCCESS(status)) d->links.push_back(link);
  return status;
}

NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE Device, const GUID* InterfaceClassGUID,
                                        PCUNICODE_STRING ReferenceString) {
  auto* d = vx::wdf::Dev(Device, "WdfDeviceCreateDeviceInterface");
  UNICODE_STRING link{};
  NTSTATUS status = IoRegisterDeviceInterface(d->pdo, InterfaceClassGUID,
                                              const_cast<PUNICODE_STRING>(ReferenceString), &link);
  if (!NT_SUCCESS(status)) return status;
  std::u16string text = vx::kernel::ToU16(&link);
  // The I/O manager allocated this buffer and the caller has to free it, so the text is copied out
  // first.
  RtlFreeUnicodeString(&link);
  d->interfaces.push_back(text);
  // On a device that has already started, the interface is enabled at once. Before that it is only
  // put on the list.
  if (d->started) {
    UNICODE_STRING name{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2),
                        d->interfaces.back().data()};
    IoSetDeviceInterfaceState(&name, TRUE);
  }
  return STATUS_SUCCESS;
}

NTSTATUS WdfDeviceRetrieveDeviceName(WDFDEVICE Device, WDFSTRING String) {
  auto& fx = Framework::Get("WdfDeviceRetrieveDeviceName");
  auto* d = vx::wdf::Dev(Device, "WdfDeviceRetrieveDeviceName");
  auto* s =
      fx.As<vx::wdf::StringObject>(String, vx::wdf::Kind::kString, "WdfDeviceRetrieveDeviceName");
  // An unnamed device fails here, leaving the caller's string object as it was.
  if (d->init.name.empty()) return STATUS_INVALID_DEVICE_STATE;
  s->text = d->init.name;
  return STATUS_SUCCESS;
}

PDEVICE_OBJECT WdfDeviceWdmGetDeviceObject(WDFDEVICE Device) {
  return vx::wdf::Dev(Device, "WdfDeviceWdmGetDeviceObject")->fdo;
}
PDEVICE_OBJECT WdfDeviceWdmGetAttachedDevice(WDFDEVICE Device) {
  return vx::wdf::Dev(Device, "WdfDeviceWdmGetAttachedDevice")->lower;
}
PDEVICE_OBJECT WdfDeviceWdmGetPhysicalDevice(WDFDEVICE Device) {
  return vx::wdf::Dev(Device, "WdfDeviceWdmGetPhysicalDevice")->pdo;
}
WDFDRIVER WdfDeviceGetDriver(WDFDEVICE Device) {
  return reinterpret_cast<WDFDRIVER>(vx::wdf::Dev(Device, "WdfDeviceGetDriver")->driver->handle);
}
WDFDEVICE WdfWdmDeviceGetWdfDeviceHandle(PDEVICE_OBJECT DeviceObject) {
  vx::wdf::Device* d = vx::wdf::DeviceOfFdo(DeviceObject);
  // A device object with no framework device behind it gives a null handle, so callers must test
  // the result.
  return d == nullptr ? nullptr : vx::wdf::H(d);
}

NTSTATUS WdfDeviceOpenRegistryKey(WDFDEVICE Device, ULONG DeviceInstanceKeyType,
                                  ACCESS_MASK DesiredAccess, PWDF_OBJECT_ATTRIBUTES KeyAttributes,
                                  WDFKEY* Key) {
  auto& fx = Framework::Get("WdfDeviceOpenRegistryKey");
  auto* d = vx::wdf::Dev(Device, "WdfDeviceOpenRegistryKey");
  if (Key == nullptr) return STATUS_INVALID_PARAMETER;
  *Key = nullptr;
  HANDLE handle = nullptr;
  // Only the low four bits of the key type are passed on, so 0x102 would reach the I/O manager as
  // 2.
  NTSTATUS status =
      IoOpenDeviceRegistryKey(d->pdo, DeviceInstanceKeyType & 0xF, DesiredAccess, &handle);
  if (!NT_SUCCESS(status)) return status;
  auto key = std::make_shared<vx::wdf::Key>();
  key->zw = handle;
  vx::wdf::Key* raw = key.get();
  status = fx.Register(std::move(key), KeyAttributes, d);
  if (!NT_SUCCESS(status)) {
    ZwClose(handle);
    return status;
  }
  *Key = reinterpret_cast<WDFKEY>(raw->handle);
  return STATUS_SUCCESS;
}

void WdfDeviceSetPnpCapabilities(WDFDEVICE Device, PWDF_DEVICE_PNP_CAPABILITIES PnpCapabilities) {
  auto* d = vx::wdf::Dev(Device, "WdfDeviceSetPnpCapabilities");
  if (PnpCapabilities != nullptr) d->capabilities = *PnpCapabilities;
}

void WdfDeviceSetStaticStopRemove(WDFDEVICE Device, BOOLEAN Stoppable) {
  vx::wdf::Dev(Device, "WdfDeviceSetStaticStopRemove")->stoppable = Stoppable != FALSE;
}

NTSTATUS WdfDeviceAssignS0IdleSettings(WDFDEVICE Device,
                                       PWDF_DEVICE_POWER_POLICY_IDLE_SETTINGS Settings) {
  auto* d = vx::wdf::Dev(Device, "WdfDeviceAssignS0IdleSettings");
  // The size must match this build's structure exactly, so an uninitialized structure or one of
  // another layout is rejected before its other fields are used.
  if (Settings == nullptr || Settings->Size != sizeof(*Settings) ||
      Settings->IdleCaps == IdleCapsInvalid || Settings->IdleCaps > IdleUsbSelectiveSuspend) {
    return STATUS_INVALID_PARAMETER;
  }
  // The default value stands for 5000 ms; any other value is taken as milliseconds.
  ULONG ms = Settings->IdleTimeout == IdleTimeoutDefaultValue ? 5000 : Settings->IdleTimeout;
  d->idle_timeout = vx::machine::Milliseconds(ms);
  d->idle_enabled = Settings->Enabled != WdfFalse;
  // D0 is no low-power state and PowerDeviceMaximum names no actual state, so both become D2.
  d->idle_state = Settings->DxState == PowerDeviceMaximum || Settings->DxState == PowerDeviceD0
                      ? PowerDeviceD2
                      : Settings->DxState;
  // Applies the new settings at once: enabling may start the countdown, and disabling stops one
  // that is running.
  d->NoteActivity();
  return STATUS_SUCCESS;
}

NTSTATUS WdfDeviceAssignSxWakeSettings(WDFDEVICE Device,
                                       PWDF_DEVICE_POWER_POLICY_WAKE_SETTINGS Settings) {
  auto* d = vx::wdf::Dev(Device, "WdfDeviceAssignSxWakeSettings");
  if (Settings == nullptr || Settings->Size != sizeof(*Settings)) return STATUS_INVALID_PARAMETER;
  d->wake_enabled = Settings->Enabled != WdfFalse;
  return STATUS_SUCCESS;
}

NTSTATUS WdfDeviceStopIdle(WDFDEVICE Device, BOOLEAN WaitForD0) {
  auto& fx = Framework::Get("WdfDeviceStopIdle");
  auto* d = vx::wdf::Dev(Device, "WdfDeviceStopIdle");
  if (d->removed || d->surprise_removed) return STATUS_INVALID_DEVICE_STATE;
  // Raised before NoteActivity so that Busy answers true and the timer is disarmed. Each
  // successful call needs a matching WdfDeviceResumeIdle, or the device never idles again.
  d->stop_idle++;
  d->NoteActivity();
  if (!d->idle_off) return STATUS_SUCCESS;
  if (WaitForD0) {
    // Waiting for the power-up blocks the thread, which is allowed only at passive level.
    if (fx.machine.CurrentIrql() != vx::machine::kPassiveLevel) {
      fx.Violation("WdfDeviceStopIdle", vx::wdf::kWdfWaitAtRaisedIrql, Device);
    }
    d->WakeFromIdle();
    // The wait may end without the device in D0, for example when it was removed meanwhile, so the
    // state decides the result.
    return d->in_d0 ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
  }
  auto keep = fx.Keep(d);
  // The wake runs on its own here, with keep holding the device until it is done; STATUS_PENDING
  // tells the caller that D0 has not been reached yet.
  fx.machine.Spawn("wdf wake", [d, keep] { d->WakeFromIdle(); });
  return STATUS_PENDING;
}

void WdfDeviceResumeIdle(WDFDEVICE Device) {
  auto* d = vx::wdf::Dev(Device, "WdfDeviceResumeIdle");
  // A surplus call leaves the count at zero, so it cannot cancel out a later WdfDeviceStopIdle.
  if (d->stop_idle > 0) d->stop_idle--;
  d->NoteActivity();
}

WDFQUEUE WdfDeviceGetDefaultQueue(WDFDEVICE Device) {
  auto* d = vx::wdf::Dev(Device, "WdfDeviceGetDefaultQueue");
  return d->default_queue == nullptr ? nullptr
                                     : reinterpret_cast<WDFQUEUE>(d->default_queue->handle);
}

WDFIOTARGET WdfDeviceGetIoTarget(WDFDEVICE Device) {
  auto* d = vx::wdf::Dev(Device, "WdfDeviceGetIoTarget");
  return reinterpret_cast<WDFIOTARGET>(d->local_target->handle);
}
