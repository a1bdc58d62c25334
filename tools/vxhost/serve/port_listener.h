// The network side of one served COM port, on the server's Asio thread: it accepts one client at
// a time (a second one is told the port is busy and closed), turns the client's Telnet stream into
// option answers and port work with the protocol engine, hands the work to the port's machine
// side, and writes what the machine side sends back. The Win32 surface is never called here.
#pragma once

#include <asio.hpp>
#include <memory>
#include <string>

#include "served_port.h"
#include "text_sink.h"

namespace vx::serve {

// Bytes and commands a client may have on their way to its port; a client with more commands
// queued floods the server and is closed, one with more bytes waits (its socket is not read).
inline constexpr size_t kMaxQueuedBytes = 64 * 1024;
inline constexpr size_t kMaxQueuedCommands = 1024;

class Connection;

class PortListener {
 public:
  // Binds and listens at `at`; throws asio::system_error when it cannot.
  PortListener(asio::io_context& io, const asio::ip::tcp::endpoint& at, ServedPort& port,
               const vxhost::TextSink& out);
  ~PortListener();
  asio::ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  // On the network thread.
  void Start();
  void Stop();

 private:
  friend class Connection;
  void Accept();
  void Refuse(asio::ip::tcp::socket socket);
  void Gone(const Connection* client);

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  ServedPort& port_;
  vxhost::TextSink out_;
  std::shared_ptr<Connection> client_;
};

}  // namespace vx::serve
