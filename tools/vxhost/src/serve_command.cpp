/*
 * Runs the simulated machine in real time and offers each adapter's COM port on a TCP port of its
 * own. Serve checks the options, then builds a ServedPort and a PortListener per adapter inside
 * the bench callback, and RunServe around it turns exceptions into exit code 1. One network thread
 * runs the asio context while the callback waits for the ports to finish. A stop, whether from a
 * signal or from the ready hook, runs on that network thread, stops the listeners and shuts the
 * ports down.
 */
#include "serve_command.h"

#include <asio.hpp>
#include <csignal>
#include <exception>
#include <memory>
#include <thread>

#include "bench_run.h"
#include "host_run.h"
#include "rig/rig.h"
#include "serve/port_listener.h"
#include "serve/served_port.h"

namespace vx::vxhost {

namespace {

// The line as the chip sees it: the rate its UART runs at and the format of the last line coding,
// the control lines the UART drives and whether it sends a break.
std::string DescribeChipLine(hardware::Chip& chip) {
  // Stays in the text when no line coding has been recorded; the control lines are still added
  // after it.
  std::string text = "no line coding";
  const std::vector<hardware::LineCodingRecord>& codings = chip.log().line_codings;
  if (!codings.empty()) {
    const hardware::LineCodingRecord& c = codings.back();
    static const char* const kParity[] = {"N", "O", "E", "M", "S"};
    static const char* const kStop[] = {"1", "1.5", "2"};
    // A rate of 9600 with 8 data bits and both codes 0 reads "9600 8N1"; a code past the end of
    // its table prints "?" instead of indexing it.
    text = std::to_string(c.effective_rate) + " " + std::to_string(c.data_bits) +
           (c.parity_type < 5 ? kParity[c.parity_type] : "?") +
           (c.char_format < 3 ? kStop[c.char_format] : "?");
  }
  const hardware::ModemOutputs lines = chip.line().outputs();
  text += std::string(", DTR ") + (lines.dtr ? "on" : "off") + ", RTS " +
          (lines.rts ? "on" : "off") + ", break " + (chip.line().sending_break() ? "on" : "off");
  return text;
}

// Stops the network thread when the serving ends, also by an exception.
struct NetworkThread {
  asio::io_context& io;
  std::thread thread;
  // The stop has to come before the join: the work guard in Serve keeps run() from returning by
  // itself, so joining first would wait forever. The join is needed because destroying a joinable
  // std::thread terminates the process.
  ~NetworkThread() {
    io.stop();
    if (thread.joinable()) thread.join();
  }
};

int Serve(const ServeOptions& options, const TextSink& out, const TextSink& err,
          const ServeHooks& hooks) {
  std::string host;
  uint16_t first_port = 0;
  if (!ParseListenAddress(options.listen, host, first_port)) {
    err.Print("vxhost serve: bad --listen \"%s\" (HOST:PORT)\n", options.listen.c_str());
    return 2;
  }
  asio::error_code ec;
  // Takes numeric addresses only and looks up no names, so "localhost" ends here with exit code 2.
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (ec) {
    err.Print("vxhost serve: bad listening address \"%s\"\n", host.c_str());
    return 2;
  }
  std::vector<rig::AdapterSpec> adapters;
  for (const std::string& text : options.adapters) {
    rig::AdapterSpec spec;
    if (!ParseAdapterSpec(text, spec)) {
      err.Print("vxhost serve: unknown adapter \"%s\" (see --help)\n", text.c_str());
      return 2;
    }
    adapters.push_back(std::move(spec));
  }
  if (adapters.empty()) adapters.push_back(rig::ProductAdapter());
  // The last adapter gets first_port + count - 1: two adapters from 65534 end at 65535 and pass,
  // three do not. Port 0 is exempt because the system then picks each port.
  if (first_port != 0 && first_port + adapters.size() - 1 > 65535) {
    err.Print("vxhost serve: %zu ports from %u pass 65535\n", adapters.size(), first_port);
    return 2;
  }

  machine::Settings settings = options.settings;
  settings.real_time = true;
  // The ports and their listeners outlive the machine, whose contexts run the ports' routines
  // until it unwinds them; the network thread ends before the machine does.
  asio::io_context io;
  std::vector<std::unique_ptr<serve::ServedPort>> ports;
  std::vector<std::unique_ptr<serve::PortListener>> listeners;
  return RunOnBench(settings, options.state, err, [&](rig::Rig& h) {
    machine::Machine& m = h.machine();
    std::vector<ServedAddress> addresses;
    for (size_t i = 0; i < adapters.size(); ++i) {
      h.Plug(std::move(adapters[i]));
      h.chip(i).log().capture_traffic = false;  // a server runs for long
    }
    for (size_t i = 0; i < h.adapter_count(); ++i) {
      const std::string name = h.View(i).port_name;
      if (name.empty()) {
        err.Print("vxhost serve: adapter %zu has no COM port\n", i + 1);
        return 1;
      }
      std::function<std::string()> describe;
      // The index is copied because the function is called after this loop step; the rig is held
      // by reference and must outlive the port.
      if (options.show_line) describe = [&h, i] { return DescribeChipLine(h.chip(i)); };
      ports.push_back(std::make_unique<serve::ServedPort>(m, name, out, std::move(describe)));
      const uint16_t tcp_port = first_port == 0 ? 0 : static_cast<uint16_t>(first_port + i);
      try {
        // The listener is given the port object itself, which stays in place when the vector grows
        // because the vector holds only pointers.
        listeners.push_back(std::make_unique<serve::PortListener>(
            io, asio::ip::tcp::endpoint(address, tcp_port), *ports.back(), out));
      } catch (const asio::system_error& e) {
        err.Print("vxhost serve: cannot listen on %s port %u: %s\n", host.c_str(), tcp_port,
                  e.what());
        return 1;
      }
      // Read back from the listener, since with port 0 the number is known only after binding.
      const uint16_t bound = listeners.back()->endpoint().port();
      addresses.push_back(ServedAddress{name, host, bound});
      out.Print("%s -> %s:%u\n", name.c_str(), host.c_str(), bound);
    }

    asio::signal_set signals(io);
    bool stopped = false;
    // May be asked for more than once, for example by a signal and the ready hook. The plain bool
    // is enough because both requests run as handlers on the one network thread. Cancelling the
    // signal wait completes it with an error, which its handler ignores.
    auto stop_all = [&] {
      if (stopped) return;
      stopped = true;
      asio::error_code ignored;
      signals.cancel(ignored);
      for (auto& l : listeners) l->Stop();
      for (auto& p : ports) p->Shutdown();
    };
    if (hooks.signals) {
      signals.add(SIGINT);
      signals.add(SIGTERM);
      signals.async_wait([&](const asio::error_code& e, int) {
        if (!e) stop_all();
      });
    }
    // Ports start before their listeners, and both before the network thread exists, so no handler
    // runs until everything has been started.
    for (auto& p : ports) p->Start();
    for (auto& l : listeners) l->Start();
    // Keeps run() going even when no operation is pending, so that a later posted stop is still
    // carried out.
    auto guard = asio::make_work_guard(io);
    // Declared after the signal set, stop_all and the guard, and so destroyed first: the thread is
    // joined before the objects its handlers refer to go away.
    NetworkThread net{io, std::thread([&io] { io.run(); })};
    out.Print("serving until interrupted\n");
    // The stop handed out only posts stop_all, which moves the work to the network thread
    // whichever thread calls it. It refers to locals of this callback, so it must not be called
    // once serving has ended.
    if (hooks.ready) hooks.ready(addresses, [&io, &stop_all] { asio::post(io, stop_all); });
    for (auto& p : ports) p->Join();
    out.Print("stopped: every port closed\n");
    return 0;
  });
}

}  // namespace

bool ParseListenAddress(const std::string& text, std::string& host, uint16_t& port) {
  std::string port_text = text;
  host = "127.0.0.1";
  // The brackets keep an IPv6 address's own colons apart from the one before the port:
  // "[::1]:2217" gives host "::1" and port text "2217".
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find("]:");
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    // Splits at the last colon; text without a colon is taken whole as the port. The host is not
    // checked here beyond being non-empty.
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  // At most five digits and nothing else, so std::stoul can neither throw nor overflow; "99999"
  // gets through to the range check. On failure `port` is untouched but `host` may already have
  // changed.
  if (host.empty() || port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long value = std::stoul(port_text);
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// The options are bound by reference and filled when `app` parses, so `options` must live until
// then.
CLI::App* AddServeCommand(CLI::App& app, ServeOptions& options) {
  CLI::App* serve = app.add_subcommand(
      "serve",
      "Serves the COM ports of the simulated machine, running in real time, over Telnet with the "
      "COM-port option (RFC 2217): the first adapter's port at the --listen address, the next at "
      "the TCP port after it, and so on; one client per port at a time. Runs until interrupted. "
      "The adapters are those of --adapter (default: one adapter with the product identity on a "
      "loopback plug); --seed and --preempt apply too.");
  serve
      ->add_option("--listen", options.listen,
                   "HOST:PORT to serve the first port at, or PORT alone for 127.0.0.1 (default "
                   "127.0.0.1:2217); port 0 serves each port at a free port of the system")
      ->type_name("HOST:PORT");
  serve->add_flag("--show-line", options.show_line,
                  "print each port's line as its chip sees it (rate and format of the last line "
                  "coding, DTR, RTS, break) whenever it changes");
  return serve;
}

int RunServe(const ServeOptions& options, const TextSink& out, const TextSink& err,
             const ServeHooks& hooks) {
  try {
    return Serve(options, out, err, hooks);
  } catch (const machine::BugCheckError& e) {
    err.Print("vxhost: the machine stopped:\n%s", e.what());
  } catch (const std::exception& e) {
    err.Print("vxhost: %s\n", e.what());
  }
  return 1;
}

}  // namespace vx::vxhost
