// The PnP manager: arrivals, removals, system power and the USB hub's physical device objects.
#include "io/pnp_manager.h"

#include <algorithm>
#include <cctype>

#include "device_stacks.h"
#include "io/host.h"
#include "io/user_io.h"
#include "kernel/text.h"

namespace vx::io {

namespace {

// The hub's physical device objects answer the PnP and power IRPs that reach the bottom of the
// stack; everything else is not theirs to serve.
NTSTATUS HubPnp(PDEVICE_OBJECT, PIRP irp) {
  // The listed requests succeed without any work, because the bottom device has no hardware state
  // of its own.
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_CAPABILITIES:
    case IRP_MN_SURPRISE_REMOVAL:
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    default:
      break;  // keeps the status the IRP carries
  }
  // The status is copied out first: once completed, the IRP belongs to its issuer again and may
  // already be freed.
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS HubPower(PDEVICE_OBJECT, PIRP irp) {
  UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  NTSTATUS status = minor == IRP_MN_SET_POWER || minor == IRP_MN_QUERY_POWER ? STATUS_SUCCESS
                                                                             : STATUS_NOT_SUPPORTED;
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS SendRemove(PDEVICE_OBJECT pdo) { return SendPnp(pdo, IRP_MN_REMOVE_DEVICE); }

std::string HardwareId(const usb::DeviceInfo& info) {
  return "USB\\" + UsbDeviceId(info.descriptor.idVendor, info.descriptor.idProduct);
}

// Compares ids without regard to ASCII case, so "usb\vid_3a71" equals "USB\VID_3A71". The casts
// matter because toupper is undefined for negative char values.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Turns bus notifications into work for the manager's context, since a notification must not block
// on IRPs itself. Only the handle is captured; Arrive and Depart look up the current state when
// they run.
class PnpManager::Listener : public usb::ArrivalListener {
 public:
  explicit Listener(PnpManager& owner) : owner_(owner) {}
  void OnArrival(usb::DeviceHandle device) override {
    owner_.Queue([this, device] { owner_.Arrive(device); });
  }
  void OnDeparture(usb::DeviceHandle device) override {
    owner_.Queue([this, device] { owner_.Depart(device); });
  }

 private:
  PnpManager& owner_;
};

PnpManager::PnpManager(machine::Machine& machine)
    : machine_(machine), listener_(std::make_unique<Listener>(*this)) {
  machine_.Component<usb::Bus>();  // older than the manager, so it outlives it
  hub_driver_ = CreateDriverObject(u"\\Driver\\usbhub");
  hub_driver_->MajorFunction[IRP_MJ_PNP] = HubPnp;
  hub_driver_->MajorFunction[IRP_MJ_POWER] = HubPower;
  // Spawned last, when the hub driver and its dispatch entries are in place for the first work
  // item.
  machine_.Spawn("pnp", [this] { WorkerLoop(); });
}

// The machine has stopped every context when components go; the bus may already be gone.
PnpManager::~PnpManager() = default;

// Needs no explicit wake-up: the worker's wait condition looks at the queue itself.
void PnpManager::Queue(std::function<void()> work) { work_.push_back(std::move(work)); }

void PnpManager::WorkerLoop() {
  for (;;) {
    machine_.WaitUntil([this] { return !work_.empty(); }, machine::kInfinite, "pnp work");
    // Set before the item leaves the queue and cleared after it ran. While an item waits for an
    // IRP the queue may be empty, and only this flag keeps WaitIdle from reporting idle.
    busy_ = true;
    std::function<void()> work = std::move(work_.front());
    work_.pop_front();
    work();
    busy_ = false;
  }
}

bool PnpManager::WaitIdle(machine::Ticks timeout) {
  return machine_.WaitUntil([this] { return work_.empty() && !busy_; }, timeout, "pnp idle");
}

// Queues the work and blocks until it has run, which puts callers in line with arrivals and
// departures. The lambda refers to locals of this frame, so the wait must have no timeout. Called
// from the worker itself it would never return, because the worker cannot take the next item while
// it is inside one.
NTSTATUS PnpManager::RunOnWorker(std::function<NTSTATUS()> work) {
  bool done = false;
  NTSTATUS status = STATUS_SUCCESS;
  Queue([&] {
    status = work();
    done = true;
  });
  machine_.WaitUntil([&] { return done; }, machine::kInfinite, "pnp request");
  return status;
}

void PnpManager::BindPortsDriver(PDRIVER_OBJECT driver, PortsDriverPackage package) {
  // The binding is stored before any arrival is queued, so Arrive can find it.
  bindings_.push_back({driver, std::move(package)});
  usb::Bus& bus = machine_.Component<usb::Bus>();
  bus.SetArrivalListener(listener_.get());
  for (usb::DeviceHandle device : bus.Devices()) {
    // A device whose arrival is still waiting in the queue has no node yet and may be queued
    // twice; Arrive drops the second one.
    if (!NodeOfUsbDevice(device)) Queue([this, device] { Arrive(device); });
  }
}

// Bindings are tried in the order they were added and the first match wins. One with an empty id
// list matches everything, so it hides those added after it.
const PnpManager::Binding* PnpManager::BindingFor(const std::string& hardware_id) const {
  for (const Binding& b : bindings_) {
    if (b.package.hardware_ids.empty()) return &b;
    for (const std::string& id : b.package.hardware_ids) {
      if (SameText(id, hardware_id)) return &b;
    }
  }
  return nullptr;
}

void PnpManager::Arrive(usb::DeviceHandle device) {
  usb::Bus& bus = machine_.Component<usb::Bus>();
  const usb::DeviceInfo* info = bus.Info(device);
  // Time has passed since the item was queued, so the bus may no longer know the device, or an
  // earlier item may have handled it.
  if (info == nullptr || NodeOfUsbDevice(device)) return;
  DeviceNode node;
  // Nodes are appended and not erased, so id n sits at nodes_[n - 1]: the first arrival finds size
  // 0 and gets id 1. Lookups by id elsewhere depend on this.
  node.id = static_cast<uint32_t>(nodes_.size()) + 1;
  node.usb = device;
  const std::string hardware_id = HardwareId(*info);
  std::optional<std::string> instance = UsbSerialInstanceId(info->serial_number);
  std::string path = hardware_id + "\\" + instance.value_or("");
  // Two present devices may carry the same serial number; the second then gets a location-based
  // path. Removed nodes don't count, so a replugged device regains its old path, unless its former
  // stack still waits for a file to close.
  bool duplicate = std::any_of(nodes_.begin(), nodes_.end(), [&](const DeviceNode& n) {
    return n.state != DeviceNodeState::kRemoved && SameText(n.instance_path, path);
  });
  if (!instance || duplicate) path = hardware_id + "\\" + UsbLocationInstanceId(info->port);
  node.instance_path = path;
  const Binding* binding = BindingFor(hardware_id);
  if (binding == nullptr) {
    nodes_.push_back(node);
    return;
  }
  UsbInstance usb_instance;
  usb_instance.vendor_id = info->descriptor.idVendor;
  usb_instance.product_id = info->descriptor.idProduct;
  usb_instance.bcd_device = info->descriptor.bcdDevice;
  usb_instance.device_class = info->descriptor.bDeviceClass;
  usb_instance.device_subclass = info->descriptor.bDeviceSubClass;
  usb_instance.device_protocol = info->descriptor.bDeviceProtocol;
  usb_instance.serial_number = info->serial_number;
  usb_instance.port = info->port;
  // Runs before AddDevice, so the driver finds its registry keys when it is called.
  InstallResult installed = InstallPortsDevice(machine_, binding->package, path, usb_instance);
  node.port_name = installed.port_name;
  node.first_install = installed.first_install;
  node.driver = binding->driver;

  // The counter only goes up, so a new name cannot clash with that of an earlier object still
  // waiting for removal.
  std::u16string pdo_name =
      u"\\Device\\USBPDO-" + kernel::Utf8ToUtf16(std::to_string(next_pdo_number_++));
  // Lengths are in bytes without a terminator: \Device\USBPDO-0 has 16 characters, hence 32. The
  // string borrows the buffer of `pdo_name`.
  UNICODE_STRING name{static_cast<USHORT>(pdo_name.size() * 2),
                      static_cast<USHORT>(pdo_name.size() * 2), pdo_name.data()};
  PDEVICE_OBJECT pdo = nullptr;
  NTSTATUS status = IoCreateDevice(hub_driver_, 0, &name, FILE_DEVICE_UNKNOWN,
                                   FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo);
  if (!NT_SUCCESS(status)) {
    node.state = DeviceNodeState::kStartFailed;
    node.status = status;
    nodes_.push_back(node);
    return;
  }
  // A device created outside DriverEntry has to have this flag cleared by its creator.
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  SetDeviceInstancePath(pdo, kernel::Utf8ToUtf16(path));
  node.pdo = pdo;
  node.state = DeviceNodeState::kStartPending;
  // Stored before AddDevice, so that lookups by physical device object already work while the
  // driver adds and starts the device. Opens are refused until the state becomes kStarted.
  nodes_.push_back(node);
  uint32_t id = node.id;

  PDRIVER_ADD_DEVICE add =
      node.driver->DriverExtension != nullptr ? node.driver->DriverExtension->AddDevice : nullptr;
  // A driver without an AddDevice routine takes the same failure path as one whose routine fails.
  status = add != nullptr ? add(node.driver, pdo) : STATUS_INVALID_DEVICE_REQUEST;
  if (!NT_SUCCESS(status)) {
    // `node` is only the local copy by now; changes must go to the stored element.
    DeviceNode& n = nodes_[id - 1];
    n.state = DeviceNodeState::kStartFailed;
    n.status = status;
    TearDown(n);
    return;
  }
  status = SendPnp(pdo, IRP_MN_START_DEVICE);
  DeviceNode& n = nodes_[id - 1];
  if (!NT_SUCCESS(status)) {
    // REMOVE gives the function driver its chance to detach before TearDown looks at the stack.
    // Its result is ignored, and the node keeps the status of the failed start.
    SendRemove(pdo);
    n.state = DeviceNodeState::kStartFailed;
    n.status = status;
    TearDown(n);
    return;
  }
  // The device may have left while it was starting.
  if (n.state == DeviceNodeState::kStartPending) n.state = DeviceNodeState::kStarted;
}

void PnpManager::Depart(usb::DeviceHandle device) {
  for (DeviceNode& node : nodes_) {
    if (node.usb != device) continue;
    // Cleared before any IRP is sent, so UsbDeviceOf answers 0 from here on.
    node.usb = 0;
    if (node.state == DeviceNodeState::kNoDriver || node.state == DeviceNodeState::kStartFailed) {
      // No stack is left to remove: the node just stops being present.
      node.state = DeviceNodeState::kRemoved;
    } else if (node.state == DeviceNodeState::kStarted ||
               node.state == DeviceNodeState::kStartPending) {
      // The state changes before the IRP goes out: new opens are refused, and a last close during
      // the wait is recognised by LastFileClosed. If that close has queued its own removal and the
      // check below also finds no open files, the queued item sees kRemoved and does nothing.
      node.state = DeviceNodeState::kSurpriseRemoved;
      uint32_t id = node.id;
      SendPnp(node.pdo, IRP_MN_SURPRISE_REMOVAL);
      DeviceNode& n = nodes_[id - 1];
      if (OpenFilesOnStack(n.pdo) == 0) FinishRemoval(n);
    }
  }
}

// Called from the closing context, so it only queues the removal. Closes on stacks that were not
// surprise-removed need no action.
void PnpManager::LastFileClosed(PDEVICE_OBJECT pdo) {
  DeviceNode* node = FindByPdo(pdo);
  if (node == nullptr || node->state != DeviceNodeState::kSurpriseRemoved) return;
  uint32_t id = node->id;
  Queue([this, id] {
    DeviceNode& n = nodes_[id - 1];
    if (n.state == DeviceNodeState::kSurpriseRemoved) FinishRemoval(n);
  });
}

// Sends REMOVE while the node still has its device object; TearDown clears that pointer and must
// come last.
void PnpManager::FinishRemoval(DeviceNode& node) {
  uint32_t id = node.id;
  SendRemove(node.pdo);
  DeviceNode& n = nodes_[id - 1];
  n.state = DeviceNodeState::kRemoved;
  TearDown(n);
}

// Takes the instance off the service's Enum list and gives up the physical device object. The
// state is left to the caller.
void PnpManager::TearDown(DeviceNode& node) {
  if (node.driver != nullptr && !node.instance_path.empty()) {
    const Binding* binding = nullptr;
    for (const Binding& b : bindings_) {
      if (b.driver == node.driver) binding = &b;
    }
    if (binding != nullptr) {
      RemoveFromServiceEnum(machine_, binding->package.service, node.instance_path);
    }
  }
  if (node.pdo != nullptr) {
    // A function driver that did not detach on REMOVE leaves its stack behind.
    if (node.pdo->AttachedDevice == nullptr) IoDeleteDevice(node.pdo);
    // Cleared even when the object was not deleted. Lookups then skip this node, and a later
    // object at the same address cannot be mistaken for its device.
    node.pdo = nullptr;
  }
}

NTSTATUS PnpManager::RemoveDevice(uint32_t node_id) {
  return RunOnWorker([this, node_id]() -> NTSTATUS {
    // Ids start at 1, so 0 would index before the first element.
    if (node_id == 0 || node_id > nodes_.size()) return STATUS_NO_SUCH_DEVICE;
    if (nodes_[node_id - 1].state != DeviceNodeState::kStarted) return STATUS_INVALID_DEVICE_STATE;
    PDEVICE_OBJECT pdo = nodes_[node_id - 1].pdo;
    // Tested before the query, so the driver isn't asked about a removal that open files already
    // rule out.
    if (OpenFilesOnStack(pdo) != 0) return STATUS_ACCESS_DENIED;
    NTSTATUS status = SendPnp(pdo, IRP_MN_QUERY_REMOVE_DEVICE);
    if (!NT_SUCCESS(status)) {
      SendPnp(pdo, IRP_MN_CANCEL_REMOVE_DEVICE);
      return status;
    }
    SendRemove(pdo);
    DeviceNode& n = nodes_[node_id - 1];
    n.state = DeviceNodeState::kRemoved;
    TearDown(n);
    return STATUS_SUCCESS;
  });
}

NTSTATUS PnpManager::RebalanceDevice(uint32_t node_id) {
  return RunOnWorker([this, node_id]() -> NTSTATUS {
    if (node_id == 0 || node_id > nodes_.size()) return STATUS_NO_SUCH_DEVICE;
    if (nodes_[node_id - 1].state != DeviceNodeState::kStarted) return STATUS_INVALID_DEVICE_STATE;
    PDEVICE_OBJECT pdo = nodes_[node_id - 1].pdo;
    NTSTATUS status = SendPnp(pdo, IRP_MN_QUERY_STOP_DEVICE);
    if (!NT_SUCCESS(status)) {
      SendPnp(pdo, IRP_MN_CANCEL_STOP_DEVICE);
      return status;
    }
    // The answer to STOP is not used; the START that follows decides the outcome. Unlike
    // RemoveDevice, a rebalance goes ahead with files open.
    SendPnp(pdo, IRP_MN_STOP_DEVICE);
    status = SendPnp(pdo, IRP_MN_START_DEVICE);
    if (NT_SUCCESS(status)) return STATUS_SUCCESS;
    SendRemove(pdo);
    DeviceNode& n = nodes_[node_id - 1];
    n.state = DeviceNodeState::kStartFailed;
    n.status = status;
    TearDown(n);
    return status;
  });
}

NTSTATUS PnpManager::SleepSystem(SYSTEM_POWER_STATE state) {
  return RunOnWorker([this, state]() -> NTSTATUS {
    NTSTATUS first = STATUS_SUCCESS;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].state != DeviceNodeState::kStarted) continue;
      PDEVICE_OBJECT pdo = nodes_[i].pdo;
      NTSTATUS status = SendSystemPower(pdo, state);
      // A stack already in D3, for example through RequestDevicePower, gets only the system IRP.
      // If the system IRP fails, the device IRP is skipped.
      if (NT_SUCCESS(status) && nodes_[i].power != PowerDeviceD3) {
        status = SendDevicePower(pdo, PowerDeviceD3);
        if (NT_SUCCESS(status)) nodes_[i].power = PowerDeviceD3;
      }
      // A failure does not end the loop. If the first stack fails and the second succeeds, both
      // have been asked and the first one's status is returned.
      if (!NT_SUCCESS(status) && NT_SUCCESS(first)) first = status;
    }
    return first;
  });
}

