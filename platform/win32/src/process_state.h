// The application side of one machine: the handle table, each context's last error, the
// identities contexts run with and the message-box log.
#pragma once

#include <deque>
#include <map>
#include <memory>

#include "io/user_io.h"
#include "kernel/pool_quota.h"
#include "machine/machine.h"
#include "win32/message_box.h"
#include "win32/types.h"

namespace vx::win32::detail {

struct HandleObject {
  virtual ~HandleObject() = default;
};

struct EventObject : HandleObject {
  EventObject(bool manual_reset, bool initial)
      : manual_reset(manual_reset),
        event(manual_reset ? machine::Event::Kind::kNotification
                           : machine::Event::Kind::kSynchronization,
              initial) {}
  const bool manual_reset;  // else a satisfied wait resets it
  machine::Event event;
};

struct FileHandle : HandleObject {
  io::UserFileRef file;
  bool overlapped = false;
  // Signalled when one of the file's requests completes; reset when one starts.
  machine::Event signal{machine::Event::Kind::kNotification, false};
  // Requests on a handle opened without FILE_FLAG_OVERLAPPED run one at a time.
  machine::Mutex serial;
};

class Process {
 public:
  explicit Process(machine::Machine& machine);

  HANDLE Insert(std::shared_ptr<HandleObject> object);
  template <class T>
  std::shared_ptr<T> Get(HANDLE handle) const {
    auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
    return it == handles_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  std::shared_ptr<HandleObject> Remove(HANDLE handle);
  size_t HandleCount() const { return handles_.size(); }

  DWORD& LastError() { return last_error_[machine_.CurrentContext()]; }

  const kernel::ProcessId id;  // the kernel's process (pool quota)

  io::CallerIdentity default_identity = io::CallerIdentity::kUser;
  std::map<machine::ContextId, io::CallerIdentity> identities;
  std::vector<MessageBoxRecord> boxes;
  std::deque<int> scripted_answers;
  MessageBoxPresenter presenter;

 private:
  machine::Machine& machine_;
  std::map<uintptr_t, std::shared_ptr<HandleObject>> handles_;
  std::map<machine::ContextId, DWORD> last_error_;
  uintptr_t next_handle_ = 0x40;
};

// The process of an application thread: the calling context becomes (or stays) one of its
// threads.
Process& CurrentProcess(const char* routine);

}  // namespace vx::win32::detail
