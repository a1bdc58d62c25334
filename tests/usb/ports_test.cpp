// Ports: surprise removal with transfers in flight, port cycle, re-plug, and the order of what
// the model, the transfers and the listener see.
#include <gtest/gtest.h>

#include "test_device.h"

namespace vx::usb::test {
namespace {

using machine::Microseconds;
using machine::Milliseconds;

// Starts each test with dev configured on port 1 and its arrival already in the listener's
// entries. If the device does not arrive, the fatal failure in SetUp keeps the test body from
// running, so the tests can use h unchecked.
class PortsTest : public BusTest {
 protected:
  void SetUp() override {
    h = PlugAndEnumerate(dev);
    ASSERT_NE(h, 0u);
  }
  DeviceHandle h = 0;
};

TEST_F(PortsTest, UnplugCompletesEveryPendingTransferThenAnnouncesTheDeparture) {
  // Four transfers are kept pending by different means: the control request gets no response, the
  // bulk OUT endpoint is blocked, and the two IN endpoints have been fed nothing.
  dev.vendor = [](const SetupPacket&, std::span<const uint8_t>) -> std::optional<ControlReply> {
    return ControlReply{Handshake::kNoResponse, {}, 0};
  };
  dev.out_blocked[kBulkOut] = true;
  std::vector<std::string> order;
  listener.order = &order;
  Captured control, bulk_in, bulk_out, interrupt_in;
  // The 500 ms limit is far beyond the 20 ms run below, so the unplug ends this transfer and not a
  // timeout.
  ASSERT_TRUE(bus.SubmitControl(h, SetupPacket{0xC0, 1, 0x8484, 0, 2}, {}, {Milliseconds(500)},
                                Capture(control, &order, "control"))
                  .ok());
  ASSERT_TRUE(bus.SubmitRead(h, kBulkIn, 64, {}, Capture(bulk_in, &order, "bulk in")).ok());
  ASSERT_TRUE(
      bus.SubmitWrite(h, kBulkOut, Bytes(64), {}, Capture(bulk_out, &order, "bulk out")).ok());
  ASSERT_TRUE(
      bus.SubmitRead(h, kInterruptIn, 16, {}, Capture(interrupt_in, &order, "interrupt")).ok());
  m.RunFor(Milliseconds(20));
  const Ticks unplugged = Now();
  ASSERT_TRUE(bus.Unplug(1));
  // The model hears at once; the host side hears from the scheduler.
  EXPECT_EQ(dev.detaches, 1);
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(bus.IsConnected(h));
  m.RunUntilIdle();

  for (const Captured* c : {&control, &bulk_in, &bulk_out, &interrupt_in}) {
    EXPECT_EQ(c->calls, 1);
    EXPECT_EQ(c->status, kStatusNoSuchDevice);
    // Completion takes no simulated time: it carries the time of the unplug although it is
    // delivered when the scheduler next runs.
    EXPECT_EQ(c->time, unplugged);
  }
  // Four completions and the departure. Their order among themselves is left open; the departure
  // must be last.
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order.back(), "departure");
  EXPECT_EQ(listener.entries.back().device, h);
  EXPECT_EQ(listener.entries.back().time, unplugged);

