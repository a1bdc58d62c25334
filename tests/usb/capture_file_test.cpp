// The transfer log as a capture file: the pcap file header, each transfer's submission and
// completion packets with their USBPcap headers at their exact offsets, the order of packets and
// the USBD statuses.
#include "usb/capture_file.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vx::usb::test {
namespace {

uint64_t Le(std::span<const uint8_t> bytes, size_t offset, size_t size) {
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i) v |= uint64_t{bytes[offset + i]} << (8 * i);
  return v;
}

// The records of a capture file after its 24-byte header.
struct Packet {
  uint32_t ts_sec, ts_usec, included, original;
  std::vector<uint8_t> bytes;
};

std::vector<Packet> Packets(const std::vector<uint8_t>& file) {
  std::vector<Packet> out;
  size_t at = 24;
  while (at + 16 <= file.size()) {
    Packet p{static_cast<uint32_t>(Le(file, at, 4)),
             static_cast<uint32_t>(Le(file, at + 4, 4)),
             static_cast<uint32_t>(Le(file, at + 8, 4)),
             static_cast<uint32_t>(Le(file, at + 12, 4)),
             {}};
    at += 16;
    if (at + p.included > file.size()) break;
    p.bytes.assign(file.begin() + static_cast<ptrdiff_t>(at),
                   file.begin() + static_cast<ptrdiff_t>(at + p.included));
    at += p.included;
    out.push_back(std::move(p));
  }
  EXPECT_EQ(at, file.size()) << "the file ends inside a packet";
  return out;
}

PacketRecord Transaction(PacketKind kind, Handshake handshake) {
  PacketRecord p;
  p.kind = kind;
  p.handshake = handshake;
  return p;
}

// Virtual time 1 s is the boot instant, 2024-01-01 00:00:00 UTC: 1704067200 s after 1970.
constexpr Ticks At(int64_t us_after_boot) {
  return machine::kBootTime + machine::Microseconds(us_after_boot);
}

// Four transfers to address 5, logged in the order they completed:
//   id 3: bulk OUT 0x02 of 3 bytes, submitted and refused at once on a halted endpoint;
//   id 1: control IN (GET_DESCRIPTOR, 4 of 18 bytes answered);
//   id 4: control OUT with 3 data bytes that the device stalled, submitted at the instant id 1
//         completed;
//   id 2: interrupt IN 0x81, 2 bytes, submitted before id 3.
TransferLog Fixture() {
  TransferLog log;
  TransferRecord halted;
  halted.id = 3;
  halted.address = 5;
  halted.endpoint = 0x02;
  halted.type = EndpointType::kBulk;
  halted.requested = 3;
  halted.out_data = {0x01, 0x02, 0x03};
  halted.status = kStatusUnsuccessful;
  halted.submitted = halted.completed = At(1'500'000);
  log.Add(halted);

  TransferRecord get;
  get.id = 1;
  get.address = 5;
  get.type = EndpointType::kControl;
  get.in = true;
  get.setup = {0x80, 0x06, 0x0100, 0x0409, 18};
  get.requested = 18;
  get.data = {0x12, 0x01, 0x00, 0x02};
  get.submitted = At(1'000'000) + 3;  // 0.3 us are below the file's resolution
  get.completed = At(2'000'001);
  get.packets = {Transaction(PacketKind::kSetup, Handshake::kAck),
                 Transaction(PacketKind::kDataIn, Handshake::kAck),
                 Transaction(PacketKind::kStatus, Handshake::kAck)};
  log.Add(get);

  TransferRecord set;
  set.id = 4;
  set.address = 5;
  set.type = EndpointType::kControl;
  set.setup = {0x21, 0x20, 0x0000, 0x0001, 3};
  set.requested = 3;
  set.data = {0xAA, 0xBB, 0xCC};
  set.out_data = set.data;
  set.status = kStatusUnsuccessful;
  set.submitted = At(2'000'001);
  set.completed = At(2'000'050);
  set.packets = {Transaction(PacketKind::kSetup, Handshake::kAck),
                 Transaction(PacketKind::kDataOut, Handshake::kAck),
                 Transaction(PacketKind::kStatus, Handshake::kStall)};
  log.Add(set);

  TransferRecord poll;
  poll.id = 2;
  poll.address = 5;
  poll.endpoint = 0x81;
  poll.type = EndpointType::kInterrupt;
  poll.in = true;
  poll.requested = 10;
  poll.data = {0xA1, 0x20};
  poll.submitted = At(1'200'000);
  poll.completed = At(3'000'000);
  poll.packets = {Transaction(PacketKind::kDataIn, Handshake::kAck)};
  log.Add(poll);
  return log;
}

// Still pending: id 5, bulk OUT 0x02 of 2 bytes, one sent so far.
std::vector<TransferRecord> PendingFixture() {
  TransferRecord write;
  write.id = 5;
  write.address = 5;
  write.endpoint = 0x02;
  write.type = EndpointType::kBulk;
  write.requested = 2;
  write.data = {0x55};
  write.out_data = {0x55, 0x66};
  write.status = kStatusPending;
  write.submitted = At(2'500'000);
  return {write};
}

TEST(CaptureFile, StartsWithALittleEndianMicrosecondPcapHeaderOfTheUsbPcapLinkType) {
  const std::vector<uint8_t> file = CaptureFile(TransferLog{}, {});
  ASSERT_EQ(file.size(), 24u);                                   // no transfer, no packet
  EXPECT_EQ(file, (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1,  // magic
                                        2,    0,    4,    0,     // version 2.4
                                        0,    0,    0,    0,     // UTC
                                        0,    0,    0,    0,     // accuracy
                                        28,   0,    0x40, 0,     // snapshot length
                                        249,  0,    0,    0}));  // LINKTYPE_USBPCAP
}

