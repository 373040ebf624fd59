// Heading and continuation tests over projected lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libs/strata/order/projection.h"

namespace strata {

struct LineFragment {
  std::string text;
  float x0 = 0, x1 = 0;
  bool bold = false;
};

std::optional<uint8_t> structure_heading(std::optional<int32_t> mcid,
                                         const std::vector<StructElement>& elements);
std::optional<uint8_t> heading_tag_level(std::string_view tag);
std::string outline_normalise(std::string_view text);
// The text without a leading section number ("1", "2.3", "IV."); in
// Persian or Arabic figures too ("۲-۳-۱") where `own_figures` holds, as
// when a head is matched with a bookmark.
std::string strip_section_number(std::string_view text, bool own_figures = false);
// The text is a whole title of the outline (its section number aside): no
// line below it belongs to the heading.
bool outline_title_complete(std::string_view text, const std::vector<OutlineEntry>& outline);
// The text opens a title of the outline, up to a word's end (its section
// number aside), or is one whole.
bool outline_title_opened(std::string_view text, const std::vector<OutlineEntry>& outline);
// The outline's titles and a page's lines as outline_match compares them:
// the titles normalised once, each page line once an entry asks for it,
// however many of the page's lines are tried. Kept for one outline and one
// page.
struct OutlineKeys {
  explicit OutlineKeys(const std::vector<OutlineEntry>& outline);
  std::vector<std::string> titles;
  std::vector<std::optional<std::string>> page_lines;
};
// The heading level of the outline entry the line opens: the outline's top
// entries are level 1, their children 2, and so on (at most 6). On a
// `contents_page`, an entry naming a head is no head.
std::optional<uint8_t> outline_match(const ProjectedLine& line, const std::vector<OutlineEntry>& outline,
                                     OutlineKeys& keys, const ProjectedPage& page, bool contents_page = false);
// A Chinese table's or figure's caption: "表" or "图" and its number.
bool is_cjk_caption_label(std::string_view text);
bool has_excluded_prefix(std::string_view text);
float letter_ratio(std::string_view text);
// The size of a line's words outside typewriter type, the most of its
// letters' (0 with none).
float prose_size(const ProjectedLine& l);
// A line's pieces as split_cells reads them: its items with text, left to
// right; and the white wider than which two of them stand in cells apart.
std::vector<const TextItem*> cell_items(const ProjectedLine& line);
float cell_white(const ProjectedLine& line);
std::vector<LineFragment> split_cells(const ProjectedLine& line);
// The same, a piece also starting at an item that opens within a point of
// one of `starts` after at least half the cells' white.
std::vector<LineFragment> split_cells(const ProjectedLine& line, const std::vector<float>& starts);
bool heading_continues(const ProjectedLine& a, const ProjectedLine& b);
// `past_full_line`: the line above fills its measure, its sentence open,
// and `b` opens at its paragraph's edge; a line whose addresses in
// typewriter type outweigh its words then goes on in its words' face.
// `under_own_lines`: `a` stands under a line of its own paragraph that
// ends where it does, and no line of the paragraph starts further left.
// `ragged_full`: `a`, in a column set ragged, left no room at its
// paragraph's right edge for `b`'s first word. `drawn`: how far drawings
// on the two lines (a frame round a word) reach into the white between
// them; TeX keeps its line skip from their edges, not from the words.
// `at_measure`: `a` reaches the text's right edge, however it ends.
// `b_at_measure`: so does `b`. `full_in_fill`: `a` and `b` stand in one
// filled box, `a` running to the box's right edge, `b` at its text's edge.
// Where the words of `l` end, when it ends in references set apart a white
// of an em or more after them (a log's entry, "… build page.   §995 D").
std::optional<float> words_end_before_reference(const ProjectedLine& l);
bool line_continues(const ProjectedLine& a, const ProjectedLine& b, bool body_gap, bool use_hang, float hang,
                    bool past_full_line = false, bool under_own_lines = false, bool ragged_full = false,
                    float drawn = 0, bool at_measure = false, bool b_at_measure = false,
                    bool full_in_fill = false);
// Whether `l` opens with a tag in bold or typewriter type set in the margin,
// its text starting at `edge` (a man page's tagged paragraph, "-c" or "--"
// before the text whose further lines hang at that indent): the pieces
// before the text end short of it.
bool tag_before_text_at(const ProjectedLine& l, float edge, bool numbers = false);
bool is_toc_title(std::string_view text);
// A chapter's label line set above its title: "Chapter 1", "PART II",
// "Appendix A", "第一章".
bool is_chapter_label(std::string_view text);
// A short line in capitals (or small capitals), optionally numbered, that
// does not end a sentence: "I. INTRODUCTION", "1 PAGINATION AND FOLIOS".
bool is_caps_heading_text(std::string_view text);
// A glyph table's row: four words or more, most of them a math letter
// alone (a code, the letter in each face, its command).
bool is_glyph_row_text(std::string_view text);

}  // namespace strata
