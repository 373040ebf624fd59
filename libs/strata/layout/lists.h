// List markers, nesting levels and the hang of list items.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libs/strata/layout/inline_runs.h"
#include "libs/strata/order/projection.h"

namespace strata {

struct ListMarker {
  std::string marker;
  bool ordered = false;
  std::string rest;
};

std::optional<ListMarker> parse_list_marker(std::string_view text);
// The marks of TeX's deeper itemize levels (an en dash, which extraction
// turns into "-", and an asterisk) before a word. They also begin ordinary
// text ("- as said -"), so they start an item only where no sentence is
// left open before them.
std::optional<ListMarker> parse_weak_list_marker(std::string_view text);
// An entry's enumerator that the list markers do not take: a letter or a
// roman numeral before a closing bracket or a stop, or one in brackets, or
// figures in brackets ("(a)", "b)", "ii.", "B.", "(3)"), then its text.
struct Enumerator {
  std::string label;  // as set, "(ii)"
  std::string rest;   // the text after it
  char form = 0;      // '(' for "(a)", ')' for "a)", '.' for "a."
  bool upper = false;
  int letter = 0;  // a letter's place in the alphabet, 1 for "a"; 0 for none
  int roman = 0;   // a roman numeral's value; 0 for none
  int number = 0;  // figures' value; 0 for none
};
std::optional<Enumerator> parse_enumerator(std::string_view text);
// Whether `b` counts on from `a`: the next letter, numeral or number, in
// the same form and case ("h." then "i." as letters, "i." then "ii." as
// numerals).
bool enumerator_follows(const Enumerator& a, const Enumerator& b);
// A contents entry's number before its title: figures, or a capital letter
// first (an appendix's), parted by stops ("3.7.2", "A.1", "B"), then a
// space and a letter. The parts, a letter as its place in the alphabet.
struct EntryNumber {
  std::vector<int> parts;
  bool lettered = false;  // the first part is a letter
};
std::optional<EntryNumber> entry_number(std::string_view text);
// Whether `b` is the entry after `a` in a contents' count: `a`'s first
// subentry ("3.7" then "3.7.1"), its next sibling ("3.7.1" then "3.7.2"),
// or the next entry of a level above ("3.7.8" then "4").
bool entry_number_follows(const EntryNumber& a, const EntryNumber& b);
uint8_t list_level(float indent, float base);
// Where the item's body text begins, in indent units; absent when unknown.
// `slack`, when given, takes how far right of that the text may stand
// where the edge is only known as a bound (0 where it is measured).
std::optional<float> list_hang(const ProjectedLine& line, const ListMarker& marker, float* slack = nullptr);
RunList list_item_runs(const ProjectedLine& line, const ListMarker& marker);

// Table-of-contents page test.
bool is_rotated_line(const std::vector<TextItem>& items);
// A page number's figure: its value (-1 for none) and the zero of its kind
// set in `zero`; a right-to-left script's figures taken where `rtl` holds.
int page_figure_value(char32_t c, bool rtl, char32_t& zero);
// Where the run of page figures of one kind that ends `u` starts
// (u.size() where it ends in none), that kind's zero set in `zero`.
size_t page_figures_start(const std::u32string& u, bool rtl, char32_t& zero);
// A contents entry's page: the number that ends it, in ASCII figures or a
// left-to-right script's own; a right-to-left script's too where
// `rtl_figures` holds (a page read as a whole as contents).
std::optional<int32_t> toc_entry_page(std::string_view text, bool rtl_figures = false);
bool is_roman_toc_entry(std::string_view text);
bool is_toc_page(const std::vector<ProjectedLine>& lines);
// Whether a line ends in an index's list of references, after a comma
// ("bridge, 5, 12") or a dot leader ("\bridge . . . 5, 12").
bool ends_in_reference_list(std::string_view text);
// Whether a line is an index's entry: it ends in its page references, after
// a comma ("bridge, 5, 12") or a leader, or is a leader-set index's line
// (see leader_index_line).
bool is_index_entry_line(std::string_view text);
// Whether most of a page's lines, a dozen or more, end in their page
// references ("bridge, 5, 12, 75"): an index's entries.
bool is_index_page(const std::vector<ProjectedLine>& lines);
// Whether a region's lines are the doc package's index entries though the
// page is mostly something else (an index starting under a listing): four
// lines or more, most of them entries with a leader or references, a
// third opening with a command's name.
bool is_command_index_region(const std::vector<ProjectedLine>& lines);

}  // namespace strata
