// An overlapped write or device control and how it ended: the status, count and output the
// application sees and the virtual time the port completed it (seen by the wait that found it
// completed: wait for requests in the order they complete).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "win32/windows.h"

namespace vx::driver::test {

class PendingIo {
 public:
  PendingIo(machine::Machine& machine, HANDLE handle) : machine_(machine), handle_(handle) {
    overlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    issued_at = machine.Now();
  }
  ~PendingIo() { CloseHandle(overlapped_.hEvent); }
  PendingIo(const PendingIo&) = delete;
  PendingIo& operator=(const PendingIo&) = delete;

  void Write(const std::string& data) {
    data_ = data;
    DWORD n = 0;
    Started(WriteFile(handle_, data_.data(), static_cast<DWORD>(data_.size()), &n, &overlapped_));
  }
  // A device control with `input` and an output buffer of `output_length` bytes, each byte of it
  // 0xFF beforehand (so that a word the port writes shows, even a 0).
  void Control(DWORD code, const void* input, DWORD length, DWORD output_length = 0) {
    input_.assign(static_cast<const char*>(input), static_cast<const char*>(input) + length);
    output_.assign(output_length, '\xFF');
    DWORD n = 0;
    Started(DeviceIoControl(handle_, code, input_.data(), length,
                            output_.empty() ? nullptr : output_.data(), output_length, &n,
                            &overlapped_));
  }
  // Waits up to `ms` of virtual time; TRUE when the request completed.
  bool Wait(DWORD ms) {
    if (done) return true;
    if (WaitForSingleObject(overlapped_.hEvent, ms) != WAIT_OBJECT_0) return false;
    Finish();
    return true;
  }
  machine::Ticks Elapsed() const { return done_at - issued_at; }
  // The first four bytes of the output buffer (a result word).
  ULONG OutputWord() const {
    ULONG word = 0;
    std::memcpy(&word, output_.data(),
                output_.size() < sizeof(word) ? output_.size() : sizeof(word));
    return word;
  }

  bool done = false;
  DWORD error_at_once = ERROR_SUCCESS;  // the request failed before it was pending
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
  machine::Ticks issued_at = 0;
  machine::Ticks done_at = 0;

 private:
  void Started(BOOL finished) {
    if (finished) {
      Finish();
    } else if (GetLastError() != ERROR_IO_PENDING) {
      done = true;
      done_at = machine_.Now();
      error_at_once = GetLastError();
    }
  }
  void Finish() {
    done = true;
    done_at = machine_.Now();
    status = static_cast<NTSTATUS>(static_cast<uint32_t>(overlapped_.Internal));
    information = overlapped_.InternalHigh;
  }

  machine::Machine& machine_;
  HANDLE handle_;
  std::string data_;
  std::vector<char> input_;
  std::vector<char> output_;
  OVERLAPPED overlapped_{};
};

}  // namespace vx::driver::test
