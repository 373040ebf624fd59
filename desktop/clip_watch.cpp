/*
 * Decides what one answer of the paired-browser query does to the page and which effects the shell
 * has to carry out. The page and the context hold the state between answers; the effects are only
 * returned, never performed here. The stamp functions decide separately when the list is due for
 * another read.
 */
#include "desktop/clip_watch.h"

#include <algorithm>

namespace varo_desktop {
namespace {

// Indexed by the value of RunError::Kind, so the order has to follow that enum.
const char* const kKinds[] = {"Missing",  "ShuttingDown", "Spawn", "Timeout",     "Cancelled", "NotStarted",
                              "TooLarge", "Io",           "Exit",  "WithCleanup", "Json",      "Shape"};

// The mark only moves forward: with 100 saved and browsers paired at 50 and 300 it becomes 300.
// Revoked browsers do not count.
void told_until_step(const BrowserExtPage& page, const WatchContext& ctx, WatchEffects& fx) {
  if (page.list != BrowserExtPage::List::Loaded) return;
  std::optional<uint64_t> newest;
  for (const auto& b : page.browsers)
    if (!b.revoked && (!newest || b.paired_at > *newest)) newest = b.paired_at;
  if (newest && (!ctx.told_until || *ctx.told_until < *newest)) fx.told_until = newest;
}

bool retry_rule(const WatchContext& ctx) { return ctx.page_retry_rule ? ctx.page_retry_rule() : false; }

}  // namespace

std::string run_error_debug(const cli::RunError& e) {
  std::string detail = cli::run_error_detail(e);
  std::string name = kKinds[static_cast<size_t>(e.kind)];
  return detail.empty() ? name : name + "(" + detail + ")";
}

WatchEffects browser_answer_apply(BrowserExtPage& page, uint64_t generation,
                                  const cli::Result<std::vector<records::PairedBrowser>>& answer,
                                  const WatchContext& ctx) {
  WatchEffects fx;
  std::string message;
  if (!answer.ok()) {
    // Noted before the check for a stale answer, so a late failure is still written out.
    fx.stderr_lines.push_back("连上过的浏览器没读出来：" + run_error_debug(answer.error()));
    message = cli::run_error_message(answer.error(), 3);
  }
  if (generation != page.latest_request) {
    told_until_step(page, ctx, fx);  // a stale answer changes nothing else
    return fx;
  }
  page.request_pending = false;

  enum class Outcome { Plain, NewBrowser, Stop } outcome = Outcome::Plain;
  std::string new_name, new_word;
  if (!answer.ok()) {
    if (page.list != BrowserExtPage::List::Loaded) {
      page.list = BrowserExtPage::List::Failed;
      page.failure = message;
    }
    page.stop_mark = false;
  } else {
    const auto& list = answer.value();
    std::vector<std::string> ids;
    for (const auto& b : list)
      if (!b.revoked) ids.push_back(b.id);
    for (const auto& b : list) {
      if (b.revoked) continue;
      // Once a list has been applied, ids decide: a browser paired at 50 is new if its id was not
      // there, even with 100 saved. Before that the time decides, and with no saved time each
      // unrevoked browser is new.
      bool fresh = page.previous_ids ? std::find(page.previous_ids->begin(), page.previous_ids->end(),
                                                 b.id) == page.previous_ids->end()
                                     : (!ctx.told_until || b.paired_at > *ctx.told_until);
      if (fresh) {
        outcome = Outcome::NewBrowser;
        new_word = b.browser;
        new_name = records::browser_display_name(b.browser);
        // One answer gives at most one notice, for the first new browser in list order. The others
        // enter previous_ids all the same and are not announced by the next answer.
        break;
      }
    }
    page.previous_ids = ids;
    page.list = BrowserExtPage::List::Loaded;
    page.browsers = list;
    if (outcome != Outcome::NewBrowser && ids.empty() && page.stop_mark) outcome = Outcome::Stop;
    page.stop_mark = false;
  }

  told_until_step(page, ctx, fx);

  if (answer.ok()) {
    if (outcome == Outcome::NewBrowser) {
      if (!ctx.service_needs_no_start) fx.start_service = true;
      if (!(new_word == "safari" && page.safari_flow)) fx.notice = "已连上 " + new_name;
    } else if (outcome == Outcome::Stop) {
      fx.stop_service = true;
    }
    page.latest_applied = generation;
    page.retry = false;
  } else {
    if (page.safari_wait == BrowserExtPage::SafariWait::None) {
      page.retry = retry_rule(ctx);
    } else {
      // Stops at 255, since a wrap to 0 would start the count again.
      if (page.safari_failures < 255) ++page.safari_failures;
      // With a limit, failures 1 and 2 ask for a retry and the third ends the wait.
      if (page.safari_failures < 3 || page.safari_wait == BrowserExtPage::SafariWait::Unlimited) {
        page.retry = true;
      } else {
        page.safari_wait = BrowserExtPage::SafariWait::None;
        page.pending_log.push_back("撤 Safari 等清单定结局，连着 3 次读不出清单：" + message + "；不再等");
        if (!page.safari_request_pending) page.safari_failed = message;
        page.retry = retry_rule(ctx);
      }
    }
    fx.flush_safari_log = true;
  }
  fx.redraw = true;
  return fx;
}

PairedStamp paired_stamp_read(const std::filesystem::path& data_root) {
  std::error_code ec;
  auto at = std::filesystem::last_write_time(data_root / "clip" / "paired.json", ec);
  if (ec) return {PairedStamp::Kind::Absent, {}};
  return {PairedStamp::Kind::Modified, at};
}

bool paired_stamp_update(PairedStamp& seen, const PairedStamp& now) {
  if (seen.kind != PairedStamp::Kind::Unknown && seen == now) return false;
  seen = now;
  return true;
}

bool paired_watch_pass(PairedWatch& w, const PairedStamp& now, bool read_in_flight) {
  // The change is noted before the in-flight test because `seen` already holds the new stamp; the
  // next pass would find no difference and the read would be lost.
  if (paired_stamp_update(w.seen, now)) w.owed = true;
  if (!w.owed || read_in_flight) return false;
  w.owed = false;
  return true;
}

}  // namespace varo_desktop
