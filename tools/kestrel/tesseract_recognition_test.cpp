/*
 * Checks the text layout with a table of input and expected Markdown, and the recogniser's failure
 * path with bytes that are no image. Neither test starts the Tesseract engine.
 */
#include "tools/kestrel/tesseract_recognition.h"

#include <gtest/gtest.h>

namespace {

TEST(RecognisedText, LinesJoinIntoParagraphsTheWayTheirScriptWrites) {
  struct Case {
    std::string what, text, markdown;
  } cases[] = {
      {"words across a line end", "The quick brown\nfox jumps.\n", "The quick brown fox jumps."},
      {"a hyphenated word", "recog-\nnised text\n", "recognised text"},
      {"a hyphen before a capital stays", "Jean-\nPaul\n", "Jean-Paul"},
      {"Chinese across a line end", "今天天气很好，\n我们去公园。\n", "今天天气很好，我们去公园。"},
      {"spaces between Chinese characters go", "今 天 天 气 ， 很 好\n", "今天天气，很好"},
      {"a space between Chinese and Latin stays", "使用 JSON 格式\n", "使用 JSON 格式"},
      {"paragraphs", "First line\nsecond line\n\n\nNext paragraph\n\f",
       "First line second line\n\nNext paragraph"},
      {"runs of blanks and tabs", "  a \t  b  \n", "a b"},
      {"nothing", "\n \n\f", ""},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and c.what names the failing case.
  for (const auto& c : cases)
    EXPECT_EQ(varo::kestrel::recognised_text_markdown(c.text), c.markdown) << c.what;
}

TEST(RecognisedText, AnImageTesseractCannotReadIsSaidSo) {
  // Decoding fails before the engine is set up, so this passes without "eng" data installed.
  const auto r = varo::kestrel::tesseract_recognise("not an image", "eng");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "unreadable image");
}

}  // namespace
