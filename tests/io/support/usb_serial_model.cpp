/*
 * Simulates a USB device with just enough behaviour to be enumerated and configured. The
 * constructor prepares the descriptors, Control answers requests from them, and the data endpoints
 * carry nothing: IN has no data and OUT accepts and drops it. Attach and detach counts let tests
 * see bus events.
 */
#include "usb_serial_model.h"

namespace vx::test {

UsbSerialModel::UsbSerialModel(uint16_t vid, uint16_t pid, std::u16string serial) {
  descriptor_.bcdUSB = 0x0200;
  descriptor_.bMaxPacketSize0 = 64;
  descriptor_.idVendor = vid;
  descriptor_.idProduct = pid;
  descriptor_.bcdDevice = 0x0300;
  descriptor_.iManufacturer = 1;
  descriptor_.iProduct = 2;
  // String index 0 means "no string" in USB, so a device without a serial number must not report
  // index 3.
  descriptor_.iSerialNumber = serial.empty() ? 0 : 3;
  descriptor_.bNumConfigurations = 1;
  configuration_ = usb::ConfigurationBuilder(1, 0xA0, 50)
                       .Interface(0, 0, 0xFF)
                       .Endpoint(0x81, usb::EndpointType::kBulk, 64)
                       .Endpoint(0x02, usb::EndpointType::kBulk, 64)
                       .Build();
  strings_ = {{1, u"Test Maker"}, {2, u"Test Serial"}};
  if (!serial.empty()) strings_[3] = serial;
}

void UsbSerialModel::OnAttach(usb::DevicePort&) { ++attaches; }
void UsbSerialModel::OnDetach() { ++detaches; }

usb::ControlReply UsbSerialModel::Control(const usb::SetupPacket& setup, std::span<const uint8_t>) {
  usb::ControlReply ack{usb::Handshake::kAck, {}, 0};
  if (setup.bmRequestType == 0x80 && setup.bRequest == 6) {  // GET_DESCRIPTOR
    // wValue packs the type above the index: 0x0302 asks for string 2, the product name.
    uint8_t type = setup.wValue >> 8;
    uint8_t index = setup.wValue & 0xFF;
    if (type == 1) {
      ack.data = usb::BuildDeviceDescriptor(descriptor_);
    } else if (type == 2) {
      ack.data = configuration_;
    } else if (type == 3 && index == 0) {
      const uint16_t english[] = {usb::kLanguageEnglishUs};
      ack.data = usb::BuildLanguageDescriptor(english);
    } else if (type == 3 && strings_.count(index) != 0) {
      ack.data = usb::BuildStringDescriptor(strings_[index]);
    } else {
      return {usb::Handshake::kStall, {}, 0};
    }
    // Hosts often read a short header first; with wLength 9 just the first 9 bytes are returned.
    if (ack.data.size() > setup.wLength) ack.data.resize(setup.wLength);
    return ack;
  }
  // Bits 5 and 6 give the request type, zero being standard; class and vendor requests stall.
  if ((setup.bmRequestType & 0x60) == 0) return ack;  // SET_CONFIGURATION and the like
  return {usb::Handshake::kStall, {}, 0};
}

usb::InReply UsbSerialModel::In(uint8_t, size_t) { return {usb::Handshake::kNak, {}}; }
usb::Handshake UsbSerialModel::Out(uint8_t, std::span<const uint8_t>) {
  return usb::Handshake::kAck;
}

}  // namespace vx::test
