// The text operations on a product's own fingerprint and source address.
#include "core/landing/fingerprint.h"

#include <gtest/gtest.h>

namespace varo::landing {
namespace {

TEST(ProductFingerprint, FrontMatterLinesAreFoundByTheirWholeKey) {
  struct Case {
    const char* what;
    const char* text;
    const char* key;
    // An expected nullopt means no such line was found, which is different from a line with an
    // empty value.
    std::optional<std::string> want;
  };
  // The indented row expects none because its line starts with two spaces: the key must stand at
  // the very start of the line. The row after it shows that trailing spaces and the carriage
  // return are dropped.
  const Case cases[] = {
      {"a plain line", "---\ntitle: t\nsource_url: \"https://a.example/\"\n---\nbody\n", "source_url",
       "source_url: \"https://a.example/\""},
      {"Windows line ends and spaces", "---\r\n  title: t  \r\n---\r\nbody", "title", std::nullopt},
      {"Windows line ends", "---\r\ntitle: t  \r\n---\r\nbody", "title", "title: t"},
      {"a longer key is another key", "---\ncontent_sha256_old: \"x\"\n---\n", "content_sha256",
       std::nullopt},
      {"only the front matter counts", "---\ntitle: t\n---\nsource_url: x\n", "source_url", std::nullopt},
      {"no front matter", "source_url: x\n", "source_url", std::nullopt},
      {"an unclosed block", "---\nsource_url: x\n", "source_url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(front_matter_line(c.text, c.key), c.want) << c.what;
  // The whole line comes back, key included, whereas content_sha256_of gives the value alone.
  EXPECT_EQ(source_url_line("---\nsource_url: u\n---\n"), "source_url: u");
}

TEST(ProductFingerprint, RecordedValuesReadWithOrWithoutQuotes) {
  EXPECT_EQ(content_sha256_of("---\ncontent_sha256: \"abc\"\n---\n"), "abc");
  EXPECT_EQ(content_sha256_of("---\ncontent_sha256: abc\n---\n"), "abc");
  EXPECT_EQ(content_sha256_of("---\ncontent_sha256_x: abc\n---\n"), std::nullopt);
  EXPECT_EQ(content_sha256_of("no front matter"), std::nullopt);
}

TEST(ProductFingerprint, StampingStrippingAndStampingAgainGiveTheSameLine) {
  const std::string text = "---\ntitle: \"t\"\n---\n\nbody\n";
  const std::string stamped = stamp_content_sha256(text);
  // Stops the test if nothing was stamped: with stamped equal to text, the next three checks would
  // pass without proving anything.
  ASSERT_NE(stamped, text);
  EXPECT_EQ(stamp_content_sha256(stamped), stamped);
  EXPECT_EQ(strip_content_sha256(stamped), text);
  EXPECT_EQ(stamp_content_sha256(strip_content_sha256(stamped)), stamped);
  // The recorded value is the hash of the text before the line was added, so checking it later
  // means stripping that line first.
  EXPECT_EQ(content_sha256_of(stamped), body_fp_of(text));
  // Without front matter nothing is stamped, and nothing stripped.
  EXPECT_EQ(stamp_content_sha256("body\n"), "body\n");
  EXPECT_EQ(strip_content_sha256("content_sha256: x\n"), "content_sha256: x\n");
}

TEST(ProductFingerprint, TheEditStateOfAnEarlierProduct) {
  const std::string stamped = stamp_content_sha256("---\ntitle: \"t\"\n---\n\nbody\n");
  std::string edited = stamped;
  // The last character is the line end, so size() - 2 is the "y" of "body". The recorded
  // fingerprint stays intact and only the body stops matching it.
  edited[edited.size() - 2] = 'Y';
  struct Case {
    const char* what;
    // Owned strings, because the byte-order mark rows are built from temporaries that a pointer
    // would outlive.
    std::string earlier, new_body;
    ProductEditState want;
  };
  // The blank line after the closing "---" belongs to the body, hence the leading line end in
  // "\nbody\n". An equal body decides first: behind a byte-order mark it is still Same, and only a
  // differing body makes the mark count as an edit.
  const Case cases[] = {
      {"the same body", stamped, "\nbody\n", ProductEditState::Same},
      {"the same body behind a byte-order mark", "\xEF\xBB\xBF" + stamped, "\nbody\n",
       ProductEditState::Same},
      {"as written, new content", stamped, "\nnew\n", ProductEditState::Untouched},
      {"one character edited", edited, "\nnew\n", ProductEditState::ChangedOrUnknown},
      {"saved with a byte-order mark", "\xEF\xBB\xBF" + stamped, "\nnew\n",
       ProductEditState::ChangedOrUnknown},
      {"no fingerprint", "---\ntitle: \"t\"\n---\n\nbody\n", "\nnew\n", ProductEditState::ChangedOrUnknown},
      {"no front matter", "body\n", "\nnew\n", ProductEditState::ChangedOrUnknown},
      {"no front matter, same body", "body\n", "body\n", ProductEditState::Same},
  };
  for (const auto& c : cases) EXPECT_EQ(product_edit_state(c.earlier, c.new_body), c.want) << c.what;
}

}  // namespace
}  // namespace varo::landing
