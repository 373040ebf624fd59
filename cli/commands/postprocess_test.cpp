/*
 * Checks the page cleaner at three levels. The pure steps (file names, head detection and removal,
 * merging) are called directly with small tables of input and expected text. The built program is
 * then run in a temporary environment, with a shell script in place of the formatter. Proofreading
 * runs in process against a local HTTP stub and a fake clock, so retries and waits can be counted
 * without real delay.
 */
#include "cli/commands/postprocess.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;

// The last case has only digits but does not fit 32 bits, so it is no page.
TEST(Postprocess, PageFileNames) {
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"page-7.md", 7},       {"page-007.md", 7}, {"page-+12.md", 12},
      {"page-1234.md", 1234}, {"page-x.md", {}},  {"page-.md", {}},
      {"notes.md", {}},       {"page-3.txt", {}}, {"page-99999999999.md", {}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(page_file_number(name), want) << name;
}

// Pages 1 to `total`, with the given first lines above a body. A page without one has its body as
// first line: 13 characters without blanks, 14 from page 10 on, so it never shares a group with
// the five of "第一章 总论".
std::map<uint32_t, std::string> pages_with(const std::map<uint32_t, std::string>& firsts, uint32_t total) {
  std::map<uint32_t, std::string> pages;
  for (uint32_t n = 1; n <= total; ++n) {
    auto it = firsts.find(n);
    pages[n] = (it != firsts.end() ? it->second + "\n\n" : "") + "正文第 " + std::to_string(n) +
               " 页的内容很长很长。";
  }
  return pages;
}

TEST(Postprocess, HeadersAreDetectedByCoverage) {
  // 2 of 10 pages: exactly the bar.
  auto two = headers_detect(pages_with({{1, "第一章 总论"}, {5, "第一章 总论"}}, 10));
  // The body lines of the other pages fall into groups of their own lengths.
  bool found = false;
  for (const auto& h : two)
    if (h.representative == "第一章 总论") found = true;
  EXPECT_TRUE(found);
  // 1 of 10 pages is a coverage of 0.1, under the bar of 0.2.
  auto one = headers_detect(pages_with({{1, "第一章 总论"}}, 10));
  for (const auto& h : one) EXPECT_NE(h.representative, "第一章 总论");

  // Six pages, two groups: "Chapter 1" and "Section 9" have 8 characters without blanks, both
  // titles have 5 without marks. The table page and the blank page join no group but count in the
  // total, hence 2/6.
  std::map<uint32_t, std::string> mixed{
      {1, "Chapter 1\n\ntext a"}, {2, "Section 9\n\ntext b"},          {3, "## **Title**\n\nx"},
      {4, "Title\n\ny"},          {5, "<table>\n<tr><td>1</td></tr>"}, {6, "\n\n"}};
  auto h = headers_detect(mixed);
  ASSERT_GE(h.size(), 2u);
  const HeaderInfo* chapter = nullptr;
  const HeaderInfo* title = nullptr;
  for (const auto& x : h) {
    if (x.key == 8) chapter = &x;
    if (x.key == 5) title = &x;
  }
  ASSERT_TRUE(chapter && title);
  EXPECT_EQ(chapter->variants.size(), 2u);
  EXPECT_DOUBLE_EQ(chapter->coverage, 2.0 / 6.0);
  // Variants are the raw lines, so "## **Title**" and "Title" remain two although they normalise
  // alike.
  EXPECT_EQ(title->variants.size(), 2u);
  const std::string report = headers_report({*chapter});
  EXPECT_EQ(report,
            "  检测到重复页眉: \"Chapter 1\" (覆盖 33% 页面, 2 个变体)\n    变体: [\"Chapter 1\", \"Section "
            "9\"]\n\n");
  EXPECT_EQ(headers_report({}), "  未检测到重复页眉\n");
}

