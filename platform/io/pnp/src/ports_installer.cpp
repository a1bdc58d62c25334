// The Ports class installer and the COM Name Arbiter database.
#include "io/ports_installer.h"

#include <cstdio>

#include "kernel/registry_hive.h"
#include "kernel/text.h"

namespace vx::io {

namespace {

// Installs USB devices of the Ports class by writing registry state, with the hive as the one
// store: nothing is cached between calls. InstallPortsDevice tells a new instance from a known one
// by the instance key and its Driver value. A new one gets a driver key, a COM number claimed
// through ComDb and its device values, while a known one has its stored port name read back. Both
// paths then add the instance to the service's Enum list, which RemoveFromServiceEnum shrinks
// again without touching the instance key or the COM number.
constexpr char kServicesKey[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Services";
constexpr size_t kComDbDefaultBytes = 32;

kernel::Registry& Hive(machine::Machine& m) { return m.Component<kernel::Registry>(); }

// Four upper-case digits with leading zeros, so 0x403 becomes "0403".
std::string Hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v);
  return text;
}

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// "0000", "0001"...: the lowest index without a key under the class key.
std::string NextDriverIndex(kernel::Registry& hive, const std::string& class_key) {
  for (unsigned i = 0; i < 10000; ++i) {
    char index[8];
    std::snprintf(index, sizeof index, "%04u", i);
    if (!hive.KeyExists(class_key + "\\" + index)) return index;
  }
  return "9999";
}

// A missing value reads as 32 zero bytes, which is COM1 to COM256 all free. The default is not
// stored here; the first successful Claim writes it.
std::vector<uint8_t> ComDbRead(const kernel::Registry& hive) {
  std::optional<std::vector<uint8_t>> value = hive.GetBinary(kComNameArbiterKey, "ComDB");
  return value ? *value : std::vector<uint8_t>(kComDbDefaultBytes, 0);
}

}  // namespace

// ---- ComDb ----

ComDb::ComDb(machine::Machine& machine) : machine_(machine) {}

// Reads the hive on each call, so separate ComDb objects on one machine see each other's claims.
std::vector<uint8_t> ComDb::Bytes() const { return ComDbRead(Hive(machine_)); }

// COM n is bit (n - 1) % 8 of byte (n - 1) / 8: COM10 is bit 1 of byte 1. Zero is tested first
// because n - 1 would wrap. Zero and numbers past the map give false here, yet Claim refuses them,
// so false does not mean that a number can be claimed.
bool ComDb::InUse(uint32_t number) const {
  std::vector<uint8_t> bytes = Bytes();
  if (number == 0 || (number - 1) / 8 >= bytes.size()) return false;
  return (bytes[(number - 1) / 8] >> ((number - 1) % 8)) & 1;
}

// False means zero, past the end of the map or already taken. The map keeps its size; a claim does
// not extend it.
bool ComDb::Claim(uint32_t number) {
  std::vector<uint8_t> bytes = Bytes();
  if (number == 0 || (number - 1) / 8 >= bytes.size()) return false;
  uint8_t& byte = bytes[(number - 1) / 8];
  uint8_t bit = static_cast<uint8_t>(1u << ((number - 1) % 8));
  if (byte & bit) return false;
  byte |= bit;
  Hive(machine_).SetBinary(kComNameArbiterKey, "ComDB", bytes);
  return true;
}

// Releasing a number that is already free leaves its bit clear, so a repeated release does no harm
// to the map.
void ComDb::Release(uint32_t number) {
  std::vector<uint8_t> bytes = Bytes();
  if (number == 0 || (number - 1) / 8 >= bytes.size()) return;
  bytes[(number - 1) / 8] &= static_cast<uint8_t>(~(1u << ((number - 1) % 8)));
  Hive(machine_).SetBinary(kComNameArbiterKey, "ComDB", bytes);
}

