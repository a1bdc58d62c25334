// The bus's record of completed transfers.
#include "usb/transfer_log.h"

namespace vx::usb {

// Lowering the capacity drops the oldest records at once; zero empties the log.
void TransferLog::set_capacity(size_t records) {
  capacity_ = records;
  while (records_.size() > capacity_) records_.pop_front();
}

// The pointers refer to the log's own records and dangle once Add or set_capacity drops them.
std::vector<const TransferRecord*> TransferLog::For(DeviceHandle device,
                                                    std::optional<uint8_t> endpoint) const {
  std::vector<const TransferRecord*> out;
  for (const auto& r : records_) {
    if (r.device == device && (!endpoint || r.endpoint == *endpoint)) out.push_back(&r);
  }
  return out;
}

void TransferLog::Add(TransferRecord record) {
  // The total also counts records that are dropped or never stored.
  ++total_;
  if (capacity_ == 0) return;
  if (records_.size() == capacity_) records_.pop_front();
  records_.push_back(std::move(record));
}

}  // namespace vx::usb
