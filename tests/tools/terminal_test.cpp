// vxhost term, scripted: standard input in, the terminal's text out, over a loopback plug, a
// null-modem cable to an echoing application and a scripted peer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "term_command.h"

namespace vx::vxhost {
namespace {

struct TermRun {
  int result = -1;
  std::string out, err;
  std::vector<std::string> lines;  // of `out`, without their newlines

  // The lines that start, after their time stamp, with `what` ("received", "lines", ...).
  std::vector<std::string> Stamped(const std::string& what) const {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      size_t at = line.find(" ms  ");
      if (at != std::string::npos && line.compare(at + 5, what.size(), what) == 0) {
        found.push_back(line.substr(at + 5));
      }
    }
    return found;
  }
  // The bytes of every "received" line, in order, as quoted.
  std::string Received() const {
    std::string bytes;
    for (const std::string& line : Stamped("received ")) {
      size_t open = line.find('"'), close = line.rfind('"');
      bytes += line.substr(open + 1, close - open - 1);
    }
    return bytes;
  }
  // The time stamp of the first line that contains `text`, or -1.
  long StampOf(const std::string& text) const {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return std::strtol(line.c_str(), nullptr, 10);
    }
    return -1;
  }
};

TermRun RunTerminalScript(TermOptions options, const std::string& input) {
  TermRun run;
  std::istringstream in(input);
  run.result =
      RunTerm(options, LinesFrom(in), TextSink::String(run.out), TextSink::String(run.err));
  std::istringstream text(run.out);
  for (std::string line; std::getline(text, line);) run.lines.push_back(line);
  return run;
}

TEST(Terminal, LoopbackPlugBringsBackEveryByteWithAllLinesOn) {
  TermOptions options;
  TermRun run = RunTerminalScript(options, "hello\nAT\r\nno newline");
  ASSERT_EQ(run.result, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_GE(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], "wiring: COM3 on a loopback plug");
  EXPECT_EQ(run.lines[1], "term: COM3 open, 115200 baud, 8 data bits, no parity, 1 stop bit");
  // The open raised DTR and RTS; the plug turns them into DSR and DCD, and CTS.
  EXPECT_EQ(run.Stamped("lines "),
            (std::vector<std::string>{"lines    CTS on, DSR on, DCD on, RI off"}));
  EXPECT_EQ(run.Stamped("sent "), (std::vector<std::string>{"sent     \"hello\\n\" (6 bytes)",
                                                            "sent     \"AT\\r\\n\" (4 bytes)",
                                                            "sent     \"no newline\" (10 bytes)"}));
  EXPECT_EQ(run.Received(), "hello\\nAT\\r\\nno newline");
  EXPECT_TRUE(run.Stamped("event ").empty()) << run.out;
  EXPECT_EQ(run.lines.back().rfind("term: COM3 closed after ", 0), 0u) << run.lines.back();
  EXPECT_NE(run.out.find(" ms; sent 20 bytes, received 20 bytes\n"), std::string::npos);
  // Six characters at 115,200 baud take 0.52 ms: they are back within the millisecond the bus
  // frames add, not after the 50 ms quiet time.
  const long sent = run.StampOf("sent     \"hello");
  const long back = run.StampOf("received \"h");
  EXPECT_GE(back, sent);
  EXPECT_LE(back, sent + 2);
}

TEST(Terminal, SameSeedSameText) {
  TermOptions options;
  options.settings.seed = 7;
  EXPECT_EQ(RunTerminalScript(options, "one\ntwo\n").out,
            RunTerminalScript(options, "one\ntwo\n").out);
}

// COM3 and COM4 on a null-modem cable: the lines are off until the far application opens COM4
// (its DTR is COM3's DSR and DCD, its RTS COM3's CTS), and what it echoes comes back.
TEST(Terminal, NullModemShowsTheFarOpenAsLineEventsAndCarriesTheEcho) {
  TermOptions options;
  options.wiring = "null-modem";
  options.far_echo = true;
  TermRun run = RunTerminalScript(options, "ping\n");
  ASSERT_EQ(run.result, 0) << run.out << run.err;
  EXPECT_EQ(run.lines[0],
            "wiring: COM3 and COM4 on a null-modem cable; an application on the far port echoes");
  std::vector<std::string> states = run.Stamped("lines ");
  ASSERT_GE(states.size(), 2u) << run.out;
  EXPECT_EQ(states.front(), "lines    CTS off, DSR off, DCD off, RI off");
  EXPECT_EQ(states.back(), "lines    CTS on, DSR on, DCD on, RI off") << run.out;
  std::string events;
  for (const std::string& e : run.Stamped("event ")) events += e + "\n";
  EXPECT_NE(events.find("CTS"), std::string::npos) << run.out;
  EXPECT_NE(events.find("DSR"), std::string::npos) << run.out;
  EXPECT_NE(events.find("RLSD"), std::string::npos) << run.out;
  EXPECT_EQ(events.find("RING"), std::string::npos) << run.out;
  // Every line state came before the input went out.
  EXPECT_LT(run.StampOf("event "), run.StampOf("sent "));
  EXPECT_EQ(run.Received(), "ping\\n");
}

