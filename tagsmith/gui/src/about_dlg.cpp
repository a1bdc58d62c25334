#include "tagsmith/gui/about_dlg.h"

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "tagsmith/dialog_resources.h"
#include "tagsmith/gui/app_icon.h"

namespace vx::tagsmith::gui {

namespace {

// The box's layout in dialog units, as its resource would give it.
constexpr int kWidthDu = 200;
constexpr int kHeightDu = 55;

}  // namespace

CAboutDlg::CAboutDlg(wxWindow* parent)
    : wxDialog(parent, kAboutDialogId, kAboutCaption, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  auto du = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
  auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
  new wxStaticBitmap(this, wxID_ANY, AppIcon(32), du(11, 17));
  new wxStaticText(this, wxID_ANY, kAboutVersionLine, du(40, 12), size(110, 8), wxST_NO_AUTORESIZE);
  auto* ok = new wxButton(this, kAboutOkButtonId, "OK", du(143, 7), size(50, 14));
  ok->SetDefault();
  // Id 1 is the box's OK: Enter and Escape end it with that id, as the button does.
  SetAffirmativeId(kAboutOkButtonId);
  SetEscapeId(kAboutOkButtonId);
  SetClientSize(size(kWidthDu, kHeightDu));
  SetIcons(AppIcons());
  CentreOnParent();
}

}  // namespace vx::tagsmith::gui
