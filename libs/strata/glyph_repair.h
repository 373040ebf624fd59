// Repair of characters whose font maps glyphs to Unicode badly: from the
// glyph's name, from the font program's own cmap read backwards, or from the
// glyph's outline through a font database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "libs/strata/extract.h"
#include "libs/strata/pdfium/library.h"

namespace strata {

struct FontGlyphState {
  FPDF_FONT font = nullptr;
  std::unordered_map<uint32_t, std::optional<std::string>> cache;
  bool reverse_built = false;
  std::optional<std::unordered_map<uint32_t, uint32_t>> reverse;  // glyph -> code point
  bool untrusted = false;
  bool name_buggy = false;
  bool dingbats = false;  // a Zapf Dingbats face: its glyph names are its own
  bool wasy = false;      // a wasy face: so are its signs' names
  // Codes whose glyph names ("u1D448") give a code point past U+FFFF, and it.
  std::unordered_map<uint32_t, uint32_t> wide_names;
  std::unordered_set<uint32_t> narrow_names;
  // Codes whose glyph names join letters ("f_i", "f_f_l"), and their text.
  std::unordered_map<uint32_t, std::string> joined_names;
  // The prefixes of the face's stops named exactly after ASCII's ("arm" of
  // "armcomma" at 0x2C), each with how many stops bear it (none where few of
  // the face's glyph names open with it), read once when asked.
  std::optional<std::unordered_map<std::string, size_t>> stop_prefixes;
  // Where the face names its glyphs after their characters' Unicode names
  // and nearly all sit at one distance from their code ("ThaiCharacterKoKai"
  // at 0xA1, U+0E01), that distance; read once when asked.
  std::optional<std::optional<int64_t>> named_offset;
};

// The glyph states of one page.
class GlyphRepair {
 public:
  GlyphRepair(std::unordered_set<FPDF_FONT> garbage_fonts, const GlyphOutlineResolver* resolver, bool debug)
      : garbage_(std::move(garbage_fonts)), resolver_(resolver), debug_(debug) {}
  FontGlyphState& font_glyph_state(FPDF_FONT font);
  std::optional<std::string> repair_glyph(FontGlyphState& state, uint32_t char_code, uint32_t unicode,
                                          bool suspicious, bool map_error);
  // The code point past U+FFFF that a glyph's name ("u1D448", "u10144")
  // gives, where the engine kept only its low sixteen bits (U+D448, a
  // Hangul syllable; U+0144, "ń"); none otherwise.
  std::optional<uint32_t> wide_glyph_name(FontGlyphState& state, uint32_t char_code, uint32_t unicode);
  // The letters of a glyph named for them ("f_i", "f_f_l") where the
  // engine read its first letter only ("f"): a font whose Unicode map
  // leaves the ligature out falls back on the name; none otherwise.
  std::optional<std::string> joined_glyph_name(FontGlyphState& state, uint32_t char_code, uint32_t unicode);

 private:
  bool stop_prefix_named(FontGlyphState& state, const std::string& prefix);
  std::optional<uint32_t> misnamed_at_offset(FontGlyphState& state, uint32_t code, const std::string& name);

  std::unordered_set<FPDF_FONT> garbage_;
  const GlyphOutlineResolver* resolver_;
  bool debug_;
  std::unordered_map<FPDF_FONT, FontGlyphState> states_;
};

bool font_name_buggy(std::string_view name, uint8_t font_type);
// Text of a glyph name ("f_f_i", "uni00660069", "u1F600", "a.sc"), or none.
std::optional<std::string> glyph_name_text(std::string_view name);
// Whether a glyph name is the letter its code stands for with a variant's
// suffix run on ("lVar" at 0x6C, "Qalt" at 0x51).
bool letter_variant_name(std::string_view name, uint32_t code);
// The ASCII stop or sign a code stands for, where its glyph's name is that
// character's name after a lower-case prefix ("armcomma" at 0x2C), or a
// dash's or a dot's at the hyphen's or the full stop's code ("armendash",
// "armdot"; not exact); none otherwise.
struct PrefixedStop {
  std::string text;
  std::string prefix;
  bool exact = false;
};
std::optional<PrefixedStop> prefixed_stop_glyph(std::string_view name, uint32_t code);
// A Zapf Dingbats glyph name ("a19") as its sign (U+2713), or none.
std::optional<uint32_t> dingbat_glyph(std::string_view name);
// A font of the Zapf Dingbats face or one of its clones, by its base name.
bool dingbat_font(std::string_view base_name);
// A sign of TeX's wasy faces by its glyph name ("varhexstar", "female"),
// names no glyph list holds, or none.
std::optional<uint32_t> wasy_glyph(std::string_view name);
// A font of the wasy faces (wasy10, wasyb10), by its base name.
bool wasy_font(std::string_view base_name);
// glyph -> smallest non-private-use code point, from an sfnt font's cmap.
std::optional<std::unordered_map<uint32_t, uint32_t>> reverse_cmap(const std::vector<uint8_t>& font);
// Ligature presentation forms as their letters.
std::string expand_ligature(uint32_t cp);
// Number of names in the glyph-name table.
size_t glyph_name_table_size();

}  // namespace strata
