// Timer and DPC callbacks of the serial request engine that are not built yet. Nothing arms these
// timers or queues these DPCs yet; each callback has nothing to finish.
#include "serial/serial.h"

// NOT-BUILT: the write total time-out.
void SerialWriteTimeout(WDFTIMER Timer) { UNREFERENCED_PARAMETER(Timer); }
// NOT-BUILT: the immediate-character time-out.
void SerialTimeoutImmediate(WDFTIMER Timer) { UNREFERENCED_PARAMETER(Timer); }
// NOT-BUILT: the XOFF-counter time-out.
void SerialTimeoutXoff(WDFTIMER Timer) { UNREFERENCED_PARAMETER(Timer); }
// NOT-BUILT: lowering RTS in transmit-toggle mode.
void SerialInvokePerhapsLowerRTS(WDFTIMER Timer) { UNREFERENCED_PARAMETER(Timer); }

// NOT-BUILT: write completion.
void SerialCompleteWrite(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
// NOT-BUILT: the error abort.
void SerialCommError(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
// NOT-BUILT: immediate-character completion.
void SerialCompleteImmediate(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
// NOT-BUILT: wait-on-mask completion.
void SerialCompleteWait(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
// NOT-BUILT: XOFF-counter completion.
void SerialCompleteXoff(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
// NOT-BUILT: the lower-RTS timer start.
void SerialStartTimerLowerRTS(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
