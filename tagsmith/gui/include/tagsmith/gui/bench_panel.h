// The bench beside the dialog (a window of its own): the simulated adapters with the identity
// the host currently sees, and Plug / Unplug / Re-plug for the selected one, so that "Please
// Replug device" can be done and its effect seen.
#pragma once

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/timer.h>

#include <vector>

#include "tagsmith/bench.h"
#include "tagsmith/machine_host.h"

namespace vx::tagsmith::gui {

class BenchPanel : public wxFrame {
 public:
  // How often the list asks the machine what the host sees.
  static constexpr int kRefreshMs = 200;
  // List columns.
  enum Column { kAdapterColumn, kChipColumn, kCableColumn, kIdentityColumn, kPortColumn };

  explicit BenchPanel(MachineHost& host);

  wxListCtrl* list() const { return list_; }
  wxButton* plug_button() const { return plug_; }
  wxButton* unplug_button() const { return unplug_; }
  wxButton* replug_button() const { return replug_; }
  // Asks the machine for the rows now (also done on the timer).
  void RequestRefresh();

 private:
  void OnPlug(wxCommandEvent&);
  void OnUnplug(wxCommandEvent&);
  void OnReplug(wxCommandEvent&);
  // Runs `action` on the selected adapter (the first when none is selected), then refreshes.
  void OnAdapter(void (Bench::*action)(size_t));
  void ShowRows(const std::vector<BenchRow>& rows);

  MachineHost& host_;
  wxListCtrl* list_ = nullptr;
  wxButton* plug_ = nullptr;
  wxButton* unplug_ = nullptr;
  wxButton* replug_ = nullptr;
  wxTimer timer_;
  bool refresh_pending_ = false;
};

}  // namespace vx::tagsmith::gui
