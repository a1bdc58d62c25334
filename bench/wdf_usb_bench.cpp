// Wall cost of the framework's paths: one synchronous buffered DeviceIoControl round trip (64
// bytes in and out) from Win32 through the I/O manager and the framework to a small framework
// driver, and one 64-byte asynchronous bulk read through the USB target (request and memory
// created, formatted, sent, completed at DISPATCH_LEVEL and deleted, as the serial data path does)
// from a device that always has data; and the same read chained: one request, reused and sent
// again from its completion routine, so that no passive-level context takes part (the cost of a
// transfer to the framework, the bus and the processors alone).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "io/driver_loader.h"
#include "io/pnp_manager.h"
#include "machine/machine.h"
#include "usb/bus.h"
#include "usb/descriptors.h"
#include "wdf/usb.h"
#include "wdf/wdf.h"
#include "win32/process.h"
#include "win32/windows.h"

namespace {

using namespace vx;

constexpr uint8_t kBulkIn = 0x81;

// A device with one bulk IN endpoint that answers every IN transaction with a full packet.
class Source : public usb::DeviceModel {
 public:
  void OnAttach(usb::DevicePort&) override {}
  void OnDetach() override {}
  // Answers the requests of enumeration. The descriptor type is the high byte of wValue: 0x0100 >>
  // 8 gives 1, the device descriptor, and 0x0200 >> 8 gives 2, the configuration. Requests other
  // than GET_DESCRIPTOR get the default reply with no data set.
  usb::ControlReply Control(const usb::SetupPacket& s, std::span<const uint8_t>) override {
    usb::ControlReply reply;
    if (s.bRequest != usb::request::kGetDescriptor) return reply;
    switch (s.wValue >> 8) {
      case usb::descriptor_type::kDevice: {
        usb::DeviceDescriptor d;
        d.bLength = 18;
        d.bDescriptorType = usb::descriptor_type::kDevice;
        d.bcdUSB = 0x0200;
        d.bMaxPacketSize0 = 64;
        d.idVendor = 0x1209;
        d.idProduct = 0x0001;
        d.bNumConfigurations = 1;
        reply.data = usb::BuildDeviceDescriptor(d);
        break;
      }
      case usb::descriptor_type::kConfiguration:
        reply.data = usb::ConfigurationBuilder()
                         .Interface(0, 0, 0xFF)
                         .Endpoint(kBulkIn, usb::EndpointType::kBulk, 64)
                         .Build();
        break;
      default:
        reply.handshake = usb::Handshake::kStall;  // no strings
    }
    return reply;
  }
  // Fills whatever length is asked for, so a 64-byte read is not cut short; both read benchmarks
  // treat any other length as a failure.
  usb::InReply In(uint8_t, size_t max_bytes) override {
    return {usb::Handshake::kAck, std::vector<uint8_t>(max_bytes, 0x5A)};
  }
  usb::Handshake Out(uint8_t, std::span<const uint8_t>) override { return usb::Handshake::kAck; }
};

// Set by EvtDeviceAdd only once the queue exists, so a non-null value means that the whole device
// setup succeeded. OpenBulkIn builds its USB target on it.
WDFDEVICE g_device = nullptr;

// Echoes the shorter of the two lengths: 64 bytes in and 64 out give n = 64. An empty buffer fails
// the minimum of 1 asked for below, and the request then completes with that status and 0 bytes.
void EchoControl(WDFQUEUE, WDFREQUEST request, size_t, size_t, ULONG) {
  PVOID in = nullptr;
  PVOID out = nullptr;
  size_t in_length = 0;
  size_t out_length = 0;
  NTSTATUS status = WdfRequestRetrieveInputBuffer(request, 1, &in, &in_length);
  if (NT_SUCCESS(status)) status = WdfRequestRetrieveOutputBuffer(request, 1, &out, &out_length);
  const size_t n = in_length < out_length ? in_length : out_length;
  // In buffered I/O the input and output share one system buffer, so the ranges may overlap, which
  // memmove allows and memcpy does not.
  if (NT_SUCCESS(status)) std::memmove(out, in, n);
  // Reached on failure too: a request left uncompleted would keep the synchronous caller waiting.
  WdfRequestCompleteWithInformation(request, status, NT_SUCCESS(status) ? n : 0);
}

NTSTATUS EvtDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\WdfBench0");
  UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\WDFBENCH0");
  // The name has to go into `init` before WdfDeviceCreate, which takes `init` over. The link then
  // lets Win32 open the device as \\.\WDFBENCH0.
  NTSTATUS status = WdfDeviceInitAssignName(init, &name);
  if (!NT_SUCCESS(status)) return status;
  WDFDEVICE device;
  status = WdfDeviceCreate(&init, WDF_NO_OBJECT_ATTRIBUTES, &device);
  if (!NT_SUCCESS(status)) return status;
  status = WdfDeviceCreateSymbolicLink(device, &link);
  if (!NT_SUCCESS(status)) return status;
  WDF_IO_QUEUE_CONFIG config;
  WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&config, WdfIoQueueDispatchParallel);
  config.EvtIoDeviceControl = EchoControl;
  status = WdfIoQueueCreate(device, &config, WDF_NO_OBJECT_ATTRIBUTES, nullptr);
  if (NT_SUCCESS(status)) g_device = device;
  return status;
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, EvtDeviceAdd);
  return WdfDriverCreate(driver, registry_path, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}

