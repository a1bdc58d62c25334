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
#include "test_support/clock_tick.h"
#include "usb/bus.h"
#include "usb_target_fixture.h"
#include "wdf/usb.h"
#include "wdf/wdf.h"

namespace vx::wdf::test {
namespace {

using machine::Milliseconds;

// Expected values come from the chip model rather than from constants, so the test follows a
// change of the profile. Each query is tried with a missing or short buffer as well as a
// sufficient one, because callers rely on the size reported by the failing call.
TEST_F(UsbTarget, DescriptorsAndStringsAreTheChipsOwn) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  ASSERT_NE(usb, nullptr);
  USB_DEVICE_DESCRIPTOR device;
  WdfUsbTargetDeviceGetDeviceDescriptor(usb, &device);
  EXPECT_EQ(0, std::memcmp(&device, chip->DeviceDescriptor().data(), sizeof device));
  EXPECT_EQ(device.idVendor, chip->identity().vendor_id);

  const std::vector<uint8_t> expected = chip->ConfigurationDescriptor();
  USHORT size = 0;
  // The probe without a buffer fails by design, and its useful result is the size written back.
  EXPECT_EQ(WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, nullptr, &size),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, expected.size());
  std::vector<uint8_t> config(size);
  // The buffer itself is large enough; the stated length alone is one byte short. The call must
  // fail and put the full size back into short_size.
  USHORT short_size = static_cast<USHORT>(size - 1);
  EXPECT_EQ(WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, config.data(), &short_size),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(short_size, size);
  EXPECT_EQ(WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, config.data(), &size), STATUS_SUCCESS);
  EXPECT_EQ(config, expected);
  EXPECT_EQ(WdfUsbTargetDeviceGetNumInterfaces(usb), 1);

  // The length probe, then the string; a short buffer gets what fits.
  const std::u16string product = chip->identity().product;
  // Counts UTF-16 units, not bytes. Unlike the configuration descriptor, a string probe without a
  // buffer succeeds.
  USHORT chars = 0;
  EXPECT_EQ(WdfUsbTargetDeviceQueryString(usb, nullptr, nullptr, nullptr, &chars, device.iProduct,
                                          0x0409),
            STATUS_SUCCESS);
  EXPECT_EQ(chars, product.size());
  std::vector<USHORT> text(192, 0);
  // The count is capacity on the way in and length on the way out, so it has to be set again
  // before each call.
  chars = 192;
  EXPECT_EQ(WdfUsbTargetDeviceQueryString(usb, nullptr, nullptr, text.data(), &chars,
                                          device.iProduct, 0x0409),
            STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(text.begin(), text.begin() + chars), product);
  // Four units hold the first four characters with no terminator. The check needs a product name
  // longer than that, or no overflow would be reported.
  std::vector<USHORT> small(4, 0);
  chars = 4;
  EXPECT_EQ(WdfUsbTargetDeviceQueryString(usb, nullptr, nullptr, small.data(), &chars,
                                          device.iProduct, 0x0409),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(std::u16string(small.begin(), small.end()), product.substr(0, 4));
  // The last control transfer shows that the string was read from the chip by the driver and not
  // by the bus during enumeration. Request 0x06 is GET_DESCRIPTOR, and wValue holds type 3 in the
  // high byte and the index in the low one, so index 2 would give 0x0302.
  const usb::TransferRecord* last = Transfers(0x00).back();
  EXPECT_FALSE(last->by_bus);
  EXPECT_EQ(last->setup.bRequest, 0x06);
  EXPECT_EQ(last->setup.wValue, 0x0300 | device.iProduct);
  EXPECT_EQ(last->setup.wIndex, 0x0409);

  WDF_USB_DEVICE_INFORMATION information;
  WDF_USB_DEVICE_INFORMATION_INIT(&information);
  ASSERT_EQ(WdfUsbTargetDeviceRetrieveInformation(usb, &information), STATUS_SUCCESS);
  // The trait is a bit in a mask, so it is reduced to a bool before it is compared with the
  // profile's flag.
  EXPECT_EQ((information.Traits & WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE) != 0,
            chip->profile().remote_wakeup_capable);
}

