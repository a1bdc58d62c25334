// The communications API of the user-mode stand-in: the serial port's settings (DCB), time-outs,
// queues, events, errors, modem lines, escape functions and properties, each served by the
// serial device-control requests a port driver answers (serial/serial_ioctl.h).
#pragma once

#include "win32/types.h"

// ---- DCB ----

struct DCB {
  // The structure's own size in bytes, 28 here, as the assertion at the end of the header pins.
  DWORD DCBlength;  // sizeof(DCB)
  DWORD BaudRate;
  // The bit-fields from here to fDummy2 add up to exactly 32 bits and share one DWORD at offset 8.
  // Changing one width without adjusting fDummy2 moves the members after it.
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  // Two bits wide, at bits 4 and 5. It holds a mode, not a flag, so testing it for non-zero does
  // not tell enable from handshake.
  DWORD fDtrControl : 2;  // DTR_CONTROL_*
  DWORD fDsrSensitivity : 1;
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  // Switches on the use of the ErrorChar member below; the two names differ only by the prefix.
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  // Needs both of its bits, since RTS_CONTROL_TOGGLE is 3.
  DWORD fRtsControl : 2;  // RTS_CONTROL_*
  DWORD fAbortOnError : 1;
  // Pads the flags to a full DWORD: the named fields take 15 bits and this takes the other 17.
  DWORD fDummy2 : 17;
  WORD wReserved;
  // XonLim counts bytes still queued, while XoffLim counts bytes still free. With a 4096-byte
  // input queue, XonLim 2048 and XoffLim 512, the sender is stopped at about 3584 queued bytes and
  // resumed when the queue has drained to about 2048.
  WORD XonLim;
  WORD XoffLim;
  // The number of data bits itself, unlike Parity and StopBits, which hold codes.
  BYTE ByteSize;
  BYTE Parity;    // NOPARITY ... SPACEPARITY
  BYTE StopBits;  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};
using LPDCB = DCB*;

// These equal the rate in bits per second, so they go straight into DCB::BaudRate. The BAUD_*
// values further down are capability bits and must not be put there.
inline constexpr DWORD CBR_110 = 110;
inline constexpr DWORD CBR_300 = 300;
inline constexpr DWORD CBR_600 = 600;
inline constexpr DWORD CBR_1200 = 1200;
inline constexpr DWORD CBR_2400 = 2400;
inline constexpr DWORD CBR_4800 = 4800;
inline constexpr DWORD CBR_9600 = 9600;
inline constexpr DWORD CBR_14400 = 14400;
inline constexpr DWORD CBR_19200 = 19200;
inline constexpr DWORD CBR_38400 = 38400;
inline constexpr DWORD CBR_56000 = 56000;
inline constexpr DWORD CBR_57600 = 57600;
inline constexpr DWORD CBR_115200 = 115200;
inline constexpr DWORD CBR_128000 = 128000;
inline constexpr DWORD CBR_256000 = 256000;

// Codes for DCB::Parity. The matching capability bit in COMMPROP is 0x0100 shifted left by the
// code: EVENPARITY is 2, and 0x0100 << 2 is PARITY_EVEN, 0x0400.
inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;

// Codes, not counts: storing 1 in DCB::StopBits asks for one and a half stop bits, and one stop
// bit is 0. The capability bit is 1 shifted left by the code, so TWOSTOPBITS gives STOPBITS_20,
// 0x0004.
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;

inline constexpr DWORD DTR_CONTROL_DISABLE = 0x00;
inline constexpr DWORD DTR_CONTROL_ENABLE = 0x01;
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 0x02;

inline constexpr DWORD RTS_CONTROL_DISABLE = 0x00;
inline constexpr DWORD RTS_CONTROL_ENABLE = 0x01;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 0x02;
inline constexpr DWORD RTS_CONTROL_TOGGLE = 0x03;

// ---- COMMTIMEOUTS (milliseconds) ----

