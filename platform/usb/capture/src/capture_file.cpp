// The bus's transfer log as a USB capture file.
#include "usb/capture_file.h"

#include <algorithm>
#include <span>

#include "kernel/system_time.h"
#include "usb/status.h"
#include "usb/timing.h"
#include "usb/usbpcap_format.h"

namespace vx::usb {

namespace {

using namespace usbpcap;

// 1970-01-01 00:00 UTC in system time (100 ns units since 1601-01-01).
constexpr int64_t kUnixEpochSystemTime = 116444736000000000;
// Every packet carries this one bus number, so packets are told apart by device address and
// endpoint.
constexpr uint16_t kBusNumber = 1;
// Room for the largest transfer behind a control header.
constexpr uint32_t kSnapLength = timing::kMaxTransferLength + kControlPacketHeaderSize;

// Growing output buffer. Fields have no padding or alignment between them, so the order of the
// calls is the file layout.
class Bytes {
 public:
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) { Little(v, 2); }
  void U32(uint32_t v) { Little(v, 4); }
  void U64(uint64_t v) { Little(v, 8); }
  void Append(std::span<const uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
  // Moves the buffer out, so this must be the last call on the object.
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  // Emits the low byte first whatever the host's byte order: 0xA1B2C3D4 becomes D4 C3 B2 A1.
  void Little(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> out_;
};

// The bus carries no isochronous transfers.
uint8_t TransferType(EndpointType type) {
  if (type == EndpointType::kControl) return kTransferControl;
  return type == EndpointType::kInterrupt ? kTransferInterrupt : kTransferBulk;
}

// One packet of `r`: a submission (info 0, status success) or its completion.
void WritePacket(Bytes& out, Ticks time, const TransferRecord& r, bool completion, uint8_t stage,
                 std::span<const uint8_t> data) {
  const bool control = r.type == EndpointType::kControl;
  const size_t header = control ? kControlPacketHeaderSize : kPacketHeaderSize;
  const uint32_t length = static_cast<uint32_t>(header + data.size());
  // System time counts 100 ns units, so dividing by 10 gives microseconds. The remainder is
  // dropped, so packets less than a microsecond apart can share a timestamp and only their file
  // order separates them.
  const int64_t us = (kernel::SystemTimeAt(time) - kUnixEpochSystemTime) / 10;
  out.U32(static_cast<uint32_t>(us / 1'000'000));
  out.U32(static_cast<uint32_t>(us % 1'000'000));
  // Captured length, then original length: equal because data is never truncated. Both include the
  // packet header, so a setup packet gives 28 + 8 = 36, while the data length field below holds 8.
  out.U32(length);
  out.U32(length);
  out.U16(static_cast<uint16_t>(header));
  out.U64(r.id);
  out.U32(completion ? UsbdStatusOf(r) : kUsbdStatusSuccess);
  out.U16(control ? kUrbFunctionControlTransfer : kUrbFunctionBulkOrInterruptTransfer);
  out.U8(completion ? kInfoPdoToFdo : 0);
  out.U16(kBusNumber);
  out.U16(r.address);
  // The default pipe is recorded as 0x00 in both directions, so the direction bit is added here: a
  // control IN shows as 0x80. For an address such as 0x81 the OR changes nothing.
  out.U8(static_cast<uint8_t>(r.endpoint | (r.in ? 0x80 : 0x00)));
  out.U8(TransferType(r.type));
  out.U32(static_cast<uint32_t>(data.size()));
  if (control) out.U8(stage);
  out.Append(data);
}

// Uses the data as submitted, sent or not. It is empty for IN, so a bulk or interrupt read gives a
// bare 27-byte header.
void WriteSubmission(Bytes& out, const TransferRecord& r) {
  const std::span<const uint8_t> out_data(r.out_data);
  if (r.type != EndpointType::kControl) {
    WritePacket(out, r.submitted, r, false, 0, out_data);
    return;
  }
  const SetupPacket& s = r.setup;
  const uint8_t setup[8] = {s.bmRequestType,
                            s.bRequest,
                            static_cast<uint8_t>(s.wValue),
                            static_cast<uint8_t>(s.wValue >> 8),
                            static_cast<uint8_t>(s.wIndex),
                            static_cast<uint8_t>(s.wIndex >> 8),
                            static_cast<uint8_t>(s.wLength),
                            static_cast<uint8_t>(s.wLength >> 8)};
  WritePacket(out, r.submitted, r, false, kStageSetup, setup);
  // The OUT data stage is a second packet with the same id and time as the setup packet.
  if (!out_data.empty()) WritePacket(out, r.submitted, r, false, kStageData, out_data);
}

// Only IN data is attached: for OUT, `data` repeats bytes the submission already showed. The
// record must be completed, since `completed` is -1 until then.
void WriteCompletion(Bytes& out, const TransferRecord& r) {
  const std::span<const uint8_t> in_data =
      r.in ? std::span<const uint8_t>(r.data) : std::span<const uint8_t>();
  WritePacket(out, r.completed, r, true, kStageComplete, in_data);
}

}  // namespace

uint32_t UsbdStatusOf(const TransferRecord& record) {
  switch (record.status) {
    case kStatusSuccess:
      return kUsbdStatusSuccess;
    case kStatusCancelled:
    case kStatusIoTimeout:
      return kUsbdStatusCanceled;
    case kStatusNoSuchDevice:
      return kUsbdStatusDeviceGone;
    case kStatusUnsuccessful:
      // With no packet recorded, nothing went on the wire, so the endpoint counts as already
      // halted. This test must also come first because back() needs a non-empty vector.
      if (record.packets.empty()) return kUsbdStatusEndpointHalted;
      return record.packets.back().handshake == Handshake::kStall ? kUsbdStatusStallPid
                                                                  : kUsbdStatusBabbleDetected;
    default:
      return kUsbdStatusRequestFailed;
  }
}

std::vector<uint8_t> CaptureFile(const TransferLog& log, std::span<const TransferRecord> pending) {
  Bytes out;
  out.U32(kPcapMagic);
  out.U16(kPcapVersionMajor);
  out.U16(kPcapVersionMinor);
  out.U32(0);  // time zone: UTC
  out.U32(0);  // timestamp accuracy
  out.U32(kSnapLength);
  out.U32(kLinkTypeUsbPcap);

  // The log holds completions in the order they happened; transfer ids grow with submission.
  const auto& completions = log.records();
  // Pointers into the log and `pending`, which avoid copying transfer data; neither may change
  // until the merge ends.
  std::vector<const TransferRecord*> submissions;
  submissions.reserve(completions.size() + pending.size());
  for (const TransferRecord& r : completions) submissions.push_back(&r);
  for (const TransferRecord& r : pending) submissions.push_back(&r);
  // Completion order can differ from submission order, so the merge needs its own list sorted by
  // id.
  std::sort(submissions.begin(), submissions.end(),
            [](const TransferRecord* a, const TransferRecord* b) { return a->id < b->id; });
  size_t next_submission = 0;
  for (const TransferRecord& done : completions) {
    // Submissions before the completion, and at its time up to its own.
    while (next_submission < submissions.size()) {
      const TransferRecord& s = *submissions[next_submission];
      // Equal times are settled by id. If transfer 1 completes at 10 and transfer 2 is submitted
      // at 10, 2 > 1 stops the loop, giving submit 1, complete 1, submit 2. A transfer's own id is
      // not greater than itself, so its submission still precedes its completion.
      if (s.submitted > done.completed || (s.submitted == done.completed && s.id > done.id)) break;
      WriteSubmission(out, s);
      ++next_submission;
    }
    WriteCompletion(out, done);
  }
  // Submissions after the last completion remain, or all of them when the log is empty; they have
  // no completion packet.
  for (; next_submission < submissions.size(); ++next_submission) {
    WriteSubmission(out, *submissions[next_submission]);
  }
  return out.Take();
}

}  // namespace vx::usb
