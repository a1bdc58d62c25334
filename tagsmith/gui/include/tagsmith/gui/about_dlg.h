// Dialog 100, the About box: the application icon, "Celvano Tagsmith Version 1.0" and an OK
// button with id 1.
#pragma once

#include <wx/dialog.h>

namespace vx::tagsmith::gui {

class CAboutDlg : public wxDialog {
 public:
  explicit CAboutDlg(wxWindow* parent);
};

}  // namespace vx::tagsmith::gui