  // The device is gone: new transfers are refused, what it was is still known.
  EXPECT_EQ(bus.SubmitRead(h, kBulkIn, 64, {}, {}).status, kStatusNoSuchDevice);
  EXPECT_EQ(bus.SubmitControl(h, SetupPacket{0xC0, 1, 0x8484, 0, 2}, {}, {}, {}).status,
            kStatusNoSuchDevice);
  EXPECT_EQ(bus.CyclePort(h), kStatusNoSuchDevice);
  EXPECT_TRUE(bus.Devices().empty());
  ASSERT_NE(bus.Info(h), nullptr);
  EXPECT_EQ(bus.Info(h)->product, u"Test Widget");
  EXPECT_EQ(bus.port_state(1), PortState::kEmpty);
  // A second unplug finds the port empty, returns false and does not detach the model again.
  EXPECT_FALSE(bus.Unplug(1));
  EXPECT_EQ(dev.detaches, 1);
  EXPECT_EQ(dev.port(), nullptr);
}

// The model pulls itself off the bus while answering: the transfer it was answering, and those
// behind it, fail with STATUS_NO_SUCH_DEVICE; nothing more reaches the model.
TEST_F(PortsTest, AModelThatUnplugsItselfMidTransferEndsItsTransfers) {
  int asked = 0;
  dev.vendor = [&](const SetupPacket&, std::span<const uint8_t>) -> std::optional<ControlReply> {
    ++asked;
    // Unplug is called from inside the model's own answer, so the bus must cope with the port
    // going away under it. The acknowledged two bytes returned below are discarded, and asked
    // stays at 1 because the second request is not delivered.
    dev.port()->Unplug();
    return ControlReply{Handshake::kAck, {1, 2}, 0};
  };
  Captured first, second;
  ASSERT_TRUE(bus.SubmitControl(h, SetupPacket{0xC0, 1, 0, 0, 2}, {}, {}, Capture(first)).ok());
  ASSERT_TRUE(bus.SubmitControl(h, SetupPacket{0xC0, 1, 0, 0, 2}, {}, {}, Capture(second)).ok());
  m.RunUntilIdle();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(first.status, kStatusNoSuchDevice);
  EXPECT_EQ(second.status, kStatusNoSuchDevice);
  EXPECT_EQ(dev.detaches, 1);
  EXPECT_EQ(listener.entries.back().what, "departure");
}

TEST_F(PortsTest, UnplugInTheMiddleOfATransactionDropsItsResult) {
  dev.Feed(kBulkIn, Bytes(64));
  // Starting 100 us into a frame keeps the packet clear of the frame boundary, so that half its
  // wire time after Now() falls inside the transaction.
  RunToFrameOffset(Microseconds(100));
  Captured c;
  ASSERT_TRUE(bus.SubmitRead(h, kBulkIn, 64, {}, Capture(c)).ok());
  // Half-way through the packet's wire time.
  m.ScheduleEvent(Now() + timing::TransactionTime(64) / 2, [&] { bus.Unplug(1); });
  m.RunUntilIdle();
  EXPECT_EQ(c.status, kStatusNoSuchDevice);
  EXPECT_EQ(c.calls, 1);
}

TEST_F(PortsTest, CyclePortDetachesThenEnumeratesTheDeviceAgainAsANewInstance) {
  std::vector<std::string> order;
  listener.order = &order;
  // Forgets the enumeration from SetUp, so the count of 10 below belongs to the second one.
  dev.requests.clear();
  Captured pending;
  ASSERT_TRUE(bus.SubmitRead(h, kBulkIn, 64, {}, Capture(pending, &order, "read")).ok());
  const Ticks cycled = Now();
  EXPECT_EQ(bus.CyclePort(h), kStatusSuccess);
  EXPECT_EQ(bus.port_state(1), PortState::kCycling);
  m.RunUntilIdle();

  // The old instance is closed completely, pending read first, before the new one is announced.
  EXPECT_EQ(order, (std::vector<std::string>{"read", "departure", "arrival"}));
  EXPECT_EQ(pending.status, kStatusNoSuchDevice);
  EXPECT_EQ(dev.events, (std::vector<std::string>{"attach", "detach", "attach"}));
  const DeviceHandle again = listener.last_arrival();
  EXPECT_NE(again, h);
  EXPECT_FALSE(bus.IsConnected(h));
  EXPECT_TRUE(bus.IsConnected(again));
  EXPECT_EQ(bus.Devices(), std::vector<DeviceHandle>{again});
  EXPECT_EQ(bus.Info(again)->port, 1u);
  // The whole enumeration ran again, after the port's off time, debounce and reset.
  ASSERT_EQ(dev.requests.size(), 10u);
  EXPECT_EQ(dev.requests.front().setup, (SetupPacket{0x80, request::kGetDescriptor, 0x0100, 0, 8}));
  EXPECT_GE(dev.requests.front().time, cycled + timing::kCyclePortOff + timing::kConnectDebounce +
                                           timing::kPortReset + timing::kResetRecovery);
  EXPECT_EQ(bus.port_state(1), PortState::kConfigured);
  // The new instance carries data.
  dev.Feed(kBulkIn, Bytes(8));
  Captured c;
  ASSERT_TRUE(bus.SubmitRead(again, kBulkIn, 64, {}, Capture(c)).ok());
  m.RunUntilIdle();
  EXPECT_EQ(c.bytes, 8u);
}

TEST_F(PortsTest, UnplugWhileThePortIsCycledKeepsTheDeviceAway) {
  ASSERT_EQ(bus.CyclePort(h), kStatusSuccess);
  // Half-way through the off time the model is already detached. Unplug still returns true,
  // cancels the coming attach and adds no second detach.
  m.RunFor(timing::kCyclePortOff / 2);
  EXPECT_TRUE(bus.Unplug(1));
  m.RunUntilIdle();
  EXPECT_EQ(dev.events, (std::vector<std::string>{"attach", "detach"}));
  EXPECT_EQ(bus.port_state(1), PortState::kEmpty);
  EXPECT_TRUE(bus.Devices().empty());
}

TEST_F(PortsTest, UnplugDuringEnumerationAnnouncesNothing) {
  TestDevice other;
  const size_t entries = listener.entries.size();
  const PortId port = bus.Plug(other);
  EXPECT_EQ(port, 2u);
  EXPECT_EQ(other.attaches, 1);  // before Plug returns
  EXPECT_EQ(bus.port_state(port), PortState::kConnecting);
  // 200 us past the recovery time the first request has reached the device but enumeration is not
  // finished, so the unplug lands in the middle.
  m.RunFor(timing::kConnectDebounce + timing::kPortReset + timing::kResetRecovery +
           Microseconds(200));
  EXPECT_EQ(bus.port_state(port), PortState::kEnumerating);
  EXPECT_FALSE(other.requests.empty());
  EXPECT_TRUE(bus.Unplug(port));
  m.RunUntilIdle();
  // A device that was not announced as arrived gets no departure either, though the model itself
  // is detached.
  EXPECT_EQ(listener.entries.size(), entries);
  EXPECT_EQ(other.detaches, 1);
}

TEST_F(PortsTest, PortsAreTakenOnceAndFreedByUnplug) {
  TestDevice other, third, fourth;
  EXPECT_FALSE(bus.Plug(other, 1));  // taken by dev
  EXPECT_FALSE(bus.Plug(other, 0));  // ports are numbered from 1
  EXPECT_FALSE(bus.Plug(dev, 7));    // a model is in one port at a time
  EXPECT_EQ(bus.Plug(dev), 0u);
  // The refused calls above must not attach either model; dev keeps its one attach from SetUp.
  EXPECT_EQ(dev.attaches, 1);
  EXPECT_EQ(other.attaches, 0);
  ASSERT_TRUE(bus.Plug(other, 5));
  EXPECT_EQ(bus.Plug(third), 2u);  // the lowest free port
  m.RunUntilIdle();
  EXPECT_TRUE(bus.Unplug(1));
  m.RunUntilIdle();
  // Port 1 is free again and lower than 3, so it is taken before an unused one.
  EXPECT_EQ(bus.Plug(fourth), 1u);
}

TEST_F(PortsTest, ARePluggedDeviceIsANewInstance) {
  bus.Unplug(1);
  m.RunUntilIdle();
  const DeviceHandle again = PlugAndEnumerate(dev);
  ASSERT_NE(again, 0u);
  EXPECT_NE(again, h);
  EXPECT_EQ(bus.Info(again)->address, 1);  // the address was released at the detach
  std::vector<std::string> kinds;
  for (const auto& e : listener.entries) kinds.push_back(e.what);
  // The first arrival comes from SetUp.
  EXPECT_EQ(kinds, (std::vector<std::string>{"arrival", "departure", "arrival"}));
}

}  // namespace
}  // namespace vx::usb::test
