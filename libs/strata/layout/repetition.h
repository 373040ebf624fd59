// Running headers and footers repeated across pages, and isolated page
// furniture at the top or bottom edge of one page.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/strata/order/projection.h"

namespace strata {

// Host names of the DOI resolver that mark boilerplate lines.
struct BoilerplateSettings {
  std::vector<std::string> doi_hosts{"doi.org/", "dx.doi.org/"};
};

std::string repeat_key(std::string_view text);
// A line that names whose work the page holds ("Author: ...", "Source:
// ..."): the document's own text wherever it stands, never furniture.
bool is_credit_line(std::string_view text);
bool is_boilerplate_line(std::string_view text, const BoilerplateSettings& settings = {});
std::set<std::string> find_running_texts(const std::vector<ProjectedPage>& pages);
// A page of a dozen lines of text at most: a title page's few lines.
bool holds_few_lines(const ProjectedPage& page);
// Whether a line names a copyright: the sign, the word, "all rights
// reserved".
bool names_copyright(std::string_view text);
// A title page's foot (its copyright, an address, a date) is kept as the
// page's text unless `title_foot_is_text` is false; so is a copyright over
// the folio that closes the document's `last_page`, or with no folio where
// that page is the `one_page_document`'s only one.
std::set<size_t> find_furniture_lines(const ProjectedPage& page, float body_size,
                                      const BoilerplateSettings& settings = {},
                                      bool title_foot_is_text = true, bool last_page = false,
                                      bool one_page_document = false);
// Per page, the isolated edge lines that carry the page's printed number
// beside a text (running heads that alternate between even and odd pages,
// or appear on one page only): the numbers of two following pages must
// step like the pages do.
std::vector<std::set<size_t>> numbered_running_lines(const std::vector<ProjectedPage>& pages,
                                                     float body_size);
// Per page, the isolated edge lines, no larger than the body text, that
// repeat a heading of the document inside them: running heads that change
// with the chapter ("Chapter 1: Foundations").
std::vector<std::set<size_t>> heading_running_lines(const std::vector<ProjectedPage>& pages, float body_size);
// The same three, a page at a time: `add` each page in order, then `finish`.
// A 64-bit digest of a text, for tallies that count texts over a long
// document without holding each one.
uint64_t text_digest(std::string_view text);

class RunningTextTally {
 public:
  void add(const ProjectedPage& page);
  std::set<std::string> finish() const;
  // Those of `running` that stand on the first page and, wherever they
  // stand, on half the pages or fewer: a block set on the first page and
  // again further on (a CV's contact lines over its cover letter) is not
  // a head every page carries.
  std::set<std::string> first_page_few(const std::set<std::string>& running) const;

 private:
  // An edge band's text by digest, and per height it stood at: the pages
  // it stood there on so far (a page counts once) and, once seen on a
  // second page, the text itself. A head or foot keeps its place from page
  // to page; a line of a paragraph that comes back moves with the text.
  // Its fields are laid out so that it packs small: a long document holds
  // one for each text of its edge bands.
  struct Seen {
    uint32_t pages = 0;
    uint32_t last_page = 0;
    // The first page it stood on.
    uint32_t first_page = 0;
    // The pages it stood on by the parity of their number: a two-sided
    // book's even and odd pages carry heads of their own.
    uint32_t by_parity[2] = {0, 0};
    float y = 0;
    // The whole text of the first page it stood on, and (`copies`) whether
    // every page since held that same text: a page printed again (a
    // specimen in other colours) repeats its edge lines as it repeats
    // everything else.
    uint64_t page_text = 0;
    // The pages it stood on that held the first one's text again: a sheet
    // printed again, and once more in another layout, counts its copies as
    // one page.
    uint32_t same_page = 0;
    // The line's own text where it first stood, and (`varies`) whether it
    // came back with other figures (a page number, a date; a calendar's
    // days).
    uint64_t text = 0;
    // The text of the line next to it inwards, clear of the band, and
    // (`same_inward`) whether every page it stood on had that same line
    // there: a head parts from text that changes from page to page; a block
    // of the page's own text that a page sets again in another layout (a
    // CV in a second design) runs on into the same lines, figures and all.
    uint64_t inward = 0;
    // Keys set small over a line on every page it stood on (`rides`), and
    // the key of the line where it first stood, the same line on each page
    // or not (`same_ridden`).
    uint64_t ridden = 0;
    // The heading right over a top line, and (`under_heading`) whether one
    // stood over it on every page, (`same_heading`) the same one each time:
    // a line that opens each of a few sections under their headings (a bug
    // report's "Fixed by: ...") is their text, though it comes back at one
    // height; a head stands over the text, under no heading that changes.
    uint64_t heading_over = 0;
    bool under_heading = true, same_heading = true;
    bool copies = true;
    // Whether it was ever set larger than its page's text: a heading, not
    // a head, though it comes back at a page's top.
    bool larger = false;
    // Whether it was set well above the size most of its page's letters
    // are set at on every page it stood on: a heading that comes back.
    bool heading = true;
    // Whether every page it stood on was wider than tall: a slide.
    bool wide = true;
    bool varies = false;
    bool same_inward = true;
    // Whether it reads as a line of prose, a sentence's words most of them
    // set lower-case: a page's own paragraph set again on a few pages (a
    // specimen's sample text), not a head, unless it stands on most pages.
    bool prose = false;
    bool rides = true, same_ridden = true;
  };
  void see(int band, const std::string& key, uint64_t text, uint32_t page, float y, float height,
           uint64_t page_text, bool larger, bool heading, bool wide, uint64_t inward, bool prose,
           uint64_t ridden, uint64_t heading_over);
  size_t pages_ = 0;
  size_t pages_by_parity_[2] = {0, 0};
  // The document's first page, the last of the pages of few lines it opens
  // with (its title pages), and whether a fuller page came after them.
  uint32_t first_page_ = 0, title_pages_end_ = 0;
  bool in_title_pages_ = true, past_title_pages_ = false;
  std::unordered_map<uint64_t, std::vector<Seen>> seen_[2];
  // The text of each line that came back or stood on the first three
  // pages, by digest.
  std::unordered_map<uint64_t, std::string> texts_[2];
};
class NumberedHeadTally {
 public:
  void add(const ProjectedPage& page, float body_size);
  // Per page, the lines taken for heads; `folios` gets, per page, the
  // centred folio (line, item) of each line kept for the words beside it.
  std::vector<std::set<size_t>> finish(
      std::vector<std::vector<std::pair<size_t, size_t>>>* folios = nullptr) const;

