// A fake serial port on the I/O manager for the communications API's tests: a device
// ("\Device\FakeSerial<n>", linked as a COM name) that records every device-control request it
// receives (code and input bytes) and answers each with a scripted status and output, or holds
// it until the test completes it. Unscripted codes succeed with no output.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "io/io.h"
#include "machine/machine.h"

namespace vx::test {

struct FakeRequest {
  ULONG code = 0;
  std::vector<uint8_t> input;
  ULONG output_length = 0;
};

// What the port answers: a status and the output bytes (cut to the caller's output length), or
// a hold (the request pends until CompleteHeld).
struct FakeReply {
  NTSTATUS status = STATUS_SUCCESS;
  std::vector<uint8_t> output;
  bool hold = false;
};

template <class T>
std::vector<uint8_t> BytesOf(const T& record) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &record, sizeof(T));
  return bytes;
}

template <class T>
T RecordOf(const std::vector<uint8_t>& bytes) {
  T record{};
  std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof(T)));
  return record;
}

class FakeSerialPort {
 public:
  // Creates the device and the link \DosDevices\<dos_name>; call from a context of a machine.
  explicit FakeSerialPort(std::u16string dos_name = u"COM9");
  ~FakeSerialPort();
  FakeSerialPort(const FakeSerialPort&) = delete;
  FakeSerialPort& operator=(const FakeSerialPort&) = delete;

  // The next request with `code` gets `reply` (replies queue per code).
  void Script(ULONG code, FakeReply reply) { scripted_[code].push_back(std::move(reply)); }
  // Every request with `code` gets `reply` once the scripted ones are used.
  void Always(ULONG code, FakeReply reply) { standing_[code] = std::move(reply); }
  // Completes the oldest held request; false when none is held.
  bool CompleteHeld(NTSTATUS status, const std::vector<uint8_t>& output = {});
  size_t HeldCount() const { return held_.size(); }

  // Every device-control request received, in order.
  const std::vector<FakeRequest>& requests() const { return requests_; }
  std::vector<ULONG> Codes() const;
  void ClearLog() { requests_.clear(); }
  int flushes() const { return flushes_; }

 private:
  static NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS DispatchFlush(PDEVICE_OBJECT device, PIRP irp);
  static void CancelHeld(PDEVICE_OBJECT device, PIRP irp);
  static FakeSerialPort* Of(PDEVICE_OBJECT device);
  FakeReply NextReply(ULONG code);

  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  std::u16string link_;
  std::map<ULONG, std::deque<FakeReply>> scripted_;
  std::map<ULONG, FakeReply> standing_;
  std::deque<PIRP> held_;
  std::vector<FakeRequest> requests_;
  int flushes_ = 0;
};

}  // namespace vx::test
