/*
 * Checks run grouping, the coverage measure and the whole join on small hand-made pages. Lambdas
 * take the place of the PDF layout, so no PDF is read, while the picture moves work on real
 * temporary folders. The join test uses one work folder for all its calls, so each step starts
 * from what the earlier ones left there.
 */
#include "core/pdf/text_layer_join.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/error/error.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

RecognizedPage page(uint64_t n, std::string text, bool layer) { return {n, std::move(text), layer}; }

TEST(TextLayerJoin, RunsOfConsecutiveTextPages) {
  // Pages 1 and 2 merge, page 3 has no text layer, and page 6 cannot join page 4 because 5 is
  // absent: four runs.
  auto runs = page_runs(
      {page(1, "a", true), page(2, "b", true), page(3, "c", false), page(4, "d", true), page(6, "e", true)});
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].first, 1u);
  EXPECT_EQ(runs[0].last, 2u);
  EXPECT_FALSE(runs[1].text_layer);
  EXPECT_EQ(runs[2].last, 4u);
  EXPECT_EQ(runs[3].first, 6u);
}

TEST(TextLayerJoin, CoverageIgnoresRunningLinesAndCountsOnce) {
  std::string header = "Chapter 3 Results";
  std::vector<std::string> pages = {header + "\nThe first page body text is here.",
                                    header + "\nSecond page words follow in turn."};
  // The layout lost the header on both pages but kept the bodies.
  std::string layout =
      "# The first page body text is here.\n\n![x](images/a.png) Second page [words](http://x) follow in "
      "turn.";
  // Both header lines have the key "chapterresults" and are left out of the measure, so losing
  // them costs nothing. The label "words" counts although its link target is removed.
  EXPECT_TRUE(layout_coverage_check(pages, layout).empty());
  // Dropping a fifth of the second page fails that page only.
  std::string partial = "The first page body text is here.\n\nSecond page words";
  auto low = layout_coverage_check(pages, partial);
  ASSERT_EQ(low.size(), 1u);
  EXPECT_EQ(low[0].position, 1u);
  // The second page has 27 body letters, of which the 15 in "Second page words" are found: 0.555,
  // shown as 55. Position 1 in a run that starts at page 11 is page 12.
  EXPECT_EQ(layout_fallback_note(11, low), "p12=" + std::to_string(int(low[0].ratio * 100)) + "%");
  // Characters matched by one page are not matched again by the next.
  // A page of repeated lines only is checked whole; the layout's "abc" serves
  // the first page and is gone for the second.
  EXPECT_EQ(layout_coverage_check({"abc", "abc"}, "abc").size(), 1u);
  EXPECT_EQ(layout_coverage_check({"abc", "abc"}, "abc abc").size(), 0u);
  // The first page uses up "abcdef", which leaves only "xyz" for the second: 3 of 6 letters, so it
  // fails.
  EXPECT_EQ(layout_coverage_check({"abc def", "abc xyz"}, "abc def xyz").size(), 1u);
  // The first page takes all the letters, and the second finds none left even though "long body"
  // is in the layout.
  EXPECT_EQ(layout_coverage_check({"long body one", "long body two"}, "long body one").size(), 1u);
}

TEST(TextLayerJoin, LaidOutOrFallsBackAndMovesPictures) {
  platform::TempDir work, out;
  std::vector<RecognizedPage> pages = {page(1, "Intro text on one", true), page(2, "Body text on two", true),
                                       page(3, "# Scanned", false)};
  std::vector<std::string> ranges;
  // The picture goes into the folder passed in, because the join later looks for the run's
  // pictures there.
  auto extract = [&](const std::string& range, const std::filesystem::path& images) {
    ranges.push_back(range);
    std::filesystem::create_directories(images);
    std::ofstream(images / "fig.png") << "png";
    return std::string("## Intro text on one\n\nBody text on two\n\n![](images/fig.png)");
  };
  auto joined = text_layer_join(pages, out.path() / "images", work.path(), extract);
  // Only the text-layer run reaches the callback; page 3 goes into the result as it is.
  EXPECT_EQ(ranges, (std::vector<std::string>{"1-2"}));
  EXPECT_EQ(joined.fallbacks, 0u);
  EXPECT_EQ(joined.markdown, "## Intro text on one\n\nBody text on two\n\n![](images/fig.png)\n\n# Scanned");
  EXPECT_TRUE(std::filesystem::exists(out.path() / "images" / "fig.png"));

  auto lossy = [&](const std::string&, const std::filesystem::path&) { return std::string("Intro"); };
  auto fallen = text_layer_join(pages, out.path() / "images2", work.path(), lossy);
  // Both pages fall short here, but fallbacks counts runs, not pages.
  EXPECT_EQ(fallen.fallbacks, 1u);
  EXPECT_EQ(fallen.markdown, "Intro text on one\n\nBody text on two\n\n# Scanned");

  auto failing = [&](const std::string&, const std::filesystem::path&) -> std::string {
    throw Error("boom");
  };
  EXPECT_EQ(text_layer_join(pages, out.path() / "images3", work.path(), failing).fallbacks, 1u);

  // A picture already in the images folder is not overwritten; an images
  // folder that cannot be made fails with the same message and the reason.
  platform::write_replace(out.path() / "not-a-folder", "x");
  struct Case {
    std::filesystem::path images;
    std::string reason;
  } cases[] = {
      {out.path() / "images", std::make_error_code(std::errc::file_exists).message()},
      {out.path() / "not-a-folder", "Not a directory"},
  };
  // The callback writes fig.png anew in each round, so the layout passes and the failure comes
  // from the move. In the second case the folder cannot be created, an error the join leaves to
  // the move to report. Error must be caught before std::exception, its base, so that other
  // exception types count as failures.
  for (const auto& c : cases) {
    try {
      text_layer_join(pages, c.images, work.path(), extract);
      ADD_FAILURE() << c.images;
    } catch (const Error& e) {
      EXPECT_EQ(e.message().rfind("图片放不进 " + (c.images / "fig.png").string() + "：", 0), 0u)
          << e.message() << " / " << e.alternate();
      EXPECT_NE(e.message().find(c.reason), std::string::npos) << e.message();
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.images << ": " << e.what();
    }
  }
}

TEST(TextLayerJoin, TooManyScatteredRunsStayPlain) {
  std::vector<RecognizedPage> pages;
  // Odd pages have a text layer and even ones separate them: 65 text runs, one more than the limit
  // of 64.
  for (uint64_t i = 1; i <= 130; ++i) pages.push_back(page(i, i % 2 ? "text" : "scan", i % 2 == 1));
  size_t calls = 0;
  auto extract = [&](const std::string&, const std::filesystem::path&) {
    ++calls;
    return std::string("text");
  };
  platform::TempDir work;
  auto joined = text_layer_join(pages, work.path() / "images", work.path(), extract);
  EXPECT_EQ(calls, 0u) << "65 runs: none laid out";
}

}  // namespace
}  // namespace varo
