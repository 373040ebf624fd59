#include "core/tasks/batch_ledger.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/error/kinds.h"
#include "core/landing/registry.h"
#include "core/work/events.h"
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
    platform::write_replace(src, std::string(10000, 'x'));
  }
  // One finished run: a.pdf converted to out/a.md.
  void finish_one(const std::string& params = "pdf-local|v1") {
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
  BatchLedger other = (l = BatchLedger(), BatchLedger::open(out, "audio|v1"));
  EXPECT_FALSE(other.same_kind());
}

TEST_F(LedgerTest, OlderHeadCountsAsSameKind) {
  fs::create_directories(out);
  platform::write_replace(
      out / ".varo-batch.jsonl",
      R"({"input":"/x","size":1,"mtime":1,"mtime_nanos":0,"fp":1,"output":"","output_size":0,"image_count":0,"params":"local|old","status":"done"})"
      "\n");
  EXPECT_TRUE(BatchLedger::open(out, "pdf-local|new").same_kind());
}

// Lines of older writers lack the keys that default; lines with values no writer makes are no records.
TEST_F(LedgerTest, LineReadingDefaultsOnlyTheOptionalKeys) {
  struct Case {
    const char* what;
    const char* line;
    bool record;
  };
  const Case cases[] = {
      {"older writer", R"({"input":"/x","size":1,"mtime":-5,"output":"","params":"p|1","status":"done"})",
       true},
      {"unknown key",
       R"({"input":"/x","size":1,"mtime":1,"output":"","params":"p|1","status":"done","x":[{}]})", true},
      {"no status", R"({"input":"/x","size":1,"mtime":1,"output":"","params":"p|1"})", false},
      {"negative size", R"({"input":"/x","size":-1,"mtime":1,"output":"","params":"p|1","status":"done"})",
       false},
      {"input twice",
       R"({"input":"/x","input":"/y","size":1,"mtime":1,"output":"","params":"p|1","status":"done"})", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(out);
    fs::create_directories(out);
    platform::write_replace(out / ".varo-batch.jsonl", std::string(c.line) + "\n");
    // A read line of the same kind is noticed by a run with other parameters.
    EXPECT_EQ(BatchLedger::open(out, "p|2").same_kind(), c.record) << c.what;
  }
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
  platform::append_synced(out / ".varo-batch.jsonl", "{broken\n\n");
  {
    BatchLedger l = BatchLedger::open(out, "pdf-local|v1");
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
  const Case cases[] = {{std::nullopt, "KEYREG"}, {std::string("KEYGIVEN"), "KEYGIVEN"}};
  for (const auto& c : cases) {
    BatchLedger l = BatchLedger::open(out, "pdf-local|v1");
    auto st = l.stamp(src);
    platform::write_replace(body, "# a\n");
    l.record_done(st, body, std::nullopt, 0, c.given);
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
  ledger_confirmed_skips_set(std::nullopt);
}

// A source whose name is not UTF-8 is recorded with U+FFFD in its path and
// still found again, so it is not converted (and billed) a second time.
TEST_F(LedgerTest, NonUtf8SourceNamesResume) {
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

// A ledger holding many runs' lines is read for the batch's own inputs; the
// answers must be those of a read of every line, whatever the lines look
// like: escaped and non-UTF-8 paths, other parameters, other statuses, older
// stamps of the same path, keys in another order, look-alike paths.
TEST_F(LedgerTest, LongLedgerAnswersAsAFullReadForTheBatchInputs) {
  const std::string params = "pdf-local|v1";
  fs::create_directories(out);
  struct Line {
    std::string status = "done";
    std::string params = "pdf-local|v1";
    bool stale = false;     // a stamp the file no longer has
    bool shuffled = false;  // the keys in another writer's order, indented
    std::string suffix;     // a path that only starts like the input's
  };
  struct Case {
    const char* what;
    std::string name;
    std::vector<Line> lines;
    bool done;                          // resumed from the last matching "done" line
    bool no_output;                     // confirmed without content
    std::optional<size_t> prior_index;  // which line the earlier copy comes from
  };
  const std::vector<Case> cases = {
      {"plain path", "plain.pdf", {{}}, true, false, 0},
      {"quote and backslash", "q\"uo\\te.pdf", {{}}, true, false, 0},
      {"control character", std::string("tab\tname.pdf"), {{}}, true, false, 0},
      {"not UTF-8", std::string("b") + '\xff' + ".pdf", {{}}, true, false, 0},
      {"Chinese name", "论文.pdf", {{}}, true, false, 0},
      {"other params only", "other.pdf", {{.params = "pdf-local|v0"}}, false, false, std::nullopt},
      {"failed status", "failed.pdf", {{.status = "failed"}}, false, false, std::nullopt},
      {"no output", "empty.pdf", {{.status = "no_output"}}, false, true, std::nullopt},
      {"a later line with another stamp", "later.pdf", {{}, {.stale = true}}, true, false, 1},
      {"only another stamp", "changed.pdf", {{.stale = true}}, false, false, 0},
      {"another key order", "sorted.pdf", {{.shuffled = true}}, true, false, 0},
      {"look-alike path", "alike.pdf", {{.suffix = ".bak"}, {.suffix = "/"}}, false, false, std::nullopt},
  };
  std::string text;
  // Many runs of other sources before and after, as a library's ledger has.
  auto other = [](const std::string& name, const std::string& pad = "") {
    return R"({"input":"/elsewhere/)" + name +
           R"(.csv","size":40,"mtime":1700000000,"mtime_nanos":0,"fp":12345,"output":"/lib/docs/)" + name +
           pad + R"(.md","output_size":80,"image_count":0,"item_id":"K)" + name +
           R"(","params":"pdf-local|v1","status":"done"})" + "\n";
  };
  auto filler = [&](int from, int to) {
    for (int i = from; i < to; ++i) text += other("doc" + std::to_string(i));
  };
  // Over a mebibyte before the batch's lines, the first of which starts just
  // before that mark, so that lines straddle the pieces a reader takes.
  int n = 0;
  while (text.size() < (1 << 20) - 1000) filler(n, n + 1), ++n;
  text += other("pad", std::string((1 << 20) - 20 - text.size() - other("pad").size(), 'x'));
  std::vector<fs::path> inputs;
  std::vector<std::vector<fs::path>> outputs(cases.size());
  for (size_t c = 0; c < cases.size(); ++c) {
    const fs::path src_c = dir.path() / "in" / cases[c].name;
    fs::create_directories(src_c.parent_path());
    platform::write_replace(src_c, "content of " + std::to_string(c));
    inputs.push_back(src_c);
    auto st = source_stamp(src_c);
    ASSERT_TRUE(st.has_value()) << cases[c].what;
    for (size_t i = 0; i < cases[c].lines.size(); ++i) {
      const Line& line = cases[c].lines[i];
      const fs::path o = out / (std::to_string(c) + "-" + std::to_string(i) + ".md");
      platform::write_replace(o, "# out\n");
      outputs[c].push_back(o);
      SourceStamp s = *st;
      if (line.stale) s.fp ^= 1, s.mtime -= 10;
      s.path += line.suffix;
      nlohmann::ordered_json j;
      if (line.shuffled) {
        j["fp"] = s.fp, j["image_count"] = 0, j["mtime"] = s.mtime, j["mtime_nanos"] = s.mtime_nanos;
        j["output"] = o.string(), j["output_size"] = 6, j["params"] = line.params, j["size"] = s.size;
        j["status"] = line.status, j["input"] = s.path;
      } else {
        j["input"] = s.path, j["size"] = s.size, j["mtime"] = s.mtime, j["mtime_nanos"] = s.mtime_nanos;
        j["fp"] = s.fp, j["output"] = o.string(), j["output_size"] = 6, j["image_count"] = 0;
        j["params"] = line.params, j["status"] = line.status;
      }
      if (line.status == "no_output") j["error"] = "扫描件";
      text += (line.shuffled ? "  " : "") + j.dump() + "\n";
    }
  }
  filler(n, n + 600);
  platform::write_replace(out / ".varo-batch.jsonl", text);

  auto check = [&](const BatchLedger& l, const char* how) {
    for (size_t c = 0; c < cases.size(); ++c) {
      const Case& k = cases[c];
      const fs::path& in = inputs[c];
      std::optional<fs::path> want_done;
      if (k.done)
        for (size_t i = 0; i < k.lines.size(); ++i)
          if (!k.lines[i].stale) want_done = outputs[c][i];
      EXPECT_EQ(l.lookup_done(in), want_done) << how << ": " << k.what;
      EXPECT_EQ(l.is_no_output(in), k.no_output) << how << ": " << k.what;
      if (k.no_output) {
        EXPECT_EQ(l.no_output_reason(in), "扫描件") << how << ": " << k.what;
      }
      auto prior = l.prior_output(in);
      EXPECT_EQ(prior.has_value(), k.prior_index.has_value()) << how << ": " << k.what;
      if (prior && k.prior_index) {
        EXPECT_EQ(prior->first, outputs[c][*k.prior_index].string()) << how << ": " << k.what;
      }
    }
  };
  {
    BatchLedger every_line = BatchLedger::open(out, params);
    check(every_line, "every line");
  }
  {
    BatchLedger skimmed = BatchLedger::open(out, params, {}, &inputs);
    check(skimmed, "the batch's lines");
    // Other sources' lines still tell that this kind ran here before.
    EXPECT_TRUE(skimmed.same_kind());
    EXPECT_FALSE(skimmed.maps_empty());
    // A view under other parameters reads the same inputs' lines.
    BatchLedger other = skimmed.sibling("pdf-local|v0");
    EXPECT_FALSE(other.maps_empty());
    EXPECT_EQ(other.lookup_done(inputs[5]), outputs[5][0]);
    EXPECT_EQ(other.lookup_done(inputs[0]), std::nullopt);
  }
  {
    // Opened for inputs none of which ran before: the other runs' lines
    // under the same parameters still keep the "parameters changed" notice away.
    const std::vector<fs::path> fresh = {dir.path() / "in" / "plain.pdf.new"};
    platform::write_replace(fresh[0], "new");
    BatchLedger l = BatchLedger::open(out, params, {}, &fresh);
    EXPECT_FALSE(l.maps_empty());
    EXPECT_TRUE(l.same_kind());
    EXPECT_EQ(l.lookup_done(fresh[0]), std::nullopt);
    // Asked about an input it was not opened for, it answers from every line.
    EXPECT_EQ(l.lookup_done(inputs[0]), outputs[0][0]);
    EXPECT_EQ(l.prior_output(inputs[1])->first, outputs[1][0].string());
  }
  std::vector<std::string> texts;
  for (const auto& in : inputs) texts.push_back(in.string());
  std::set<std::string> want;
  for (size_t c = 0; c < cases.size(); ++c)
    if (cases[c].done || cases[c].no_output) want.insert(texts[c]);
  EXPECT_EQ(ledger_done_set(out, params, texts), want);
}

// What a landing's line names, as the index's sync reads it: the done line's output, "" on a
// no-output line, and nothing on a line cut short at any byte (a crash in mid-append).
TEST_F(LedgerTest, LineOutputIsNoneOnALineCutShort) {
  finish_one();
  {
    BatchLedger l = BatchLedger::open(out, "pdf-local|v1");
    l.record_no_output(l.stamp(src), "扫描件");
  }
  const std::string text = platform::read_file(out / ".varo-batch.jsonl");
  const size_t nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  const std::string done = text.substr(0, nl), none = text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1);
  EXPECT_EQ(ledger_line_output(done), (out / "a.md").string());
  EXPECT_EQ(ledger_line_output(none), "");
  for (size_t n = 0; n < done.size(); ++n)
    EXPECT_EQ(ledger_line_output(done.substr(0, n)), std::nullopt) << n;
  EXPECT_EQ(ledger_line_output("{broken"), std::nullopt);
}

}  // namespace
}  // namespace varo
