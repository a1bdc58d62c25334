// The driver's own bit layouts of device-context fields: LineControl (the 16550 line-control
// register layout), the serial engine's hold bits (TXHolding, RXHolding) and the interrupt pipe's
// modem and line state (UARTState). The serial port's published interface values come from
// serial/serial_ioctl.h.
#pragma once

#include "frame/platform.h"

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
inline constexpr ULONG SERIAL_RX_DSR = 0x08;

// ---- Modem and line state of the interrupt pipe (UARTState) ----
inline constexpr USHORT SERIAL_UART_STATE_DCD = 0x0001;
inline constexpr USHORT SERIAL_UART_STATE_DSR = 0x0002;
inline constexpr USHORT SERIAL_UART_STATE_BREAK = 0x0004;
inline constexpr USHORT SERIAL_UART_STATE_RI = 0x0008;
inline constexpr USHORT SERIAL_UART_STATE_FRAMING = 0x0010;
inline constexpr USHORT SERIAL_UART_STATE_PARITY = 0x0020;
inline constexpr USHORT SERIAL_UART_STATE_OVERRUN = 0x0040;
inline constexpr USHORT SERIAL_UART_STATE_CTS = 0x0080;
