// BuildCommDCB and BuildCommDCBAndTimeouts: a DCB and time-outs from a mode-command string.
//
// The string is "[COMn[:]|AUX[:]] settings", the settings in one of the two forms of the mode
// command, never mixed, case-insensitive:
//   "baud=b parity=p data=d stop=s to=on|off xon=on|off odsr=on|off octs=on|off
//    dtr=on|off|hs rts=on|off|hs|tg idsr=on|off" (any subset, any order, space-separated), or
//   "b[,p[,d[,s[,x|p]]]]" (the last field: XON/XOFF or hardware flow control).
// b is a rate in bit/s or one of the mode command's two-digit abbreviations (11, 15, 30, 60, 12,
// 24, 48, 96, 19); p is n, e, o, m or s; d is 5 to 8; s is 1, 1.5 or 2.
// Only the members a setting names change, except that flow control is off unless the string
// asks for it (fOutX, fInX, fOutxCtsFlow, fOutxDsrFlow cleared; DTR and RTS enabled) and that a
// rate of 110 without a stop setting gives two stop bits.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "win32/comm.h"
#include "win32/errors.h"

namespace {

// The time-out a "to=on" asks for: writes end after 60 seconds; reads wait as long as they must.
constexpr DWORD kModeWriteTimeoutMs = 60000;

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Removes a leading "COMn", "COMn:", "AUX" or "AUX:" (followed by a space, the end, or after
// the colon anything). Returns false for another device name.
bool SkipDevice(std::string_view* s) {
  size_t end = 0;
  if (s->substr(0, 3) == "com" && s->size() > 3 && IsDigit((*s)[3])) {
    end = 3;
    while (end < s->size() && IsDigit((*s)[end])) ++end;
  } else if (s->substr(0, 3) == "aux") {
    end = 3;
  } else {
    // A device name of another kind ("lpt1:") names no port.
    size_t colon = s->find(':');
    return colon == std::string_view::npos ||
           s->substr(0, colon).find_first_of("=, \t") != std::string_view::npos;
  }
  if (end < s->size() && (*s)[end] == ':') {
    s->remove_prefix(end + 1);
    return true;
  }
  if (end < s->size() && !IsSpace((*s)[end])) return false;
  s->remove_prefix(end);
  return true;
}

std::optional<DWORD> Baud(std::string_view v) {
  if (v.empty() || v.size() > 10) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (!IsDigit(c)) return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n == 0 || n > MAXDWORD) return std::nullopt;
  if (v.size() == 2) {
    static constexpr struct {
      DWORD abbreviation;
      DWORD rate;
    } kAbbreviations[] = {{11, 110},  {15, 150},  {30, 300},  {60, 600},  {12, 1200},
                          {24, 2400}, {48, 4800}, {96, 9600}, {19, 19200}};
    for (const auto& a : kAbbreviations) {
      if (a.abbreviation == n) return a.rate;
    }
  }
  return static_cast<DWORD>(n);
}

std::optional<BYTE> Parity(std::string_view v) {
  if (v == "n") return NOPARITY;
  if (v == "o") return ODDPARITY;
  if (v == "e") return EVENPARITY;
  if (v == "m") return MARKPARITY;
  if (v == "s") return SPACEPARITY;
  return std::nullopt;
}

std::optional<BYTE> DataBits(std::string_view v) {
  if (v.size() == 1 && v[0] >= '5' && v[0] <= '8') return static_cast<BYTE>(v[0] - '0');
  return std::nullopt;
}

std::optional<BYTE> StopBits(std::string_view v) {
  if (v == "1") return ONESTOPBIT;
  if (v == "1.5") return ONE5STOPBITS;
  if (v == "2") return TWOSTOPBITS;
  return std::nullopt;
}

std::optional<bool> OnOff(std::string_view v) {
  if (v == "on") return true;
  if (v == "off") return false;
  return std::nullopt;
}

// What a string sets; the DCB and time-outs change only when all of it parsed.
struct ModeSettings {
  std::optional<DWORD> baud;
  std::optional<BYTE> parity;
  std::optional<BYTE> data;
  std::optional<BYTE> stop;
  std::optional<bool> timeouts;  // "to="
  bool out_x = false;
  bool in_x = false;
  bool out_cts = false;
  bool out_dsr = false;
  DWORD dtr = DTR_CONTROL_ENABLE;
  DWORD rts = RTS_CONTROL_ENABLE;
  std::optional<bool> dsr_sensitivity;
};

bool ParseKeyValue(std::string_view token, ModeSettings* m) {
  size_t eq = token.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view key = token.substr(0, eq);
  std::string_view value = token.substr(eq + 1);
  if (key == "baud") return (m->baud = Baud(value)).has_value();
  if (key == "parity") return (m->parity = Parity(value)).has_value();
  if (key == "data") return (m->data = DataBits(value)).has_value();
  if (key == "stop") return (m->stop = StopBits(value)).has_value();
  if (key == "dtr") {
    if (value == "hs") {
      m->dtr = DTR_CONTROL_HANDSHAKE;
      return true;
    }
    std::optional<bool> on = OnOff(value);
    if (on) m->dtr = *on ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    return on.has_value();
  }
  if (key == "rts") {
    if (value == "hs" || value == "tg") {
      m->rts = value == "hs" ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_TOGGLE;
      return true;
    }
    std::optional<bool> on = OnOff(value);
    if (on) m->rts = *on ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    return on.has_value();
  }
  std::optional<bool> on = OnOff(value);
  if (!on) return false;
  if (key == "to") {
    m->timeouts = on;
  } else if (key == "xon") {
    m->out_x = m->in_x = *on;
  } else if (key == "odsr") {
    m->out_dsr = *on;
  } else if (key == "octs") {
    m->out_cts = *on;
  } else if (key == "idsr") {
    m->dsr_sensitivity = on;
  } else {
    return false;
  }
  return true;
}

bool ParseKeyValues(std::string_view s, ModeSettings* m) {
  while (!s.empty()) {
    size_t end = 0;
    while (end < s.size() && !IsSpace(s[end])) ++end;
    if (!ParseKeyValue(s.substr(0, end), m)) return false;
    s = Trim(s.substr(end));
  }
  return true;
}

bool ParseFields(std::string_view s, ModeSettings* m) {
  std::vector<std::string_view> fields;
  for (;;) {
    size_t comma = s.find(',');
    fields.push_back(Trim(s.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (fields.size() > 5) return false;
  for (std::string_view f : fields) {
    if (f.empty()) return false;
  }
  if (!(m->baud = Baud(fields[0]))) return false;
  if (fields.size() > 1 && !(m->parity = Parity(fields[1]))) return false;
  if (fields.size() > 2 && !(m->data = DataBits(fields[2]))) return false;
  if (fields.size() > 3 && !(m->stop = StopBits(fields[3]))) return false;
  if (fields.size() > 4) {
    if (fields[4] == "x") {
      m->out_x = m->in_x = true;
    } else if (fields[4] == "p") {
      m->out_cts = m->out_dsr = true;
      m->dtr = DTR_CONTROL_HANDSHAKE;
      m->rts = RTS_CONTROL_HANDSHAKE;
    } else {
      return false;
    }
  }
  return true;
}

bool Parse(std::string_view def, ModeSettings* m) {
  std::string_view s = Trim(def);
  if (!SkipDevice(&s)) return false;
  s = Trim(s);
  if (s.empty()) return false;
  return s.find('=') != std::string_view::npos ? ParseKeyValues(s, m) : ParseFields(s, m);
}

void Apply(const ModeSettings& m, DCB* dcb) {
  if (m.baud) dcb->BaudRate = *m.baud;
  if (m.parity) {
    dcb->Parity = *m.parity;
    dcb->fParity = *m.parity != NOPARITY;
  }
  if (m.data) dcb->ByteSize = *m.data;
  if (m.stop) {
    dcb->StopBits = *m.stop;
  } else if (m.baud == CBR_110) {
    dcb->StopBits = TWOSTOPBITS;
  }
  dcb->fOutX = m.out_x;
  dcb->fInX = m.in_x;
  dcb->fOutxCtsFlow = m.out_cts;
  dcb->fOutxDsrFlow = m.out_dsr;
  dcb->fDtrControl = m.dtr;
  dcb->fRtsControl = m.rts;
  if (m.dsr_sensitivity) dcb->fDsrSensitivity = *m.dsr_sensitivity;
}

void Apply(bool on, COMMTIMEOUTS* timeouts) {
  *timeouts = COMMTIMEOUTS{};
  if (on) timeouts->WriteTotalTimeoutConstant = kModeWriteTimeoutMs;
}

// Lower-case ASCII; false for a character outside ASCII.
template <class Char>
bool Lower(const Char* def, std::string* out) {
  for (; *def != 0; ++def) {
    auto c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(*def));
    if (c > 0x7F) return false;
    out->push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return true;
}

// `timeouts` is null for BuildCommDCB (a "to=" setting is then accepted and has no effect) and
// may be null for BuildCommDCBAndTimeouts when the string has no "to=".
template <class Char>
BOOL Build(const Char* def, LPDCB dcb, LPCOMMTIMEOUTS timeouts, bool with_timeouts) {
  std::string lower;
  ModeSettings m;
  if (def == nullptr || dcb == nullptr || !Lower(def, &lower) || !Parse(lower, &m) ||
      (with_timeouts && m.timeouts && timeouts == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Apply(m, dcb);
  if (with_timeouts && m.timeouts) Apply(*m.timeouts, timeouts);
  return TRUE;
}

}  // namespace

BOOL BuildCommDCBA(LPCSTR lpDef, LPDCB lpDCB) { return Build(lpDef, lpDCB, nullptr, false); }

BOOL BuildCommDCBW(LPCWSTR lpDef, LPDCB lpDCB) { return Build(lpDef, lpDCB, nullptr, false); }

BOOL BuildCommDCBAndTimeoutsA(LPCSTR lpDef, LPDCB lpDCB, LPCOMMTIMEOUTS lpCommTimeouts) {
  return Build(lpDef, lpDCB, lpCommTimeouts, true);
}

BOOL BuildCommDCBAndTimeoutsW(LPCWSTR lpDef, LPDCB lpDCB, LPCOMMTIMEOUTS lpCommTimeouts) {
  return Build(lpDef, lpDCB, lpCommTimeouts, true);
}
