// The bus's transfers written to a capture file.
#include <cstdio>

#include "rig/rig.h"
#include "usb/capture_file.h"

namespace vx::rig {

bool WriteBusCapture(Rig& rig, const std::string& path) {
  const usb::Bus& bus = rig.machine().Component<usb::Bus>();
  const std::vector<uint8_t> bytes = usb::CaptureFile(bus.log(), bus.Pending());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace vx::rig
