/*
 * Checks the preparation of a document for the reader, mostly on strings in memory and at the end
 * on real files. The cases follow the steps of the load: front matter, UTF-8 repair, segments,
 * link definitions and size limits.
 */
#include "desktop/reader/doc_body.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/platform/files.h"

namespace varo_desktop::reader {
namespace {

// Gives the true length as the file size, so truncated can only come from the body limit.
DocBody of(const std::string& s) { return doc_body_from_bytes(s, s.size()); }

TEST(DocBody, FrontMatter) {
  struct Case {
    std::string file, front, text;
  };
  // In the second case only the last line break is dropped, so the front matter keeps its "\r". A
  // rule that is indented or never closed leaves everything in the body.
  for (const auto& c : std::vector<Case>{
           {"---\ntitle: a\nlang: en\n---\n\n# A\n", "title: a\nlang: en", "# A\n"},
           {"---  \r\ntitle: a\r\n---\t\r\nbody", "title: a\r", "body"},
           {"---\n---\nbody", "", "body"},
           {"---\ntitle: a\nbody without end\n", "", "---\ntitle: a\nbody without end\n"},
           {" ---\nx\n---\nbody", "", "---\nx\n---\nbody"},
           {"\n\n  text", "", "text"},
       }) {
    auto b = of(c.file);
    EXPECT_EQ(b.front_matter, c.front) << c.file;
    EXPECT_EQ(*b.text, c.text) << c.file;
    EXPECT_FALSE(b.truncated);
  }
}

TEST(DocBody, Utf8Repair) {
  EXPECT_EQ(utf8_lossy("abc\xE4\xB8"), "abc");  // an unfinished last character is cut
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b\xE4\xB8"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // The lead byte and the continuation byte after it give one replacement, not two.
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD");  // overlong
  EXPECT_EQ(utf8_lossy("中文"), "中文");
}

TEST(DocBody, Segments) {
  // Segments must start at 0, end at the text's end and leave no gap or overlap.
  auto check_cover = [](const std::string& text, const std::vector<Range>& segs) {
    ASSERT_FALSE(segs.empty());
    EXPECT_EQ(segs.front().first, 0u);
    EXPECT_EQ(segs.back().second, text.size());
    for (size_t i = 1; i < segs.size(); ++i) EXPECT_EQ(segs[i].first, segs[i - 1].second);
  };
  EXPECT_EQ(body_segments(""), (std::vector<Range>{{0, 0}}));

  std::string small(5000, 'a');
  EXPECT_EQ(body_segments(small).size(), 1u);

  std::string two = std::string(6500, 'a') + "\n\n" + std::string(500, 'b');
  auto s2 = body_segments(two);
  check_cover(two, s2);
  ASSERT_EQ(s2.size(), 2u);
  // The first line has 6501 characters with its line break, and the blank line makes 6502, past
  // the soft limit of 5999, so the cut falls right after it.
  EXPECT_EQ(s2[0].second, 6502u);

  // Blank lines inside a fence do not cut; only the 24000-character cap does.
  std::string code = "```\n";
  for (int i = 0; i < 3000; ++i) code += "line " + std::to_string(i % 10) + "\n\n";
  code += "```\n";
  auto sc = body_segments(code);
  check_cover(code, sc);
  for (const auto& [a, b] : sc) EXPECT_LE(b - a, 24000u);
  // Each round adds 8 characters, so the text has 3000 * 8 + 8 = 24008 and needs two segments.
  EXPECT_EQ(sc.size(), (code.size() + 23999) / 24000);

  std::string line(50000, 'x');
  auto sl = body_segments(line);
  EXPECT_EQ(sl, (std::vector<Range>{{0, 24000}, {24000, 48000}, {48000, 50000}}));

  std::string wide;
  for (int i = 0; i < 30000; ++i) wide += "中";
  auto sw = body_segments(wide);
  check_cover(wide, sw);
  EXPECT_EQ(sw[0].second, 24000u * 3);  // counted in characters, cut on boundaries
}

TEST(DocBody, ReferenceDefinitions) {
  auto b = of("Text [a][x].\n\n[x]: first.html\n[y]: y.html \"Y\"  \n> [q]: quoted.html\n[X]: second.html\n");
  // [X] replaces [x], so labels match regardless of case. The quoted definition is gathered
  // without its "> ".
  EXPECT_EQ(b.ref_definitions, "[y]: y.html \"Y\"\n\n[q]: quoted.html\n\n[X]: second.html");
  ASSERT_EQ(b.superseded_definitions.size(), 1u);
  EXPECT_EQ(b.text->substr(b.superseded_definitions[0].first,
                           b.superseded_definitions[0].second - b.superseded_definitions[0].first),
            "[x]: first.html");
  EXPECT_TRUE(of("no definitions here").ref_definitions.empty());

  std::string big(5u << 20, 'a');
  // The text is over the 4 MiB limit for definitions, so even the valid one in front is not
  // collected.
  big = "[x]: a.html\n\n" + big;
  EXPECT_TRUE(of(big).ref_definitions.empty());

  std::string many;
  for (int i = 0; i < 2000; ++i)
    many += "[d" + std::to_string(i) + "]: https://example.org/" + std::to_string(i) + "\n";
  auto m = of(many);
  EXPECT_LE(m.ref_definitions.size(), kDefinitionsMax);
  // An entry with its separator is under 40 bytes, so gathering must stop close below the limit.
  EXPECT_GT(m.ref_definitions.size(), kDefinitionsMax - 100);
}

TEST(DocBody, LimitsAndFiles) {
  std::string huge(kBodyLimit + 1000, 'a');
  auto h = doc_body_from_bytes(huge, huge.size());
  EXPECT_TRUE(h.truncated);
  EXPECT_EQ(h.text->size(), kBodyLimit);
  // Fewer bytes than the size said: the file shrank while read.
  EXPECT_TRUE(doc_body_from_bytes("abc", 10).truncated);

  platform::TempDir tmp;
  auto p = tmp.path() / "a.md";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load.
  std::ofstream(p) << "---\nx: 1\n---\n# 标题\n";
  auto loaded = doc_body_load(p);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded->text, "# 标题\n");
  EXPECT_FALSE(doc_body_load(tmp.path() / "missing.md"));
  EXPECT_FALSE(doc_body_load(tmp.path()));  // a folder reads as nothing
}

}  // namespace
}  // namespace varo_desktop::reader
