// The Markdown layout of a page, and of a whole document's projected pages.
#pragma once

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "libs/strata/layout/classify.h"
#include "libs/strata/layout/layout_block.h"
#include "libs/strata/layout/render.h"
#include "libs/strata/layout/repetition.h"
#include "libs/strata/layout/tables.h"
#include "libs/strata/layout/word_forms.h"
#include "libs/strata/order/projection.h"

namespace strata {

struct CrossRegionMerge {
  std::vector<uint16_t> path_prefix;
  std::vector<TableRegion> tables;
};

// Fuses side-by-side regions that form one table; at most twelve merges.
// `figures`: the page's drawings, whose labels beside a listing are no
// table's column. `column_rules`: the page's upright rules outside ruled
// grids; one drawn down the white between two sides parts them as columns.
// `frames`: the boxes of a drawing of framed boxes (`drawn_node_boxes`); a
// region wholly in one that the other does not reach into is no column of
// its table. `rules`: the page's thin rules, a typeset table's between them.
std::vector<CrossRegionMerge> cross_region_merge(std::vector<ProjectedLine>& lines,
                                                 const std::vector<Rect>& figures = {},
                                                 const std::vector<Rect>& column_rules = {},
                                                 const std::vector<Rect>& frames = {},
                                                 const std::vector<ThinRule>& rules = {});
bool is_prose_side(const std::vector<const ProjectedLine*>& lines, float left_x, float right_x);
std::pair<float, float> fill_ratios(const std::vector<const ProjectedLine*>& lines, float left_x,
                                    float right_x);
float median_value(std::vector<float> values);
// Whether the lines of one region, a piece of the ruled table `whole` that
// runs over several, read as a table of their own. `holds_its_rows`: the
// table holds every line of the page level with its rows. `uprights`: the
// grid's column rules, left to right, where known.
bool piece_reads_apart(const std::vector<ProjectedLine>& piece, const BlockKind& whole, bool holds_its_rows,
                       const std::vector<float>& uprights = {});

std::vector<OutlineEntry> page_outline_filter(const std::vector<OutlineEntry>& outline, uint32_t page_number);

// Drops the one-dot leaders of a page's index entries where its other
// leaders run several dots (a step of layout_page): before pages of three
// figures or more, or of any on a page read as an index.
void drop_one_dot_leaders(std::vector<LayoutBlock>& blocks, bool index_page = false);

// Marks the page's lines that stand in its grids of rules (`in_grid`).
std::vector<LayoutBlock> layout_page(ProjectedPage& page, const std::vector<SizeLevel>& size_table,
                                     const std::set<std::string>& running_texts,
                                     const std::vector<OutlineEntry>& outline, bool images,
                                     const std::set<size_t>& furniture_lines, float body_size = 0,
                                     float contents_run_on = 0);

// Document-level layout: body size, heading sizes, running texts and page
// furniture, then each page's blocks and Markdown (stored in the pages).
float document_body_size(const std::vector<ProjectedPage>& pages);
std::vector<SizeLevel> font_size_heading_table(const std::vector<ProjectedPage>& pages, float body_size);
std::string layout_document(std::vector<ProjectedPage>& pages, const std::vector<OutlineEntry>& outline,
                            bool images);

// What the document-wide steps decide before any page is laid out.
struct DocumentLayoutPlan {
  float body = 0;
  std::vector<SizeLevel> table;
  std::set<std::string> running;
  // Those of `running` on the first page and on half the pages or fewer.
  std::set<std::string> running_first_few;
  std::vector<std::set<size_t>> edge_lines;  // per page: running heads found by number or heading
  // Per page: a slide's count, as its line and the item in it.
  std::vector<std::vector<std::pair<size_t, size_t>>> page_counts;
  size_t page_count = 0;
  // Whether the document has one page, where known: the pages laid out may
  // be a range of it.
  std::optional<bool> one_page_document;
  std::shared_ptr<const WordForms> forms;  // how the document spells words broken at a hyphen
  // Per page: where the entries of the contents the page before it holds,
  // carried over with no title of their own, end on it (their last line's
  // foot); 0 where it opens with none.
  std::vector<float> contents_run_on;
  // The keys of the title page's foot lines that other pages repeat: a
  // running foot, no text of the title page's own.
  std::set<std::string> title_foot_repeated;
  // The keys of the lines naming a copyright on the pages before the last:
  // the last page's copyright that one of them repeats is a running foot,
  // no closing words.
  std::set<std::string> copyrights_before_last;
};
DocumentLayoutPlan plan_document_layout(const std::vector<ProjectedPage>& pages);

// The body size and heading sizes a page at a time: `add` each page in
// order, then `finish`.
class BodySizeTally {
 public:
  void add(const ProjectedPage& page);
  float finish() const;

