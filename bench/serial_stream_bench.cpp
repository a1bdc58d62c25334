// Wall cost of serial data at line rate through the whole stack, both directions at once: an
// application thread writes 64-byte blocks with WriteFile and another reads 64-byte blocks with
// ReadFile; the I/O manager and the framework hand them to a small framework driver that forwards
// each to the bulk OUT or bulk IN pipe of its USB target; the bus carries them to a chip model of
// type 4 whose serial line is closed by a loopback plug. Each iteration runs 100 ms of virtual
// time. Counters: sim_s_per_wall_s (virtual seconds per wall second), wall_us_per_transfer (wall
// time per completed bulk transfer, everything included), sim_s_per_cpu_s (virtual seconds per
// second of processor time of all the process's threads: what a host processor of its own would
// give, on a host busy with other work), transfers_per_sim_s, switches_per_sim_s (hand-offs between
// the host threads of contexts), and rx_fraction (bits read per second over the line rate).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hardware/chip.h"
#include "hardware/line/loopback_plug.h"
#include "hardware/profiles.h"
#include "io/driver_loader.h"
#include "io/pnp_manager.h"
#include "machine/machine.h"
#include "usb/bus.h"
#include "wdf/usb.h"
#include "wdf/wdf.h"
#include "win32/process.h"
#include "win32/windows.h"

namespace {

using namespace vx;

constexpr ULONG kBlock = 64;

WDFDEVICE g_device = nullptr;
WDFUSBPIPE g_bulk_in = nullptr;
WDFUSBPIPE g_bulk_out = nullptr;

void Forwarded(WDFREQUEST request, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params,
               WDFCONTEXT context) {
  const bool read = context != nullptr;
  const auto& usb = params->Parameters.Usb.Completion->Parameters;
  WdfRequestCompleteWithInformation(request, params->IoStatus.Status,
                                    read ? usb.PipeRead.Length : usb.PipeWrite.Length);
}

// Sends a read or write request to its pipe; completes it at once when that fails.
void Forward(WDFREQUEST request, bool read) {
  WDFMEMORY memory = nullptr;
  WDFUSBPIPE pipe = read ? g_bulk_in : g_bulk_out;
  NTSTATUS status = read ? WdfRequestRetrieveOutputMemory(request, &memory)
                         : WdfRequestRetrieveInputMemory(request, &memory);
  if (NT_SUCCESS(status)) {
    status = read ? WdfUsbTargetPipeFormatRequestForRead(pipe, request, memory, nullptr)
                  : WdfUsbTargetPipeFormatRequestForWrite(pipe, request, memory, nullptr);
  }
  if (NT_SUCCESS(status)) {
    WdfRequestSetCompletionRoutine(request, Forwarded, read ? request : nullptr);
    if (WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(pipe), WDF_NO_SEND_OPTIONS)) return;
    status = WdfRequestGetStatus(request);
  }
  WdfRequestComplete(request, status);
}

void EvtRead(WDFQUEUE, WDFREQUEST request, size_t) { Forward(request, true); }
void EvtWrite(WDFQUEUE, WDFREQUEST request, size_t) { Forward(request, false); }

NTSTATUS EvtDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\StreamBench0");
  UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\STREAMBENCH0");
  NTSTATUS status = WdfDeviceInitAssignName(init, &name);
  if (!NT_SUCCESS(status)) return status;
  WDFDEVICE device;
  status = WdfDeviceCreate(&init, WDF_NO_OBJECT_ATTRIBUTES, &device);
  if (!NT_SUCCESS(status)) return status;
  status = WdfDeviceCreateSymbolicLink(device, &link);
  if (!NT_SUCCESS(status)) return status;
  WDF_IO_QUEUE_CONFIG config;
  WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&config, WdfIoQueueDispatchParallel);
  config.EvtIoRead = EvtRead;
  config.EvtIoWrite = EvtWrite;
  status = WdfIoQueueCreate(device, &config, WDF_NO_OBJECT_ATTRIBUTES, nullptr);
  if (NT_SUCCESS(status)) g_device = device;
  return status;
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, EvtDeviceAdd);
  return WdfDriverCreate(driver, registry_path, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}

void Require(bool ok) {
  if (!ok) std::abort();
}

