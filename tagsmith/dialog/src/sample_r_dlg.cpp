#include "tagsmith/sample_r_dlg.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vx4810dll/vx4810dll.h"

namespace vx::tagsmith {

namespace {

// The highest COM number the port scan asks about.
constexpr int kLastComNumber = 254;
// Room for the target list of one DOS device name.
constexpr DWORD kTargetBufferSize = 5000;
// The driver's device names are "\Device\VornelixSerial" and a number: the stem must follow
// something, so a target that merely begins with it is not the driver's.
constexpr const char* kDeviceNameStem = "VornelixSerial";
// Length of the port-name buffer handed to the library.
constexpr size_t kPortNameBufferSize = 260;

bool LeadsToTheDriver(const char* target) {
  const char* stem = std::strstr(target, kDeviceNameStem);
  return stem != nullptr && stem > target;
}

WORD ParseHex(const std::string& text) {
  return static_cast<WORD>(std::strtoul(text.c_str(), nullptr, 16));
}

void ShowError(const char* format, int result) {
  char text[64];
  wsprintfA(text, format, result);
  MessageBoxA(nullptr, text, "ERROR", MB_OK | MB_ICONERROR);
}

}  // namespace

std::string PortListBox::SelectedText() const {
  if (selection < 0 || static_cast<size_t>(selection) >= entries.size()) return {};
  return entries[static_cast<size_t>(selection)];
}

void PortListBox::Select(const std::string& text) {
  selection = -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == text) {
      selection = static_cast<int>(i);
      return;
    }
  }
}

CSample_RDlg::CSample_RDlg()
    : vendor_id_text_(kProductIdentity.vendor_id),
      product_id_text_(kProductIdentity.product_id),
      serial_text_(kProductIdentity.serial) {}

void CSample_RDlg::OnInitDialog() {
  RefreshPortList();
  UpdateData(false);
}

void CSample_RDlg::OnDropdownPortList() { RefreshPortList(); }

void CSample_RDlg::OnWriteClicked() { WriteIdentity(kProductIdentity); }

void CSample_RDlg::OnResetClicked() { WriteIdentity(kFactoryIdentity); }

bool CSample_RDlg::IsAboutCommand(unsigned command) {
  return (command & 0xFFF0u) == kAboutCommandId;
}

void CSample_RDlg::RefreshPortList() {
  // Deleting every entry also drops the selection, as the control does.
  while (!port_list_.entries.empty()) port_list_.entries.pop_back();
  port_list_.selection = -1;
  std::vector<char> target(kTargetBufferSize);
  bool found = false;
  for (int n = 1; n <= kLastComNumber; ++n) {
    char name[16];
    wsprintfA(name, "COM%d", n);
    if (QueryDosDeviceA(name, target.data(), kTargetBufferSize) != 0 &&
        LeadsToTheDriver(target.data())) {
      port_list_.entries.push_back(name);
      port_text_ = name;
      found = true;
    }
  }
  if (!found) port_list_.entries.push_back(kNoPortsEntry);
}

void CSample_RDlg::UpdateData(bool save) {
  if (save) {
    port_text_ = port_list_.SelectedText();
  } else {
    port_list_.Select(port_text_);
  }
}

void CSample_RDlg::WriteIdentity(const FixedIdentity& identity) {
  UpdateData(true);
  char port[kPortNameBufferSize];
  std::snprintf(port, sizeof port, "%s", port_text_.c_str());
  int result = VX4810_OpenEEPROM(port);
  if (result != 0) {
    ShowError("Open EEPROM Failed! - %d", result);
    return;
  }
  UpdateData(true);
  vendor_id_text_ = identity.vendor_id;
  product_id_text_ = identity.product_id;
  product_text_ = identity.product;
  serial_text_ = identity.serial;

  IdRecord record{};
  record.Vid = ParseHex(vendor_id_text_);
  record.Pid = ParseHex(product_id_text_);
  std::snprintf(record.Product, sizeof record.Product, "%s", product_text_.c_str());
  std::snprintf(record.Serial, sizeof record.Serial, "%s", serial_text_.c_str());
  result = VX4810_Write_EEPROM(&record);
  // The port is closed on the failure path too: left open, every later attempt would fail to
  // open it with "already open" until the program ends.
  VX4810_CloseEEPROM();
  if (result != 0) {
    ShowError("VX4810_Write_EEPROM Failed! - %d", result);
    return;
  }
  MessageBoxA(nullptr, identity.success_text, "OK", MB_OK);
}

}  // namespace vx::tagsmith
