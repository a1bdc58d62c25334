/*
 * Shows the bench's adapters in a list and sends the buttons' actions to the bench. Both go
 * through MachineHost::RunOnBench, which takes the work for the bench and a second callable that
 * updates the window. The timer and each finished action lead to RequestRefresh, whose result
 * ShowRows writes into the list.
 */
#include "tagsmith/gui/bench_panel.h"

#include <wx/panel.h>
#include <wx/sizer.h>

#include <memory>

#include "tagsmith/gui/app_icon.h"

namespace vx::tagsmith::gui {

// The frame has no parent and no close box, so it offers the user no close button of its own. The
// child controls belong to their wx parents and are not deleted here.
BenchPanel::BenchPanel(MachineHost& host)
    : wxFrame(nullptr, wxID_ANY, "Tagsmith bench", wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxRESIZE_BORDER | wxMINIMIZE_BOX),
      host_(host),
      timer_(this) {
  auto* panel = new wxPanel(this);
  list_ = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(560, 120),
                         wxLC_REPORT | wxLC_SINGLE_SEL);
  // The columns must be added in the order of the Column enum, because ShowRows addresses them by
  // those numbers.
  list_->AppendColumn("Adapter", wxLIST_FORMAT_LEFT, 60);
  list_->AppendColumn("Chip", wxLIST_FORMAT_LEFT, 60);
  list_->AppendColumn("Cable", wxLIST_FORMAT_LEFT, 80);
  list_->AppendColumn("Identity the host sees", wxLIST_FORMAT_LEFT, 290);
  list_->AppendColumn("Port", wxLIST_FORMAT_LEFT, 60);
  plug_ = new wxButton(panel, wxID_ANY, "Plug");
  unplug_ = new wxButton(panel, wxID_ANY, "Unplug");
  replug_ = new wxButton(panel, wxID_ANY, "Re-plug");
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  for (wxButton* b : {plug_, unplug_, replug_}) buttons->Add(b, 0, wxRIGHT, 8);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(list_, 1, wxEXPAND | wxALL, 8);
  column->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM, 8);
  panel->SetSizer(column);
  column->SetSizeHints(this);
  SetIcons(AppIcons());

  plug_->Bind(wxEVT_BUTTON, &BenchPanel::OnPlug, this);
  unplug_->Bind(wxEVT_BUTTON, &BenchPanel::OnUnplug, this);
  replug_->Bind(wxEVT_BUTTON, &BenchPanel::OnReplug, this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { RequestRefresh(); });
  timer_.Start(kRefreshMs);
  // Fills the list at once instead of waiting for the first timer tick.
  RequestRefresh();
}

void BenchPanel::RequestRefresh() {
  // Keeps at most one request under way, so ticks do not pile up behind a slow machine. Only the
  // completion below clears the flag.
  if (refresh_pending_) return;
  refresh_pending_ = true;
  // Both callables share the vector, which keeps it alive after this function returns until the
  // rows have been shown.
  auto rows = std::make_shared<std::vector<BenchRow>>();
  host_.RunOnBench([rows](Bench& bench) { *rows = bench.Rows(); },
                   [this, rows] {
                     refresh_pending_ = false;
                     ShowRows(*rows);
                   });
}

void BenchPanel::OnPlug(wxCommandEvent&) { OnAdapter(&Bench::Plug); }
void BenchPanel::OnUnplug(wxCommandEvent&) { OnAdapter(&Bench::Unplug); }
void BenchPanel::OnReplug(wxCommandEvent&) { OnAdapter(&Bench::Replug); }

// The list position serves as the adapter index, so it relies on ShowRows placing each row at its
// own index. If a refresh is already pending when the action ends, the new request is dropped and
// a later tick shows the change.
void BenchPanel::OnAdapter(void (Bench::*action)(size_t)) {
  long selected = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  size_t index = selected < 0 ? 0 : static_cast<size_t>(selected);
  host_.RunOnBench([action, index](Bench& bench) { (bench.*action)(index); },
                   [this] { RequestRefresh(); });
}

void BenchPanel::ShowRows(const std::vector<BenchRow>& rows) {
  // Items are rebuilt only when their number changes; otherwise the texts are replaced in place,
  // so the user's selection survives the refresh every 200 ms.
  if (static_cast<size_t>(list_->GetItemCount()) != rows.size()) {
    list_->DeleteAllItems();
    for (size_t i = 0; i < rows.size(); ++i) list_->InsertItem(static_cast<long>(i), "");
  }
  for (const BenchRow& row : rows) {
    const long item = static_cast<long>(row.index);
    // Numbering shown to the user starts at 1, while row.index starts at 0.
    list_->SetItem(item, kAdapterColumn, std::to_string(row.index + 1));
    list_->SetItem(item, kChipColumn, row.profile);
    list_->SetItem(item, kCableColumn, row.plugged ? "plugged" : "unplugged");
    list_->SetItem(item, kIdentityColumn, row.IdentityText());
    list_->SetItem(item, kPortColumn, row.PortText());
  }
}

}  // namespace vx::tagsmith::gui
