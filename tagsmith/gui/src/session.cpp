/*
 * Owns the machine host and the two windows on it, waits for the boot before creating them, and
 * routes both a machine failure and a closed dialog to the same end handler.
 */
#include "tagsmith/gui/session.h"

#include <wx/app.h>

#include "tagsmith/gui/box_presenter.h"

namespace vx::tagsmith::gui {

Session::Session(HostOptions options, EndHandler ended) : ended_(std::move(ended)) {
  std::weak_ptr<bool> alive = alive_;
  auto window = [alive](std::function<void()> fn) {
    wxTheApp->CallAfter([alive, fn = std::move(fn)] {
      if (alive.lock()) fn();
    });
  };
  // Captures this, so dialog_ is read when a box arrives and not now, before Start has created it.
  auto present = [this](const win32::MessageBoxRecord& box) {
    return PresentMessageBox(dialog_, box);
  };
  auto failed = [this](const std::string& report) { ended_(report); };
  host_ = std::make_unique<MachineHost>(std::move(options), window, present, failed);
}

Session::~Session() {
  // Expiring the token first turns calls still queued for the window's thread into no-ops before
  // the windows go.
  alive_.reset();
  if (bench_ != nullptr) bench_->Destroy();
  if (dialog_ != nullptr) dialog_->Destroy();
  host_.reset();
}

bool Session::Start() {
  if (!host_->WaitReady()) return false;
  dialog_ = new DialogWindow(*host_, logic_);
  bench_ = new BenchPanel(*host_);
  dialog_->SetClosedHandler([this] { ended_(""); });
  dialog_->Initialise();
  dialog_->Move(40, 40);
  dialog_->Show();
  bench_->Move(dialog_->GetRect().GetRight() + 24, 40);
  bench_->Show();
  return true;
}

}  // namespace vx::tagsmith::gui