// Checks that SelectSingle sorted the pipes correctly by comparing each endpoint address with the
// profile, then that the selection reached the chip, and last the framework's own checks on a
// transfer's size and direction.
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
    // Transfers the bus made itself are left out, so what counts is a successful request 0x09
    // caused by the driver's selection.
    if (!r->by_bus && r->setup.bRequest == 0x09 && r->status == STATUS_SUCCESS) {
      set_configuration = true;
    }
  }
  EXPECT_TRUE(set_configuration);

  // Reads must be whole packets until the check is switched off.
  UCHAR buffer[10];
  WDF_MEMORY_DESCRIPTOR descriptor;
  WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&descriptor, buffer, sizeof buffer);
  // 10 is not a multiple of the 64-byte packet size. This pipe has not been through ConfigReader,
  // so the check is still on.
  EXPECT_EQ(WdfUsbTargetPipeReadSynchronously(bulk_in, nullptr, nullptr, &descriptor, nullptr),
            STATUS_INVALID_BUFFER_SIZE);
  // Wrong direction.
  EXPECT_EQ(WdfUsbTargetPipeWriteSynchronously(bulk_in, nullptr, nullptr, &descriptor, nullptr),
            STATUS_INVALID_DEVICE_REQUEST);
}

// Walks a two-interface device through selection: the single-interface form is refused, then a
// pair naming a setting that does not exist, then a valid pair for each interface. The refused
// attempts must leave the device selectable.
TEST_F(UsbTarget, InterfacePairsSelectEachInterfaceAndItsPipes) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::Type0Cdc());
  const UCHAR count = WdfUsbTargetDeviceGetNumInterfaces(usb);
  ASSERT_EQ(count, 2);
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(&params);
  EXPECT_EQ(WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &params),
            STATUS_INVALID_PARAMETER);

  // The interface handles are available before any configuration is selected, which is what makes
  // it possible to build the pairs.
  WDF_USB_INTERFACE_SETTING_PAIR pairs[2] = {{WdfUsbTargetDeviceGetInterface(usb, 0), 0},
                                             {WdfUsbTargetDeviceGetInterface(usb, 1), 5}};
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, 2, pairs);
  EXPECT_EQ(WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &params),
            STATUS_INVALID_PARAMETER)
      << "no setting 5";
  // The parameters point to this array, so correcting the entry is enough and they need no new
  // initialization.
  pairs[1].SettingIndex = 0;
  ASSERT_EQ(WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &params), STATUS_SUCCESS);
  EXPECT_EQ(params.Types.MultiInterface.NumberOfConfiguredInterfaces, 2);
  size_t pipes = 0;
  size_t endpoints = 0;
  for (UCHAR i = 0; i < count; ++i) {
    WDFUSBINTERFACE interface = WdfUsbTargetDeviceGetInterface(usb, i);
    EXPECT_EQ(WdfUsbInterfaceGetConfiguredSettingIndex(interface), 0);
    // The framework's index and the descriptor's interface number are separate values; the bus's
    // parsed configuration supplies the expected number.
    EXPECT_EQ(WdfUsbInterfaceGetInterfaceNumber(interface),
              Info().configuration.interfaces[i].number);
    USB_INTERFACE_DESCRIPTOR descriptor;
    WdfUsbInterfaceGetDescriptor(interface, 0, &descriptor);
    EXPECT_EQ(descriptor.bNumEndpoints, WdfUsbInterfaceGetNumEndpoints(interface, 0));
    pipes += WdfUsbInterfaceGetNumConfiguredPipes(interface);
    endpoints += Info().configuration.interfaces[i].settings[0].endpoints.size();
  }
  // The fixed count guards against both sums being wrong in the same way, for example both zero.
  // The next check ties one pipe to each endpoint of setting 0.
  EXPECT_EQ(pipes, 3u);
  EXPECT_EQ(pipes, endpoints);
}

// Sent on a clock tick, so that the time-out expires on the tick 150 ms later; the framework
// cancels the transfer on the bus then.
TEST_F(UsbTarget, SilentChipTimesOutAtExactly150ms) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  // The fault matches the type, request and value of the transfer sent below and leaves it
  // unanswered, so nothing but the time-out can end it.
  chip->faults().Add(hardware::ControlFault{{0xC0, 0x01, 0x8080, std::nullopt},
                                            hardware::FaultAction::kNoResponse});
  UCHAR data[2] = {};
  // A nonzero start shows that the call itself writes the zero expected below.
  ULONG bytes = 99;
  const machine::Ticks start = vx::test::RunIntoClockTick(m);
  // -1'500'000 units of 100 ns are 150 ms from now. The interval is compared exactly, so the start
  // must lie on a clock tick.
  EXPECT_EQ(Control(usb, 0xC0, 0x01, 0x8080, 0, data, 2, -1'500'000, &bytes), STATUS_IO_TIMEOUT);
  EXPECT_EQ(m.Now() - start, Milliseconds(150));
  EXPECT_EQ(bytes, 0u);
  const usb::TransferRecord* r = Transfers(0x00).back();
  // The two sides see different statuses: the caller gets a time-out, while the bus records the
  // cancellation that ended the transfer.
  EXPECT_EQ(r->status, STATUS_CANCELLED);
  EXPECT_EQ(r->completed - r->submitted, Milliseconds(150));
}

