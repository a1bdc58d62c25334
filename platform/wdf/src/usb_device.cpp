// The USB target device: creation from the device's physical device object, descriptors, strings,
// device information, configuration selection, control transfers, connection check and port
// cycling.
#include <algorithm>
#include <cstring>

#include "io/pnp_manager.h"
#include "usb_target.h"

namespace vx::wdf {
namespace {

// Standard requests the framework itself sends (configuration selection) wait at most this long.
constexpr LONGLONG kStandardRequestTimeout = WDF_REL_TIMEOUT_IN_SEC(5);

// Leaves wLength unset, because FormatTransfer derives it from the buffer length. The buffer is
// borrowed rather than copied and no memory object is attached, so the caller must keep it alive
// until the transfer has finished.
TransferPlan ControlPlan(UsbDevice* u, UCHAR type, UCHAR request, USHORT value, USHORT index,
                         void* buffer, size_t length) {
  TransferPlan plan;
  plan.kind = TransferKind::kControl;
  plan.usb = u;
  plan.packet.Packet.bm.Byte = type;
  plan.packet.Packet.bRequest = request;
  plan.packet.Packet.wValue.Value = value;
  plan.packet.Packet.wIndex.Value = index;
  plan.buffer.data = static_cast<uint8_t*>(buffer);
  plan.buffer.length = length;
  return plan;
}

// Sends a request without a data stage: the null buffer of length 0 gives a wLength of 0. Passing
// no WDFREQUEST makes SendSynchronously create a request of its own and delete it afterwards. The
// caller must be able to wait.
NTSTATUS StandardRequest(UsbDevice* u, UCHAR type, UCHAR request, USHORT value, USHORT index,
                         const char* call) {
  WDF_REQUEST_SEND_OPTIONS options;
  WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
  WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, kStandardRequestTimeout);
  return SendSynchronously(u, nullptr, &options,
                           ControlPlan(u, type, request, value, index, nullptr, 0), nullptr, call);
}

// Replaces the configured pipes of every interface with those of the chosen settings.
NTSTATUS BuildPipes(Framework& fx, UsbDevice* u, const std::vector<uint8_t>& settings,
                    PWDF_OBJECT_ATTRIBUTES pipe_attributes) {
  // The caller's attributes are copied so that the parent can be cleared without changing the
  // driver's structure.
  WDF_OBJECT_ATTRIBUTES attributes;
  PWDF_OBJECT_ATTRIBUTES given = nullptr;
  if (pipe_attributes != nullptr) {
    attributes = *pipe_attributes;
    attributes.ParentObject = nullptr;  // pipes belong to their interface
    given = &attributes;
  }
  for (size_t i = 0; i < u->interfaces.size(); ++i) {
    UsbInterface* ui = u->interfaces[i];
    // The loop runs over a copy of the list, so it does not depend on ui->pipes staying unchanged
    // while its pipes are being deleted.
    for (UsbPipe* pipe : std::vector<UsbPipe*>(ui->pipes)) fx.Delete(pipe);
    ui->pipes.clear();
    // The index is stored before the lookup, so an interface without such a setting still records
    // the choice and ends up with no pipes.
    ui->setting_index = settings[i];
    const usb::InterfaceSetting* setting = ui->Setting(settings[i]);
    if (setting == nullptr) continue;
    for (const usb::EndpointInfo& endpoint : setting->endpoints) {
      auto pipe = std::make_shared<UsbPipe>();
      UsbPipe* p = pipe.get();
      p->usb = u;
      p->usb_interface = ui;
      p->endpoint = endpoint;
      p->setting_index = settings[i];
      p->framework_owned = true;
      // Registered with the interface as parent. Ownership moves into the call, which is why the
      // raw pointer p was taken beforehand.
      NTSTATUS status = fx.Register(std::move(pipe), given, ui);
      if (!NT_SUCCESS(status)) return status;
      // Listed after registration has succeeded, so the interface never lists a pipe that failed
      // to register.
      ui->pipes.push_back(p);
    }
  }
  return STATUS_SUCCESS;
}

// Used on deconfiguration. The interface objects and their setting_index stay as they are, so
// interface handles held by the driver still refer to registered objects, now with zero configured
// pipes.
void DropPipes(Framework& fx, UsbDevice* u) {
  for (UsbInterface* ui : u->interfaces) {
    for (UsbPipe* pipe : std::vector<UsbPipe*>(ui->pipes)) fx.Delete(pipe);
    ui->pipes.clear();
  }
}

}  // namespace
}  // namespace vx::wdf

