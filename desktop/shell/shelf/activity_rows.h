// The rows that the card and topic makes and the AI batch over picked
// materials put into the activity drawer: what the work is, where it
// stands, and the one thing the row offers (cancel, confirm, stop, look).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/shell/batch.h"
#include "desktop/shell/make/make.h"

namespace varo_desktop::shell::shelf {

struct ActivityRow {
  std::string id, title, status, detail;
  std::string button, action, arg;  // none when button is empty
  uint8_t section = 0;              // 0 running, 1 waiting for the user, 2 failed
};

// The page where the make waits for its confirmation: the list page for a
// make begun from picks, the Topics page otherwise.
uint8_t make_confirm_page(const make::MakeRecord& r);
// None once the make has finished.
std::optional<ActivityRow> make_activity_row(const make::MakeRecord& r);
// None for a finished batch with nothing to report.
std::optional<ActivityRow> batch_activity_row(const BatchRecord& b);

}  // namespace varo_desktop::shell::shelf