NTSTATUS PnpManager::WakeSystem() {
  return RunOnWorker([this]() -> NTSTATUS {
    NTSTATUS first = STATUS_SUCCESS;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].state != DeviceNodeState::kStarted) continue;
      PDEVICE_OBJECT pdo = nodes_[i].pdo;
      NTSTATUS status = SendSystemPower(pdo, PowerSystemWorking);
      if (NT_SUCCESS(status)) {
        // Sent whatever power state is recorded, so a stack that was already in D0 receives it
        // too.
        status = SendDevicePower(pdo, PowerDeviceD0);
        if (NT_SUCCESS(status)) nodes_[i].power = PowerDeviceD0;
      }
      if (!NT_SUCCESS(status) && NT_SUCCESS(first)) first = status;
    }
    return first;
  });
}

void PnpManager::RequestDevicePower(PDEVICE_OBJECT device, DEVICE_POWER_STATE state,
                                    std::function<void(NTSTATUS)> done) {
  Queue([this, device, state, done = std::move(done)] {
    PDEVICE_OBJECT pdo = detail::BottomOfStack(device);
    DeviceNode* node = FindByPdo(pdo);
    NTSTATUS status = STATUS_NO_SUCH_DEVICE;
    // A stack without a node, such as one a driver created by itself, still gets the IRP, but
    // there is no record to update. A known stack that isn't started is refused without an IRP.
    if (node == nullptr || node->state == DeviceNodeState::kStarted) {
      uint32_t id = node != nullptr ? node->id : 0;
      status = SendDevicePower(pdo, state);
      // Recorded only on success, because SleepSystem relies on it to decide whether D3 is still
      // needed.
      if (id != 0 && NT_SUCCESS(status)) nodes_[id - 1].power = state;
    }
    // Runs inside the work item, so `done` must not call RemoveDevice or another method that waits
    // for the worker.
    if (done) done(status);
  });
}