using vx::wdf::Framework;

// Looks up the bus device behind the device's PDO, copies its descriptors into a new target
// object, then registers one child object per interface of the configuration. The output handle is
// set to null first and filled in at the very end, so a failure after that point leaves it null.
NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE Device, PWDF_OBJECT_ATTRIBUTES Attributes,
                                  WDFUSBDEVICE* UsbDevice) {
  auto& fx = Framework::Get("WdfUsbTargetDeviceCreate");
  if (UsbDevice == nullptr) return STATUS_INVALID_PARAMETER;
  *UsbDevice = nullptr;
  auto* d = fx.As<vx::wdf::Device>(Device, vx::wdf::Kind::kDevice, "WdfUsbTargetDeviceCreate");
  if (!vx::wdf::CanWait(fx)) return STATUS_INVALID_DEVICE_REQUEST;
  // The connection is looked up after this point, so the result reflects the state of the bus once
  // the switch point has passed.
  fx.machine.SwitchPoint("WdfUsbTargetDeviceCreate");
  auto& bus = fx.machine.Component<vx::usb::Bus>();
  // Handle 0 stands for no USB device. A device without a PDO takes this path, gets a null info
  // and fails with STATUS_NO_SUCH_DEVICE.
  const vx::usb::DeviceHandle handle =
      d->pdo != nullptr ? fx.machine.Component<vx::io::PnpManager>().UsbDeviceOf(d->pdo) : 0;
  const vx::usb::DeviceInfo* info = handle != 0 ? bus.Info(handle) : nullptr;
  if (info == nullptr || !bus.IsConnected(handle)) return STATUS_NO_SUCH_DEVICE;

  auto object = std::make_shared<vx::wdf::UsbDevice>();
  vx::wdf::UsbDevice* u = object.get();
  u->bus = &bus;
  u->bus_device = handle;
  u->device_descriptor = info->descriptor_raw;
  // Pads with zeros or cuts to the fixed descriptor size, 18 bytes, because
  // WdfUsbTargetDeviceGetDeviceDescriptor copies exactly that many without checking the vector's
  // length.
  u->device_descriptor.resize(sizeof(USB_DEVICE_DESCRIPTOR));
  // The object keeps its own copy of the configuration, so the interface objects can point into
  // it. Replacing it or resizing its interface list later would leave their info pointers
  // dangling.
  u->configuration = info->configuration;
  WDF_OBJECT_ATTRIBUTES attributes;
  PWDF_OBJECT_ATTRIBUTES given = nullptr;
  if (Attributes != nullptr) {
    attributes = *Attributes;
    attributes.ParentObject = nullptr;  // always a child of the device
    given = &attributes;
  }
  // The target has to be registered before the loop below, because the interfaces are registered
  // with it as their parent.
  NTSTATUS status = fx.Register(std::move(object), given, d);
  if (!NT_SUCCESS(status)) return status;
  // Iterates over the copy in u, not over info->configuration, since the addresses taken here must
  // stay valid as long as the target object does.
  for (const vx::usb::InterfaceInfo& interface_info : u->configuration.interfaces) {
    auto ui = std::make_shared<vx::wdf::UsbInterface>();
    vx::wdf::UsbInterface* i = ui.get();
    i->usb = u;
    i->info = &interface_info;
    i->framework_owned = true;
    status = fx.Register(std::move(ui), nullptr, u);
    if (!NT_SUCCESS(status)) {
      // The interfaces made so far are children of u, so deleting u is the single cleanup step
      // needed here.
      fx.Delete(u);
      return status;
    }
    u->interfaces.push_back(i);
  }
  *UsbDevice = reinterpret_cast<WDFUSBDEVICE>(u->handle);
  return STATUS_SUCCESS;
}

