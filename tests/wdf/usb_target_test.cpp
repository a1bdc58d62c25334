// The framework's USB target on a chip model that the PnP manager bound to a small framework
// driver: descriptors and strings, configuration selection, control transfers (time-out, stall,
// asynchronous completion), bulk transfers, the continuous reader, port cycling and removal.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hardware/chip.h"
#include "hardware/line/loopback_plug.h"
#include "hardware/profiles.h"
#include "io/driver_loader.h"
#include "io/pnp_manager.h"
#include "machine/machine.h"
#include "usb/bus.h"
#include "wdf/usb.h"
#include "wdf/wdf.h"

namespace vx::wdf::test {
namespace {

using machine::Milliseconds;

WDFDEVICE g_device = nullptr;

NTSTATUS EvtDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
  WDFDEVICE device;
  NTSTATUS status = WdfDeviceCreate(&init, WDF_NO_OBJECT_ATTRIBUTES, &device);
  if (NT_SUCCESS(status)) g_device = device;
  return status;
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, EvtDeviceAdd);
  return WdfDriverCreate(driver, registry_path, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}

// What a completion routine or reader callback saw.
struct Seen {
  int calls = 0;
  KIRQL irql = PASSIVE_LEVEL;
  NTSTATUS status = STATUS_PENDING;
  WDF_USB_REQUEST_COMPLETION_PARAMS usb{};
  std::vector<uint8_t> data;
  std::vector<std::vector<uint8_t>> packets;
  NTSTATUS failed_status = STATUS_SUCCESS;
  int failed_calls = 0;
};

void RecordCompletion(WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params,
                      WDFCONTEXT context) {
  auto* seen = static_cast<Seen*>(context);
  seen->calls++;
  seen->irql = KeGetCurrentIrql();
  seen->status = params->IoStatus.Status;
  if (params->Type == WdfRequestTypeUsb) seen->usb = *params->Parameters.Usb.Completion;
}

void RecordPacket(WDFUSBPIPE, WDFMEMORY buffer, size_t bytes, WDFCONTEXT context) {
  auto* seen = static_cast<Seen*>(context);
  seen->calls++;
  seen->irql = KeGetCurrentIrql();
  auto* data = static_cast<uint8_t*>(WdfMemoryGetBuffer(buffer, nullptr));
  seen->packets.emplace_back(data, data + bytes);
}

Seen* g_failed_seen = nullptr;
BOOLEAN RecordFailure(WDFUSBPIPE, NTSTATUS status, LONG) {
  g_failed_seen->failed_calls++;
  g_failed_seen->failed_status = status;
  return TRUE;
}

class UsbTarget : public ::testing::Test {
 protected:
  UsbTarget() {
    g_device = nullptr;
    EXPECT_EQ(io::LoadDriver(u"USBTARGETTEST", Entry, &driver_), STATUS_SUCCESS);
    io::PortsDriverPackage package;
    package.service = "USBTARGETTEST";
    package.driver_desc = "USB target test port";
    m.Component<io::PnpManager>().BindPortsDriver(driver_, package);
  }

  // Plugs a chip and creates the USB target of the device the PnP manager started for it.
  WDFUSBDEVICE Plug(hardware::ChipProfile profile) {
    chip = std::make_unique<hardware::Chip>(std::move(profile));
    port = bus().Plug(*chip);
    m.RunUntilIdle();
    EXPECT_NE(g_device, nullptr);
    WDFUSBDEVICE usb = nullptr;
    EXPECT_EQ(WdfUsbTargetDeviceCreate(g_device, WDF_NO_OBJECT_ATTRIBUTES, &usb), STATUS_SUCCESS);
    return usb;
  }

  // Selects the single interface and sorts its pipes.
  void SelectSingle(WDFUSBDEVICE usb) {
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(&params);
    ASSERT_EQ(WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &params),
              STATUS_SUCCESS);
    WDFUSBINTERFACE interface = params.Types.SingleInterface.ConfiguredUsbInterface;
    for (UCHAR i = 0; i < params.Types.SingleInterface.NumberConfiguredPipes; ++i) {
      WDF_USB_PIPE_INFORMATION info;
      WDF_USB_PIPE_INFORMATION_INIT(&info);
      WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(interface, i, &info);
      if (info.PipeType == WdfUsbPipeTypeInterrupt) interrupt_in = pipe;
      if (info.PipeType == WdfUsbPipeTypeBulk && WdfUsbTargetPipeIsInEndpoint(pipe)) bulk_in = pipe;
      if (info.PipeType == WdfUsbPipeTypeBulk && WdfUsbTargetPipeIsOutEndpoint(pipe))
        bulk_out = pipe;
    }
    ASSERT_NE(interrupt_in, nullptr);
    ASSERT_NE(bulk_in, nullptr);
    ASSERT_NE(bulk_out, nullptr);
  }

