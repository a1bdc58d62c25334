// Timer and DPC callbacks of the serial request engine. This build arms no timer and queues no
// DPC, so the callbacks have nothing to do.
#include "serial/serial.h"

void SerialReadTimeout(WDFTIMER Timer) { UNREFERENCED_PARAMETER(Timer); }
void SerialIntervalReadTimeout(WDFTIMER Timer) { UNREFERENCED_PARAMETER(Timer); }
void SerialWriteTimeout(WDFTIMER Timer) { UNREFERENCED_PARAMETER(Timer); }
void SerialTimeoutImmediate(WDFTIMER Timer) { UNREFERENCED_PARAMETER(Timer); }
void SerialTimeoutXoff(WDFTIMER Timer) { UNREFERENCED_PARAMETER(Timer); }
void SerialInvokePerhapsLowerRTS(WDFTIMER Timer) { UNREFERENCED_PARAMETER(Timer); }

void SerialCompleteWrite(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
void SerialCompleteRead(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
void SerialCommError(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
void SerialCompleteImmediate(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
void SerialCompleteWait(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
void SerialCompleteXoff(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
void SerialStartTimerLowerRTS(WDFDPC Dpc) { UNREFERENCED_PARAMETER(Dpc); }
