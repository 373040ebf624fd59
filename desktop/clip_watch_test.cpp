#include "desktop/clip_watch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/platform/files.h"

namespace varo_desktop {
namespace {

using Answer = cli::Result<std::vector<records::PairedBrowser>>;

records::PairedBrowser browser(std::string id, std::string word, uint64_t at, bool revoked = false) {
  records::PairedBrowser b;
  b.id = std::move(id);
  b.browser = std::move(word);
  b.origin = "o";
  b.paired_at = at;
  b.revoked = revoked;
  return b;
}

WatchEffects feed(BrowserExtPage& page, Answer a, WatchContext ctx = {}) {
  page.latest_request += 1;
  return browser_answer_apply(page, page.latest_request, a, ctx);
}

TEST(BrowserWatch, NoticesNewBrowsersOnce) {
  BrowserExtPage page;
  // A fresh install: Chrome is announced and remembered.
  auto fx = feed(page, std::vector{browser("c1", "chrome", 100)});
  EXPECT_EQ(fx.notice, "已连上 Chrome");
  EXPECT_TRUE(fx.start_service);
  EXPECT_EQ(fx.told_until, 100u);
  EXPECT_EQ(page.list, BrowserExtPage::List::Loaded);
  EXPECT_TRUE(fx.redraw);

  // After a restart the same Chrome is not announced again.
  BrowserExtPage restarted;
  WatchContext told;
  told.told_until = 100;
  auto again = feed(restarted, std::vector{browser("c1", "chrome", 100)}, told);
  EXPECT_FALSE(again.notice);
  EXPECT_FALSE(again.told_until);

  // A second browser connecting later is announced by its id; an unknown word has the general name.
  told.service_needs_no_start = true;
  auto brave = feed(page, std::vector{browser("c1", "chrome", 100), browser("b1", "brave", 50)}, told);
  EXPECT_EQ(brave.notice, "已连上 别的浏览器");
  EXPECT_FALSE(brave.start_service);  // already running

  // Safari is not announced while its own steps are under way.
  page.safari_flow = true;
  auto safari = feed(page, std::vector{browser("c1", "chrome", 100), browser("s1", "safari", 300)});
  EXPECT_FALSE(safari.notice);
  EXPECT_EQ(safari.told_until, 300u);
}

TEST(BrowserWatch, StopMarkStaleAnswersAndFailures) {
  BrowserExtPage page;
  feed(page, std::vector{browser("c1", "chrome", 100)});
  page.stop_mark = true;
  WatchContext told;
  told.told_until = 100;
  auto fx = feed(page, std::vector{browser("c1", "chrome", 100, true)}, told);
  EXPECT_TRUE(fx.stop_service);
  EXPECT_FALSE(fx.told_until);  // never goes back
  EXPECT_FALSE(page.stop_mark);

  // An answer to an older request changes nothing.
  auto before = page.browsers.size();
  auto stale =
      browser_answer_apply(page, page.latest_request - 1, std::vector<records::PairedBrowser>{}, told);
  EXPECT_FALSE(stale.redraw);
  EXPECT_EQ(page.browsers.size(), before);

  // A failure keeps a shown list, writes the error, and flushes the Safari log.
  auto failed = feed(page, cli::RunError::simple(cli::RunError::Kind::Timeout));
  EXPECT_EQ(page.list, BrowserExtPage::List::Loaded);
  ASSERT_EQ(failed.stderr_lines.size(), 1u);
  EXPECT_EQ(failed.stderr_lines[0].rfind("连上过的浏览器没读出来：Timeout", 0), 0u);
  EXPECT_TRUE(failed.flush_safari_log);

  BrowserExtPage empty;
  feed(empty, cli::RunError::simple(cli::RunError::Kind::Cancelled));
  EXPECT_EQ(empty.list, BrowserExtPage::List::Failed);
  EXPECT_FALSE(empty.failure.empty());
}

TEST(BrowserWatch, SafariWaitEndsAfterThreeFailuresWithALimit) {
  auto fail = cli::RunError::simple(cli::RunError::Kind::Timeout);
  BrowserExtPage limited;
  limited.safari_wait = BrowserExtPage::SafariWait::Limited;
  feed(limited, fail);
  feed(limited, fail);
  EXPECT_TRUE(limited.retry);
  EXPECT_TRUE(limited.pending_log.empty());
  feed(limited, fail);
  EXPECT_EQ(limited.safari_wait, BrowserExtPage::SafariWait::None);
  ASSERT_EQ(limited.pending_log.size(), 1u);
  EXPECT_EQ(limited.pending_log[0].rfind("撤 Safari 等清单定结局，连着 3 次读不出清单：", 0), 0u);
  EXPECT_TRUE(limited.safari_failed);

  BrowserExtPage unlimited;
  unlimited.safari_wait = BrowserExtPage::SafariWait::Unlimited;
  for (int i = 0; i < 5; ++i) feed(unlimited, fail);
  EXPECT_EQ(unlimited.safari_failures, 5);
  EXPECT_TRUE(unlimited.retry);
  EXPECT_TRUE(unlimited.pending_log.empty());
}

TEST(BrowserWatch, ThePairedFileStampChangesOnlyWhenTheFileDoes) {
  platform::TempDir dir;
  PairedStamp seen;
  auto now = [&] { return paired_stamp_read(dir.path()); };
  EXPECT_TRUE(paired_stamp_update(seen, now())) << "the first check always reads";
  EXPECT_EQ(seen.kind, PairedStamp::Kind::Absent);
  EXPECT_FALSE(paired_stamp_update(seen, now()));
  std::filesystem::create_directories(dir.path() / "clip");
  std::ofstream(dir.path() / "clip" / "paired.json") << "{}";
  const auto t = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(dir.path() / "clip" / "paired.json", t);
  EXPECT_TRUE(paired_stamp_update(seen, now()));
  EXPECT_FALSE(paired_stamp_update(seen, now()));
  std::filesystem::last_write_time(dir.path() / "clip" / "paired.json", t + std::chrono::seconds(1));
  EXPECT_TRUE(paired_stamp_update(seen, now()));
  std::filesystem::remove(dir.path() / "clip" / "paired.json");
  EXPECT_TRUE(paired_stamp_update(seen, now()));
  EXPECT_FALSE(paired_stamp_update(seen, now()));
}

TEST(PairedWatch, AChangeDuringAReadIsReadOnALaterPass) {
  using K = PairedStamp::Kind;
  const auto t0 = std::filesystem::file_time_type::clock::now();
  const PairedStamp absent{K::Absent, {}}, a{K::Modified, t0}, b{K::Modified, t0 + std::chrono::seconds(1)};
  struct Step {
    PairedStamp now;
    bool in_flight, reads;
  } steps[] = {
      {absent, false, true},                     // the first pass always reads
      {absent, false, false}, {a, true, false},  // paired while a read is out: owed
      {b, true, false},                          // a second change during the same read: still one owed read
      {b, true, false},       {b, false, true},  // the read owed
      {b, false, false},      {absent, false, true},  // the file deleted counts as a change
  };
  PairedWatch w;
  int i = 0;
  for (const auto& s : steps) EXPECT_EQ(paired_watch_pass(w, s.now, s.in_flight), s.reads) << "step " << i++;
}

}  // namespace
}  // namespace varo_desktop
