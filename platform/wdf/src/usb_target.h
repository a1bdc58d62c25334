// The framework's USB target objects: the USB device (an I/O target on the default pipe), its
// interfaces with their configured pipes (each pipe an I/O target), the continuous reader, and the
// transfer plumbing that hands formatted requests to the machine's USB bus.
#pragma once

#include <memory>
#include <vector>

#include "model.h"
#include "usb/bus.h"
#include "wdf/usb.h"

namespace vx::wdf {

class UsbInterface;
class UsbPipe;

// The reads of a pipe's continuous reader (usb_continuous_reader.cpp).
struct ContinuousReader {
  struct Read {
    UsbPipe* pipe = nullptr;
    Request* request = nullptr;
    WDFMEMORY memory = nullptr;
  };
  WDF_USB_CONTINUOUS_READER_CONFIG config{};
  std::vector<std::unique_ptr<Read>> reads;
  bool running = false;     // the target is started: reads are kept pending
  bool recovering = false;  // a read failed; recovery runs or is due
};

class UsbDevice : public IoTarget {
 public:
  UsbDevice() : IoTarget(Kind::kUsbDevice) {}
  usb::Bus* bus = nullptr;
  usb::DeviceHandle bus_device = 0;  // the device instance on the bus
  std::vector<uint8_t> device_descriptor;
  usb::ConfigurationInfo configuration;
  std::vector<UsbInterface*> interfaces;  // in configuration order
};

class UsbInterface : public Object {
 public:
  UsbInterface() : Object(Kind::kUsbInterface) {}
  UsbDevice* usb = nullptr;
  const usb::InterfaceInfo* info = nullptr;  // in usb->configuration
  uint8_t setting_index = 0;                 // configured setting (index into info->settings)
  std::vector<UsbPipe*> pipes;               // configured pipes of that setting
  const usb::InterfaceSetting* Setting(UCHAR index) const {
    return info != nullptr && index < info->settings.size() ? &info->settings[index] : nullptr;
  }
};

class UsbPipe : public IoTarget {
 public:
  UsbPipe();
  void Dispose() override;
  UsbDevice* usb = nullptr;
  UsbInterface* usb_interface = nullptr;
  usb::EndpointInfo endpoint;
  uint8_t setting_index = 0;
  bool check_packet_size = true;  // reads must be whole packets
  std::unique_ptr<ContinuousReader> reader;
};

// Where the data stage of a transfer lives.
struct TransferBuffer {
  uint8_t* data = nullptr;
  size_t length = 0;
  WDFMEMORY memory = nullptr;  // the memory object, when the caller gave one
  size_t offset = 0;
};

enum class TransferKind { kControl, kRead, kWrite };

struct TransferPlan {
  TransferKind kind = TransferKind::kControl;
  UsbDevice* usb = nullptr;
  uint8_t endpoint = 0;                   // bulk and interrupt transfers
  WDF_USB_CONTROL_SETUP_PACKET packet{};  // control transfers (wLength set from the buffer)
  TransferBuffer buffer;
};

// A memory object with an optional offset; STATUS_INVALID_PARAMETER when the range is outside it.
NTSTATUS ResolveMemory(WDFMEMORY memory, PWDFMEMORY_OFFSET offset, TransferBuffer* out,
                       const char* call);
// A memory descriptor (buffer or handle); an MDL is not supported (STATUS_INVALID_PARAMETER).
NTSTATUS ResolveDescriptor(PWDF_MEMORY_DESCRIPTOR descriptor, TransferBuffer* out,
                           const char* call);

// Formats `request` for the transfer: sending it submits the transfer to the bus, cancelling it
// cancels it there, and its completion carries the USB completion parameters.
NTSTATUS FormatTransfer(Request* request, const TransferPlan& plan);

// Formats (with `format`) and sends a request synchronously at PASSIVE_LEVEL: the driver's request
// when given, else one of the framework's own. STATUS_INVALID_DEVICE_REQUEST above PASSIVE_LEVEL.
NTSTATUS SendSynchronously(IoTarget* target, WDFREQUEST request, PWDF_REQUEST_SEND_OPTIONS options,
                           const TransferPlan& plan, PULONG bytes, const char* call);

UsbDevice* UsbDeviceOf(WDFUSBDEVICE handle, const char* call);
UsbInterface* UsbInterfaceOf(WDFUSBINTERFACE handle, const char* call);
UsbPipe* UsbPipeOf(WDFUSBPIPE handle, const char* call);

// Pipe information of an endpoint of a setting.
void FillPipeInformation(const usb::EndpointInfo& endpoint, UCHAR setting_index,
                         PWDF_USB_PIPE_INFORMATION info);

// Continuous reader hooks of a pipe's target.
void ReaderStart(UsbPipe* pipe);
void ReaderStop(UsbPipe* pipe);

}  // namespace vx::wdf
