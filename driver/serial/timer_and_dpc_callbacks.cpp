// Timer and DPC callbacks of the serial request engine that are not built yet. Nothing arms these
// timers or queues these DPCs yet; each callback has nothing to finish.
#include "serial/serial.h"

// NOT-BUILT: lowering RTS in transmit-toggle mode.
void SerialInvokePerhapsLowerRTS(WDFTIMER Timer) { UNREFERENCED_PARAMETER(Timer); }

// NOT-BUILT: wait-on-mask completion.
void SerialCompleteWait(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
// NOT-BUILT: the lower-RTS timer start.
void SerialStartTimerLowerRTS(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
