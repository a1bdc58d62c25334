// Per-machine state of the I/O layer: device and driver objects, instance paths, interfaces,
// the cancel spin lock and the configuration record.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "io/io.h"
#include "machine/machine.h"
#include "machine/verifier.h"

namespace vx::io {

struct DeviceRecord {
  DEVICE_OBJECT object{};
  std::unique_ptr<std::max_align_t[]> extension;
  std::u16string name;  // empty for an unnamed device
  std::u16string sddl;  // security descriptor given at creation; empty for the default
  bool deleted = false;
};

struct DriverRecord {
  DRIVER_OBJECT object{};
  DRIVER_EXTENSION extension{};
  std::u16string name;
};

struct InterfaceRecord {
  PDEVICE_OBJECT pdo = nullptr;
  std::u16string link;   // "\??\USB#...#{class}[\ref]"
  std::string key_path;  // the interface's registry key (UTF-8)
  bool enabled = false;
};

class IoState {
 public:
  explicit IoState(machine::Machine& machine);
  // Frees the IRPs still allocated: a run stopped by a bug check abandons them in flight.
  ~IoState();
  static IoState& Get(const char* routine);

  machine::Machine& machine;
  KSPIN_LOCK cancel_lock = 0;
  CONFIGURATION_INFORMATION config{};
  std::map<PDEVICE_OBJECT, std::unique_ptr<DeviceRecord>> devices;
  std::vector<std::unique_ptr<DriverRecord>> drivers;
  std::map<PDEVICE_OBJECT, std::u16string> instance_paths;
  std::map<std::u16string, InterfaceRecord> interfaces;  // by upper-cased link name
  uint32_t next_auto_name = 0;
  std::set<PIRP> live_irps;  // allocated and not yet freed

  DeviceRecord* Find(PDEVICE_OBJECT device);
};

// Releases what SendIrp attached to an IRP that never completed.
void DropSendState(PIRP irp);
// Returns an IRP's memory, bookkeeping aside.
void FreeIrpBlock(PIRP irp);

std::u16string Upper(std::u16string_view text);

// Bug-check codes of the I/O manager's rules.
inline constexpr uint32_t kNoMoreIrpStackLocations = 0x35;
inline constexpr uint32_t kMultipleIrpCompleteRequests = 0x44;
inline constexpr uint32_t kDriverVerifierIoManagerViolation = 0xC9;
inline constexpr uint32_t kPnpDetectedFatalError = 0xCA;
// Parameter 1 of kPnpDetectedFatalError: a routine that needs a physical device object got
// another device object (parameter 2).
inline constexpr uint64_t kInvalidPdo = 0x2;
// Parameter 1 values of kDriverVerifierIoManagerViolation used here.
inline constexpr uint64_t kCompletedWithCancelRoutine = 0x0E;
inline constexpr uint64_t kCompletedWithPendingStatus = 0x0F;
inline constexpr uint64_t kCallDriverAboveDispatch = 0x1A;

}  // namespace vx::io
