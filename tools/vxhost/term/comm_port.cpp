/*
 * Opens and sets up a COM port through the Win32 communications calls and puts settings, status
 * bits and bytes into readable words. A caller opens the handle, gets a DCB from ModeSettings,
 * which starts from the port's current settings, and hands it to ApplySettings. Each of these
 * steps reports failure through its return value, with the failed call and its error number in
 * `error`, which is left alone on success. Closing the handle is up to the caller.
 */
#include "comm_port.h"

#include <cstdio>

namespace vxterm {

namespace {

struct NamedBit {
  DWORD bit;
  const char* name;
};

// Names come out in table order, separated by spaces. Bits missing from the table are dropped, so
// a value made only of such bits gives empty text.
std::string BitNames(DWORD bits, const NamedBit* names, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if ((bits & names[i].bit) == 0) continue;
    if (!text.empty()) text += ' ';
    text += names[i].name;
  }
  return text;
}

}  // namespace

HANDLE OpenComPort(const std::string& name, DWORD flags, std::string& error) {
  // The device prefix is needed for COM10 and above, which do not open by their bare name; "COM12"
  // becomes "\\.\COM12".
  const std::string path = "\\\\.\\" + name;
  HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            flags, nullptr);
  // The error code is fetched right after the failed call, before another call can replace it.
  if (port == INVALID_HANDLE_VALUE) error = CallFailed("CreateFileA", GetLastError());
  return port;
}

bool ReadSettings(HANDLE port, DCB& dcb, std::string& error) {
  dcb = DCB{};
  // GetCommState requires the length to be set before the call.
  dcb.DCBlength = sizeof dcb;
  if (GetCommState(port, &dcb)) return true;
  error = CallFailed("GetCommState", GetLastError());
  return false;
}

bool ModeSettings(HANDLE port, const std::string& mode, DCB& dcb, std::string& error) {
  if (!ReadSettings(port, dcb, error)) return false;
  // Works on the settings just read, so fields the mode does not name keep the port's values.
  if (BuildCommDCBA(mode.c_str(), &dcb)) return true;
  error = CallFailed("BuildCommDCBA", GetLastError());
  return false;
}

bool ApplySettings(HANDLE port, const DCB& dcb, const COMMTIMEOUTS& timeouts, std::string& error) {
  // The Win32 setters take non-const pointers, so they are given copies and the caller's values
  // stay as they are.
  DCB wanted = dcb;
  if (!SetCommState(port, &wanted)) {
    error = CallFailed("SetCommState", GetLastError());
    return false;
  }
  COMMTIMEOUTS times = timeouts;
  // The new DCB is already in force at this point; a failure here does not put the old one back.
  if (!SetCommTimeouts(port, &times)) {
    error = CallFailed("SetCommTimeouts", GetLastError());
    return false;
  }
  return true;
}

std::string CallFailed(const char* call, DWORD error) {
  return std::string(call) + " failed with error " +
         std::to_string(static_cast<unsigned long>(error));
}

std::string DescribeSettings(const DCB& dcb) {
  static const char* const kParity[] = {"no parity", "odd parity", "even parity", "mark parity",
                                        "space parity"};
  static const char* const kStop[] = {"1 stop bit", "1.5 stop bits", "2 stop bits"};
  std::string text = std::to_string(static_cast<unsigned long>(dcb.BaudRate)) + " baud, " +
                     std::to_string(static_cast<unsigned>(dcb.ByteSize)) + " data bits, ";
  // Codes outside the tables are shown with "?" instead of being used as an index.
  text += dcb.Parity < 5 ? kParity[dcb.Parity] : "parity ?";
  text += ", ";
  text += dcb.StopBits < 3 ? kStop[dcb.StopBits] : "stop bits ?";
  return text;
}

std::string DescribeModemStatus(DWORD status) {
  const NamedBit lines[] = {
      {MS_CTS_ON, "CTS"}, {MS_DSR_ON, "DSR"}, {MS_RLSD_ON, "DCD"}, {MS_RING_ON, "RI"}};
  std::string text;
  // Every line is listed, on or off, unlike the event and error texts, which name only set bits.
  for (const NamedBit& line : lines) {
    if (!text.empty()) text += ", ";
    text += std::string(line.name) + ((status & line.bit) != 0 ? " on" : " off");
  }
  return text;
}

std::string DescribeEvents(DWORD events) {
  static const NamedBit kEvents[] = {
      {EV_RXCHAR, "RXCHAR"}, {EV_RXFLAG, "RXFLAG"}, {EV_TXEMPTY, "TXEMPTY"},  {EV_CTS, "CTS"},
      {EV_DSR, "DSR"},       {EV_RLSD, "RLSD"},     {EV_BREAK, "BREAK"},      {EV_ERR, "ERR"},
      {EV_RING, "RING"},     {EV_PERR, "PERR"},     {EV_RX80FULL, "RX80FULL"}};
  std::string text = BitNames(events, kEvents, sizeof kEvents / sizeof kEvents[0]);
  // Also the answer when only bits outside the table are set.
  return text.empty() ? "none" : text;
}

std::string DescribeErrors(DWORD errors) {
  static const NamedBit kErrors[] = {
      {CE_RXOVER, "receive-overflow"}, {CE_OVERRUN, "overrun"}, {CE_RXPARITY, "parity"},
      {CE_FRAME, "framing"},           {CE_BREAK, "break"},     {CE_TXFULL, "transmit-full"}};
  std::string text = BitNames(errors, kErrors, sizeof kErrors / sizeof kErrors[0]);
  return text.empty() ? "none" : text;
}

std::string Quoted(const char* data, size_t length) {
  std::string text = "\"";
  for (size_t i = 0; i < length; ++i) {
    // Without the unsigned type a byte such as 0x80 could be negative and print as "\xFFFFFF80"
    // instead of "\x80".
    const unsigned char c = static_cast<unsigned char>(data[i]);
    switch (c) {
      case '\r':
        text += "\\r";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '"':
        text += "\\\"";
        break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          text += static_cast<char>(c);
        } else {
          // An escape takes four characters and the terminating null, so eight bytes are enough.
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          text += hex;
        }
    }
  }
  return text + "\"";
}

}  // namespace vxterm
