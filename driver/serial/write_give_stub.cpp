// The hand-over of the current write to the bulk-out pipe, as the receive path calls it when an
// XON releases a held write. Writes do not reach the engine yet (the write entry point refuses
// them), so there is never a held write to hand over.
#include "serial/serial.h"

// NOT-BUILT: handing the current write to the bulk-out pipe.
void SerialGiveWriteToIsr(PSERIAL_DEVICE_EXTENSION Extension) { UNREFERENCED_PARAMETER(Extension); }
