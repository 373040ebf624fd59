/*
 * Checks the ledger against real files in a temporary folder: what lets a finished input be
 * skipped, what makes it to do again, and how locking, broken lines, parallel appends and the
 * paid-run check behave. finish_one plays a complete earlier run, and a test then opens the ledger
 * again as the next run. A folder's lock admits one opened ledger at a time, so one has to be gone
 * before the next open.
 */
#include "core/run/batch_ledger.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/error/kinds.h"
#include "core/landing/registry.h"
#include "core/run/events.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"

namespace varo {
namespace {
namespace fs = std::filesystem;

class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events_reset_for_tests();
    src = dir.path() / "a.pdf";
    out = dir.path() / "out";
    // Above 8192 bytes the head and tail windows of the fingerprint do not overlap.
    platform::write_replace(src, std::string(10000, 'x'));
  }
  // One finished run: a.pdf converted to out/a.md.
  void finish_one(const std::string& params = "pdf-local|v1") {
    // l is destroyed on return and drops the folder's lock, so the test can open the ledger again.
    // The stamp is taken before the output is written, as a worker must do.
    BatchLedger l = BatchLedger::open(out, params);
    auto st = l.stamp(src);
    platform::write_replace(out / "a.md", "# a\n");
    l.record_done(st, out / "a.md");
  }
  platform::TempDir dir;
  fs::path src, out;
};

TEST(LedgerStamp, FingerprintCoversHeadTailAndSize) {
  platform::TempDir dir;
  fs::path p = dir.path() / "f";
  platform::write_replace(p, std::string(9000, 'a'));
  auto a = source_stamp(p);
  std::string changed(9000, 'a');
  // For 9000 bytes the tail window is 4904 to 8999 and the size stays the same, so only the second
  // read can make fp differ.
  changed[8999] = 'b';  // in the tail window
  platform::write_replace(p, changed);
  auto b = source_stamp(p);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->fp, b->fp);
  EXPECT_EQ(a->size, 9000u);
  EXPECT_EQ(a->mtime_nanos % 100, 0u);
  EXPECT_EQ(fnv1a_update(0xcbf29ce484222325ULL, ""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_update(0xcbf29ce484222325ULL, "a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(source_stamp(dir.path() / "missing"), std::nullopt);
}

TEST_F(LedgerTest, SecondRunSkipsTheDoneInput) {
  finish_one();
  BatchLedger l = BatchLedger::open(out, "pdf-local|v1");
  EXPECT_EQ(l.lookup_done(src), out / "a.md");
  LedgerSplit split = ledger_split(l, {src.string()});
  EXPECT_TRUE(split.todo.empty());
  ASSERT_EQ(split.done.size(), 1u);
  // ledger_done_set takes no lock, so it works while l still holds it.
  EXPECT_EQ(ledger_done_set(out, "pdf-local|v1", {src.string()}).size(), 1u);
}

TEST_F(LedgerTest, ChangedSourceOrOutputMakesTheInputToDoAgain) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"appended byte", [&] { platform::append_synced(src, "y"); }},
      {"output deleted", [&] { fs::remove(out / "a.md"); }},
      {"output resized", [&] { platform::write_replace(out / "a.md", "# longer a\n"); }},
      {"output emptied", [&] { platform::write_replace(out / "a.md", ""); }},
  };
  for (const auto& c : cases) {
    // Each case starts afresh: the folder goes together with its ledger, and the source is
    // rewritten because the first case made it 10001 bytes long.
    fs::remove_all(out);
    platform::write_replace(src, std::string(10000, 'x'));
    finish_one();
    c.change();
    BatchLedger l = BatchLedger::open(out, "pdf-local|v1");
    EXPECT_EQ(l.lookup_done(src), std::nullopt) << c.what;
  }
}

