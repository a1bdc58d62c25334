/*
 * Lets CLI11 fill the options directly, then turns each adapter text into a spec in the order
 * given, which becomes the plug order. A bad adapter ends the parse with the earlier ones already
 * added, so the options are complete only when no exit code comes back.
 */
#include "tagsmith/command_line.h"

#include <CLI/CLI.hpp>
#include <sstream>
#include <vector>

namespace vx::tagsmith {

std::optional<int> ParseCommandLine(int argc, const char* const* argv, HostOptions& options,
                                    std::string& message) {
  CLI::App app(
      "Celvano Tagsmith, the ID writer: writes the product or the factory USB identity into a "
      "VX4810 adapter's chip. It runs on a simulated Windows machine with the QVUART64 driver; "
      "the bench window beside the dialog plugs, unplugs and re-plugs its adapters.",
      "tagsmith");
  std::vector<std::string> adapters;
  // Each --adapter takes one value and TakeAll keeps the repeats: "--adapter a --adapter b" gives
  // two entries.
  app.add_option("--adapter", adapters,
                 "put an adapter on the bench (repeatable) instead of the default one, a "
                 "factory-fresh chip of type 4: PROFILE[:product][:noline] as vxhost takes it")
      ->type_name("SPEC")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--state", options.state_dir,
                 "keep the bench (the machine's registry and every chip's memories) in DIR "
                 "between runs: loaded at start, saved when the dialog closes")
      ->type_name("DIR");
  app.add_option("--seed", options.settings.seed, "scheduling seed of the machine (default 1)")
      ->type_name("N");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    // exit() writes the help or the error text to the streams and returns 0 for help; other codes
    // are folded into 2.
    int code = app.exit(e, out, err);
    message = out.str() + err.str();
    return code == 0 ? 0 : 2;
  }
  // The default goes through the same parser as a user's text.
  if (adapters.empty()) adapters.emplace_back("qr");
  for (const std::string& text : adapters) {
    rig::AdapterSpec spec;
    if (!rig::ParseAdapterSpec(text, spec)) {
      message = "tagsmith: unknown adapter \"" + text + "\"\n";
      return 2;
    }
    options.adapters.push_back(std::move(spec));
  }
  return std::nullopt;
}

}  // namespace vx::tagsmith
