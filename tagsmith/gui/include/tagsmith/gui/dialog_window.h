// Dialog 102, "Celvano Tagsmith", as a window: a thin view over CSample_RDlg. The handlers run
// on the machine's application context (MachineHost); the window hands the port list's choice
// over before a handler, keeps its controls disabled while one runs, and shows the list's state
// after it. The About item lives in the window's context menu (right button, the menu key or
// Shift+F10): the toolkit has no system menu of its own.
#pragma once

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dialog.h>

#include <functional>

#include "tagsmith/machine_host.h"
#include "tagsmith/sample_r_dlg.h"

namespace vx::tagsmith::gui {

class DialogWindow : public wxDialog {
 public:
  DialogWindow(MachineHost& host, CSample_RDlg& logic);

  // Dialog initialisation: the window menu and icons here, the port scan on the application
  // context; the controls show its result when it is done.
  void Initialise();
  // True while a handler runs on the machine.
  bool busy() const { return busy_; }
  // Dialog 100, modally.
  void ShowAbout();
  // Called when the dialog closes (the program ends with it).
  void SetClosedHandler(std::function<void()> closed) { closed_ = std::move(closed); }

  wxComboBox* port_list() const { return port_list_; }
  wxButton* write_button() const { return write_; }
  wxButton* reset_button() const { return reset_; }

 private:
  void OnDropdown(wxCommandEvent& event);
  void OnWrite(wxCommandEvent& event);
  void OnReset(wxCommandEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);
  void OnWindowMenuCommand(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);

  // Runs a button's handler on the application context.
  void RunHandler(void (CSample_RDlg::*handler)());
  void SetBusy(bool busy);
  // The logic's port list into the combo box, and the user's choice back.
  void ShowPortList();
  void TakePortChoice();

  MachineHost& host_;
  CSample_RDlg& logic_;
  wxComboBox* port_list_ = nullptr;
  wxButton* write_ = nullptr;
  wxButton* reset_ = nullptr;
  bool busy_ = false;
  std::function<void()> closed_;
};

}  // namespace vx::tagsmith::gui
