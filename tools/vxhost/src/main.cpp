// vxhost: boots the simulated machine, installs and loads the QVUART64 driver, plugs adapters
// and prints what a user of that Windows machine would look up; `vxhost term` is a serial
// terminal on one of its COM ports; `vxhost eeprom read|write` reads and writes an adapter's
// configuration EEPROM; `vxhost id read|write` reads and programs adapters' USB identity through
// the programming library; `vxhost serve` serves its COM ports over the network (RFC 2217).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "eeprom_command.h"
#include "host_run.h"
#include "id_command.h"
#include "rig/rig.h"
#include "serve_command.h"
#include "term_command.h"

namespace {

using namespace vx;

// Separates the names with ", "; the first gets no separator because `names` is still empty then.
std::string ProfileList() {
  std::string names;
  for (const std::string& n : rig::ProfileNames()) names += (names.empty() ? "" : ", ") + n;
  return names;
}

// Options of the machine that both the default run and the terminal take.
void AddMachineOptions(CLI::App& app, machine::Settings& settings, uint64_t& preempt,
                       std::optional<std::string>& state) {
  // CLI11 keeps references to these variables and fills them during parsing, so they must outlive
  // the app's parse call. `preempt` is wider than the setting it feeds, which lets main cap large
  // values before narrowing them.
  app.add_option("--seed", settings.seed,
                 "scheduling seed (default 1); the same seed replays the same run")
      ->type_name("N");
  app.add_option("--preempt", preempt,
                 "preemption chance per switch point, parts per million (default 0, at most "
                 "1000000)")
      ->type_name("PPM");
  // Stays empty when the option is absent, so a run without a stored state needs no special
  // directory name.
  app.add_option("--state", state,
                 "keep the bench in directory DIR between runs: the machine's registry (all but "
                 "HKLM\\HARDWARE and the services' Enum keys, which Windows rebuilds at every "
                 "boot) and every chip's memories, by the adapter's position on the command "
                 "line. Loaded before the machine boots, saved after the run. A corrupt, "
                 "truncated or foreign state, one in use by another run, or another chip at a "
                 "stored position is refused with exit code 3, leaving DIR as it was")
      ->type_name("DIR");
}

}  // namespace

