// vxhost: boots the simulated machine, installs and loads the QVUART64 driver, plugs adapters
// and prints what a user of that Windows machine would look up.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "hardware/profiles.h"
#include "rig/rig.h"

namespace {

using namespace vx;

// The help text is itself the printf format, with one %s for the profile names, so a literal
// percent sign added to it must be doubled.
void PrintHelp() {
  std::string names;
  // The separator is added before every name but the first, so the list has no trailing comma.
  for (const std::string& n : rig::ProfileNames()) names += (names.empty() ? "" : ", ") + n;
  std::printf(
      "usage: vxhost [options]\n"
      "Boots a simulated Windows machine, installs the QVUART64 driver, plugs USB-to-serial\n"
      "adapters and prints what a user would look up: device and COM names, chip types,\n"
      "registry values, debug output.\n"
      "\n"
      "options:\n"
      "  --adapter SPEC   plug an adapter (repeatable); default: one factory-fresh chip of type 4\n"
      "                   on a loopback plug. SPEC is PROFILE[:product][:noline], where PROFILE\n"
      "                   is a chip type number or one of: %s;\n"
      "                   ':product' stamps the product identity (VID 3A71, PID 0C17) into the\n"
      "                   chip before plugging; ':noline' leaves its serial line unconnected\n"
      "  --line RATE[,FORMAT]  set every adapter's port to RATE baud and FORMAT (data bits 5-8,\n"
      "                   parity N/O/E/M/S, stop bits 1, 1.5 or 2; default 8N1) and show what\n"
      "                   the chip received, e.g. --line 115200,7E2\n"
      "  --seed N         scheduling seed (default 1); the same seed replays the same run\n"
      "  --preempt PPM    preemption chance per switch point, parts per million (default 0)\n"
      "  --run-ms N       virtual milliseconds to run after plugging (default 100)\n"
      "  --analyzer       print every USB transfer (virtual time, setup packet, data, status)\n"
      "  --capture FILE   write every USB transfer to FILE as a pcap capture (USBPcap link\n"
      "                   type) that packet analyzers read, stamped with the machine's clock\n"
      "  --trace          print the driver's trace (every vendor request by its label, every\n"
      "                   failure the driver went on after) and the machine's recent trace\n"
      "  --help           this text\n",
      names.c_str());
}

// Base 0 accepts prefixes: "0x10" is 16 and "010" is 8. Text without digits leaves `end` at the
// start, and "12ms" stops at the 'm'; both are refused and `out` keeps its value.
bool ParseNumber(const char* text, uint64_t& out) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0') return false;
  out = v;
  return true;
}

// PROFILE[:product][:noline]
bool ParseAdapter(const std::string& text, rig::AdapterSpec& spec) {
  // Without a colon this is npos, so the whole text is the profile name and the loop below does
  // not run.
  size_t colon = text.find(':');
  auto profile = rig::ProfileByName(text.substr(0, colon));
  if (!profile) return false;
  spec.profile = *profile;
  // `colon` stands at the separator before the current flag. For "qr:product:noline" it is 2 and
  // `next` is 10, so the flag is the 7 characters from 3; then `next` is npos and the rest,
  // "noline", is taken.
  while (colon != std::string::npos) {
    size_t next = text.find(':', colon + 1);
    std::string flag = text.substr(colon + 1, next == std::string::npos ? next : next - colon - 1);
    if (flag == "product") {
      spec.stamped_identity = hardware::profiles::ProductIdentity();
    } else if (flag == "noline") {
      spec.peer = rig::LinePeer::kNone;
    } else {
      // Reached by an empty flag too, as in "qr:". The spec may be partly filled by then, so a
      // caller must drop it on false.
      return false;
    }
    colon = next;
  }
  return true;
}

}  // namespace