std::vector<DeviceNode> PnpManager::Nodes() const { return nodes_; }

std::optional<DeviceNode> PnpManager::NodeOfUsbDevice(usb::DeviceHandle device) const {
  for (const DeviceNode& n : nodes_) {
    // Departed nodes hold handle 0, so a lookup of 0 would otherwise return one of them.
    if (n.usb == device && device != 0) return n;
  }
  return std::nullopt;
}

usb::DeviceHandle PnpManager::UsbDeviceOf(PDEVICE_OBJECT pdo) const {
  for (const DeviceNode& n : nodes_) {
    if (n.pdo == pdo && pdo != nullptr) return n.usb;
  }
  return 0;
}

// The pointer leads into `nodes_` and is good only until the next node is appended; code that
// waits in between keeps the id instead. Null is refused because nodes without a stack hold a null
// object.
DeviceNode* PnpManager::FindByPdo(PDEVICE_OBJECT pdo) {
  for (DeviceNode& n : nodes_) {
    if (n.pdo == pdo && pdo != nullptr) return &n;
  }
  return nullptr;
}

bool PnpManager::AcceptsOpens(PDEVICE_OBJECT pdo) const {
  for (const DeviceNode& n : nodes_) {
    if (n.pdo == pdo && pdo != nullptr) return n.state == DeviceNodeState::kStarted;
  }
  return true;
}

namespace detail {

// The I/O service holds no reference to the manager, so these two functions reach it through the
// current machine.
bool StackAcceptsOpens(PDEVICE_OBJECT pdo) {
  return machine::Machine::Require("open").Component<PnpManager>().AcceptsOpens(pdo);
}

void LastFileClosed(PDEVICE_OBJECT pdo) {
  machine::Machine::Require("close").Component<PnpManager>().LastFileClosed(pdo);
}

}  // namespace detail

}  // namespace vx::io