// The bench driver bound by the PnP manager to a started source device.
struct Bench {
  Bench() {
    // The global outlives a Bench, and each benchmark run builds a new one. Without this reset a
    // handle from an earlier machine would pass the null check below.
    g_device = nullptr;
    PDRIVER_OBJECT driver = nullptr;
    if (!NT_SUCCESS(io::LoadDriver(u"WDFBENCH", Entry, &driver))) std::abort();
    io::PortsDriverPackage package;
    package.service = "WDFBENCH";
    package.driver_desc = "Framework bench port";
    // The package is bound before the source is plugged in, so the driver is already known when
    // the device arrives; running until idle then lets EvtDeviceAdd finish before the check.
    m.Component<io::PnpManager>().BindPortsDriver(driver, package);
    m.Component<usb::Bus>().Plug(source);
    m.RunUntilIdle();
    if (g_device == nullptr) std::abort();
    win32::SetDefaultIdentity(io::CallerIdentity::kAdministrator);
  }
  machine::Machine m;
  Source source;
};

void BM_FrameworkDeviceControl(benchmark::State& state) {
  Bench b;
  HANDLE h = CreateFileA("\\\\.\\WDFBENCH0", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) std::abort();
  uint8_t in[64];
  uint8_t out[64];
  std::memset(in, 0x5A, sizeof in);
  DWORD returned = 0;
  for (auto _ : state) {
    // With no OVERLAPPED the call returns only after EchoControl has completed the request. The
    // count of 64 shows that the full length was echoed; the contents are not compared.
    if (!DeviceIoControl(h, 0x00222000, in, 64, out, 64, &returned, nullptr) || returned != 64) {
      std::abort();
    }
    benchmark::DoNotOptimize(out);
  }
  CloseHandle(h);
}
BENCHMARK(BM_FrameworkDeviceControl);

// Shared by the waiting benchmark and ReadComplete, which gets its address as the context.
struct ReadDone {
  bool done = false;
  size_t bytes = 0;
};

void ReadComplete(WDFREQUEST request, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params,
                  WDFCONTEXT context) {
  auto* done = static_cast<ReadDone*>(context);
  // The length is read before the request is deleted, because `params` belongs to the request, and
  // stored before `done`, because the waiter reads it once the flag is set.
  done->bytes = params->Parameters.Usb.Completion->Parameters.PipeRead.Length;
  done->done = true;
  WdfObjectDelete(request);
}

// The bulk IN pipe of the bench device, configured.
WDFUSBPIPE OpenBulkIn() {
  WDFUSBDEVICE usb = nullptr;
  if (!NT_SUCCESS(WdfUsbTargetDeviceCreate(g_device, WDF_NO_OBJECT_ATTRIBUTES, &usb))) {
    std::abort();
  }
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
  WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(&params);
  if (!NT_SUCCESS(WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &params))) {
    std::abort();
  }
  // Index 0 is the only pipe, as Source describes a single endpoint. Pipes exist only after the
  // configuration has been selected.
  return WdfUsbInterfaceGetConfiguredPipe(params.Types.SingleInterface.ConfiguredUsbInterface, 0,
                                          nullptr);
}

