// The application object: runs one session with the options of the command line, and ends the
// program when the dialog closes (the dialog is the program, as a modal dialog would be).
#pragma once

#include <wx/app.h>

#include <memory>

#include "tagsmith/gui/session.h"

namespace vx::tagsmith::gui {

class CSample_RApp : public wxApp {
 public:
  explicit CSample_RApp(HostOptions options) : options_(std::move(options)) {}
  bool OnInit() override;
  int OnExit() override;

 private:
  // Ends the session and the main loop, showing `report` first when the machine stopped.
  void End(const std::string& report);

  HostOptions options_;
  std::unique_ptr<Session> session_;
  int exit_code_ = 0;
};

}  // namespace vx::tagsmith::gui
