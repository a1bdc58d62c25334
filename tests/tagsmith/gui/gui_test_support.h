// What the window tests share: the toolkit started once for the test binary (gui_test_main.cpp),
// waiting for the windows while the event loop runs, screenshots, and modal-dialog expectations
// that report to the test.
#pragma once

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>

#include <functional>
#include <string>

// wxTEST_DIALOG reports an unmet or unexpected dialog as a test failure.
class GtestModalHook;
#define wxTEST_DIALOG_HOOK_CLASS GtestModalHook
#include <wx/testing.h>

class GtestModalHook : public wxTestingModalHook {
 public:
  GtestModalHook(const char* file, int line, const char* func)
      : wxTestingModalHook(file, line, func) {}

 protected:
  void ReportFailure(const wxString& message) override { ADD_FAILURE() << message.ToStdString(); }
};

namespace vx::tagsmith::gui::testing {

// Runs the event loop (the machine's work for the windows included) until `done` holds; false
// after `limit_s` seconds of waiting (a hang, not a timing check).
bool PumpUntil(const std::function<bool()>& done, int limit_s = 60);
// Runs the event loop for a moment, so that what was queued shows.
void Pump(int ms = 100);
// Saves what the screen shows of `rect` as a PNG under build/tagsmith-screens (the directory
// from VX_SCREENS_DIR); returns the path, or "" when the picture could not be taken.
std::string SaveScreenshot(const wxRect& rect, const std::string& name);

// A message box with this text, caption and icon, answered with OK.
class ExpectBox : public wxExpectModalBase<wxMessageDialog, ExpectBox> {
 public:
  ExpectBox(std::string text, std::string caption, long icon)
      : text_(std::move(text)), caption_(std::move(caption)), icon_(icon) {}

 protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    EXPECT_EQ(dialog->GetMessage().ToStdString(), text_);
    EXPECT_EQ(dialog->GetTitle().ToStdString(), caption_);
    EXPECT_EQ(dialog->GetMessageDialogStyle() & wxICON_MASK, icon_);
    return wxID_OK;
  }
  wxString GetDefaultDescription() const override {
    return "message box \"" + text_ + "\" captioned \"" + caption_ + "\"";
  }

 private:
  std::string text_;
  std::string caption_;
  long icon_;
};

}  // namespace vx::tagsmith::gui::testing
