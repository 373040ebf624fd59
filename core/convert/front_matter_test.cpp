/*
 * Pins the exact bytes of the front matter block and the rules by which a leading block is read
 * and replaced. Blocks are written with a fake clock standing at 1,700,000,000 s, which is why the
 * created stamp 2023-11-14T22:13:20Z recurs in the expected text. The reading tests are tables of
 * input and expected value that print the input on failure, and one table of bodies is run through
 * both join functions, which must agree.
 */
#include "core/convert/front_matter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "libs/platform/clock.h"

namespace varo {
namespace {

TEST(FrontMatterWrite, KeysInFixedOrderWithQuotingAndConditions) {
  platform::FakeClock clock;  // 1,700,000,000 s
  DocFrontMatter fm;
  fm.title = "A \"quoted\"\ttitle\n2";
  // The custom value holds a colon and a space to show that extra pairs go out unquoted, in the
  // order given, between the title and the source.
  fm.extra = {{"language", "en"}, {"custom", "raw: value"}};
  fm.source = "document";
  fm.source_file = "/tmp/a b.docx";
  fm.engine = "lo\"cal";
  fm.model = "m";
  fm.ocr_dpi = 300;
  fm.ocr_dpi_downgraded_pages = {2, 5};
  fm.ocr_long_doc = true;
  fm.language = "zh";  // suppressed by the extra pair
  fm.pages = 3;
  fm.page_range = "1-3";
  fm.total_pages = 9;
  // The fraction is dropped: 3725 s is 1 h, 2 min and 5 s.
  fm.duration = 3725.5;
  fm.speakers = 2;
  fm.source_url = "https://example.org/";
  fm.extract_method = "readability";
  fm.authors = {"Li \"Lei\"", "Han Meimei"};
  fm.journal = std::string("Journal");
  fm.year = 2024;
  fm.doi = "10.1/x";
  EXPECT_EQ(front_matter_write(fm, &clock),
            "---\n"
            "title: \"A \\\"quoted\\\"\\ttitle\\n2\"\n"
            "language: en\n"
            "custom: raw: value\n"
            "source: \"document\"\n"
            "source_file: \"/tmp/a b.docx\"\n"
            "engine: \"lo\"cal\"\n"
            "model: \"m\"\n"
            "ocr_dpi: 300\n"
            "ocr_dpi_downgraded_pages: [2, 5]\n"
            "ocr_long_doc: true\n"
            "created: \"2023-11-14T22:13:20Z\"\n"
            "pages: 3\n"
            "page_range: \"1-3\"\n"
            "total_pages: 9\n"
            "duration: \"01:02:05\"\n"
            "speakers: 2\n"
            "source_url: \"https://example.org/\"\n"
            "extract_method: \"readability\"\n"
            "authors:\n"
            "  - \"Li \\\"Lei\\\"\"\n"
            "  - \"Han Meimei\"\n"
            "journal: \"Journal\"\n"
            "year: 2024\n"
            "doi: \"10.1/x\"\n"
            "---\n");
}

TEST(FrontMatterWrite, MinimalRecord) {
  platform::FakeClock clock;
  DocFrontMatter fm;
  fm.source = "document";
  EXPECT_EQ(front_matter_write(fm, &clock),
            "---\nsource: \"document\"\ncreated: \"2023-11-14T22:13:20Z\"\n---\n");
}

TEST(FrontMatterTitle, RoundTripsEveryEscapedCharacter) {
  platform::FakeClock clock;
  // The empty title passes by another route than the rest: no title line is written, and the
  // reader gives an empty string for a missing key.
  for (const std::string& title :
       std::vector<std::string>{"plain", "quo\"te", "back\\slash", "line\nfeed", "tab\tcr\r",
                                std::string("ctl\x01\x7f"), "c1 \xC2\x85 end", "中文标题", ""}) {
    DocFrontMatter fm;
    fm.title = title;
    fm.source = "document";
    EXPECT_EQ(front_matter_title(front_matter_write(fm, &clock) + "\nbody"), title);
  }
}

TEST(FrontMatterTitle, ReadsQuotedSingleQuotedAndBareValues) {
  // An unknown escape, or \x without two hex digits, stays as written. A title after the closing
  // line is not read, yet one in a block that never closes is, although front_matter_body finds no
  // block in such text.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"---\ntitle: \"a\\\"b\"\n---\n", "a\"b"},
      {"---\ntitle: 'it''s'\n---\n", "it's"},
      {"---\ntitle:   bare value  \n---\n", "bare value"},
      {"---\n  title: \"x\\q\"\n---\n", "x\\q"},
      {"---\ntitle: \"\\x4\"\n---\n", "\\x4"},
      {"---\ntitle: \"\\xZZ!\"\n---\n", "\\xZZ!"},
      {"---\ntitle: \"\\x41\"\n---\n", "A"},
      {"---\nsource: \"d\"\n---\ntitle: x\n", ""},
      {"no front matter\ntitle: x\n", ""},
      {"---x\ntitle: x\n---\n", ""},
      {"---\ntitle: x\nnever closed", "x"},
      {"---\na: 1\n  ---  \ntitle: x\n", ""},
  };
  for (const auto& [text, title] : rows) EXPECT_EQ(front_matter_title(text), title) << text;
}

TEST(FrontMatterBody, FindsTheBlockOnlyWhenItOpensAndCloses) {
  // Delimiter lines may end in blanks or a carriage return, and the closing one may be indented,
  // but ---x and ---- are no delimiters. The first closing line ends the block, so a later ---
  // stays in the body. Text without a closed block comes back whole.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"---\ntitle: x\n---\nBody", "Body"},
      {"---  \r\ntitle: x\r\n---\r\nBody", "Body"},
      {"---\ntitle: x\n---", ""},
      {"---\n---\nBody", "Body"},
      {"---x\ntitle: x\n---\nBody", "---x\ntitle: x\n---\nBody"},
      {"---", "---"},
      {"---\ntitle: x\nnever closed", "---\ntitle: x\nnever closed"},
      {"---\na: b\n--- \t\nrest\n---\nmore", "rest\n---\nmore"},
      {"---\na: ---\n----\n---\nBody", "Body"},
      {"---\na: b\n  ---\nBody", "Body"},
      {"plain text", "plain text"},
  };
  for (const auto& [text, body] : rows) EXPECT_EQ(front_matter_body(text), body) << text;
}

