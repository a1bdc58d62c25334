// What the machine side of the COM-port server may do to a network client. The network side
// implements it; every call is safe from any thread (it hands the work to the network thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vx::serve {

class ClientLink {
 public:
  virtual ~ClientLink() = default;
  // Sends bytes, already Telnet-encoded, to the client.
  virtual void Send(std::vector<uint8_t> bytes) = 0;
  // Ends the client's session; `reason` is printed.
  virtual void Close(std::string reason) = 0;
  // The port carried out a command, or took `data_bytes` of data: the client may send more.
  virtual void Done(size_t data_bytes, bool command) = 0;
  // True once the session is ending: work still queued for it is dropped.
  virtual bool closing() const = 0;
  // Bytes sent but not yet taken by the client's socket.
  virtual size_t backlog() const = 0;
  // The client's address, for messages.
  virtual const std::string& peer() const = 0;
};

}  // namespace vx::serve
