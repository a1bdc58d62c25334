// The main dialog of Tagsmith without its window: its members, the data exchange with its port
// list, and its handlers. A window (tagsmith/gui) shows it; tests drive it directly.
//
// The handlers are the application thread's: they call the programming library, QueryDosDeviceA
// and MessageBoxA, so they run on an application context of the machine, one at a time. The
// window hands the user's choice in the port list over before a handler and shows the list's
// new state after it; it touches nothing here while a handler runs.
#pragma once

#include <string>
#include <vector>

#include "tagsmith/dialog_resources.h"

namespace vx::tagsmith {

// Combo box 1001, a drop-down list: its entries, in order, and the selected one.
struct PortListBox {
  std::vector<std::string> entries;
  int selection = -1;  // -1: none

  // The text of the selection ("" when none), as the control reports it.
  std::string SelectedText() const;
  // Selects the entry equal to `text`, or none.
  void Select(const std::string& text);
};

class CSample_RDlg {
 public:
  // The vendor ID, product ID and serial texts start at the "WRITE" identity.
  CSample_RDlg();

  // Dialog initialisation: refreshes the port list, then copies the members into the controls
  // (the port text selects its entry). The window adds the About item to its menu and sets the
  // application icon.
  void OnInitDialog();
  // Drop-down of combo box 1001: refreshes the port list.
  void OnDropdownPortList();
  // Button 1019 "WRITE": writes the product identity into the chosen port's chip.
  void OnWriteClicked();
  // Button 1018 "Reset": writes the factory identity.
  void OnResetClicked();
  // System command: true for the About command (the window then shows the About box); every
  // other command goes to the window's default handling.
  static bool IsAboutCommand(unsigned command);

  PortListBox& port_list() { return port_list_; }
  const PortListBox& port_list() const { return port_list_; }
  const std::string& port_text() const { return port_text_; }
  const std::string& vendor_id_text() const { return vendor_id_text_; }
  const std::string& product_id_text() const { return product_id_text_; }
  const std::string& product_text() const { return product_text_; }
  const std::string& serial_text() const { return serial_text_; }

 private:
  // Lists COM1 to COM254 whose DOS device leads to one of the driver's devices; the port text
  // becomes the last one found. "No Active Ports Found" when there is none.
  void RefreshPortList();
  // Copies the port list's selection into the port text (save), or the port text into the
  // list's selection.
  void UpdateData(bool save);
  // The steps of "WRITE" and "Reset": open the library's port, write the identity, close the
  // port on every path once it is open, and report in a message box.
  void WriteIdentity(const FixedIdentity& identity);

  PortListBox port_list_;
  std::string port_text_;
  std::string vendor_id_text_;
  std::string product_id_text_;
  std::string product_text_;
  std::string serial_text_;
};

}  // namespace vx::tagsmith