// Every packet, in file order: submissions (info 0, status 0, the OUT data as submitted) and
// completions (info 1, USBD status, the IN data), paired by irpId, at the machine's system time
// of each event; a pending transfer's submission alone.
TEST(CaptureFile, EachTransferIsASubmissionAndACompletionPairedByIrpIdInTimeOrder) {
  struct Expected {
    uint32_t ts_sec, ts_usec;
    uint64_t irp;
    uint32_t status;
    uint16_t function;
    uint8_t info, endpoint, transfer;
    int stage;  // -1: not a control transfer (27-byte header)
    std::vector<uint8_t> data;
  };
  const uint32_t kSec = 1704067200;
  const std::vector<Expected> expected = {
      {kSec + 1, 0, 1, 0, 0x0008, 0, 0x80, 2, 0, {0x80, 0x06, 0x00, 0x01, 0x09, 0x04, 18, 0}},
      {kSec + 1, 200'000, 2, 0, 0x0009, 0, 0x81, 1, -1, {}},
      {kSec + 1, 500'000, 3, 0, 0x0009, 0, 0x02, 3, -1, {0x01, 0x02, 0x03}},
      {kSec + 1, 500'000, 3, 0xC0000030, 0x0009, 1, 0x02, 3, -1, {}},
      {kSec + 2, 1, 1, 0, 0x0008, 1, 0x80, 2, 3, {0x12, 0x01, 0x00, 0x02}},
      {kSec + 2, 1, 4, 0, 0x0008, 0, 0x00, 2, 0, {0x21, 0x20, 0x00, 0x00, 0x01, 0x00, 3, 0}},
      {kSec + 2, 1, 4, 0, 0x0008, 0, 0x00, 2, 1, {0xAA, 0xBB, 0xCC}},
      {kSec + 2, 50, 4, 0xC0000004, 0x0008, 1, 0x00, 2, 3, {}},
      {kSec + 2, 500'000, 5, 0, 0x0009, 0, 0x02, 3, -1, {0x55, 0x66}},
      {kSec + 3, 0, 2, 0, 0x0009, 1, 0x81, 1, -1, {0xA1, 0x20}},
  };
  const std::vector<Packet> packets = Packets(CaptureFile(Fixture(), PendingFixture()));
  ASSERT_EQ(packets.size(), expected.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    const Packet& p = packets[i];
    const Expected& e = expected[i];
    const size_t header = e.stage < 0 ? 27 : 28;
    EXPECT_EQ(p.ts_sec, e.ts_sec);
    EXPECT_EQ(p.ts_usec, e.ts_usec);
    EXPECT_EQ(p.included, header + e.data.size());
    EXPECT_EQ(p.original, p.included);
    ASSERT_EQ(p.bytes.size(), header + e.data.size());
    EXPECT_EQ(Le(p.bytes, 0, 2), header);          // headerLen
    EXPECT_EQ(Le(p.bytes, 2, 8), e.irp);           // irpId
    EXPECT_EQ(Le(p.bytes, 10, 4), e.status);       // status
    EXPECT_EQ(Le(p.bytes, 14, 2), e.function);     // function
    EXPECT_EQ(p.bytes[16], e.info);                // info
    EXPECT_EQ(Le(p.bytes, 17, 2), 1u);             // bus
    EXPECT_EQ(Le(p.bytes, 19, 2), 5u);             // device
    EXPECT_EQ(p.bytes[21], e.endpoint);            // endpoint
    EXPECT_EQ(p.bytes[22], e.transfer);            // transfer
    EXPECT_EQ(Le(p.bytes, 23, 4), e.data.size());  // dataLength
    if (e.stage >= 0) {
      EXPECT_EQ(p.bytes[27], e.stage);
    }
    EXPECT_EQ(std::vector<uint8_t>(p.bytes.begin() + static_cast<ptrdiff_t>(header), p.bytes.end()),
              e.data);
  }
}

TEST(CaptureFile, UsbdStatusTellsHowTheTransferEnded) {
  struct Case {
    Status status;
    std::vector<PacketRecord> packets;
    uint32_t usbd;
  };
  const PacketRecord ack = Transaction(PacketKind::kDataIn, Handshake::kAck);
  const PacketRecord stall = Transaction(PacketKind::kDataIn, Handshake::kStall);
  const PacketRecord nak = Transaction(PacketKind::kDataIn, Handshake::kNak);
  const std::vector<Case> cases = {
      {kStatusSuccess, {ack}, 0x00000000},
      {kStatusUnsuccessful, {ack, stall}, 0xC0000004},  // STALL_PID
      {kStatusUnsuccessful, {ack}, 0xC0000012},         // BABBLE_DETECTED
      {kStatusUnsuccessful, {}, 0xC0000030},            // ENDPOINT_HALTED
      {kStatusCancelled, {nak}, 0xC0010000},            // CANCELED
      {kStatusIoTimeout, {nak}, 0xC0010000},            // CANCELED
      {kStatusNoSuchDevice, {nak}, 0xC0007000},         // DEVICE_GONE
      {kStatusInvalidParameter, {}, 0x80000500},        // REQUEST_FAILED
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usbd);
    TransferRecord r;
    r.status = c.status;
    r.packets = c.packets;
    EXPECT_EQ(UsbdStatusOf(r), c.usbd);
  }
}

}  // namespace
}  // namespace vx::usb::test
