// The document-node tree of a laid-out PDF: headings, nested lists that run
// across pages, joined paragraphs, note groups and figure labels kept aside,
// and the page pictures written under names that never overwrite a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/kiv-doc-md/doc_node.h"
#include "libs/strata/layout/layout_block.h"
#include "libs/strata/order/projection.h"

namespace strata {

struct SourcePosition {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint32_t page = 0;
  // The type size of its first line and of its last, 0 when not known: a
  // paragraph runs on over a page break only in its own size.
  float first_size = 0, last_size = 0;
};
// Position and heading label travel in the node's extras.
void set_position(kiv::md::DocNode& node, const SourcePosition& pos);
std::optional<SourcePosition> position_of(const kiv::md::DocNode& node);

struct TreeSegment {
  size_t first = 0, end = 0;
  kiv::md::DocNodes nodes;
};

std::vector<TreeSegment> strata_tree_build(const std::vector<LayoutBlock>& blocks, uint32_t page_number);
kiv::md::DocNodes tree_list_build(const std::vector<const LayoutBlock*>& blocks);
std::optional<kiv::md::DocNode> tree_block_node(const LayoutBlock& block);
std::optional<std::pair<uint32_t, char>> ordered_marker_parse(std::string_view marker);
void tree_text_merge(kiv::md::DocNodes& nodes);
void tree_norm_cjk_spaces(kiv::md::DocNodes& nodes);

// Aside tests.
std::optional<std::string> block_plain_text(const LayoutBlock& block);
bool is_figure_caption(std::string_view text);
size_t word_count(std::string_view text);
bool starts_lower_or_cjk(std::string_view text);
bool ends_with_paren_number(std::string_view text);
bool is_footnote_like(std::string_view text);
bool aside_ends_sentence(std::string_view text);

struct BlockLineStats {
  size_t line_count = 0;
  size_t in_region_count = 0;
  // Of them, standing in a grid of rules' cells (`ProjectedLine::in_grid`).
  size_t in_grid_count = 0;
  float max_size = 0;
  // Of its top line and its bottom one.
  float first_size = 0, last_size = 0;
  // Where its top line starts and where its bottom line ends (a paragraph's
  // indent, a last line filling the measure or not).
  float first_x0 = 0, last_x1 = 0;
  bool approximate = false;
  // Its lines are text turned at the page's side edge and read below the
  // page (an exam sheet's binding line down its margin).
  bool turned_at_edge = false;
};
std::vector<BlockLineStats> block_line_stats(const ProjectedPage& page);

// A laid-out page as the document tree reads it: its blocks, what its lines
// tell of each block, and whether it holds anything but fenced text.
struct LaidPage {
  std::vector<LayoutBlock> blocks;
  std::vector<BlockLineStats> stats;  // one per block
  uint32_t page_number = 1;
  bool skipped = false;
};
LaidPage laid_page_of(const ProjectedPage& page);
// The same, taking the page's blocks.
LaidPage laid_page_take(ProjectedPage& page);

float aside_body_size(const std::vector<LaidPage>& pages);
// The same a page at a time.
class AsideBodyTally {
 public:
  void add(const LaidPage& page);
  float finish() const;

 private:
  std::map<int32_t, size_t> tally_;  // size in tenths -> characters
};

struct AsideFlags {
  std::vector<bool> figure_label;
  std::vector<bool> note;
  std::vector<bool> drawn_text;  // a drawing's labels kept as its text
};
// Marks figure labels and notes of every page.
std::vector<AsideFlags> detect_asides(const std::vector<LaidPage>& pages, float body_size);
// The same a page at a time, in page order (a note may run on from the page
// before).
class AsideDetector {
 public:
  explicit AsideDetector(float body_size) : body_size_(body_size) {}
  AsideFlags next(const LaidPage& page);

 private:
  float body_size_;
  bool prev_last_note_open_ = false;
  std::optional<uint32_t> prev_page_;
};

struct DocumentTree {
  kiv::md::DocNodes nodes;
  std::string aside_text;
};
// Builds the tree over the laid-out pages (blocks, lines and page text set).
DocumentTree build_document_tree(const std::vector<ProjectedPage>& pages);

// The same tree, a page at a time, given the body size of the asides
// (`aside_body_size` over every page): top-level nodes that no later page
// can change (only the last one can take in a list or paragraph that runs
// on) are handed over as soon as they are known, and only the page before
// is kept, so a long document's tree and blocks are never held whole.
// A list item's mark as the items of one level share it (the bullet, or a
// number's closing stop or parenthesis), where it stands and, numbered,
// the number the level's next item carries.
struct ListMarkLevel {
  float x = 0;
  std::string key;
  bool ordered = false;
  uint32_t next = 0;
};

class DocumentTreeBuilder {
 public:
  explicit DocumentTreeBuilder(float aside_body_size);
  // Builds the next page; appends the finished top-level nodes to `done`.
  void add_page(LaidPage page, kiv::md::DocNodes& done);
  // Appends every node still open.
  void finish(kiv::md::DocNodes& done);
  std::string aside_text;  // figure labels, one per line

