// `vxhost eeprom read|write`: dumps and writes an adapter's configuration EEPROM through the
// driver's vendor requests (DeviceIoControl on the adapter's COM port), as a production engineer
// does, and checks every write by reading it back.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "rig/rig.h"
#include "text_sink.h"

namespace vx::vxhost {

struct EepromOptions {
  machine::Settings settings;
  std::optional<std::string> state;   // --state: the bench state's directory
  bool write = false;                 // `write`, else `read`
  std::vector<std::string> adapters;  // SPECs as the default run takes them; empty: one "qr"
  std::string port = "COM3";
  std::string address = "0";            // decimal or 0x hex
  std::optional<std::string> length;    // read: default to the memory's end
  std::optional<std::string> out_file;  // read: raw bytes instead of the dump
  std::optional<std::string> data;      // write: hex bytes
  std::optional<std::string> in_file;   // write: raw bytes
};

// Declares `eeprom` and its `read` and `write` subcommands on `app`.
CLI::App* AddEepromCommand(CLI::App& app, EepromOptions& options);

// Checks the options, boots the machine, plugs the adapters and runs the command. Returns the exit
// code: 0, 1 when a request or a file failed or the read-back differs, 2 for bad options (also a
// range the memory does not hold, refused before anything is sent), 3 when the bench state is
// refused (see bench_run.h).
int RunEeprom(const EepromOptions& options, const TextSink& out, const TextSink& err);

// The command on a machine that is already running with its adapters plugged (options.adapters
// and options.settings are not used).
int RunEepromOn(rig::Rig& rig, const EepromOptions& options, const TextSink& out,
                const TextSink& err);

}  // namespace vx::vxhost