uint64_t Switches(machine::Machine& m) {
  return m.trace().CountOf(machine::TraceKind::kSwitch) +
         m.trace().CountOf(machine::TraceKind::kPreempt);
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Selects the configuration, finds the bulk pipes and sets the line: `baud`, 8N1, DTR and RTS on.
void OpenPipes(const hardware::ChipProfile& profile, uint32_t baud) {
  WDFUSBDEVICE usb = nullptr;
  Require(NT_SUCCESS(WdfUsbTargetDeviceCreate(g_device, WDF_NO_OBJECT_ATTRIBUTES, &usb)));
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(&params);
  Require(NT_SUCCESS(WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &params)));
  WDFUSBINTERFACE interface = params.Types.SingleInterface.ConfiguredUsbInterface;
  for (UCHAR i = 0; i < WdfUsbInterfaceGetNumConfiguredPipes(interface); ++i) {
    WDF_USB_PIPE_INFORMATION info;
    WDF_USB_PIPE_INFORMATION_INIT(&info);
    WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(interface, i, &info);
    if (info.EndpointAddress == profile.bulk_in_endpoint) g_bulk_in = pipe;
    if (info.EndpointAddress == profile.bulk_out_endpoint) g_bulk_out = pipe;
  }
  Require(g_bulk_in != nullptr && g_bulk_out != nullptr);
  UCHAR coding[7] = {static_cast<UCHAR>(baud),
                     static_cast<UCHAR>(baud >> 8),
                     static_cast<UCHAR>(baud >> 16),
                     static_cast<UCHAR>(baud >> 24),
                     0,
                     0,
                     8};
  WDF_USB_CONTROL_SETUP_PACKET setup;
  WDF_USB_CONTROL_SETUP_PACKET_INIT_CLASS(&setup, BmRequestHostToDevice, BmRequestToInterface, 0x20,
                                          0, 0);  // SET_LINE_CODING
  WDF_MEMORY_DESCRIPTOR buffer;
  WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&buffer, coding, sizeof coding);
  Require(NT_SUCCESS(WdfUsbTargetDeviceSendControlTransferSynchronously(
      usb, nullptr, WDF_NO_SEND_OPTIONS, &setup, &buffer, nullptr)));
  WDF_USB_CONTROL_SETUP_PACKET_INIT_CLASS(&setup, BmRequestHostToDevice, BmRequestToInterface, 0x22,
                                          3, 0);  // SET_CONTROL_LINE_STATE: DTR, RTS
  Require(NT_SUCCESS(WdfUsbTargetDeviceSendControlTransferSynchronously(
      usb, nullptr, WDF_NO_SEND_OPTIONS, &setup, nullptr, nullptr)));
}

HANDLE Open() {
  HANDLE h = CreateFileA("\\\\.\\STREAMBENCH0", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  Require(h != INVALID_HANDLE_VALUE);
  return h;
}

void BM_FullDuplexLoopback(benchmark::State& state) {
  const uint32_t baud = static_cast<uint32_t>(state.range(0));
  g_device = nullptr;
  g_bulk_in = g_bulk_out = nullptr;
  machine::Machine m;
  PDRIVER_OBJECT driver = nullptr;
  Require(NT_SUCCESS(io::LoadDriver(u"STREAMBENCH", Entry, &driver)));
  io::PortsDriverPackage package;
  package.service = "STREAMBENCH";
  package.driver_desc = "Stream bench port";
  m.Component<io::PnpManager>().BindPortsDriver(driver, package);
  hardware::Chip chip(hardware::profiles::QR());
  chip.log().capture_traffic = false;
  hardware::line::LoopbackPlug plug(chip.line());
  usb::Bus& bus = m.Component<usb::Bus>();
  bus.log().set_capacity(0);
  bus.Plug(chip);
  m.RunUntilIdle();
  Require(g_device != nullptr);
  OpenPipes(chip.profile(), baud);
  win32::SetDefaultIdentity(io::CallerIdentity::kAdministrator);
  HANDLE reader = Open();
  HANDLE writer = Open();

  bool stop = false;
  uint64_t bytes_read = 0;
  m.Spawn("writer", [&] {
    uint8_t block[kBlock];
    uint8_t next = 0;
    while (!stop) {
      for (uint8_t& b : block) b = next++;
      DWORD written = 0;
      Require(WriteFile(writer, block, kBlock, &written, nullptr) && written == kBlock);
    }
  });
  m.Spawn("reader", [&] {
    uint8_t block[kBlock];
    for (;;) {
      DWORD read = 0;
      Require(ReadFile(reader, block, kBlock, &read, nullptr));
      bytes_read += read;
    }
  });

  const machine::Ticks slice = machine::Milliseconds(100);
  double wall_seconds = 0;
  double cpu_seconds = 0;
  machine::Ticks simulated = 0;
  uint64_t transfers = 0;
  uint64_t received = 0;
  uint64_t switches = 0;
  for (auto _ : state) {
    const uint64_t transfers_before = bus.log().total();
    const uint64_t read_before = bytes_read;
    const uint64_t switches_before = Switches(m);
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = ProcessCpuSeconds();
    m.RunFor(slice);
    cpu_seconds += ProcessCpuSeconds() - cpu_start;
    wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    simulated += slice;
    transfers += bus.log().total() - transfers_before;
    received += bytes_read - read_before;
    switches += Switches(m) - switches_before;
  }
  stop = true;
  const double sim_seconds = double(simulated) / machine::kTicksPerSecond;
  state.counters["sim_s_per_wall_s"] = sim_seconds / wall_seconds;
  state.counters["wall_us_per_transfer"] = 1e6 * wall_seconds / double(transfers);
  state.counters["sim_s_per_cpu_s"] = sim_seconds / cpu_seconds;
  state.counters["transfers_per_sim_s"] = double(transfers) / sim_seconds;
  state.counters["switches_per_sim_s"] = double(switches) / sim_seconds;
  state.counters["rx_fraction"] = double(received) * 10 / (double(baud) * sim_seconds);
}

BENCHMARK(BM_FullDuplexLoopback)
    ->ArgName("baud")
    ->Arg(921'600)
    ->Arg(12'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