  NTSTATUS Control(WDFUSBDEVICE usb, UCHAR type, UCHAR request, USHORT value, USHORT index,
                   void* data, ULONG length, LONGLONG timeout, PULONG bytes = nullptr) {
    WDF_USB_CONTROL_SETUP_PACKET packet;
    WDF_USB_CONTROL_SETUP_PACKET_INIT(&packet, BmRequestHostToDevice, BmRequestToDevice, request,
                                      value, index);
    packet.Packet.bm.Byte = type;
    WDF_MEMORY_DESCRIPTOR descriptor;
    WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&descriptor, data, length);
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
    if (timeout != 0) WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, timeout);
    return WdfUsbTargetDeviceSendControlTransferSynchronously(
        usb, nullptr, &options, &packet, data != nullptr ? &descriptor : nullptr, bytes);
  }

  // The serial line at 115,200 8N1, with DTR and RTS raised.
  void OpenLine(WDFUSBDEVICE usb) {
    UCHAR coding[7] = {0x00, 0xC2, 0x01, 0x00, 0, 0, 8};
    ASSERT_EQ(Control(usb, 0x21, 0x20, 0, 0, coding, sizeof coding, 0), STATUS_SUCCESS);
    ASSERT_EQ(Control(usb, 0x21, 0x22, 0x0003, 0, nullptr, 0, 0), STATUS_SUCCESS);
  }

  NTSTATUS Write(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    WDF_MEMORY_DESCRIPTOR descriptor;
    WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&descriptor, bytes.data(), static_cast<ULONG>(bytes.size()));
    ULONG written = 0;
    NTSTATUS status =
        WdfUsbTargetPipeWriteSynchronously(bulk_out, nullptr, nullptr, &descriptor, &written);
    EXPECT_EQ(written, NT_SUCCESS(status) ? bytes.size() : 0u);
    return status;
  }

  void ConfigReader(WDFUSBPIPE pipe, size_t length, Seen* seen, bool with_failed = false) {
    WDF_USB_CONTINUOUS_READER_CONFIG config;
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&config, RecordPacket, seen, length);
    if (with_failed) {
      g_failed_seen = seen;
      config.EvtUsbTargetPipeReadersFailed = RecordFailure;
    }
    WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
    ASSERT_EQ(WdfUsbTargetPipeConfigContinuousReader(pipe, &config), STATUS_SUCCESS);
  }

  // Reads of an endpoint on the bus, with their completion statuses.
  std::vector<const usb::TransferRecord*> Transfers(uint8_t endpoint) {
    return bus().log().For(bus().DeviceOnPort(port), endpoint);
  }
  usb::Bus& bus() { return m.Component<usb::Bus>(); }
  const usb::DeviceInfo& Info() { return *bus().Info(bus().DeviceOnPort(port)); }

  machine::Machine m;
  std::unique_ptr<hardware::Chip> chip;
  usb::PortId port = 0;
  WDFUSBPIPE interrupt_in = nullptr;
  WDFUSBPIPE bulk_in = nullptr;
  WDFUSBPIPE bulk_out = nullptr;

 private:
  PDRIVER_OBJECT driver_ = nullptr;
};

