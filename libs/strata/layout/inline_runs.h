// Styled inline runs of block text: building them from a line's items,
// editing run lists as lines are joined, and writing them as Markdown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/strata/order/page_model.h"

namespace strata {

struct ProjectedLine;

struct Style {
  bool bold = false, italic = false, code = false, strikethrough = false;
  bool operator==(const Style&) const = default;
  bool any() const { return bold || italic || code || strikethrough; }
};

struct StyledText {
  std::string text;
  Style style;
  bool escape = true;
};

struct InlineRun {
  std::optional<std::string> link;  // set: a link run
  std::vector<StyledText> parts;    // a text run holds exactly one
  static InlineRun text_run(std::string text, Style style, bool escape) {
    InlineRun r;
    r.parts.push_back(StyledText{std::move(text), style, escape});
    return r;
  }
  bool is_link() const { return link.has_value(); }
  bool plain() const { return !link && parts.size() == 1 && !parts[0].style.any(); }
};

using RunList = std::vector<InlineRun>;

struct StylePiece {
  std::optional<std::string> link;
  std::string text;
  const TextItem* piece = nullptr;
  const TextItem* owner = nullptr;
  Style style;
  bool starts_item = false;
};

// Line style: absent when mixed.
std::vector<StylePiece> style_pieces(const ProjectedLine& line);
// Bold throughout, but for an icon opening it: an icon's face has no bold
// weight, and a title opening with one is still a bold title.
bool all_bold(const ProjectedLine& line);
// The same, for a line's pieces already taken.
bool all_bold(const std::vector<StylePiece>& pieces);
// Bold but for code set in it ("1 Why do \matrix, \pmatrix stop": a
// heading's command names keep their typewriter face), the bold text most of
// the line.
bool bold_but_code(const ProjectedLine& line);
// Bold, a word or more in the EC fonts' bold small capitals among it
// (SFXC, ECXC: "\textsc{html}" in a bold title), whose short names say
// nothing of their weight.
bool bold_with_bold_small_capitals(const ProjectedLine& line);
// Bold but for code words and a word or two in another face (a package's
// name in sans type inside a bold head): three bold letters to one other.
bool mostly_bold(const ProjectedLine& line);
// The share of a line's characters set in a typewriter face. A line of
// prose quoting a long address in typewriter is still prose. Measured from
// `from_x` on where given (a row's value beside its label), the pieces
// before it left out; `code_before`, where given, is set when one of them
// is code.
double code_share(const ProjectedLine& line, std::optional<float> from_x = std::nullopt,
                  bool* code_before = nullptr);
// Whether a line's text after its listing number reads as code set in the
// text's face, not typewriter: a mark of code in it (a command's
// backslash, a brace, a comment's percent, an equals sign) and, before any
// comment, no four words of letters in a row, as a sentence with a command
// in it has (prose whose lines are numbered). Without `marked`, the words
// alone tell: the rest of such a line broken off it.
bool code_in_text_face(std::string_view rest, bool marked = true);
// Whether a line's number `num` is smaller than most of the line's other
// characters, as a listing's numbers are beside their code.
bool number_smaller_than_most(const ProjectedLine& line, const TextItem& num);
// Whether a line number may be a listing's: a listing counts from one,
// never from "0120" (a chart's code points).
inline bool no_leading_zero(std::string_view digits) { return digits.size() == 1 || digits[0] != '0'; }
// Whether a line opening with its number `digits`, set smaller than the
// rest (number_smaller_than_most), is a listing's in the text's face: the
// number with no leading zero, the rest reading as code (code_in_text_face).
bool listing_line_in_text_face(const ProjectedLine& line, std::string_view digits);
std::optional<Style> line_style(const ProjectedLine& line);
// Bold state of a line: 0 not bold, 1 bold, 2 mixed.
uint8_t line_bold_state(const ProjectedLine& line);
bool line_italic(const ProjectedLine& line);

RunList line_runs(const ProjectedLine& line);
RunList single_run(std::string text, Style style, bool escape);

void push_run(RunList& list, InlineRun run);
void append_runs(RunList& list, RunList later);
void append_space(RunList& list);
void drop_last_char(RunList& list);
// How many of the first `n` runs are left once the white plain runs ending
// them are trimmed away, as trim_runs_end trims.
size_t runs_kept_by_trim_end(const RunList& list, size_t n);
void trim_runs_end(RunList& list);
void trim_runs_start(RunList& list);
std::optional<RunList> cut_runs_front(RunList list, size_t n);
void flatten_link_run(InlineRun& run);
void append_runs_by_outcome(RunList& list, uint8_t outcome, RunList later);
void join_link_runs(RunList& list, uint8_t outcome, RunList later, const std::string& joined);

std::string runs_markdown(const RunList& list);
std::string run_markdown(const InlineRun& run);
std::string text_markdown(const StyledText& t);
std::string escape_markdown(std::string_view text);
std::optional<size_t> rendered_offset(const StyledText& s, size_t n);

float char_width(char32_t c);
float text_width(std::string_view s);

// Appends `later` to `earlier` across a region seam: one space, or tight over
// a removed hyphen (or, with keep_last, tight after a dash that stays).
void join_runs(RunList& earlier, bool tight, RunList later, bool keep_last = false);

}  // namespace strata
