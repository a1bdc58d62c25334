/*
 * Carries the machine through its whole life on one thread: boot, two serving loops, saving,
 * teardown. Other threads hand over work by posting a closure, which appends it to a queue and
 * sets the queue's event; the queue's context then runs it in order. Because the queues are
 * touched only inside the machine they need no lock, and mu_ covers just the machine pointer, the
 * state and the error. Completions, boxes and failures go the other way through window_.
 */
#include "tagsmith/machine_host.h"

#include <exception>
#include <future>
#include <stdexcept>
#include <utility>

#include "rig/bench_state.h"
#include "win32/windows.h"

namespace vx::tagsmith {

namespace {

constexpr machine::Ticks kBootPoll = 10 * machine::kTicksPerMillisecond;

// Whether the host has finished with an adapter: its port is there, or its start ended
// otherwise (a failed start, a chip that never enumerates stays pending).
bool BootSettled(const BenchRow& row) {
  if (row.view.node_state == "started") return !row.view.link_target.empty();
  return !row.view.node_state.empty() && row.view.node_state != "start pending";
}

}  // namespace

MachineHost::MachineHost(HostOptions options, WindowQueue window, BoxPresenter presenter,
                         FailureHandler failed)
    : options_(std::move(options)),
      window_(std::move(window)),
      presenter_(std::move(presenter)),
      failed_(std::move(failed)) {
  thread_ = std::thread([this] { ThreadMain(); });
}

MachineHost::~MachineHost() {
  // Refused when the machine has failed or ended by itself; its thread is then finishing anyway
  // and the join returns.
  PostToMachine([this] {
    stopping_ = true;
    bench_queue_.wake.Set();
    application_queue_.wake.Set();
  });
  thread_.join();
}

void MachineHost::ThreadMain() {
  try {
    machine::Settings settings = options_.settings;
    settings.real_time = true;
    // Declared before the rig, which is given a pointer to it, so that it outlives the rig.
    std::optional<rig::BenchState> state;
    if (options_.state_dir) state = rig::BenchState::Open(*options_.state_dir);
    rig::Rig rig(settings, state ? &*state : nullptr);
    // Destroyed before the rig: no post reaches a machine on its way out.
    struct Detach {
      MachineHost& host;
      ~Detach() {
        std::lock_guard<std::mutex> lock(host.mu_);
        host.machine_ = nullptr;
      }
    } detach{*this};
    Bench bench(rig);
    {
      // Published before the boot, so work posted meanwhile waits in its queue until Serve starts.
      std::lock_guard<std::mutex> lock(mu_);
      machine_ = &rig.machine();
    }
    Boot(rig, bench);
    machine::Machine& m = rig.machine();
    machine::ContextId application = m.Spawn("tagsmith", [this] { Serve(application_queue_); });
    {
      std::lock_guard<std::mutex> lock(mu_);
      state_ = State::kReady;
    }
    state_cv_.notify_all();
    Serve(bench_queue_);
    // The application context empties its queue before it ends, so the state is saved after the
    // last handler.
    m.Join(application);
    rig.SaveState();
  } catch (const std::exception& e) {
    Fail(e.what());
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = State::kStopped;
  }
  state_cv_.notify_all();
}

void MachineHost::Boot(rig::Rig& rig, Bench& bench) {
  bench_ = &bench;
  win32::SetMessageBoxPresenter(
      [this](const win32::MessageBoxRecord& box) { return PresentBox(box); });
  for (rig::AdapterSpec& spec : options_.adapters) bench.Add(std::move(spec));
  machine::Machine& m = rig.machine();
  // One deadline covers all adapters, and passing it is no failure. An adapter ready after 35 ms
  // is seen at the fifth check, about 40 ms in.
  const machine::Ticks deadline = m.Now() + kBootLimit;
  for (;;) {
    bool settled = true;
    for (const BenchRow& row : bench.Rows()) settled = settled && BootSettled(row);
    if (settled || m.Now() >= deadline) return;
    m.Sleep(kBootPoll);
  }
}

void MachineHost::Serve(Queue& queue) {
  for (;;) {
    // Queued items are finished even after a stop was asked for. Each is taken off before it runs,
    // as it may sleep while posts add to the queue.
    while (!queue.items.empty()) {
      Work work = std::move(queue.items.front());
      queue.items.pop_front();
      work();
    }
    if (stopping_) return;
    queue.wake.Wait(machine::kInfinite, "tagsmith: waiting for work");
  }
}

bool MachineHost::WaitReady() {
  std::unique_lock<std::mutex> lock(mu_);
  state_cv_.wait(lock, [this] { return state_ != State::kBooting; });
  return state_ == State::kReady;
}

std::string MachineHost::error() const {
  std::lock_guard<std::mutex> lock(mu_);
  return error_;
}

bool MachineHost::PostToMachine(Work fn) {
  // Held across Post: Detach needs the same lock, so the machine cannot go away between the check
  // and the call.
  std::lock_guard<std::mutex> lock(mu_);
  if (machine_ == nullptr || state_ == State::kFailed) return false;
  machine_->Post(std::move(fn));
  return true;
}

bool MachineHost::Post(Queue& queue, Work work) {
  return PostToMachine([&queue, work = std::move(work)]() mutable {
    queue.items.push_back(std::move(work));
    queue.wake.Set();
  });
}

void MachineHost::RunOnApplication(std::function<void()> work, std::function<void()> done) {
  Post(application_queue_, [this, work = std::move(work), done = std::move(done)] {
    work();
    window_(done);
  });
}

void MachineHost::CallOnApplication(std::function<void()> work) {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> result = finished->get_future();
  if (!Post(application_queue_, [work = std::move(work), finished] {
        work();
        finished->set_value();
      })) {
    return;
  }
  // A machine that fails meanwhile drops the work: the wait ends with the broken promise.
  try {
    result.get();
  } catch (const std::future_error&) {
  }
}

void MachineHost::RunOnBench(std::function<void(Bench&)> work, std::function<void()> done) {
  Post(bench_queue_, [this, work = std::move(work), done = std::move(done)] {
    work(*bench_);
    window_(done);
  });
}

int MachineHost::PresentBox(const win32::MessageBoxRecord& box) {
  // The application context waits on the machine, which runs on while the user reads the box;
  // the window's answer comes back as a post.
  machine::Event answered;
  int answer = IDOK;
  // The references stay valid because this context leaves the function only after the post has set
  // the event; box is copied.
  window_([this, box, &answered, &answer] {
    int pressed = presenter_(box);
    PostToMachine([&answered, &answer, pressed] {
      answer = pressed;
      answered.Set();
    });
  });
  answered.Wait(machine::kInfinite, "tagsmith: message box");
  return answer;
}

void MachineHost::Fail(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = State::kFailed;
    error_ = why;
  }
  state_cv_.notify_all();
  window_([this, why] { failed_(why); });
}

}  // namespace vx::tagsmith
