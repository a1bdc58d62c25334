// SDDL parsing and the access check of device opens.
#include "io/security.h"

#include <cctype>

namespace vx::io {

namespace {

// Turns security descriptor strings into lists of allow and deny entries and decides what a caller
// identity may do with them. ParseSddl rejects the whole string on text it does not recognise, so
// no half-read descriptor comes out. It stores SIDs in the two-letter form that Member compares
// and leaves generic rights unmapped. AccessCheck then maps both the request and the entries to
// file rights and walks the DACL in order.
constexpr uint32_t kMaximumAllowed = 0x02000000;

struct RightCode {
  const char* code;
  uint32_t mask;
};

// ParseRights reads two characters at a time, so a code must have exactly two. "WD" and "RC" also
// occur among the SID aliases; the field they stand in decides which table applies.
constexpr RightCode kRightCodes[] = {
    {"GA", 0x10000000}, {"GR", 0x80000000}, {"GW", 0x40000000}, {"GX", 0x20000000},
    {"FA", 0x001F01FF}, {"FR", 0x00120089}, {"FW", 0x00120116}, {"FX", 0x001200A0},
    {"SD", 0x00010000}, {"RC", 0x00020000}, {"WD", 0x00040000}, {"WO", 0x00080000},
};

struct SidAlias {
  const char* alias;
  const char* sid;
};

constexpr SidAlias kSidAliases[] = {
    {"SY", "S-1-5-18"}, {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"}, {"WD", "S-1-1-0"},
    {"AU", "S-1-5-11"}, {"IU", "S-1-5-4"},      {"RC", "S-1-5-12"},     {"LS", "S-1-5-19"},
    {"NS", "S-1-5-20"}, {"CO", "S-1-3-0"},      {"OW", "S-1-3-4"},      {"AN", "S-1-5-7"},
};

// "S-1-1-0" becomes "WD", so both spellings match alike in Member. A SID without an alias stays as
// it is and matches no caller.
std::string Canonical(const std::string& sid) {
  for (const SidAlias& a : kSidAliases) {
    if (sid == a.sid) return a.alias;
  }
  return sid;
}

// Each identity is a fixed list of aliases. The spaces keep a two-letter search from matching
// across two neighbours.
bool Member(CallerIdentity who, const std::string& sid) {
  const char* groups;
  switch (who) {
    case CallerIdentity::kSystem:
      groups = "SY BA WD AU";
      break;
    case CallerIdentity::kAdministrator:
      groups = "BA WD AU IU BU";
      break;
    default:
      groups = "WD AU IU BU";
      break;
  }
  return sid.size() == 2 && std::string_view(groups).find(sid) != std::string_view::npos;
}

// Takes a hex number or a run of codes: "GRGX" gives 0x80000000 | 0x20000000 = 0xA0000000. Empty
// text gives 0, an entry without rights.
std::optional<uint32_t> ParseRights(const std::string& text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    uint32_t v = 0;
    for (size_t i = 2; i < text.size(); ++i) {
      char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      // Index 9 holds the eighth digit, so a longer number is refused before it can overflow 32
      // bits.
      if (d < 0 || i > 9) return std::nullopt;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
  }
  if (text.size() % 2 != 0) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < text.size(); i += 2) {
    std::string code = text.substr(i, 2);
    bool found = false;
    for (const RightCode& r : kRightCodes) {
      if (code == r.code) {
        v |= r.mask;
        found = true;
      }
    }
    if (!found) return std::nullopt;
  }
  return v;
}

bool ValidSid(const std::string& sid) {
  if (sid.size() == 2) {
    for (const SidAlias& a : kSidAliases) {
      if (sid == a.alias) return true;
    }
    return false;
  }
  if (sid.rfind("S-1-", 0) != 0) return false;
  for (char c : sid.substr(4)) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-')) return false;
  }
  return true;
}

// True when an "O:", "G:", "D:" or "S:" part begins at `i`.
bool StartsPart(const std::string& text, size_t i) {
  // The colon is needed because these letters also occur inside SIDs. In "O:BAG:SY" the owner ends
  // before "G:", giving "BA".
  return i + 1 < text.size() && text[i + 1] == ':' &&
         std::string_view("OGDS").find(text[i]) != std::string_view::npos;
}

// Splits "(a;b;c;d;e;f)" contents at ';'.
std::vector<std::string> Fields(const std::string& ace) {
  // Starting with one empty field keeps empty ones in place: "A;;GA;;;SY" gives six, with the
  // rights at 2 and the SID at 5.
  std::vector<std::string> out(1);
  for (char c : ace) {
    if (c == ';') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

}  // namespace

// Replaces the four generic bits with file rights. Other bits pass through, including
// kMaximumAllowed, which AccessCheck looks for afterwards.
uint32_t MapGenericFileAccess(uint32_t mask) {
  uint32_t out = mask & 0x0FFFFFFF;
  if (mask & 0x80000000) out |= kFileGenericRead;
  if (mask & 0x40000000) out |= kFileGenericWrite;
  if (mask & 0x20000000) out |= kFileGenericExecute;
  if (mask & 0x10000000) out |= kFileAllAccess;
  return out;
}

std::optional<SecurityDescriptor> ParseSddl(std::u16string_view sddl) {
  std::string text;
  for (char16_t c : sddl) {
    if (c > 0x7F) return std::nullopt;
    if (c != u' ') text += static_cast<char>(c);
  }
  SecurityDescriptor sd;
  size_t i = 0;
  while (i < text.size()) {
    if (i + 1 >= text.size() || text[i + 1] != ':') return std::nullopt;
    char part = text[i];
    i += 2;
    if (part == 'O' || part == 'G') {  // owner or group: a SID up to the next part
      size_t end = i;
      while (end < text.size() && !StartsPart(text, end)) ++end;
      if (!ValidSid(text.substr(i, end - i))) return std::nullopt;
      i = end;
      continue;
    }
    if (part != 'D' && part != 'S') return std::nullopt;
    while (i < text.size() && text[i] != '(' && !StartsPart(text, i)) {
      if (text[i] != 'P' && text[i] != 'A' && text[i] != 'I' && text[i] != 'R') {
        return std::nullopt;
      }
      ++i;
    }
    std::vector<SecurityAce> aces;
    while (i < text.size() && text[i] == '(') {
      size_t close = text.find(')', i);
      if (close == std::string::npos) return std::nullopt;
      std::vector<std::string> f = Fields(text.substr(i + 1, close - i - 1));
      // Moves on before the entry is judged, because the `continue` for audit and label entries
      // would otherwise loop on the same one.
      i = close + 1;
      if (f.size() != 6) return std::nullopt;
      SecurityAce ace;
      if (f[0] == "A") {
        ace.allow = true;
      } else if (f[0] == "D") {
        ace.allow = false;
      } else if (part == 'S' && (f[0] == "AU" || f[0] == "ML")) {
        continue;  // audit and label entries of a SACL
      } else {
        return std::nullopt;
      }
      std::optional<uint32_t> rights = ParseRights(f[2]);
      if (!rights || !ValidSid(f[5])) return std::nullopt;
      ace.mask = *rights;
      ace.sid = Canonical(f[5]);
      aces.push_back(std::move(ace));
    }
    if (part == 'D') {
      // "D:" without entries still sets this. An empty DACL refuses every right asked for, whereas
      // a missing DACL grants the request.
      sd.has_dacl = true;
      sd.dacl = std::move(aces);
    }
  }
  return sd;
}

bool AccessCheck(const SecurityDescriptor& sd, CallerIdentity who, uint32_t desired,
                 uint32_t* granted) {
  uint32_t wanted = MapGenericFileAccess(desired);
  bool maximum = (wanted & kMaximumAllowed) != 0;
  wanted &= ~kMaximumAllowed;
  if (!sd.has_dacl) {
    if (granted != nullptr) *granted = maximum ? kFileAllAccess : wanted;
    return true;
  }
  uint32_t allowed = 0;
  uint32_t denied = 0;
  // The first matching entry to name a bit decides it. Deny 0x2 to WD followed by allow 0x3 to BA
  // leaves an administrator 0x1; in the reverse order 0x3 is allowed.
  for (const SecurityAce& ace : sd.dacl) {
    if (!Member(who, ace.sid)) continue;
    uint32_t mask = MapGenericFileAccess(ace.mask);
    if (ace.allow) {
      allowed |= mask & ~denied;
    } else {
      denied |= mask & ~allowed;
    }
  }
  if (maximum) wanted |= allowed;
  // Rights named beside kMaximumAllowed must still be allowed, and a maximum request that yields
  // nothing fails.
  bool ok = (wanted & ~allowed) == 0 && (maximum ? allowed != 0 || wanted != 0 : true);
  if (granted != nullptr) *granted = ok ? wanted : 0;
  return ok;
}

}  // namespace vx::io
