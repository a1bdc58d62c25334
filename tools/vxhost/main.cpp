// vxhost: boots a simulated machine and reports what it did.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine/machine.h"

namespace {

using namespace vx::machine;

void PrintHelp() {
  std::puts(
      "usage: vxhost [options]\n"
      "Boots a simulated Windows machine and reports what happened.\n"
      "\n"
      "options:\n"
      "  --seed N         scheduling seed (default 1); the same seed replays the same run\n"
      "  --preempt PPM    preemption chance per switch point, in parts per million (default 0)\n"
      "  --run-ms N       virtual milliseconds to run after boot (default 100)\n"
      "  --trace          print the recent machine trace at the end\n"
      "  --help           this text");
}

bool ParseNumber(const char* text, uint64_t& out) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0') return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  uint64_t run_ms = 100;
  bool show_trace = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](uint64_t& out) {
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], out)) {
        std::fprintf(stderr, "vxhost: %s needs a number\n", arg.c_str());
        std::exit(2);
      }
      ++i;
    };
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    } else if (arg == "--seed") {
      value(settings.seed);
    } else if (arg == "--preempt") {
      uint64_t ppm = 0;
      value(ppm);
      settings.preemption_ppm = static_cast<uint32_t>(ppm > 1'000'000 ? 1'000'000 : ppm);
    } else if (arg == "--run-ms") {
      value(run_ms);
    } else if (arg == "--trace") {
      show_trace = true;
    } else {
      std::fprintf(stderr, "vxhost: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    }
  }

  Machine machine(settings);
  std::printf("machine: Windows %u.%u build %u, locale %04X, code page %u, %u processors\n",
              settings.windows_major, settings.windows_minor, settings.windows_build,
              settings.locale, settings.ansi_code_page, settings.processors);
  std::printf("machine: seed %llu, preemption %u ppm, booted at %lld (100 ns)\n",
              static_cast<unsigned long long>(settings.seed), settings.preemption_ppm,
              static_cast<long long>(machine.Now()));
  machine.RunFor(Milliseconds(static_cast<int64_t>(run_ms)));
  std::printf("machine: ran %llu ms of virtual time; no adapters plugged\n",
              static_cast<unsigned long long>(run_ms));
  std::printf("machine: %llu trace events, digest %016llx\n",
              static_cast<unsigned long long>(machine.trace().count()),
              static_cast<unsigned long long>(machine.trace().digest()));
  if (show_trace) {
    for (const TraceEvent& e : machine.trace().Recent()) {
      std::printf("  %12lld %-6s %-10s %s\n", static_cast<long long>(e.time),
                  machine.ContextName(e.context).c_str(), Trace::KindName(e.kind),
                  e.what ? e.what : "");
    }
  }
  return 0;
}