TEST(Postprocess, HeaderRemovalKeepsWhatIsNotAHead) {
  // Removal compares only the key, here 8 and 5; that is why "Section 9" goes below without being
  // listed as a variant.
  HeaderInfo chapter{"Chapter 1", {"Chapter 1"}, 0.5, 8};
  HeaderInfo title{"Title", {"Title"}, 0.4, 5};
  struct Case {
    std::string page, want;
    uint64_t removed;
  } cases[] = {
      {"\n\nChapter 1\n\n\nBody line\n", "\n\nBody line\n", 1},
      {"Chapter 1\r\nTitle\r\n\r\nBody", "Body", 2},
      {"Body first\r\nChapter 1\r\n", "Body first\r\nChapter 1\r\n", 0},
      {"Section 9\nrest", "rest", 1},
      // Seven marks: the heading mark takes six, the seventh stays ("#Titl").
      {"####### Titl\nrest", "rest", 1},
  };
  for (const auto& c : cases) {
    // Starts at zero for each case because headers_remove adds to the counter and never resets it.
    uint64_t removed = 0;
    EXPECT_EQ(headers_remove(c.page, {chapter, title}, removed), c.want) << c.page;
    EXPECT_EQ(removed, c.removed) << c.page;
  }
}

// A new paragraph shows as three line ends before its marker: one closes the page before, two come
// with the marker. Code, formula and Markdown table pages are joined by a single line end and lose
// their marker.
TEST(Postprocess, MergeKeepsBlocksWhole) {
  struct Case {
    std::vector<std::pair<uint32_t, std::string>> pages;
    std::string want;
  } cases[] = {
      {{{1, "这句话没有写完"}, {2, "在这一页写完了。"}},
       "<!-- page 1 -->\n\n这句话没有写完 <!-- page 2 --> 在这一页写完了。\n"},
      {{{1, "第一句。"}, {2, "新的一段"}}, "<!-- page 1 -->\n\n第一句。\n\n\n<!-- page 2 -->\n\n新的一段\n"},
      {{{1, "```\ncode a"}, {2, "code b\n```"}, {3, "after"}},
       "<!-- page 1 -->\n\n```\ncode a\ncode b\n```\n\n\n<!-- page 3 -->\n\nafter\n"},
      {{{1, "| a | b |"}, {2, "| c | d |"}}, "<!-- page 1 -->\n\n| a | b |\n| c | d |\n"},
      {{{1, "| a | b |"}, {2, "text"}}, "<!-- page 1 -->\n\n| a | b |\n\n\n<!-- page 2 -->\n\ntext\n"},
      {{{1, "<table><tr><td>1</td></tr>"}, {2, "<tr><td>2</td></tr></table>"}},
       "<!-- page 1 -->\n\n<table><tr><td>1</td></tr>\n<!-- page 2 -->\n<tr><td>2</td></tr></table>\n"},
      {{{1, "没写完"}, {2, "1. 第一项"}}, "<!-- page 1 -->\n\n没写完\n\n\n<!-- page 2 -->\n\n1. 第一项\n"},
      {{{1, "没写完"}, {2, "2024 年"}}, "<!-- page 1 -->\n\n没写完 <!-- page 2 --> 2024 年\n"},
      {{{1, "a。"}, {2, "  \n"}, {3, "b"}}, "<!-- page 1 -->\n\na。\n\n\n<!-- page 3 -->\n\nb\n"},
      {{{1, "$$\nx"}, {2, "y\n$$"}}, "<!-- page 1 -->\n\n$$\nx\ny\n$$\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(pages_merge(c.pages), c.want) << c.pages.front().second;
}

TEST(PostprocessEndToEnd, CleansWritesAndMerges) {
  testing::VaroEnv env = testing::signed_in_env();
  // Page number, running head and an unfinished sentence, so this page passes through number
  // stripping, head removal and the joining of sentences.
  env.write("ocr/page-1.md", "1\n\nRunning Head\n\n第一页的句子没有写完");
  // The run of three is one fix in the summary and comes out as "……" in the merged text.
  env.write("ocr/page-2.md", "2\n\nRunning Head\n\n在第二页写完了。&nbsp;&nbsp;&nbsp;");
  env.write("ocr/page-007.md", "old seven");
  env.write("ocr/page-7.md", "7\n\nRunning Head\n\n第七页。");
  env.write("ocr/notes.md", "ignored");
  env.write("empty/readme.txt", "x");
  auto r = env.run({"postprocess", "--input-dir", "ocr", "--output-dir", "clean", "--no-rumdl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("检测到重复页眉: \"Running Head\" (覆盖 100% 页面, 1 个变体)"), std::string::npos)
      << r.out;
  // The total is the sum of the lines above it: 3 + 3 + 1 = 7.
  EXPECT_NE(r.out.find("  页码剥离: 3 处\n  页眉清理: 3 处\n  &nbsp; 清理: 1 处\n  总修复: 7 处\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("rumdl"), std::string::npos);
  const fs::path clean = env.work() / "clean";
  EXPECT_TRUE(fs::exists(clean / "page-007.md"));
  EXPECT_FALSE(fs::exists(clean / "notes.md"));
  const std::string merged = platform::read_file(clean / "_merged.md");
  EXPECT_EQ(merged.find("Running Head"), std::string::npos) << merged;
  // Page 1 has no closing mark, so page 2 follows on the same line with its marker between them.
  EXPECT_NE(merged.find("第一页的句子没有写完 <!-- page 2 --> 在第二页写完了。……"), std::string::npos)
      << merged;

  auto none = env.run({"postprocess", "--input-dir", "empty", "--output-dir", "clean2"});
  EXPECT_NE(none.exit_code, 0);
  EXPECT_NE(none.err.find("没有找到 page-*.md 文件: empty"), std::string::npos) << none.err;
  // The command stops before any page is written, so there is nothing to merge.
  EXPECT_FALSE(fs::exists(env.work() / "clean2" / "_merged.md"));
}

// The formatter is run over the output folder with its configuration file;
// only a run that exits 0 earns the summary line, and a failing one is not
// an error.
TEST(PostprocessEndToEnd, TheFormatterRunsWhenInstalledAndNeverFailsTheCommand) {
  testing::VaroEnv env = testing::signed_in_env();
  env.write("ocr/page-1.md", "一页。");
  const fs::path bin = env.dir() / "bin";
  // The folder goes in front of the old PATH, so the script is found before a formatter installed
  // on the machine.
  env.env["PATH"] = bin.string() + ":" + env.env["PATH"];
  for (int status : {0, 3}) {
    const fs::path args = env.dir() / fmt::format("args-{}.txt", status);
    // The script records its arguments and leaves with the wanted status; the path is relative to
    // the work folder and leads to `bin` beside it.
    env.write("../bin/rumdl", fmt::format("#!/bin/sh\necho \"$@\" > '{}'\nexit {}\n", args.string(), status));
    fs::permissions(bin / "rumdl", fs::perms::owner_all);
    auto r = env.run({"postprocess", "--input-dir", "ocr", "--output-dir", "clean"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The folder is handed on as the user gave it, relative and not resolved.
    EXPECT_EQ(platform::read_file(args), "fmt --config clean/.rumdl.toml clean\n");
    // Holds in both directions: the line must be there for status 0 and must be missing for status
    // 3.
    EXPECT_EQ(r.out.find("  rumdl fmt: 已执行\n") != std::string::npos, status == 0) << r.out;
    EXPECT_TRUE(fs::exists(env.work() / "clean" / "_merged.md"));
  }
  // --no-rumdl does not start it.
  fs::remove(env.dir() / "args-0.txt");
  // The record of the first run was deleted above, so the file can only come back if the script is
  // started.
  env.write("../bin/rumdl", fmt::format("#!/bin/sh\ntouch '{}'\n", (env.dir() / "args-0.txt").string()));
  auto skipped = env.run({"postprocess", "--input-dir", "ocr", "--output-dir", "clean", "--no-rumdl"});
  ASSERT_EQ(skipped.exit_code, 0) << skipped.err;
  EXPECT_FALSE(fs::exists(env.dir() / "args-0.txt"));
}

}  // namespace
}  // namespace varo::cli

namespace varo::cli {
namespace {

// Page and image folders in a temporary place, plus a clock that records waits instead of
// sleeping.
struct ProofreadFixture {
  platform::TempDir tmp;
  platform::FakeClock clock;
  fs::path out() const { return tmp.path() / "clean"; }
  fs::path images() const { return tmp.path() / "pages-800"; }
  ProofreadFixture() {
    fs::create_directories(out());
    fs::create_directories(images());
  }
  // Writes a page and, when named, its image. The image bytes are arbitrary, as the media type is
  // taken from the file ending.
  void page(uint32_t n, const std::string& text, const std::optional<std::string>& image) {
    platform::write_replace(out() / fmt::format("page-{:03}.md", n), text);
    if (image) platform::write_replace(images() / *image, "IMG");
  }
};

TEST(Proofread, PagesAreCorrectedRetriedOrLeftAlone) {
  ProofreadFixture f;
  f.page(1, "teh cat", "page-001.png");
  f.page(2, "fine text", "page-002.jpeg");
  f.page(3, "busy page", "003.png");
  // The ending is in capitals and is not among the names tried, so on a case-sensitive file system
  // this page fails without a request.
  f.page(12, "no picture named right", "page-012.JPG");
  f.page(13, "same text", "13.png");
  // Two workers may call the stub at once, so the counters need the lock.
  std::mutex mu;
  std::map<std::string, int> calls;
  testing::HttpStub stub([&](const testing::StubRequest& r) {
    const auto body = nlohmann::json::parse(r.body);
    // The content list holds the image first and the text second. The stub tells the pages apart
    // by their text, which follows the prompt.
    const std::string text = body["messages"][0]["content"][1]["text"];
    const std::string url = body["messages"][0]["content"][0]["image_url"]["url"];
    std::lock_guard lk(mu);
    auto answer = [](const std::string& t) {
      return testing::StubResponse::json(
          nlohmann::json{{"choices", {{{"message", {{"content", t}}}}}}}.dump());
    };
    if (text.find("teh cat") != std::string::npos) {
      ++calls["1"];
      EXPECT_EQ(url.rfind("data:image/png;base64,", 0), 0u);
      EXPECT_EQ(body["max_tokens"], 3800);
      return answer("the cat");
    }
    if (text.find("fine text") != std::string::npos) {
      ++calls["2"];
      EXPECT_EQ(url.rfind("data:image/jpeg;base64,", 0), 0u);
      return testing::StubResponse::text("not json");
    }
    if (text.find("busy page") != std::string::npos) {
      ++calls["3"];
      // Of the 30 lead bytes only the last is completed by the two after it. The error text is
      // thus no valid UTF-8, and reporting it must not stop the other pages.
      return testing::StubResponse::text(std::string(150, 'x') + std::string(30, '\xe4') + "\xb8\x80", 429);
    }
    ++calls["13"];
    // Differs from the page only in blank lines at the ends, so it must not count as changed.
    return answer("\n\nsame text\n\n");
  });
  ProofreadConfig config;
  config.pages_dir = f.images();
  config.api_base = stub.base_url();
  config.workers = 2;
  const auto outcome = proofread_pages(f.out(), config, f.clock);
  // All five pages are considered, including those that fail; only page 1 gets new text.
  EXPECT_EQ(outcome.considered, 5u);
  EXPECT_EQ(outcome.changed, 1u);
  EXPECT_EQ(platform::read_file(f.out() / "page-001.md"), "the cat");
  EXPECT_EQ(platform::read_file(f.out() / "page-002.md"), "fine text");  // unparsable answer: not retried
  EXPECT_EQ(calls["2"], 1);
  EXPECT_EQ(platform::read_file(f.out() / "page-003.md"), "busy page");  // four attempts, then left alone
  EXPECT_EQ(calls["3"], 4);
  EXPECT_EQ(platform::read_file(f.out() / "page-012.md"), "no picture named right");
  EXPECT_EQ(platform::read_file(f.out() / "page-013.md"), "same text");
  // Page 3 alone is retried, waiting 2, 4 and 8 seconds. One wait of 8 seconds shows that its
  // retries ran to the end, and one of 2 seconds that no other page was retried.
  const auto sleeps = f.clock.sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(8000)), 1);
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(2000)), 1);
}

// The image folder is checked before a client is built, so the server address is never used.
TEST(Proofread, NeedsThePageImageFolder) {
  ProofreadFixture f;
  ProofreadConfig config;
  config.pages_dir = f.tmp.path() / "missing";
  config.api_base = "http://127.0.0.1:9";
  try {
    proofread_pages(f.out(), config, f.clock);
    // Reached only if nothing was thrown; without it a missing error would pass unnoticed.
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "页面图片目录不存在: " + config.pages_dir.string());
  }
}

}  // namespace
}  // namespace varo::cli
