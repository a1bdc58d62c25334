/*
 * Translates a recorded message box into a wxMessageDialog and the user's answer back into the ID
 * codes that MessageBoxA callers expect.
 */
#include "tagsmith/gui/box_presenter.h"

#include <wx/msgdlg.h>

namespace vx::tagsmith::gui {

long MessageBoxStyle(unsigned mb_type) {
  long style = wxCENTRE;
  // The low four bits select the buttons and the next four the icon. MB_OK | MB_ICONERROR is 0x10:
  // the button part is 0 and gives wxOK, the icon part matches MB_ICONHAND and gives wxICON_ERROR.
  // Button sets without a case get a single OK.
  switch (mb_type & 0x0F) {
    case MB_OKCANCEL:
      style |= wxOK | wxCANCEL;
      break;
    case MB_YESNO:
      style |= wxYES_NO;
      break;
    case MB_YESNOCANCEL:
      style |= wxYES_NO | wxCANCEL;
      break;
    default:
      style |= wxOK;
      break;
  }
  switch (mb_type & 0xF0) {
    case MB_ICONHAND:
      style |= wxICON_ERROR;
      break;
    case MB_ICONQUESTION:
      style |= wxICON_QUESTION;
      break;
    case MB_ICONEXCLAMATION:
      style |= wxICON_WARNING;
      break;
    case MB_ICONASTERISK:
      style |= wxICON_INFORMATION;
      break;
    default:
      style |= wxICON_NONE;
      break;
  }
  return style;
}

int PresentMessageBox(wxWindow* parent, const win32::MessageBoxRecord& box) {
  // The machine's texts are in its ANSI code page (1252); the boxes carry ASCII.
  wxMessageDialog dialog(parent, wxString(box.text.c_str(), wxConvISO8859_1),
                         wxString(box.caption.c_str(), wxConvISO8859_1), MessageBoxStyle(box.type));
  switch (dialog.ShowModal()) {
    case wxID_CANCEL:
      return IDCANCEL;
    case wxID_YES:
      return IDYES;
    case wxID_NO:
      return IDNO;
    // Covers wxID_OK and any other result.
    default:
      return IDOK;
  }
}

}  // namespace vx::tagsmith::gui
