// The PnP manager of the machine (a machine component): it listens to the USB bus, installs each
// arriving device through the Ports class installer, builds its device stack (a physical device
// object of the USB hub, then the function driver's AddDevice) and starts it; it tears stacks down
// on removal and moves them through system sleep and wake. Host-side.
//
// Every PnP and power IRP is sent from the manager's own passive context ("pnp"), one at a time;
// bus notifications only queue work for it. Tests wait for the work with Machine::RunUntilIdle
// or PnpManager::WaitIdle.
//
//   machine.Component<io::PnpManager>().BindPortsDriver(driver, package);
//   bus.Plug(model);                   // arrives, installs, AddDevice, START_DEVICE
//   machine.RunUntilIdle();
//   HANDLE h = CreateFileA("\\\\.\\COM3", ...);   // from an application context
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "io/io.h"
#include "io/ports_installer.h"
#include "machine/machine.h"
#include "usb/bus.h"

namespace vx::io {

enum class DeviceNodeState : uint8_t {
  kNoDriver,      // installed nowhere: no package serves its hardware id
  kStartPending,  // AddDevice done, START_DEVICE not yet answered
  kStarted,
  kStartFailed,      // AddDevice or START_DEVICE failed; the stack was torn down
  kSurpriseRemoved,  // IRP_MN_SURPRISE_REMOVAL sent; REMOVE follows when the last file closes
  kRemoved,          // IRP_MN_REMOVE_DEVICE done, physical device object deleted
};

struct DeviceNode {
  uint32_t id = 0;  // order of arrival, from 1
  usb::DeviceHandle usb = 0;
  std::string instance_path;  // "USB\VID_3A71&PID_0C17\11111111"
  std::string port_name;      // from the installer
  bool first_install = false;
  DeviceNodeState state = DeviceNodeState::kNoDriver;
  NTSTATUS status = STATUS_SUCCESS;  // of the failing step when kStartFailed
  PDEVICE_OBJECT pdo = nullptr;
  PDRIVER_OBJECT driver = nullptr;
  DEVICE_POWER_STATE power = PowerDeviceD0;
};

class PnpManager {
 public:
  explicit PnpManager(machine::Machine& machine);
  ~PnpManager();
  PnpManager(const PnpManager&) = delete;
  PnpManager& operator=(const PnpManager&) = delete;

  // Serves USB devices whose hardware id the package lists with `driver` (already loaded) and
  // starts listening to the bus. Devices already on the bus arrive now.
  void BindPortsDriver(PDRIVER_OBJECT driver, PortsDriverPackage package);

  // Orderly removal (the user's "uninstall" or "safely remove"): QUERY_REMOVE, then REMOVE.
  // Refused with STATUS_ACCESS_DENIED while a file is open on the stack, or with the driver's
  // status when it vetoes the query (CANCEL_REMOVE is sent then). Call from a passive context
  // other than the manager's.
  NTSTATUS RemoveDevice(uint32_t node_id);

  // Resource rebalance: QUERY_STOP, then STOP and START again. Refused with the driver's status
  // when it vetoes the query (CANCEL_STOP is sent then). A restart that fails removes the stack:
  // the node ends kStartFailed with the start's status. Call from a passive context other than
  // the manager's.
  NTSTATUS RebalanceDevice(uint32_t node_id);

  // System sleep (S3) and wake: for every started stack, the system power IRP and then the
  // device power IRP (D3 on the way down; S0 and then D0 on the way up). Returns the first
  // failure. Call from a passive context other than the manager's.
  NTSTATUS SleepSystem(SYSTEM_POWER_STATE state = PowerSystemSleeping3);
  NTSTATUS WakeSystem();

  // A device power IRP for the stack of `device` sent from the manager's context, as
  // PoRequestPowerIrp does for a power policy owner; `done` receives its final status.
  void RequestDevicePower(PDEVICE_OBJECT device, DEVICE_POWER_STATE state,
                          std::function<void(NTSTATUS)> done);

  // Blocks the calling passive context until the manager has no queued or running work, or
  // `timeout` passes. True when idle.
  bool WaitIdle(machine::Ticks timeout = 60 * machine::kTicksPerSecond);

  // Device nodes, oldest first (removed ones included).
  std::vector<DeviceNode> Nodes() const;
  std::optional<DeviceNode> NodeOfUsbDevice(usb::DeviceHandle device) const;
  // The USB device behind a physical device object (the framework's USB target uses it); 0 when
  // the object is no USB device's or the device left.
  usb::DeviceHandle UsbDeviceOf(PDEVICE_OBJECT pdo) const;

  // ---- For the I/O manager ----
  bool AcceptsOpens(PDEVICE_OBJECT pdo) const;
  void LastFileClosed(PDEVICE_OBJECT pdo);

 private:
  class Listener;
  struct Binding {
    PDRIVER_OBJECT driver;
    PortsDriverPackage package;
  };

  void Queue(std::function<void()> work);
  void WorkerLoop();
  void Arrive(usb::DeviceHandle device);
  void Depart(usb::DeviceHandle device);
  void FinishRemoval(DeviceNode& node);
  void TearDown(DeviceNode& node);
  DeviceNode* FindByPdo(PDEVICE_OBJECT pdo);
  const Binding* BindingFor(const std::string& hardware_id) const;
  NTSTATUS RunOnWorker(std::function<NTSTATUS()> work);

  machine::Machine& machine_;
  std::unique_ptr<Listener> listener_;
  std::vector<Binding> bindings_;
  std::vector<DeviceNode> nodes_;
  std::deque<std::function<void()>> work_;
  bool busy_ = false;
  bool worker_started_ = false;
  PDRIVER_OBJECT hub_driver_ = nullptr;
  uint32_t next_pdo_number_ = 0;
};

}  // namespace vx::io
