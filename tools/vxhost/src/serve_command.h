// `vxhost serve`: serves the COM ports of the simulated machine, running in real time, to
// network clients over Telnet with the COM-port option (RFC 2217): the first adapter's port on
// the given TCP port, the next on the one after it, and so on, until interrupted.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "text_sink.h"

namespace vx::vxhost {

struct ServeOptions {
  machine::Settings settings;  // real time is set by the command
  std::string listen = "127.0.0.1:2217";
  std::vector<std::string> adapters;  // PROFILE[:product][:noline]; empty: one product adapter
  std::optional<std::string> state;   // --state: the bench state's directory
  bool show_line = false;
};

struct ServedAddress {
  std::string port_name;  // COMn
  std::string host;
  uint16_t tcp_port = 0;
};

struct ServeHooks {
  // Called once every port listens, with the ports in adapter order and a stop that any thread
  // may call.
  std::function<void(const std::vector<ServedAddress>&, std::function<void()> stop)> ready;
  bool signals = true;  // SIGINT and SIGTERM stop the server
};

// Declares the subcommand and its options on `app`.
CLI::App* AddServeCommand(CLI::App& app, ServeOptions& options);

// "HOST:PORT", "[V6]:PORT" or "PORT" (on 127.0.0.1); false when malformed.
bool ParseListenAddress(const std::string& text, std::string& host, uint16_t& port);

// Boots the machine, plugs the adapters, serves their ports until stopped and closes them.
// With a state directory the bench state is loaded before the machine boots and saved after the
// ports closed (see bench_run.h). Returns the exit code: 0, 1 when the machine stopped or a port
// could not be served, 2 for bad options, 3 when the bench state is refused.
int RunServe(const ServeOptions& options, const TextSink& out, const TextSink& err,
             const ServeHooks& hooks = {});

}  // namespace vx::vxhost
