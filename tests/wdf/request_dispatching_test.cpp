// Request dispatching configured per request type: requests of the type go to the chosen queue
// instead of the default queue; other types keep going to the default queue.
#include <gtest/gtest.h>

#include "contract_bed.h"

namespace vx::wdf::contract {
namespace {

TEST(WdfRequestDispatching, RequestsOfTheConfiguredTypeGoToTheChosenQueue) {
  machine::Machine m;
  ContractBed bed(m);
  bed.Start();
  ASSERT_EQ(
      WdfDeviceConfigureRequestDispatching(bed.device, bed.manual, WdfRequestTypeDeviceControl),
      STATUS_SUCCESS);
  Sent& s = bed.Send();
  m.RunUntilIdle();
  EXPECT_EQ(bed.presented, 0);
  ULONG queued = 0;
  WdfIoQueueGetState(bed.manual, &queued, nullptr);
  EXPECT_EQ(queued, 1u);
  WDFREQUEST request = nullptr;
  ASSERT_EQ(WdfIoQueueRetrieveNextRequest(bed.manual, &request), STATUS_SUCCESS);
  EXPECT_EQ(WdfRequestWdmGetIrp(request), s.irp);
  WdfRequestComplete(request, STATUS_SUCCESS);
  m.RunUntilIdle();
  EXPECT_EQ(s.completions, 1);
  EXPECT_EQ(s.status, STATUS_SUCCESS);
}

TEST(WdfRequestDispatching, OnlyReadWriteAndDeviceControlsCanBeRouted) {
  machine::Machine m;
  ContractBed bed(m);
  bed.Start();
  for (WDF_REQUEST_TYPE type : {WdfRequestTypeCreate, WdfRequestTypeCleanup, WdfRequestTypeClose,
                                WdfRequestTypeFlushBuffers}) {
    EXPECT_EQ(WdfDeviceConfigureRequestDispatching(bed.device, bed.manual, type),
              STATUS_INVALID_PARAMETER)
        << type;
  }
  // Nothing was routed: the default queue still presents device controls.
  Sent& s = bed.Send();
  m.RunUntilIdle();
  EXPECT_EQ(bed.presented, 1);
  bed.Complete(s);
  m.RunUntilIdle();
  EXPECT_EQ(s.completions, 1);
}

}  // namespace
}  // namespace vx::wdf::contract
