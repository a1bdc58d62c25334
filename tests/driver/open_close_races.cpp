// The close and power-down races of open_close_races.h.
#include "open_close_races.h"

#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "driver_bench.h"
#include "engine_kinds.h"
#include "io/user_io.h"
#include "machine/verifier.h"
#include "win32/windows.h"

namespace vx::driver::test {
namespace {

using machine::Microseconds;
using machine::Milliseconds;
using machine::Ticks;

constexpr int kApplications = 2;
constexpr int kStepsEach = 4;

enum class Event { kClose, kSleep };

// Returns an empty string when the run passes, otherwise the problems found, joined. The whole
// plan is drawn from settings.seed before the applications start, so a seed gives the same steps
// and moment however they are scheduled.
std::string Race(const machine::Settings& settings, Event event) {
  DriverBench bench(settings);
  machine::Machine& m = bench.machine;
  bench.Plug(hardware::profiles::QR());
  PSERIAL_DEVICE_EXTENSION port = bench.Port(u"\\Device\\VornelixSerial0");
  if (port == nullptr) return "the port did not start";
  const uint32_t tag = machine::PoolTracker::Tag("COMX");
  // Counted with the port started but not yet open, so blocks that the open, the requests or the
  // close leave behind show as a difference at the end.
  const uint64_t before = m.pool().Outstanding(tag).blocks;
  EngineKinds kinds(m, port);
  io::UserFileRef file = kinds.Open();
  if (file == nullptr) return "the port did not open";

  std::mt19937_64 random(settings.seed);
  auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  struct Step {
    bool write;
    EngineRequest plan;
    Ticks pause;
  };
  std::vector<std::vector<Step>> scripts(kApplications);
  for (std::vector<Step>& script : scripts) {
    for (int i = 0; i < kStepsEach; ++i) {
      // Braces evaluate left to right, which fixes the order of the two draws. About one step in
      // three is a write; the pause is 0 to 5.8 ms (200 us times 0 to 29).
      Step step{pick(3) == 0, {}, Microseconds(200) * pick(30)};
      step.plan.bytes = 1 + pick(5);
      step.plan.data_ms = pick(8);  // 0: its data never arrives
      step.plan.timeout_ms = pick(2) == 0 ? 0 : 1 + pick(8);
      script.push_back(step);
    }
  }
  // From 0 to 9.75 ms, while a script's four pauses can add up to 23.2 ms, so the event can land
  // before, among or after the requests.
  const Ticks moment = Microseconds(250) * pick(40);

  std::vector<Issued*> issued;
  std::vector<machine::ContextId> applications;
  for (const std::vector<Step>& script : scripts) {
    applications.push_back(m.Spawn("application", [&, script] {
      for (const Step& step : script) {
        issued.push_back(step.write ? &kinds.Write(file, step.plan.bytes)
                                    : &kinds.Request(file, step.plan));
        m.Sleep(step.pause);
      }
    }));
  }
  std::ostringstream problems;
  m.Sleep(moment);
  if (event == Event::kSleep) {
    if (bench.pnp().SleepSystem() != STATUS_SUCCESS) problems << "sleep failed; ";
    m.Sleep(Milliseconds(5));
    if (bench.pnp().WakeSystem() != STATUS_SUCCESS) problems << "wake failed; ";
    if (!port->DeviceIsOpened) problems << "not reopened after wake; ";
    // Joined before the close, so that steps still to come after the wake run against the open
    // file.
    for (machine::ContextId id : applications) m.Join(id);
    m.RunFor(Milliseconds(20));
    (void)io::CancelUserRequests(file, machine::kNoContext);
    io::CloseUserFile(file);
  } else {
    // Closing before the joins lets the applications go on issuing against a closed file.
    io::CloseUserFile(file);
    for (machine::ContextId id : applications) m.Join(id);
  }
  // The applications use file by reference, so it is released only once both are joined.
  file.reset();
  // Gives a late or second completion time to show before the counts are read.
  m.RunFor(Milliseconds(100));

  for (const Issued* r : issued) {
    // A request completed during its dispatch has a count of one and is still checked below; a
    // pending one that never completed is reported.
    if (r->dispatch_status != STATUS_PENDING && r->completions == 0) continue;  // refused
    if (r->completions != 1) {
      problems << "request " << r->id << " completed " << r->completions << " times; ";
    }
  }
  for (const std::string& fault : kinds.faults) problems << fault << "; ";
  if (port->DeviceIsOpened) problems << "still open; ";
  if (port->CurrentReadRequest != nullptr || port->CurrentWriteRequest != nullptr) {
    problems << "a slot still holds a request; ";
  }
  if (port->TotalCharsQueued != 0)
    problems << "characters queued " << port->TotalCharsQueued << "; ";
  if (port->LowerRtsPending != 0)
    problems << "lower-RTS attempts " << port->LowerRtsPending << "; ";
  if (m.pool().Outstanding(tag).blocks != before) problems << "leak: " << m.pool().LeakReport();
  // The device is exclusive, so an open left behind would make this one fail.
  HANDLE again = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
  if (again == INVALID_HANDLE_VALUE) {
    problems << "no reopen (" << GetLastError() << "); ";
  } else {
    CloseHandle(again);
  }
  return problems.str();
}

}  // namespace

std::string CloseAgainstRequests(const machine::Settings& settings) {
  return Race(settings, Event::kClose);
}

std::string SleepAgainstRequests(const machine::Settings& settings) {
  return Race(settings, Event::kSleep);
}

}  // namespace vx::driver::test