// Tries numbers upwards from `first`, with 0 taken as 1, and does not go back to lower ones. The
// copy of the map serves for its size alone, as Claim reads the current bits itself. With 32 bytes
// the last try is 256, since (257 - 1) / 8 is 32.
std::optional<uint32_t> ComDb::ClaimNextFree(uint32_t first) {
  std::vector<uint8_t> bytes = Bytes();
  for (uint32_t n = first == 0 ? 1 : first; (n - 1) / 8 < bytes.size(); ++n) {
    if (Claim(n)) return n;
  }
  return std::nullopt;
}

// ---- Instance ids ----

std::string UsbDeviceId(uint16_t vid, uint16_t pid) {
  return "VID_" + Hex4(vid) + "&PID_" + Hex4(pid);
}

std::optional<std::string> UsbSerialInstanceId(const std::u16string& serial) {
  if (serial.empty() || serial.size() > 126) return std::nullopt;
  std::string id;
  for (char16_t c : serial) {
    // One unusable character rejects the whole serial instead of being replaced, so two different
    // serials cannot become the same id. A backslash would also split the instance path, whose
    // last component is taken as the id during installation.
    if (c <= 0x20 || c >= 0x7F || c == u',' || c == u'\\') return std::nullopt;
    id += static_cast<char>(c);
  }
  return id;
}

std::string UsbLocationInstanceId(uint32_t port) {
  // The hub's parent-id prefix is fixed in this system: one root hub.
  return "5&3753427a&0&" + std::to_string(port);
}

// ---- Installation ----