 private:
  struct Numbered {
    size_t line;
    int number;
    std::string key;  // the text, digits aside
    bool note;        // reads as a note: a sentence, or text going on beyond it
    float y = 0;
    bool top = false;  // in the page's upper half
    bool in_list = false;  // the next line inwards carries the number before or after
    // The number at the line's end where it opens with one too (a section's
    // number before its title, the folio after it), or -1.
    int end = -1;
    // Set larger than the body text: it counts by its end's number only,
    // or, set only a step larger, beside its own words again.
    bool larger = false;
    bool step_larger = false;
    // Its number a folio centred on the page, its words set apart beside it.
    bool beside_centred_folio = false;
    size_t folio_item = 0;  // that folio's item in the line
  };
  // Per page: its number, and its edge lines with the number each carries.
  std::vector<std::pair<uint32_t, std::vector<Numbered>>> pages_;
};
class HeadingHeadTally {
 public:
  void add(const ProjectedPage& page, float body_size);
  std::vector<std::set<size_t>> finish() const;

 private:
  // Each heading's key, with the first page (by the tally's count) it is
  // set on.
  std::map<std::string, size_t> titles_;
  // One a line at a page's edge over the whole document: its fields are
  // laid out so that it packs small.
  struct Edge {
    std::string key;
    // The keys of the line's parts set apart by white wider than two ems (a
    // book's title at the left, the chapter's at the right); empty for a
    // line in one part.
    std::vector<std::string> parts;
    size_t line = 0;
    float y = 0;
    float em = 0;  // the body text's size
    float size = 0;  // the line's own
    // The figures it carries where a folio stands (its start, its end, or
    // the whole line): two at most, held in place.
    std::array<int, 2> numbers{};
    uint8_t number_count = 0;
    bool top = false;    // in the page's upper half
    bool folio = false;  // carries a page number, or is one
    bool first = false;  // in the upper half with no text above it
    // An entry of a contents page, its page number at its end.
    bool contents_entry = false;
    // A line of figures alone stands beyond it, nearer the page's edge:
    // the page's folio, its own figure something else.
    bool folio_beyond = false;
    std::span<const int> figures() const { return {numbers.data(), number_count}; }
  };
  std::vector<std::vector<Edge>> edges_;  // per page: edge lines and their keys
  std::vector<uint32_t> page_numbers_;    // per page: its place in the document
  // Per page: the top of its highest line that is no edge line (infinite
  // where it has none), where the page's text begins.
  std::vector<float> text_tops_;
  // Per page: the key of the heading its text ends with, nothing but edge
  // lines under it (empty where the text ends otherwise).
  std::vector<std::string> closing_titles_;
  bool contents_before_ = false;  // the page added last is a contents page
};

// A slide's page count ("4/21"), set at one place on most pages with one
// total after the slash and its number changing: the page's furniture,
// though it stands beside the text's lines, away from the page's edges.
// `finish` gives, per page, the count's line and item.
class PageCountTally {
 public:
  void add(const ProjectedPage& page);
  std::vector<std::vector<std::pair<size_t, size_t>>> finish() const;

 private:
  struct Count {
    size_t line, item;
    long number, total;
    float cx, y, width, height;
  };
  std::vector<std::vector<Count>> pages_;
};

// Positions (in the page's line list) of the lines to keep. The page's
// notes, under the short rule that sets them apart (found among `graphics`),
// are kept though their text repeats.
std::vector<size_t> drop_running_lines(const std::vector<ProjectedLine>& lines, float page_height,
                                       const std::set<std::string>& running_texts,
                                       const std::set<size_t>& furniture_lines, float page_width = 0,
                                       const std::vector<GraphicElement>& graphics = {});
std::vector<size_t> drop_running_lines(const ProjectedPage& page, const std::set<std::string>& running_texts,
                                       const std::set<size_t>& furniture_lines);
// The running texts that a two-page document's first page keeps: those of
// an edge band where three lines or more repeat (a letter's letterhead, the
// sender's address at its foot). A head or foot is a line or two; a block
// of lines set again on the second page is the letter's own text once. A
// longer document's first page keeps such a block too where it stands on
// half the pages or fewer.
std::set<std::string> first_page_letterhead(const ProjectedPage& page,
                                            const std::set<std::string>& running_texts);

// The running foot lines of the first page that make a sentence asking the
// reader to write to an address ("Bugs, feature requests and comments
// shall be mailed to <...>."): the document's word on where to write, kept
// once though every page repeats it.
std::set<std::string> first_page_mail_request(const ProjectedPage& page,
                                              const std::set<std::string>& running_texts);

// Flags of drawn horizontal rules that belong to a regular family of rules.
std::vector<bool> rule_lattice_flags(const std::vector<GraphicElement>& elements);

}  // namespace strata