// Reads the whole command line before building the rig, so a usage error costs no boot. Exit codes
// are 2 for bad usage, 1 for a run that failed and 0 otherwise.
int main(int argc, char** argv) {
  machine::Settings settings;
  uint64_t run_ms = 100;
  bool analyzer = false, show_trace = false;
  std::optional<std::string> capture;
  std::optional<rig::LineSetting> line;
  std::vector<rig::AdapterSpec> adapters;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the option's value and advances `i`, captured by reference, so
    // the loop does not read it as an option. It exits itself because a lambda cannot return from
    // main. A value is taken even if it begins with "--".
    auto need = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vxhost: %s needs a value (see --help)\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    // Like need, this ends the program on bad input, so its callers have nothing to check.
    auto number = [&](uint64_t& out) {
      const char* text = need();
      if (!ParseNumber(text, out)) {
        std::fprintf(stderr, "vxhost: %s needs a number, not \"%s\"\n", arg.c_str(), text);
        std::exit(2);
      }
    };
    // Acts as soon as it is met: earlier options have only been stored, and later ones are not
    // looked at.
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    } else if (arg == "--adapter") {
      const char* text = need();
      rig::AdapterSpec spec;
      if (!ParseAdapter(text, spec)) {
        std::fprintf(stderr, "vxhost: unknown adapter \"%s\" (see --help)\n", text);
        return 2;
      }
      adapters.push_back(std::move(spec));
    } else if (arg == "--line") {
      const char* text = need();
      rig::LineSetting setting;
      if (!rig::ParseLineSetting(text, setting)) {
        std::fprintf(stderr, "vxhost: bad line setting \"%s\" (see --help)\n", text);
        return 2;
      }
      // A repeated --line replaces the earlier one; the last setting is used for every adapter.
      line = setting;
    } else if (arg == "--seed") {
      number(settings.seed);
    } else if (arg == "--preempt") {
      uint64_t ppm = 0;
      number(ppm);
      // Limited to one million, which is certainty, while still 64 bits wide. Narrowing first
      // would turn 4294967297 into 1.
      settings.preemption_ppm = static_cast<uint32_t>(ppm > 1'000'000 ? 1'000'000 : ppm);
    } else if (arg == "--run-ms") {
      number(run_ms);
    } else if (arg == "--analyzer") {
      analyzer = true;
    } else if (arg == "--capture") {
      capture = need();
    } else if (arg == "--trace") {
      show_trace = true;
    } else {
      std::fprintf(stderr, "vxhost: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    }
  }
  if (adapters.empty()) {
    rig::AdapterSpec spec;
    // The optional is dereferenced unchecked, so the profile table must keep the name "qr".
    spec.profile = *rig::ProfileByName("qr");
    adapters.push_back(std::move(spec));
  }

  // Covers the boot, the plugging and all reports, so a failure in any of them ends in a message
  // and exit code 1.
  try {
    rig::Rig h(settings);
    std::printf(
        "machine: Windows %u.%u build %u, locale %04X, code page %u, %u processors, seed %llu\n",
        settings.windows_major, settings.windows_minor, settings.windows_build, settings.locale,
        settings.ansi_code_page, settings.processors,
        static_cast<unsigned long long>(settings.seed));
    std::printf("driver:  QVUART64 loaded and bound to the Ports class\n");
    // All adapters are plugged before the requested time runs. The specs are moved away here, so
    // later code must count adapters through the rig and not through `adapters`.
    for (rig::AdapterSpec& spec : adapters) h.Plug(std::move(spec));
    h.machine().RunFor(machine::Milliseconds(static_cast<int64_t>(run_ms)));
    for (size_t i = 0; i < h.adapter_count(); ++i) {
      std::printf("\nadapter %zu\n%s", i + 1, rig::DescribeAdapter(h.View(i)).c_str());
      // Comes after the description, which therefore shows the adapter before its line was
      // changed. The reports further down are made after all line settings.
      if (line) {
        std::printf("%s", rig::DescribeLineOutcome(*line, h.SetLine(i, *line)).c_str());
      }
    }
    std::printf("\nregistry written by the installer and the driver:\n%s",
                rig::RegistryReport(h).c_str());
    std::printf("\ndebug output:\n%s", rig::DebugOutputReport(h).c_str());
    if (analyzer) std::printf("\nUSB transfers:\n%s", rig::BusAnalyzerReport(h).c_str());
    if (capture) {
      const usb::Bus& bus = h.machine().Component<usb::Bus>();
      const usb::TransferLog& log = bus.log();
      // A file that cannot be written ends the run here, before the remaining reports are printed.
      if (!rig::WriteBusCapture(h, *capture)) {
        std::fprintf(stderr, "vxhost: cannot write the capture to %s\n", capture->c_str());
        return 1;
      }
      std::printf("\ncapture: %zu completed and %zu pending USB transfers written to %s",
                  log.records().size(), bus.Pending().size(), capture->c_str());
      // The log keeps a limited number of records while total() goes on counting: with 1200
      // counted and 1000 kept, this reports 200. The test also keeps the unsigned subtraction from
      // wrapping.
      if (log.total() > log.records().size()) {
        std::printf(" (the %llu oldest were no longer kept)",
                    static_cast<unsigned long long>(log.total() - log.records().size()));
      }
      std::printf("\n");
    }
    // Time is counted from kBootTime, not from zero, and the division drops any part of a
    // millisecond. The digest gives a short way to compare the traces of two runs.
    std::printf("\nmachine: %lld ms of virtual time, %llu trace events, digest %016llx\n",
                static_cast<long long>((h.machine().Now() - machine::kBootTime) /
                                       machine::kTicksPerMillisecond),
                static_cast<unsigned long long>(h.machine().trace().count()),
                static_cast<unsigned long long>(h.machine().trace().digest()));
    if (show_trace) {
      std::printf("\ndriver trace (time, sequence, device, level, areas, text):\n%s",
                  rig::DriverTraceReport(h).c_str());
      std::printf("\nmachine trace:\n");
      // An event may have no text; its null pointer is replaced by an empty string because
      // printf's %s must not be given null.
      for (const machine::TraceEvent& e : h.machine().trace().Recent()) {
        std::printf("  %12lld %-8s %-10s %s\n", static_cast<long long>(e.time),
                    h.machine().ContextName(e.context).c_str(), machine::Trace::KindName(e.kind),
                    e.what ? e.what : "");
      }
    }
  } catch (const machine::BugCheckError& e) {
    // Handlers are tried in order, so this one stands ahead of the general one to report a stopped
    // machine under its own heading.
    std::fprintf(stderr, "vxhost: the machine stopped:\n%s", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vxhost: %s\n", e.what());
    return 1;
  }
  return 0;
}
