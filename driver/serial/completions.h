// Completion routines of the data paths that the transport attaches to its bulk requests.
#pragma once

#include "frame/device_context.h"

// Bulk-out completion of the transmit path; Context is the device context.
void SerialBulkOutComplete(WDFREQUEST Request, WDFIOTARGET Target,
                           PWDF_REQUEST_COMPLETION_PARAMS Params, WDFCONTEXT Context);
// Bulk-in completion of the receive path; Context is the device context.
void SerialBulkInComplete(WDFREQUEST Request, WDFIOTARGET Target,
                          PWDF_REQUEST_COMPLETION_PARAMS Params, WDFCONTEXT Context);
// Continuous-reader completion of the interrupt pipe (modem and line state).
void SerialInterruptPipeReadComplete(WDFUSBPIPE Pipe, WDFMEMORY Buffer, size_t NumBytesTransferred,
                                     WDFCONTEXT Context);
