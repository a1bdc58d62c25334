// The states of a device's local I/O target: stopping and starting it, and starting it once the
// device has been removed.
#include <gtest/gtest.h>

#include "contract_bed.h"

namespace vx::wdf::contract {
namespace {

TEST(WdfIoTargetState, StartAnswersInvalidDeviceStateOnceTheDeviceIsSurpriseRemoved) {
  machine::Machine m;
  ContractBed bed(m);
  bed.Start();
  WDFIOTARGET target = WdfDeviceGetIoTarget(bed.device);
  WdfIoTargetStop(target, WdfIoTargetLeaveSentIoPending);
  EXPECT_EQ(WdfIoTargetGetState(target), WdfIoTargetStopped);
  EXPECT_EQ(WdfIoTargetStart(target), STATUS_SUCCESS);
  EXPECT_EQ(WdfIoTargetGetState(target), WdfIoTargetStarted);

  WdfIoTargetStop(target, WdfIoTargetLeaveSentIoPending);
  ASSERT_EQ(io::SendPnp(bed.pdo, IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  EXPECT_EQ(WdfIoTargetStart(target), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(WdfIoTargetGetState(target), WdfIoTargetStopped);
}

}  // namespace
}  // namespace vx::wdf::contract