TEST(Terminal, NullModemWithTheFarPortClosedCarriesNothingBack) {
  TermOptions options;
  options.wiring = "null-modem";
  TermRun run = RunTerminalScript(options, "ping\n");
  ASSERT_EQ(run.result, 0) << run.out << run.err;
  EXPECT_EQ(run.Received(), "");
  EXPECT_TRUE(run.Stamped("event ").empty()) << run.out;
  EXPECT_EQ(run.Stamped("lines "),
            (std::vector<std::string>{"lines    CTS off, DSR off, DCD off, RI off"}));
}

// A scripted peer at 9600 7E1: its lines as set, its text arriving, and what the terminal sent
// as the peer decoded it.
TEST(Terminal, ScriptedPeerSendsAndReceivesAtTheMode) {
  TermOptions options;
  options.wiring = "scripted";
  options.mode = "9600,e,7,1";
  options.peer_send = "OK\r\n";
  options.peer_lines = "dcd,ri";
  TermRun run = RunTerminalScript(options, "ATI\r\n");
  ASSERT_EQ(run.result, 0) << run.out << run.err;
  EXPECT_EQ(run.lines[1], "term: COM3 open, 9600 baud, 7 data bits, even parity, 1 stop bit");
  EXPECT_EQ(run.Stamped("lines "),
            (std::vector<std::string>{"lines    CTS off, DSR off, DCD on, RI on"}));
  EXPECT_EQ(run.Received(), "OK\\r\\n");
  EXPECT_EQ(run.lines.back(), "peer received \"ATI\\r\\n\"");
  // The peer starts once the terminal has shown its lines; four characters of 10 bits at 9600
  // baud take 4.17 ms on the wire before the last arrives.
  const long start = run.StampOf("  lines ");
  long last = -1;
  for (const std::string& line : run.lines) {
    if (line.find("  received ") != std::string::npos) {
      last = std::strtol(line.c_str(), nullptr, 10);
    }
  }
  EXPECT_GE(last - start, 4);
  EXPECT_LE(last - start, 6);
}

TEST(Terminal, BadModeOrPortOrPeerLinesFail) {
  TermOptions bad_mode;
  bad_mode.mode = "115200,8,N,1";  // parity before data bits
  TermRun run = RunTerminalScript(bad_mode, "x\n");
  EXPECT_EQ(run.result, 1);
  EXPECT_NE(run.out.find("term: COM3: BuildCommDCBA failed with error 87"), std::string::npos)
      << run.out;

  TermOptions bad_port;
  bad_port.port = "COM9";
  run = RunTerminalScript(bad_port, "x\n");
  EXPECT_EQ(run.result, 1);
  EXPECT_NE(run.out.find("term: COM9: CreateFileA failed with error 2"), std::string::npos)
      << run.out;

  // Options of another wiring than the one chosen are refused, as is an unknown wiring.
  const struct {
    const char* wiring;
    bool far_echo;
    const char* peer_send;
    const char* error;
  } refused[] = {
      {"loopback", true, "", "--far-echo needs --wiring null-modem"},
      {"null-modem", false, "OK", "--peer-send and --peer-lines need --wiring scripted"},
      {"serial", false, "", "unknown wiring \"serial\""},
  };
  for (const auto& c : refused) {
    TermOptions options;
    options.wiring = c.wiring;
    options.far_echo = c.far_echo;
    options.peer_send = c.peer_send;
    run = RunTerminalScript(options, "x\n");
    EXPECT_EQ(run.result, 2) << c.error;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << c.error;
  }

  TermOptions bad_lines;
  bad_lines.wiring = "scripted";
  bad_lines.peer_lines = "cts,rts";
  run = RunTerminalScript(bad_lines, "");
  EXPECT_EQ(run.result, 2);
  EXPECT_NE(run.err.find("bad --peer-lines \"cts,rts\""), std::string::npos) << run.err;
}

}  // namespace
}  // namespace vx::vxhost
