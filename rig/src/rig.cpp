#include "rig/rig.h"

#include <cstdio>
#include <stdexcept>

#include "chip_protocol/product_identity.h"
#include "driver_back_door.h"
#include "frame/driver_entry.h"
#include "hardware/identity_image.h"
#include "hardware/line/loopback_plug.h"
#include "io/driver_loader.h"
#include "io/io.h"
#include "io/pnp_manager.h"
#include "io/ports_installer.h"
#include "kernel/registry_hive.h"
#include "rig/bench_state.h"
#include "win32/files.h"

namespace vx::rig {

namespace {

// The bank the ID writer fills when the factory image occupies the first one.
constexpr uint16_t kStampedImageBase = 0x60;

std::string NodeStateText(const io::DeviceNode& node) {
  switch (node.state) {
    case io::DeviceNodeState::kNoDriver:
      return "no driver";
    case io::DeviceNodeState::kStartPending:
      return "start pending";
    case io::DeviceNodeState::kStarted:
      return "started";
    case io::DeviceNodeState::kStartFailed: {
      char text[48];
      std::snprintf(text, sizeof text, "start failed (0x%08X)", static_cast<unsigned>(node.status));
      return text;
    }
    case io::DeviceNodeState::kSurpriseRemoved:
      return "surprise removed";
    case io::DeviceNodeState::kRemoved:
      return "removed";
  }
  return "?";
}

const std::string kEnumKey = "\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\";
const std::string kSerialCommKey = "\\Registry\\Machine\\Hardware\\DeviceMap\\SERIALCOMM";

// Where \DosDevices\<name> leads, as QueryDosDeviceA tells it; empty when nowhere.
std::string DosDeviceTarget(const std::string& name) {
  if (name.empty()) return {};
  char target[256];
  if (QueryDosDeviceA(name.c_str(), target, sizeof target) == 0) return {};
  return target;  // the first string of the list
}

// The device object at the top of a started port's stack (the driver's), or null.
PDEVICE_OBJECT PortDevice(machine::Machine& machine, usb::DeviceHandle device) {
  auto node = machine.Component<io::PnpManager>().NodeOfUsbDevice(device);
  if (!node || node->state != io::DeviceNodeState::kStarted || node->pdo == nullptr) return nullptr;
  PDEVICE_OBJECT top = IoGetAttachedDevice(node->pdo);
  return top == node->pdo ? nullptr : top;
}

}  // namespace

struct Rig::Adapter {
  explicit Adapter(AdapterSpec s) : spec(std::move(s)), chip(spec.profile) {}
  AdapterSpec spec;
  hardware::Chip chip;
  std::unique_ptr<hardware::line::LoopbackPlug> loopback;
  usb::PortId port = 0;
  usb::DeviceHandle last_device = 0;
  bool joined = false;  // on a null-modem cable
};

Rig::Rig(const machine::Settings& settings, BenchState* state) : machine_(settings), state_(state) {
  if (state_ != nullptr) state_->RestoreRegistry(machine_.Component<kernel::Registry>());
  PDRIVER_OBJECT driver = nullptr;
  NTSTATUS status = io::LoadDriver(u"QVUART64", DriverEntry, &driver);
  if (!NT_SUCCESS(status)) {
    char text[64];
    std::snprintf(text, sizeof text, "QVUART64 failed to load: 0x%08X",
                  static_cast<unsigned>(status));
    throw std::runtime_error(text);
  }
  driver_ = driver;
  io::PortsDriverPackage package;
  package.service = "QVUART64";
  package.driver_desc = "Vornelix USB-to-Serial Comm Port";
  machine_.Component<io::PnpManager>().BindPortsDriver(driver, package);
}

Rig::~Rig() = default;

void Rig::Settle() { machine_.RunUntilIdle(); }

size_t Rig::Plug(AdapterSpec spec) {
  auto adapter = std::make_unique<Adapter>(std::move(spec));
  const bool restored = state_ != nullptr && state_->RestoreChip(adapters_.size(), adapter->chip);
  if (!restored && adapter->spec.stamped_identity) {
    hardware::WriteDescriptorImage(adapter->chip.eeprom().bytes(), kStampedImageBase,
                                   *adapter->spec.stamped_identity);
  }
  if (adapter->spec.prepare) adapter->spec.prepare(adapter->chip);
  if (adapter->spec.peer == LinePeer::kLoopback) {
    adapter->loopback = std::make_unique<hardware::line::LoopbackPlug>(adapter->chip.line());
  }
  adapters_.push_back(std::move(adapter));
  Replug(adapters_.size() - 1);
  return adapters_.size() - 1;
}

void Rig::Unplug(size_t index) {
  Adapter& a = *adapters_.at(index);
  if (a.port != 0) machine_.Component<usb::Bus>().Unplug(a.port);
  a.port = 0;
  Settle();
}

void Rig::Replug(size_t index) {
  Adapter& a = *adapters_.at(index);
  usb::Bus& bus = machine_.Component<usb::Bus>();
  if (a.port == 0) a.port = bus.Plug(a.chip);
  Settle();
  if (usb::DeviceHandle d = bus.DeviceOnPort(a.port)) a.last_device = d;
}

hardware::line::NullModemCable& Rig::JoinNullModem(size_t a, size_t b) {
  if (a >= adapters_.size() || b >= adapters_.size() || a == b) {
    throw std::invalid_argument("a null-modem cable joins two different plugged adapters");
  }
  Adapter& first = *adapters_[a];
  Adapter& second = *adapters_[b];
  for (const Adapter* end : {&first, &second}) {
    if (end->spec.peer != LinePeer::kNone || end->joined) {
      throw std::invalid_argument("adapter " + end->spec.profile.name + " has a line peer already");
    }
  }
  cables_.push_back(
      std::make_unique<hardware::line::NullModemCable>(first.chip.line(), second.chip.line()));
  first.joined = second.joined = true;
  return *cables_.back();
}

void Rig::SaveState() {
  if (state_ == nullptr) return;
  state_->Capture(*this);
  state_->Save();
}

hardware::Chip& Rig::chip(size_t index) { return adapters_.at(index)->chip; }

AdapterView Rig::View(size_t index) {
  Adapter& a = *adapters_.at(index);
  usb::Bus& bus = machine_.Component<usb::Bus>();
  AdapterView v;
  v.profile = a.spec.profile.name;
  if (a.port != 0) {
    if (usb::DeviceHandle d = bus.DeviceOnPort(a.port)) a.last_device = d;
  }
  const usb::DeviceInfo* info = bus.Info(a.last_device);
  v.present = a.port != 0 && info != nullptr && bus.IsConnected(a.last_device);
  if (info != nullptr) {
    v.vendor_id = info->descriptor.idVendor;
    v.product_id = info->descriptor.idProduct;
    v.bcd_device = info->descriptor.bcdDevice;
    v.manufacturer = info->manufacturer;
    v.product = info->product;
    v.serial_number = info->serial_number;
    v.product_identity = chip_protocol::IsProductIdentity(v.vendor_id, v.product_id);
  }
  auto node = machine_.Component<io::PnpManager>().NodeOfUsbDevice(a.last_device);
  if (!node) return v;
  v.instance_path = node->instance_path;
  v.node_state = NodeStateText(*node);
  const kernel::Registry& registry = machine_.Component<kernel::Registry>();
  const std::string key = kEnumKey + node->instance_path;
  v.port_name = registry.GetString(key + "\\Device Parameters", "PortName").value_or("");
  v.friendly_name = registry.GetString(key, "FriendlyName").value_or("");
  if (IsRefusalMessage(v.friendly_name)) v.refusal_message = v.friendly_name;
  v.link_target = DosDeviceTarget(v.port_name);
  for (const std::string& device : registry.ValueNames(kSerialCommKey)) {
    if (!v.link_target.empty() && registry.GetString(kSerialCommKey, device) == v.port_name &&
        device == v.link_target) {
      v.device_name = device;
    }
  }
  if (PDEVICE_OBJECT port = PortDevice(machine_, a.last_device)) {
    if (auto record = driver_back_door::ReadPort(port)) {
      v.chip_type = record->chip_type;
      v.refused = record->refused;
    }
  }
  return v;
}

LineOutcome Rig::SetLine(size_t index, const LineSetting& line) {
  LineOutcome out;
  PDEVICE_OBJECT port = PortDevice(machine_, adapters_.at(index)->last_device);
  if (port == nullptr) {
    out.status = STATUS_NO_SUCH_DEVICE;
    return out;
  }
  const hardware::ChipLog& log = chip(index).log();
  size_t before = log.line_codings.size();
  out.status = driver_back_door::SetLine(port, line.baud, EncodeLineControl(line));
  if (log.line_codings.size() > before) out.received = log.line_codings.back();
  return out;
}

}  // namespace vx::rig
