// One run of Tagsmith's windows: the machine (MachineHost), the dialog's logic, the dialog and
// the bench panel. The program makes one; the window tests make theirs.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tagsmith/gui/bench_panel.h"
#include "tagsmith/gui/dialog_window.h"
#include "tagsmith/machine_host.h"
#include "tagsmith/sample_r_dlg.h"

namespace vx::tagsmith::gui {

class Session {
 public:
  // Told, on the window's thread, when the machine stops by itself or the dialog is closed.
  using EndHandler = std::function<void(const std::string& report)>;

  // Boots the machine; the windows come with Start().
  Session(HostOptions options, EndHandler ended);
  // Closes the windows and stops the machine. Work the machine queued for the windows and not
  // yet run is dropped.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Waits for the boot, then shows the dialog (initialised on the machine) with the bench panel
  // to its right. False when the machine failed; error() says why.
  bool Start();
  std::string error() const { return host_->error(); }

  DialogWindow& dialog() { return *dialog_; }
  BenchPanel& bench() { return *bench_; }
  CSample_RDlg& logic() { return logic_; }

 private:
  // Set while the session lives: the machine's work for the windows checks it first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  EndHandler ended_;
  CSample_RDlg logic_;
  std::unique_ptr<MachineHost> host_;
  DialogWindow* dialog_ = nullptr;
  BenchPanel* bench_ = nullptr;
};

}  // namespace vx::tagsmith::gui
