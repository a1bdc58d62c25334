// `vxhost id read|write`: the production line's identity command on the programming library
// VX4810DLL. `read` shows, for each adapter, the identity the library reads from the chip and the
// one the chip presents on the bus; `write` programs a batch of adapters with one VID, PID and
// product and serial numbers from a pattern, re-plugs each one, checks what it then presents and
// appends a record per adapter to a JSON Lines log.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "rig/rig.h"
#include "text_sink.h"

namespace vx::vxhost {

struct IdOptions {
  machine::Settings settings;
  std::optional<std::string> state;   // --state: the bench state's directory
  std::vector<std::string> adapters;  // SPECs as the default run takes them; empty: one "qr"
  bool write = false;                 // `write`, else `read`
  std::optional<std::string> port;    // only the adapter on this port; default every adapter
  // write:
  std::optional<std::string> vid, pid;  // decimal or 0x hex
  std::optional<std::string> product;   // printable ASCII, at most 30 characters
  std::optional<std::string> serial;    // pattern (serial_pattern.h)
  std::string start = "1";              // the first adapter's number
  std::optional<std::string> log;       // JSON Lines, appended
};

// Declares `id` and its `read` and `write` subcommands on `app`.
CLI::App* AddIdCommand(CLI::App& app, IdOptions& options);

// Checks the options, boots the machine, plugs the adapters and runs the command. Returns the exit
// code: 0; 1 when the library refused an adapter, a write did not verify or the log failed; 2 for
// bad options (also serial numbers the chips cannot hold, refused before anything is written); 3
// when the bench state is refused (see bench_run.h).
int RunId(const IdOptions& options, const TextSink& out, const TextSink& err);

// The command on a machine that is already running with its adapters plugged (options.adapters,
// options.settings and options.state are not used).
int RunIdOn(rig::Rig& rig, const IdOptions& options, const TextSink& out, const TextSink& err);

}  // namespace vx::vxhost
