/*
 * Decides which answers still matter when documents are opened in quick succession. Lookups carry
 * a generation number and a shared cancel token; a prefetch carries a slot that its run fills and
 * the opening waits on. Lookup and prefetch state stays in objects the caller passes in, and
 * PrefetchSlot alone guards its own with a lock.
 */
#include "desktop/shell/activity/open_doc.h"

#include "desktop/document/reader_places.h"

namespace varo_desktop::shell::activity {

// The pointer leads into rows, so it lasts as long as that vector is not changed.
const records::Doc* loaded_row(const std::vector<records::Doc>& rows, const std::string& path) {
  for (const auto& d : rows)
    if (document::same_doc_path(d.path.string(), path)) return &d;
  return nullptr;
}

LookupStart lookup_begin(uint64_t& generation, TransientWork& w) {
  if (w.task_a) w.task_a->cancel();
  ++generation;
  w.task_a = cli::new_token();
  return {generation, w.task_a};
}

bool lookup_settle(uint64_t generation, TransientWork& w, uint64_t started) {
  // The number rejects an answer overtaken by a newer lookup; the token check catches a page
  // switch, which clears the token but leaves the number.
  if (started != generation || !w.task_a) return false;
  w.task_a.reset();
  return true;
}

std::string lookup_notice(const std::optional<std::string>& failure) {
  if (!failure) return kLookupNone;
  return "在库里找那份文档没成：" + *failure;
}

void PrefetchSlot::put(cli::Result<std::string> outcome) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (outcome_) return;  // written once
    outcome_.emplace(std::move(outcome));
  }
  cv_.notify_all();
}

cli::Result<std::string> PrefetchSlot::wait() {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate covers an outcome put before the wait began, and spurious wake-ups.
  cv_.wait(lock, [&] { return outcome_.has_value(); });
  return *outcome_;
}

bool PrefetchSlot::ready() const {
  std::lock_guard<std::mutex> lock(mu_);
  return outcome_.has_value();
}

bool prefetch_press(std::optional<PrefetchRecord>& r, const std::optional<std::string>& library,
                    const std::string& path, std::chrono::steady_clock::time_point now) {
  // A clock that went backwards counts as fresh.
  if (r && r->library == library && document::same_doc_path(r->path, path) && now - r->start < kPrefetchFresh)
    return false;
  if (r && r->token) r->token->cancel();
  r = PrefetchRecord{path, library, now, std::make_shared<PrefetchSlot>(), cli::new_token()};
  return true;
}

std::shared_ptr<PrefetchSlot> prefetch_take(std::optional<PrefetchRecord>& r, const std::string& path) {
  if (!r) return nullptr;
  std::shared_ptr<PrefetchSlot> slot;
  if (document::same_doc_path(r->path, path))
    slot = r->slot;
  else if (r->token)
    r->token->cancel();
  // The record goes in either case; a matching run is not cancelled, and the returned slot
  // outlives the record.
  r.reset();
  return slot;
}

void shell_transient_reset(TransientWork& w) {
  for (auto* t : {&w.task_a, &w.task_b}) {
    if (*t) (*t)->cancel();
    t->reset();
  }
  w.record.reset();
  w.scroll_target = kNoScrollTarget;
  w.stick_to_end = false;
}

}  // namespace varo_desktop::shell::activity
