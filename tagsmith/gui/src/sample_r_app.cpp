/*
 * Runs one session for the whole program: a machine that fails to start or stops with a report
 * sets exit code 1, and an ended session leaves the main loop.
 */
#include "tagsmith/gui/sample_r_app.h"

#include <wx/msgdlg.h>

#include <cstdio>
#include <string>

namespace vx::tagsmith::gui {

bool CSample_RApp::OnInit() {
  session_ = std::make_unique<Session>(std::move(options_),
                                       [this](const std::string& report) { End(report); });
  if (!session_->Start()) {
    std::fprintf(stderr, "tagsmith: the machine did not start:\n%s\n", session_->error().c_str());
    session_.reset();
    exit_code_ = 1;
    return false;
  }
  return true;
}

void CSample_RApp::End(const std::string& report) {
  if (!report.empty()) {
    std::fprintf(stderr, "tagsmith: the machine stopped:\n%s\n", report.c_str());
    wxMessageBox(report, "Tagsmith: the machine stopped", wxOK | wxICON_ERROR);
    exit_code_ = 1;
  }
  // Deferred because End is called from the session's own callbacks; resetting it here would
  // destroy the caller.
  CallAfter([this] {
    session_.reset();
    ExitMainLoop();
  });
}

int CSample_RApp::OnExit() {
  session_.reset();
  return exit_code_;
}

}  // namespace vx::tagsmith::gui