TEST_F(UsbTarget, DescriptorsAndStringsAreTheChipsOwn) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  ASSERT_NE(usb, nullptr);
  USB_DEVICE_DESCRIPTOR device;
  WdfUsbTargetDeviceGetDeviceDescriptor(usb, &device);
  EXPECT_EQ(0, std::memcmp(&device, chip->DeviceDescriptor().data(), sizeof device));
  EXPECT_EQ(device.idVendor, chip->identity().vendor_id);

  const std::vector<uint8_t> expected = chip->ConfigurationDescriptor();
  USHORT size = 0;
  EXPECT_EQ(WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, nullptr, &size),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, expected.size());
  std::vector<uint8_t> config(size);
  USHORT short_size = static_cast<USHORT>(size - 1);
  EXPECT_EQ(WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, config.data(), &short_size),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(short_size, size);
  EXPECT_EQ(WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, config.data(), &size), STATUS_SUCCESS);
  EXPECT_EQ(config, expected);
  EXPECT_EQ(WdfUsbTargetDeviceGetNumInterfaces(usb), 1);

  // The length probe, then the string; a short buffer gets what fits.
  const std::u16string product = chip->identity().product;
  USHORT chars = 0;
  EXPECT_EQ(WdfUsbTargetDeviceQueryString(usb, nullptr, nullptr, nullptr, &chars, device.iProduct,
                                          0x0409),
            STATUS_SUCCESS);
  EXPECT_EQ(chars, product.size());
  std::vector<USHORT> text(192, 0);
  chars = 192;
  EXPECT_EQ(WdfUsbTargetDeviceQueryString(usb, nullptr, nullptr, text.data(), &chars,
                                          device.iProduct, 0x0409),
            STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(text.begin(), text.begin() + chars), product);
  std::vector<USHORT> small(4, 0);
  chars = 4;
  EXPECT_EQ(WdfUsbTargetDeviceQueryString(usb, nullptr, nullptr, small.data(), &chars,
                                          device.iProduct, 0x0409),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(std::u16string(small.begin(), small.end()), product.substr(0, 4));
  const usb::TransferRecord* last = Transfers(0x00).back();
  EXPECT_FALSE(last->by_bus);
  EXPECT_EQ(last->setup.bRequest, 0x06);
  EXPECT_EQ(last->setup.wValue, 0x0300 | device.iProduct);
  EXPECT_EQ(last->setup.wIndex, 0x0409);

  WDF_USB_DEVICE_INFORMATION information;
  WDF_USB_DEVICE_INFORMATION_INIT(&information);
  ASSERT_EQ(WdfUsbTargetDeviceRetrieveInformation(usb, &information), STATUS_SUCCESS);
  EXPECT_EQ((information.Traits & WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE) != 0,
            chip->profile().remote_wakeup_capable);
}