TEST_F(LedgerTest, OtherParamsOfTheSameKindResumeNothingButAreNoticed) {
  finish_one("pdf-local|v1");
  BatchLedger l = BatchLedger::open(out, "pdf-local|v2");
  EXPECT_TRUE(l.same_kind());
  EXPECT_TRUE(l.maps_empty());
  EXPECT_EQ(l.lookup_done(src), std::nullopt);
  // The comma operator releases the first lock before the second open, which would otherwise throw
  // DirBusy.
  BatchLedger other = (l = BatchLedger(), BatchLedger::open(out, "audio|v1"));
  EXPECT_FALSE(other.same_kind());
}

TEST_F(LedgerTest, OlderHeadCountsAsSameKind) {
  fs::create_directories(out);
  // The line carries each key that parse_line requires; without one it would be dropped and
  // same_kind would stay false. Its params begin with "local", the short head accepted for
  // "pdf-local".
  platform::write_replace(
      out / ".varo-batch.jsonl",
      R"({"input":"/x","size":1,"mtime":1,"mtime_nanos":0,"fp":1,"output":"","output_size":0,"image_count":0,"params":"local|old","status":"done"})"
      "\n");
  EXPECT_TRUE(BatchLedger::open(out, "pdf-local|new").same_kind());
}

TEST_F(LedgerTest, SecondOpenerIsBusy) {
  BatchLedger first = BatchLedger::open(out, "p");
  try {
    BatchLedger::open(out, "p");
    FAIL();
  } catch (const Error& e) {
    ASSERT_NE(e.find<DirBusy>(), nullptr);
    EXPECT_NE(e.message().find("另一个批量任务可能正在使用该输出目录：" + out.string()), std::string::npos);
  }
  // The lock file goes with its holder; the ledger stays for the next run.
  first = BatchLedger();
  EXPECT_FALSE(fs::exists(out / ".varo-batch.lock"));
  EXPECT_TRUE(fs::exists(out / ".varo-batch.jsonl"));
  BatchLedger again = BatchLedger::open(out, "p");
  EXPECT_TRUE(again.on());
}

TEST_F(LedgerTest, BrokenLinesAreSkippedAndNoOutputComesFirst) {
  finish_one();
  // Adds one line that is not JSON and one blank line. The records before and after them must
  // still load.
  platform::append_synced(out / ".varo-batch.jsonl", "{broken\n\n");
  {
    BatchLedger l = BatchLedger::open(out, "pdf-local|v1");
    // The source is untouched, so this line has the same stamp as the done line and both maps hold
    // it. ledger_split must then choose no content.
    l.record_no_output(l.stamp(src), "扫描件");
  }
  BatchLedger l = BatchLedger::open(out, "pdf-local|v1");
  EXPECT_EQ(l.no_output_reason(src), "扫描件");
  LedgerSplit split = ledger_split(l, {src.string()});
  EXPECT_EQ(split.no_content.size(), 1u);
  EXPECT_TRUE(split.done.empty());
}

TEST_F(LedgerTest, SourceChangedDuringWorkGetsNoLine) {
  BatchLedger l = BatchLedger::open(out, "p");
  auto st = l.stamp(src);
  // Seven more bytes after the stamp give the source another size, so record_done writes nothing
  // and the ledger that open created stays empty.
  platform::append_synced(src, "changed");
  platform::write_replace(out / "a.md", "x");
  l.record_done(st, out / "a.md");
  EXPECT_EQ(platform::read_file(out / ".varo-batch.jsonl"), "");
}

TEST_F(LedgerTest, ConcurrentAppendsKeepWholeLines) {
  BatchLedger l = BatchLedger::open(out, "p");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      std::string n = std::to_string(i);
      fs::path s = dir.path() / "s" / n;
      fs::path o = out / n;
      fs::create_directories(s.parent_path());
      platform::write_replace(s, n);
      platform::write_replace(o, "out");
      l.record_done(l.stamp(s), o);
    });
  for (auto& t : threads) t.join();
  std::string text = platform::read_file(out / ".varo-batch.jsonl");
  // A record ends in one newline, and JSON escapes newlines inside strings, so eight records give
  // exactly eight.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
  BatchLedger none;
  EXPECT_FALSE(none.on());
  EXPECT_EQ(none.lookup_done(src), std::nullopt);
}

