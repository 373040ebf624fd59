/*
 * Covers how one command line is turned into the words for another run: the child arguments of a
 * background start, options rebuilt from a parse, a tool's words split into inputs and options,
 * and paths that were broken at a space. The wait for a background child runs against a fake clock
 * and a scripted child, so its half minute of waiting is counted as recorded sleeps. Cases sit
 * mostly in tables, and a failed row prints its name or one of its words.
 */
#include "cli/run/background.h"

#include <gtest/gtest.h>

#include "cli/grammar/arg_tree.h"
#include "cli/grammar/cli.h"
#include "cli/run/run_args.h"
#include "core/error/error.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo::cli {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts the program name in front, since the parser expects it as the first word. A parse that
// fails is recorded as a test failure and gives an empty Cli, so the caller never reads an absent
// value.
Cli parse(std::vector<std::string> args) {
  args.insert(args.begin(), "varo");
  auto parsed = parse_command_line(args);
  EXPECT_TRUE(parsed.cli.has_value()) << parsed.err;
  return parsed.cli ? *parsed.cli : Cli{};
}

TEST(BackgroundChildArgs, ProgressAndYesAddedOnceAndOneBackgroundRemoved) {
  struct Case {
    std::vector<std::string> raw;
    std::vector<std::string> want;
  };
  // Typed words keep their order and spelling; only what is lacking goes in front. In the last row
  // the -y after the tool name already counts, so no second one is added, and in the third the
  // given --progress ndjson stays as it is.
  const Case cases[] = {
      {{"--background", "a.csv", "-o", "out"}, {"--progress", "ndjson", "-y", "a.csv", "-o", "out"}},
      {{"-y", "--background", "tools", "translate", "a.md"},
       {"--progress", "ndjson", "-y", "tools", "translate", "a.md"}},
      {{"--progress", "ndjson", "--background", "--yes", "a.csv"},
       {"--progress", "ndjson", "--yes", "a.csv"}},
      {{"--background", "tools", "summarize", "-y", "a.md"},
       {"--progress", "ndjson", "tools", "summarize", "-y", "a.md"}},
  };
  // The second raw word labels a failure, so each row needs at least two words.
  for (const auto& c : cases) EXPECT_EQ(background_child_args(parse(c.raw), c.raw), c.want) << c.raw[1];
}

// A child seen through the probe: when it starts, when it ends.
struct FakeChild {
  int start_after = -1;  // polls until the lock is held; -1 never
  int end_after = -1;    // polls until it exits; -1 never
  int polls = 0;
  bool stop_asked = false;
  // The three callbacks capture this, so the child must outlive its probe and stay at the same
  // address.
  StartProbe probe() {
    StartProbe p;
    // Only reads the counter that exited advances: with start_after 0 the child has started before
    // the first poll, with 10 after the tenth.
    p.started = [this] { return start_after >= 0 && polls >= start_after; };
    p.exited = [this]() -> std::optional<std::string> {
      ++polls;
      // The count is raised before the comparison, so end_after 2 reports the exit on the third
      // poll.
      if (end_after >= 0 && polls > end_after) return std::string("退出码 3");
      return std::nullopt;
    };
    p.ask_stop = [this] { stop_asked = true; };
    return p;
  }
};

TEST(BackgroundStartWait, StartedFailedOrTimedOut) {
  platform::TempDir dir;
  const fs::path log = dir.path() / "r.log";
  platform::write_replace(log, "第一行\n坏了\n");
  const std::string id = "r1700000000-0123abcd";
  struct Case {
    const char* name;
    int start_after, end_after;
    std::string error;  // empty: started
    bool stop_asked;
  };
  // In the third row the third poll reports the exit and makes started true at once, so the wait
  // must look at started again before it calls an exit a failure. In the fifth, 300 polls outlast
  // the 250 of the first phase, so the exit falls after the stop was asked for.
  const Case cases[] = {
      {"starts at once", 0, -1, "", false},
      {"starts after a while", 10, -1, "", false},
      {"starts and already finished", 3, 2, "", false},
      {"exits before starting", -1, 2, "后台运行没能起来（退出码 3）：\n第一行\n坏了", false},
      {"never starts, stops when asked", -1, 300, "后台运行 5 秒内没起来，已叫它停下：\n第一行\n坏了", true},
      {"never starts, never stops", -1, -1,
       "后台运行 5 秒内没起来，已请它停下、还没退出（运行号 " + id + "，可用 `varo jobs stop " + id +
           "` 再停一次）",
       true},
  };
  for (const auto& c : cases) {
    // Clock and child are new for each row, since both carry counts that would shift the next
    // row's timing.
    platform::FakeClock clock;
    FakeChild child;
    child.start_after = c.start_after;
    child.end_after = c.end_after;
    auto probe = child.probe();
    if (c.error.empty()) {
      EXPECT_NO_THROW(background_start_wait(probe, log, id, clock)) << c.name;
    } else {
      try {
        background_start_wait(probe, log, id, clock);
        ADD_FAILURE() << c.name;
      } catch (const Error& e) {
        EXPECT_EQ(e.message(), c.error) << c.name;
      }
    }
    EXPECT_EQ(child.stop_asked, c.stop_asked) << c.name;
  }
  // The waits: 5 seconds in 20 ms steps, then 25 seconds in 50 ms steps.
  platform::FakeClock clock;
  FakeChild never;
  auto probe = never.probe();
  EXPECT_THROW(background_start_wait(probe, log, id, clock), Error);
  auto sleeps = clock.sleeps();
  // 5 s / 20 ms gives 250 sleeps and 25 s / 50 ms gives 500. A wrong count ends the test here,
  // before front() and back() could touch an empty list.
  ASSERT_EQ(sleeps.size(), 250u + 500u);
  EXPECT_EQ(sleeps.front(), 20ms);
  EXPECT_EQ(sleeps.back(), 50ms);
}