// Collects the ways a send can fail: a stall, a call at raised IRQL and a device that has gone,
// the last both synchronously and asynchronously. The order matters, because the unplug ends the
// use of the device.
TEST_F(UsbTarget, StallGoneDeviceAndRaisedLevelStatuses) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  chip->faults().Add(
      hardware::ControlFault{{0x40, 0x01, 0x0B0B, std::nullopt}, hardware::FaultAction::kStall});
  EXPECT_EQ(Control(usb, 0x40, 0x01, 0x0B0B, 2, nullptr, 0, -1'500'000), STATUS_UNSUCCESSFUL);
  UCHAR data[2] = {};
  ULONG bytes = 0;
  // This value does not match the fault. Its success shows that a stalled control request does not
  // block the ones after it.
  EXPECT_EQ(Control(usb, 0xC0, 0x01, 0x8484, 0, data, 2, -1'500'000, &bytes), STATUS_SUCCESS);
  EXPECT_EQ(bytes, 2u);

  // Taken before the IRQL is raised; an unchanged total then proves that the calls were refused
  // before a transfer was submitted.
  const size_t before = bus().log().total();
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // Both results are stored and checked after the IRQL is lowered again, so that the test
  // framework's own code does not run at DISPATCH_LEVEL.
  const NTSTATUS raised = Control(usb, 0xC0, 0x01, 0x8484, 0, data, 2, -1'500'000);
  const NTSTATUS connected_raised = WdfUsbTargetDeviceIsConnectedSynchronous(usb);
  KeLowerIrql(old);
  EXPECT_EQ(raised, STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(connected_raised, STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(bus().log().total(), before) << "nothing reached the bus";

  EXPECT_EQ(WdfUsbTargetDeviceIsConnectedSynchronous(usb), STATUS_SUCCESS);
  // The machine is not run to idle here, so the target is queried before the removal has been
  // allowed to finish. The connection query and the transfer report the loss with different
  // statuses.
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
  // A FALSE return means the request was not sent and no completion will follow, so the status has
  // to be read from the request.
  EXPECT_FALSE(WdfRequestSend(request, WdfUsbTargetDeviceGetIoTarget(usb), WDF_NO_SEND_OPTIONS));
  EXPECT_EQ(WdfRequestGetStatus(request), STATUS_NO_SUCH_DEVICE);
  WdfObjectDelete(request);
  m.RunUntilIdle();
  EXPECT_EQ(m.Component<io::PnpManager>().Nodes().back().state, io::DeviceNodeState::kRemoved);
}

// Runs the same vendor read once to success and once into a stall. The cases use different values
// so that the fault added for the second cannot match the first.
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
    // With the request as parent, the memory is deleted along with it, and no separate cleanup is
    // needed at the end of the loop.
    attributes.ParentObject = request;
    WDFMEMORY memory;
    ASSERT_EQ(WdfMemoryCreate(&attributes, NonPagedPoolNx, 0, 2, &memory, nullptr), STATUS_SUCCESS);
    WDF_USB_CONTROL_SETUP_PACKET packet;
    // A vendor request from device to host gives the type byte 0xC0, the one the fault above is
    // keyed on.
    WDF_USB_CONTROL_SETUP_PACKET_INIT_VENDOR(&packet, BmRequestDeviceToHost, BmRequestToDevice, 1,
                                             c.value, 0);
    ASSERT_EQ(
        WdfUsbTargetDeviceFormatRequestForControlTransfer(usb, request, &packet, memory, nullptr),
        STATUS_SUCCESS);
    // Lives for one pass of the loop, so the request has to complete in the run below before this
    // goes out of scope.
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
    // This is the count actually transferred, not the size requested: 2 on success, 0 after the
    // stall.
    EXPECT_EQ(seen.usb.Parameters.DeviceControlTransfer.Length, c.stall ? 0u : 2u);
    // Compares two truths: a USBD status of zero, meaning success, must appear exactly when the
    // case does not stall.
    EXPECT_EQ(seen.usb.UsbdStatus == 0, !c.stall);
    EXPECT_EQ(WdfRequestGetStatus(request), c.status);
    WdfObjectDelete(request);
  }
}