TEST_F(UsbTarget, SingleInterfaceSelectionConfiguresThePipesOfTheChip) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  SelectSingle(usb);
  const auto& profile = chip->profile();
  WDF_USB_PIPE_INFORMATION info;
  WDF_USB_PIPE_INFORMATION_INIT(&info);
  WdfUsbTargetPipeGetInformation(interrupt_in, &info);
  EXPECT_EQ(info.EndpointAddress, profile.interrupt_endpoint);
  EXPECT_EQ(WdfUsbTargetPipeGetType(bulk_in), WdfUsbPipeTypeBulk);
  WdfUsbTargetPipeGetInformation(bulk_in, &info);
  EXPECT_EQ(info.EndpointAddress, profile.bulk_in_endpoint);
  EXPECT_EQ(info.MaximumPacketSize, 64u);
  WdfUsbTargetPipeGetInformation(bulk_out, &info);
  EXPECT_EQ(info.EndpointAddress, profile.bulk_out_endpoint);
  EXPECT_FALSE(WdfUsbTargetPipeIsInEndpoint(bulk_out));

  // SET_CONFIGURATION went to the chip.
  bool set_configuration = false;
  for (const usb::TransferRecord* r : Transfers(0x00)) {
    if (!r->by_bus && r->setup.bRequest == 0x09 && r->status == STATUS_SUCCESS) {
      set_configuration = true;
    }
  }
  EXPECT_TRUE(set_configuration);

  // Reads must be whole packets until the check is switched off.
  UCHAR buffer[10];
  WDF_MEMORY_DESCRIPTOR descriptor;
  WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&descriptor, buffer, sizeof buffer);
  EXPECT_EQ(WdfUsbTargetPipeReadSynchronously(bulk_in, nullptr, nullptr, &descriptor, nullptr),
            STATUS_INVALID_BUFFER_SIZE);
  // Wrong direction.
  EXPECT_EQ(WdfUsbTargetPipeWriteSynchronously(bulk_in, nullptr, nullptr, &descriptor, nullptr),
            STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(UsbTarget, InterfacePairsSelectEachInterfaceAndItsPipes) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::Type0Cdc());
  const UCHAR count = WdfUsbTargetDeviceGetNumInterfaces(usb);
  ASSERT_EQ(count, 2);
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(&params);
  EXPECT_EQ(WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &params),
            STATUS_INVALID_PARAMETER);

  WDF_USB_INTERFACE_SETTING_PAIR pairs[2] = {{WdfUsbTargetDeviceGetInterface(usb, 0), 0},
                                             {WdfUsbTargetDeviceGetInterface(usb, 1), 5}};
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, 2, pairs);
  EXPECT_EQ(WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &params),
            STATUS_INVALID_PARAMETER)
      << "no setting 5";
  pairs[1].SettingIndex = 0;
  ASSERT_EQ(WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &params), STATUS_SUCCESS);
  EXPECT_EQ(params.Types.MultiInterface.NumberOfConfiguredInterfaces, 2);
  size_t pipes = 0;
  size_t endpoints = 0;
  for (UCHAR i = 0; i < count; ++i) {
    WDFUSBINTERFACE interface = WdfUsbTargetDeviceGetInterface(usb, i);
    EXPECT_EQ(WdfUsbInterfaceGetConfiguredSettingIndex(interface), 0);
    EXPECT_EQ(WdfUsbInterfaceGetInterfaceNumber(interface),
              Info().configuration.interfaces[i].number);
    USB_INTERFACE_DESCRIPTOR descriptor;
    WdfUsbInterfaceGetDescriptor(interface, 0, &descriptor);
    EXPECT_EQ(descriptor.bNumEndpoints, WdfUsbInterfaceGetNumEndpoints(interface, 0));
    pipes += WdfUsbInterfaceGetNumConfiguredPipes(interface);
    endpoints += Info().configuration.interfaces[i].settings[0].endpoints.size();
  }
  EXPECT_EQ(pipes, 3u);
  EXPECT_EQ(pipes, endpoints);
}

TEST_F(UsbTarget, SilentChipTimesOutAtExactly150ms) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  chip->faults().Add(hardware::ControlFault{{0xC0, 0x01, 0x8080, std::nullopt},
                                            hardware::FaultAction::kNoResponse});
  UCHAR data[2] = {};
  ULONG bytes = 99;
  const machine::Ticks start = m.Now();
  EXPECT_EQ(Control(usb, 0xC0, 0x01, 0x8080, 0, data, 2, -1'500'000, &bytes), STATUS_IO_TIMEOUT);
  EXPECT_EQ(m.Now() - start, Milliseconds(150));
  EXPECT_EQ(bytes, 0u);
  const usb::TransferRecord* r = Transfers(0x00).back();
  EXPECT_EQ(r->status, STATUS_IO_TIMEOUT);
  EXPECT_EQ(r->completed - r->submitted, Milliseconds(150));
}

