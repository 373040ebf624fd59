/*
 * Keeps one counter for each delayed use, so a newer scheduling outdates the earlier ones, and
 * turns an index status into the wait before the next look.
 */
#include "desktop/shell/delayed.h"

namespace varo_desktop::shell {

using namespace std::chrono_literals;

uint64_t delayed_schedule(DelayedCounters& c, Delayed d) { return ++c.n[static_cast<size_t>(d)]; }

bool delayed_due(const DelayedCounters& c, Delayed d, uint64_t expected) {
  return c.n[static_cast<size_t>(d)] == expected;
}

namespace {

IndexFollowUp base(const records::IndexStatus& s) {
  IndexFollowUp f;
  f.stale = s.state == records::IndexState::Stale;
  f.retry = !s.scanned_at && (s.state == records::IndexState::Building || f.stale);
  return f;
}

}  // namespace

IndexFollowUp materials_follow_up(const records::IndexStatus& s) {
  auto f = base(s);
  // Retrying goes before owed bodies: an unscanned index being built with 40 bodies waits 2 s, not
  // 5 s.
  if (f.retry)
    f.delay = 2s;
  else if (s.body_total != 0)
    f.delay = 5s;
  return f;
}

IndexFollowUp home_follow_up(const records::IndexStatus& s) {
  auto f = base(s);
  if (f.retry) f.delay = 2s;
  return f;
}

}  // namespace varo_desktop::shell
