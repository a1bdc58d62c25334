// Who may open a device: the caller identities of user-mode applications, device security
// descriptors in SDDL form, and the access check the I/O manager makes at every open.
// Host-side C++ (standard library); no kernel headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::io {

// The token an application runs with. Its groups, as Windows gives them:
//  kSystem:        LocalSystem (SY), Administrators (BA), Everyone (WD), Authenticated Users (AU)
//  kAdministrator: an elevated administrator: BA, WD, AU, Interactive (IU), Users (BU)
//  kUser:          a standard user (or a non-elevated administrator): WD, AU, IU, BU
enum class CallerIdentity : uint8_t { kSystem, kAdministrator, kUser };

struct SecurityAce {
  bool allow = true;  // "A" allow, "D" deny
  uint32_t mask = 0;  // as written: generic bits are mapped at check time
  std::string sid;    // two-letter alias ("SY", "BA", "WD"...) or an "S-1-..." string
};

struct SecurityDescriptor {
  bool has_dacl = false;  // no "D:" part: everyone is granted everything
  std::vector<SecurityAce> dacl;
};

// Parses the DACL of an SDDL string ("D:P(A;;GA;;;SY)(A;;GRGWGX;;;BA)..."); owner, group and SACL
// parts are accepted and ignored. Rights may be the two-letter codes (GA GR GW GX, FA FR FW FX,
// SD RC WD WO) or a hexadecimal mask. Returns nullopt for text that is not valid SDDL.
std::optional<SecurityDescriptor> ParseSddl(std::u16string_view sddl);

// File-object access rights, as the I/O manager maps generic rights for devices.
inline constexpr uint32_t kFileReadData = 0x0001;
inline constexpr uint32_t kFileWriteData = 0x0002;
inline constexpr uint32_t kFileGenericRead = 0x00120089;
inline constexpr uint32_t kFileGenericWrite = 0x00120116;
inline constexpr uint32_t kFileGenericExecute = 0x001200A0;
inline constexpr uint32_t kFileAllAccess = 0x001F01FF;
uint32_t MapGenericFileAccess(uint32_t mask);

// The access check: walks the DACL in order (deny ACEs that match a requested right refuse it;
// allow ACEs grant) and answers whether every requested right was granted. `granted` receives
// the rights granted (the mapped request on success).
bool AccessCheck(const SecurityDescriptor& sd, CallerIdentity who, uint32_t desired,
                 uint32_t* granted);

}  // namespace vx::io
