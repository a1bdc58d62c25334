/*
 * Keeps the cable side of each adapter in plugged_, indexed like the rig's adapters, and passes
 * changes on with Settling::kNone. Rows joins that flag with the rig's view of the same index, so
 * a row can be plugged and still show no device or port.
 */
#include "tagsmith/bench.h"

#include <cstdio>

namespace vx::tagsmith {

namespace {

std::string Narrow(const std::u16string& text) {
  std::string out;
  // Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives two.
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

std::string BenchRow::IdentityText() const {
  if (!view.present) return "-";
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04X:%04X", view.vendor_id, view.product_id);
  return std::string(ids) + " \"" + Narrow(view.product) + "\" \"" + Narrow(view.serial_number) +
         "\"";
}

std::string BenchRow::PortText() const {
  return view.present && !view.link_target.empty() ? view.port_name : "-";
}

size_t Bench::Add(rig::AdapterSpec spec) {
  size_t index = rig_.Plug(std::move(spec), rig::Rig::Settling::kNone);
  plugged_.resize(index + 1, false);
  plugged_[index] = true;
  return index;
}

void Bench::Plug(size_t index) {
  if (index >= plugged_.size() || plugged_[index]) return;
  rig_.Replug(index, rig::Rig::Settling::kNone);
  plugged_[index] = true;
}

void Bench::Unplug(size_t index) {
  if (index >= plugged_.size() || !plugged_[index]) return;
  rig_.Unplug(index, rig::Rig::Settling::kNone);
  plugged_[index] = false;
}

void Bench::Replug(size_t index) {
  if (index >= plugged_.size()) return;
  // Does nothing for an adapter that is already out; the gap is still waited before the plug.
  Unplug(index);
  rig_.machine().Sleep(kReplugGap);
  Plug(index);
}

std::vector<BenchRow> Bench::Rows() {
  std::vector<BenchRow> rows;
  for (size_t i = 0; i < plugged_.size(); ++i) {
    BenchRow row;
    row.index = i;
    row.plugged = plugged_[i];
    row.view = rig_.View(i);
    row.profile = row.view.profile;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace vx::tagsmith
