/*
 * Reduces the queue to marks, compares them with the kept copy to tell whether to redraw, and
 * steers the account re-read through a one-byte `mark` that the caller owns.
 */
#include "desktop/shell/import/rows_sync.h"

#include <algorithm>

namespace varo_desktop::shell {

using Tag = feeder::EntryState::Tag;

bool FeederRowMark::in_flight() const {
  return state == Tag::Waiting || state == Tag::Running || state == Tag::Stopping ||
         state == Tag::StopUnconfirmed;
}

// An unconfirmed stop counts even with `paid` at 255, so its confirmation still reports an end.
bool FeederRowMark::paid_work() const { return paid != 255 || state == Tag::StopUnconfirmed; }

bool FeederRowMark::operator==(const FeederRowMark& o) const {
  return state == o.state && paid == o.paid && feeder::path_equal(path, o.path);
}

std::vector<FeederRowMark> feeder_row_marks(const std::vector<feeder::QueueEntry>& entries) {
  std::vector<FeederRowMark> out;
  for (const auto& e : entries)
    if (e.state.tag != Tag::Unsupported) out.push_back({e.path, e.state.tag, e.paid});
  return out;
}

RowsSync feeder_rows_sync(std::vector<FeederRowMark>& kept, std::vector<FeederRowMark> rows) {
  RowsSync out;
  if (rows == kept) return out;
  // Reads the old copy, so it must come before the move below replaces it.
  for (const auto& old : kept) {
    if (!old.in_flight() || !old.paid_work()) continue;
    bool still = std::any_of(rows.begin(), rows.end(),
                             [&](const FeederRowMark& r) { return r.path == old.path && r.in_flight(); });
    if (!still) out.paid_work_ended = true;
  }
  kept = std::move(rows);
  out.changed = true;
  return out;
}

bool account_refresh_ask(uint8_t& mark, bool account_read_before, bool load_running) {
  if (mark != 0) {
    // Repeated asks collapse here: three during one read still give one follow-up.
    mark = 2;
    return false;
  }
  if (!account_read_before) return false;
  if (load_running) {
    // The running load may have read the balance before the spend.
    mark = 2;
    return false;
  }
  mark = 1;
  return true;
}

bool account_refresh_done(uint8_t& mark) {
  if (mark == 2) {
    // The follow-up is itself a running read, so its end must be reported here too.
    mark = 1;
    return true;
  }
  mark = 0;
  return false;
}

}  // namespace varo_desktop::shell
