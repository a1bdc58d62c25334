// The serial port's device-control interface: the IOCTL_SERIAL_* codes (device control, and the
// internal ones a port's stack sends itself), the records they carry, and the values of those
// records' fields, in their published layouts. Shared by serial drivers (kernel subset: no
// standard library beyond fixed-width types) and by applications through the Win32 surface.
#pragma once

#include "io/irp.h"
#include "kernel/types.h"

// ---- Device-control codes (IRP_MJ_DEVICE_CONTROL), all METHOD_BUFFERED and FILE_ANY_ACCESS ----

namespace vx::serial {
// CTL_CODE puts the device type in the high word and the function number above the two method
// bits. Function 1 gives 0x001B0004 and each next function adds 4. Being constexpr, the results
// can serve as case labels.
constexpr ULONG IoctlCode(ULONG function) {
  return CTL_CODE(FILE_DEVICE_SERIAL_PORT, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}
}  // namespace vx::serial

inline constexpr ULONG IOCTL_SERIAL_SET_BAUD_RATE = vx::serial::IoctlCode(1);
inline constexpr ULONG IOCTL_SERIAL_SET_QUEUE_SIZE = vx::serial::IoctlCode(2);
inline constexpr ULONG IOCTL_SERIAL_SET_LINE_CONTROL = vx::serial::IoctlCode(3);
// Break has one code to start it and one to end it, so its length is the time the caller leaves
// between the two.
inline constexpr ULONG IOCTL_SERIAL_SET_BREAK_ON = vx::serial::IoctlCode(4);
inline constexpr ULONG IOCTL_SERIAL_SET_BREAK_OFF = vx::serial::IoctlCode(5);
// Sends one character ahead of the output already queued. While it waits, SERIAL_STATUS shows it
// in WaitForImmediate.
inline constexpr ULONG IOCTL_SERIAL_IMMEDIATE_CHAR = vx::serial::IoctlCode(6);
inline constexpr ULONG IOCTL_SERIAL_SET_TIMEOUTS = vx::serial::IoctlCode(7);
inline constexpr ULONG IOCTL_SERIAL_GET_TIMEOUTS = vx::serial::IoctlCode(8);
inline constexpr ULONG IOCTL_SERIAL_SET_DTR = vx::serial::IoctlCode(9);
inline constexpr ULONG IOCTL_SERIAL_CLR_DTR = vx::serial::IoctlCode(10);
inline constexpr ULONG IOCTL_SERIAL_RESET_DEVICE = vx::serial::IoctlCode(11);
inline constexpr ULONG IOCTL_SERIAL_SET_RTS = vx::serial::IoctlCode(12);
inline constexpr ULONG IOCTL_SERIAL_CLR_RTS = vx::serial::IoctlCode(13);
// Makes the port act as if an XOFF had come in, without sending a character. IOCTL_SERIAL_SET_XON
// undoes it.
inline constexpr ULONG IOCTL_SERIAL_SET_XOFF = vx::serial::IoctlCode(14);
inline constexpr ULONG IOCTL_SERIAL_SET_XON = vx::serial::IoctlCode(15);
inline constexpr ULONG IOCTL_SERIAL_GET_WAIT_MASK = vx::serial::IoctlCode(16);
inline constexpr ULONG IOCTL_SERIAL_SET_WAIT_MASK = vx::serial::IoctlCode(17);
// Stays pending until an event in the current mask happens, so the mask has to be set first.
// Setting a new mask ends a wait that is still pending.
inline constexpr ULONG IOCTL_SERIAL_WAIT_ON_MASK = vx::serial::IoctlCode(18);
inline constexpr ULONG IOCTL_SERIAL_PURGE = vx::serial::IoctlCode(19);
inline constexpr ULONG IOCTL_SERIAL_GET_BAUD_RATE = vx::serial::IoctlCode(20);
inline constexpr ULONG IOCTL_SERIAL_GET_LINE_CONTROL = vx::serial::IoctlCode(21);
inline constexpr ULONG IOCTL_SERIAL_GET_CHARS = vx::serial::IoctlCode(22);
inline constexpr ULONG IOCTL_SERIAL_SET_CHARS = vx::serial::IoctlCode(23);
inline constexpr ULONG IOCTL_SERIAL_GET_HANDFLOW = vx::serial::IoctlCode(24);
inline constexpr ULONG IOCTL_SERIAL_SET_HANDFLOW = vx::serial::IoctlCode(25);
inline constexpr ULONG IOCTL_SERIAL_GET_MODEMSTATUS = vx::serial::IoctlCode(26);
inline constexpr ULONG IOCTL_SERIAL_GET_COMMSTATUS = vx::serial::IoctlCode(27);
inline constexpr ULONG IOCTL_SERIAL_XOFF_COUNTER = vx::serial::IoctlCode(28);
inline constexpr ULONG IOCTL_SERIAL_GET_PROPERTIES = vx::serial::IoctlCode(29);
inline constexpr ULONG IOCTL_SERIAL_GET_DTRRTS = vx::serial::IoctlCode(30);
// Once switched on, status bytes are mixed into the received data behind an escape character, so
// the reader must parse the stream with the SERIAL_LSRMST_* values.
inline constexpr ULONG IOCTL_SERIAL_LSRMST_INSERT = vx::serial::IoctlCode(31);
inline constexpr ULONG IOCTL_SERIAL_CONFIG_SIZE = vx::serial::IoctlCode(32);
inline constexpr ULONG IOCTL_SERIAL_GET_COMMCONFIG = vx::serial::IoctlCode(33);
inline constexpr ULONG IOCTL_SERIAL_SET_COMMCONFIG = vx::serial::IoctlCode(34);
inline constexpr ULONG IOCTL_SERIAL_GET_STATS = vx::serial::IoctlCode(35);
inline constexpr ULONG IOCTL_SERIAL_CLEAR_STATS = vx::serial::IoctlCode(36);
inline constexpr ULONG IOCTL_SERIAL_GET_MODEM_CONTROL = vx::serial::IoctlCode(37);
inline constexpr ULONG IOCTL_SERIAL_SET_MODEM_CONTROL = vx::serial::IoctlCode(38);
inline constexpr ULONG IOCTL_SERIAL_SET_FIFO_CONTROL = vx::serial::IoctlCode(39);
inline constexpr ULONG IOCTL_SERIAL_APPLY_DEFAULT_CONFIGURATION = vx::serial::IoctlCode(40);
inline constexpr ULONG IOCTL_SERIAL_SET_INTERVAL_TIMER_RESOLUTION = vx::serial::IoctlCode(41);

// ---- Internal device-control codes (IRP_MJ_INTERNAL_DEVICE_CONTROL) ----
// Their numbers repeat device-control codes; the major function tells them apart.
inline constexpr ULONG IOCTL_SERIAL_INTERNAL_DO_WAIT_WAKE = vx::serial::IoctlCode(1);
// Has the value 0x001B0008, the same as IOCTL_SERIAL_SET_QUEUE_SIZE. One switch over both sets
// would have duplicate case labels and would not compile.
inline constexpr ULONG IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE = vx::serial::IoctlCode(2);
inline constexpr ULONG IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS = vx::serial::IoctlCode(3);
inline constexpr ULONG IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS = vx::serial::IoctlCode(4);

// ---- Records ----

// IOCTL_SERIAL_SET_BAUD_RATE, IOCTL_SERIAL_GET_BAUD_RATE: bits per second.
struct SERIAL_BAUD_RATE {
  // Holds the rate itself, not a SERIAL_BAUD_* bit: 9600 is stored as 9600, not as 0x0800.
  ULONG BaudRate;
};
using PSERIAL_BAUD_RATE = SERIAL_BAUD_RATE*;

// IOCTL_SERIAL_SET_LINE_CONTROL, IOCTL_SERIAL_GET_LINE_CONTROL.
struct SERIAL_LINE_CONTROL {
  // A code, not a count: 0 means one stop bit and 1 means one and a half.
  UCHAR StopBits;    // STOP_BIT_1, STOP_BITS_1_5, STOP_BITS_2
  UCHAR Parity;      // NO_PARITY ... SPACE_PARITY
  // A plain count, unlike the two codes before it: eight data bits, no parity and one stop bit are
  // 0, 0, 8 in field order.
  UCHAR WordLength;  // data bits, 5 to 8
};
using PSERIAL_LINE_CONTROL = SERIAL_LINE_CONTROL*;

// IOCTL_SERIAL_SET_TIMEOUTS, IOCTL_SERIAL_GET_TIMEOUTS: milliseconds.
struct SERIAL_TIMEOUTS {
  // Limits the gap between two received bytes, not the whole read. Zero switches this limit off.
  ULONG ReadIntervalTimeout;
  // Multiplied by the number of bytes asked for and added to the constant: 10 bytes with
  // multiplier 2 and constant 50 allow 70 ms. If both are zero, a read has no total limit.
  ULONG ReadTotalTimeoutMultiplier;
  ULONG ReadTotalTimeoutConstant;
  // Works as for reads: 100 bytes with multiplier 1 and constant 20 allow 120 ms.
  ULONG WriteTotalTimeoutMultiplier;
  ULONG WriteTotalTimeoutConstant;
};
using PSERIAL_TIMEOUTS = SERIAL_TIMEOUTS*;

// IOCTL_SERIAL_SET_HANDFLOW, IOCTL_SERIAL_GET_HANDFLOW.
struct SERIAL_HANDFLOW {
  ULONG ControlHandShake;  // SERIAL_DTR_*, SERIAL_*_HANDSHAKE, SERIAL_DSR_SENSITIVITY, ...
  ULONG FlowReplace;       // SERIAL_AUTO_*, SERIAL_RTS_*, SERIAL_XOFF_CONTINUE, ...
  // Counts bytes still held in the input buffer: once reading has brought it down to this level,
  // the sender is let go on.
  LONG XonLimit;
  // Counts free space, not bytes held: with a 4096-byte buffer and a limit of 1024, the sender is
  // stopped at about 3072 bytes held.
  LONG XoffLimit;
};
using PSERIAL_HANDFLOW = SERIAL_HANDFLOW*;

// IOCTL_SERIAL_SET_CHARS, IOCTL_SERIAL_GET_CHARS.
struct SERIAL_CHARS {
  UCHAR EofChar;
  // Takes the place of a byte received with a parity error, but only while SERIAL_ERROR_CHAR is
  // set in FlowReplace.
  UCHAR ErrorChar;
  UCHAR BreakChar;
  // Its arrival raises SERIAL_EV_RXFLAG, while SERIAL_EV_RXCHAR is raised by any received
  // character.
  UCHAR EventChar;
  UCHAR XonChar;
  UCHAR XoffChar;
};
using PSERIAL_CHARS = SERIAL_CHARS*;

// IOCTL_SERIAL_GET_COMMSTATUS.
struct SERIAL_STATUS {
  // A set of bits, so several errors can be reported at once: framing and parity together give
  // 0x12.
  ULONG Errors;       // SERIAL_ERROR_* since the last query
  ULONG HoldReasons;  // SERIAL_TX_WAITING_*, SERIAL_RX_WAITING_FOR_DSR
  ULONG AmountInInQueue;
  ULONG AmountInOutQueue;
  BOOLEAN EofReceived;
  // The two one-byte flags sit at offsets 16 and 17, and two bytes of padding bring the record to
  // 20.
  BOOLEAN WaitForImmediate;
};
using PSERIAL_STATUS = SERIAL_STATUS*;

// IOCTL_SERIAL_SET_QUEUE_SIZE: bytes.
struct SERIAL_QUEUE_SIZE {
  ULONG InSize;
  ULONG OutSize;
};
using PSERIAL_QUEUE_SIZE = SERIAL_QUEUE_SIZE*;

// IOCTL_SERIAL_XOFF_COUNTER.
struct SERIAL_XOFF_COUNTER {
  ULONG Timeout;  // milliseconds
  // The number of received bytes that ends the wait, unless Timeout runs out first.
  LONG Counter;
  UCHAR XoffChar;
};
using PSERIAL_XOFF_COUNTER = SERIAL_XOFF_COUNTER*;

// IOCTL_SERIAL_GET_PROPERTIES.
struct SERIAL_COMMPROP {
  USHORT PacketLength;
  USHORT PacketVersion;
  ULONG ServiceMask;  // SERIAL_SP_SERIALCOMM
  ULONG Reserved1;
  ULONG MaxTxQueue;
  ULONG MaxRxQueue;
  // Test this as a bit, not as a number: the bits are not in order of rate.
  ULONG MaxBaud;              // SERIAL_BAUD_* bit of the highest rate
  ULONG ProvSubType;          // SERIAL_SP_RS232 ...
  ULONG ProvCapabilities;     // SERIAL_PCF_*
  ULONG SettableParams;       // SERIAL_SP_PARITY ...
  ULONG SettableBaud;         // SERIAL_BAUD_*
  USHORT SettableData;        // SERIAL_DATABITS_*
  USHORT SettableStopParity;  // SERIAL_STOPBITS_*, SERIAL_PARITY_*
  ULONG CurrentTxQueue;
  ULONG CurrentRxQueue;
  ULONG ProvSpec1;
  ULONG ProvSpec2;
  // First element of a tail of variable length that starts at offset 60. Work out sizes from that
  // offset, since sizeof is 64 and already covers one character and two padding bytes.
  WCHAR ProvChar[1];
};
using PSERIAL_COMMPROP = SERIAL_COMMPROP*;

// IOCTL_SERIAL_GET_STATS.
struct SERIALPERF_STATS {
  ULONG ReceivedCount;
  ULONG TransmittedCount;
  ULONG FrameErrorCount;
  // A byte lost in the hardware because the next one came before it was fetched.
  // BufferOverrunErrorCount is for bytes lost because the driver's input buffer was full.
  ULONG SerialOverrunErrorCount;
  ULONG BufferOverrunErrorCount;
  ULONG ParityErrorCount;
};
using PSERIALPERF_STATS = SERIALPERF_STATS*;

// IOCTL_SERIAL_GET_COMMCONFIG, IOCTL_SERIAL_SET_COMMCONFIG.
struct SERIALCONFIG {
  ULONG Size;
  // Two padding bytes follow, which put SubType at offset 8.
  USHORT Version;
  ULONG SubType;
  // Counted in bytes from the start of the record; ProviderSize gives the length of the data found
  // there.
  ULONG ProvOffset;
  ULONG ProviderSize;
  WCHAR ProviderData[1];
};
using PSERIALCONFIG = SERIALCONFIG*;

// IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS: the settings the port takes, and the ones it gives back
// for IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS.
struct SERIAL_BASIC_SETTINGS {
  // The nested records have no padding between them: 20 + 16 + 4 + 4 gives the 44 bytes asserted
  // below.
  SERIAL_TIMEOUTS Timeouts;
  SERIAL_HANDFLOW HandFlow;
  ULONG RxFifo;
  ULONG TxFifo;
};
using PSERIAL_BASIC_SETTINGS = SERIAL_BASIC_SETTINGS*;

// ---- SERIAL_LINE_CONTROL values ----
inline constexpr UCHAR STOP_BIT_1 = 0;
inline constexpr UCHAR STOP_BITS_1_5 = 1;
inline constexpr UCHAR STOP_BITS_2 = 2;
inline constexpr UCHAR NO_PARITY = 0;
// The parity bit makes the number of ones odd: 0x41 has two ones, so its parity bit is 1. With
// even parity it would be 0.
inline constexpr UCHAR ODD_PARITY = 1;
inline constexpr UCHAR EVEN_PARITY = 2;
// The parity bit is 1 whatever the data; with SPACE_PARITY it is 0.
inline constexpr UCHAR MARK_PARITY = 3;
inline constexpr UCHAR SPACE_PARITY = 4;

// ---- SERIAL_HANDFLOW ControlHandShake ----
inline constexpr ULONG SERIAL_DTR_MASK = 0x00000003;
// DTR is a two-bit field, so mask with SERIAL_DTR_MASK and compare. Zero in the field means DTR is
// kept off.
inline constexpr ULONG SERIAL_DTR_CONTROL = 0x00000001;
inline constexpr ULONG SERIAL_DTR_HANDSHAKE = 0x00000002;
inline constexpr ULONG SERIAL_CTS_HANDSHAKE = 0x00000008;
inline constexpr ULONG SERIAL_DSR_HANDSHAKE = 0x00000010;
inline constexpr ULONG SERIAL_DCD_HANDSHAKE = 0x00000020;
// The CTS, DSR and DCD bits together: 0x08 + 0x10 + 0x20 = 0x38. Each one set makes output wait
// for that line.
inline constexpr ULONG SERIAL_OUT_HANDSHAKEMASK = 0x00000038;
// Makes the port ignore received bytes while DSR is off. It is separate from SERIAL_DSR_HANDSHAKE,
// which holds back output.
inline constexpr ULONG SERIAL_DSR_SENSITIVITY = 0x00000040;
inline constexpr ULONG SERIAL_ERROR_ABORT = 0x80000000;
// The defined bits add up to 0x8000007B, and this is their complement. A nonzero AND with
// ControlHandShake shows an undefined bit.
inline constexpr ULONG SERIAL_CONTROL_INVALID = 0x7FFFFF84;

// ---- SERIAL_HANDFLOW FlowReplace ----
inline constexpr ULONG SERIAL_AUTO_TRANSMIT = 0x00000001;
// The port sends XOFF and XON itself as its input buffer fills and empties. SERIAL_AUTO_TRANSMIT
// is the other direction, where the port obeys the ones it receives.
inline constexpr ULONG SERIAL_AUTO_RECEIVE = 0x00000002;
inline constexpr ULONG SERIAL_ERROR_CHAR = 0x00000004;
// Drops received zero bytes, so it can't be used where zero is valid data.
inline constexpr ULONG SERIAL_NULL_STRIPPING = 0x00000008;
inline constexpr ULONG SERIAL_BREAK_CHAR = 0x00000010;
inline constexpr ULONG SERIAL_RTS_MASK = 0x000000C0;
inline constexpr ULONG SERIAL_RTS_CONTROL = 0x00000040;
inline constexpr ULONG SERIAL_RTS_HANDSHAKE = 0x00000080;
// Both bits of the RTS field are set, so the value equals SERIAL_RTS_MASK. Testing the 0x40 bit
// alone would take this mode for SERIAL_RTS_CONTROL; mask and compare instead.
inline constexpr ULONG SERIAL_TRANSMIT_TOGGLE = 0x000000C0;
// Lets output go on after the port has sent an XOFF of its own.
inline constexpr ULONG SERIAL_XOFF_CONTINUE = 0x80000000;
// The complement of 0x800000DF; in the low byte only bit 0x20 is undefined.
inline constexpr ULONG SERIAL_FLOW_INVALID = 0x7FFFFF20;

// ---- Wait-mask events (IOCTL_SERIAL_SET_WAIT_MASK, IOCTL_SERIAL_WAIT_ON_MASK) ----
inline constexpr ULONG SERIAL_EV_RXCHAR = 0x0001;
inline constexpr ULONG SERIAL_EV_RXFLAG = 0x0002;
inline constexpr ULONG SERIAL_EV_TXEMPTY = 0x0004;
// Reports that the line changed, not which way. The new level has to be read with
// IOCTL_SERIAL_GET_MODEMSTATUS.
inline constexpr ULONG SERIAL_EV_CTS = 0x0008;
inline constexpr ULONG SERIAL_EV_DSR = 0x0010;
// The same line that other constants here call DCD.
inline constexpr ULONG SERIAL_EV_RLSD = 0x0020;
inline constexpr ULONG SERIAL_EV_BREAK = 0x0040;
inline constexpr ULONG SERIAL_EV_ERR = 0x0080;
inline constexpr ULONG SERIAL_EV_RING = 0x0100;
inline constexpr ULONG SERIAL_EV_PERR = 0x0200;
// Raised when the input buffer is about 80 percent full: around 820 bytes of 1024.
inline constexpr ULONG SERIAL_EV_RX80FULL = 0x0400;
inline constexpr ULONG SERIAL_EV_EVENT1 = 0x0800;
inline constexpr ULONG SERIAL_EV_EVENT2 = 0x1000;

// ---- IOCTL_SERIAL_PURGE ----
inline constexpr ULONG SERIAL_PURGE_TXABORT = 0x00000001;
// The ABORT bits end pending requests, while the CLEAR bits empty the driver's buffers. They
// combine freely: 0x0F does both in both directions.
inline constexpr ULONG SERIAL_PURGE_RXABORT = 0x00000002;
inline constexpr ULONG SERIAL_PURGE_TXCLEAR = 0x00000004;
inline constexpr ULONG SERIAL_PURGE_RXCLEAR = 0x00000008;

// ---- SERIAL_STATUS Errors ----
inline constexpr ULONG SERIAL_ERROR_BREAK = 0x00000001;
inline constexpr ULONG SERIAL_ERROR_FRAMING = 0x00000002;
inline constexpr ULONG SERIAL_ERROR_OVERRUN = 0x00000004;
// The driver's input buffer was full, whereas SERIAL_ERROR_OVERRUN means that the hardware lost a
// byte.
inline constexpr ULONG SERIAL_ERROR_QUEUEOVERRUN = 0x00000008;
inline constexpr ULONG SERIAL_ERROR_PARITY = 0x00000010;

// ---- SERIAL_STATUS HoldReasons ----
inline constexpr ULONG SERIAL_TX_WAITING_FOR_CTS = 0x00000001;
// Reasons add up: output held by both CTS and a received XOFF shows as 0x09.
inline constexpr ULONG SERIAL_TX_WAITING_FOR_DSR = 0x00000002;
inline constexpr ULONG SERIAL_TX_WAITING_FOR_DCD = 0x00000004;
inline constexpr ULONG SERIAL_TX_WAITING_FOR_XON = 0x00000008;
// Output is held because the port itself sent XOFF, not because it received one, which is
// SERIAL_TX_WAITING_FOR_XON.
inline constexpr ULONG SERIAL_TX_WAITING_XOFF_SENT = 0x00000010;
inline constexpr ULONG SERIAL_TX_WAITING_ON_BREAK = 0x00000020;
inline constexpr ULONG SERIAL_RX_WAITING_FOR_DSR = 0x00000040;

// ---- IOCTL_SERIAL_GET_DTRRTS ----
inline constexpr ULONG SERIAL_DTR_STATE = 0x00000001;
inline constexpr ULONG SERIAL_RTS_STATE = 0x00000002;
// The four inputs keep their places from the modem status register, bits 4 to 7, and the two
// outputs above keep theirs from the modem control register. A value of 0x33 means DTR, RTS, CTS
// and DSR are on.
inline constexpr ULONG SERIAL_CTS_STATE = 0x00000010;
inline constexpr ULONG SERIAL_DSR_STATE = 0x00000020;
inline constexpr ULONG SERIAL_RI_STATE = 0x00000040;
inline constexpr ULONG SERIAL_DCD_STATE = 0x00000080;

// ---- IOCTL_SERIAL_LSRMST_INSERT: the byte after the escape character ----
inline constexpr UCHAR SERIAL_LSRMST_ESCAPE = 0x00;
// Followed by the line status and then the received byte, so the whole sequence takes four bytes.
inline constexpr UCHAR SERIAL_LSRMST_LSR_DATA = 0x01;
// Followed by the line status alone, three bytes in all. Reading a data byte here would swallow
// the next real one.
inline constexpr UCHAR SERIAL_LSRMST_LSR_NODATA = 0x02;
// Followed by the modem status, again three bytes in all.
inline constexpr UCHAR SERIAL_LSRMST_MST = 0x03;

// ---- IOCTL_SERIAL_SET_FIFO_CONTROL (FIFO control register) ----
inline constexpr ULONG SERIAL_IOC_FCR_FIFO_ENABLE = 0x00000001;
// Empties the receive FIFO. The hardware clears the bit by itself, so it acts once for each write.
inline constexpr ULONG SERIAL_IOC_FCR_RCVR_RESET = 0x00000002;
inline constexpr ULONG SERIAL_IOC_FCR_XMIT_RESET = 0x00000004;
inline constexpr ULONG SERIAL_IOC_FCR_DMA_MODE = 0x00000008;
inline constexpr ULONG SERIAL_IOC_FCR_RES1 = 0x00000010;
inline constexpr ULONG SERIAL_IOC_FCR_RES2 = 0x00000020;
inline constexpr ULONG SERIAL_IOC_FCR_RCVR_TRIGGER_LSB = 0x00000040;
// Forms a two-bit code with the LSB flag, not a byte count. On a 16550 the codes 0 to 3 stand for
// 1, 4, 8 and 14 bytes, so both bits set means 14.
inline constexpr ULONG SERIAL_IOC_FCR_RCVR_TRIGGER_MSB = 0x00000080;

// ---- IOCTL_SERIAL_GET_MODEM_CONTROL, IOCTL_SERIAL_SET_MODEM_CONTROL (modem control register) --
inline constexpr ULONG SERIAL_IOC_MCR_DTR = 0x00000001;
inline constexpr ULONG SERIAL_IOC_MCR_RTS = 0x00000002;
inline constexpr ULONG SERIAL_IOC_MCR_OUT1 = 0x00000004;
inline constexpr ULONG SERIAL_IOC_MCR_OUT2 = 0x00000008;
// Feeds the transmitter back into the receiver inside the chip, for testing without a cable.
inline constexpr ULONG SERIAL_IOC_MCR_LOOP = 0x00000010;

// ---- SERIAL_COMMPROP ServiceMask and ProvSubType ----
inline constexpr ULONG SERIAL_SP_SERIALCOMM = 0x00000001;
inline constexpr ULONG SERIAL_SP_UNSPECIFIED = 0x00000000;
// ProvSubType holds one value, not a set of bits: RS422 is 3, which is not RS232 and PARALLEL
// together. The SERIAL_SP_ prefix also serves ServiceMask and SettableParams, so equal numbers
// mean different things in each field.
inline constexpr ULONG SERIAL_SP_RS232 = 0x00000001;
inline constexpr ULONG SERIAL_SP_PARALLEL = 0x00000002;
inline constexpr ULONG SERIAL_SP_RS422 = 0x00000003;
inline constexpr ULONG SERIAL_SP_RS423 = 0x00000004;
inline constexpr ULONG SERIAL_SP_RS449 = 0x00000005;
inline constexpr ULONG SERIAL_SP_MODEM = 0x00000006;
inline constexpr ULONG SERIAL_SP_FAX = 0x00000021;
inline constexpr ULONG SERIAL_SP_SCANNER = 0x00000022;
inline constexpr ULONG SERIAL_SP_BRIDGE = 0x00000100;
inline constexpr ULONG SERIAL_SP_LAT = 0x00000101;
inline constexpr ULONG SERIAL_SP_TELNET = 0x00000102;
inline constexpr ULONG SERIAL_SP_X25 = 0x00000103;

// ---- SERIAL_COMMPROP ProvCapabilities ----
inline constexpr ULONG SERIAL_PCF_DTRDSR = 0x0001;
inline constexpr ULONG SERIAL_PCF_RTSCTS = 0x0002;
inline constexpr ULONG SERIAL_PCF_CD = 0x0004;
inline constexpr ULONG SERIAL_PCF_PARITY_CHECK = 0x0008;
inline constexpr ULONG SERIAL_PCF_XONXOFF = 0x0010;
inline constexpr ULONG SERIAL_PCF_SETXCHAR = 0x0020;
inline constexpr ULONG SERIAL_PCF_TOTALTIMEOUTS = 0x0040;
inline constexpr ULONG SERIAL_PCF_INTTIMEOUTS = 0x0080;
inline constexpr ULONG SERIAL_PCF_SPECIALCHARS = 0x0100;
inline constexpr ULONG SERIAL_PCF_16BITMODE = 0x0200;

// ---- SERIAL_COMMPROP SettableParams ----
inline constexpr ULONG SERIAL_SP_PARITY = 0x0001;
// Unlike the sub-types with the same prefix, these are bits: baud rate and data bits both settable
// give 0x0006.
inline constexpr ULONG SERIAL_SP_BAUD = 0x0002;
inline constexpr ULONG SERIAL_SP_DATABITS = 0x0004;
inline constexpr ULONG SERIAL_SP_STOPBITS = 0x0008;
inline constexpr ULONG SERIAL_SP_HANDSHAKING = 0x0010;
inline constexpr ULONG SERIAL_SP_PARITY_CHECK = 0x0020;
inline constexpr ULONG SERIAL_SP_CARRIER_DETECT = 0x0040;

// ---- SERIAL_COMMPROP SettableBaud and MaxBaud ----
inline constexpr ULONG SERIAL_BAUD_075 = 0x00000001;
inline constexpr ULONG SERIAL_BAUD_110 = 0x00000002;
inline constexpr ULONG SERIAL_BAUD_134_5 = 0x00000004;
inline constexpr ULONG SERIAL_BAUD_150 = 0x00000008;
inline constexpr ULONG SERIAL_BAUD_300 = 0x00000010;
inline constexpr ULONG SERIAL_BAUD_600 = 0x00000020;
inline constexpr ULONG SERIAL_BAUD_1200 = 0x00000040;
inline constexpr ULONG SERIAL_BAUD_1800 = 0x00000080;
inline constexpr ULONG SERIAL_BAUD_2400 = 0x00000100;
inline constexpr ULONG SERIAL_BAUD_4800 = 0x00000200;
inline constexpr ULONG SERIAL_BAUD_7200 = 0x00000400;
inline constexpr ULONG SERIAL_BAUD_9600 = 0x00000800;
inline constexpr ULONG SERIAL_BAUD_14400 = 0x00001000;
inline constexpr ULONG SERIAL_BAUD_19200 = 0x00002000;
inline constexpr ULONG SERIAL_BAUD_38400 = 0x00004000;
inline constexpr ULONG SERIAL_BAUD_56K = 0x00008000;
inline constexpr ULONG SERIAL_BAUD_128K = 0x00010000;
// From here the bits no longer follow the rates: 128K is 0x10000, 115200 is 0x20000 and 57600 is
// 0x40000. Picking the highest set bit would therefore not find the highest rate.
inline constexpr ULONG SERIAL_BAUD_115200 = 0x00020000;
inline constexpr ULONG SERIAL_BAUD_57600 = 0x00040000;
// Says that rates outside the list can be set too, so a missing bit alone doesn't rule a rate out.
inline constexpr ULONG SERIAL_BAUD_USER = 0x10000000;

// ---- SERIAL_COMMPROP SettableData ----
inline constexpr USHORT SERIAL_DATABITS_5 = 0x0001;
inline constexpr USHORT SERIAL_DATABITS_6 = 0x0002;
inline constexpr USHORT SERIAL_DATABITS_7 = 0x0004;
// A bit, where SERIAL_LINE_CONTROL holds the plain count: support for 7 and 8 data bits is 0x000C.
inline constexpr USHORT SERIAL_DATABITS_8 = 0x0008;
inline constexpr USHORT SERIAL_DATABITS_16 = 0x0010;
inline constexpr USHORT SERIAL_DATABITS_16X = 0x0020;

// ---- SERIAL_COMMPROP SettableStopParity ----
inline constexpr USHORT SERIAL_STOPBITS_10 = 0x0001;
// The number is ten times the stop bits, so 15 is one and a half. Each bit is 1 shifted left by
// the matching StopBits code: STOP_BITS_1_5 is 1 and gives 0x0002.
inline constexpr USHORT SERIAL_STOPBITS_15 = 0x0002;
inline constexpr USHORT SERIAL_STOPBITS_20 = 0x0004;
inline constexpr USHORT SERIAL_PARITY_NONE = 0x0100;
// Parity takes the high byte, so it shares the field with the stop bits. Each bit is 0x0100
// shifted left by the Parity code: EVEN_PARITY is 2 and gives 0x0400.
inline constexpr USHORT SERIAL_PARITY_ODD = 0x0200;
inline constexpr USHORT SERIAL_PARITY_EVEN = 0x0400;
inline constexpr USHORT SERIAL_PARITY_MARK = 0x0800;
inline constexpr USHORT SERIAL_PARITY_SPACE = 0x1000;

// ---- The invalid-bit masks are the complements of the defined bits ----
static_assert(SERIAL_CONTROL_INVALID == ~(SERIAL_DTR_MASK | SERIAL_OUT_HANDSHAKEMASK |
                                          SERIAL_DSR_SENSITIVITY | SERIAL_ERROR_ABORT));
// A flag added to FlowReplace has to be added here and taken out of the invalid mask, or the build
// stops.
static_assert(SERIAL_FLOW_INVALID == ~(SERIAL_AUTO_TRANSMIT | SERIAL_AUTO_RECEIVE |
                                       SERIAL_ERROR_CHAR | SERIAL_NULL_STRIPPING |
                                       SERIAL_BREAK_CHAR | SERIAL_RTS_MASK | SERIAL_XOFF_CONTINUE));

// ---- The published layouts ----
static_assert(sizeof(SERIAL_BAUD_RATE) == 4);
// These records cross between drivers and applications as raw bytes, so a changed field or packing
// must stop the build. Three one-byte fields need no padding.
static_assert(sizeof(SERIAL_LINE_CONTROL) == 3);
static_assert(offsetof(SERIAL_LINE_CONTROL, Parity) == 1);
static_assert(offsetof(SERIAL_LINE_CONTROL, WordLength) == 2);
static_assert(sizeof(SERIAL_TIMEOUTS) == 20);
static_assert(offsetof(SERIAL_TIMEOUTS, ReadTotalTimeoutConstant) == 8);
static_assert(offsetof(SERIAL_TIMEOUTS, WriteTotalTimeoutConstant) == 16);
static_assert(sizeof(SERIAL_HANDFLOW) == 16);
static_assert(offsetof(SERIAL_HANDFLOW, FlowReplace) == 4);
static_assert(offsetof(SERIAL_HANDFLOW, XoffLimit) == 12);
static_assert(sizeof(SERIAL_CHARS) == 6);
static_assert(offsetof(SERIAL_CHARS, EventChar) == 3);
static_assert(offsetof(SERIAL_CHARS, XoffChar) == 5);
static_assert(sizeof(SERIAL_STATUS) == 20);
static_assert(offsetof(SERIAL_STATUS, AmountInOutQueue) == 12);
static_assert(offsetof(SERIAL_STATUS, EofReceived) == 16);
static_assert(offsetof(SERIAL_STATUS, WaitForImmediate) == 17);
static_assert(sizeof(SERIAL_QUEUE_SIZE) == 8);
// 4 + 4 + 1 bytes, rounded up to 12 by the alignment of ULONG.
static_assert(sizeof(SERIAL_XOFF_COUNTER) == 12);
static_assert(offsetof(SERIAL_XOFF_COUNTER, XoffChar) == 8);
static_assert(sizeof(SERIAL_COMMPROP) == 64);
static_assert(offsetof(SERIAL_COMMPROP, ServiceMask) == 4);
static_assert(offsetof(SERIAL_COMMPROP, MaxBaud) == 20);
static_assert(offsetof(SERIAL_COMMPROP, SettableBaud) == 36);
static_assert(offsetof(SERIAL_COMMPROP, SettableData) == 40);
// The two USHORT fields share one four-byte slot, so CurrentTxQueue follows at 44 with no gap.
static_assert(offsetof(SERIAL_COMMPROP, SettableStopParity) == 42);
static_assert(offsetof(SERIAL_COMMPROP, CurrentTxQueue) == 44);
static_assert(offsetof(SERIAL_COMMPROP, ProvSpec2) == 56);
static_assert(offsetof(SERIAL_COMMPROP, ProvChar) == 60);
static_assert(sizeof(SERIALPERF_STATS) == 24);
static_assert(sizeof(SERIALCONFIG) == 24);
static_assert(offsetof(SERIALCONFIG, SubType) == 8);
// The single character ends at 22, and padding brings the record to 24; a longer tail is counted
// from 20.
static_assert(offsetof(SERIALCONFIG, ProviderData) == 20);
static_assert(sizeof(SERIAL_BASIC_SETTINGS) == 44);
static_assert(offsetof(SERIAL_BASIC_SETTINGS, HandFlow) == 20);
static_assert(offsetof(SERIAL_BASIC_SETTINGS, TxFifo) == 40);
