/*
 * Plays seeded random mixes of requests, cancels, purges and an unplug against the request engine
 * and reports what broke its rules. EngineRace draws one script per application, runs them as
 * concurrent contexts on one machine, waits for idle, then cancels what is left and closes the
 * port. Only then does Judge compare each record with the step that asked for it, and slots,
 * counters, names and pool are checked for leftovers. An empty result means no problem was found.
 */
#include "engine_races.h"

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "driver_bench.h"
#include "engine_kinds.h"
#include "machine/verifier.h"

namespace vx::driver::test {
namespace {

using machine::Microseconds;
using machine::Milliseconds;
using machine::Ticks;

constexpr char16_t kDeviceName[] = u"\\Device\\VornelixSerial0";
constexpr int kApplications = 3;
constexpr int kStepsEach = 4;

enum class What { kRequest, kWrite, kXoffCounter, kResize, kPurge };

struct Step {
  What what = What::kRequest;
  EngineRequest plan;
  Ticks pause = 0;
  bool cancel = false;
};

Issued& IssueStep(EngineKinds& kinds, const io::UserFileRef& file, const Step& step) {
  switch (step.what) {
    case What::kRequest:
      return kinds.Request(file, step.plan);
    case What::kWrite:
      return kinds.Write(file, step.plan.bytes);
    case What::kXoffCounter: {
      const SERIAL_XOFF_COUNTER record{
          .Timeout = step.plan.timeout_ms, .Counter = 3, .XoffChar = 0x13};
      return kinds.Control(file, IOCTL_SERIAL_XOFF_COUNTER, &record, sizeof(record));
    }
    case What::kResize: {
      // With the scripts' 1 to 6 bytes this asks for a buffer of 256 to 1536.
      const SERIAL_QUEUE_SIZE record{.InSize = 256 * step.plan.bytes, .OutSize = 0};
      return kinds.Control(file, IOCTL_SERIAL_SET_QUEUE_SIZE, &record, sizeof(record));
    }
    case What::kPurge:
      return kinds.Control(file, kIoctlEnginePurge, nullptr, 0);
  }
  return kinds.Request(file, step.plan);
}

// What a finished request may report, given how it was asked.
std::string Judge(const Step& step, const Issued& r, bool unplugged) {
  std::ostringstream out;
  // Checked first, because status and done_at mean nothing without exactly one completion.
  if (r.completions != 1) {
    out << "completed " << r.completions << " times";
    return out.str();
  }
  const Ticks took = r.done_at - r.issued_at;
  const EngineRequest& plan = step.plan;
  ULONG data_ms = plan.data_ms;
  ULONG timeout_ms = plan.timeout_ms;
  ULONG bytes = plan.bytes;
  bool has_data = true;
  switch (step.what) {
    case What::kRequest:
      // A plain request whose data never comes may end in any accepted way but success.
      has_data = data_ms != 0;
      break;
    case What::kWrite:
      data_ms = bytes;
      timeout_ms = 0;
      break;
    case What::kXoffCounter:
      data_ms = 1;
      bytes = 1;
      break;
    case What::kResize:
    // has_data stays true with a duration of zero, so success is accepted at any time but must
    // report 0 bytes.
    case What::kPurge:
      data_ms = 0;
      timeout_ms = 0;
      bytes = 0;
      break;
  }
  switch (r.status) {
    case STATUS_SUCCESS:
      if (r.information != bytes) out << "success with " << r.information << " bytes";
      if (has_data && took < Milliseconds(data_ms)) out << "success before its data";
      if (!has_data) out << "success without data";
      break;
    case STATUS_TIMEOUT:
      if (timeout_ms == 0) out << "timed out without a timer";
      if (took < Milliseconds(timeout_ms)) out << "timed out early";
      // Fewer bytes are fine: a time-out reports the share that had arrived.
      if (r.information > bytes) out << "timed out with " << r.information << " bytes";
      break;
    case STATUS_CANCELLED:
      if (r.information != 0) out << "cancelled with " << r.information << " bytes";
      break;
    case STATUS_WDF_BUSY:  // the kind's queue refused it: purged, or the device is going
      // A purge flushes only the read kind, which serves kRequest and kResize. Another step can
      // meet a closed queue only through the removal.
      if (!unplugged && step.what != What::kRequest && step.what != What::kResize) {
        out << "refused by a queue no purge closed";
      }
      break;
    case STATUS_NO_SUCH_DEVICE:        // arrived after the removal
    case STATUS_INVALID_DEVICE_STATE:  // arrived as the removal purged the queues
      if (!unplugged) out << "refused as if the device were gone";
      break;
    default:
      out << "status 0x" << std::hex << static_cast<uint32_t>(r.status);
  }
  return out.str();
}

}  // namespace

uint64_t StressSeeds(uint64_t fallback) {
  const char* text = std::getenv("VX_STRESS_SEEDS");
  // Text that does not begin with a number reads as 0, not as the fallback.
  return text != nullptr ? std::strtoull(text, nullptr, 10) : fallback;
}

uint64_t StressFirstSeed() {
  const char* text = std::getenv("VX_STRESS_FIRST_SEED");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 1;
}

std::string EngineRace(const machine::Settings& settings, RaceMix mix) {
  DriverBench bench(settings);
  machine::Machine& m = bench.machine;
  machine::PoolTracker& pool = m.pool();
  // Covers the whole pool before the device exists; an unplug run must return to this count.
  const machine::PoolTracker::Usage before_plug = pool.Outstanding();
  hardware::Chip& chip = bench.Plug(hardware::profiles::QR());
  PSERIAL_DEVICE_EXTENSION port = bench.Port(kDeviceName);
  if (port == nullptr) return "the port did not start";
  // Measured before the open: the open allocates the receive buffer and the close frees it.
  const uint32_t tag = machine::PoolTracker::Tag("COMX");
  const machine::PoolTracker::Usage before_requests = pool.Outstanding(tag);
  // Declared after the bench, so it is destroyed while the machine still exists.
  EngineKinds kinds(m, port);
  io::UserFileRef file = kinds.Open();
  if (file == nullptr) return "the port did not open";

  // The scripts: every choice comes from the seed.
  std::mt19937_64 random(settings.seed);
  // A plain remainder of the generator's output gives the same choices with every standard
  // library. Adding or reordering a call changes all later choices of a seed.
  auto pick = [&random](uint32_t n) { return static_cast<ULONG>(random() % n); };
  std::vector<std::vector<Step>> scripts(kApplications);
  for (std::vector<Step>& script : scripts) {
    for (int i = 0; i < kStepsEach; ++i) {
      Step step;
      // Rolls 8 and 9 mean a purge, so drawing from 8 values leaves purges out.
      const ULONG roll = pick(mix.purges ? 10 : 8);
      step.what = roll < 4   ? What::kRequest
                  : roll < 6 ? What::kWrite
                  : roll < 7 ? What::kXoffCounter
                  : roll < 8 ? What::kResize
                             : What::kPurge;
      step.plan.bytes = 1 + pick(6);
      step.plan.data_ms = pick(7);  // 0: its data never arrives
      // In half the steps the timer equals the data time, so both fall due together and race.
      // Otherwise it is 0 to 6 ms, where 0 means no timer.
      if (mix.timers) step.plan.timeout_ms = pick(2) == 0 ? step.plan.data_ms : pick(7);
      step.pause = Microseconds(100) * pick(40);
      step.cancel = mix.cancels && pick(3) == 0;
      script.push_back(step);
    }
  }
  const Ticks start = m.Now();
  // The detach falls between 0 and 14.75 ms after the start, while the scripts may still be
  // issuing.
  if (mix.unplug) chip.DetachAt(start + Microseconds(250) * pick(60));

  std::map<const Issued*, Step> asked;
  std::vector<machine::ContextId> applications;
  for (const std::vector<Step>& script : scripts) {
    applications.push_back(m.Spawn("application", [&, script] {
      for (const Step& step : script) {
        // The record's address is a lasting key, because kinds holds each record in its own
        // allocation.
        asked[&IssueStep(kinds, file, step)] = step;
        m.Sleep(step.pause);
        // Cancels whatever this application still has pending, including requests from its earlier
        // steps.
        if (step.cancel) (void)io::CancelUserRequests(file, m.CurrentContext());
      }
    }));
  }
  for (machine::ContextId id : applications) m.Join(id);
  m.RunUntilIdle();
  // At rest a kind with no current request has none waiting in its queue either.
  std::ostringstream problems;
  // Read while the file is still open; after an unplug, the port's context is not touched once the
  // file is closed.
  const std::pair<WDFREQUEST, WDFQUEUE> kinds_at_rest[] = {
      {port->CurrentReadRequest, port->ReadQueue},
      {port->CurrentWriteRequest, port->WriteQueue},
      {port->CurrentPurgeRequest, port->PurgeQueue},
  };
  for (const auto& [current, queue] : kinds_at_rest) {
    ULONG waiting = 0;
    WdfIoQueueGetState(queue, &waiting, nullptr);
    // Requests waiting behind a current one are legitimate, since its data may never come.
    if (current == nullptr && waiting != 0)
      problems << waiting << " left waiting behind no request; ";
  }
  // What still waits (data that never comes) is cancelled, then the port is closed.
  (void)io::CancelUserRequests(file, machine::kNoContext);
  io::CloseUserFile(file);
  file.reset();
  m.RunUntilIdle();
  // The removal must finish before names and pool are compared.
  if (mix.unplug) bench.Settle();

  for (const auto& [issued, step] : asked) {
    // A request refused at issue without a completion has nothing to judge. A pending one that
    // never completed is still judged and reported.
    if (issued->dispatch_status != STATUS_PENDING && issued->completions == 0) continue;
    const std::string verdict = Judge(step, *issued, mix.unplug);
    if (!verdict.empty()) problems << "request " << issued->id << ": " << verdict << "; ";
  }
  for (const std::string& fault : kinds.faults) problems << fault << "; ";
  if (mix.unplug) {
    if (bench.names().Lookup(kDeviceName) != nullptr) problems << "the device is still there; ";
    if (pool.Outstanding().blocks != before_plug.blocks) problems << "leak: " << pool.LeakReport();
  } else {
    // A write whose length was taken off twice or not at all shows up here as a nonzero total.
    if (port->TotalCharsQueued != 0)
      problems << "characters queued " << port->TotalCharsQueued << "; ";
    if (port->CurrentReadRequest != nullptr || port->CurrentWriteRequest != nullptr ||
        port->CurrentPurgeRequest != nullptr) {
      problems << "a slot still holds a request; ";
    }
    // The device stays, so only blocks with the driver's tag are compared, against the count from
    // before the open.
    if (pool.Outstanding(tag).blocks != before_requests.blocks) {
      problems << "leak: " << pool.LeakReport();
    }
  }
  return problems.str();
}

}  // namespace vx::driver::test
