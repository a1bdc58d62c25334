/*
 * Lays out the main dialog and hands its start-up, list and button work to the logic object on the
 * machine's application context. Button and start-up work follow one path: the controls go off,
 * the work is queued, and its completion on the window's thread redraws the port list and turns
 * them on again. The drop-down instead blocks until its scan is done. busy_ keeps a click or a
 * drop-down from starting more work meanwhile, and the logic's port list is the state both sides
 * share.
 */
#include "tagsmith/gui/dialog_window.h"

#include <wx/menu.h>
#include <wx/stattext.h>

#include "tagsmith/dialog_resources.h"
#include "tagsmith/gui/about_dlg.h"
#include "tagsmith/gui/app_icon.h"

namespace vx::tagsmith::gui {

DialogWindow::DialogWindow(MachineHost& host, CSample_RDlg& logic)
    : wxDialog(nullptr, kMainDialogId, kDialogCaption, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX),
      host_(host),
      logic_(logic) {
  // Positions and sizes below are in dialog units, which scale with the dialog's font.
  auto du = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
  auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
  // The parent window owns its child controls, so nothing here deletes the raw pointers.
  new wxStaticText(this, wxID_ANY, kPortLabel, du(14, 22), size(22, 8));
  port_list_ = new wxComboBox(this, kPortListId, "", du(40, 19), wxSize(size(126, 0).x, -1), 0,
                              nullptr, wxCB_READONLY);
  write_ = new wxButton(this, kWriteButtonId, kWriteButtonText, du(14, 50), size(72, 30));
  reset_ = new wxButton(this, kResetButtonId, kResetButtonText, du(94, 50), size(72, 30));
  SetClientSize(size(kMainDialogWidthDu, kMainDialogHeightDu));

  Bind(wxEVT_COMBOBOX_DROPDOWN, &DialogWindow::OnDropdown, this, kPortListId);
  Bind(wxEVT_BUTTON, &DialogWindow::OnWrite, this, kWriteButtonId);
  Bind(wxEVT_BUTTON, &DialogWindow::OnReset, this, kResetButtonId);
  Bind(wxEVT_CONTEXT_MENU, &DialogWindow::OnContextMenu, this);
  Bind(wxEVT_MENU, &DialogWindow::OnWindowMenuCommand, this);
  Bind(wxEVT_CLOSE_WINDOW, &DialogWindow::OnClose, this);
}

void DialogWindow::Initialise() {
  SetIcons(AppIcons());
  SetBusy(true);
  host_.RunOnApplication([this] { logic_.OnInitDialog(); },
                         [this] {
                           ShowPortList();
                           SetBusy(false);
                         });
}

void DialogWindow::ShowAbout() {
  CAboutDlg about(this);
  about.ShowModal();
}

void DialogWindow::OnDropdown(wxCommandEvent&) {
  // Work that shows a message box needs this thread to answer it, so waiting here behind such work
  // would never end.
  if (busy_) return;
  host_.CallOnApplication([this] { logic_.OnDropdownPortList(); });
  ShowPortList();
}

void DialogWindow::OnWrite(wxCommandEvent&) { RunHandler(&CSample_RDlg::OnWriteClicked); }

void DialogWindow::OnReset(wxCommandEvent&) { RunHandler(&CSample_RDlg::OnResetClicked); }

void DialogWindow::OnContextMenu(wxContextMenuEvent&) {
  // The window's menu: its own command, then the About item after a separator.
  wxMenu menu;
  menu.Append(wxID_CLOSE, "&Close");
  menu.AppendSeparator();
  menu.Append(static_cast<int>(kAboutCommandId), kAboutMenuText);
  PopupMenu(&menu);
}

void DialogWindow::OnWindowMenuCommand(wxCommandEvent& event) {
  if (CSample_RDlg::IsAboutCommand(static_cast<unsigned>(event.GetId()))) {
    ShowAbout();
  } else if (event.GetId() == wxID_CLOSE) {
    // Close() goes through OnClose, so a busy dialog can refuse the menu command too.
    Close();
  } else {
    event.Skip();
  }
}

void DialogWindow::OnClose(wxCloseEvent& event) {
  // A handler on its way keeps the window: its box would have no owner.
  if (busy_ && event.CanVeto()) {
    event.Veto();
    return;
  }
  if (closed_) closed_();
  event.Skip();
}

void DialogWindow::RunHandler(void (CSample_RDlg::*handler)()) {
  if (busy_) return;
  // Read the choice before the handler is queued; from then on the application context may be
  // using the list.
  TakePortChoice();
  SetBusy(true);
  host_.RunOnApplication([this, handler] { (logic_.*handler)(); },
                         [this] {
                           ShowPortList();
                           SetBusy(false);
                         });
}

void DialogWindow::SetBusy(bool busy) {
  busy_ = busy;
  port_list_->Enable(!busy);
  write_->Enable(!busy);
  reset_->Enable(!busy);
}

void DialogWindow::ShowPortList() {
  const PortListBox& list = logic_.port_list();
  wxArrayString entries;
  for (const std::string& entry : list.entries) entries.Add(entry);
  // Set replaces the items and drops the old selection, so the index has to be applied after it.
  port_list_->Set(entries);
  port_list_->SetSelection(list.selection);
}

void DialogWindow::TakePortChoice() { logic_.port_list().selection = port_list_->GetSelection(); }

}  // namespace vx::tagsmith::gui