void WdfUsbTargetDeviceGetDeviceDescriptor(WDFUSBDEVICE UsbDevice,
                                           PUSB_DEVICE_DESCRIPTOR UsbDeviceDescriptor) {
  auto* u = vx::wdf::UsbDeviceOf(UsbDevice, "WdfUsbTargetDeviceGetDeviceDescriptor");
  if (UsbDeviceDescriptor == nullptr) return;
  // The fixed size is covered by the resize done at creation, even if the bus supplied a shorter
  // descriptor.
  std::memcpy(UsbDeviceDescriptor, u->device_descriptor.data(), sizeof(USB_DEVICE_DESCRIPTOR));
}

// Meant to be called twice: first without a buffer to learn the size, then with one. For a 32-byte
// descriptor the first call stores 32 and returns STATUS_BUFFER_TOO_SMALL; the second, given a
// length of 32 or more, copies 32 bytes and stores 32. Nothing is copied partially.
NTSTATUS WdfUsbTargetDeviceRetrieveConfigDescriptor(WDFUSBDEVICE UsbDevice, PVOID ConfigDescriptor,
                                                    PUSHORT ConfigDescriptorLength) {
  auto* u = vx::wdf::UsbDeviceOf(UsbDevice, "WdfUsbTargetDeviceRetrieveConfigDescriptor");
  if (ConfigDescriptorLength == nullptr) return STATUS_INVALID_PARAMETER;
  const auto& raw = u->configuration.raw;
  // The length is reported through a USHORT, so the size is capped at 65535 before the cast
  // instead of wrapping around.
  const auto size = static_cast<USHORT>(std::min<size_t>(raw.size(), 0xFFFF));
  if (ConfigDescriptor == nullptr || *ConfigDescriptorLength < size) {
    *ConfigDescriptorLength = size;
    return STATUS_BUFFER_TOO_SMALL;
  }
  std::memcpy(ConfigDescriptor, raw.data(), size);
  *ConfigDescriptorLength = size;
  return STATUS_SUCCESS;
}

