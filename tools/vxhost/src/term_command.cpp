/*
 * Runs a serial terminal on a COM port of the simulated machine, wired to a loopback plug, a
 * second adapter or a scripted peer. RunTerm refuses options that do not fit the wiring before the
 * bench is started; Serve then plugs the adapters and runs the terminal as a context of the
 * machine. With a far echo a second context runs beside it, and the two keep step through atomic
 * flags. Serve joins both contexts before it returns, because they work on its locals by
 * reference.
 */
#include "term_command.h"

#include <atomic>
#include <memory>
#include <optional>

#include "bench_run.h"
#include "hardware/line/scripted_peer.h"
#include "host_run.h"
#include "rig/rig.h"
#include "term/comm_port.h"
#include "term/far_echo.h"

namespace vx::vxhost {

namespace {

// "cts,dsr,dcd,ri" in any order and number; empty when a name is unknown.
std::optional<hardware::ModemInputs> ParsePeerLines(const std::string& text) {
  // Empty text leaves every line off and is valid. A trailing comma is accepted, since "cts," ends
  // the loop after "cts", but an empty name before a comma, as in ",cts" or "cts,,dsr", is
  // refused.
  hardware::ModemInputs lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    std::string name = text.substr(start, comma == std::string::npos ? comma : comma - start);
    if (name == "cts") {
      lines.cts = true;
    } else if (name == "dsr") {
      lines.dsr = true;
    } else if (name == "dcd") {
      lines.dcd = true;
    } else if (name == "ri") {
      lines.ri = true;
    } else {
      return std::nullopt;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return lines;
}

// The peer's framing for the terminal's mode (its fields are the DCB's), or empty when the mode
// does not read.
std::optional<hardware::LineFormat> PeerFormat(const std::string& mode) {
  // The mode string changes only the fields it names, so these values stand in for the rest:
  // "parity=e" gives 9600 baud, 8 data bits, even parity and, from the zeroed DCB, one stop bit.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 9600;
  dcb.ByteSize = 8;
  if (!BuildCommDCBA(mode.c_str(), &dcb)) return std::nullopt;
  return hardware::LineFormat{dcb.BaudRate, dcb.ByteSize, static_cast<hardware::Parity>(dcb.Parity),
                              static_cast<hardware::StopBits>(dcb.StopBits)};
}

// The terminal and its wiring on the running machine; the exit code.
int Serve(rig::Rig& h, const TermOptions& options, const hardware::ModemInputs& peer_lines,
          const vxterm::TerminalInput& input, const TextSink& out, const TextSink& err) {
  const bool null_modem = options.wiring == "null-modem";
  const bool scripted = options.wiring == "scripted";
  machine::Machine& m = h.machine();
  // For a null modem or a scripted peer the adapter is plugged with nothing on its line, which
  // leaves the line free to be wired below.
  h.Plug(rig::ProductAdapter(null_modem || scripted ? rig::LinePeer::kNone
                                                    : rig::LinePeer::kLoopback));
  std::unique_ptr<hardware::line::ScriptedPeer> peer;
  std::string far_port;
  if (null_modem) {
    // Both adapters must be plugged before the join, which names them by index: 0 is the first
    // adapter and 1 is this one.
    h.Plug(rig::ProductAdapter(rig::LinePeer::kNone));
    h.JoinNullModem(0, 1);
    far_port = h.View(1).port_name;
    out.Print("wiring: %s and %s on a null-modem cable%s\n", h.View(0).port_name.c_str(),
              far_port.c_str(), options.far_echo ? "; an application on the far port echoes" : "");
  } else if (scripted) {
    peer = std::make_unique<hardware::line::ScriptedPeer>(m, h.chip(0).line());
    // A mode that does not read is no error at this point; the peer then keeps the format it was
    // made with.
    if (std::optional<hardware::LineFormat> format = PeerFormat(options.mode)) {
      peer->SetFormat(*format);
    }
    peer->SetInputs(peer_lines);
    out.Print("wiring: %s to a scripted peer\n", h.View(0).port_name.c_str());
  } else {
    out.Print("wiring: %s on a loopback plug\n", h.View(0).port_name.c_str());
  }

  // Atomic because one context sets them while another polls them.
  std::atomic<bool> far_go{false}, far_ready{false}, far_stop{false};
  int far_result = 0;
  std::string far_error;
  std::optional<machine::ContextId> far;
  if (null_modem && options.far_echo) {
    // Spawned ahead of the terminal, but it idles until far_go is set and so does not touch its
    // port before then.
    far = m.Spawn("far echo", [&] {
      while (!far_go.load()) Sleep(1);
      far_result = vxterm::RunEcho(
          far_port, options.mode, far_stop, [&] { far_ready = true; }, far_error);
    });
  }

  vxterm::TerminalSettings settings;
  settings.port = options.port;
  settings.mode = options.mode;
  settings.quiet_ms = options.quiet_ms;
  // The far application opens its port once the terminal is set up, so that the terminal shows
  // its lines coming on; the terminal sends nothing before the far end is set up.
  settings.opened = [&] {
    // Releases the far echo, then holds the terminal inside this hook until the echo reports
    // ready. Without a far echo `far` is empty and nothing is waited for.
    far_go = true;
    while (far && !far_ready.load()) Sleep(1);
    // Sent from within the hook, so the peer's text cannot reach the port before the terminal has
    // set it up.
    if (peer && !options.peer_send.empty()) peer->Send(options.peer_send);
  };
  // Starts as a failure, so a terminal context that ends without storing a result does not count
  // as success.
  int result = 1;
  const vxterm::TerminalOutput output = [&](const std::string& line) { out.Write(line); };
  // The join returns only when the terminal has ended, which is what makes `result` readable
  // afterwards.
  m.Join(m.Spawn("term", [&] { result = vxterm::RunTerminal(settings, input, output); }));
  // Set again in case the terminal ended without calling its opened hook; the echo context would
  // otherwise stay in its first wait and the join below would never return. With far_stop set as
  // well, a late echo is told to stop at once.
  far_go = true;
  far_stop = true;
  if (far) m.Join(*far);
  if (far_result != 0)
    err.Print("vxhost term: far echo on %s: %s\n", far_port.c_str(), far_error.c_str());
  if (peer) {
    // Taken after the terminal has been joined, so it sends nothing more while the bytes are read.
    std::vector<uint8_t> bytes = peer->ReceivedBytes();
    out.Print("peer received %s\n",
              vxterm::Quoted(reinterpret_cast<const char*>(bytes.data()), bytes.size()).c_str());
  }
  // A failed far echo fails the command even when the terminal itself ended well.
  return result != 0 || far_result != 0 ? 1 : 0;
}

}  // namespace

// Parsing writes straight into `options`, so it must outlive the parse; members whose option is
// not given keep their defaults.
CLI::App* AddTermCommand(CLI::App& app, TermOptions& options) {
  CLI::App* term = app.add_subcommand(
      "term",
      "Serial terminal on a COM port of the simulated machine: sends what it reads from "
      "standard input, line by line, and prints what arrives and the modem line states with "
      "the virtual milliseconds since the port was set up. The port's adapter carries the "
      "product identity. The machine's options (--seed, --preempt, --state) apply here too.");
  term->add_option("--port", options.port, "the COM port to open (default COM3, the first adapter)")
      ->type_name("COMn");
  term->add_option("--mode", options.mode,
                   "rate and format as BuildCommDCB reads them: \"BAUD,PARITY,DATA,STOP\" or "
                   "\"baud=B parity=P data=D stop=S\" (default \"115200,n,8,1\")")
      ->type_name("MODE");
  term->add_option("--wiring", options.wiring,
                   "what the adapter's serial line is wired to: loopback (a loopback plug: TXD "
                   "to RXD, RTS to CTS, DTR to DSR and DCD), null-modem (a second adapter, COM4, "
                   "on a null-modem cable) or scripted (a scripted peer); default loopback")
      ->type_name("KIND")
      ->check(CLI::IsMember({"loopback", "null-modem", "scripted"}));
  term->add_flag("--far-echo", options.far_echo,
                 "null-modem: an application opens the second adapter's port at the same mode "
                 "once the terminal is set up, and writes back what it reads");
  term->add_option("--peer-send", options.peer_send,
                   "scripted: text the peer sends once the terminal is set up")
      ->type_name("TEXT");
  term->add_option("--peer-lines", options.peer_lines,
                   "scripted: the peer's outputs that are on, as the port's inputs see them: a "
                   "comma-separated list of cts, dsr, dcd, ri (default none)")
      ->type_name("LIST");
  term->add_option("--quiet-ms", options.quiet_ms,
                   "after each input line, show what arrives until the line is quiet for N "
                   "virtual milliseconds (default 50)")
      ->type_name("N");
  return term;
}

// The returned function keeps a reference to `in`, so the stream must outlive it.
vxterm::TerminalInput LinesFrom(std::istream& in) {
  return [&in](std::string& piece) {
    if (!std::getline(in, piece)) return false;
    // std::getline drops the newline and sets eof only when the text ended without one: "a\nb"
    // comes out as "a\n" and then "b". Adding a newline every time would give the last piece one
    // it never had.
    if (!in.eof()) piece += '\n';
    return true;
  };
}

int RunTerm(const TermOptions& options, const vxterm::TerminalInput& input, const TextSink& out,
            const TextSink& err) {
  const bool null_modem = options.wiring == "null-modem";
  const bool scripted = options.wiring == "scripted";
  // The command line already checks the name; this test covers options filled in directly by a
  // caller.
  if (!null_modem && !scripted && options.wiring != "loopback") {
    err.Print("vxhost term: unknown wiring \"%s\" (loopback, null-modem, scripted)\n",
              options.wiring.c_str());
    return 2;
  }
  // Options that belong to another wiring are refused instead of being silently ignored.
  if (options.far_echo && !null_modem) {
    err.Print("vxhost term: --far-echo needs --wiring null-modem\n");
    return 2;
  }
  if ((!options.peer_send.empty() || !options.peer_lines.empty()) && !scripted) {
    err.Print("vxhost term: --peer-send and --peer-lines need --wiring scripted\n");
    return 2;
  }
  // Parsed for every wiring; the default empty text gives all lines off, so the value used in the
  // callback below is always present.
  std::optional<hardware::ModemInputs> peer_lines = ParsePeerLines(options.peer_lines);
  if (!peer_lines) {
    err.Print("vxhost term: bad --peer-lines \"%s\" (cts, dsr, dcd, ri)\n",
              options.peer_lines.c_str());
    return 2;
  }
  return RunOnBench(options.settings, options.state, err,
                    [&](rig::Rig& h) { return Serve(h, options, *peer_lines, input, out, err); });
}

}  // namespace vx::vxhost