// The read is sent before there is anything to read. The text then goes out on the bulk OUT pipe,
// through the loopback plug on the line and back in on the pending read.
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
  // The four bytes form a short packet, which ends the 64-byte read early.
  ASSERT_EQ(seen.usb.Parameters.PipeRead.Length, 4u);
  // The buffer belongs to the request's child memory, so it has to be compared before the request
  // is deleted.
  EXPECT_EQ(std::memcmp(buffer, "ping", 4), 0);
  WdfObjectDelete(request);
}

// Covers both states of a reader: configured but idle, then started. The text written while idle
// must not be lost, so the first read after the start has to bring it.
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
  // An empty log rules out reads that were submitted without having delivered anything yet.
  EXPECT_TRUE(Transfers(chip->profile().interrupt_endpoint).empty());

  ASSERT_EQ(WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(interrupt_in)), STATUS_SUCCESS);
  ASSERT_EQ(WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(bulk_in)), STATUS_SUCCESS);
  m.RunFor(Milliseconds(50));
  ASSERT_EQ(Write("hello"), STATUS_SUCCESS);
  m.RunFor(Milliseconds(50));
  std::string received;
  // The text is joined before it is compared, because the test does not depend on how the bytes
  // are split into packets.
  for (const auto& packet : data.packets) received.append(packet.begin(), packet.end());
  EXPECT_EQ(received, "abchello");
  EXPECT_EQ(data.irql, DISPATCH_LEVEL);
  // The loopback plug raised DSR and DCD with DTR: a 10-byte packet with the state word.
  ASSERT_FALSE(status_packets.packets.empty());
  EXPECT_EQ(status_packets.irql, DISPATCH_LEVEL);
  // The latest packet is taken, since earlier ones may show a state from before both lines were
  // up.
  const auto& packet = status_packets.packets.back();
  ASSERT_EQ(packet.size(), 10u);
  // The state word follows an 8-byte header, low byte first: bytes 0x03 0x00 would give 0x0003.
  const uint16_t state = static_cast<uint16_t>(packet[8] | packet[9] << 8);
  // Masking keeps other state bits from affecting the result.
  EXPECT_EQ(state & (hardware::kStateDsr | hardware::kStateDcd),
            hardware::kStateDsr | hardware::kStateDcd);
}

// Follows a reader through start, stop and restart. The transfer log shows what reached the bus
// and the recorder what reached the driver, so a read submitted while stopped would be noticed
// even if it returned no data.
TEST_F(UsbTarget, StoppingTheTargetCancelsTheReadsAndStartingResumes) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  hardware::line::LoopbackPlug plug(chip->line());
  SelectSingle(usb);
  OpenLine(usb);
  Seen data;
  ConfigReader(bulk_in, 64, &data);
  WDFIOTARGET target = WdfUsbTargetPipeGetIoTarget(bulk_in);
  ASSERT_EQ(WdfIoTargetStart(target), STATUS_SUCCESS);
  // Gives the reader time to get its reads onto the bus, so that the stop has something to cancel.
  m.RunFor(Milliseconds(5));
  WdfIoTargetStop(target, WdfIoTargetCancelSentIo);
  EXPECT_EQ(WdfIoTargetGetState(target), WdfIoTargetStopped);
  auto reads = Transfers(chip->profile().bulk_in_endpoint);
  ASSERT_EQ(reads.size(), 2u) << "the default two pending reads, both cancelled";
  for (const usb::TransferRecord* r : reads) EXPECT_EQ(r->status, STATUS_CANCELLED);

  // The write uses another pipe, whose target is not stopped. The looped-back text waits in the
  // chip until reading resumes.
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

  // The reader keeps its configuration across a stop, so starting the target is enough to submit
  // reads again.
  ASSERT_EQ(WdfIoTargetStart(target), STATUS_SUCCESS);
  m.RunFor(Milliseconds(50));
  // All four bytes were already waiting when reading resumed, so they arrive in one packet.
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
  // Added before the start so that the stall meets the reader's own reads.
  chip->faults().Add(
      hardware::EndpointFault{chip->profile().bulk_in_endpoint, hardware::FaultAction::kStall});
  ASSERT_EQ(WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(bulk_in)), STATUS_SUCCESS);
  ASSERT_EQ(Write("x"), STATUS_SUCCESS);
  m.RunFor(Milliseconds(50));
  // One stall leads to one callback, although the reader keeps two reads pending by default.
  EXPECT_EQ(data.failed_calls, 1);
  EXPECT_EQ(data.failed_status, STATUS_UNSUCCESSFUL);
  ASSERT_EQ(Write("after"), STATUS_SUCCESS);
  m.RunFor(Milliseconds(50));
  std::string received;
  for (const auto& packet : data.packets) received.append(packet.begin(), packet.end());
  // A search rather than an exact comparison, since the test leaves open whether the "x" written
  // around the stall is delivered.
  EXPECT_NE(received.find("after"), std::string::npos);
  // A stall halts the endpoint until the pipe is reset, so this confirms the reset that the
  // callback's TRUE asked for.
  EXPECT_FALSE(bus().IsHalted(bus().DeviceOnPort(port), chip->profile().bulk_in_endpoint));
}

