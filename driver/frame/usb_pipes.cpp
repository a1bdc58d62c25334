// The pipes of the UART beyond their selection: the continuous reader on the interrupt pipe and
// the stop of all three pipe targets before a port cycle.
#include "frame/startup.h"
#include "serial/serial.h"

namespace {}  // namespace

NTSTATUS SerialUSB_ConfigContReader(PSERIAL_DEVICE_EXTENSION Ext) {
  WDFUSBPIPE pipe = Ext->Pipes[PIPE_INTERRUPT_IN];
  if (pipe == nullptr) return STATUS_UNSUCCESSFUL;
  WDF_USB_CONTINUOUS_READER_CONFIG config;
  WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&config, EvtUsbInterruptPipeReadComplete, Ext,
                                        kInterruptPacketBytes);
  return WdfUsbTargetPipeConfigContinuousReader(pipe, &config);
}

void StopVX4810AllPipes(PSERIAL_DEVICE_EXTENSION Ext) {
  PAGED_CODE();
  const PIPE_INDEX order[] = {PIPE_INTERRUPT_IN, PIPE_BULK_IN, PIPE_BULK_OUT};
  for (PIPE_INDEX index : order) {
    if (Ext->Pipes[index] == nullptr) continue;
    WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(Ext->Pipes[index]), WdfIoTargetCancelSentIo);
  }
}