TEST(RunArgs, OptionsRebuiltFromTheParse) {
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> leave_out;
    std::vector<std::string> want;
  };
  // The rebuilt order is not the typed one: --estimate is typed first but comes after --progress.
  // Values are joined with "=", so "a=q1" becomes --expect-quote=a=q1, a repeated flag is
  // repeated, and subcommand words and input files do not appear.
  const Case cases[] = {
      {{"--estimate", "--background", "--progress", "ndjson", "--expect-quote", "a=q1", "--expect-quote",
        "b=q2", "-y", "--json", "jobs", "resume", "j1-00000000"},
       {"yes", "json"},
       {"--progress=ndjson", "--estimate", "--background", "--expect-quote=a=q1", "--expect-quote=b=q2"}},
      {{"-y", "-y", "--speaker", "--ocr=smart", "a.pdf"}, {}, {"--ocr=smart", "--speaker", "--yes", "--yes"}},
      {{"--workers", "3", "a.pdf"}, {"workers"}, {}},
  };
  auto root = cli_command();
  for (const auto& c : cases) {
    Cli cli = parse(c.args);
    std::vector<std::string> out;
    ASSERT_TRUE(args_from_matches(root, cli.top, c.leave_out, out));
    EXPECT_EQ(out, c.want) << c.args[0];
  }
  // A value that is not UTF-8 cannot be handed on.
  Cli bad = parse({"--expect-quote", "a=\xff", "a.pdf"});
  std::vector<std::string> out;
  EXPECT_FALSE(args_from_matches(root, bad.top, {}, out));
}

TEST(RunArgs, ToolWordsAndInputs) {
  // "polish" goes with --prompt and is no input, -y is dropped, and after "--" even a word with a
  // leading dash is an input.
  auto w = tool_words_split({"--prompt", "polish", "a.md", "-y", "--style=formal", "--", "-odd.md"});
  EXPECT_EQ(w.inputs, (std::vector<std::string>{"a.md", "-odd.md"}));
  EXPECT_EQ(w.options, (std::vector<std::string>{"--prompt", "polish", "--style=formal"}));
  EXPECT_EQ(w.prompt, "polish");
  EXPECT_EQ(tool_words_split({"--prompt=-", "x.md"}).prompt, "-");
  EXPECT_FALSE(tool_words_split({"x.md"}).prompt);

  struct Case {
    const char* path;
    bool want;
  };
  // Letter case of the extension does not matter. ".md" alone is a name without an extension, so
  // it does not count.
  for (const Case& c : {Case{"a.md", true}, Case{"A.MD", true}, Case{"n.Markdown", true}, Case{"x.mdx", true},
                        Case{"t.txt", true}, Case{"a.pdf", false}, Case{"README", false}, Case{".md", false}})
    EXPECT_EQ(is_markdown_or_text_path(c.path), c.want) << c.path;

  platform::TempDir dir;
  // The two words are joined because "My Report.md" exists on disk; "x.md" after it stays a word
  // of its own.
  platform::write_replace(dir.path() / "My Report.md", "x");
  const std::string my = (dir.path() / "My").string();
  EXPECT_EQ(rejoin_split_paths({my, "Report.md", "x.md"}),
            (std::vector<std::string>{(dir.path() / "My Report.md").string(), "x.md"}));
  EXPECT_EQ(rejoin_split_paths({"Notes", "https://a b"}), (std::vector<std::string>{"Notes", "https://a b"}));
}

}  // namespace
}  // namespace varo::cli