 private:
  std::map<uint32_t, std::pair<float, double>> votes_;  // size key -> size, characters
  // Size key -> size, letters and figures of the lines not in typewriter type.
  std::map<uint32_t, std::pair<float, double>> prose_votes_;
  // Size key -> size, characters of the lines inside a drawing.
  std::map<uint32_t, std::pair<float, double>> drawn_votes_;
  // Letters and figures of every line, and of the prose's, a kanji or kana
  // counted twice.
  double letters_ = 0;
  double wide_prose_ = 0;
};
class HeadingSizeTally {
 public:
  HeadingSizeTally(float body_size, size_t page_count) : body_(body_size), page_count_(page_count) {}
  void add(const ProjectedPage& page, bool first_page);
  std::vector<SizeLevel> finish() const;

 private:
  // A line large enough to rank a heading, as the ranking reads it.
  struct Line {
    uint64_t key = 0;  // digest of the repeat key: a long book's lines stay small
    float size = 0;
    uint32_t chars = 0, letters = 0;
    bool bold = false, owned = false, byline_breaker = false;
    bool subsection_number = false;  // opens with "2.1 " and words follow
    // Opens with a note's large "!" glued to its words, the run read at
    // the sign's size: a note, no heading, bold or not.
    bool sign_note = false;
    // Such a note in regular type, its sign bold: the sign weighs as a
    // bold line would, its words telling nothing of the size's weight.
    bool bold_sign = false;
  };
  float body_;
  size_t page_count_;
  std::unordered_map<uint64_t, size_t> repeats_;  // by digest of the repeat key
  // Digests of the pages' texts: a sheet printed again repeats nothing.
  std::unordered_set<uint64_t> pages_seen_;
  std::vector<Line> lines_;
  bool tagged_ = false;
  float tagged_max_ = -std::numeric_limits<float>::infinity();
};

// Contents carried over from one page to the next: `add` each page in
// order, then `finish` for each page where such entries end on it.
class ContentsRunOnTally {
 public:
  void add(const ProjectedPage& page);
  std::vector<float> finish() const { return pages_; }

 private:
  std::vector<float> pages_;
  bool contents_before_ = false;  // the page before held contents
  int32_t last_page_ = 0;         // the page its last entry names
};

// The plan a page at a time, for pages that are not all at hand at once:
// every page goes through `count` first (the body size needs them all),
// then through `add` in the same order; `finish` gives the plan, once, and
// lets the tallies go.
class DocumentPlanner {
 public:
  void count(const ProjectedPage& page);
  void add(const ProjectedPage& page);
  DocumentLayoutPlan finish();

 private:
  size_t page_count_ = 0;
  size_t added_ = 0;
  BodySizeTally body_;
  std::optional<float> body_size_;
  std::optional<HeadingSizeTally> sizes_;
  RunningTextTally running_;
  NumberedHeadTally numbered_;
  HeadingHeadTally headed_;
  WordFormTally forms_;
  PageCountTally counts_;
  ContentsRunOnTally contents_;
  // The title page's foot kept as its text, by its lines' keys, and those
  // of them another page repeats (a running foot after all).
  std::set<std::string> title_foot_, title_foot_repeated_;
  std::set<std::string> copyrights_before_last_;
};
// Lays out page `index` of the plan: sets its blocks, returns its Markdown.
std::string layout_planned_page(ProjectedPage& page, size_t index, const DocumentLayoutPlan& plan,
                                const std::vector<OutlineEntry>& outline, bool images);

}  // namespace strata
