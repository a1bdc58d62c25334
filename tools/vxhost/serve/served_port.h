// The machine side of one served COM port: a context of the simulated machine (an application
// thread) that opens the port for a network client, writes the client's data, carries out its
// COM-port commands through the Win32 API, and a second context per client that reads the port and
// waits for its line events. Work arrives from the network thread through Machine::Post and is
// carried out in the order it came; nothing here runs on the network thread.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client_link.h"
#include "machine/machine.h"
#include "rfc2217/client_protocol.h"
#include "rfc2217/com_port_control.h"
#include "text_sink.h"
#include "win32_serial_line.h"

namespace vx::serve {

// Bytes the receive context keeps at most on their way to a client that does not read: beyond
// it, it stops reading the port (the driver's input flow control then holds the far end).
inline constexpr size_t kMaxClientBacklog = 64 * 1024;

class ServedPort {
 public:
  // `describe_line`, when set, reports the line as the chip sees it; the port prints it whenever
  // it changes after an open, a command or a close.
  ServedPort(machine::Machine& machine, std::string port_name, const vxhost::TextSink& out,
             std::function<std::string()> describe_line);
  ~ServedPort();
  ServedPort(const ServedPort&) = delete;
  ServedPort& operator=(const ServedPort&) = delete;

  const std::string& port_name() const { return port_name_; }

  // From the network thread. A new client: the port opens for it.
  void Open(std::shared_ptr<ClientLink> link);
  // The client's next work.
  void Deliver(std::shared_ptr<ClientLink> link, rfc2217::PortWork work);
  // The client is gone: the port closes.
  void Close(std::shared_ptr<ClientLink> link);
  // The server stops: the port's context ends once the work before this is done.
  void Shutdown();

  // From the main context: starts the port's context, and waits for its end after Shutdown.
  void Start();
  void Join();

 private:
  struct Item {
    enum class Kind { kOpen, kWork, kClose, kShutdown };
    Kind kind = Kind::kWork;
    std::shared_ptr<ClientLink> link;
    rfc2217::PortWork work;
  };
  struct Session;

  void Post(Item item);
  void Run();
  void OpenSession(const std::shared_ptr<ClientLink>& link);
  void CloseSession();
  void Carry(const rfc2217::PortWork& work);
  bool WriteAll(const std::vector<uint8_t>& data);
  void DropDataBeforeTransmitPurge();
  void Receive(Session& s);
  void ReportLine();

  machine::Machine& machine_;
  std::string port_name_;
  vxhost::TextSink out_;
  std::function<std::string()> describe_line_;
  std::string last_line_;
  std::optional<machine::ContextId> context_;
  std::deque<Item> inbox_;  // touched only by the machine's contexts and scheduler
  std::unique_ptr<Session> session_;
};

}  // namespace vx::serve
