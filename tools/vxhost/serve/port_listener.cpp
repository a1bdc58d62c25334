/*
 * Serves one TCP client at a time for a COM port. The acceptor waits again after each connection
 * until it is closed; it starts a session when client_ is empty and otherwise sends a refusal. A
 * session passes the bytes it reads through the protocol engine, queues the engine's replies for
 * the socket and delivers the resulting work to the port. The port's side changes only atomic
 * counters directly and posts the rest, so the pause flag and the output queue stay on the network
 * thread. Ending a session frees the slot for the next client.
 */
#include "port_listener.h"

#include <atomic>
#include <deque>

#include "rfc2217/client_protocol.h"

namespace vx::serve {

// One client's session, on the network thread except for the ClientLink calls.
class Connection : public ClientLink, public std::enable_shared_from_this<Connection> {
 public:
  // shared_from_this() needs a shared_ptr that already owns the object, so the constructor starts
  // nothing asynchronous; Start() does that afterwards.
  Connection(PortListener& listener, asio::ip::tcp::socket socket)
      : listener_(listener), io_(listener.io_), socket_(std::move(socket)) {
    asio::error_code ec;
    const asio::ip::tcp::endpoint remote = socket_.remote_endpoint(ec);
    peer_ = ec ? "(unknown)" : remote.address().to_string() + ":" + std::to_string(remote.port());
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  }

  void Start() {
    std::vector<uint8_t> opening;
    protocol_.Open(opening);
    Queue(std::move(opening));
    // Posted before the first read, so the port's inbox holds the open ahead of any work that
    // Received() delivers.
    listener_.port_.Open(shared_from_this());
    Read();
  }

  // ---- ClientLink, any thread ----
  void Send(std::vector<uint8_t> bytes) override {
    asio::post(io_, [self = shared_from_this(), bytes = std::move(bytes)]() mutable {
      self->Queue(std::move(bytes));
    });
  }
  void Close(std::string reason) override {
    asio::post(io_, [self = shared_from_this(), reason = std::move(reason)] { self->End(reason); });
  }
  void Done(size_t data_bytes, bool command) override {
    // The counter drops on the caller's thread before the handler is posted. A pause that
    // Received() is just setting is therefore visible when the handler runs, and reading cannot
    // stay stopped.
    queued_bytes_ -= data_bytes;
    if (command) --queued_commands_;
    if (data_bytes > 0) {
      asio::post(io_, [self = shared_from_this()] {
        if (self->paused_ && self->queued_bytes_ < kMaxQueuedBytes) {
          self->paused_ = false;
          self->Read();
        }
      });
    }
  }
  bool closing() const override { return closing_; }
  size_t backlog() const override { return backlog_; }
  const std::string& peer() const override { return peer_; }

  // ---- network thread ----
  // Ends the session: the socket closes and the port closes after the work already queued.
  void End(const std::string& reason) {
    // Only the first call gets through; handlers that fail because the socket was closed arrive
    // here again and return.
    if (closing_.exchange(true)) return;
    if (!reason.empty()) {
      listener_.out_.Print("%s: client %s: %s\n", listener_.port_.port_name().c_str(),
                           peer_.c_str(), reason.c_str());
    }
    asio::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    // The close is posted before Gone() frees the slot, so the next client's open queues behind
    // it. Gone() may drop the listener's reference; the caller must hold its own.
    listener_.port_.Close(shared_from_this());
    listener_.Gone(this);
  }

 private:
  void Read() {
    if (closing_) return;
    socket_.async_read_some(asio::buffer(input_),
                            [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                              self->Received(ec, n);
                            });
  }

