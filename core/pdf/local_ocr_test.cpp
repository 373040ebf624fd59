/*
 * Exercises the local recognition producer and the Markdown clean-up around it. The clean-up tests
 * feed strings straight to the unwrapping and hard-break functions, and one sends a reply through
 * the engine client to show both at work in sequence. The renderer tests go through run(), which
 * puts render_pages_for_ocr on a worker thread and drains its channel on the test thread, so
 * blocking, closing and early stops follow the same protocol as a real receiver.
 */
#include "core/pdf/local_ocr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/error/error.h"
#include "core/pdf/kestrel_client.h"
#include "libs/platform/dynlib.h"
#include "libs/platform/files.h"
#include "libs/strata/test_pdf.h"
#include "testing/run_varo.h"
#include "tools/kestrel/kestrel_standin.h"

namespace varo {
namespace {

using strata::testing::make_pdf;
using strata::testing::TestPage;
using strata::testing::text_at;
using strata::testing::text_layer_page;

// Runs the renderer on its own thread and collects every message.
struct Run {
  std::vector<OcrPageMessage> messages;
  // Stays empty when the renderer threw; error is then set instead.
  std::optional<uint64_t> count;
  std::optional<std::string> error;
};
// stop_after counts received messages; the default is out of reach, so the channel is drained to
// its end.
Run run(const OcrRenderInput& in, size_t stop_after = SIZE_MAX) {
  BoundedChannel<OcrPageMessage> ch(2);
  Run r;
  // Only Error is caught here; another exception type leaving the thread function would terminate
  // the process.
  std::thread worker([&] {
    try {
      r.count = render_pages_for_ocr(in, ch);
    } catch (const Error& e) {
      r.error = e.message();
    }
  });
  // The worker lambda does not close the channel itself, so this loop ends only if the renderer
  // closes its sender end on a throw as well as on a return.
  while (auto m = ch.receive()) {
    r.messages.push_back(std::move(*m));
    if (r.messages.size() == stop_after) {
      // Wakes a renderer waiting for a free slot and makes its send() answer false; without this
      // the join below could wait forever.
      ch.close_receiver();
      break;
    }
  }
  // The worker writes count and error into r, so r may be read only after the join.
  worker.join();
  return r;
}

class LocalOcr : public ::testing::Test {
 protected:
  void SetUp() override { varo::testing::use_built_pdf_engine(); }
};

// An accepted table is trimmed cell by cell, has each br turned into a newline and gets two
// newlines on either side. Refusal covers the whole table: where want equals in, one unsuitable
// row, cell or neighbour on the line leaves the HTML untouched.
TEST(OcrMarkdownClean, SingleColumnTablesBecomeLines) {
  const std::string one_col = "<table><tr><td>alpha<br/>beta</td></tr><tr><td> gamma </td></tr></table>";
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"one column, a break in a cell", "Before\n" + one_col + "\nAfter",
       "Before\n\n\nalpha\nbeta\ngamma\n\n\nAfter"},
      {"header cells and upper case", "<TABLE border=1><tr><th>Name</th></tr><tr><td>Ada</td></tr></TABLE>",
       "\n\nName\nAda\n\n"},
      {"empty rows add nothing, empty lines in a cell stay",
       "<table><tr><td> </td></tr><tr><td>a<br><br>b</td></tr></table>", "\n\na\n\nb\n\n"},
      {"two cells in a row", "<table><tr><td>a</td><td>b</td></tr></table>",
       "<table><tr><td>a</td><td>b</td></tr></table>"},
      {"attributes on a row", "<table><tr class=x><td>a</td></tr></table>",
       "<table><tr class=x><td>a</td></tr></table>"},
      {"a tbody wrapper", "<table><tbody><tr><td>a</td></tr></tbody></table>",
       "<table><tbody><tr><td>a</td></tr></tbody></table>"},
      {"markup in a cell", "<table><tr><td><b>a</b></td></tr></table>",
       "<table><tr><td><b>a</b></td></tr></table>"},
      {"text before it on its line", "See " + one_col, "See " + one_col},
      {"nothing but empty cells", "<table><tr><td></td></tr></table>", "<table><tr><td></td></tr></table>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ocr_tables_unwrap(c.in), c.want) << c.name;
  // A nested table stays whole: the outer match ends at the inner close.
  std::string nested = "<table><tr><td><table><tr><td>x</td></tr></table></td></tr></table>";
  EXPECT_EQ(ocr_tables_unwrap(nested), nested);
}

// A break is two trailing spaces, put only between two prose lines. The first case already ends in
// one space and comes out with exactly two, so trailing blanks are replaced and not added to.
TEST(OcrMarkdownClean, HardBreaksBetweenProseLines) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"two prose lines", "first line \nsecond line", "first line  \nsecond line"},
      {"a blank line between", "one\n\ntwo", "one\n\ntwo"},
      {"heading then prose", "# Title\nbody", "# Title\nbody"},
      {"prose then list item", "intro\n- item\n1. first", "intro\n- item\n1. first"},
      {"backslash break kept", "ends here\\\nnext", "ends here\\\nnext"},
      {"fenced code untouched", "```\ncode a\ncode b\n```\nafter", "```\ncode a\ncode b\n```\nafter"},
      {"math block untouched", "$$\nx = 1\ny = 2\n$$", "$$\nx = 1\ny = 2\n$$"},
      {"setext underline", "Title\n=====", "Title\n====="},
      {"table rows", "| a |\n| b |", "| a |\n| b |"},
  };
  for (const auto& c : cases) EXPECT_EQ(ocr_hard_breaks(c.in), c.want) << c.name;
  // Near misses matter here: "2) second" is a list item, but "2024 was a year" has digits without
  // a list marker and stays prose.
  struct Prose {
    const char* line;
    bool prose;
  } lines[] = {{"plain words", true}, {"    code", false},    {"> quote", false},
               {"***", false},        {"2) second", false},   {"2024 was a year", true},
               {"--", false},         {"$$", false},          {"<div>", false},
               {"   ", false},        {"* star item", false}, {"a_b", true}};
  for (const auto& l : lines) EXPECT_EQ(ocr_prose_line(l.line), l.prose) << l.line;
}

