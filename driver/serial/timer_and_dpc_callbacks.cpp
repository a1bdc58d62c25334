// Timer and DPC callbacks of the serial request engine. Nothing arms these timers or queues these
// DPCs yet; each callback has nothing to finish.
#include "serial/serial.h"

// NOT-BUILT: the read total time-out.
void SerialReadTimeout(WDFTIMER Timer) { UNREFERENCED_PARAMETER(Timer); }
// NOT-BUILT: the read interval time-out.
void SerialIntervalReadTimeout(WDFTIMER Timer) { UNREFERENCED_PARAMETER(Timer); }
// NOT-BUILT: lowering RTS in transmit-toggle mode.
void SerialInvokePerhapsLowerRTS(WDFTIMER Timer) { UNREFERENCED_PARAMETER(Timer); }

// NOT-BUILT: read completion.
void SerialCompleteRead(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
// NOT-BUILT: wait-on-mask completion.
void SerialCompleteWait(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
// NOT-BUILT: the lower-RTS timer start.
void SerialStartTimerLowerRTS(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
