/*
 * Drives one overlapped port handle from a single thread, so reads, writes and a standing wait for
 * line events can share it. Opening prints the first line states and starts that wait; each piece
 * of input is then written and followed by a listening spell that alternates short reads with a
 * glance at the wait's event. A failure prints a line and travels up as false to the exit code,
 * leaving the session's destructor to close the port.
 */
#include "terminal.h"

#include <cstdio>

#include "comm_port.h"

namespace vxterm {

namespace {

// A read waits at most this long for its first character; one that finds characters waiting
// returns at once.
constexpr DWORD kReadSliceMs = 10;
// Received characters are left out of the mask because Listen finds them by reading.
constexpr DWORD kLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR;

// One overlapped request with its own manual-reset event.
struct Pending {
  Pending() { overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~Pending() {
    if (overlapped.hEvent != nullptr) CloseHandle(overlapped.hEvent);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  OVERLAPPED overlapped{};
};

class Session {
 public:
  Session(const TerminalSettings& settings, const TerminalOutput& output)
      : settings_(settings), output_(output) {}
  ~Session() { Shut(); }

  bool Open() {
    std::string error;
    port_ = OpenComPort(settings_.port, FILE_FLAG_OVERLAPPED, error);
    DCB dcb;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0xFFFFFFFFu;
    timeouts.ReadTotalTimeoutMultiplier = 0xFFFFFFFFu;
    timeouts.ReadTotalTimeoutConstant = kReadSliceMs;
    if (port_ == INVALID_HANDLE_VALUE || !ModeSettings(port_, settings_.mode, dcb, error) ||
        !ApplySettings(port_, dcb, timeouts, error)) {
      return Fail(error);
    }
    if (!SetCommMask(port_, kLineEvents)) return Fail(CallFailed("SetCommMask", GetLastError()));
    start_ = GetTickCount();
    Say("term: " + settings_.port + " open, " + DescribeSettings(dcb) + "\n");
    if (!ShowLines()) return false;
    return ArmWait();
  }

  bool Send(const std::string& piece) {
    DWORD sent = 0;
    if (!Await(write_, sent, [&](OVERLAPPED* o) {
          return WriteFile(port_, piece.data(), static_cast<DWORD>(piece.size()), &sent, o);
        })) {
      return Fail(CallFailed("WriteFile", GetLastError()));
    }
    sent_ += sent;
    Stamped("sent     " + Quoted(piece.data(), sent) + Count(sent));
    return true;
  }

  // Shows what arrives until the line is quiet for the settings' time.
  bool Listen() {
    DWORD last = GetTickCount();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms. A quiet time of 0 skips the loop, so nothing is read.
    while (GetTickCount() - last < settings_.quiet_ms) {
      char buffer[256];
      DWORD got = 0;
      if (!Await(read_, got,
                 [&](OVERLAPPED* o) { return ReadFile(port_, buffer, sizeof buffer, &got, o); })) {
        return Fail(CallFailed("ReadFile", GetLastError()));
      }
      if (got > 0) {
        received_ += got;
        Stamped("received " + Quoted(buffer, got) + Count(got));
        last = GetTickCount();
      }
      // The zero timeout makes this a poll between reads. The mask is shown before ArmWait runs,
      // because ArmWait clears events_ for the next request.
      if (waiting_ && WaitForSingleObject(wait_.overlapped.hEvent, 0) == WAIT_OBJECT_0) {
        DWORD unused = 0;
        if (!GetOverlappedResult(port_, &wait_.overlapped, &unused, FALSE)) {
          return Fail(CallFailed("WaitCommEvent", GetLastError()));
        }
        waiting_ = false;
        if (!ShowEvents(events_) || !ArmWait()) return false;
        last = GetTickCount();
      }
    }
    return true;
  }

  void Close() {
    Shut();
    Say("term: " + settings_.port + " closed after " + Number(GetTickCount() - start_) +
        " ms; sent " + Number(sent_) + " bytes, received " + Number(received_) + " bytes\n");
  }

 private:
  // Ends the wait for line events (its request writes into wait_ until it completes) and closes
  // the port.
  void Shut() {
    // Lets a second call return early: after Close, the destructor comes through here again.
    if (port_ == INVALID_HANDLE_VALUE) return;
    if (waiting_) {
      // Cancelling only asks for an end; the blocking GetOverlappedResult holds until the request
      // has finished with events_ and wait_. Its result is ignored, since a cancelled request
      // reports failure.
      CancelIo(port_);
      DWORD unused = 0;
      GetOverlappedResult(port_, &wait_.overlapped, &unused, TRUE);
      waiting_ = false;
    }
    CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
  }

  // Runs one request to its end, blocking. If start completes at once, done holds what start
  // itself stored, so callers hand the same variable to both; if it is pending,
  // GetOverlappedResult fills it. On false, the last error is still there for the caller to
  // report.
  template <class Start>
  bool Await(Pending& request, DWORD& done, Start start) {
    ResetEvent(request.overlapped.hEvent);
    if (start(&request.overlapped)) return true;
    if (GetLastError() != ERROR_IO_PENDING) return false;
    return GetOverlappedResult(port_, &request.overlapped, &done, TRUE) != FALSE;
  }

  // Starts a wait for the next line event; one that completes at once is shown at once.
  bool ArmWait() {
    // Leaves only with a request pending or on a failure, so events that complete at once are
    // shown one after another before it returns.
    for (;;) {
      ResetEvent(wait_.overlapped.hEvent);
      events_ = 0;
      if (!WaitCommEvent(port_, &events_, &wait_.overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING) {
          return Fail(CallFailed("WaitCommEvent", GetLastError()));
        }
        waiting_ = true;
        return true;
      }
      if (!ShowEvents(events_)) return false;
    }
  }

  bool ShowEvents(DWORD events) {
    Stamped("event    " + DescribeEvents(events));
    if ((events & (EV_ERR | EV_BREAK)) != 0) {
      DWORD errors = 0;
      COMSTAT status{};
      if (!ClearCommError(port_, &errors, &status)) {
        return Fail(CallFailed("ClearCommError", GetLastError()));
      }
      Stamped("errors   " + DescribeErrors(errors));
    }
    return ShowLines();
  }

  bool ShowLines() {
    DWORD status = 0;
    if (!GetCommModemStatus(port_, &status)) {
      return Fail(CallFailed("GetCommModemStatus", GetLastError()));
    }
    Stamped("lines    " + DescribeModemStatus(status));
    return true;
  }

  static std::string Number(unsigned long value) { return std::to_string(value); }
  static std::string Count(DWORD bytes) {
    return bytes == 1 ? " (1 byte)" : " (" + Number(bytes) + " bytes)";
  }

  void Stamped(const std::string& text) {
    char stamp[24];
    // Pads the time to eight places, so 1234 gets four leading spaces. Ten digits, the most a
    // DWORD needs, still fit the buffer.
    std::snprintf(stamp, sizeof stamp, "%8lu ms  ",
                  static_cast<unsigned long>(GetTickCount() - start_));
    Say(stamp + text + "\n");
  }
  void Say(const std::string& line) { output_(line); }
  bool Fail(const std::string& error) {
    Say("term: " + settings_.port + ": " + error + "\n");
    return false;
  }

  // Both are held by reference and must outlive the session.
  const TerminalSettings& settings_;
  const TerminalOutput& output_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
  Pending read_, write_, wait_;
  // The system writes here while a wait is pending, so it has to outlast the call that started the
  // wait.
  DWORD events_ = 0;
  bool waiting_ = false;
  DWORD start_ = 0;
  unsigned long sent_ = 0, received_ = 0;
};

}  // namespace

int RunTerminal(const TerminalSettings& settings, const TerminalInput& input,
                const TerminalOutput& output) {
  Session session(settings, output);
  if (!session.Open()) return 1;
  if (settings.opened) settings.opened();
  if (!session.Listen()) return 1;
  std::string piece;
  while (input(piece)) {
    if (!session.Send(piece) || !session.Listen()) return 1;
  }
  session.Close();
  return 0;
}

}  // namespace vxterm
