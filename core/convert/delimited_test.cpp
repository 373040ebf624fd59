#include "core/convert/delimited.h"

#include <gtest/gtest.h>

#include <random>

#include "core/convert/csv_reader.h"
#include "libs/kiv-doc-md/md_writer.h"

namespace varo {
namespace {

// A long cell is escaped in pieces; the pieces must read exactly as the
// whole text escaped at once, whatever stands near a cut.
TEST(TableCellPieces, SameAsTheWholeCell) {
  const std::string prose = "plain words in a long cell, with commas; and more words here ";
  std::string long_plain;
  while (long_plain.size() < 4000) long_plain += prose;
  std::string marks;
  for (const char* s : {"www.example.com ",
                        "see https://a.b/c ",
                        "a&amp;b ",
                        "&#x4e2d; ",
                        "&copy ",
                        "*bold* ",
                        "**x** ",
                        "snake_case_name ",
                        "_lead ",
                        "trail_ ",
                        "<tag> ",
                        "a < b ",
                        "user@host.org ",
                        "~~gone~~ ",
                        "a ~ b ",
                        "x|y ",
                        "\\* ",
                        "`code` ",
                        "$5 ",
                        "wait! ",
                        "中文，字段 ",
                        "😀 ",
                        "e\xCC\x81 ",
                        "line\nbreak ",
                        "1. item ",
                        "# hash ",
                        "> quote "}) {
    marks += s;
    marks += prose;
  }
  struct Case {
    const char* name;
    std::string text;
    bool cut;  // the text is long and calm enough to be cut
  };
  const std::vector<Case> cases = {
      {"plain prose", long_plain, true},
      {"every mark between prose", marks + marks, true},
      {"a bracket pair anywhere", "[note] " + marks + "](x)", false},
      {"an opening bracket alone", "[" + marks, true},
      {"marks everywhere", std::string(3000, '*'), false},
      {"short", "a*b_c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = kiv::md::doc_md_table_cell(c.text);
    for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(100), std::size_t(1000)}) {
      SCOPED_TRACE(piece);
      std::string out;
      append_table_cell_markdown(out, c.text, piece);
      EXPECT_EQ(out, whole);
    }
    EXPECT_EQ(!table_cell_cuts(c.text, 100).empty(), c.cut);
  }
}

// Random runs of the marks the escaping looks at, cut wherever allowed.
TEST(TableCellPieces, RandomTextsMatch) {
  const std::vector<std::string> tokens = {
      "word", " ", "  ", ".", "www", "http", "https", ":", "&",  "amp;", "#1;", "*", "_", "<", "a",  "@",
      "~",    "|", "\\", "`", "$",   "!",    "中文",  "😀", "\n", ",",    "(",   ")", "-", "#", "1.", "]"};
  std::mt19937 rng(5);
  for (int n = 0; n < 300; ++n) {
    std::string text;
    const std::size_t count = 20 + rng() % 400;
    for (std::size_t i = 0; i < count; ++i) {
      // Long calm stretches let cuts happen between the marks.
      text += rng() % 3 == 0 ? tokens[rng() % tokens.size()] : std::string("calm words go on ");
    }
    std::string out;
    append_table_cell_markdown(out, text, 1 + rng() % 64);
    ASSERT_EQ(out, kiv::md::doc_md_table_cell(text)) << text;
  }
}

// A quoted field is taken in runs between quotes: its text, doubled quotes
// and the line count after it come out as when read one character at a time.
TEST(CsvQuotedRuns, FieldsAndLines) {
  struct Case {
    const char* name;
    std::string text;
    std::string field;
    std::size_t next_line;
    bool joined;  // the field's text had to be put together
  };
  const std::vector<Case> cases = {
      {"line feeds", "\"a\nb\nc\"\nx\n", "a\nb\nc", 4, false},
      {"CR LF", "\"a\r\nb\"\nx\n", "a\r\nb", 3, false},
      {"lone CR", "\"a\rb\rc\"\nx\n", "a\rb\rc", 4, false},
      {"CR before a doubled quote", "\"a\r\"\"b\"\nx\n", "a\r\"b", 3, true},
      {"doubled quotes", "\"\"\"a\"\"\"\"\"\nx\n", "\"a\"\"", 2, true},
      {"text after the closing quote", "\"a\"b\nx\n", "ab", 2, true},
      {"unquoted with a quote inside", "a\"b\nx\n", "a\"b", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CsvReader reader(c.text, ',');
    auto first = reader.next();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0], c.field);
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(reader.record_line(), c.next_line);

    CsvReader views(c.text, ',');
    std::deque<std::string> joined;
    auto fields = views.next_views(joined);
    ASSERT_TRUE(fields);
    ASSERT_EQ(fields->size(), 1u);
    EXPECT_EQ((*fields)[0], c.field);
    EXPECT_EQ(joined.size(), c.joined ? 1u : 0u);
    ASSERT_TRUE(views.next_views(joined));
    EXPECT_EQ(views.record_line(), c.next_line);
  }
  CsvReader open("a\n\"b\nc\n", ',');
  open.next();
  EXPECT_THROW(open.next(), CsvParseError);
}

}  // namespace
}  // namespace varo