 private:
  void join(kiv::md::DocNode n);
  void flush(kiv::md::DocNodes& done, bool all);
  size_t notes_after_table() const;
  size_t small_after_paragraph() const;
  size_t foot_after_paragraph() const;
  size_t notes_beside_paragraph() const;
  void keep_page_tail();
  size_t floats_after_broken_word();
  std::optional<SourcePosition> end_of(const kiv::md::DocNode& n) const;
  bool label_under_listing(const kiv::md::DocNode& n) const;
  void tally_paragraph_edges(const LaidPage& page, const std::vector<size_t>& main, uint32_t number);
  bool runs_on_past_stop(const SourcePosition& last, const SourcePosition& next) const;

  AsideDetector asides_;
  LaidPage previous_, current_;
  const LayoutBlock* prev_last_ = nullptr;
  bool has_prev_ = false;
  uint32_t prev_number_ = 0;
  kiv::md::DocNodes nodes_;   // built, a list may still run on into the last
  // How many of nodes_'s last are notes read after a list whose last item
  // the page's foot left open: that list may still take in the next
  // page's first words.
  size_t open_list_notes_ = 0;
  kiv::md::DocNodes joined_;  // joined, a paragraph may still run on into the last
  // Where the last of joined_ ends: a paragraph run on over a break ends on
  // the later page, and only that page's first may run on into it.
  std::optional<SourcePosition> joined_last_;
  // Where the last paragraph run on over a page break starts and where it
  // ends: with smaller pieces after it on its later page, it may run on
  // again over the next break.
  std::optional<std::pair<SourcePosition, SourcePosition>> run_on_;
  // The last of the margin notes a paragraph ran on past over a page
  // break: whole where it stands, it runs on into nothing.
  std::optional<SourcePosition> notes_passed_;
  // Where the last listing run on over a page break starts and where its
  // last page's part stands: it may run on again over the next break.
  std::optional<std::pair<SourcePosition, SourcePosition>> listing_run_;
  // The page whose first block is a drawing's text: no paragraph of the
  // page before runs on into it.
  std::optional<uint32_t> drawn_opening_;
  // The pages whose text ends with text turned at their side edge: no
  // paragraph of the next page runs on into that.
  std::vector<uint32_t> turned_closing_;
  // The text's paragraphs of two lines or more seen so far that open
  // indented, and that open flush with their lines: whether a paragraph's
  // first line flush with the rest goes on with the one before it.
  size_t indented_openings_ = 0, flush_openings_ = 0;
  // A page's text opening with a paragraph flush with its lines (its top
  // left), and one ending on a line that fills the measure (its bottom
  // right), by page: a sentence's end there need not end its paragraph.
  struct PageEdge {
    uint32_t page = 0;
    float x = 0, y = 0, width = 0;
  };
  std::vector<PageEdge> flush_openings_at_, full_closings_at_;
  // A page whose first items went on in the list of the page before: the
  // levels open after them, where this page's marks stand, and the block
  // of the last of them, whose list a next page's items may go on in.
  std::vector<ListMarkLevel> reseated_open_;
  const LayoutBlock* reseated_last_ = nullptr;
  uint32_t reseated_page_ = 0;
  // Where the last table joined ends: the page it reaches.
  std::optional<SourcePosition> table_last_;
  // The rows of the last table joined that open a later page.
  std::vector<size_t> table_page_rows_;
  // Where the last node joined stands, when it is a code block; where the
  // last short line joined right under one stands (a listing's label).
  std::optional<SourcePosition> last_code_;
  std::optional<SourcePosition> label_;
  // The texts of the last pieces of the two pages flushed last, by page: a
  // running foot the layout kept as text ends its pages alike.
  std::vector<std::pair<uint32_t, std::vector<std::string>>> page_tails_;
};

// Picture files.
std::filesystem::path image_write_unique(const std::filesystem::path& target, const std::string& bytes);
void claim_file_name(const std::filesystem::path& path);
std::vector<std::string> claimed_names(const std::filesystem::path& folder);

struct WrittenPictures {
  std::map<std::string, std::optional<std::string>> links;  // layout name -> link
  size_t image_count = 0;
};
// Re-encodes a picture before it is written: given its file name and bytes,
// answers the name and bytes to write (another format changes the name).
using PictureRecode = std::function<std::pair<std::string, std::string>(std::string name, std::string bytes)>;
WrittenPictures write_pictures(const std::vector<PageImage>& pictures, const std::filesystem::path& folder,
                               const std::string& link_prefix, const PictureRecode& recode = {});
// Points each picture at its written file; a picture without one (not
// written, or not among the pictures at all) is dropped.
void rewrite_image_links(kiv::md::DocNodes& nodes,
                         const std::map<std::string, std::optional<std::string>>& links);

}  // namespace strata
