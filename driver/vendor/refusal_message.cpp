// The refusal message a refused chip's friendly name shows.
#include "vendor/vendor.h"

// NOT-BUILT: the messages by language; no message is chosen, so a refused chip's name stays.
PCWSTR SerialSelectRefusalMessage(PSERIAL_DEVICE_EXTENSION Ext) {
  UNREFERENCED_PARAMETER(Ext);
  return nullptr;
}
