// Joining the lines of one block: spaces, removed hyphens, tight CJK and
// web-address joins, wrapped links; and the pending paragraph of a region.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/strata/layout/layout_block.h"
#include "libs/strata/order/projection.h"

namespace strata {

// A paragraph's first line set in by its indent, `set_in` past its
// other lines' edge: half an em to four.
inline bool paragraph_indent(float set_in, float em) { return set_in >= 0.5f * em && set_in <= 4 * em; }
// A line filling its measure ends within a third of an em of its edge
// (a justified line, not a paragraph's short last).
inline constexpr float full_line_slack_em = 0.3f;
bool url_char(char32_t c);
bool url_runs_on(std::string_view prev, std::string_view next);
bool cjk_meets_cjk(std::string_view prev, std::string_view next);
bool dash_runs_on(std::string_view prev, std::string_view next);
bool version_label_after_page(std::string_view prev, std::string_view next);
// A line ending in a link whose address the next line's text is no part
// of: the link marks the whole address, which ends with it ("[www.x.uk](…)"
// over "twitter.com/x", a contact block's lines). Only where the link's
// text ends on no mark an address breaks at and the next line opens on a
// letter.
bool link_closes_line(std::string_view markdown, std::string_view next_markdown);
// `address_closed`: `prev` ends in a link that `next` does not carry on
// (above), so no address runs on over the break.
bool join_tight(std::string_view prev, std::string_view next, bool address_closed = false);
// A line opening with an en or em dash (or a bar) and a space: a dash-led
// list item, an attribution, or a spaced dash carried over a line break.
bool opens_with_dash(std::string_view text);
// A reference entry's opening: a surname (with its particles), a comma and
// an initial ("Kocher, C.,", "van der Berg, A. J.", "Xiao, Y.").
bool opens_like_author_entry(std::string_view text);
// A year, 1500 to 2099, as a word of its own ("(1995).", "2001,"), or with
// a letter that tells one year's works apart ("1999a").
bool names_a_year(std::string_view text);
// Outcomes: 0 nothing, 1 appended to empty, 2 tight, 3 over a removed hyphen, 4 with a space.
uint8_t join_text(std::string& buffer, std::string_view test, std::string_view append, bool tight);
// Outcomes: 0 tight, 1 over a removed hyphen, 2 with a space, 3 no wrapped link.
uint8_t link_join(std::string& buffer, std::string_view next, bool tight);
std::string unescape_markdown(std::string_view text);

struct BlockJoin {
  bool ordinary = true;
  uint8_t outcome = 0;
};
BlockJoin join_line_text(std::string& block_text, const std::optional<std::string>& reference,
                         const std::string& line_text, const std::string& append);

struct PendingParagraph {
  std::string text;
  std::string markdown;
  RunList runs;
  uint8_t bold = 0;  // 0 not bold, 1 bold, 2 mixed
  bool italic = false;
  std::optional<Rect> box;
  ProjectedLine last_line;
  bool opens_entry = false;  // opened at a label set flush right (BlockKind::opens_entry)
};

Rect line_box(const ProjectedLine& line);

PendingParagraph paragraph_from_line(const ProjectedLine& line);
PendingParagraph paragraph_from_heading(const std::string& text, std::optional<Rect> box,
                                        const ProjectedLine& line);
void paragraph_append(PendingParagraph& p, const ProjectedLine& line);
// Appends a line that a name in the margin parts from the rest of a word
// broken at the line above, the word joined again and the name before it;
// false, and `p` as it was, where no such name stands. `edge`, where given,
// is where the text of the line above starts past a list item's marker.
bool append_beside_margin_name(PendingParagraph& p, const ProjectedLine& line,
                               std::optional<float> edge = std::nullopt);
// Whether append_beside_margin_name would append the line, `p` untouched.
bool joins_beside_margin_name(const PendingParagraph& p, const ProjectedLine& line,
                              std::optional<float> edge = std::nullopt);
// The word broken at a hyphen at a paragraph's end, where the paragraph is
// cut to set it again after a name: the plain word (`word`, without its
// space), or a link's whose text is that word (`link`).
struct BrokenLink {
  // Whether the paragraph's text holds the link as written (a list item's
  // text is its Markdown); where its text and Markdown end without it.
  bool text_md = false;
  size_t text_end = 0, markdown_end = 0;
};
struct BrokenCut {
  std::optional<std::string> word;
  std::optional<BrokenLink> link;
};
// Where line `i` of `lines` is a macro's or a key's name alone in the
// margin, or a version's or a date's mark set small there (or the first
// of a few stacked there), read between the halves of the word broken at
// the paragraph's end, the line after the names opening with the word's
// rest: the cut that sets the word again. `edge`: where a list item's
// text stands past its mark, the rest opening there.
std::optional<BrokenCut> lone_name_in_broken_word(const PendingParagraph& p,
                                                  const std::vector<ProjectedLine>& lines, size_t i,
                                                  std::optional<float> edge = std::nullopt);
// The same beside a list item's lines, the item's line above ending in a
// whole word and the line after the names going on at its hang (`edge`).
bool lone_name_between_lines(const PendingParagraph& p, const std::vector<ProjectedLine>& lines, size_t i,
                             float edge);
// Sets such a name before the broken word (`cut`, as found above), which
// the rest then joins whole.
void append_lone_margin_name(PendingParagraph& p, const ProjectedLine& name, const BrokenCut& cut);
std::optional<LayoutBlock> paragraph_block(PendingParagraph&& p);
// The same of a paragraph still growing (a row read on line by line), left
// as it is.
std::optional<LayoutBlock> paragraph_block(const PendingParagraph& p);

}  // namespace strata
