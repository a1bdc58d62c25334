// The challenge-response exchange with the authenticating chips. From the run value the driver
// derives, per stage, a configuration and a challenge, sends both in a chosen order, reads the
// chip's responses (with DCR reads interleaved where the plan and the responses say) and finally
// checks the chip's chained stage-2 answer against its own expected answers.
#include "chip/chip.h"
#include "vendor/vendor.h"

namespace {

namespace auth = vx::chip_protocol::auth;

// Derives the run parameters of both stages from DeviceRunTimeValue.
void VX4810Z_SetTRNG(PSERIAL_DEVICE_EXTENSION Ext) {
  Ext->AuthPlan = auth::DeriveRunPlan(Ext->DeviceRunTimeValue);
}

NTSTATUS SendBlock(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Stage, auth::BlockKind Kind,
                   UCHAR Block[auth::kBlockSize]) {
  return SerialUSB_DirectTransfer(Ext, auth::kSendBlockRequestType, auth::kSendBlockRequest,
                                  auth::SendBlockValue(Stage, Kind), Ext->UART_Interface_wIndex,
                                  Block, auth::kBlockSize, nullptr);
}

NTSTATUS VX4810Z_SetConfiguration(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Stage) {
  UCHAR block[auth::kBlockSize] = {};
  auth::BuildConfiguration(Ext->AuthPlan.stage[Stage - 1].config, Stage, block);
  return SendBlock(Ext, Stage, auth::kConfiguration, block);
}

NTSTATUS VX4810Z_SetChallenge(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Stage) {
  UCHAR block[auth::kBlockSize] = {};
  auth::BuildChallenge(Ext->AuthPlan.stage[Stage - 1].challenge, Stage, block);
  return SendBlock(Ext, Stage, auth::kChallenge, block);
}

// One response read of a stage; a response with the stage marker records the chip's answer.
void VX4810Z_GetResponse(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Stage, UCHAR ReadIndex) {
  UCHAR response[auth::kBlockSize] = {};
  ULONG bytes = 0;
  NTSTATUS status =
      SerialUSB_DirectTransfer(Ext, auth::kGetResponseRequestType, auth::kGetResponseRequest, Stage,
                               Ext->UART_Interface_wIndex, response, auth::kBlockSize, &bytes);
  if (!NT_SUCCESS(status) || bytes != auth::kBlockSize) return;
  if (auth::ParseResponse(response, Stage, Ext->AuthAnswer[Stage - 1])) {
    Ext->AuthStageMarked[Stage - 1] = TRUE;
  }
  const int dcr = auth::DcrAfterResponse(Ext->AuthPlan.stage[Stage - 1], ReadIndex, response);
  if (dcr >= 0) SerialUSB_GetDCR(Ext, static_cast<UCHAR>(dcr));
}

// Sends the stage's two blocks in the planned order, each followed by a response read, then the
// extra reads. TRUE when the stage's marker flag is set.
BOOLEAN RunStage(PSERIAL_DEVICE_EXTENSION Ext, UCHAR Stage) {
  const auth::StagePlan& plan = Ext->AuthPlan.stage[Stage - 1];
  auth::ComputeAnswer(plan.config, plan.challenge, Ext->AuthExpected[Stage - 1]);
  UCHAR read = 0;
  for (int send = 0; send < 2; ++send) {
    const bool challengeNow = (send == 0) == plan.challenge_first;
    NTSTATUS status =
        challengeNow ? VX4810Z_SetChallenge(Ext, Stage) : VX4810Z_SetConfiguration(Ext, Stage);
    if (!NT_SUCCESS(status)) return Ext->AuthStageMarked[Stage - 1];
    VX4810Z_GetResponse(Ext, Stage, read++);
  }
  for (UCHAR extra = 0; extra < plan.extra_reads; ++extra) VX4810Z_GetResponse(Ext, Stage, read++);
  return Ext->AuthStageMarked[Stage - 1];
}

}  // namespace

BOOLEAN VX4810Z_ChipAuthentication(PSERIAL_DEVICE_EXTENSION Ext) {
  // Every exchange proves itself: nothing a chip answered at an earlier start-up counts.
  RtlZeroMemory(Ext->AuthExpected, sizeof(Ext->AuthExpected));
  RtlZeroMemory(Ext->AuthAnswer, sizeof(Ext->AuthAnswer));
  RtlZeroMemory(Ext->AuthStageMarked, sizeof(Ext->AuthStageMarked));
  VX4810Z_SetTRNG(Ext);
  for (UCHAR stage = 1; stage <= auth::kStages; ++stage) {
    if (!RunStage(Ext, stage)) return FALSE;
  }
  UCHAR expected[auth::kAnswerSize];
  auth::Chain(Ext->AuthExpected[0], Ext->AuthExpected[1], expected);
  for (ULONG i = 0; i < auth::kAnswerSize; ++i) {
    if (Ext->AuthAnswer[1][i] != expected[i]) return FALSE;
  }
  return TRUE;
}