TEST_F(UsbTarget, StallGoneDeviceAndRaisedLevelStatuses) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  chip->faults().Add(
      hardware::ControlFault{{0x40, 0x01, 0x0B0B, std::nullopt}, hardware::FaultAction::kStall});
  EXPECT_EQ(Control(usb, 0x40, 0x01, 0x0B0B, 2, nullptr, 0, -1'500'000), STATUS_UNSUCCESSFUL);
  UCHAR data[2] = {};
  ULONG bytes = 0;
  EXPECT_EQ(Control(usb, 0xC0, 0x01, 0x8484, 0, data, 2, -1'500'000, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 2u);

  const size_t before = bus().log().total();
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  const NTSTATUS raised = Control(usb, 0xC0, 0x01, 0x8484, 0, data, 2, -1'500'000);
  const NTSTATUS connected_raised = WdfUsbTargetDeviceIsConnectedSynchronous(usb);
  KeLowerIrql(old);
  EXPECT_EQ(raised, STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(connected_raised, STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(bus().log().total(), before) << "nothing reached the bus";

  EXPECT_EQ(WdfUsbTargetDeviceIsConnectedSynchronous(usb), STATUS_SUCCESS);
  bus().Unplug(port);
  EXPECT_EQ(WdfUsbTargetDeviceIsConnectedSynchronous(usb), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Control(usb, 0xC0, 0x01, 0x8484, 0, data, 2, -1'500'000), STATUS_NO_SUCH_DEVICE);
  // An asynchronous send is refused at once, the reason left in the request.
  WDFREQUEST request;
  ASSERT_EQ(
      WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, WdfUsbTargetDeviceGetIoTarget(usb), &request),
      STATUS_SUCCESS);
  WDF_USB_CONTROL_SETUP_PACKET packet;
  WDF_USB_CONTROL_SETUP_PACKET_INIT_VENDOR(&packet, BmRequestHostToDevice, BmRequestToDevice, 1,
                                           0x0B0B, 0);
  ASSERT_EQ(
      WdfUsbTargetDeviceFormatRequestForControlTransfer(usb, request, &packet, nullptr, nullptr),
      STATUS_SUCCESS);
  EXPECT_FALSE(WdfRequestSend(request, WdfUsbTargetDeviceGetIoTarget(usb), WDF_NO_SEND_OPTIONS));
  EXPECT_EQ(WdfRequestGetStatus(request), STATUS_NO_SUCH_DEVICE);
  WdfObjectDelete(request);
  m.RunUntilIdle();
  EXPECT_EQ(m.Component<io::PnpManager>().Nodes().back().state, io::DeviceNodeState::kRemoved);
}

TEST_F(UsbTarget, AsynchronousTransfersCompleteAtDispatchLevelWithUsbParameters) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  struct Case {
    USHORT value;
    bool stall;
    NTSTATUS status;
  };
  for (const Case& c :
       {Case{0x8484, false, STATUS_SUCCESS}, Case{0x8585, true, STATUS_UNSUCCESSFUL}}) {
    if (c.stall) {
      chip->faults().Add(hardware::ControlFault{{0xC0, 0x01, c.value, std::nullopt},
                                                hardware::FaultAction::kStall});
    }
    WDFREQUEST request;
    ASSERT_EQ(
        WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, WdfUsbTargetDeviceGetIoTarget(usb), &request),
        STATUS_SUCCESS);
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = request;
    WDFMEMORY memory;
    ASSERT_EQ(WdfMemoryCreate(&attributes, NonPagedPoolNx, 0, 2, &memory, nullptr), STATUS_SUCCESS);
    WDF_USB_CONTROL_SETUP_PACKET packet;
    WDF_USB_CONTROL_SETUP_PACKET_INIT_VENDOR(&packet, BmRequestDeviceToHost, BmRequestToDevice, 1,
                                             c.value, 0);
    ASSERT_EQ(
        WdfUsbTargetDeviceFormatRequestForControlTransfer(usb, request, &packet, memory, nullptr),
        STATUS_SUCCESS);
    Seen seen;
    WdfRequestSetCompletionRoutine(request, RecordCompletion, &seen);
    ASSERT_TRUE(WdfRequestSend(request, WdfUsbTargetDeviceGetIoTarget(usb), WDF_NO_SEND_OPTIONS));
    EXPECT_EQ(seen.calls, 0) << "never completed inside the send";
    m.RunUntilIdle();
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
    EXPECT_EQ(seen.status, c.status);
    EXPECT_EQ(seen.usb.Type, WdfUsbRequestTypeDeviceControlTransfer);
    EXPECT_EQ(seen.usb.Parameters.DeviceControlTransfer.Buffer, memory);
    EXPECT_EQ(seen.usb.Parameters.DeviceControlTransfer.SetupPacket.Packet.wValue.Value, c.value);
    EXPECT_EQ(seen.usb.Parameters.DeviceControlTransfer.Length, c.stall ? 0u : 2u);
    EXPECT_EQ(seen.usb.UsbdStatus == 0, !c.stall);
    EXPECT_EQ(WdfRequestGetStatus(request), c.status);
    WdfObjectDelete(request);
  }
}

