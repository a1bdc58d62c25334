// A small framework driver for the framework's tests, with a bus stand-in that supplies the
// physical device object: a default queue, a manual queue, a cancelable current request with a
// total timer, and WDM pre-processing.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "io/host.h"
#include "machine/machine.h"
#include "wdf/wdf.h"

namespace vx::wdf::test {

inline constexpr ULONG kIoctlNeedsFour = CTL_CODE(0x22, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG kIoctlPark = CTL_CODE(0x22, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG kIoctlCurrent = CTL_CODE(0x22, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);

struct DeviceContext {
  ULONG number;
  WDFQUEUE manual;
  WDFTIMER timer;
  WDFDPC dpc;
  WDFREQUEST current;
  WDFREQUEST timed_request;  // the request the total timer was armed for
  KSPIN_LOCK lock;
  ULONG refs;
  ULONG reads_seen;
  ULONG flushes_seen;
  ULONG cancels_seen;
  NTSTATUS unmark_status;
  ULONG d0_entries;
  ULONG d0_exits;
  ULONG io_suspends;  // EvtDeviceSelfManagedIoSuspend
  ULONG io_restarts;  // EvtDeviceSelfManagedIoRestart
  WDF_POWER_DEVICE_STATE last_exit_target;
};

// Knobs the tests set before the device is added.
struct Options {
  // The data path ignores the timer's reference and the timer completes the request it was armed
  // for without looking at the current slot.
  bool broken_completion = false;
  bool complete_while_cancelable = false;
  bool leave_timer_armed = false;
  bool keep_on_stop = false;  // EvtIoStop acknowledges without requeue and keeps the request
  ULONG idle_timeout_ms = 0;  // S0 idle (selective suspend) after this long; 0: never
};

class TestBed {
 public:
  explicit TestBed(machine::Machine& machine, Options options = {});
  ~TestBed();

  // Adds and starts one device on a new physical device object.
  NTSTATUS AddDevice();
  PDEVICE_OBJECT pdo() const { return pdo_; }
  PDEVICE_OBJECT top() const { return IoGetAttachedDevice(pdo_); }
  WDFDEVICE device() const;
  DeviceContext* context() const;

  // One IRP from the calling passive context, waited for. Returns the final status.
  NTSTATUS Read(ULONG length, ULONG_PTR* information = nullptr);
  NTSTATUS Ioctl(ULONG code, ULONG in, ULONG out, ULONG_PTR* information = nullptr);
  NTSTATUS Flush();
  // Sends without waiting; `done` counts completions.
  PIRP StartIoctl(ULONG code, int* completions, NTSTATUS* status, UCHAR input = 1);

  machine::Machine& machine;
  Options options;
  machine::DispatchWork data_work;  // the data arrival of the current request

 private:
  PDRIVER_OBJECT bus_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  std::vector<uint8_t> buffer_;
  std::deque<std::vector<uint8_t>> ioctl_buffers_;  // system buffers of StartIoctl
};

TestBed* Current();

}  // namespace vx::wdf::test