struct COMMTIMEOUTS {
  // The longest gap allowed between two received bytes, whereas the totals below cover a whole
  // request. MAXDWORD here with both read totals zero makes a read return at once with whatever is
  // already queued.
  DWORD ReadIntervalTimeout;
  // The multiplier is per requested byte and the constant is added once: with 2 and 100, a 50-byte
  // read gets 2 * 50 + 100 = 200 ms. Both zero means no total limit, not an immediate time-out.
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

// ---- COMSTAT (ClearCommError) ----

struct COMSTAT {
  // Seven one-bit flags and 25 reserved bits fill one DWORD, which puts cbInQue at offset 4.
  DWORD fCtsHold : 1;
  DWORD fDsrHold : 1;
  DWORD fRlsdHold : 1;
  DWORD fXoffHold : 1;
  DWORD fXoffSent : 1;
  DWORD fEof : 1;
  DWORD fTxim : 1;
  DWORD fReserved : 25;
  // Both queue counts are in bytes.
  DWORD cbInQue;
  DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT*;

// ClearCommError's error bits.
inline constexpr DWORD CE_RXOVER = 0x0001;
// Bits that can be set together, so test them with a mask, not with equality. Their numbering is
// separate from the EV_* events: a break is 0x0010 here but 0x0040 there.
inline constexpr DWORD CE_OVERRUN = 0x0002;
inline constexpr DWORD CE_RXPARITY = 0x0004;
inline constexpr DWORD CE_FRAME = 0x0008;
inline constexpr DWORD CE_BREAK = 0x0010;
inline constexpr DWORD CE_TXFULL = 0x0100;
inline constexpr DWORD CE_PTO = 0x0200;
inline constexpr DWORD CE_IOE = 0x0400;
inline constexpr DWORD CE_DNS = 0x0800;
inline constexpr DWORD CE_OOP = 0x1000;
inline constexpr DWORD CE_MODE = 0x8000;

// ---- COMMPROP (GetCommProperties) ----

struct COMMPROP {
  // Only 16 bits wide, and it counts the whole packet, including provider data that runs past the
  // declared structure.
  WORD wPacketLength;
  WORD wPacketVersion;
  DWORD dwServiceMask;  // SP_SERIALCOMM
  DWORD dwReserved1;
  DWORD dwMaxTxQueue;
  DWORD dwMaxRxQueue;
  // Holds a BAUD_* bit, not a rate, so it cannot be compared with DCB::BaudRate directly.
  DWORD dwMaxBaud;           // BAUD_*
  DWORD dwProvSubType;       // PST_*
  DWORD dwProvCapabilities;  // PCF_*
  DWORD dwSettableParams;    // SP_*
  DWORD dwSettableBaud;      // BAUD_*
  WORD wSettableData;        // DATABITS_*
  // Two sets share this word: stop bits in the low byte and parity in the high byte. One stop bit
  // with no or even parity is 0x0001 | 0x0100 | 0x0400 = 0x0501.
  WORD wSettableStopParity;  // STOPBITS_*, PARITY_*
  DWORD dwCurrentTxQueue;
  DWORD dwCurrentRxQueue;
  DWORD dwProvSpec1;
  DWORD dwProvSpec2;
  // Start of a variable-length tail. A caller that wants more than one character has to allocate
  // beyond sizeof(COMMPROP).
  WCHAR wcProvChar[1];
};
using LPCOMMPROP = COMMPROP*;

// In dwProvSpec1 before the call: wPacketLength holds the size of the caller's structure.
inline constexpr DWORD COMMPROP_INITIALIZED = 0xE73CF52Eu;

// Belongs to dwServiceMask. It has the same value as SP_PARITY below, which belongs to
// dwSettableParams, so the field decides the meaning.
inline constexpr DWORD SP_SERIALCOMM = 0x00000001;

// Alternatives to compare for equality, not bits: PST_RS422 is 3, which is also PST_RS232 |
// PST_PARALLELPORT.
inline constexpr DWORD PST_UNSPECIFIED = 0x00000000;
inline constexpr DWORD PST_RS232 = 0x00000001;
inline constexpr DWORD PST_PARALLELPORT = 0x00000002;
inline constexpr DWORD PST_RS422 = 0x00000003;
inline constexpr DWORD PST_RS423 = 0x00000004;
inline constexpr DWORD PST_RS449 = 0x00000005;
inline constexpr DWORD PST_MODEM = 0x00000006;
inline constexpr DWORD PST_FAX = 0x00000021;
inline constexpr DWORD PST_SCANNER = 0x00000022;
inline constexpr DWORD PST_NETWORK_BRIDGE = 0x00000100;
inline constexpr DWORD PST_LAT = 0x00000101;
inline constexpr DWORD PST_TCPIP_TELNET = 0x00000102;
inline constexpr DWORD PST_X25 = 0x00000103;

// Capability bits, combined in dwProvCapabilities. They tell what the provider can do, not what is
// switched on now; the current settings are in the DCB and the time-outs.
inline constexpr DWORD PCF_DTRDSR = 0x0001;
inline constexpr DWORD PCF_RTSCTS = 0x0002;
inline constexpr DWORD PCF_RLSD = 0x0004;
inline constexpr DWORD PCF_PARITY_CHECK = 0x0008;
inline constexpr DWORD PCF_XONXOFF = 0x0010;
inline constexpr DWORD PCF_SETXCHAR = 0x0020;
inline constexpr DWORD PCF_TOTALTIMEOUTS = 0x0040;
inline constexpr DWORD PCF_INTTIMEOUTS = 0x0080;
inline constexpr DWORD PCF_SPECIALCHARS = 0x0100;
inline constexpr DWORD PCF_16BITMODE = 0x0200;

// Bits for dwSettableParams, naming which kinds of setting can be changed; the values each kind
// accepts are in the fields after it.
inline constexpr DWORD SP_PARITY = 0x0001;
inline constexpr DWORD SP_BAUD = 0x0002;
inline constexpr DWORD SP_DATABITS = 0x0004;
inline constexpr DWORD SP_STOPBITS = 0x0008;
inline constexpr DWORD SP_HANDSHAKING = 0x0010;
inline constexpr DWORD SP_PARITY_CHECK = 0x0020;
inline constexpr DWORD SP_RLSD = 0x0040;

inline constexpr DWORD BAUD_075 = 0x00000001;
inline constexpr DWORD BAUD_110 = 0x00000002;
inline constexpr DWORD BAUD_134_5 = 0x00000004;
inline constexpr DWORD BAUD_150 = 0x00000008;
inline constexpr DWORD BAUD_300 = 0x00000010;
inline constexpr DWORD BAUD_600 = 0x00000020;
inline constexpr DWORD BAUD_1200 = 0x00000040;
inline constexpr DWORD BAUD_1800 = 0x00000080;
inline constexpr DWORD BAUD_2400 = 0x00000100;
inline constexpr DWORD BAUD_4800 = 0x00000200;
inline constexpr DWORD BAUD_7200 = 0x00000400;
inline constexpr DWORD BAUD_9600 = 0x00000800;
inline constexpr DWORD BAUD_14400 = 0x00001000;
inline constexpr DWORD BAUD_19200 = 0x00002000;
inline constexpr DWORD BAUD_38400 = 0x00004000;
inline constexpr DWORD BAUD_56K = 0x00008000;
// The bits do not follow the order of the rates: 128K sits below 115200, which sits below 57600.
// Picking the highest set bit therefore does not find the fastest rate.
inline constexpr DWORD BAUD_128K = 0x00010000;
inline constexpr DWORD BAUD_115200 = 0x00020000;
inline constexpr DWORD BAUD_57600 = 0x00040000;
inline constexpr DWORD BAUD_USER = 0x10000000;

// For 5 to 8 data bits the flag is 1 << (ByteSize - 5), so 8 gives 0x0008. The rule stops there:
// 16 data bits is 0x0010.
inline constexpr WORD DATABITS_5 = 0x0001;
inline constexpr WORD DATABITS_6 = 0x0002;
inline constexpr WORD DATABITS_7 = 0x0004;
inline constexpr WORD DATABITS_8 = 0x0008;
inline constexpr WORD DATABITS_16 = 0x0010;
inline constexpr WORD DATABITS_16X = 0x0020;

inline constexpr WORD STOPBITS_10 = 0x0001;
inline constexpr WORD STOPBITS_15 = 0x0002;
inline constexpr WORD STOPBITS_20 = 0x0004;
inline constexpr WORD PARITY_NONE = 0x0100;
inline constexpr WORD PARITY_ODD = 0x0200;
inline constexpr WORD PARITY_EVEN = 0x0400;
inline constexpr WORD PARITY_MARK = 0x0800;
inline constexpr WORD PARITY_SPACE = 0x1000;

// ---- COMMCONFIG ----

struct COMMCONFIG {
  DWORD dwSize;
  WORD wVersion;
  WORD wReserved;
  // Embedded by value, so a change to DCB's size moves the provider fields after it.
  DCB dcb;
  DWORD dwProviderSubType;  // PST_*
  // Says where the provider data starts, so a reader should use it and dwProviderSize instead of
  // assuming the data begins at wcProviderData.
  DWORD dwProviderOffset;
  DWORD dwProviderSize;
  WCHAR wcProviderData[1];
};
using LPCOMMCONFIG = COMMCONFIG*;

// ---- Events (SetCommMask, WaitCommEvent) ----

inline constexpr DWORD EV_RXCHAR = 0x0001;
// Reports the arrival of DCB::EvtChar, where EV_RXCHAR reports any received character.
inline constexpr DWORD EV_RXFLAG = 0x0002;
inline constexpr DWORD EV_TXEMPTY = 0x0004;
inline constexpr DWORD EV_CTS = 0x0008;
inline constexpr DWORD EV_DSR = 0x0010;
inline constexpr DWORD EV_RLSD = 0x0020;
inline constexpr DWORD EV_BREAK = 0x0040;
inline constexpr DWORD EV_ERR = 0x0080;
inline constexpr DWORD EV_RING = 0x0100;
inline constexpr DWORD EV_PERR = 0x0200;
inline constexpr DWORD EV_RX80FULL = 0x0400;
inline constexpr DWORD EV_EVENT1 = 0x0800;
inline constexpr DWORD EV_EVENT2 = 0x1000;

// ---- PurgeComm ----

inline constexpr DWORD PURGE_TXABORT = 0x0001;
// The ABORT bits end outstanding requests and the CLEAR bits empty the queues, so resetting the
// receive side takes both: 0x0002 | 0x0008 = 0x000A.
inline constexpr DWORD PURGE_RXABORT = 0x0002;
inline constexpr DWORD PURGE_TXCLEAR = 0x0004;
inline constexpr DWORD PURGE_RXCLEAR = 0x0008;

// ---- GetCommModemStatus ----

inline constexpr DWORD MS_CTS_ON = 0x0010;
// Line states, numbered apart from the EV_* changes: 0x0010 is CTS here but EV_DSR in an event
// mask, so the two sets cannot be mixed.
inline constexpr DWORD MS_DSR_ON = 0x0020;
inline constexpr DWORD MS_RING_ON = 0x0040;
inline constexpr DWORD MS_RLSD_ON = 0x0080;

// ---- EscapeCommFunction ----

inline constexpr DWORD SETXOFF = 1;
// Function codes, one per call. They must not be combined: SETXOFF | SETXON is 3, which is SETRTS.
inline constexpr DWORD SETXON = 2;
inline constexpr DWORD SETRTS = 3;
inline constexpr DWORD CLRRTS = 4;
inline constexpr DWORD SETDTR = 5;
inline constexpr DWORD CLRDTR = 6;
inline constexpr DWORD RESETDEV = 7;
inline constexpr DWORD SETBREAK = 8;
inline constexpr DWORD CLRBREAK = 9;

// ---- Settings (comm_state.cpp) ----

// Reads baud rate, line control, special characters and hand flow into the DCB.
BOOL GetCommState(HANDLE hFile, LPDCB lpDCB);
// Applies the DCB; a step the port refuses puts back the settings read before, and the call
// fails with that step's error.
BOOL SetCommState(HANDLE hFile, LPDCB lpDCB);

// ---- Mode strings (build_comm_dcb.cpp) ----

// Fill the DCB (and time-outs) from a mode-command string: "baud=9600 parity=n data=8 stop=1"
// or "9600,n,8,1", optionally after "COMn:". On a bad string: FALSE, ERROR_INVALID_PARAMETER,
// and nothing written.
BOOL BuildCommDCBA(LPCSTR lpDef, LPDCB lpDCB);
BOOL BuildCommDCBW(LPCWSTR lpDef, LPDCB lpDCB);
BOOL BuildCommDCBAndTimeoutsA(LPCSTR lpDef, LPDCB lpDCB, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL BuildCommDCBAndTimeoutsW(LPCWSTR lpDef, LPDCB lpDCB, LPCOMMTIMEOUTS lpCommTimeouts);

// ---- Time-outs and queues (comm_settings.cpp) ----

BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue);
BOOL GetCommProperties(HANDLE hFile, LPCOMMPROP lpCommProp);

// ---- Events (comm_events.cpp) ----

BOOL GetCommMask(HANDLE hFile, LPDWORD lpEvtMask);
BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask);
// On a handle opened with FILE_FLAG_OVERLAPPED and an event that has not happened yet: FALSE
// with ERROR_IO_PENDING; *lpEvtMask is written when the wait completes.
BOOL WaitCommEvent(HANDLE hFile, LPDWORD lpEvtMask, LPOVERLAPPED lpOverlapped);

// ---- Status, lines and transmission control (comm_control.cpp) ----

BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat);
BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat);
BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc);
BOOL SetCommBreak(HANDLE hFile);
BOOL ClearCommBreak(HANDLE hFile);
BOOL TransmitCommChar(HANDLE hFile, char cChar);
BOOL PurgeComm(HANDLE hFile, DWORD dwFlags);