TEST_F(UsbTarget, AsynchronousBulkReadCarriesLoopbackData) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  hardware::line::LoopbackPlug plug(chip->line());
  SelectSingle(usb);
  OpenLine(usb);
  WDFREQUEST request;
  ASSERT_EQ(
      WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, WdfUsbTargetPipeGetIoTarget(bulk_in), &request),
      STATUS_SUCCESS);
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.ParentObject = request;
  WDFMEMORY memory;
  PVOID buffer;
  ASSERT_EQ(WdfMemoryCreate(&attributes, NonPagedPoolNx, 0, 64, &memory, &buffer), STATUS_SUCCESS);
  ASSERT_EQ(WdfUsbTargetPipeFormatRequestForRead(bulk_in, request, memory, nullptr),
            STATUS_SUCCESS);
  Seen seen;
  WdfRequestSetCompletionRoutine(request, RecordCompletion, &seen);
  ASSERT_TRUE(WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(bulk_in), WDF_NO_SEND_OPTIONS));
  ASSERT_EQ(Write("ping"), STATUS_SUCCESS);
  m.RunUntilIdle();
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
  EXPECT_EQ(seen.status, STATUS_SUCCESS);
  EXPECT_EQ(seen.usb.Type, WdfUsbRequestTypePipeRead);
  ASSERT_EQ(seen.usb.Parameters.PipeRead.Length, 4u);
  EXPECT_EQ(std::memcmp(buffer, "ping", 4), 0);
  WdfObjectDelete(request);
}

TEST_F(UsbTarget, ContinuousReadersDeliverInterruptPacketsAndBulkDataWhileStarted) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  hardware::line::LoopbackPlug plug(chip->line());
  SelectSingle(usb);
  Seen status_packets;
  Seen data;
  ConfigReader(interrupt_in, 10, &status_packets);
  ConfigReader(bulk_in, 64, &data);
  // Configured but not started: nothing is read.
  OpenLine(usb);
  ASSERT_EQ(Write("abc"), STATUS_SUCCESS);
  m.RunFor(Milliseconds(50));
  EXPECT_EQ(status_packets.calls + data.calls, 0);
  EXPECT_TRUE(Transfers(chip->profile().interrupt_endpoint).empty());

  ASSERT_EQ(WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(interrupt_in)), STATUS_SUCCESS);
  ASSERT_EQ(WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(bulk_in)), STATUS_SUCCESS);
  m.RunFor(Milliseconds(50));
  ASSERT_EQ(Write("hello"), STATUS_SUCCESS);
  m.RunFor(Milliseconds(50));
  std::string received;
  for (const auto& packet : data.packets) received.append(packet.begin(), packet.end());
  EXPECT_EQ(received, "abchello");
  EXPECT_EQ(data.irql, DISPATCH_LEVEL);
  // The loopback plug raised DSR and DCD with DTR: a 10-byte packet with the state word.
  ASSERT_FALSE(status_packets.packets.empty());
  EXPECT_EQ(status_packets.irql, DISPATCH_LEVEL);
  const auto& packet = status_packets.packets.back();
  ASSERT_EQ(packet.size(), 10u);
  const uint16_t state = static_cast<uint16_t>(packet[8] | packet[9] << 8);
  EXPECT_EQ(state & (hardware::kStateDsr | hardware::kStateDcd),
            hardware::kStateDsr | hardware::kStateDcd);
}

TEST_F(UsbTarget, StoppingTheTargetCancelsTheReadsAndStartingResumes) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  hardware::line::LoopbackPlug plug(chip->line());
  SelectSingle(usb);
  OpenLine(usb);
  Seen data;
  ConfigReader(bulk_in, 64, &data);
  WDFIOTARGET target = WdfUsbTargetPipeGetIoTarget(bulk_in);
  ASSERT_EQ(WdfIoTargetStart(target), STATUS_SUCCESS);
  m.RunFor(Milliseconds(5));
  WdfIoTargetStop(target, WdfIoTargetCancelSentIo);
  EXPECT_EQ(WdfIoTargetGetState(target), WdfIoTargetStopped);
  auto reads = Transfers(chip->profile().bulk_in_endpoint);
  ASSERT_EQ(reads.size(), 2u) << "the default two pending reads, both cancelled";
  for (const usb::TransferRecord* r : reads) EXPECT_EQ(r->status, STATUS_CANCELLED);

  ASSERT_EQ(Write("held"), STATUS_SUCCESS);
  m.RunFor(Milliseconds(50));
  EXPECT_EQ(data.calls, 0);
  EXPECT_EQ(Transfers(chip->profile().bulk_in_endpoint).size(), 2u) << "no read while stopped";
  // A stopped target refuses new requests.
  UCHAR buffer[64];
  WDF_MEMORY_DESCRIPTOR descriptor;
  WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&descriptor, buffer, sizeof buffer);
  EXPECT_EQ(WdfUsbTargetPipeReadSynchronously(bulk_in, nullptr, nullptr, &descriptor, nullptr),
            STATUS_INVALID_DEVICE_STATE);

  ASSERT_EQ(WdfIoTargetStart(target), STATUS_SUCCESS);
  m.RunFor(Milliseconds(50));
  ASSERT_EQ(data.packets.size(), 1u);
  EXPECT_EQ(std::string(data.packets[0].begin(), data.packets[0].end()), "held");
}

