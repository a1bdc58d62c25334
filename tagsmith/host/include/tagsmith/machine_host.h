// The simulated machine Tagsmith runs in. A host thread of its own creates the machine in
// real-time mode (its main context), boots the rig, plugs the adapters and then serves two work
// queues on it: the bench's (plugging, on the main context) and the application's (the dialog's
// handlers, on one application context, the program's single thread on that machine). The
// window's thread never touches the machine: it hands work over with Machine::Post and gets the
// results back through its own queue. Between work items the machine runs on by itself, its
// virtual clock held to the wall clock, so enumeration, timers and re-plugs go on while the
// dialog waits for the user.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "machine/machine.h"
#include "rig/rig.h"
#include "tagsmith/bench.h"
#include "win32/message_box.h"

namespace vx::tagsmith {

struct HostOptions {
  // Plugged in this order at boot.
  std::vector<rig::AdapterSpec> adapters;
  // Seed and the other machine settings; the host turns real-time mode on.
  machine::Settings settings;
  // The bench kept between runs (rig/bench_state.h): loaded before the machine boots, saved
  // when the host stops. A state that cannot be used fails the boot.
  std::optional<std::string> state_dir;
};

class MachineHost {
 public:
  // Runs a function on the window's thread, later, in order (thread-safe).
  using WindowQueue = std::function<void(std::function<void()>)>;
  // Shows a box to the user on the window's thread and returns the button pressed.
  using BoxPresenter = std::function<int(const win32::MessageBoxRecord&)>;
  // Told on the window's thread, with the report, when the machine stops by itself (a bug
  // check, a boot that failed); work handed over after that is dropped.
  using FailureHandler = std::function<void(const std::string& report)>;

  // Starts the machine's thread.
  MachineHost(HostOptions options, WindowQueue window, BoxPresenter presenter,
              FailureHandler failed);
  // Stops the application context and the machine, and joins the thread. Call it from the
  // window's thread while no work item waits for a box.
  ~MachineHost();
  MachineHost(const MachineHost&) = delete;
  MachineHost& operator=(const MachineHost&) = delete;

  // Waits until the adapters of the boot are enumerated and their ports are there (each at
  // most kBootLimit of virtual time). False when the machine failed; error() says why.
  bool WaitReady();
  std::string error() const;

  // Runs `work` on the application context, then `done` on the window's thread. Work items run
  // one at a time in the order given; MessageBoxA in them goes to the presenter while the
  // machine runs on.
  void RunOnApplication(std::function<void()> work, std::function<void()> done);
  // Runs `work` on the application context and waits for it on the calling (window's) thread:
  // for short work that shows no box (the port scan on a drop-down).
  void CallOnApplication(std::function<void()> work);
  // Runs `work` with the bench on the machine's main context, then `done` on the window's
  // thread.
  void RunOnBench(std::function<void(Bench&)> work, std::function<void()> done);

  // Virtual time the boot waits for each adapter's port.
  static constexpr machine::Ticks kBootLimit = 10 * machine::kTicksPerSecond;

 private:
  using Work = std::function<void()>;
  struct Queue {
    std::deque<Work> items;
    machine::Event wake{machine::Event::Kind::kSynchronization};
  };

  void ThreadMain();
  void Boot(rig::Rig& rig, Bench& bench);
  void ServeApplication();
  // Serves `queue` on the calling context until the host stops.
  void Serve(Queue& queue);
  // Runs `fn` inside the machine's scheduler, from any host thread; false when the machine is
  // gone (stopped or failed).
  bool PostToMachine(Work fn);
  bool Post(Queue& queue, Work work);
  int PresentBox(const win32::MessageBoxRecord& box);
  void Fail(const std::string& why);

  HostOptions options_;
  WindowQueue window_;
  BoxPresenter presenter_;
  FailureHandler failed_;

  // Guards the machine pointer (set while the machine runs), the state and the error.
  mutable std::mutex mu_;
  std::condition_variable state_cv_;
  machine::Machine* machine_ = nullptr;
  enum class State { kBooting, kReady, kFailed, kStopped } state_ = State::kBooting;
  std::string error_;

  // Machine-owned (touched only by the machine's contexts and its posted functions).
  Queue bench_queue_;
  Queue application_queue_;
  bool stopping_ = false;
  Bench* bench_ = nullptr;

  std::thread thread_;
};

}  // namespace vx::tagsmith