// ---- The published layouts ----
static_assert(sizeof(DCB) == 28);
// DCBlength, BaudRate and the flag word take 4 bytes each; a different total here means the
// bit-fields no longer fit one DWORD.
static_assert(offsetof(DCB, wReserved) == 12);
static_assert(offsetof(DCB, XonLim) == 14);
static_assert(offsetof(DCB, ByteSize) == 18);
static_assert(offsetof(DCB, XonChar) == 21);
static_assert(offsetof(DCB, EvtChar) == 25);
static_assert(offsetof(DCB, wReserved1) == 26);
static_assert(sizeof(COMMTIMEOUTS) == 20);
static_assert(sizeof(COMSTAT) == 12);
static_assert(offsetof(COMSTAT, cbInQue) == 4);
// The one-character tail at 60 ends at 62, and DWORD alignment rounds the size up to 64. Code that
// sizes provider data should therefore start from the tail's offset, not from sizeof.
static_assert(sizeof(COMMPROP) == 64);
static_assert(offsetof(COMMPROP, dwMaxBaud) == 20);
static_assert(offsetof(COMMPROP, wSettableData) == 40);
static_assert(offsetof(COMMPROP, dwProvSpec2) == 56);
static_assert(offsetof(COMMPROP, wcProvChar) == 60);
static_assert(sizeof(COMMCONFIG) == 52);
static_assert(offsetof(COMMCONFIG, dcb) == 8);
// 8 bytes of header fields plus the 28-byte DCB give 36.
static_assert(offsetof(COMMCONFIG, dwProviderSubType) == 36);
static_assert(offsetof(COMMCONFIG, wcProviderData) == 48);
