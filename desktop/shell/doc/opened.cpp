/*
 * Hands a held record out at most once: leaving Held, through the next opening or a matching take,
 * is what stops a second send.
 */
#include "desktop/shell/doc/opened.h"

namespace varo_desktop::shell::doc {

OpenStep opened_open(OpenedPending& pending, uint64_t& open_count, const std::optional<std::string>& body,
                     const std::optional<std::string>& library) {
  OpenStep step;
  step.open = ++open_count;
  // Copied out before the branches below overwrite the record.
  if (pending.state == OpenedPending::State::Held) step.send = pending.record;
  if (body && library) {
    pending.state = OpenedPending::State::Held;
    pending.record = {*body, *library, step.open};
  } else {
    pending.state = OpenedPending::State::Absent;
    pending.record = {};
  }
  return step;
}

std::optional<OpenedRecord> opened_take_for(OpenedPending& pending, uint64_t open) {
  // A late load of opening 2 finds record.open 3, gets nothing and leaves 3 held.
  if (pending.state != OpenedPending::State::Held || pending.record.open != open) return std::nullopt;
  pending.state = OpenedPending::State::Taken;
  return pending.record;
}

}  // namespace varo_desktop::shell::doc
