// What the renaming tests share: a bench with adapters whose chips carry identity strings and
// option bytes, the registry places the renaming reads and writes, and the port's vendor requests
// through the Win32 surface.
#pragma once

#include <string>
#include <vector>

#include "driver_bench.h"
#include "io/ports_installer.h"
#include "win32/windows.h"

namespace vx::driver::test {

inline constexpr char kEnum[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Enum";
inline constexpr char kArbiter[] =
    "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\COM Name Arbiter";
inline constexpr char kDefaultName[] = "Vornelix USB-to-Serial Comm Port";
inline constexpr uint16_t kVid = 0x5E2A;
inline constexpr uint16_t kPid = 0x4810;

// The instance path the installer gives a chip with this serial number.
inline std::string InstancePath(const std::u16string& serial) {
  return "USB\\" + io::UsbDeviceId(kVid, kPid) + "\\" + *io::UsbSerialInstanceId(serial);
}
inline std::string InstanceKey(const std::u16string& serial) {
  return std::string(kEnum) + "\\" + InstancePath(serial);
}
inline std::string ParametersKey(const std::u16string& serial) {
  return InstanceKey(serial) + "\\Device Parameters";
}

// A chip profile with a serial number, asking (com != 0) for a fixed COM number and (product_name)
// for the product-name friendly name through its option bytes.
struct ChipWish {
  hardware::ChipProfile profile = hardware::profiles::QR();
  std::u16string serial = u"VX000001";
  uint8_t com = 0;
  bool product_name = false;
};

inline hardware::Chip& PlugWish(DriverBench& bench, const ChipWish& wish) {
  hardware::ChipProfile profile = wish.profile;
  profile.identity.serial = wish.serial;
  return bench.Plug(profile, [wish](hardware::Chip& chip) {
    auto m = chip.eeprom().bytes();
    m[0xCF] = wish.product_name ? 0xAA : 0xFF;
    m[0xDE] = wish.com != 0 ? 0xAA : 0xFF;
    m[0xDF] = wish.com;
  });
}

// ComDB as bits: the set of COM numbers it marks.
inline std::vector<uint32_t> ComDbNumbers(kernel::Registry& hive) {
  std::vector<uint32_t> out;
  std::optional<std::vector<uint8_t>> bytes = hive.GetBinary(kArbiter, "ComDB");
  if (!bytes) return out;
  for (size_t i = 0; i < bytes->size() * 8; ++i) {
    if (((*bytes)[i / 8] >> (i % 8)) & 1) out.push_back(static_cast<uint32_t>(i + 1));
  }
  return out;
}

// Sends a vendor code with one input byte through DeviceIoControl on an open port.
inline bool SendVendorByte(const std::string& port_name, DWORD code, UCHAR byte) {
  HANDLE port = CreateFileA(("\\\\.\\" + port_name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return false;
  DWORD bytes = 0;
  const bool ok = DeviceIoControl(port, code, &byte, 1, nullptr, 0, &bytes, nullptr) != FALSE;
  CloseHandle(port);
  return ok;
}

}  // namespace vx::driver::test
