// Test request kinds that drive the serial request engine on a started port, through the port's
// real manual queues, slots, PortLock and the framework's cancel, timer and stop paths.
//
// The kinds are what a later receive or transmit path will be, reduced to timing: a request's
// "transfer" ends when its data arrives (a device timer standing for the USB completion), its
// total timer is a second device timer, its cancel routine and grab routine are the kind's, and
// every finish goes through SerialTryToCompleteCurrent.
//  - test requests (kIoctlEngineRequest with an EngineRequest) and IOCTL_SERIAL_SET_QUEUE_SIZE take
//    the read kind's ReadQueue and CurrentReadRequest;
//  - writes and IOCTL_SERIAL_XOFF_COUNTER take WriteQueue and CurrentWriteRequest (a write's data
//    takes one millisecond per byte, an XOFF counter's one millisecond, its time-out is the
//    record's);
//  - kIoctlEnginePurge takes PurgeQueue and CurrentPurgeRequest and flushes the read kind.
// A queue of the test on the port's device takes device controls, internal device controls and
// writes (WdfDeviceConfigureRequestDispatching), with the engine's stop, resume and
// canceled-on-queue callbacks, as the default queue has them; each entry applies the error-abort
// rule first, as the port's entry points do; other codes go to the port's own callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/device_context.h"
#include "io/user_io.h"
#include "machine/machine.h"
#include "serial/serial.h"

namespace vx::driver::test {

inline constexpr ULONG kIoctlEngineRequest =
    CTL_CODE(FILE_DEVICE_SERIAL_PORT, 0xF01, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG kIoctlEnginePurge =
    CTL_CODE(FILE_DEVICE_SERIAL_PORT, 0xF02, METHOD_BUFFERED, FILE_ANY_ACCESS);

// A test request: its data (`bytes` of it) arrives `data_ms` after it starts (0: never); its total
// timer runs `timeout_ms` (0: none). Bytes arrive evenly, so a request taken back early reports
// the share that arrived.
struct EngineRequest {
  ULONG data_ms = 0;
  ULONG timeout_ms = 0;
  ULONG bytes = 0;
};

// A request an application issued, and how it ended.
struct Issued {
  int id = 0;
  ULONG code = 0;  // 0 for a write
  EngineRequest plan;
  machine::ContextId issuer = machine::kNoContext;
  machine::Ticks issued_at = 0;
  int32_t dispatch_status = 0;  // STATUS_PENDING once in the driver's hands
  int completions = 0;
  int32_t status = 0;
  uintptr_t information = 0;
  machine::Ticks done_at = 0;
  std::function<void()> on_done;  // runs in the completing context (possibly DISPATCH_LEVEL)
};

class EngineKinds {
 public:
  // Installs the kinds on the port. From a passive context of the port's machine.
  EngineKinds(machine::Machine& machine, PSERIAL_DEVICE_EXTENSION port);
  ~EngineKinds();
  EngineKinds(const EngineKinds&) = delete;
  EngineKinds& operator=(const EngineKinds&) = delete;

  // Opens the port as an application does.
  io::UserFileRef Open();
  // Issues a request on `file` from the calling passive context (its issuer).
  Issued& Request(const io::UserFileRef& file, EngineRequest plan);
  Issued& Write(const io::UserFileRef& file, ULONG bytes);
  Issued& Control(const io::UserFileRef& file, ULONG code, const void* input, ULONG input_length);
  // Spawns an application context that issues the request (plan or control) and returns it, so
  // that CancelUserRequests(file, issued.issuer) cancels exactly that request.
  Issued& RequestFrom(const io::UserFileRef& file, EngineRequest plan);
  Issued& WriteFrom(const io::UserFileRef& file, ULONG bytes);
  Issued& ControlFrom(const io::UserFileRef& file, ULONG code, std::vector<uint8_t> input);
  void Cancel(const io::UserFileRef& file, const Issued& issued);
  // Finishes the read kind's current request as on its total time-out, as the stop path does for
  // writes (SerialTimeOutCurrentRequest with the kind's routines), from a new passive context.
  BOOLEAN TimeOutRead(WDFREQUEST request);

  // How the kinds saw the engine.
  struct Release {
    WDFREQUEST request;
    NTSTATUS status;
  };
  std::vector<Release> releases;    // every finish the kinds asked of the engine, in order
  std::vector<std::string> faults;  // a cancel routine meeting another request, and the like
  int starts = 0;
  // The next start cancels its request's IRP before it registers the cancel routine, as an
  // application's cancel that arrives at that moment would.
  bool cancel_before_mark = false;
  // When the registration then answers STATUS_CANCELLED, the read kind is flushed (its queue
  // purged and restarted, its current request met) before the start calls the cancel routine,
  // as a purge arriving at that moment would.
  bool flush_before_cancel = false;

  machine::Machine& machine;
  PSERIAL_DEVICE_EXTENSION port;
  std::vector<std::unique_ptr<Issued>> issued;

 private:
  Issued& Record(ULONG code, EngineRequest plan);
  void Send(const io::UserFileRef& file, Issued& record, const void* input, ULONG input_length,
            bool write);
};

// The kinds of the running machine (one at a time).
EngineKinds& Kinds();

}  // namespace vx::driver::test
