// The fixture of the framework's USB target tests: a small framework driver that the PnP manager
// binds to a chip model, the chip's pipes, and recorders for completions and reader callbacks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hardware/chip.h"
#include "hardware/profiles.h"
#include "io/driver_loader.h"
#include "io/pnp_manager.h"
#include "machine/machine.h"
#include "usb/bus.h"
#include "wdf/usb.h"
#include "wdf/wdf.h"

namespace vx::wdf::test {

// EvtDeviceAdd gets no test context, so it hands its device over through this global. It holds the
// device added last: after a port cycle that is the new instance, not the one the first target was
// created on.
inline WDFDEVICE g_device = nullptr;

// Publishes the handle on success and leaves g_device untouched on failure, so a failed creation
// shows up as the null check in Plug.
inline NTSTATUS EvtDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
  WDFDEVICE device;
  NTSTATUS status = WdfDeviceCreate(&init, WDF_NO_OBJECT_ATTRIBUTES, &device);
  if (NT_SUCCESS(status)) g_device = device;
  return status;
}

inline NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, EvtDeviceAdd);
  return WdfDriverCreate(driver, registry_path, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}

// What a completion routine or reader callback saw.
struct Seen {
  int calls = 0;
  KIRQL irql = PASSIVE_LEVEL;
  // Starts as pending so that a completion routine that never ran cannot look like a success.
  // RecordPacket leaves it alone.
  NTSTATUS status = STATUS_PENDING;
  WDF_USB_REQUEST_COMPLETION_PARAMS usb{};
  std::vector<uint8_t> data;
  std::vector<std::vector<uint8_t>> packets;
  NTSTATUS failed_status = STATUS_SUCCESS;
  int failed_calls = 0;
};

// The USB parameters are copied by value, so a test can examine them after the routine has
// returned. They sit in a union, hence the type check before they are read.
inline void RecordCompletion(WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params,
                             WDFCONTEXT context) {
  auto* seen = static_cast<Seen*>(context);
  seen->calls++;
  seen->irql = KeGetCurrentIrql();
  seen->status = params->IoStatus.Status;
  if (params->Type == WdfRequestTypeUsb) seen->usb = *params->Parameters.Usb.Completion;
}

// Copies the bytes out because the framework may reuse the buffer once the callback returns. Each
// call appends one entry, which keeps packet boundaries visible, and bytes may be less than the
// buffer's size.
inline void RecordPacket(WDFUSBPIPE, WDFMEMORY buffer, size_t bytes, WDFCONTEXT context) {
  auto* seen = static_cast<Seen*>(context);
  seen->calls++;
  seen->irql = KeGetCurrentIrql();
  auto* data = static_cast<uint8_t*>(WdfMemoryGetBuffer(buffer, nullptr));
  seen->packets.emplace_back(data, data + bytes);
}

// The failure callback has no context parameter, so ConfigReader leaves its recorder here. One
// pipe at a time can use it: a second call with with_failed redirects the failures of both.
inline Seen* g_failed_seen = nullptr;
inline BOOLEAN RecordFailure(WDFUSBPIPE, NTSTATUS status, LONG) {
  g_failed_seen->failed_calls++;
  g_failed_seen->failed_status = status;
  // TRUE asks the framework to reset the pipe and restart the reader; FALSE would leave it
  // stopped.
  return TRUE;
}

class UsbTarget : public ::testing::Test {
 protected:
  UsbTarget() {
    // A handle left by an earlier test would otherwise satisfy the check in Plug even if no device
    // was added.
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
    // Enumeration and the driver's add callback run here; g_device is not set before that.
    m.RunUntilIdle();
    EXPECT_NE(g_device, nullptr);
    WDFUSBDEVICE usb = nullptr;
    EXPECT_EQ(WdfUsbTargetDeviceCreate(g_device, WDF_NO_OBJECT_ATTRIBUTES, &usb), STATUS_SUCCESS);
    return usb;
  }

  // Selects the single interface and sorts its pipes.
  void SelectSingle(WDFUSBDEVICE usb) {
    // Needs a device with one interface. A failed assertion ends this helper but not the calling
    // test, which then goes on with null pipes.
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

  // A timeout is in 100 ns units and negative for a relative time, so -1'500'000 is 150 ms; 0
  // sends without a limit. A null data pointer means a transfer with no data stage.
  NTSTATUS Control(WDFUSBDEVICE usb, UCHAR type, UCHAR request, USHORT value, USHORT index,
                   void* data, ULONG length, LONGLONG timeout, PULONG bytes = nullptr) {
    WDF_USB_CONTROL_SETUP_PACKET packet;
    WDF_USB_CONTROL_SETUP_PACKET_INIT(&packet, BmRequestHostToDevice, BmRequestToDevice, request,
                                      value, index);
    // Overwrites the direction and recipient given to the initializer with the caller's raw byte,
    // which also allows class requests such as 0x21.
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
    // The rate is little-endian: 00 C2 01 00 is 0x0001C200, or 115,200. Then come one stop bit
    // (0), no parity (0) and 8 data bits.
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
    // A write is all or nothing here: the full length on success, zero on failure.
    EXPECT_EQ(written, NT_SUCCESS(status) ? bytes.size() : 0u);
    return status;
  }

  // Configures the reader without starting it; the test starts the pipe's I/O target itself. The
  // Seen must outlive the reader, which keeps its address as context.
  void ConfigReader(WDFUSBPIPE pipe, size_t length, Seen* seen, bool with_failed = false) {
    WDF_USB_CONTINUOUS_READER_CONFIG config;
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&config, RecordPacket, seen, length);
    if (with_failed) {
      g_failed_seen = seen;
      config.EvtUsbTargetPipeReadersFailed = RecordFailure;
    }
    // Lets a reader use a length that is not a multiple of the packet size, such as the 10 bytes
    // used for interrupt packets.
    WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
    ASSERT_EQ(WdfUsbTargetPipeConfigContinuousReader(pipe, &config), STATUS_SUCCESS);
  }

  // Reads of an endpoint on the bus, with their completion statuses.
  std::vector<const usb::TransferRecord*> Transfers(uint8_t endpoint) {
    // Looks up the port's present device on each call. After an unplug or a port cycle the old
    // device's records need a handle taken beforehand.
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

}  // namespace vx::wdf::test
