// The page model shared by extraction, reading order and layout.
//
// Every coordinate is in PDF points in page display space: origin at the
// top-left corner of the page as displayed (after the page's own rotation),
// x to the right, y downwards. A box is (x, y, width, height) with x = left
// and y = top unless a field says otherwise.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace strata {

// Maps a PDF user-space point (px, py) to display space:
// x = a*px + c*py + e, y = b*px + d*py + f.
struct PageTransform {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  [[gnu::always_inline]] std::array<float, 2> apply(float px, float py) const {
    return {a * px + c * py + e, b * px + d * py + f};
  }
  // Maps the corners (left, bottom) and (right, top) of a user-space box and
  // returns (left, top, right, bottom) in display space. Both always inline:
  // every glyph of a page asks them, from a loop too long for the compiler
  // to inline into of its own accord, and a box handed back from a call is
  // stored and read again in pieces.
  [[gnu::always_inline]] std::array<float, 4> apply_box(float left, float bottom, float right,
                                                        float top) const {
    auto p = apply(left, bottom);
    auto q = apply(right, top);
    return {std::min(p[0], q[0]), std::min(p[1], q[1]), std::max(p[0], q[0]), std::max(p[1], q[1])};
  }
};

// Converts a (left, top, right, bottom) box to (x, y, width, height).
inline std::array<float, 4> ltrb_to_xywh(float left, float top, float right, float bottom) {
  return {left, top, right - left, bottom - top};
}

// Grows box `a` to the smallest box that holds both `a` and `b`; either may
// be any record with x, y, width and height (a word, a run, a rectangle).
template <class A, class B>
void unite_box(A& a, const B& b) {
  const float x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  a.x = std::min(a.x, b.x), a.y = std::min(a.y, b.y);
  a.width = x1 - a.x, a.height = y1 - a.y;
}

// A link annotation of a page, display space.
struct PageLink {
  std::string uri;
  float left = 0, top = 0, right = 0, bottom = 0;
  float border = 0;  // the width of the border it states, 0 for none
};

// One word of a run (only filled when word boxes are asked for).
struct WordBox {
  std::string text;
  float x = 0, y = 0, width = 0, height = 0;
};

// One positioned run of text.
struct TextItem {
  std::string text;             // trimmed, never empty
  std::vector<WordBox> words;   // only with word boxes on
  std::vector<TextItem> spans;  // children, only when the run has 2+ style/link spans
  std::optional<std::string> font_name;
  // The face of the first letters or figures of a run that signs of
  // another face open ("→, a box" after a line's wrap), or none.
  std::optional<std::string> letters_font;
  // The face of a run's words where a name in another family at the
  // text's size opens it (a package's name in sans before the text's
  // roman), or none.
  std::optional<std::string> words_font;
  std::optional<std::string> fill_color;    // "aarrggbb", lower-case hex
  std::optional<std::string> stroke_color;  // same form
  std::optional<std::string> link_uri;
  std::optional<float> font_size;      // always set by text extraction
  std::optional<float> rendered_size;  // font size scaled by the text matrix
  // The size of the kanji or kana of a run glued from pieces at other
  // sizes (Latin words beside a Japanese face scaled to them), whose own
  // size is its first piece's.
  std::optional<float> cjk_size;
  std::optional<float> ascent;
  std::optional<float> descent;
  std::optional<int32_t> weight;       // only when positive
  std::optional<uint32_t> font_flags;  // PDF font-descriptor flags
  std::optional<float> advance;        // sum of glyph advances, when positive
  std::optional<int32_t> mcid;         // marked-content id, when >= 0
  std::optional<float> ocr_score;      // only on items made from OCR words
  float x = 0, y = 0, width = 0, height = 0;
  float rotation = 0;  // degrees in [0, 360)
  uint8_t symbolic = 0;
  uint8_t map_error_majority = 0;
  uint8_t struck = 0;
  uint8_t superior = 0;      // digits drawn as a font's superior figures (a note mark)
  uint8_t spaced_end = 0;    // the run ended on a space glyph its text leaves out
  uint8_t link_cut_end = 0;  // a link span whose box ends inside its last glyph
  uint8_t link_framed = 0;   // the run lies wholly inside one link drawn with a border
  uint8_t read_back = 0;     // the run's glyphs were drawn as seen, its text read back from them
};

