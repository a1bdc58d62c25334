// Surprise and orderly removal, port cycle, system sleep and device power requests.
#include <gtest/gtest.h>

#include "io/user_io.h"
#include "kernel/object_namespace.h"
#include "ports_fixture.h"
#include "usb/timing.h"

namespace vx::test {
namespace {

using Removal = PortsFixture;

// Records one completion. Capture hands out a callback that holds this, so the object must stay in
// place until the request has completed.
struct Done {
  bool called = false;
  io::UserCompletion completion;
  io::UserDone Capture() {
    return [this](const io::UserCompletion& c) {
      called = true;
      completion = c;
    };
  }
};

constexpr uint32_t kReadWrite = 0xC0000000u;

TEST_F(Removal, SurpriseRemovalCompletesRequestsInFlightAndRemovesAfterTheLastClose) {
  UsbSerialModel model(0x3A71, 0x0C17, u"AAA1");
  usb::PortId port = Plug(model);
  io::UserFileRef file;
  ASSERT_EQ(io::OpenUserFile(u"\\??\\COM3", kReadWrite, io::CallerIdentity::kUser, &file),
            STATUS_SUCCESS);
  // The driver may fill these after UserRead has returned, so they must live until the reads
  // complete.
  uint8_t buffer1[8];
  uint8_t buffer2[8];
  Done read1, read2, wait;
  EXPECT_EQ(io::UserRead(file, buffer1, 8, 0, read1.Capture()), STATUS_PENDING);
  EXPECT_EQ(io::UserRead(file, buffer2, 8, 0, read2.Capture()), STATUS_PENDING);
  EXPECT_EQ(io::UserDeviceControl(file, kIoctlPend, nullptr, 0, nullptr, 0, wait.Capture()),
            STATUS_PENDING);
  // Two reads and one device control are now held by the driver, each with its own Done to show
  // that it is completed.
  EXPECT_EQ(io::PendingUserRequests(file), 3u);

  Unplug(port);
  // The unplug alone must complete all three requests, before the file is closed and without a run
  // of the machine in this test.
  for (Done* d : {&read1, &read2, &wait}) {
    EXPECT_TRUE(d->called);
    EXPECT_EQ(d->completion.status, STATUS_NO_SUCH_DEVICE);
    EXPECT_TRUE(d->completion.pending_returned);
  }
  EXPECT_EQ(io::PendingUserRequests(file), 0u);
  TestPort& driver_port = *Ports().ports[0];
  // REMOVE waits for the open file.
  EXPECT_EQ(driver_port.events, (std::vector<std::string>{"START", "SURPRISE_REMOVAL"}));
  EXPECT_EQ(pnp.Nodes()[0].state, io::DeviceNodeState::kSurpriseRemoved);
  // Requests on the open file fail; new opens find nothing or a stack on its way out.
  Done late;
  EXPECT_EQ(io::UserRead(file, buffer1, 8, 0, late.Capture()), STATUS_NO_SUCH_DEVICE);
  io::UserFileRef second;
  // The two opens fail differently: the COM link is already gone, so its name is not found, while
  // the device name still exists and leads to a stack that refuses new files.
  EXPECT_EQ(io::OpenUserFile(u"\\??\\COM3", kReadWrite, io::CallerIdentity::kUser, &second),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(
      io::OpenUserFile(u"\\Device\\TestPort0", kReadWrite, io::CallerIdentity::kUser, &second),
      STATUS_NO_SUCH_DEVICE);

  // Closing the last file lets the removal go on. The machine has to run until idle before the
  // cleanup, close and REMOVE can be checked.
  io::CloseUserFile(file);
  m.RunUntilIdle();
  EXPECT_EQ(driver_port.cleanups, 1);
  EXPECT_EQ(driver_port.closes, 1);
  EXPECT_EQ(driver_port.events, (std::vector<std::string>{"START", "SURPRISE_REMOVAL", "REMOVE"}));
  EXPECT_EQ(driver_port.fdo, nullptr);
  EXPECT_EQ(pnp.Nodes()[0].state, io::DeviceNodeState::kRemoved);
  EXPECT_FALSE(m.Component<kernel::ObjectNamespace>().Exists(u"\\Device\\TestPort0"));
  EXPECT_FALSE(m.Component<kernel::ObjectNamespace>().Exists(u"\\Device\\USBPDO-0"));
}

TEST_F(Removal, RebalanceStopsAndStartsTheStackAgainUnlessTheDriverVetoes) {
  UsbSerialModel model(0x3A71, 0x0C17, u"AAA1");
  Plug(model);
  uint32_t id = pnp.Nodes()[0].id;
  TestPort& driver_port = *Ports().ports[0];
  driver_port.veto_query_stop = true;
  // A vetoed query must be followed by CANCEL_STOP, so that the driver returns to normal work, and
  // the node stays started.
  EXPECT_EQ(pnp.RebalanceDevice(id), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(driver_port.events, (std::vector<std::string>{"START", "QUERY_STOP", "CANCEL_STOP"}));
  EXPECT_EQ(pnp.Nodes()[0].state, io::DeviceNodeState::kStarted);

  driver_port.veto_query_stop = false;
  EXPECT_EQ(pnp.RebalanceDevice(id), STATUS_SUCCESS);
  // The list keeps the events of the vetoed try. The second try adds QUERY_STOP, STOP and START,
  // and the same device object goes on serving.
  EXPECT_EQ(driver_port.events, (std::vector<std::string>{"START", "QUERY_STOP", "CANCEL_STOP",
                                                          "QUERY_STOP", "STOP", "START"}));
  EXPECT_EQ(pnp.Nodes()[0].state, io::DeviceNodeState::kStarted);
  EXPECT_EQ(pnp.RebalanceDevice(99), STATUS_NO_SUCH_DEVICE);
}

TEST_F(Removal, OrderlyRemovalIsRefusedWhileOpenAndWhenTheDriverVetoes) {
  UsbSerialModel model(0x3A71, 0x0C17, u"AAA1");
  Plug(model);
  uint32_t id = pnp.Nodes()[0].id;
  TestPort& driver_port = *Ports().ports[0];
  io::UserFileRef file;
  ASSERT_EQ(io::OpenUserFile(u"\\??\\COM3", kReadWrite, io::CallerIdentity::kUser, &file),
            STATUS_SUCCESS);
  // An open file is enough for refusal, and the driver is not even asked: its events still end at
  // START.
  EXPECT_EQ(pnp.RemoveDevice(id), STATUS_ACCESS_DENIED);
  EXPECT_EQ(driver_port.events, (std::vector<std::string>{"START"}));
  io::CloseUserFile(file);

  driver_port.veto_query_remove = true;
  // With the file closed the query reaches the driver, whose veto gives another status than the
  // open file did.
  EXPECT_EQ(pnp.RemoveDevice(id), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(driver_port.events,
            (std::vector<std::string>{"START", "QUERY_REMOVE", "CANCEL_REMOVE"}));
  EXPECT_EQ(pnp.Nodes()[0].state, io::DeviceNodeState::kStarted);

  driver_port.veto_query_remove = false;
  EXPECT_EQ(pnp.RemoveDevice(id), STATUS_SUCCESS);
  EXPECT_EQ(driver_port.events.back(), "REMOVE");
  EXPECT_EQ(pnp.Nodes()[0].state, io::DeviceNodeState::kRemoved);
  EXPECT_EQ(driver_port.fdo, nullptr);
  // A removed node is still known by its id, so a second removal is a wrong state, while the
  // unknown id 99 is no device at all.
  EXPECT_EQ(pnp.RemoveDevice(id), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(pnp.RemoveDevice(99), STATUS_NO_SUCH_DEVICE);
}

TEST_F(Removal, PortCycleRemovesTheDeviceAndItArrivesAgainUnderTheSameName) {
  UsbSerialModel model(0x3A71, 0x0C17, u"AAA1");
  Plug(model);
  usb::DeviceHandle before = pnp.Nodes()[0].usb;
  // The cycle is finished by the machine's queued work, so the nodes are read after it has run
  // until idle.
  EXPECT_EQ(bus.CyclePort(before), usb::kStatusSuccess);
  m.RunUntilIdle();
  std::vector<io::DeviceNode> nodes = pnp.Nodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].state, io::DeviceNodeState::kRemoved);
  EXPECT_EQ(nodes[1].state, io::DeviceNodeState::kStarted);
  // The returning device gets a new USB handle and a new node, so a handle kept from before the
  // cycle does not name it. The instance path is the same, which is why COM3 is kept.
  EXPECT_NE(nodes[1].usb, before);
  EXPECT_EQ(nodes[1].instance_path, nodes[0].instance_path);
  EXPECT_EQ(nodes[1].port_name, "COM3");
  EXPECT_EQ(model.attaches, 2);
  ASSERT_EQ(Ports().ports.size(), 2u);
  EXPECT_EQ(Ports().ports[0]->events.back(), "REMOVE");
  EXPECT_EQ(Ports().ports[1]->events, (std::vector<std::string>{"START"}));
  // The new port's lower device object must lead back to the new USB handle and not to the one
  // from before the cycle.
  EXPECT_EQ(pnp.UsbDeviceOf(Ports().ports[1]->lower), nodes[1].usb);
}

TEST_F(Removal, SleepAndWakeSendTheSystemIrpThenTheDeviceIrpAndOpenFilesSurvive) {
  UsbSerialModel model(0x3A71, 0x0C17, u"AAA1");
  Plug(model);
  io::UserFileRef file;
  ASSERT_EQ(io::OpenUserFile(u"\\??\\COM3", kReadWrite, io::CallerIdentity::kUser, &file),
            STATUS_SUCCESS);
  EXPECT_EQ(pnp.SleepSystem(), STATUS_SUCCESS);
  EXPECT_EQ(pnp.Nodes()[0].power, PowerDeviceD3);
  EXPECT_EQ(pnp.WakeSystem(), STATUS_SUCCESS);
  EXPECT_EQ(pnp.Nodes()[0].power, PowerDeviceD0);
  // Order matters both ways: the system request S3 comes before the device request D3, and on
  // waking S0 comes before D0.
  EXPECT_EQ(Ports().ports[0]->events, (std::vector<std::string>{"START", "S3", "D3", "S0", "D0"}));
  uint8_t in[3] = {1, 2, 3};
  uint8_t out[3] = {};
  Done done;
  // Uses the file opened before the sleep. The driver reverses the bytes, so 1, 2, 3 comes back
  // with 3 in front.
  EXPECT_EQ(io::UserDeviceControl(file, kIoctlReverse, in, 3, out, 3, done.Capture()),
            STATUS_SUCCESS);
  EXPECT_EQ(out[0], 3);
  io::CloseUserFile(file);
}

TEST_F(Removal, ADevicePowerRequestReachesTheStackFromTheManagersContext) {
  UsbSerialModel model(0x3A71, 0x0C17, u"AAA1");
  Plug(model);
  NTSTATUS answer = STATUS_PENDING;
  machine::ContextId sent_from = machine::kNoContext;
  // The callback writes to locals by reference, so the machine must run the queued request before
  // this test returns.
  pnp.RequestDevicePower(Ports().ports[0]->fdo, PowerDeviceD2, [&](NTSTATUS s) {
    answer = s;
    sent_from = m.CurrentContext();
  });
  EXPECT_EQ(answer, STATUS_PENDING);  // queued, not sent from the caller
  m.RunUntilIdle();
  EXPECT_EQ(answer, STATUS_SUCCESS);
  // The callback runs in the manager's context and not in that of the caller, so code in it must
  // not count on the caller's context.
  EXPECT_EQ(m.ContextName(sent_from), "pnp");
  EXPECT_EQ(Ports().ports[0]->events.back(), "D2");
  EXPECT_EQ(pnp.Nodes()[0].power, PowerDeviceD2);
}

}  // namespace
}  // namespace vx::test