void BM_AsyncBulkRead64(benchmark::State& state) {
  Bench b;
  WDFUSBPIPE pipe = OpenBulkIn();
  WDFIOTARGET target = WdfUsbTargetPipeGetIoTarget(pipe);
  ReadDone done;
  for (auto _ : state) {
    WDFREQUEST request;
    if (!NT_SUCCESS(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, target, &request))) std::abort();
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // As a child of the request the memory is deleted with it in ReadComplete, so an iteration
    // leaves neither object behind.
    attributes.ParentObject = request;
    WDFMEMORY memory;
    if (!NT_SUCCESS(WdfMemoryCreate(&attributes, NonPagedPoolNx, 0, 64, &memory, nullptr)) ||
        !NT_SUCCESS(WdfUsbTargetPipeFormatRequestForRead(pipe, request, memory, nullptr))) {
      std::abort();
    }
    // Cleared before the send: a flag left from the previous iteration would end the wait at once.
    done = {};
    WdfRequestSetCompletionRoutine(request, ReadComplete, &done);
    // A refused send never calls the completion routine, and the wait below has no timeout.
    if (!WdfRequestSend(request, target, WDF_NO_SEND_OPTIONS)) std::abort();
    b.m.WaitUntil([&done] { return done.done; }, machine::kInfinite, "bench read");
    if (done.bytes != 64) std::abort();
  }
}
BENCHMARK(BM_AsyncBulkRead64);

// State of one chain, kept on the benchmark's stack and reached through the completion context.
// `left` counts the reads still to complete; `failed` ends the chain early.
struct Chain {
  WDFUSBPIPE pipe = nullptr;
  WDFMEMORY memory = nullptr;
  int left = 0;
  bool failed = false;
};

void SendChained(WDFREQUEST request, Chain& chain);

void ChainedComplete(WDFREQUEST request, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params,
                     WDFCONTEXT context) {
  auto* chain = static_cast<Chain*>(context);
  if (params->Parameters.Usb.Completion->Parameters.PipeRead.Length != 64) chain->failed = true;
  // With left = 1000 the benchmark sends the first read and this line the other 999; the last
  // completion takes left from 1 to 0 and sends nothing, which ends the wait.
  if (--chain->left > 0 && !chain->failed) SendChained(request, *chain);
}

// Reuses the request and sends it again (at DISPATCH_LEVEL from the completion routine).
void SendChained(WDFREQUEST request, Chain& chain) {
  // Reuse clears the earlier completion routine and formatting, so both are set again for every
  // send. The request must not be in flight here.
  WDF_REQUEST_REUSE_PARAMS reuse;
  WDF_REQUEST_REUSE_PARAMS_INIT(&reuse, 0, STATUS_SUCCESS);  // no flags
  if (!NT_SUCCESS(WdfRequestReuse(request, &reuse)) ||
      !NT_SUCCESS(
          WdfUsbTargetPipeFormatRequestForRead(chain.pipe, request, chain.memory, nullptr))) {
    chain.failed = true;
    return;
  }
  WdfRequestSetCompletionRoutine(request, ChainedComplete, &chain);
  if (!WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(chain.pipe), WDF_NO_SEND_OPTIONS)) {
    // No completion will follow, so the flag is what releases the waiting benchmark.
    chain.failed = true;
  }
}

void BM_ChainedBulkRead64(benchmark::State& state) {
  constexpr int kBatch = 1000;
  Bench b;
  Chain chain;
  chain.pipe = OpenBulkIn();
  WDFREQUEST request;
  if (!NT_SUCCESS(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES,
                                   WdfUsbTargetPipeGetIoTarget(chain.pipe), &request))) {
    std::abort();
  }
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  // One buffer serves all the reads and goes with the request when that is deleted after the loop.
  attributes.ParentObject = request;
  if (!NT_SUCCESS(WdfMemoryCreate(&attributes, NonPagedPoolNx, 0, 64, &chain.memory, nullptr))) {
    std::abort();
  }
  for (auto _ : state) {
    // The previous chain has ended by now, so the request is free to be sent again.
    chain.left = kBatch;
    SendChained(request, chain);
    b.m.WaitUntil([&chain] { return chain.left == 0 || chain.failed; }, machine::kInfinite,
                  "bench chain");
    if (chain.failed) std::abort();
  }
  WdfObjectDelete(request);
  // An item is one read, so the single wait per iteration is spread over 1000 of them.
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ChainedBulkRead64)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