TEST_F(UsbTarget, StalledReaderAsksTheDriverResetsThePipeAndGoesOn) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  hardware::line::LoopbackPlug plug(chip->line());
  SelectSingle(usb);
  OpenLine(usb);
  Seen data;
  ConfigReader(bulk_in, 64, &data, true);
  chip->faults().Add(
      hardware::EndpointFault{chip->profile().bulk_in_endpoint, hardware::FaultAction::kStall});
  ASSERT_EQ(WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(bulk_in)), STATUS_SUCCESS);
  ASSERT_EQ(Write("x"), STATUS_SUCCESS);
  m.RunFor(Milliseconds(50));
  EXPECT_EQ(data.failed_calls, 1);
  EXPECT_EQ(data.failed_status, STATUS_UNSUCCESSFUL);
  ASSERT_EQ(Write("after"), STATUS_SUCCESS);
  m.RunFor(Milliseconds(50));
  std::string received;
  for (const auto& packet : data.packets) received.append(packet.begin(), packet.end());
  EXPECT_NE(received.find("after"), std::string::npos);
  EXPECT_FALSE(bus().IsHalted(bus().DeviceOnPort(port), chip->profile().bulk_in_endpoint));
}

TEST_F(UsbTarget, UnplugEndsTheReaderAndTheDeviceGoes) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  SelectSingle(usb);
  Seen data;
  ConfigReader(interrupt_in, 10, &data, true);
  ASSERT_EQ(WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(interrupt_in)), STATUS_SUCCESS);
  m.RunFor(Milliseconds(5));
  const usb::DeviceHandle device = bus().DeviceOnPort(port);
  const machine::Ticks unplugged = m.Now();
  bus().Unplug(port);
  m.RunUntilIdle();
  size_t failed = 0;
  for (const usb::TransferRecord* r : bus().log().For(device, chip->profile().interrupt_endpoint)) {
    if (r->by_bus) continue;
    EXPECT_LE(r->submitted, unplugged) << "no read after the unplug";
    if (r->completed >= unplugged) {
      EXPECT_EQ(r->status, STATUS_NO_SUCH_DEVICE);
      failed++;
    }
  }
  EXPECT_EQ(failed, 2u) << "both pending reads failed";
  EXPECT_EQ(m.Component<io::PnpManager>().Nodes().back().state, io::DeviceNodeState::kRemoved);
}

TEST_F(UsbTarget, CyclePortReEnumeratesAsANewInstance) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  auto& pnp = m.Component<io::PnpManager>();
  const usb::DeviceHandle before = bus().DeviceOnPort(port);
  ASSERT_EQ(pnp.Nodes().size(), 1u);
  ASSERT_EQ(WdfUsbTargetDeviceCyclePortSynchronously(usb), STATUS_SUCCESS);
  EXPECT_EQ(WdfUsbTargetDeviceIsConnectedSynchronous(usb), STATUS_DEVICE_NOT_CONNECTED);
  m.RunUntilIdle();
  auto nodes = pnp.Nodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].state, io::DeviceNodeState::kRemoved);
  EXPECT_EQ(nodes[1].state, io::DeviceNodeState::kStarted);
  EXPECT_NE(bus().DeviceOnPort(port), before);
  WDFUSBDEVICE again = nullptr;
  ASSERT_EQ(WdfUsbTargetDeviceCreate(g_device, WDF_NO_OBJECT_ATTRIBUTES, &again), STATUS_SUCCESS);
  EXPECT_EQ(WdfUsbTargetDeviceIsConnectedSynchronous(again), STATUS_SUCCESS);
}

}  // namespace
}  // namespace vx::wdf::test
