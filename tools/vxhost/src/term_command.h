// `vxhost term`: a serial terminal on a COM port of the simulated machine, with the port's
// adapter wired to a loopback plug, to a second adapter by a null-modem cable, or to a scripted
// peer. The part that talks to the port is the portable terminal in tools/vxhost/term.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>

#include "machine/machine.h"
#include "term/terminal.h"
#include "text_sink.h"

namespace vx::vxhost {

struct TermOptions {
  machine::Settings settings;
  std::optional<std::string> state;  // --state: the bench state's directory
  std::string port = "COM3";
  std::string mode = "115200,n,8,1";
  std::string wiring = "loopback";  // loopback, null-modem or scripted
  bool far_echo = false;            // null-modem: the second adapter's port echoes
  std::string peer_send;            // scripted: what the peer sends once the port is open
  std::string peer_lines;           // scripted: the peer's outputs on, e.g. "cts,dsr"
  uint32_t quiet_ms = 50;
};

// Declares the subcommand and its options on `app`.
CLI::App* AddTermCommand(CLI::App& app, TermOptions& options);

// Input that reads `in` line by line, each line with its newline (the last one as it ends).
vxterm::TerminalInput LinesFrom(std::istream& in);

// Boots the machine, plugs and wires the adapters and runs the terminal on an application
// context of the machine. Returns the exit code: 0, 1 when the terminal failed, 2 for bad options,
// 3 when the bench state is refused (see bench_run.h).
int RunTerm(const TermOptions& options, const vxterm::TerminalInput& input, const TextSink& out,
            const TextSink& err);

}  // namespace vx::vxhost