// Tables are unwrapped before breaks are added: the cell's a and b first become two lines, and
// only then does a get its hard break. "Line two" gets none because a blank line follows it.
TEST(OcrMarkdownClean, EngineRepliesAreCleaned) {
  kestrel::KestrelStandin engine(
      {}, kestrel::reply("Line one\nLine two\n<table><tr><td>a<br>b</td></tr></table>"));
  platform::FakeClock clock;
  auto r = ocr_local_image(engine.url(), "png", std::nullopt, std::nullopt, clock);
  EXPECT_EQ(r.markdown, "Line one  \nLine two\n\n\na  \nb\n\n");
}

TEST_F(LocalOcr, TextCachedOrRenderedPerPage) {
  platform::TempDir cache;
  // The metadata is model, downgraded, long_doc; the true flag must come back on the message for
  // page 3.
  ocr_segment_write(cache.path(), 3, {std::string("m"), true, false}, "cached page three");
  OcrRenderInput in;
  in.pdf = make_pdf({text_layer_page(), TestPage{}, TestPage{}, TestPage{}});
  in.cache = cache.path();
  // At 72 dpi one point is one pixel, which keeps the renderings small.
  in.dpi = 72;
  auto r = run(in);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.count, 4u);
  ASSERT_EQ(r.messages.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<OcrPageText>(r.messages[0].payload));
  ASSERT_TRUE(std::holds_alternative<OcrPageImage>(r.messages[1].payload));
  // A PNG file starts with one non-text byte followed by these three letters.
  EXPECT_EQ(std::get<OcrPageImage>(r.messages[1].payload).png.substr(1, 3), "PNG");
  ASSERT_TRUE(std::holds_alternative<OcrPageCached>(r.messages[2].payload));
  EXPECT_EQ(std::get<OcrPageCached>(r.messages[2].payload).text, "cached page three");
  EXPECT_TRUE(r.messages[2].downgraded);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.messages[i].page, i + 1);
    EXPECT_EQ(r.messages[i].total, 4u);
  }
}

// "3-5" is cut to the four pages present, leaving pages 3 and 4. Messages keep the document's page
// number, while total counts the selection.
TEST_F(LocalOcr, SelectionRunsAndEarlyStop) {
  OcrRenderInput in;
  in.pdf = make_pdf({TestPage{}, TestPage{}, text_layer_page(), TestPage{}});
  in.dpi = 72;
  in.pages = "3-5";
  auto sel = run(in);
  ASSERT_EQ(sel.messages.size(), 2u);
  EXPECT_EQ(sel.messages[0].page, 3u);
  EXPECT_EQ(sel.messages[1].total, 2u);

  in.pages.reset();
  in.mark_runs = true;
  auto marked = run(in);
  ASSERT_EQ(marked.messages.size(), 4u);
  // std::get throws if the page did not arrive as an image, which fails the test.
  auto img = [&](size_t i) { return std::get<OcrPageImage>(marked.messages[i].payload); };
  // Pages 1 and 2 form a run of two with indexes 0 and 1; page 3 has its own text and ends it, so
  // page 4 is a run of one.
  EXPECT_TRUE(img(0).in_run);
  EXPECT_EQ(img(1).run_index, 1u);
  EXPECT_EQ(img(1).run_len, 2u);
  EXPECT_EQ(img(3).run_len, 1u);

  auto early = run(in, 1);
  EXPECT_FALSE(early.error);
  EXPECT_EQ(early.count, 4u) << "a receiver that goes away is not a failure";
}

TEST_F(LocalOcr, OpenFailuresAndLadder) {
  varo::testing::VaroEnv env;
  auto plain = env.write("p.pdf", make_pdf({text_layer_page()}));
  auto locked = env.work() / "l.pdf";
  auto q = varo::testing::run_process(
      {"/usr/bin/qpdf", "--encrypt", "pw", "pw", "256", "--", plain.string(), locked.string()},
      {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(q.exit_code, 0);
  OcrRenderInput in;
  in.pdf = platform::read_file(locked);
  // rfind at position 0 is a prefix test; with no error the empty string fails it.
  EXPECT_EQ(run(in).error.value_or("").rfind("此 PDF 已加密 / 需要口令", 0), 0u);
  in.pdf = "hello";
  EXPECT_NE(run(in).error.value_or("").find("文件可能损坏"), std::string::npos);
  in.pdf = make_pdf({text_layer_page()});
  in.pages = "0";
  EXPECT_EQ(run(in).error, "--pages 区间无效：'0'");

  // 100 gives 100, 75, 50 and 35; the last two are raised to 72 and merged into one step.
  EXPECT_EQ(ocr_dpi_ladder(100), (std::vector<float>{100, 75, 72}));
  EXPECT_EQ(ocr_dpi_ladder(300), (std::vector<float>{300, 225, 150, 105}));
  // 612 × 150 / 72 = 1275 and 792 × 150 / 72 = 1650, at four bytes a pixel.
  EXPECT_DOUBLE_EQ(raster_bytes_estimate(612, 792, 150), 1275.0 * 1650 * 4);
}

}  // namespace
}  // namespace varo