// An output that landed in a library item records that item's key, so that a
// later run can find its earlier library copy; an explicit key wins.
TEST_F(LedgerTest, DoneLineCarriesTheLandingItemKey) {
  landing::landing_registry_clear_for_tests();
  const fs::path body = out / "a.md";
  landing::LandingEntry e;
  e.registration = std::make_pair(std::string("KEYREG"), (dir.path() / "rec.json").string());
  landing::landing_registry_put(body, e);
  struct Case {
    std::optional<std::string> given;
    std::string want;
  };
  // The registry entry is put once, before the loop. The first case must take its key from there,
  // the second must keep the key it was given.
  const Case cases[] = {{std::nullopt, "KEYREG"}, {std::string("KEYGIVEN"), "KEYGIVEN"}};
  for (const auto& c : cases) {
    BatchLedger l = BatchLedger::open(out, "pdf-local|v1");
    auto st = l.stamp(src);
    platform::write_replace(body, "# a\n");
    l.record_done(st, body, std::nullopt, 0, c.given);
    // Releases the lock so that the next open succeeds; that open reads the new line back from the
    // file.
    l = BatchLedger();
    BatchLedger again = BatchLedger::open(out, "pdf-local|v1");
    auto prior = again.prior_output(src);
    ASSERT_TRUE(prior.has_value());
    EXPECT_EQ(prior->second, std::optional<std::string>(c.want));
  }
  landing::landing_registry_clear_for_tests();
}

// A paid run confirmed its cost leaving out the inputs the estimate saw as
// done; when one of them must be converted after all, nothing starts.
TEST_F(LedgerTest, InputChangedSinceThePaidConfirmationStopsTheRun) {
  finish_one();
  const std::string params = "pdf-local|v1";
  auto confirmed = ledger_done_set(out, params, {src.string()});
  ASSERT_EQ(confirmed.size(), 1u);
  struct Case {
    bool remove_output;
    bool check;
    bool throws;
  };
  // The order matters, since the output removed in the second case stays gone for the third. An
  // intact output passes the check, a missing one passes without a check, and only a missing one
  // with the check throws.
  const Case cases[] = {{false, true, false}, {true, false, false}, {true, true, true}};
  for (const auto& c : cases) {
    if (c.remove_output) fs::remove(out / "a.md");
    ledger_confirmed_skips_set(c.check ? std::optional(confirmed) : std::nullopt);
    BatchLedger l = BatchLedger::open(out, params);
    if (c.throws) {
      try {
        ledger_split(l, {src.string()});
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(e.message(),
                  "「" + src.string() +
                      "」的产物在付费确认之后发生了变化（被删除或改动），本轮它会重新处理。\n"
                      "           为避免未经确认就扣费，命令已中止——请重新运行（这次会把它计入确认）。");
      }
    } else {
      EXPECT_NO_THROW(ledger_split(l, {src.string()}));
    }
  }
  // The setting outlives this test and could stop a later ledger_split in the same process.
  ledger_confirmed_skips_set(std::nullopt);
}

// A source whose name is not UTF-8 is recorded with U+FFFD in its path and
// still found again, so it is not converted (and billed) a second time.
TEST_F(LedgerTest, NonUtf8SourceNamesResume) {
  // The byte 0xff occurs in no valid UTF-8 text, so recording and looking up this source both go
  // through the U+FFFD replacement.
  const fs::path odd = dir.path() / (std::string("b") + '\xff' + ".pdf");
  platform::write_replace(odd, "content");
  {
    BatchLedger l = BatchLedger::open(out, "pdf-local|v1");
    auto st = l.stamp(odd);
    ASSERT_TRUE(st.has_value());
    platform::write_replace(out / "b.md", "# b\n");
    l.record_done(st, out / "b.md");
  }
  BatchLedger again = BatchLedger::open(out, "pdf-local|v1");
  EXPECT_EQ(again.lookup_done(odd), out / "b.md");
  EXPECT_TRUE(again.prior_output(odd).has_value());
}

}  // namespace
}  // namespace varo
