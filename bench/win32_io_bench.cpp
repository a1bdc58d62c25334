// Wall cost of the user-mode I/O path: one synchronous buffered DeviceIoControl round trip
// (64 bytes in and out) and one open-and-close, from a test's main context through the Win32
// surface, the I/O manager and a WDM driver that completes at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "io/driver_loader.h"
#include "io/io.h"
#include "machine/machine.h"
#include "win32/process.h"
#include "win32/windows.h"

namespace {

using namespace vx;

NTSTATUS Succeed(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// Echoes the input into the output.
NTSTATUS Echo(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = std::min(s->Parameters.DeviceIoControl.InputBufferLength,
                                       s->Parameters.DeviceIoControl.OutputBufferLength);
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS BenchEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_CREATE] = Succeed;
  driver->MajorFunction[IRP_MJ_CLEANUP] = Succeed;
  driver->MajorFunction[IRP_MJ_CLOSE] = Succeed;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Echo;
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\Bench0");
  UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\BENCH0");
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return IoCreateSymbolicLink(&link, &name);
}

struct Bench {
  Bench() {
    PDRIVER_OBJECT driver = nullptr;
    if (!NT_SUCCESS(io::LoadDriver(u"BENCH", BenchEntry, &driver))) std::abort();
    // The device has the default descriptor: administrators may read and write.
    win32::SetDefaultIdentity(io::CallerIdentity::kAdministrator);
  }
  machine::Machine m;
};

void BM_SynchronousDeviceControl(benchmark::State& state) {
  Bench b;
  HANDLE h = CreateFileA("\\\\.\\BENCH0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) std::abort();
  uint8_t in[64];
  uint8_t out[64];
  std::memset(in, 0x5A, sizeof in);
  DWORD returned = 0;
  for (auto _ : state) {
    if (!DeviceIoControl(h, 0x00222000, in, 64, out, 64, &returned, nullptr)) std::abort();
    benchmark::DoNotOptimize(out);
  }
  CloseHandle(h);
}
BENCHMARK(BM_SynchronousDeviceControl);

void BM_OpenAndClose(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    HANDLE h = CreateFileA("\\\\.\\BENCH0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) std::abort();
    CloseHandle(h);
  }
}
BENCHMARK(BM_OpenAndClose);

}  // namespace

BENCHMARK_MAIN();
