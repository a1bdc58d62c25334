#include "served_port.h"

#include <algorithm>
#include <utility>

namespace vx::serve {

namespace {

constexpr DWORD kLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR;
// Data of one client written in one request at most (consecutive pieces are joined up to it).
constexpr size_t kWriteChunk = 16 * 1024;
// How often a pending write looks whether its client left, and a receive context that does not
// read (the client suspended the flow or does not take its data) looks whether it may again.
constexpr DWORD kPollMs = 10;
// How often a port that shows its line looks at it while it has no work.
constexpr machine::Ticks kLineLookInterval = 20 * machine::kTicksPerMillisecond;
constexpr char kSignature[] = "vxhost simulated COM port";

std::string Error(const char* call, DWORD error) {
  return std::string(call) + " failed with error " + std::to_string(error);
}

}  // namespace

struct ServedPort::Session {
  explicit Session(HANDLE handle)
      : port(handle),
        line(handle),
        control(line, kSignature),
        write_done(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        stop(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Session() {
    CloseHandle(stop);
    CloseHandle(write_done);
    CloseHandle(port);
  }
  std::shared_ptr<ClientLink> link;
  HANDLE port;
  Win32SerialLine line;
  rfc2217::ComPortControl control;
  HANDLE write_done;
  HANDLE stop;
  std::optional<machine::ContextId> receiver;
};

ServedPort::ServedPort(machine::Machine& machine, std::string port_name,
                       const vxhost::TextSink& out, std::function<std::string()> describe_line)
    : machine_(machine),
      port_name_(std::move(port_name)),
      out_(out),
      describe_line_(std::move(describe_line)) {}

ServedPort::~ServedPort() {
  // A session still open here belongs to a machine that stopped (a bug check unwound the port's
  // context): its handles died with the machine and cannot be closed through it.
  static_cast<void>(session_.release());
}

void ServedPort::Post(Item item) {
  // The posted work runs inside the machine's scheduler, which owns the inbox.
  machine_.Post([this, item = std::move(item)]() mutable { inbox_.push_back(std::move(item)); });
}

void ServedPort::Open(std::shared_ptr<ClientLink> link) {
  Post(Item{Item::Kind::kOpen, std::move(link), {}});
}

void ServedPort::Deliver(std::shared_ptr<ClientLink> link, rfc2217::PortWork work) {
  Post(Item{Item::Kind::kWork, std::move(link), std::move(work)});
}

void ServedPort::Close(std::shared_ptr<ClientLink> link) {
  Post(Item{Item::Kind::kClose, std::move(link), {}});
}

void ServedPort::Shutdown() { Post(Item{Item::Kind::kShutdown, nullptr, {}}); }

void ServedPort::Start() {
  context_ = machine_.Spawn(port_name_ + " server", [this] { Run(); });
}

void ServedPort::Join() {
  if (context_) machine_.Join(*context_);
  context_.reset();
}

void ServedPort::Run() {
  for (;;) {
    // Requests the driver sends on asynchronously (DTR and RTS on some chips) reach the chip
    // after their command is answered: a port that shows its line looks again while idle.
    if (!machine_.WaitUntil([this] { return !inbox_.empty(); },
                            describe_line_ ? kLineLookInterval : machine::kInfinite,
                            "serve inbox")) {
      ReportLine();
      continue;
    }
    Item item = std::move(inbox_.front());
    inbox_.pop_front();
    const bool current = session_ && item.link == session_->link;
    switch (item.kind) {
      case Item::Kind::kOpen:
        OpenSession(item.link);
        break;
      case Item::Kind::kWork:
        if (!current || item.link->closing()) {
          const bool data = item.work.kind == rfc2217::PortWork::Kind::kData;
          item.link->Done(data ? item.work.bytes.size() : 0,
                          item.work.kind == rfc2217::PortWork::Kind::kCommand);
          break;
        }
        // Data that follows at once goes out in the same request.
        while (item.work.kind == rfc2217::PortWork::Kind::kData && !inbox_.empty() &&
               inbox_.front().kind == Item::Kind::kWork && inbox_.front().link == item.link &&
               inbox_.front().work.kind == rfc2217::PortWork::Kind::kData &&
               item.work.bytes.size() + inbox_.front().work.bytes.size() <= kWriteChunk) {
          std::vector<uint8_t>& next = inbox_.front().work.bytes;
          item.work.bytes.insert(item.work.bytes.end(), next.begin(), next.end());
          inbox_.pop_front();
        }
        Carry(item.work);
        break;
      case Item::Kind::kClose:
        if (current) CloseSession();
        break;
      case Item::Kind::kShutdown:
        if (session_) CloseSession();
        return;
    }
  }
}

void ServedPort::OpenSession(const std::shared_ptr<ClientLink>& link) {
  const std::string path = "\\\\.\\" + port_name_;
  HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const std::string reason =
        "cannot open " + port_name_ + ": " + Error("CreateFileA", GetLastError());
    std::string text = "vxhost: " + reason + "\r\n";
    link->Send(std::vector<uint8_t>(text.begin(), text.end()));
    link->Close(reason);
    return;
  }
  // Reads return what has arrived at once, or wait up to a second for the first character.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = 1000;
  const bool set = SetCommTimeouts(port, &timeouts) && SetCommMask(port, kLineEvents);
  const DWORD error = GetLastError();
  session_ = std::make_unique<Session>(port);
  session_->link = link;
  if (!set) {
    link->Close("cannot set up " + port_name_ + ": " + Error("SetCommTimeouts/SetCommMask", error));
    CloseSession();
    return;
  }
  out_.Print("%s: client %s connected, port open\n", port_name_.c_str(), link->peer().c_str());
  Session* s = session_.get();
  s->receiver = machine_.Spawn(port_name_ + " receive", [this, s] { Receive(*s); });
  ReportLine();
}

void ServedPort::CloseSession() {
  Session& s = *session_;
  if (s.receiver) {
    SetEvent(s.stop);
    machine_.Join(*s.receiver);
  }
  const std::string peer = s.link->peer();
  session_.reset();  // closes the port: the driver's close path runs
  out_.Print("%s: client %s gone, port closed\n", port_name_.c_str(), peer.c_str());
  ReportLine();
}

void ServedPort::Carry(const rfc2217::PortWork& work) {
  Session& s = *session_;
  std::vector<uint8_t> answer;
  switch (work.kind) {
    case rfc2217::PortWork::Kind::kData:
      if (!WriteAll(work.bytes)) {
        s.link->Close("writing " + port_name_ + ": " + Error("WriteFile", GetLastError()));
      }
      s.link->Done(work.bytes.size(), false);
      return;
    case rfc2217::PortWork::Kind::kAgreed:
      s.control.Notify(true, answer);
      break;
    case rfc2217::PortWork::Kind::kCommand:
      if (!s.control.Handle(work.command, work.bytes, answer)) {
        s.link->Close("malformed COM-port command " + std::to_string(work.command));
      }
      s.link->Done(0, true);
      ReportLine();
      break;
  }
  if (!answer.empty()) s.link->Send(std::move(answer));
}

bool ServedPort::WriteAll(const std::vector<uint8_t>& data) {
  Session& s = *session_;
  OVERLAPPED overlapped{};
  overlapped.hEvent = s.write_done;
  ResetEvent(s.write_done);
  DWORD written = 0;
  if (WriteFile(s.port, data.data(), static_cast<DWORD>(data.size()), &written, &overlapped)) {
    return true;
  }
  if (GetLastError() != ERROR_IO_PENDING) return false;
  // Commands that come while the write is under way are carried out meanwhile, as on a port
  // whose transmit buffer drains (a purge or a change of flow control may be what ends a write
  // held by flow control); a write still held when its client leaves is cancelled.
  while (WaitForSingleObject(s.write_done, kPollMs) == WAIT_TIMEOUT) {
    if (s.link->closing()) {
      CancelIo(s.port);
      break;
    }
    DropDataBeforeTransmitPurge();
    while (!inbox_.empty() && inbox_.front().kind == Item::Kind::kWork &&
           inbox_.front().link == s.link &&
           inbox_.front().work.kind == rfc2217::PortWork::Kind::kCommand) {
      const Item command = std::move(inbox_.front());
      inbox_.pop_front();
      Carry(command.work);
    }
  }
  // A transmit purge aborts the write (PURGE_TXABORT): the data it dropped count as taken.
  if (!GetOverlappedResult(s.port, &overlapped, &written, TRUE)) {
    return s.link->closing() || GetLastError() == ERROR_OPERATION_ABORTED;
  }
  return true;
}

void ServedPort::DropDataBeforeTransmitPurge() {
  Session& s = *session_;
  auto purge = std::find_if(inbox_.begin(), inbox_.end(), [&](const Item& item) {
    return item.kind == Item::Kind::kWork && item.link == s.link &&
           item.work.kind == rfc2217::PortWork::Kind::kCommand &&
           item.work.command == rfc2217::kPurgeData && item.work.bytes.size() == 1 &&
           (item.work.bytes[0] & 2) != 0;
  });
  if (purge == inbox_.end()) return;
  // The client's data queued before the purge is the server's transmit buffer.
  for (auto i = inbox_.begin(); i != purge;) {
    if (i->kind == Item::Kind::kWork && i->link == s.link &&
        i->work.kind == rfc2217::PortWork::Kind::kData) {
      s.link->Done(i->work.bytes.size(), false);
      i = inbox_.erase(i);
    } else {
      ++i;
    }
  }
}

void ServedPort::Receive(Session& s) {
  HANDLE read_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE event_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED read_ov{}, event_ov{};
  read_ov.hEvent = read_done;
  event_ov.hEvent = event_done;
  bool reading = false, waiting = false;
  DWORD events = 0;
  uint8_t buffer[4096];
  std::string failure;
  auto forward = [&](DWORD got) {
    if (got == 0) return;
    std::vector<uint8_t> bytes;
    rfc2217::AppendEscapedData(std::span(buffer, got), bytes);
    s.link->Send(std::move(bytes));
  };
  auto notify = [&] {
    std::vector<uint8_t> bytes;
    s.control.Notify(false, bytes);
    if (!bytes.empty()) s.link->Send(std::move(bytes));
  };
  for (;;) {
    const bool may_read = !s.control.suspended() && s.link->backlog() < kMaxClientBacklog;
    if (may_read && !reading) {
      ResetEvent(read_done);
      DWORD got = 0;
      if (ReadFile(s.port, buffer, sizeof buffer, &got, &read_ov)) {
        forward(got);
        continue;
      }
      if (GetLastError() != ERROR_IO_PENDING) {
        failure = Error("ReadFile", GetLastError());
        break;
      }
      reading = true;
    }
    if (!waiting) {
      ResetEvent(event_done);
      if (WaitCommEvent(s.port, &events, &event_ov)) {
        notify();
        continue;
      }
      if (GetLastError() != ERROR_IO_PENDING) {
        failure = Error("WaitCommEvent", GetLastError());
        break;
      }
      waiting = true;
    }
    const HANDLE handles[3] = {s.stop, event_done, read_done};
    const DWORD r =
        WaitForMultipleObjects(reading ? 3 : 2, handles, FALSE, reading ? INFINITE : kPollMs);
    DWORD got = 0;
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_OBJECT_0 + 1) {
      waiting = false;
      if (!GetOverlappedResult(s.port, &event_ov, &got, FALSE)) {
        failure = Error("WaitCommEvent", GetLastError());
        break;
      }
      notify();
    } else if (r == WAIT_OBJECT_0 + 2) {
      reading = false;
      if (!GetOverlappedResult(s.port, &read_ov, &got, FALSE)) {
        failure = Error("ReadFile", GetLastError());
        break;
      }
      forward(got);
    }
  }
  // The pending requests write into this frame until they end.
  if (reading || waiting) {
    CancelIo(s.port);
    DWORD unused = 0;
    if (reading) GetOverlappedResult(s.port, &read_ov, &unused, TRUE);
    if (waiting) GetOverlappedResult(s.port, &event_ov, &unused, TRUE);
  }
  CloseHandle(read_done);
  CloseHandle(event_done);
  if (!failure.empty()) s.link->Close("reading " + port_name_ + ": " + failure);
}

void ServedPort::ReportLine() {
  if (!describe_line_) return;
  std::string line = describe_line_();
  if (line == last_line_) return;
  last_line_ = line;
  out_.Print("%s line: %s\n", port_name_.c_str(), line.c_str());
}

}  // namespace vx::serve
