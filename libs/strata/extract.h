// Turns the characters of one page's text page into positioned text runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/strata/page_text.h"
#include "libs/strata/pdfium/library.h"

namespace strata {

// One piece of a glyph outline handed to an outline resolver.
struct GlyphSegment {
  int32_t kind = 0;  // 0 line-to, 1 curve-to, 2 move-to
  float x = 0, y = 0;
};

// Recognises a glyph from its outline (a font database); may be absent.
class GlyphOutlineResolver {
 public:
  virtual ~GlyphOutlineResolver() = default;
  virtual std::optional<std::string> resolve(const std::vector<GlyphSegment>& segments) const = 0;
};

// page_box: left, top, right, bottom of the page in user space. Links are in
// display space. Never fails; a page without characters gives no items.
// `pictured`, if given, gets the boxes (left, top, right, bottom in display
// space) of glyphs left out for want of Unicode that are as large as a
// picture: a METAFONT drawing (mfpic's) is one glyph of a Type 3 font.
std::vector<TextItem> extract_text_pages(const PdfPage& page, const PdfTextPage& text_page,
                                         const std::array<float, 4>& page_box,
                                         const std::vector<PageLink>& links,
                                         const GlyphOutlineResolver* glyph_resolver, bool word_boxes,
                                         size_t* unmapped_glyphs = nullptr,
                                         std::vector<std::array<float, 4>>* pictured = nullptr);

// Font-name helpers.
std::string strip_subset_prefix(const std::string& name);
std::optional<std::pair<std::string, std::string>> split_font_style(const std::string& name);
std::string font_family_name(const std::string& name);
std::optional<int> font_weight_from_name(const std::string& name);
// bold | italic << 8 | monospace << 16.
uint32_t font_style_flags(const std::optional<std::string>& name, bool has_flags, uint32_t flags,
                          bool has_weight, int32_t weight);

}  // namespace strata
