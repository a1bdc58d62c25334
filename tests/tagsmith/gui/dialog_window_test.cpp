// The real dialog and bench panel under a display: the user's clicks (wxUIActionSimulator) open
// the port list and press "WRITE", the boxes are answered by expectations that check their text,
// caption and icon, the bench re-plugs the adapter and shows its new identity. Screenshots go to
// build/tagsmith-screens for review.
#include <gtest/gtest.h>
#include <wx/listctrl.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

#include "gui_test_support.h"
#include "rig/rig.h"
#include "tagsmith/dialog_resources.h"
#include "tagsmith/gui/about_dlg.h"
#include "tagsmith/gui/session.h"

namespace vx::tagsmith::gui {
namespace {

using testing::ExpectBox;
using testing::Pump;
using testing::PumpUntil;
using testing::SaveScreenshot;

const std::string kWriteOk = "VX4810_Write_EEPROM OK\n Please Replug device";

HostOptions Adapters(std::vector<std::string> specs) {
  HostOptions options;
  for (const std::string& text : specs) {
    rig::AdapterSpec spec;
    EXPECT_TRUE(rig::ParseAdapterSpec(text, spec)) << text;
    options.adapters.push_back(std::move(spec));
  }
  return options;
}

class TagsmithWindows : public ::testing::Test {
 protected:
  void StartWith(std::vector<std::string> adapters) {
    session_ = std::make_unique<Session>(Adapters(std::move(adapters)),
                                         [this](const std::string& report) { ended_ = report; });
    ASSERT_TRUE(session_->Start()) << session_->error();
    ASSERT_TRUE(PumpUntil([this] { return !dialog().busy(); }));
  }
  void TearDown() override {
    session_.reset();
    Pump(50);
  }

  DialogWindow& dialog() { return session_->dialog(); }
  BenchPanel& bench() { return session_->bench(); }

  void ClickAt(wxPoint point) {
    wxUIActionSimulator sim;
    sim.MouseMove(point);
    Pump(50);
    sim.MouseClick();
    Pump(50);
  }
  void Click(wxWindow* window) {
    ClickAt(window->GetScreenRect().GetPosition() + window->GetSize() / 2);
  }
  // Presses "WRITE" and waits until its handler is done.
  void PressWrite() {
    Click(dialog().write_button());
    ASSERT_TRUE(PumpUntil([this] { return !dialog().busy(); }));
  }
  std::vector<std::string> PortEntries() {
    std::vector<std::string> entries;
    for (const wxString& s : dialog().port_list()->GetStrings()) entries.push_back(s.ToStdString());
    return entries;
  }
  std::string BenchCell(long row, int column) {
    return bench().list()->GetItemText(row, column).ToStdString();
  }
  // Waits until the bench shows `text` at the start of the first adapter's identity column.
  bool BenchIdentityBecomes(const std::string& text) {
    return PumpUntil([&] {
      return bench().list()->GetItemCount() > 0 &&
             BenchCell(0, BenchPanel::kIdentityColumn).rfind(text, 0) == 0;
    });
  }