TEST(FrontMatterJoin, ReplacesTheReadersOwnBlock) {
  platform::FakeClock clock;
  DocFrontMatter fm;
  fm.title = "T";
  fm.source = "document";
  EXPECT_EQ(front_matter_join("---\ntitle: old\n---\nBody", fm, &clock),
            "---\ntitle: \"T\"\nsource: \"document\"\ncreated: \"2023-11-14T22:13:20Z\"\n---\n\nBody\n");
}

TEST(FrontMatterJoin, EndsWithExactlyOneLineFeed) {
  platform::FakeClock clock;
  DocFrontMatter fm;
  fm.title = "T";
  fm.source = "document";
  // One head serves all the rows because the clock gives the same stamp at each call. The empty
  // row expects it without a blank line after it, and the indented row shows that leading spaces,
  // which mark code in Markdown, survive the join.
  const std::string head = front_matter_write(fm, &clock);
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", head},
      {"Body", head + "\nBody\n"},
      {"Body\n", head + "\nBody\n"},
      {"Body\n\n\n", head + "\nBody\n"},
      {"Body  \r\n\t\n", head + "\nBody\n"},
      {"    code\n\n", head + "\n    code\n"},
  };
  for (const auto& [body, expected] : rows) {
    EXPECT_EQ(front_matter_join(body, fm, &clock), expected) << body;
    // Put into the body itself, the same text.
    std::string in_place = body;
    front_matter_join_into(in_place, fm, &clock);
    EXPECT_EQ(in_place, expected) << body;
  }
  std::string own = "---\ntitle: old\n---\nBody\n\n";
  front_matter_join_into(own, fm, &clock);
  EXPECT_EQ(own, head + "\nBody\n") << "the reader's own block is replaced";
}

TEST(FrontMatterClock, DurationsAndStamps) {
  // 59.9 is cut to 59 rather than rounded up to a minute, and hours appear from exactly 3600 on.
  const std::vector<std::pair<double, std::string>> durations = {
      {59.9, "00:59"}, {3599, "59:59"},         {3600, "01:00:00"}, {36000, "10:00:00"},
      {-5, "00:00"},   {std::nan(""), "00:00"}, {0, "00:00"},
  };
  for (const auto& [s, text] : durations) EXPECT_EQ(clock_time(s), text) << s;
  // Clamped to 18446744073709551615 s, which is 5124095576030431 h and 15 s.
  EXPECT_EQ(clock_time(1e30), "5124095576030431:00:15");

  EXPECT_EQ(utc_stamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_stamp(-100), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_stamp(951782400), "2000-02-29T00:00:00Z");
  // 2100 is divisible by 100 but not by 400, so the second after 28 February falls on 1 March;
  // 2000, divisible by 400, has its 29th.
  EXPECT_EQ(utc_stamp(4107542399), "2100-02-28T23:59:59Z");
  EXPECT_EQ(utc_stamp(4107542400), "2100-03-01T00:00:00Z");
}

TEST(TextQuality, EmptyAndSparse) {
  EXPECT_EQ(text_quality_ok(0, 5, true), (TextQuality{true, false, false}));
  EXPECT_EQ(text_quality_ok(0, 0, false), (TextQuality{true, false, false}));
  // 99 / 2 is 49 in whole numbers, just under the limit of 50, which 100 / 2 meets.
  EXPECT_EQ(text_quality_ok(99, 2, true), (TextQuality{false, true, true}));
  EXPECT_EQ(text_quality_ok(100, 2, false), (TextQuality{false, false, false}));
  EXPECT_EQ(text_quality_ok(10, 0, false), (TextQuality{false, true, false}));
}

}  // namespace
}  // namespace varo
