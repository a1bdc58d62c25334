// Values of the standard serial-port interface that the driver shares with applications (the
// device-control codes the engine tells apart, the hand-flow record, the settable-rate bits), the
// 16550 line-control layout of LineControl, and the serial engine's hold bits.
#pragma once

#include "frame/platform.h"

// ---- Device-control codes the request engine tells apart ----
inline constexpr ULONG IOCTL_SERIAL_SET_QUEUE_SIZE =
    CTL_CODE(FILE_DEVICE_SERIAL_PORT, 2, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_SERIAL_IMMEDIATE_CHAR =
    CTL_CODE(FILE_DEVICE_SERIAL_PORT, 6, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_SERIAL_GET_COMMSTATUS =
    CTL_CODE(FILE_DEVICE_SERIAL_PORT, 27, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_SERIAL_XOFF_COUNTER =
    CTL_CODE(FILE_DEVICE_SERIAL_PORT, 28, METHOD_BUFFERED, FILE_ANY_ACCESS);

// ---- Hand flow (IOCTL_SERIAL_SET_HANDFLOW) ----
struct SERIAL_HANDFLOW {
  ULONG ControlHandShake;
  ULONG FlowReplace;
  LONG XonLimit;
  LONG XoffLimit;
};
inline constexpr ULONG SERIAL_ERROR_ABORT = 0x80000000;  // ControlHandShake

// ---- Settable-rate bits (SERIAL_COMMPROP SettableBaud) ----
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
inline constexpr ULONG SERIAL_BAUD_115200 = 0x00020000;
inline constexpr ULONG SERIAL_BAUD_57600 = 0x00040000;
inline constexpr ULONG SERIAL_BAUD_USER = 0x10000000;

// ---- LineControl (16550 line-control register layout) ----
inline constexpr UCHAR SERIAL_DATA_LENGTH_MASK = 0x03;  // data bits - 5
inline constexpr UCHAR SERIAL_STOP_MASK = 0x04;         // extra stop bit
inline constexpr UCHAR SERIAL_PARITY_MASK = 0x38;
inline constexpr UCHAR SERIAL_NONE_PARITY = 0x00;
inline constexpr UCHAR SERIAL_ODD_PARITY = 0x08;
inline constexpr UCHAR SERIAL_EVEN_PARITY = 0x18;
inline constexpr UCHAR SERIAL_MARK_PARITY = 0x28;
inline constexpr UCHAR SERIAL_SPACE_PARITY = 0x38;

// ---- Output holds (TXHolding) ----
inline constexpr ULONG SERIAL_TX_CTS = 0x01;
inline constexpr ULONG SERIAL_TX_DSR = 0x02;
inline constexpr ULONG SERIAL_TX_XOFF = 0x08;
inline constexpr ULONG SERIAL_TX_BREAK = 0x10;

// ---- Input holds (RXHolding) ----
inline constexpr ULONG SERIAL_RX_DTR = 0x01;
inline constexpr ULONG SERIAL_RX_XOFF = 0x02;
inline constexpr ULONG SERIAL_RX_RTS = 0x04;

// ---- Modem and line state of the interrupt pipe (UARTState) ----
inline constexpr USHORT SERIAL_UART_STATE_DSR = 0x0002;
inline constexpr USHORT SERIAL_UART_STATE_CTS = 0x0080;
