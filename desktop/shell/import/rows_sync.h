// The window's copy of the Import queue's rows, kept so that only a real
// change redraws, and the re-read of the account's balance once paid work
// that was in flight has ended (the points it spent show at once).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/feeder/feeder.h"

namespace varo_desktop::shell {

// What the comparison needs of one row.
struct FeederRowMark {
  std::string path;
  feeder::EntryState::Tag state = feeder::EntryState::Tag::Waiting;
  uint8_t paid = 255;
  // Waiting, running, stopping, or a cloud stop not yet confirmed.
  bool in_flight() const;
  // Paid work was asked for it, or its cloud task may still run.
  bool paid_work() const;
  bool operator==(const FeederRowMark&) const;
};
// The rows of the queue, in order; entries the page does not show left out.
std::vector<FeederRowMark> feeder_row_marks(const std::vector<feeder::QueueEntry>& entries);

struct RowsSync {
  bool changed = false;          // the kept rows were replaced: redraw
  bool paid_work_ended = false;  // a paid row in flight no longer is
};
// Compares the new rows with the kept ones (paths as paths) and keeps the new
// ones when they differ.
RowsSync feeder_rows_sync(std::vector<FeederRowMark>& kept, std::vector<FeederRowMark> rows);

// The account re-read: 0 none running, 1 one runs, 2 one more is wanted
// after it. True when a read is to start now; never before the account has
// been read once. While an account load of the page runs (`load_running`),
// none starts beside it: one more follows it instead.
bool account_refresh_ask(uint8_t& mark, bool account_read_before, bool load_running = false);
// A read ended: true when the one more that was wanted starts now.
bool account_refresh_done(uint8_t& mark);

}  // namespace varo_desktop::shell
