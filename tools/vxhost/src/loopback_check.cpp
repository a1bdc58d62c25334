/*
 * Sends one line through a COM port and compares what comes back. The port work runs in a spawned
 * machine context that fills the result through references, while the caller waits in Join and
 * builds the report afterwards. The first failure ends the transfer and becomes the report's
 * reason.
 */
#include "loopback_check.h"

#include <windows.h>

#include <cstdio>

#include "term/comm_port.h"

namespace vx::vxhost {

namespace {

// The check's settings: 115,200 baud 8N1 on the port's own handshake, reads that wait up to a
// second for the whole line, writes that take up to a second.
bool SetUp(HANDLE port, DCB& dcb, std::string& error) {
  // Read first, so that the DCB fields not assigned below, the handshake among them, keep the
  // port's values.
  if (!vxterm::ReadSettings(port, dcb, error)) return false;
  dcb.BaudRate = CBR_115200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  // The interval and per-byte time-outs stay zero, so a read ends when its full count has arrived
  // or after 1000 ms.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadTotalTimeoutConstant = 1000;
  timeouts.WriteTotalTimeoutConstant = 1000;
  return vxterm::ApplySettings(port, dcb, timeouts, error);
}

// The fraction is cut, not rounded. With 10,000 ticks to the millisecond, 25,347 ticks give 2 and
// 5347 / 10 = 534, printed as "2.534 ms".
std::string Milliseconds(machine::Ticks ticks) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld ms",
                static_cast<long long>(ticks / machine::kTicksPerMillisecond),
                static_cast<long long>(ticks % machine::kTicksPerMillisecond / 10));
  return text;
}

}  // namespace

LoopbackCheck RunLoopbackCheck(rig::Rig& rig, const std::string& port_name) {
  LoopbackCheck check;
  check.sent = kCheckLine;
  machine::Machine& m = rig.machine();
  std::string error;
  bool transferred = false;
  m.Join(m.Spawn("loopback check", [&] {
    HANDLE port = vxterm::OpenComPort(port_name, 0, error);
    if (port == INVALID_HANDLE_VALUE) return;
    DCB dcb;
    if (SetUp(port, dcb, error)) {
      transferred = true;
      const machine::Ticks start = m.Now();
      DWORD written = 0;
      if (!WriteFile(port, check.sent.data(), static_cast<DWORD>(check.sent.size()), &written,
                     nullptr)) {
        error = vxterm::CallFailed("WriteFile", GetLastError());
      }
      std::string buffer(check.sent.size(), '\0');
      while (error.empty() && check.received.size() < check.sent.size()) {
        DWORD got = 0;
        // Asks only for the bytes still missing: after 10 of the line's 23 the next request is for
        // 13, so `received` cannot outgrow `sent`.
        if (!ReadFile(port, buffer.data(),
                      static_cast<DWORD>(buffer.size() - check.received.size()), &got, nullptr)) {
          error = vxterm::CallFailed("ReadFile", GetLastError());
        } else if (got == 0) {
          // A read that times out succeeds with zero bytes; without an error set here the loop
          // would not end.
          error = "no more bytes came back within the read time-out of 1000 ms";
        }
        check.received.append(buffer.data(), got);
      }
      check.elapsed = m.Now() - start;
    }
    CloseHandle(port);
  }));
  check.passed = error.empty() && check.received == check.sent;
  check.report = "\nserial check on " + port_name +
                 " (product identity, loopback plug), 115200 baud, 8 data bits, no parity, 1 "
                 "stop bit:\n";
  if (transferred) {
    check.report += "  sent     " + vxterm::Quoted(check.sent.data(), check.sent.size()) + "\n";
    check.report += "  received " + vxterm::Quoted(check.received.data(), check.received.size()) +
                    " after " + Milliseconds(check.elapsed) + " of virtual time\n";
  }
  if (!error.empty()) check.report += "  failed: " + error + "\n";
  if (error.empty() && !check.passed) check.report += "  failed: the line came back changed\n";
  return check;
}

}  // namespace vx::vxhost
