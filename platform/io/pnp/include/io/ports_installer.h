// The Ports class installer: what Windows writes into the registry the first time a serial
// device instance arrives, and the COM Name Arbiter's database of COM numbers in use.
// Host-side; runs at PASSIVE_LEVEL in the PnP manager's context (or a test's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace vx::io {

// {4D36E978-E325-11CE-BFC1-08002BE10318}, the Ports (COM & LPT) setup class.
inline constexpr char kPortsClassGuid[] = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
// {A5DCBF10-6530-11D2-901F-00C04FB951ED}, the USB device interface class, whose link name the
// USB hub stores as the instance's SymbolicName.
inline constexpr char kUsbDeviceInterfaceGuid[] = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

inline constexpr char kEnumKey[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Enum";
inline constexpr char kClassKey[] =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class";
inline constexpr char kComNameArbiterKey[] =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\COM Name Arbiter";

// The COM Name Arbiter database: ComDB, a REG_BINARY bitmap, COM n in bit (n - 1) % 8 of byte
// (n - 1) / 8. Created with 32 bytes (COM1 to COM256) when absent.
class ComDb {
 public:
  explicit ComDb(machine::Machine& machine);
  // The lowest free number from `first` up, claimed (its bit set and ComDB written back);
  // nullopt when every number the bitmap holds is taken.
  std::optional<uint32_t> ClaimNextFree(uint32_t first = 1);
  // Claims a given number; false when it is out of range or taken.
  bool Claim(uint32_t number);
  void Release(uint32_t number);
  bool InUse(uint32_t number) const;
  std::vector<uint8_t> Bytes() const;

 private:
  machine::Machine& machine_;
};

// What the driver package declares for the devices it serves (its INF, in Windows terms).
struct PortsDriverPackage {
  std::string service;      // service name, e.g. "QVUART64"
  std::string driver_desc;  // DriverDesc of the class key, e.g. "Vornelix USB-to-Serial Comm Port"
  std::string provider = "Vornelix";
  std::string manufacturer = "Vornelix";
  // Hardware IDs served ("USB\VID_3A71&PID_0C17"); empty: every USB device.
  std::vector<std::string> hardware_ids;
  // COM numbers below this are left to ports on the motherboard (COM1 and COM2).
  uint32_t first_com_number = 3;
};

// A device instance as the USB hub reports it.
struct UsbInstance {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t bcd_device = 0;
  uint8_t device_class = 0;
  uint8_t device_subclass = 0;
  uint8_t device_protocol = 0;
  std::u16string serial_number;  // empty when the device has none
  uint32_t port = 0;             // root-hub port, for location-based instance ids
};

// "VID_3A71&PID_0C17"
std::string UsbDeviceId(uint16_t vid, uint16_t pid);
// The serial number as instance id when Windows would use it (1 to 126 characters, each
// printable ASCII other than ',' and '\', which separates the parts of an instance path), else
// nullopt.
std::optional<std::string> UsbSerialInstanceId(const std::u16string& serial);
// The location-based id Windows gives a device without a usable serial number.
std::string UsbLocationInstanceId(uint32_t port);

struct InstallResult {
  std::string instance_path;  // "USB\VID_3A71&PID_0C17\11111111"
  std::string port_name;      // "COM3"
  bool first_install = false;
};

// Installs the instance on its first arrival (instance key, class key, Device Parameters,
// ComDB); a known instance keeps everything it has. Adds the instance to the service's Enum list
// in both cases.
InstallResult InstallPortsDevice(machine::Machine& machine, const PortsDriverPackage& package,
                                 const std::string& instance_path, const UsbInstance& device);
// Removes the instance from the service's Enum list (the device left).
void RemoveFromServiceEnum(machine::Machine& machine, const std::string& service,
                           const std::string& instance_path);

}  // namespace vx::io
