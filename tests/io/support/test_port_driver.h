// A small WDM driver for the PnP, I/O manager and Win32 tests: it serves the USB devices it is
// bound to as "\Device\TestPort<n>" with the COM link named by the instance's PortName. Reads
// pend until data arrives (writes loop back into the receive buffer), a few device-control codes
// exercise buffered copy-back, and every PnP and power IRP is recorded. Queued requests are
// cancelable; clean-up cancels those of its file (unless told to keep them), removal fails them
// all with STATUS_NO_SUCH_DEVICE. Each open holds a record of kOpenRecordBytes of non-paged pool
// charged to the opener's quota (no quota, no open: STATUS_INSUFFICIENT_RESOURCES), freed at
// close.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "io/io.h"
#include "machine/machine.h"

namespace vx::test {

inline constexpr char16_t kTestPortService[] = u"TESTPORT";
// The descriptor the product's driver gives its ports.
inline constexpr char16_t kTestPortSddl[] =
    u"D:P(A;;GA;;;SY)(A;;GRGWGX;;;BA)(A;;GRGW;;;WD)(A;;GR;;;RC)";

// Output = the input reversed; STATUS_BUFFER_TOO_SMALL when the output is shorter.
inline constexpr ULONG kIoctlReverse = CTL_CODE(0x22, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Output = bytes 0x10..0x1F; a shorter output gets what fits and STATUS_BUFFER_OVERFLOW.
inline constexpr ULONG kIoctlPattern = CTL_CODE(0x22, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Pends until cancelled or the device goes.
inline constexpr ULONG kIoctlPend = CTL_CODE(0x22, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Needs write access; answers success.
inline constexpr ULONG kIoctlNeedsWrite = CTL_CODE(0x22, 0x803, METHOD_BUFFERED, FILE_WRITE_ACCESS);

inline constexpr ULONG kOpenRecordBytes = 96;

struct TestPort {
  PDEVICE_OBJECT fdo = nullptr;  // NULL once deleted
  PDEVICE_OBJECT lower = nullptr;
  std::u16string device_name;
  std::u16string port_name;
  std::deque<uint8_t> rx;
  std::deque<PIRP> queued;  // pending reads, kIoctlPend requests and held flushes
  std::vector<uint8_t> written;
  int creates = 0;
  int cleanups = 0;
  int closes = 0;
  int flushes = 0;
  bool hold_flushes = false;            // flushes pend until CompleteQueued
  bool keep_queued_at_cleanup = false;  // clean-up leaves the file's queued requests pending
  size_t queued_at_cleanup = 0;         // requests of the file queued when its clean-up came
  bool removed = false;
  bool veto_query_remove = false;
  bool veto_query_stop = false;
  std::vector<std::string> events;  // PnP and power IRPs in order: "START", "D3", "S4"...

  // Delivers bytes to pending reads (and keeps the rest).
  void Feed(const std::vector<uint8_t>& bytes);
  // Completes the queued requests of one major function with `status`.
  void CompleteQueued(UCHAR major, NTSTATUS status);
};

// The machine's test ports, in creation order (kept after removal for inspection).
struct TestPorts {
  explicit TestPorts(machine::Machine&) {}
  std::vector<std::unique_ptr<TestPort>> ports;
  std::u16string registry_path;  // what DriverEntry received
  int next_number = 0;
  TestPort* Find(std::u16string_view port_name);
};
TestPorts& Ports();

NTSTATUS TestPortDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);

}  // namespace vx::test
