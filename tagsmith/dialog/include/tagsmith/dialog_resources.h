// Resource ids, texts and the fixed identities of Tagsmith's dialogs, shared by the dialog's
// logic and its window.
#pragma once

namespace vx::tagsmith {

// Dialogs, icon and strings.
inline constexpr int kAboutDialogId = 100;
inline constexpr int kAboutMenuStringId = 101;
inline constexpr int kMainDialogId = 102;
inline constexpr int kAppIconId = 128;

// Controls of the main dialog and the About box.
inline constexpr int kPortListId = 1001;
inline constexpr int kResetButtonId = 1018;
inline constexpr int kWriteButtonId = 1019;
inline constexpr int kAboutOkButtonId = 1;

// The About item of the window's menu: its command id (compared with the low four bits
// masked off, as system commands are) and its text.
inline constexpr unsigned kAboutCommandId = 0x0010;
inline constexpr const char* kAboutMenuText = "&About Celvano Tagsmith...";

inline constexpr const char* kDialogCaption = "Celvano Tagsmith";
inline constexpr const char* kAboutCaption = "About Celvano Tagsmith";
inline constexpr const char* kAboutVersionLine = "Celvano Tagsmith Version 1.0";
inline constexpr const char* kPortLabel = "Port";
inline constexpr const char* kWriteButtonText = "WRITE";
inline constexpr const char* kResetButtonText = "Reset";
inline constexpr const char* kNoPortsEntry = "No Active Ports Found";

// Size of the main dialog in dialog units.
inline constexpr int kMainDialogWidthDu = 180;
inline constexpr int kMainDialogHeightDu = 100;

// An identity a button writes: hexadecimal vendor and product ID texts, the product and serial
// strings, and the text of the box that reports success.
struct FixedIdentity {
  const char* vendor_id;
  const char* product_id;
  const char* product;
  const char* serial;
  const char* success_text;
};

inline constexpr FixedIdentity kProductIdentity = {"3A71", "0C17", "", "11111111",
                                                   "VX4810_Write_EEPROM OK\n Please Replug device"};
inline constexpr FixedIdentity kFactoryIdentity = {"5E2A", "4810", "", "11111111",
                                                   "VX4810_Reset_EEPROM OK\n Please Replug device"};

}  // namespace vx::tagsmith
