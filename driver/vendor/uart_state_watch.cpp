// The genuineness watch over the UART states a closed port receives.
#include "vendor/vendor.h"

// NOT-BUILT (goes on): the states are not recorded, so no chip is marked by the watch.
void VX4810Q_UARTSTATE(PSERIAL_DEVICE_EXTENSION Ext, USHORT State) {
  UNREFERENCED_PARAMETER(Ext);
  UNREFERENCED_PARAMETER(State);
}