InstallResult InstallPortsDevice(machine::Machine& machine, const PortsDriverPackage& package,
                                 const std::string& instance_path, const UsbInstance& device) {
  kernel::Registry& hive = Hive(machine);
  InstallResult result;
  result.instance_path = instance_path;
  const std::string instance_key = std::string(kEnumKey) + "\\" + instance_path;
  const std::string parameters_key = instance_key + "\\Device Parameters";
  // The Driver value marks a finished install: a key that exists without it goes through the full
  // first install.
  if (!hive.KeyExists(instance_key) || !hive.ValueExists(instance_key, "Driver")) {
    result.first_install = true;
    const std::string device_id = UsbDeviceId(device.vendor_id, device.product_id);
    const std::string hardware_id = "USB\\" + device_id;
    // The part after the last backslash: "USB\VID_1234&PID_5678\A1" gives "A1". Without a
    // backslash, npos + 1 is 0 and the whole path is used.
    const std::string instance_id = instance_path.substr(instance_path.find_last_of('\\') + 1);

    // The driver's software key in the Ports class.
    const std::string class_key = std::string(kClassKey) + "\\" + kPortsClassGuid;
    hive.SetString(class_key, "", "Ports (COM & LPT)");
    hive.SetString(class_key, "Class", "Ports");
    // The index is not reserved by this call. Until a value is written under driver_key, a second
    // call would return the same one.
    const std::string index = NextDriverIndex(hive, class_key);
    const std::string driver_key = class_key + "\\" + index;
    hive.SetString(driver_key, "DriverDesc", package.driver_desc);
    hive.SetString(driver_key, "ProviderName", package.provider);
    hive.SetString(driver_key, "MatchingDeviceId", Lower(hardware_id));
    hive.SetString(driver_key, "InfPath", "oem0.inf");
    hive.SetString(driver_key, "InfSection", package.service);

    // The COM number from the arbiter.
    ComDb db(machine);
    std::optional<uint32_t> number = db.ClaimNextFree(package.first_com_number);
    // An empty name means the arbiter had no free number. The install still goes on, but without a
    // PortName and with a plain FriendlyName.
    result.port_name = number ? "COM" + std::to_string(*number) : std::string();

    // The compatible ids, most specific first: class, subclass and protocol; class and
    // subclass; class.
    char class_id[64], class_sub_id[48], class_only_id[32];
    std::snprintf(class_id, sizeof class_id, "USB\\Class_%02x&SubClass_%02x&Prot_%02x",
                  device.device_class, device.device_subclass, device.device_protocol);
    std::snprintf(class_sub_id, sizeof class_sub_id, "USB\\Class_%02x&SubClass_%02x",
                  device.device_class, device.device_subclass);
    std::snprintf(class_only_id, sizeof class_only_id, "USB\\Class_%02x", device.device_class);
    std::string class_only = class_only_id;
    std::string class_sub = class_sub_id;
    hive.SetString(instance_key, "DeviceDesc", package.driver_desc);
    hive.SetMultiString(instance_key, "HardwareID",
                        {hardware_id + "&REV_" + Hex4(device.bcd_device), hardware_id});
    hive.SetMultiString(instance_key, "CompatibleIDs", {class_id, class_sub, class_only});
    hive.SetString(instance_key, "Service", package.service);
    hive.SetString(instance_key, "Class", "Ports");
    hive.SetString(instance_key, "ClassGUID", kPortsClassGuid);
    hive.SetString(instance_key, "Driver", std::string(kPortsClassGuid) + "\\" + index);
    hive.SetString(instance_key, "Mfg", package.manufacturer);
    // The port is written in hexadecimal, so port 10 gives "Port_#000A.Hub_#0001".
    hive.SetString(instance_key, "LocationInformation",
                   "Port_#" + std::string(Hex4(static_cast<uint16_t>(device.port))) + ".Hub_#0001");
    hive.SetDword(instance_key, "ConfigFlags", 0);
    if (!result.port_name.empty()) {
      hive.SetString(instance_key, "FriendlyName",
                     package.driver_desc + " (" + result.port_name + ")");
      hive.SetString(parameters_key, "PortName", result.port_name);
    } else {
      hive.SetString(instance_key, "FriendlyName", package.driver_desc);
    }
    hive.SetString(parameters_key, "SymbolicName",
                   "\\??\\USB#" + device_id + "#" + instance_id + "#" + kUsbDeviceInterfaceGuid);
  } else {
    // A known device keeps the number from its first install; claiming again here would use up
    // another one at each arrival.
    result.port_name = hive.GetString(parameters_key, "PortName").value_or("");
  }

  // The service's list of present devices.
  const std::string enum_key = std::string(kServicesKey) + "\\" + package.service + "\\Enum";
  // This runs for known devices too, because RemoveFromServiceEnum may have taken the entry out
  // while the instance key stayed. Entries are named "0" to Count - 1, so with Count 2 the new one
  // becomes "2" and Count becomes 3.
  uint32_t count = hive.GetDword(enum_key, "Count").value_or(0);
  bool listed = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (hive.GetString(enum_key, std::to_string(i)) == instance_path) listed = true;
  }
  if (!listed) {
    hive.SetString(enum_key, std::to_string(count), instance_path);
    hive.SetDword(enum_key, "Count", count + 1);
    hive.SetDword(enum_key, "NextInstance", count + 1);
  }
  return result;
}

void RemoveFromServiceEnum(machine::Machine& machine, const std::string& service,
                           const std::string& instance_path) {
  kernel::Registry& hive = Hive(machine);
  const std::string enum_key = std::string(kServicesKey) + "\\" + service + "\\Enum";
  uint32_t count = hive.GetDword(enum_key, "Count").value_or(0);
  std::vector<std::string> kept;
  for (uint32_t i = 0; i < count; ++i) {
    std::optional<std::string> v = hive.GetString(enum_key, std::to_string(i));
    if (v && *v != instance_path) kept.push_back(*v);
    // Old values are deleted while reading and the kept ones written back from "0", so no gap is
    // left for readers that count up to Count. Removing B from 0=A, 1=B, 2=C leaves 0=A, 1=C and
    // Count 2.
    hive.DeleteValue(enum_key, std::to_string(i));
  }
  for (size_t i = 0; i < kept.size(); ++i) hive.SetString(enum_key, std::to_string(i), kept[i]);
  hive.SetDword(enum_key, "Count", static_cast<uint32_t>(kept.size()));
  hive.SetDword(enum_key, "NextInstance", static_cast<uint32_t>(kept.size()));
}

}  // namespace vx::io