// Where a run's letters stand, where its box is the font's own ascent and
// descent; none where the box is drawn otherwise.
inline std::optional<float> font_baseline(const TextItem& it) {
  const float fs = it.font_size.value_or(0);
  if (fs > 0 && it.ascent && it.descent && *it.ascent > 0 &&
      std::fabs(*it.ascent - *it.descent - it.height) <= 0.05f * fs)
    return it.y + *it.ascent;
  return std::nullopt;
}

// Whether a font's name says it is a typewriter face. Many embedded ones
// leave the descriptor's fixed-pitch flag unset, so their names must say it.
bool is_typewriter_font_name(std::string_view name);

// What a font's name says of italics, when it says anything: TeX's text
// italics say so only in their short names (CMTI10, SFTI1000), and its math
// italics carry the same descriptor as they do (no italic flag, the same
// slant) but set a formula's letters, no emphasis (CMMI10,
// LMMathItalic10-Regular). Slanted faces (CMSL10, SFSL1000) say nothing:
// TeX's documents set running heads, names and theorems in them as often as
// emphasis.
enum class NamedItalic { unsaid, text, math };
NamedItalic named_italic(std::string_view name);

// What a font's name alone says of its style: a weight word or TeX's short
// bold names (CMBX12, SFBX1095), an italic word or TeX's italic names, a
// math italic (slanted as an italic is, but setting a formula's letters),
// a typewriter face.
struct NameStyle {
  bool bold = false, italic = false, math_italic = false, mono = false;
};
NameStyle name_style(std::string_view name);

// The name without its subset's tag ("HNQQSL+CMTI10" is "CMTI10").
std::string_view without_subset_tag(std::string_view name);

// Whether a font is URW's medium that stands for its family's bold: its Type 1
// names shorten the style ("NimbusRomNo9L-Medi" is Times Bold, "-MediItal"
// Times Bold Italic) and its fonts carry no weight of their own.
bool urw_medium_bold(std::string_view name);

// A filled path: its bounding box and colours (0xAARRGGBB). Colours are
// packed, not spelled out: a drawing's page holds a million of these, and the
// segments share their size.
struct FilledShape {
  std::optional<uint32_t> fill_color;
  std::optional<uint32_t> stroke_color;
  float x = 0, y = 0, width = 0, height = 0;
};

// One straight piece of a stroked path.
struct LineSegment {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float stroke_width = 0;
};

using GraphicElement = std::variant<FilledShape, LineSegment>;

// One tagged structure element of the page's structure tree, in tree order.
struct StructElement {
  std::string kind;  // element type, e.g. "H1", "P"
  std::optional<std::string> alt_text;
  std::vector<int32_t> mcids;  // own ids, then those of marked-content children
  uint32_t depth = 0;          // 0 for children of the tree root
  bool has_bbox = false;
  // min x, min y, max x, max y in the space of the boxes given to the walk
  // (display space for the page model).
  std::array<float, 4> bbox{0, 0, 0, 0};
};

// A picture on the page. The box is x = left, y = page height - top.
struct ImageBox {
  std::string name;  // "p{page}_{index}"
  float x = 0, y = 0, width = 0, height = 0;
  uint64_t index = 0;
};

// One page as reading order and layout see it.
struct PageText {
  std::vector<TextItem> items;
  std::vector<GraphicElement> graphics;
  std::vector<StructElement> structure;
  std::vector<ImageBox> images;
  uint64_t page_number = 1;  // from 1
  float width = 0;
  float height = 0;
  uint64_t unmapped_glyphs = 0;    // glyphs left out: no Unicode for them
  uint64_t unreadable_images = 0;  // pictures the engine could not decode, left out
};

// One item of the document outline (bookmarks).
struct OutlineEntry {
  std::string title;
  bool has_page = false;
  int32_t page_index = 0;
  bool has_y = false;
  float y = 0;  // PDF user space
  bool has_x = false;
  float x = 0;  // PDF user space: where the destination's view begins
  uint8_t level = 0;
};

// A page picture extracted as PNG (RGBA).
struct PageImage {
  std::string name;
  std::string format;  // "png"
  std::string png;
  float x = 0, y = 0, width = 0, height = 0;
  uint64_t page = 1;
};

}  // namespace strata
