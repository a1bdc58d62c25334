// A plain USB device for the PnP tests: it answers the standard requests with a vendor-class
// configuration, and the serial number it is given (none when empty).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "usb/descriptors.h"
#include "usb/device_model.h"

namespace vx::test {

class UsbSerialModel : public usb::DeviceModel {
 public:
  UsbSerialModel(uint16_t vid, uint16_t pid, std::u16string serial);

  int attaches = 0;
  int detaches = 0;

  void OnAttach(usb::DevicePort& port) override;
  void OnDetach() override;
  usb::ControlReply Control(const usb::SetupPacket& setup,
                            std::span<const uint8_t> out_data) override;
  usb::InReply In(uint8_t endpoint, size_t max_bytes) override;
  usb::Handshake Out(uint8_t endpoint, std::span<const uint8_t> data) override;

 private:
  usb::DeviceDescriptor descriptor_;
  std::vector<uint8_t> configuration_;
  std::map<uint8_t, std::u16string> strings_;
};

}  // namespace vx::test