  std::unique_ptr<Session> session_;
  std::string ended_;
};

TEST_F(TagsmithWindows, TheDialogHasItsCaptionControlsAndSizeInDialogUnits) {
  StartWith({"qr"});
  EXPECT_EQ(dialog().GetTitle().ToStdString(), "Celvano Tagsmith");
  EXPECT_EQ(dialog().GetId(), kMainDialogId);
  const wxSize want = dialog().ConvertDialogToPixels(wxSize(180, 100));
  const wxSize have = dialog().GetClientSize();
  EXPECT_LE(std::abs(have.x - want.x), 2) << have.x << " for " << want.x;
  EXPECT_LE(std::abs(have.y - want.y), 2) << have.y << " for " << want.y;
  EXPECT_EQ(dialog().port_list()->GetId(), 1001);
  EXPECT_TRUE(dialog().port_list()->HasFlag(wxCB_READONLY));
  EXPECT_EQ(dialog().write_button()->GetId(), 1019);
  EXPECT_EQ(dialog().write_button()->GetLabel().ToStdString(), "WRITE");
  EXPECT_EQ(dialog().reset_button()->GetId(), 1018);
  EXPECT_EQ(dialog().reset_button()->GetLabel().ToStdString(), "Reset");
  bool port_label = false;
  for (wxWindow* child : dialog().GetChildren()) {
    auto* text = dynamic_cast<wxStaticText*>(child);
    port_label = port_label || (text != nullptr && text->GetLabel() == "Port");
  }
  EXPECT_TRUE(port_label);
  EXPECT_TRUE(dialog().GetIcons().GetIconCount() > 0);
  // Initialised on the machine: its one port, preselected.
  EXPECT_EQ(PortEntries(), std::vector<std::string>{"COM3"});
  EXPECT_EQ(dialog().port_list()->GetStringSelection().ToStdString(), "COM3");
  EXPECT_NE(SaveScreenshot(dialog().GetScreenRect(), "dialog"), "");
}

TEST_F(TagsmithWindows, TheUserWritesTheIdentityAndTheBenchReplugShowsIt) {
  StartWith({"qr"});
  ASSERT_TRUE(BenchIdentityBecomes("5E2A:4810"));
  EXPECT_EQ(BenchCell(0, BenchPanel::kPortColumn), "COM3");
  EXPECT_EQ(BenchCell(0, BenchPanel::kCableColumn), "plugged");

  // Opening the list scans the ports again: the selection goes with the old entries, and the
  // user picks the port from the open list.
  const wxRect list = dialog().port_list()->GetScreenRect();
  ClickAt(wxPoint(list.GetRight() - 12, list.y + list.height / 2));  // the list's arrow
  EXPECT_NE(SaveScreenshot(wxRect(0, 0, 420, 280), "port-list-open"), "");
  ASSERT_TRUE(PumpUntil([this] { return dialog().port_list()->GetSelection() == wxNOT_FOUND; }, 5));
  wxUIActionSimulator sim;
  sim.Char(WXK_DOWN);
  Pump(100);
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(PumpUntil([this] { return dialog().port_list()->GetSelection() == 0; }, 10));
  EXPECT_EQ(PortEntries(), std::vector<std::string>{"COM3"});

  wxTEST_DIALOG(PressWrite(), ExpectBox(kWriteOk, "OK", wxICON_NONE));
  EXPECT_EQ(BenchCell(0, BenchPanel::kIdentityColumn).substr(0, 9), "5E2A:4810");

  Click(bench().replug_button());
  ASSERT_TRUE(BenchIdentityBecomes("3A71:0C17"));
  // A new identity is a new device: the port arbiter numbers its port anew.
  ASSERT_TRUE(PumpUntil([this] { return BenchCell(0, BenchPanel::kPortColumn) == "COM4"; }));
  EXPECT_EQ(ended_, "");
}

TEST_F(TagsmithWindows, AWriteToAnUnpluggedAdapterShowsTheOpenFailure) {
  StartWith({"qr"});
  Click(bench().unplug_button());
  ASSERT_TRUE(PumpUntil([this] {
    return bench().list()->GetItemCount() > 0 &&
           BenchCell(0, BenchPanel::kCableColumn) == "unplugged" &&
           BenchCell(0, BenchPanel::kIdentityColumn) == "-";
  }));
  // The list still offers the port it found before.
  EXPECT_EQ(dialog().port_list()->GetStringSelection().ToStdString(), "COM3");
  wxTEST_DIALOG(PressWrite(), ExpectBox("Open EEPROM Failed! - 1", "ERROR", wxICON_ERROR));

  // The same box, shown for real, for the screenshot: taken while it is up, then answered.
  wxTimer shot;
  std::string path;
  shot.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    path = SaveScreenshot(wxRect(0, 0, 420, 280), "message-box");
    wxUIActionSimulator answer;
    answer.Char(WXK_RETURN);
  });
  shot.StartOnce(2500);
  PressWrite();
  EXPECT_NE(path, "");
  // Re-plugged, the adapter takes writes again.
  Click(bench().plug_button());
  ASSERT_TRUE(PumpUntil([this] { return BenchCell(0, BenchPanel::kPortColumn) == "COM3"; }));
  wxTEST_DIALOG(PressWrite(), ExpectBox(kWriteOk, "OK", wxICON_NONE));
}

// The About box: the icon, the version line and OK with id 1.
class ExpectAbout : public wxExpectModalBase<CAboutDlg, ExpectAbout> {
 protected:
  int OnInvoked(CAboutDlg* about) const override {
    EXPECT_EQ(about->GetId(), kAboutDialogId);
    bool version = false, icon = false;
    for (wxWindow* child : about->GetChildren()) {
      if (auto* text = dynamic_cast<wxStaticText*>(child)) {
        version = version || text->GetLabel() == "Celvano Tagsmith Version 1.0";
      }
      icon = icon || dynamic_cast<wxStaticBitmap*>(child) != nullptr;
    }
    EXPECT_TRUE(version);
    EXPECT_TRUE(icon);
    auto* ok = dynamic_cast<wxButton*>(about->FindWindow(1));
    EXPECT_TRUE(ok != nullptr && ok->GetLabel() == "OK");
    return 1;
  }
};

TEST_F(TagsmithWindows, TheWindowMenusAboutCommandShowsTheAboutBox) {
  StartWith({"qr"});
  wxTEST_DIALOG(
      {
        wxCommandEvent about(wxEVT_MENU, static_cast<int>(kAboutCommandId));
        dialog().GetEventHandler()->ProcessEvent(about);
      },
      ExpectAbout());
  // Shown for real for the screenshot, taken while it is up, then ended with its OK.
  CAboutDlg shown(&dialog());
  wxTimer shot;
  std::string path;
  shot.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    path = SaveScreenshot(wxRect(0, 0, 440, 280), "about-box");
    shown.EndModal(1);
  });
  shot.StartOnce(2500);
  EXPECT_EQ(shown.ShowModal(), 1);
  EXPECT_NE(path, "");
}

}  // namespace
}  // namespace vx::tagsmith::gui
