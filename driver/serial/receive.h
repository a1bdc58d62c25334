// The receive path's own routines, shared by its files: the receive ring's bookkeeping, the
// storing of characters and the read kind's finishing paths. What other parts of the driver call
// is declared in serial.h.
//
// The receiver stores into the ring (ReadBufferBase = InterruptReadBuffer) or, while the current
// read waits for characters and the ring is empty, straight into that read's buffer
// (ReadBufferBase = the read's Buffer, the read holding RefTransfer). PortLock guards the read
// state and CharsInInterruptBuffer; the ring positions change under PortLock and RxBufferLock.
#pragma once

#include "serial/serial.h"

// TRUE for the chip types whose input flow control the driver signals with XON and XOFF
// characters of its own (later chips send them themselves).
inline BOOLEAN SerialSendsFlowChars(const SERIAL_DEVICE_EXTENSION* Extension) {
  return Extension->DriverType == DRIVER_TYPE_0 || Extension->DriverType == DRIVER_TYPE_1;
}

// ---- The receive ring (IRQL: DISPATCH_LEVEL; PortLock held) ----
// Moves min(CharsInInterruptBuffer, CharsStillNeeded) characters from the ring to the current
// read's buffer after what it holds; lowers CharsStillNeeded and raises the read's Information.
// CharsInInterruptBuffer is left to SerialUpdateInterruptBuffer. Returns the count moved (0 with
// no current read).
ULONG SerialGetCharsFromIntBuffer(PSERIAL_DEVICE_EXTENSION Extension);
// Moves min(CharsInInterruptBuffer, Length) characters from the ring to Buffer; returns the count.
// CharsInInterruptBuffer is left to SerialUpdateInterruptBuffer.
ULONG GetCharsFromIntBuffer2(PSERIAL_DEVICE_EXTENSION Extension, PUCHAR Buffer, ULONG Length);
// Takes CharsMoved off CharsInInterruptBuffer and releases the input holds the ring no longer
// needs.
void SerialUpdateInterruptBuffer(PSERIAL_DEVICE_EXTENSION Extension, ULONG CharsMoved);
// Accounts CharsMoved, moves what arrived meanwhile, and when the current read still needs
// characters switches the receiver to its buffer (the read takes RefTransfer). TRUE when the read
// is complete instead. RxBufferLock held as well.
BOOLEAN SerialUpdateAndSwitchToUser(PSERIAL_DEVICE_EXTENSION Extension, ULONG CharsMoved);
// Copies the ring's characters, oldest first, to the start of NewBuffer.
void SerialMoveToNewIntBuffer(PSERIAL_DEVICE_EXTENSION Extension, PUCHAR NewBuffer);
// Makes NewBuffer (holding the ring's characters from its start) the ring, of NewSize bytes, with
// the receive limits of that size. RxBufferLock held as well.
void SerialUpdateAndSwitchToNew(PSERIAL_DEVICE_EXTENSION Extension, PUCHAR NewBuffer,
                                ULONG NewSize);
// Points the receiver back at the empty ring. RxBufferLock held as well.
void SerialReturnToRing(PSERIAL_DEVICE_EXTENSION Extension);
// Serves the current queue-size request: a larger ring takes the characters of the old one.
// IRQL: <= DISPATCH_LEVEL; PortLock not held.
void SerialResizeBuffer(PSERIAL_DEVICE_EXTENSION Extension);

// ---- Storing characters (IRQL: DISPATCH_LEVEL; PortLock and RxBufferLock held) ----
// Applies the receive rules to one character and stores it in the ring or the current read.
void SerialPutChar(PSERIAL_DEVICE_EXTENSION Extension, UCHAR Character);

// ---- The read kind's finishing paths ----
// Takes the current read back from the receiver: its Information becomes what its buffer holds,
// the receiver returns to the ring and RefTransfer goes. Nothing while the receiver stores into the
// ring. IRQL: DISPATCH_LEVEL; PortLock held.
void SerialGrabReadFromIsr(PSERIAL_DEVICE_EXTENSION Extension);
// Cancel routine of the current read. IRQL: <= DISPATCH_LEVEL; PortLock not held.
EVT_WDF_REQUEST_CANCEL SerialCancelCurrentRead;
// The bulk-in reader failed: a read waiting for characters is finished as timed out with those it
// holds. IRQL: DISPATCH_LEVEL; PortLock not held.
void SerialRead_Timeout2(PSERIAL_DEVICE_EXTENSION Extension);
