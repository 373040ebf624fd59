// Real recognition for the engine stand-in: page images read by Tesseract,
// the text laid out as Markdown paragraphs.
#pragma once

#include <string>

namespace varo::kestrel {

struct Recognised {
  bool ok = false;
  std::string markdown;
  std::string error;  // why nothing was recognised (ok false)
};

// Recognises an image (PNG, JPEG, TIFF, ... as Leptonica reads them) with
// the languages `langs` ("chi_sim+eng"). Thread-safe: one engine, one page
// at a time.
Recognised tesseract_recognise(const std::string& image, const std::string& langs);

// Tesseract's text into Markdown: lines of a paragraph joined (without a
// space between Chinese characters, with one between words), paragraphs
// separated by a blank line, the spaces Tesseract puts between Chinese
// characters dropped.
std::string recognised_text_markdown(const std::string& text);

}  // namespace varo::kestrel