// Reads the string from the device on each call, even when only its length is wanted. Lengths are
// counted in 16-bit characters, not bytes, and no terminator is added to the output.
NTSTATUS WdfUsbTargetDeviceQueryString(WDFUSBDEVICE UsbDevice, WDFREQUEST Request,
                                       PWDF_REQUEST_SEND_OPTIONS RequestOptions, PUSHORT String,
                                       PUSHORT NumCharacters, UCHAR StringIndex, USHORT LangID) {
  constexpr const char* kCall = "WdfUsbTargetDeviceQueryString";
  auto* u = vx::wdf::UsbDeviceOf(UsbDevice, kCall);
  if (NumCharacters == nullptr) return STATUS_INVALID_PARAMETER;
  // A descriptor states its own length in one byte, so 255 bytes hold the longest possible one and
  // a single request is enough.
  uint8_t descriptor[255] = {};
  ULONG bytes = 0;
  // 0x80 marks a standard device-to-host request addressed to the device. The high byte of wValue
  // is the descriptor type, 3 for strings, and the low byte the index, so string 2 is requested as
  // 0x0302; wIndex carries the language.
  NTSTATUS status = vx::wdf::SendSynchronously(
      u, Request, RequestOptions,
      vx::wdf::ControlPlan(u, 0x80, vx::usb::request::kGetDescriptor,
                           static_cast<USHORT>(USB_STRING_DESCRIPTOR_TYPE << 8 | StringIndex),
                           LangID, descriptor, sizeof(descriptor)),
      &bytes, kCall);
  if (!NT_SUCCESS(status)) return status;
  // Parses just the bytes that arrived, not the whole zero-filled array.
  auto text = vx::usb::ParseString({descriptor, bytes});
  if (!text) return STATUS_UNSUCCESSFUL;
  const auto length = static_cast<USHORT>(text->size());
  if (String == nullptr) {
    *NumCharacters = length;
    return STATUS_SUCCESS;
  }
  // With room for 4 characters and a string of 10, 4 are copied, *NumCharacters becomes 10 and the
  // result is STATUS_BUFFER_OVERFLOW. That is a warning status, so NT_SUCCESS is false although
  // the copied part is usable.
  const USHORT copied = std::min(*NumCharacters, length);
  std::memcpy(String, text->data(), copied * sizeof(USHORT));
  *NumCharacters = length;
  return copied < length ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetDeviceRetrieveInformation(WDFUSBDEVICE UsbDevice,
                                               PWDF_USB_DEVICE_INFORMATION Information) {
  auto* u = vx::wdf::UsbDeviceOf(UsbDevice, "WdfUsbTargetDeviceRetrieveInformation");
  if (Information == nullptr) return STATUS_INVALID_PARAMETER;
  *Information = {};
  Information->Size = sizeof(WDF_USB_DEVICE_INFORMATION);
  Information->UsbdVersionInformation.USBDI_Version = 0x00000600;
  Information->UsbdVersionInformation.Supported_USB_Version = 0x00000200;
  // Bit 6 of bmAttributes marks a self-powered configuration: 0xC0 & 0x40 is 0x40, so the trait is
  // set, while 0x80 & 0x40 is 0. The traits start from zero because the structure was cleared
  // above.
  if ((u->configuration.bmAttributes & 0x40) != 0) {
    Information->Traits |= WDF_USB_DEVICE_TRAIT_SELF_POWERED;
  }
  if (u->configuration.remote_wakeup()) {
    Information->Traits |= WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE;
  }
  return STATUS_SUCCESS;
}

// Validates the parameters, sends the standard requests, rebuilds the pipes and then fills in the
// output part of Params. Validation is finished before the first request goes out, so
// STATUS_INVALID_PARAMETER means that the device has not been touched. Pipe handles from an
// earlier selection are deleted once the new one has been accepted.
NTSTATUS WdfUsbTargetDeviceSelectConfig(WDFUSBDEVICE UsbDevice,
                                        PWDF_OBJECT_ATTRIBUTES PipeAttributes,
                                        PWDF_USB_DEVICE_SELECT_CONFIG_PARAMS Params) {
  constexpr const char* kCall = "WdfUsbTargetDeviceSelectConfig";
  auto& fx = Framework::Get(kCall);
  auto* u = vx::wdf::UsbDeviceOf(UsbDevice, kCall);
  if (Params == nullptr) return STATUS_INVALID_PARAMETER;
  if (!vx::wdf::CanWait(fx)) return STATUS_INVALID_DEVICE_REQUEST;
  // One setting index per interface, in the order of u->interfaces. The zeros select the first
  // setting, and only the pairs case below changes them.
  std::vector<uint8_t> settings(u->interfaces.size(), 0);
  switch (Params->Type) {
    case WdfUsbTargetDeviceSelectConfigTypeDeconfig: {
      // Configuration value 0 puts the device back into its unconfigured state. The pipes are
      // dropped only if the device accepted this, so after a failure they are still there.
      NTSTATUS status =
          vx::wdf::StandardRequest(u, 0x00, vx::usb::request::kSetConfiguration, 0, 0, kCall);
      if (NT_SUCCESS(status)) vx::wdf::DropPipes(fx, u);
      return status;
    }
    case WdfUsbTargetDeviceSelectConfigTypeSingleInterface:
      if (u->interfaces.size() != 1) return STATUS_INVALID_PARAMETER;
      break;
    case WdfUsbTargetDeviceSelectConfigTypeMultiInterface:
      if (u->interfaces.empty()) return STATUS_INVALID_PARAMETER;
      break;
    case WdfUsbTargetDeviceSelectConfigTypeInterfacesPairs: {
      const auto& multi = Params->Types.MultiInterface;
      if (multi.Pairs == nullptr || multi.NumberInterfaces == 0 ||
          multi.NumberInterfaces > u->interfaces.size()) {
        return STATUS_INVALID_PARAMETER;
      }
      // Each pair is matched by interface handle and its setting must exist. With three interfaces
      // and one pair naming the second with index 1, settings becomes {0, 1, 0}: interfaces not
      // named keep index 0. If an interface is named twice, the later pair wins.
      for (UCHAR p = 0; p < multi.NumberInterfaces; ++p) {
        auto it = std::find_if(
            u->interfaces.begin(), u->interfaces.end(), [&](vx::wdf::UsbInterface* ui) {
              return reinterpret_cast<WDFUSBINTERFACE>(ui->handle) == multi.Pairs[p].UsbInterface;
            });
        if (it == u->interfaces.end() || (*it)->Setting(multi.Pairs[p].SettingIndex) == nullptr) {
          return STATUS_INVALID_PARAMETER;
        }
        settings[static_cast<size_t>(it - u->interfaces.begin())] = multi.Pairs[p].SettingIndex;
      }
      break;
    }
    default:
      return STATUS_INVALID_PARAMETER;
  }
  // This must come before the SetInterface requests, because selecting a configuration resets the
  // interfaces to alternate setting 0.
  NTSTATUS status = vx::wdf::StandardRequest(u, 0x00, vx::usb::request::kSetConfiguration,
                                             u->configuration.bConfigurationValue, 0, kCall);
  for (size_t i = 0; NT_SUCCESS(status) && i < u->interfaces.size(); ++i) {
    const vx::usb::InterfaceSetting* setting = u->interfaces[i]->Setting(settings[i]);
    // settings holds positions in the list of settings, whereas the device expects the
    // bAlternateSetting value found there. Alternate setting 0 is already active after
    // SetConfiguration, so no request is sent for it.
    if (setting == nullptr || setting->bAlternateSetting == 0) continue;
    // Request type 0x01 addresses an interface: wValue carries the alternate setting and wIndex
    // the interface number.
    status = vx::wdf::StandardRequest(u, 0x01, vx::usb::request::kSetInterface,
                                      setting->bAlternateSetting, setting->bInterfaceNumber, kCall);
  }
  if (!NT_SUCCESS(status)) return status;
  // Runs after the device has accepted all requests, so a refused selection leaves the old pipe
  // objects in place.
  status = vx::wdf::BuildPipes(fx, u, settings, PipeAttributes);
  if (!NT_SUCCESS(status)) return status;
  if (Params->Type == WdfUsbTargetDeviceSelectConfigTypeSingleInterface) {
    vx::wdf::UsbInterface* only = u->interfaces.front();
    Params->Types.SingleInterface.ConfiguredUsbInterface =
        reinterpret_cast<WDFUSBINTERFACE>(only->handle);
    Params->Types.SingleInterface.NumberConfiguredPipes = static_cast<UCHAR>(only->pipes.size());
  } else {
    // Serves both the multi-interface and the pairs type. The count covers all interfaces of the
    // device, not just those named in pairs.
    Params->Types.MultiInterface.NumberOfConfiguredInterfaces =
        static_cast<UCHAR>(u->interfaces.size());
  }
  return STATUS_SUCCESS;
}

UCHAR WdfUsbTargetDeviceGetNumInterfaces(WDFUSBDEVICE UsbDevice) {
  return static_cast<UCHAR>(
      vx::wdf::UsbDeviceOf(UsbDevice, "WdfUsbTargetDeviceGetNumInterfaces")->interfaces.size());
}

// The index is the position in configuration order, which may differ from the interface number in
// the descriptor. An index past the end gives null.
WDFUSBINTERFACE WdfUsbTargetDeviceGetInterface(WDFUSBDEVICE UsbDevice, UCHAR InterfaceIndex) {
  auto* u = vx::wdf::UsbDeviceOf(UsbDevice, "WdfUsbTargetDeviceGetInterface");
  if (InterfaceIndex >= u->interfaces.size()) return nullptr;
  return reinterpret_cast<WDFUSBINTERFACE>(u->interfaces[InterfaceIndex]->handle);
}

WDFIOTARGET WdfUsbTargetDeviceGetIoTarget(WDFUSBDEVICE UsbDevice) {
  auto* u = vx::wdf::UsbDeviceOf(UsbDevice, "WdfUsbTargetDeviceGetIoTarget");
  // The USB device object is itself an I/O target, so the same handle is returned under the other
  // type and no second object exists.
  return reinterpret_cast<WDFIOTARGET>(u->handle);
}

NTSTATUS WdfUsbTargetDeviceSendControlTransferSynchronously(
    WDFUSBDEVICE UsbDevice, WDFREQUEST Request, PWDF_REQUEST_SEND_OPTIONS RequestOptions,
    PWDF_USB_CONTROL_SETUP_PACKET SetupPacket, PWDF_MEMORY_DESCRIPTOR MemoryDescriptor,
    PULONG BytesTransferred) {
  constexpr const char* kCall = "WdfUsbTargetDeviceSendControlTransferSynchronously";
  auto* u = vx::wdf::UsbDeviceOf(UsbDevice, kCall);
  // Cleared before the checks, so the early failures below report zero bytes.
  if (BytesTransferred != nullptr) *BytesTransferred = 0;
  if (SetupPacket == nullptr) return STATUS_INVALID_PARAMETER;
  vx::wdf::TransferPlan plan;
  plan.kind = vx::wdf::TransferKind::kControl;
  plan.usb = u;
  plan.packet = *SetupPacket;
  // A null descriptor resolves to an empty buffer, which makes this a request without a data
  // stage. The wLength in the caller's packet is replaced by the buffer length in FormatTransfer.
  NTSTATUS status = vx::wdf::ResolveDescriptor(MemoryDescriptor, &plan.buffer, kCall);
  if (!NT_SUCCESS(status)) return status;
  return vx::wdf::SendSynchronously(u, Request, RequestOptions, plan, BytesTransferred, kCall);
}

// Prepares the driver's request without sending it, so it does not wait. A null TransferMemory
// means no data stage. The setup packet is copied into the plan and need not outlive the call.
NTSTATUS WdfUsbTargetDeviceFormatRequestForControlTransfer(
    WDFUSBDEVICE UsbDevice, WDFREQUEST Request, PWDF_USB_CONTROL_SETUP_PACKET SetupPacket,
    WDFMEMORY TransferMemory, PWDFMEMORY_OFFSET TransferOffset) {
  constexpr const char* kCall = "WdfUsbTargetDeviceFormatRequestForControlTransfer";
  auto& fx = Framework::Get(kCall);
  auto* u = vx::wdf::UsbDeviceOf(UsbDevice, kCall);
  auto* r = fx.As<vx::wdf::Request>(Request, vx::wdf::Kind::kRequest, kCall);
  if (SetupPacket == nullptr) return STATUS_INVALID_PARAMETER;
  vx::wdf::TransferPlan plan;
  plan.kind = vx::wdf::TransferKind::kControl;
  plan.usb = u;
  plan.packet = *SetupPacket;
  NTSTATUS status = vx::wdf::ResolveMemory(TransferMemory, TransferOffset, &plan.buffer, kCall);
  if (!NT_SUCCESS(status)) return status;
  return vx::wdf::FormatTransfer(r, plan);
}

NTSTATUS WdfUsbTargetDeviceIsConnectedSynchronous(WDFUSBDEVICE UsbDevice) {
  auto& fx = Framework::Get("WdfUsbTargetDeviceIsConnectedSynchronous");
  auto* u = vx::wdf::UsbDeviceOf(UsbDevice, "WdfUsbTargetDeviceIsConnectedSynchronous");
  if (!vx::wdf::CanWait(fx)) return STATUS_INVALID_DEVICE_REQUEST;
  // As at creation, the wait check precedes the switch point and the bus is asked after it, so the
  // answer is current when the call returns to the driver.
  fx.machine.SwitchPoint("WdfUsbTargetDeviceIsConnectedSynchronous");
  return u->bus->IsConnected(u->bus_device) ? STATUS_SUCCESS : STATUS_DEVICE_NOT_CONNECTED;
}

// Needs a caller that can wait. The status comes straight from the bus, and the target object
// itself is not changed here.
NTSTATUS WdfUsbTargetDeviceCyclePortSynchronously(WDFUSBDEVICE UsbDevice) {
  auto& fx = Framework::Get("WdfUsbTargetDeviceCyclePortSynchronously");
  auto* u = vx::wdf::UsbDeviceOf(UsbDevice, "WdfUsbTargetDeviceCyclePortSynchronously");
  if (!vx::wdf::CanWait(fx)) return STATUS_INVALID_DEVICE_REQUEST;
  fx.machine.SwitchPoint("WdfUsbTargetDeviceCyclePortSynchronously");
  return u->bus->CyclePort(u->bus_device);
}