// Declares every option first, parses once, then hands over to exactly one run function, whose
// return value becomes the exit code. Bad arguments found here end with 2 before any of those
// functions is called.
int main(int argc, char** argv) {
  vxhost::HostOptions host;
  vxhost::TermOptions term;
  vxhost::EepromOptions eeprom;
  vxhost::ServeOptions serve;
  vxhost::IdOptions id;
  machine::Settings settings;
  uint64_t preempt = 0;
  std::optional<std::string> state;
  std::vector<std::string> adapter_texts;
  std::string line_text;

  CLI::App app(
      "Boots a simulated Windows machine, installs the QVUART64 driver, plugs USB-to-serial "
      "adapters and prints what a user would look up: device and COM names, chip types, "
      "registry values, debug output. With the default adapters it also sends a line through the "
      "COM port of the product-identity one, on its loopback plug, and shows it coming back.",
      "vxhost");
  app.get_formatter()->column_width(28);
  // A vector option would otherwise go on taking the values that follow it. One value per use,
  // with TakeAll, makes `--adapter 4 --adapter 5` yield two entries in command-line order.
  app.add_option("--adapter", adapter_texts,
                 "plug an adapter (repeatable) instead of the default two: a factory-fresh chip of "
                 "type 4 and one stamped with the product identity, each on a loopback plug. "
                 "SPEC is PROFILE[:product][:noline], where PROFILE is a chip type number or one "
                 "of: " +
                     ProfileList() +
                     "; ':product' stamps the product identity (VID 3A71, PID 0C17) into the chip "
                     "before plugging; ':noline' leaves its serial line unconnected")
      ->type_name("SPEC")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // The option's pointer is kept because its count, not the text, tells later whether --line was
  // given.
  CLI::Option* line_option =
      app.add_option("--line", line_text,
                     "set every adapter's port to RATE baud and FORMAT (data bits 5-8, parity "
                     "N/O/E/M/S, stop bits 1, 1.5 or 2; default 8N1) and show what the chip "
                     "received, e.g. --line 115200,7E2")
          ->type_name("RATE[,FORMAT]");
  AddMachineOptions(app, settings, preempt, state);
  // Bound straight to `host`, like --analyzer and --trace, so these values reach only the default
  // run.
  app.add_option("--run-ms", host.run_ms,
                 "virtual milliseconds to run after plugging (default 100)")
      ->type_name("N");
  app.add_flag("--analyzer", host.analyzer,
               "print every USB transfer (virtual time, setup packet, data, status)");
  std::string capture;
  CLI::Option* capture_option =
      app.add_option("--capture", capture,
                     "write every USB transfer to FILE as a pcap capture (USBPcap link type) that "
                     "packet analyzers read, stamped with the machine's clock")
          ->type_name("FILE");
  app.add_flag("--trace", host.trace,
               "print the driver's trace (every vendor request by its label, every failure the "
               "driver went on after) and the machine's recent trace");

  // The machine's options may follow the subcommand too.
  CLI::App* term_app = vxhost::AddTermCommand(app, term);
  // An option that the subcommand does not declare is then tried on `app`, which is how `vxhost
  // term --seed 7` can reach the shared settings.
  term_app->fallthrough();
  CLI::App* eeprom_app = vxhost::AddEepromCommand(app, eeprom);
  CLI::App* serve_app = vxhost::AddServeCommand(app, serve);
  serve_app->fallthrough();
  CLI::App* id_app = vxhost::AddIdCommand(app, id);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "vxhost: %s (see --help)\n", e.what());
    return 2;
  }
  // Capped before the cast: 4,294,967,297 becomes 1,000,000, while narrowing it first would leave
  // 1.
  settings.preemption_ppm = static_cast<uint32_t>(preempt > 1'000'000 ? 1'000'000 : preempt);
  const vxhost::TextSink out = vxhost::TextSink::Stream(stdout);
  const vxhost::TextSink err = vxhost::TextSink::Stream(stderr);

  // Each subcommand branch copies the shared options into its own structure, after the cap above,
  // and returns. Code past these branches therefore belongs to the default run alone.
  if (term_app->parsed()) {
    term.settings = settings;
    term.state = state;
    return vxhost::RunTerm(term, vxhost::LinesFrom(std::cin), out, err);
  }
  if (eeprom_app->parsed()) {
    eeprom.settings = settings;
    eeprom.state = state;
    // Passed on as typed: the SPEC texts are parsed in this function only for the default run.
    eeprom.adapters = adapter_texts;
    return vxhost::RunEeprom(eeprom, out, err);
  }
  if (serve_app->parsed()) {
    serve.settings = settings;
    serve.state = state;
    serve.adapters = adapter_texts;
    return vxhost::RunServe(serve, out, err);
  }
  if (id_app->parsed()) {
    id.settings = settings;
    id.state = state;
    id.adapters = adapter_texts;
    return vxhost::RunId(id, out, err);
  }
  host.settings = settings;
  host.state = state;
  // Copied only when the option was given, so otherwise host.capture keeps its initial value.
  if (capture_option->count() > 0) host.capture = capture;
  // Keeps command-line order, which matters because --state stores chips by position. The first
  // SPEC that does not parse ends the run, and with no --adapter at all host.adapters is left as
  // it was.
  for (const std::string& text : adapter_texts) {
    rig::AdapterSpec spec;
    if (!vxhost::ParseAdapterSpec(text, spec)) {
      std::fprintf(stderr, "vxhost: unknown adapter \"%s\" (see --help)\n", text.c_str());
      return 2;
    }
    host.adapters.push_back(std::move(spec));
  }
  // Parsed into a local first, so host.line is set only from a text that was accepted in full.
  if (line_option->count() > 0) {
    rig::LineSetting setting;
    if (!rig::ParseLineSetting(line_text, setting)) {
      std::fprintf(stderr, "vxhost: bad line setting \"%s\" (see --help)\n", line_text.c_str());
      return 2;
    }
    host.line = setting;
  }
  // `host` is moved from here and must not be used afterwards.
  return vxhost::RunHost(std::move(host), out, err);
}
