// The bus's record of completed transfers, oldest first, for tests and a bus-analyzer view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "usb/transfer.h"

namespace vx::usb {

class TransferLog {
 public:
  // Records kept; the oldest are dropped beyond it. 0 keeps none (counting goes on).
  static constexpr size_t kDefaultCapacity = 65536;

  void set_capacity(size_t records);
  size_t capacity() const { return capacity_; }
  bool keeping() const { return capacity_ != 0; }

  const std::deque<TransferRecord>& records() const { return records_; }
  // Transfers completed since the bus was created, kept or dropped.
  uint64_t total() const { return total_; }
  void Clear() { records_.clear(); }

  // Kept records of one device, optionally of one endpoint (0x00 for the default pipe).
  std::vector<const TransferRecord*> For(DeviceHandle device,
                                         std::optional<uint8_t> endpoint = std::nullopt) const;

  void Add(TransferRecord record);

 private:
  size_t capacity_ = kDefaultCapacity;
  uint64_t total_ = 0;
  std::deque<TransferRecord> records_;
};

}  // namespace vx::usb