  void Received(const asio::error_code& ec, size_t n) {
    if (closing_) return;
    if (ec) {
      // An orderly disconnect passes an empty reason, which End() does not print.
      End(ec == asio::error::eof ? "" : ec.message());
      return;
    }
    std::vector<uint8_t> reply;
    std::vector<rfc2217::PortWork> work;
    const bool ok = protocol_.Receive(std::span(input_.data(), n), reply, work);
    if (!reply.empty()) Queue(std::move(reply));
    for (rfc2217::PortWork& w : work) {
      // Counted before Deliver(), since Done() may subtract at once on another thread and the
      // unsigned counter would wrap. With 1024 commands outstanding, the next one ends the session
      // and the rest of the batch is dropped.
      if (w.kind == rfc2217::PortWork::Kind::kCommand && ++queued_commands_ > kMaxQueuedCommands) {
        End("more than " + std::to_string(kMaxQueuedCommands) + " commands queued");
        return;
      }
      // The factor is 0 for anything but data. The size must be read before `w` is moved from.
      queued_bytes_ += w.bytes.size() * (w.kind == rfc2217::PortWork::Kind::kData);
      listener_.port_.Deliver(shared_from_this(), std::move(w));
    }
    if (!ok) {
      End(protocol_.error());
      return;
    }
    // Checked after delivery, so the total can pass the limit: 65,000 bytes waiting plus 1,000 new
    // ones make 66,000, and only then does reading pause.
    if (queued_bytes_ >= kMaxQueuedBytes) {
      paused_ = true;  // Done() reads again once the port has taken the data
      return;
    }
    Read();
  }

  void Queue(std::vector<uint8_t> bytes) {
    if (closing_ || bytes.empty()) return;
    backlog_ += bytes.size();
    output_.push_back(std::move(bytes));
    // The front buffer stays in the deque until its write completes, so a size of 1 means no write
    // is running. This keeps writes from overlapping and their bytes in order.
    if (output_.size() == 1) Write();
  }

  void Write() {
    asio::async_write(socket_, asio::buffer(output_.front()),
                      [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                        self->backlog_ -= n;
                        self->output_.pop_front();
                        if (ec) {
                          self->End(ec.message());
                          return;
                        }
                        if (!self->output_.empty()) self->Write();
                      });
  }

  PortListener& listener_;
  asio::io_context& io_;
  asio::ip::tcp::socket socket_;
  std::string peer_;
  rfc2217::ClientProtocol protocol_;
  std::array<uint8_t, 4096> input_{};
  std::deque<std::vector<uint8_t>> output_;
  bool paused_ = false;
  std::atomic<bool> closing_{false};
  std::atomic<size_t> backlog_{0};
  std::atomic<size_t> queued_bytes_{0};
  std::atomic<size_t> queued_commands_{0};
};

PortListener::PortListener(asio::io_context& io, const asio::ip::tcp::endpoint& at,
                           ServedPort& port, const vxhost::TextSink& out)
    : io_(io), acceptor_(io, at), port_(port), out_(out) {}

PortListener::~PortListener() = default;

void PortListener::Start() { Accept(); }

void PortListener::Stop() {
  asio::error_code ec;
  acceptor_.close(ec);
  // The copy keeps the connection alive through its End, which drops client_.
  if (std::shared_ptr<Connection> client = client_) client->End("server stopping");
}

void PortListener::Accept() {
  acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    // Closing the acceptor ends the chain here. The second test catches a connection that had
    // completed before the close; its socket closes as it goes out of scope.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
      if (client_) {
        Refuse(std::move(socket));
      } else {
        client_ = std::make_shared<Connection>(*this, std::move(socket));
        client_->Start();
      }
    }
    Accept();
  });
}

void PortListener::Refuse(asio::ip::tcp::socket socket) {
  auto refused = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
  auto text = std::make_shared<std::string>("vxhost: " + port_.port_name() +
                                            " is in use by another client\r\n");
  asio::error_code ec;
  const asio::ip::tcp::endpoint remote = refused->remote_endpoint(ec);
  out_.Print("%s: client %s refused: the port is in use\n", port_.port_name().c_str(),
             ec ? "(unknown)"
                : (remote.address().to_string() + ":" + std::to_string(remote.port())).c_str());
  // The handler's copies keep the socket and the text alive until the write ends.
  asio::async_write(*refused, asio::buffer(*text),
                    [refused, text](const asio::error_code&, size_t) {
                      asio::error_code ignored;
                      refused->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                      refused->close(ignored);
                    });
}

void PortListener::Gone(const Connection* client) {
  if (client_.get() == client) client_.reset();
}

}  // namespace vx::serve
