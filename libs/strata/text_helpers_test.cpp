/*
 * Checks the text helpers on literal inputs, comparing complete results; the cases centre on
 * boundaries such as blank input, mixed line endings and broken UTF-8.
 */
#include "libs/strata/text_helpers.h"

#include <gtest/gtest.h>

namespace strata {
namespace {

TEST(TextHelpers, FormatsAndLines) {
  for (const char* e : {"txt", "MD", "Markdown", "log"}) EXPECT_TRUE(is_text_format(e)) << e;
  EXPECT_FALSE(is_text_format("rst"));
  EXPECT_EQ(std::string(screenshot_refusal("md").what()),
            "conversion error: Cannot screenshot text-based format (.md). Convert to PDF first.");
  // Mixes blank lines, a CRLF ending and trailing spaces, so both calls must skip and trim, not
  // just split.
  std::string out = "  \n/usr/bin/soffice\r\n\n/opt/other/soffice   \n";
  EXPECT_EQ(output_line(out, false), "/usr/bin/soffice");
  EXPECT_EQ(output_line(out, true), "/opt/other/soffice");
  EXPECT_FALSE(output_line("   \n\n  ", false));
  EXPECT_EQ(collapse_whitespace("  a \t b\n"), "a b");
  EXPECT_EQ(collapse_whitespace("x\xE3\x80\x80y"), "x y");
  EXPECT_TRUE(is_upper_hex("00E9"));
  EXPECT_FALSE(is_upper_hex("00e9"));
  EXPECT_TRUE(is_upper_hex(""));
}

TEST(TextHelpers, LinkTargetBytes) {
  // "x\xC3" ends inside a sequence, so its last byte is escaped. The final input spells 'A' as
  // \x41 because a hex escape absorbs following hex digits.
  const struct {
    std::string in, out;
  } cases[] = {
      {"http://example.org/a b", "http://example.org/a b"},
      {"http://en.wikipedia.org/wiki/S\xC3\xA1pmi", "http://en.wikipedia.org/wiki/S\xC3\xA1pmi"},
      {"http://en.wikipedia.org/wiki/S\xE1pmi_(area)", "http://en.wikipedia.org/wiki/S%E1pmi_(area)"},
      {"x\xC3", "x%C3"},
      {"\xFF\x41", "%FFA"},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_from_bytes(c.in), c.out) << c.in;
}

TEST(TextHelpers, SniffByContent) {
  // The dots after the ZIP signature are filler: detection needs only the signature and the entry
  // name.
  struct Case {
    std::string data;
    std::optional<std::string> ext;
  } cases[] = {
      {"%PDF-1.7\n...", "pdf"},
      {std::string("\x89PNG\r\n\x1a\n", 8) + "rest", "png"},
      {"\xFF\xD8\xFF\xE0", "jpg"},
      {"GIF89a", "gif"},
      {"PK\x03\x04....word/document.xml", "docx"},
      {"{\\rtf1 hello}", "rtf"},
      {"just some bytes", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_extension(c.data), c.ext) << c.data;
}

}  // namespace
}  // namespace strata
