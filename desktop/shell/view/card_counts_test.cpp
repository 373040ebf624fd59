/*
 * Covers the card counts in three stages: reading the listing's answer, deciding whether an answer
 * may still be kept, and a run of the real program on a test library. The first two need no
 * process, since the answer text and the results are made by hand. The last one ties the parts
 * together, because it passes only if the key made here matches the one the program reports.
 */
#include "desktop/shell/view/card_counts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"

namespace varo_desktop::shell::view {
namespace {
namespace fs = std::filesystem;

// The fields the reader demands besides `sources`, without the outer braces so each test can
// append its own sources and close the object.
const char* kCardsFrame = R"("total":1,"page":1,"pages":1,"cards":[],"groups":[],"kinds":[])";

TEST(CardCounts, AnswerReadKeepsMaterialsWithCards) {
  auto r = card_counts_answer_read(std::string("{") + kCardsFrame +
                                   R"(,"sources":[{"doc":"docs/a.md","title":"A","count":3},
                                      {"doc":"docs/b.md","title":"B","count":0},
                                      {"doc":"docs/a.md","title":"A","count":4}]})");
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r.value(), (CardCountMap{{"docs/a.md", 4}}));  // the later entry wins, 0 is left out
  auto none = card_counts_answer_read(std::string("{") + kCardsFrame + R"(,"sources":[]})");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
  // In turn: an object lacking the other required fields, JSON that is not an object, text that is
  // not JSON, and a complete frame whose only source has no count.
  for (const char* bad :
       {R"({"sources":[]})", "[]", "not json",
        R"({"total":1,"page":1,"pages":1,"cards":[],"groups":[],"kinds":[],"sources":[{"doc":"a"}]})"})
    EXPECT_FALSE(card_counts_answer_read(bad).ok()) << bad;
  EXPECT_EQ(card_counts_args("/l"),
            (std::vector<std::string>{"library", "cards", "/l", "--per-page", "1", "--json"}));
}

// Counts are kept only for the library still open and the generation still
// current; a failure changes nothing.
TEST(CardCounts, ApplyKeepsOnlyCurrentAnswers) {
  std::vector<std::string> logged;
  auto log = [&](const std::string& l) { logged.push_back(l); };
  CardCounts c;
  EXPECT_TRUE(card_counts_wanted(c, true));
  EXPECT_FALSE(card_counts_wanted(c, false));
  // The generation is noted as a caller would at the start of a read, before anything changes.
  const uint32_t g = c.generation;
  cli::Result<CardCountMap> one = CardCountMap{{"docs/a.md", 1}};
  EXPECT_FALSE(card_counts_apply(c, fs::path("/other"), "/lib", g, one, log));
  EXPECT_FALSE(card_counts_apply(c, std::nullopt, "/lib", g, one, log));
  // Clearing moves the generation past `g`, so the next answer is refused although its library is
  // the open one.
  card_counts_clear(c);
  EXPECT_FALSE(card_counts_apply(c, fs::path("/lib"), "/lib", g, one, log));  // overtaken
  EXPECT_FALSE(c.counts);
  // The trailing slash shows that libraries are matched as paths, not as equal strings.
  EXPECT_TRUE(card_counts_apply(c, fs::path("/lib/"), "/lib", c.generation, one, log));
  EXPECT_FALSE(card_counts_wanted(c, true));
  // Stale answers are dropped silently; only a failed read writes to the log.
  EXPECT_TRUE(logged.empty());
  cli::Result<CardCountMap> failed = cli::RunError::shape("x");
  // The failed read leaves the earlier counts in place, and the chip checks below rely on them.
  EXPECT_FALSE(card_counts_apply(c, fs::path("/lib"), "/lib", c.generation, failed, log));
  EXPECT_TRUE(c.counts);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("每份素材的卡片张数没问到：", 0), 0u);
  // A path relative to docs and the absolute path of the same material give the same key,
  // "docs/a.md".
  EXPECT_EQ(card_chip(c, card_key("/lib", "a.md", true)), "1 张卡片");
  EXPECT_EQ(card_chip(c, card_key("/lib", "/lib/docs/a.md", true)), "1 张卡片");
  EXPECT_EQ(card_chip(c, card_key("/lib", "b.md", true)), "");
  EXPECT_FALSE(card_key("/lib", "a.md", false));            // no body
  EXPECT_FALSE(card_key("/lib", "/elsewhere/a.md", true));  // outside
  EXPECT_FALSE(card_key("", "a.md", true));
}

TEST(CardCounts, RealProgramCountsCardsPerSource) {
  testing::TestLibrary t;
  ASSERT_TRUE(t.ready());
  testing::ScopedEnv scoped(t.env.env);
  fs::path body;
  // The body is looked up by file name, so the test does not depend on which folder below docs
  // holds it.
  for (const auto& e : fs::recursive_directory_iterator(t.lib / "docs"))
    if (e.path().filename() == "量子.md") body = e.path();
  ASSERT_FALSE(body.empty());
  const std::string key = *card_key(t.lib, body, true);
  // Both cards name the material in their front matter by the key card_key gave. The program
  // therefore has to report one source with a count of 2 under exactly that spelling.
  for (const char* name : {"c1", "c2"})
    std::ofstream(t.lib / "cards" / (std::string(name) + ".md"))
        << "---\ntitle: " << name << "\nsources:\n  - " << key << "\n---\n正文。\n";
  auto r = card_counts_read(t.lib.string(), varo::testing::varo_program());
  ASSERT_TRUE(r.ok()) << cli::run_error_detail(r.error());
  EXPECT_EQ(r.value(), (CardCountMap{{key, 2}}));
}

}  // namespace
}  // namespace varo_desktop::shell::view
