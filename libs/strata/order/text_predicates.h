// Character and item tests shared by reading order and layout.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/strata/order/page_model.h"

namespace strata {

// How many runs of `letters` letters or more `text` holds: its words, a
// code's letters ("xE0") too short to count.
size_t count_letter_runs(std::string_view text, size_t letters);
// The most letters `text` holds in a row: a run of four is a word, of two
// a label's.
size_t longest_letter_run(std::string_view text);
// A front matter's folio: a number in lower-case Roman numerals up to
// "xxxix" ("i", "xiv"), read the usual way (no more than three of a kind in
// a row, a smaller one before a larger only as in "iv" and "ix"). A lone
// "l" or "c" is more often a label than a folio.
bool lower_roman_folio(std::string_view t);

// Whether `c` is set a full em wide in CJK text: ideographs, kana, CJK
// and full-width punctuation, the em dash and the horizontal bar. Inline:
// extraction asks it of every glyph.
inline bool is_cjk_wide(char32_t c) {
  return c == 0x2014 || c == 0x2015 || (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
         (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF60) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2EE5F) || (c >= 0x2F800 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x323AF);
}
bool is_cjk_letter(char32_t c);
// Whether `c` is a full-width stop, comma, colon or closing bracket: the
// marks whose glyph sits at the left of its em, the white at its right
// dropped at a line's end.
bool is_cjk_closing_mark(char32_t c);
// Whether `text` is Chinese or Japanese alone: full-width characters and
// spaces, one ideograph or kana at least.
bool ideographs_only(std::string_view text);
// Whether `c` is a Hangul syllable or jamo.
bool is_hangul(char32_t c);
// Whether `c` is a Hangul vowel or final jamo, which go on the syllable
// before them and cannot open one.
bool is_trailing_jamo(char32_t c);
// What a word set letter-spaced, syllable by syllable, may be ("차 례" for
// 차례, "이 제 야"): from `least` to `most` parts, each one syllable. A
// syllable is a precomposed Hangul one, or with `ideographs` any Hangul
// letter or CJK letter too; with `marks` a part may hold signs beside its
// syllable ("야."), never a second letter.
struct SyllableSpacing {
  size_t least = 2, most = SIZE_MAX;
  bool ideographs = false, marks = false;
};
// Whether `t` is such syllables, a single space between each two, no white
// before the first or after the last.
bool spaced_syllables(std::string_view t, const SyllableSpacing& limits);
// Whether `c` is of the Mathematical Alphanumeric Symbols block (U+1D400 to
// U+1D7FF): a math font's letters and digits, 𝑥 and 𝐀.
bool is_math_letter(char32_t c);
// Whether `c` is a big operator: a sum (a double-struck one too), a
// product, an integral, a big union or intersection, a big circled or
// logical operator.
bool is_big_operator(char32_t c);
// Whether `t` holds a big operator.
bool holds_big_operator(std::string_view t);
// Whether `t` is what a big operator's limit reads alone: one to three
// letters, figures or signs ("0", "n", "k=1", "∞"), no glyph of a face.
bool is_limit_text(std::string_view t);
// Whether `text` is a short list of equation or page numbers ("3.1–3.3",
// "2.1, 6"), no table's measured values ("1.420").
bool number_list_text(std::string_view text);
// Whether `t` is a reference set after an entry's words, flush right (a
// log's section and the class of its change, "§532, 537 M"): a few
// figures, marks and capitals, no word in lower case, not figures alone.
bool is_reference_tag(std::string_view t);
// What a pair of square brackets holds where they hold the whole of `t`
// but the white around it ("[12]", "[Knu+92]"): one character or more, at
// most `most`.
std::optional<std::string_view> bracketed(std::string_view t, size_t most = std::string_view::npos);
// Whether `t` opens with a docstrip guard's angle bracket ("⟨*class⟩"),
// the mathematical one or the older one some fonts map it to.
bool opens_guard(std::string_view t);
// Whether `t` ends with a guard's closing angle bracket, either one.
bool closes_guard(std::string_view t);
// Whether `t` is a list's bullet alone: a round or square one, filled or
// hollow, or a triangular one.
bool is_bullet_mark(std::string_view t);
// The same, of one character.
bool is_bullet_char(char32_t c);
// Trims and collapses inner whitespace to one space, or one U+3000 between CJK
// letters when the run held one.
std::string heading_text_normalise(std::string_view text);

struct ItemStyle {
  bool bold = false, italic = false, code = false;
  bool operator==(const ItemStyle&) const = default;
};
ItemStyle item_style(const TextItem& item);
// A row of a chart of symbols beside the commands that set them
// ("α \alpha   ξ, Ξ \xi, \Xi"): the row's runs, left to right, in pairs
// of a short symbol in a text or math face and its short command in a
// typewriter face after it. The commands start a quad after their
// symbols, wherever those end, so only the symbols' starts stand in
// columns. None where the row is not such pairs.
struct CommandPair {
  float symbol_x = 0;
  std::string symbol, command;
};
std::optional<std::vector<CommandPair>> command_pair_row(const std::vector<const TextItem*>& row);
// The rows from `from` on, short of `end`, that read as such pairs, up to
// the first that does not or that `joins` (asked of each row after the
// first) parts from the one above; `runs_of` gives a row's runs.
std::vector<std::vector<CommandPair>> command_pair_rows(
    size_t from, size_t end, const std::function<void(size_t, std::vector<const TextItem*>&)>& runs_of,
    const std::function<bool(size_t)>& joins = {});
// Rows of such pairs, their symbols flush at the same places in every
// row: a chart, however its commands' lengths vary.
bool command_pair_chart(const std::vector<std::vector<CommandPair>>& rows, size_t least_rows);
// A row's symbols each flush with the pair above it in the fullest row
// (`full`), no pair beyond that row's.
bool command_pairs_under(const std::vector<CommandPair>& row, const std::vector<CommandPair>& full);
// Whether an item is set in a math italic (CMMI10, LMMathItalic10-Regular):
// its letters are a formula's, never emphasis.
bool math_italic(const TextItem& item);
// How much of `parts` `measure` counts (its letters, its characters), in
// all and in typewriter type.
struct TypewriterShare {
  size_t code = 0, all = 0;
};
TypewriterShare typewriter_share(const std::vector<TextItem>& parts, size_t (*measure)(std::string_view));
// A run in typewriter type, or glued from pieces most of whose letters are:
// a line of commands whose backslashes a listing draws from a symbol face
// opens with a piece in that face.
bool mostly_typewriter(const TextItem& item);
// A run not in typewriter type, or one that goes on in another face with
// words after a typewriter start: the prose of a line that opens with a
// command's name ("\foo is the command that ...").
bool holds_prose(const TextItem& item);
// A run's words, split at its spaces, and where each stands: the letters
// of each style span share its width evenly (a typewriter span's exactly,
// a text face's near enough). A word a span break runs through, no white
// at the break, is one.
struct PlacedWord {
  std::string text;
  float x0 = 0, x1 = 0;
};
std::vector<PlacedWord> placed_words(const TextItem& item);
// Whether `c` may open a listing's line touching its line number ("226}"):
// a brace, a bracket or a command, no letter or figure of a word.
bool opens_code_touching(char c);
// Separator between two neighbouring items of a line: U+0020 or U+3000.
char32_t gap_separator(const TextItem& a, const TextItem& b);
// Whether `mark` is a note's raised number before the text `next` that
// follows it: a note's number (`is_note_number`), smaller, and standing
// above its baseline.
bool is_note_mark(const TextItem& mark, const TextItem& next);
// Whether `mark` is a right-to-left note's number in its own figures
// (Persian or Arabic-Indic), raised at the end of `word`, the note's first
// word as read, set right to left. How near the two stand is the caller's.
bool rtl_note_mark(const TextItem& mark, const TextItem& word);
// Whether `mark` is set as a note's mark before `next`: smaller, and
// standing above its baseline.
bool raised_before(const TextItem& mark, const TextItem& next);
// Whether `text` opens with a note's number in superscript figures, then a
// space and the note's text: OpenType faces set a note's number from the
// font's own superscript digits, which map to "¹", "²", "⁷" ("⁸ https://...").
bool opens_with_superscript_number(std::string_view text);
// Whether `t` is a displayed formula's number: "(3)", "(2.1a)".
bool is_equation_number(std::string_view t);
// Whether a line of an index column ends in its page references
// ("\cite, 75, 78", "多行公式, 46–47", "RotZ, 15, 19f").
bool ends_in_page_references(std::string_view t);
// The doc package's mark before a code line's number in its index
// ("\\cs_new:Npn . . . ℓ-320, ℓ-323"): the predicates on references read
// the number it marks as any other reference, the mark left out.
inline constexpr std::string_view kLineMark = "\xE2\x84\x93-";
// Whether `t` holds such a mark before a figure, or file keys
// (without_file_keys).
bool holds_line_marks(std::string_view t);
// `t` without the marks or the keys before figures.
std::string without_line_marks(std::string_view t);
// The doc package's key before a code line's number when it indexes
// several files ("\\@elt . . . c2039, c2041, aa523, E631"): one or two
// letters of one case opening a word, the figures straight after, taken
// for keys only where the text reads as references (after a leader, or a
// list of them). `t` with the keys left out, for the predicates on
// references to read the numbers; `t` as it stands if it holds none.
std::string without_file_keys(std::string_view t);
// Whether `t` is references alone, some or all of them keyed so, one
// keyed reference alone ("c2070,") among them.
bool keyed_references_text(std::string_view t);
// Whether a line of an index set with dot leaders (the doc package's) is an
// entry's: its references after the leader ("\comp . . . . 10", ". . 24, 89,")
// or after a command's name too long to leave the leader room, the
// references it wraps onto ("107, 110, 134, 140"), or the leader alone.
bool leader_index_line(std::string_view t);
// Whether `t` is page references alone and holds a figure: figures, commas,
// spaces and en-dash ranges ("59, 60", "187–210"), and the bytes of `also`
// besides (a leader's dots, hyphens). `comma`, if given, says whether one
// stood in it.
bool page_references_text(std::string_view t, std::string_view also, bool* comma = nullptr);
// Whether an index entry's line leaves the rest of its references to the
// next line: it ends after a reference's comma ("\RV@glade . . . 44, 53,"),
// inside a range ("15–"), in its leader ("\RV@copse . . . . .") or is a
// command's name alone, or with the comma before its references
// ("\setsecheadnumberingstyle,").
bool index_entry_open(std::string_view t);
// Whether `t` is an entry's references alone, the end of a leader before
// them aside (". 12, 31, 60", "340, 379, 418", "7"): one number or a list
// of them after commas.
bool index_references_rest(std::string_view t);
// Whether an index entry's text ends on whole references after a leader's
// dots or a command's name too long for one, none broken off after a comma
// or a dash ("article . . . 20, 39, 56", or "\false@sw 350, 481," wrapped
// onto "1028, 1148"), the leader's dots spaced or run together ("boxed
// ...... 137"): nothing of the entry is left for the next line.
bool ends_in_whole_references(std::string_view t);
// Whether `t` is an entry led to its references: a name, a dot leader of
// three dots or more, run together or spaced ("seal ........i, 1",
// "fox . . . . iii"), then only references, figures, ranges or roman
// folios parted by commas.
bool led_to_references(std::string_view t);
// Where an index entry's dot leader opens in `t`, its dots spaced or run
// together; npos with none.
size_t index_leader_start(std::string_view t);
// Whether a line's piece `t` closes an index entry: its leader's dots (in
// `t`, or ending `before`, the piece before it on the line) run to page
// references, nothing after them.
bool closes_led_entry(std::string_view t, std::string_view before);
// Whether `rest`, after a break (a column's foot, a region's or a page's
// end), goes on the index entry whose line `entry` it follows: `entry` an
// entry's line left open ("hyperref (package), xxv, 107,", "\RV@copse . . .")
// and `rest` its references alone. `index`: both sides are known to be an
// index's; else `entry` must be like an entry's line too, not a sentence's
// that ends after a figure. With the line before not known (a page's top
// seen by itself), a list of references ("243, 255, 360") is a rest; a lone
// figure is as likely the page's number.
bool index_entry_runs_on(std::optional<std::string_view> entry, std::string_view rest, bool index = false);
// Whether `t`, spaces aside, is one capital letter alone ("D").
bool lone_capital(std::string_view t);
// Whether `head` is an index's letter group head ("D") over `next`, the
// group's first entry, which opens with that letter ("dado rail 4").
bool letter_group_head(std::string_view head, std::string_view next);
// A woven program's index entry: the term, a colon, and the numbers of the
// sections that use it, each a star after it where a change file changed
// that section, the list closed by a stop ("buf size: 14, 17*, 42."), or
// left open by a comma where it wraps onto the next line.
bool woven_index_entry(std::string_view text);
// `t` without a trailing en dash or hyphen (a range broken over two lines,
// "110–") or comma (a list broken after one), and the white before it.
std::string_view without_broken_end(std::string_view t);
// Whether an index's line ends in its references: after a list of them
// ("\cite, 75, 78"), after a leader ("\comp . . . . 10"), after the name
// itself ("\EP@option@soundaux 153", "\sin 6, 8"), or is references alone.
bool entry_with_references(std::string_view t);
// The line opens with a letter standing alone before another glyph
// ("A A 65"), as a glyph table's rows do and an index's terms and lines do
// not ("aardvark 5", "環境 87", "a package that ... 2").
bool opens_with_lone_letter(std::string_view t);

// Whether `text` opens with a caption's label and its number: "Figure 3",
// "Table IV", "Fig.(3)".
bool is_caption_label(std::string_view text);

// Whether `text` opens as a float's caption does: its label, its number and
// a colon or a stop after it ("Figure 33: A short caption", "Table 2.1.
// Sizes"), as a sentence naming a figure ("Figure 3 shows") does not.
bool opens_numbered_caption(std::string_view text);

// Whether `text` ends a sentence: a full stop, a question or an exclamation
// mark, closing quotes and brackets after it aside ("yes.\"", "(see it.)").
bool ends_sentence(std::string_view text);
// Text of one word, no white inside it once trimmed ("xkcdMus-", "paper,").
bool one_word(std::string_view text);
// A line ending in a lower-case letter and a hyphen: a word broken over it.
// With `any_letter`, a letter of either case or any script before the
// hyphen will do (a name with capitals inside, "xkcdDark-").
bool ends_in_broken_word(std::string_view text, bool any_letter = false);
// Whether line `b` goes on with a word broken at the end of line `a`
// ("rectangu-" over "lar path"): `a` ends on a lower-case letter and the
// hyphen, and `b` opens in lower case right under it, in its size, at the
// lines' spacing. Where `b` starts is the caller's to weigh.
bool goes_on_broken_word(const TextItem& a, const TextItem& b);
// The same for a name with capitals inside ("xkcdDarkOliveGreen"), which
// TeX breaks between any two of its letters: `a` ends on a letter of
// either case and the hyphen ("xkcdO-" over "rangishBrown"), and `b` may
// open with a capital ("xkcdDark-" over "OliveGreen"). Only where `b`
// stands as a label's rest (centred under a one-word label) is this asked.
bool goes_on_broken_label(const TextItem& a, const TextItem& b);
// Whether `b`, a line under `a`, is set centred under it: their middles
// within a quarter of `a`'s height (a centred label's second line).
bool centred_under(const TextItem& a, const TextItem& b);

}  // namespace strata
