/*
 * Builds adapter specs from text or from fixed choices, and carries out the run that prints a
 * report on the whole machine. RunHost supplies two adapters when none are given, then plugs them
 * inside RunOnBench and lets virtual time pass. What it prints is read back from the rig. The
 * loopback check comes before the registry, debug output and transfer sections, so these are taken
 * after it has run.
 */
#include "host_run.h"

#include "bench_run.h"
#include "hardware/profiles.h"
#include "loopback_check.h"
#include "usb/bus.h"

namespace vx::vxhost {

rig::AdapterSpec ProductAdapter(rig::LinePeer peer) {
  rig::AdapterSpec spec;
  // The lookup's result is used without a test, so "qr" must stay a known profile name.
  spec.profile = *rig::ProfileByName("qr");
  spec.stamped_identity = hardware::profiles::ProductIdentity();
  spec.peer = peer;
  return spec;
}

// Parses into a local spec and assigns it at the end, so malformed text leaves the caller's spec
// as it was.
bool ParseAdapterSpec(const std::string& text, rig::AdapterSpec& spec) {
  size_t colon = text.find(':');
  // Without a colon the position is npos, and substr then takes the whole text as the profile
  // name.
  auto profile = rig::ProfileByName(text.substr(0, colon));
  if (!profile) return false;
  rig::AdapterSpec parsed;
  parsed.profile = *profile;
  while (colon != std::string::npos) {
    size_t next = text.find(':', colon + 1);
    // A flag lies between two colons, or between the last colon and the end. In
    // "qr:product:noline" the colons are at 2 and 10, so the first flag has 10 - 2 - 1 = 7
    // characters. A trailing colon gives an empty flag, which is refused.
    std::string flag = text.substr(colon + 1, next == std::string::npos ? next : next - colon - 1);
    if (flag == "product") {
      parsed.stamped_identity = hardware::profiles::ProductIdentity();
    } else if (flag == "noline") {
      parsed.peer = rig::LinePeer::kNone;
    } else {
      return false;
    }
    colon = next;
  }
  spec = std::move(parsed);
  return true;
}

namespace {

void PrintCapture(rig::Rig& h, const std::string& path, const TextSink& out) {
  const usb::Bus& bus = h.machine().Component<usb::Bus>();
  const usb::TransferLog& log = bus.log();
  out.Print("\ncapture: %zu completed and %zu pending USB transfers written to %s",
            log.records().size(), bus.Pending().size(), path.c_str());
  // The total also counts records that the log has dropped: a total of 1200 with 1000 kept reports
  // 200.
  if (log.total() > log.records().size()) {
    out.Print(" (the %llu oldest were no longer kept)",
              static_cast<unsigned long long>(log.total() - log.records().size()));
  }
  out.Print("\n");
}

void PrintTraces(rig::Rig& h, const TextSink& out) {
  out.Print("\ndriver trace (time, sequence, device, level, areas, text):\n%s",
            rig::DriverTraceReport(h).c_str());
  out.Print("\nmachine trace:\n");
  for (const machine::TraceEvent& e : h.machine().trace().Recent()) {
    // An event's text may be null, which must not reach %s.
    out.Print("  %12lld %-8s %-10s %s\n", static_cast<long long>(e.time),
              h.machine().ContextName(e.context).c_str(), machine::Trace::KindName(e.kind),
              e.what ? e.what : "");
  }
}

}  // namespace

// Takes the options by value because it adds the default adapters to them and later moves the
// specs into the rig.
int RunHost(HostOptions options, const TextSink& out, const TextSink& err) {
  // The default adapters: a factory-fresh chip, and one with the product identity whose port
  // the serial check uses (a factory-fresh chip moves no data).
  const bool defaults = options.adapters.empty();
  if (defaults) {
    rig::AdapterSpec fresh;
    fresh.profile = *rig::ProfileByName("qr");
    // Has to be copied before `fresh` is moved into the list below.
    rig::AdapterSpec product = fresh;
    product.stamped_identity = hardware::profiles::ProductIdentity();
    options.adapters.push_back(std::move(fresh));
    options.adapters.push_back(std::move(product));
  }
  const machine::Settings& settings = options.settings;
  return RunOnBench(settings, options.state, err, [&](rig::Rig& h) {
    bool check_passed = true;
    out.Print(
        "machine: Windows %u.%u build %u, locale %04X, code page %u, %u processors, seed %llu\n",
        settings.windows_major, settings.windows_minor, settings.windows_build, settings.locale,
        settings.ansi_code_page, settings.processors,
        static_cast<unsigned long long>(settings.seed));
    out.Print("driver:  QVUART64 loaded and bound to the Ports class\n");
    for (rig::AdapterSpec& spec : options.adapters) h.Plug(std::move(spec));
    h.machine().RunFor(machine::Milliseconds(static_cast<int64_t>(options.run_ms)));
    for (size_t i = 0; i < h.adapter_count(); ++i) {
      out.Print("\nadapter %zu\n%s", i + 1, rig::DescribeAdapter(h.View(i)).c_str());
      if (options.line) {
        out.Write(rig::DescribeLineOutcome(*options.line, h.SetLine(i, *options.line)));
      }
    }
    if (defaults) {
      LoopbackCheck check = RunLoopbackCheck(h, h.View(1).port_name);
      // A failed check does not cut the report short; it shows in the exit code at the end.
      out.Write(check.report);
      check_passed = check.passed;
    }
    out.Print("\nregistry written by the installer and the driver:\n%s",
              rig::RegistryReport(h).c_str());
    out.Print("\ndebug output:\n%s", rig::DebugOutputReport(h).c_str());
    if (options.analyzer) out.Print("\nUSB transfers:\n%s", rig::BusAnalyzerReport(h).c_str());
    if (options.capture) {
      if (!rig::WriteBusCapture(h, *options.capture)) {
        err.Print("vxhost: cannot write the capture to %s\n", options.capture->c_str());
        // Leaves the lambda but not RunOnBench, which still saves the bench state.
        return 1;
      }
      PrintCapture(h, *options.capture, out);
    }
    // The boot time is subtracted, so the figure counts milliseconds since the machine started.
    out.Print("\nmachine: %lld ms of virtual time, %llu trace events, digest %016llx\n",
              static_cast<long long>((h.machine().Now() - machine::kBootTime) /
                                     machine::kTicksPerMillisecond),
              static_cast<unsigned long long>(h.machine().trace().count()),
              static_cast<unsigned long long>(h.machine().trace().digest()));
    if (options.trace) PrintTraces(h, out);
    return check_passed ? 0 : 1;
  });
}

}  // namespace vx::vxhost