TEST_F(UsbTarget, UnplugEndsTheReaderAndTheDeviceGoes) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  SelectSingle(usb);
  Seen data;
  ConfigReader(interrupt_in, 10, &data, true);
  ASSERT_EQ(WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(interrupt_in)), STATUS_SUCCESS);
  m.RunFor(Milliseconds(5));
  // Taken before the unplug, because afterwards the port no longer leads to this device and its
  // log entries could not be found.
  const usb::DeviceHandle device = bus().DeviceOnPort(port);
  const machine::Ticks unplugged = m.Now();
  bus().Unplug(port);
  m.RunUntilIdle();
  size_t failed = 0;
  for (const usb::TransferRecord* r : bus().log().For(device, chip->profile().interrupt_endpoint)) {
    if (r->by_bus) continue;
    EXPECT_LE(r->submitted, unplugged) << "no read after the unplug";
    // Reads that finished before the unplug are passed over. The rest were pending at that moment
    // and must end with the status of a missing device.
    if (r->completed >= unplugged) {
      EXPECT_EQ(r->status, STATUS_NO_SUCH_DEVICE);
      failed++;
    }
  }
  EXPECT_EQ(failed, 2u) << "both pending reads failed";
  EXPECT_EQ(m.Component<io::PnpManager>().Nodes().back().state, io::DeviceNodeState::kRemoved);
}

// Cycling the port looks like an unplug and a new plug of the same chip. The old target must stay
// dead, and the PnP manager must build a second node instead of reviving the first.
TEST_F(UsbTarget, CyclePortReEnumeratesAsANewInstance) {
  WDFUSBDEVICE usb = Plug(hardware::profiles::QR());
  auto& pnp = m.Component<io::PnpManager>();
  const usb::DeviceHandle before = bus().DeviceOnPort(port);
  ASSERT_EQ(pnp.Nodes().size(), 1u);
  ASSERT_EQ(WdfUsbTargetDeviceCyclePortSynchronously(usb), STATUS_SUCCESS);
  // The old target belongs to the old instance, so it reports no connection whatever is on the
  // port afterwards.
  EXPECT_EQ(WdfUsbTargetDeviceIsConnectedSynchronous(usb), STATUS_DEVICE_NOT_CONNECTED);
  m.RunUntilIdle();
  auto nodes = pnp.Nodes();
  // The removed node stays in the list, which is why there are two nodes for one chip.
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].state, io::DeviceNodeState::kRemoved);
  EXPECT_EQ(nodes[1].state, io::DeviceNodeState::kStarted);
  EXPECT_NE(bus().DeviceOnPort(port), before);
  WDFUSBDEVICE again = nullptr;
  // The add callback has run again by now, so g_device is the new instance and a new target can be
  // created on it.
  ASSERT_EQ(WdfUsbTargetDeviceCreate(g_device, WDF_NO_OBJECT_ATTRIBUTES, &again), STATUS_SUCCESS);
  EXPECT_EQ(WdfUsbTargetDeviceIsConnectedSynchronous(again), STATUS_SUCCESS);
}

}  // namespace
}  // namespace vx::wdf::test
