/*
 * Turns a parsed document into Markdown nodes in two stages that share one RenderContext. The
 * preparation passes walk the block tree and fill the context with linked anchors, slugs, note
 * numbers and used assets; rendering then reads it as const, so whatever a pass has not recorded
 * is missing from the output. The slug passes depend on order: collect_link_anchors and
 * assign_heading_slugs come before assign_bookmark_slugs. Rendering starts in render_blocks, which
 * recurses through lists, tables and quotes, while table cells take a separate path that flattens
 * blocks into lines of inline nodes. finish_images works afterwards on the finished nodes.
 */
#include "libs/parchy/render/tree.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "libs/parchy/shared/list.h"
#include "libs/parchy/shared/text.h"

namespace parchy::render {

namespace md = kiv::md;

namespace {

// ---- walks ----

template <class F>
void walk_inlines(const std::vector<Inline>& inlines, F&& f) {
  // Visits a link before its children, so callbacks see inlines in reading order.
  for (const auto& i : inlines) {
    f(i);
    if (i.is_link()) walk_inlines(i.children, f);
  }
}

// Pre-order walk: the block, its own inlines, list items, table cells, then nested blocks. Slug
// suffixes and note numbers are handed out during this walk, so changing the order renumbers them.
template <class FB, class FI>
void walk_blocks(const std::vector<Block>& blocks, FB&& on_block, FI&& on_inline) {
  for (const auto& b : blocks) {
    on_block(b);
    walk_inlines(b.inlines, on_inline);
    for (const auto& item : b.items) walk_blocks(item.blocks, on_block, on_inline);
    for (const auto& row : b.rows)
      for (const auto& cell : row)
        if (cell) walk_blocks(cell->blocks, on_block, on_inline);
    walk_blocks(b.blocks, on_block, on_inline);
  }
}

void strip_markers(std::vector<Inline>& inlines) {
  inlines.erase(std::remove_if(inlines.begin(), inlines.end(), [](const Inline& i) { return i.is_marker(); }),
                inlines.end());
  for (auto& i : inlines)
    if (i.is_link()) strip_markers(i.children);
}

bool only_markers(const std::vector<Inline>& inlines) {
  // all_of is true for an empty range; without this test an empty paragraph would count as made of
  // markers and be removed by prune_blocks.
  if (inlines.empty()) return false;
  return std::all_of(inlines.begin(), inlines.end(), [](const Inline& i) { return i.is_marker(); });
}

// Works on code points, so no-break, ideographic and other Unicode spaces count as white space as
// well as the ASCII ones.
bool is_space(char32_t c) {
  return c == ' ' || (c >= 9 && c <= 13) || c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x1680 || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Returns base if it is free, else base with the first free number, and records the result as
// used. Three requests for "notes" give "notes", "notes-1" and "notes-2"; if a heading has already
// taken "notes-1" by its own text, the second request gets "notes-2".
std::string take_slug(RenderContext& ctx, const std::string& base) {
  if (!ctx.used_slugs.count(base)) {
    ctx.used_slugs.insert(base);
    return base;
  }
  // The counter is kept per base, so a heading text repeated many times does not search again from
  // 1.
  std::uint64_t& n = ctx.slug_counters[base];
  // Zero means the map has just created the entry; suffixes start at 1.
  if (n == 0) n = 1;
  while (true) {
    std::string cand = base + "-" + std::to_string(n);
    if (!ctx.used_slugs.count(cand)) {
      ctx.used_slugs.insert(cand);
      return cand;
    }
    if (n == std::numeric_limits<std::uint64_t>::max()) return cand;
    ++n;
  }
}

// ---- inlines ----

std::string escape_math(const std::string& tex, bool pipes) {
  std::string out;
  std::size_t backslashes = 0;
  for (char c : tex) {
    // A dollar would close the formula and a pipe would end the table cell. An odd count of
    // backslashes before the character means it is already escaped, so it is left alone; after
    // none or two, one more backslash is added.
    if ((c == '$' || (pipes && c == '|')) && backslashes % 2 == 0) out += '\\';
    out += c;
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  return out;
}

// Returns a simplified copy that render_inlines works on: markers, blank formulas and unneeded
// anchors are gone, links without a target are unwrapped, and neighbouring text runs of equal
// style are merged so that their delimiters do not meet in the output.
std::vector<Inline> normalise(const RenderContext& ctx, const std::vector<Inline>& in) {
  std::vector<Inline> out;
  for (const auto& i : in) {
    if (i.is_marker()) continue;
    if (i.kind == InlineKind::Math && trim(i.text).empty()) continue;
    if (i.kind == InlineKind::Anchor) {
      // Anchors inside headings are registered with bookmark false, because the heading's own slug
      // is their target; they need no node of their own.
      auto it = ctx.anchors.find(i.text);
      if (it == ctx.anchors.end() || !it->second.bookmark) continue;
    }
    // A link without a target cannot be written as a link. Its children take its place, already
    // normalised by the recursive call, or it disappears if they are blank.
    if (i.is_link() && i.text.empty()) {
      if (is_blank(i.children)) continue;
      for (auto& c : normalise(ctx, i.children)) out.push_back(std::move(c));
      continue;
    }
    if (i.kind == InlineKind::Text) {
      Inline t = i;
      // Delimiters around nothing but white space would not form valid emphasis, and a plain run
      // can merge with its plain neighbours.
      if (trim(t.text).empty()) t.style = 0;
      // A code span shows no other styling; keeping the other bits would split one span in two.
      if (t.style & kCode) t.style = kCode;
      if (!out.empty() && out.back().kind == InlineKind::Text && out.back().style == t.style) {
        out.back().text += t.text;
        continue;
      }
      // Styled run, white space, same styled run: one run.
      if (out.size() >= 2 && t.style != 0 && out.back().kind == InlineKind::Text && out.back().style == 0 &&
          trim(out.back().text).empty() && out[out.size() - 2].kind == InlineKind::Text &&
          out[out.size() - 2].style == t.style) {
        // Strong "a", plain " ", strong "b" arrive as three runs: the space is taken off the list
        // and put back inside the first run, which becomes strong "a b".
        std::string ws = out.back().text;
        out.pop_back();
        out.back().text += ws + t.text;
        continue;
      }
      out.push_back(std::move(t));
      continue;
    }
    out.push_back(i);
  }
  return out;
}

// Writes one run with its white space moved outside the styling, because Markdown delimiters do
// not open before a space or close after one. Strong " a " becomes the text " ", a Strong node
// with "a", and the text " ".
void styled_text(md::DocNodes& out, const std::string& text, std::uint32_t style) {
  if (style == 0) {
    out.push_back(md::text_node(text));
    return;
  }
  auto cps = utf8_to_u32(text);
  std::size_t a = 0, b = cps.size();
  while (a < b && is_space(cps[a])) ++a;
  while (b > a && is_space(cps[b - 1])) --b;
  auto piece = [&](std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t k = from; k < to; ++k) append_utf8(s, cps[k]);
    return s;
  };
  // For a run of nothing but white space both a and b stand at the end, so this piece takes the
  // whole run and the last one adds nothing.
  if (a > 0) out.push_back(md::text_node(piece(0, a)));
  if (a < b) {
    std::string core = piece(a, b);
    // A code span shows its content literally, so no other style node is wrapped around it.
    if (style & kCode) {
      out.push_back(md::DocNode(md::Code{"", core, false, false}));
    } else {
      md::DocNode node = md::text_node(core);
      // Each step wraps the result of the one before, so Strong ends up innermost and
      // Strikethrough outermost.
      if (style & kStrong) node = md::DocNode(md::Strong{}, md::DocNodes{std::move(node)});
      if (style & kEmphasis) node = md::DocNode(md::Emphasis{}, md::DocNodes{std::move(node)});
      if (style & kStrike) node = md::DocNode(md::Strikethrough{}, md::DocNodes{std::move(node)});
      out.push_back(std::move(node));
    }
  }
  if (b < cps.size()) out.push_back(md::text_node(piece(b, cps.size())));
}

// An image counts as content even when the nodes have no visible text; otherwise a linked picture
// would lose its image to the address fallback in render_inlines.
bool nodes_blank(const md::DocNodes& nodes) {
  return trim(md::plain_text(nodes)).empty() &&
         std::none_of(nodes.begin(), nodes.end(), [](const md::DocNode& n) { return n.is<md::Image>(); });
}

}  // namespace

md::DocNodes render_inlines(const RenderContext& ctx, const std::vector<Inline>& inlines, InlineContext ic) {
  // The loop runs over the normalised list, not the input, so norm[k + 1] below is the neighbour
  // that will really be written next.
  auto norm = normalise(ctx, inlines);
  md::DocNodes out;
  for (std::size_t k = 0; k < norm.size(); ++k) {
    const Inline& i = norm[k];
    switch (i.kind) {
      case InlineKind::Text:
        styled_text(out, i.text, i.style);
        break;
      case InlineKind::Link:
      case InlineKind::LinkRelative: {
        md::DocNodes kids = render_inlines(ctx, i.children, ic);
        // A link with a blank label would be invisible, so its address serves as the label.
        if (nodes_blank(kids)) kids = {md::text_node(i.text)};
        out.push_back(md::DocNode(md::Link{i.text, "", "", md::kInline}, std::move(kids)));
        break;
      }
      case InlineKind::InternalLink: {
        md::DocNodes kids = render_inlines(ctx, i.children, ic);
        auto it = ctx.anchors.find(i.text);
        // No heading or bookmark was registered under this name, so a link would lead nowhere; the
        // label stays as ordinary content.
        if (it == ctx.anchors.end()) {
          for (auto& n : kids) out.push_back(std::move(n));
        } else if (!kids.empty()) {
          out.push_back(md::DocNode(md::Link{"#" + it->second.slug, "", "", md::kInline}, std::move(kids)));
        }
        break;
      }
      case InlineKind::Image: {
        std::string url = i.image_url;
        // An address on the inline itself takes precedence; the asset table is consulted if there
        // is none.
        if (url.empty() && i.asset) {
          auto it = ctx.asset_addresses.find(*i.asset);
          if (it != ctx.asset_addresses.end()) url = it->second;
        }
        // With no address to point to, the alt text stands in for the picture, and an image
        // without alt text leaves nothing.
        if (url.empty()) {
          if (!i.text.empty()) out.push_back(md::text_node(i.text));
          break;
        }
        md::Image img;
        img.url = url;
        img.alt = i.text;
        md::DocNode node(std::move(img));
        if (!i.text.empty()) node.children.push_back(md::text_node(i.text));
        out.push_back(std::move(node));
        break;
      }
      case InlineKind::Anchor: {
        auto it = ctx.anchors.find(i.text);
        if (it != ctx.anchors.end() && it->second.bookmark)
          out.push_back(md::DocNode(md::Anchor{it->second.slug}));
        break;
      }
      case InlineKind::NoteRef: {
        // Needs order_notes to have run. References to blank or unknown notes have no number and
        // are dropped, so no footnote reference is left without a definition.
        auto it = ctx.note_numbers.find(i.text);
        if (it != ctx.note_numbers.end())
          out.push_back(md::DocNode(md::FootnoteReference{std::to_string(it->second)}));
        break;
      }
      case InlineKind::LineBreak:
        // A Markdown heading is a single line; a hard break would cut it in two.
        if (ic == InlineContext::Heading)
          out.push_back(md::text_node(" "));
        else
          out.push_back(md::DocNode(md::HardBreak{}));
        break;
      case InlineKind::Math: {
        std::string tex = trim(i.text);
        // Inline math must stay on one line, above all in a table row, where a newline would end
        // the row.
        std::replace(tex.begin(), tex.end(), '\n', ' ');
        out.push_back(md::DocNode(md::Math{escape_math(tex, ic == InlineContext::Cell), false}));
        break;
      }
      case InlineKind::Checkbox: {
        std::string t = i.checked ? "[x]" : "[ ]";
        // The box needs a space between it and what follows, unless that already begins with one
        // or is a line break. Before "Buy" it becomes "[x] ", before " Buy" it stays "[x]", and at
        // the end of the list nothing is added.
        bool last = k + 1 == norm.size();
        bool next_break = !last && norm[k + 1].kind == InlineKind::LineBreak;
        bool next_space = false;
        if (!last && norm[k + 1].kind == InlineKind::Text) {
          auto cps = utf8_to_u32(norm[k + 1].text);
          next_space = !cps.empty() && is_space(cps[0]);
        }
        if (!last && !next_break && !next_space) t += ' ';
        out.push_back(md::text_node(t));
        break;
      }
      default:
        break;
    }
  }
  return out;
}

namespace {

// Trims white space at the start of the first Text node and the end of the last one.
void trim_ends(md::DocNodes& nodes, bool front, bool back) {
  if (front) {
    // A node that is all white space is removed and the next one is tried, so the loop ends at a
    // text node with visible content or at a node of another kind.
    while (!nodes.empty() && nodes.front().is<md::Text>()) {
      auto& t = nodes.front().as<md::Text>()->text;
      auto cps = utf8_to_u32(t);
      std::size_t a = 0;
      while (a < cps.size() && is_space(cps[a])) ++a;
      std::string s;
      for (std::size_t k = a; k < cps.size(); ++k) append_utf8(s, cps[k]);
      t = s;
      if (!t.empty()) break;
      nodes.erase(nodes.begin());
    }
  }
  if (back) {
    // The same from the other end. A list holding nothing but blank text nodes ends up empty,
    // which callers test for.
    while (!nodes.empty() && nodes.back().is<md::Text>()) {
      auto& t = nodes.back().as<md::Text>()->text;
      auto cps = utf8_to_u32(t);
      std::size_t b = cps.size();
      while (b > 0 && is_space(cps[b - 1])) --b;
      std::string s;
      for (std::size_t k = 0; k < b; ++k) append_utf8(s, cps[k]);
      t = s;
      if (!t.empty()) break;
      nodes.pop_back();
    }
  }
}

std::vector<md::DocNodes> split_lines(md::DocNodes nodes) {
  // Starts with one line, so n breaks give n + 1 lines and empty ones are kept. Breaks inside a
  // link or style node are not seen, as just the top level is split.
  std::vector<md::DocNodes> lines(1);
  for (auto& n : nodes) {
    if (n.is<md::HardBreak>())
      lines.emplace_back();
    else
      lines.back().push_back(std::move(n));
  }
  return lines;
}

md::DocNodes join_lines(std::vector<md::DocNodes> lines, const md::DocNode& sep) {
  md::DocNodes out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // The separator is copied between lines, not before the first or after the last.
    if (k) out.push_back(sep);
    for (auto& n : lines[k]) out.push_back(std::move(n));
  }
  return out;
}

// Returns nullopt when nothing visible is left, so the caller writes no empty paragraph.
std::optional<md::DocNode> render_paragraph(const RenderContext& ctx, const std::vector<Inline>& inlines) {
  auto lines = split_lines(render_inlines(ctx, inlines, InlineContext::Body));
  for (std::size_t k = 0; k < lines.size(); ++k) trim_ends(lines[k], true, k + 1 == lines.size());
  // Empty lines at either end are dropped, while those between text stay. Lines "", "a", "", "b",
  // "" become "a", "", "b", and the double break in the middle survives.
  std::size_t a = 0, b = lines.size();
  while (a < b && lines[a].empty()) ++a;
  while (b > a && lines[b - 1].empty()) --b;
  if (a == b) return std::nullopt;
  std::vector<md::DocNodes> kept(std::make_move_iterator(lines.begin() + a),
                                 std::make_move_iterator(lines.begin() + b));
  return md::paragraph(join_lines(std::move(kept), md::DocNode(md::HardBreak{})));
}

// Replaces control characters, tabs and newlines among them, with spaces, so that a marker stays
// on the line of its item.
std::string clean_marker(const std::string& m) {
  std::string out;
  for (char32_t c : utf8_to_u32(m)) append_utf8(out, (c < 0x20 || (c >= 0x7F && c <= 0x9F)) ? U' ' : c);
  return out;
}

// Declared ahead because it and cell_block_lines call each other for tables nested in cells.
md::DocNodes render_cell_lines(const RenderContext& ctx, const std::vector<Block>& blocks);

// A Markdown table cell holds inline content and no blocks, so each kind of block is reduced to
// lines appended to the shared list. Blocks with nothing to show append no line.
void cell_block_lines(const RenderContext& ctx, const Block& b, std::vector<md::DocNodes>& lines) {
  switch (b.kind) {
    case BlockKind::Heading: {
      // A heading cannot exist inside a cell; a strong line takes its place.
      auto n = render_inlines(ctx, b.inlines, InlineContext::Cell);
      trim_ends(n, true, true);
      if (!n.empty()) lines.push_back({md::DocNode(md::Strong{}, std::move(n))});
      break;
    }
    case BlockKind::Paragraph:
    case BlockKind::InnerParagraph: {
      auto n = render_inlines(ctx, b.inlines, InlineContext::Cell);
      // A paragraph with blank plain text is still kept if it holds an image, as the second branch
      // checks.
      if (!n.empty() && !trim(md::plain_text(n)).empty())
        lines.push_back(std::move(n));
      else if (!n.empty() &&
               std::any_of(n.begin(), n.end(), [](const md::DocNode& x) { return x.is<md::Image>(); }))
        lines.push_back(std::move(n));
      break;
    }
    case BlockKind::List: {
      std::uint64_t pos = 0;
      for (const auto& item : b.items) {
        std::vector<md::DocNodes> inner;
        for (const auto& ib : item.blocks) cell_block_lines(ctx, ib, inner);
        // Counted before empty items are skipped, so the others keep their numbers. In a list
        // starting at 3 whose second item is empty, the third has pos 3 and is labelled 3 + 3 - 1
        // = 5.
        ++pos;
        if (inner.empty()) continue;
        std::string label;
        if (item.marker)
          label = clean_marker(*item.marker) + " ";
        else if (b.numbering == NumberFormat::Bullet)
          label = "• ";
        else
          label = render_default_label(b.numbering, b.start + pos - 1) + " ";
        // The whole item goes on one line, its blocks parted by spaces, since list structure
        // cannot be kept in a cell.
        md::DocNodes line{md::text_node(label)};
        for (std::size_t k = 0; k < inner.size(); ++k) {
          if (k) line.push_back(md::text_node(" "));
          for (auto& n : inner[k]) line.push_back(std::move(n));
        }
        lines.push_back(std::move(line));
      }
      break;
    }
    case BlockKind::Table:
      // A nested table gives one line per row with " / " between cells. Empty and covered cells
      // are passed over, so no separator stands alone.
      for (const auto& row : b.rows) {
        md::DocNodes line;
        for (const auto& cell : row) {
          if (!cell) continue;
          auto n = render_cell_lines(ctx, cell->blocks);
          if (n.empty()) continue;
          if (!line.empty()) line.push_back(md::text_node(" / "));
          for (auto& x : n) line.push_back(std::move(x));
        }
        if (!line.empty()) lines.push_back(std::move(line));
      }
      break;
    case BlockKind::Quote:
      // The quoted blocks join the surrounding lines without any sign of the quote.
      for (const auto& q : b.blocks) cell_block_lines(ctx, q, lines);
      break;
    case BlockKind::Code: {
      std::string t = trim(b.text);
      if (!t.empty()) lines.push_back({md::DocNode(md::Code{"", t, false, false})});
      break;
    }
    case BlockKind::MathBlock: {
      std::string t = trim(b.text);
      // Pipes are escaped here, unlike for the same block outside a table.
      if (!t.empty()) lines.push_back({md::DocNode(md::Math{escape_math(t, true), false})});
      break;
    }
    // A rule has no inline form and leaves nothing.
    case BlockKind::Rule:
      break;
  }
}

md::DocNodes render_cell_lines(const RenderContext& ctx, const std::vector<Block>& blocks) {
  std::vector<md::DocNodes> lines;
  for (const auto& b : blocks) cell_block_lines(ctx, b, lines);
  // Blocks are parted by an Html node, which split_lines does not cut at; it cuts at the HardBreak
  // nodes from inside paragraphs. A paragraph "a", break, "b" followed by "c" therefore splits
  // into "a" and "b" with "c" still attached through the Html node.
  md::DocNodes joined = join_lines(std::move(lines), md::DocNode(md::Html{"<br>"}));
  auto pieces = split_lines(std::move(joined));
  std::vector<md::DocNodes> kept;
  for (auto& p : pieces) {
    // Pieces that are empty after trimming are dropped, so repeated breaks in a cell collapse into
    // one.
    trim_ends(p, true, true);
    if (!p.empty()) kept.push_back(std::move(p));
  }
  return join_lines(std::move(kept), md::DocNode(md::HardBreak{}));
}

// One grid position. A covered position belongs to the span of another cell and does not count as
// empty, which keeps the rows and columns under a span from being trimmed away.
struct CellRec {
  md::DocNodes content;
  bool covered = false;
  std::uint64_t colspan = 1, rowspan = 1;
  bool empty() const { return !covered && content.empty(); }
};

void render_table(const RenderContext& ctx, const Block& t, md::DocNodes& out) {
  // A one-row table with a single present cell, when flagged for unwrapping, is written as that
  // cell's blocks with no table around them. This keeps structure that cell rendering would
  // flatten.
  if (t.unwrap_single && t.rows.size() == 1) {
    std::size_t present = 0;
    const TableCell* only = nullptr;
    for (const auto& c : t.rows[0])
      if (c) {
        ++present;
        only = &*c;
      }
    if (present == 1) {
      for (auto& n : render_blocks(ctx, only->blocks)) out.push_back(std::move(n));
      return;
    }
  }
  if (t.rows.empty()) return;
  // Rows may differ in length; shorter ones are padded below with empty cells to the longest.
  std::size_t width = 0;
  for (const auto& r : t.rows) width = std::max(width, r.size());
  std::vector<std::vector<CellRec>> grid;
  for (const auto& r : t.rows) {
    std::vector<CellRec> row;
    for (const auto& c : r) {
      CellRec rec;
      if (!c) {
        rec.covered = true;
      } else {
        rec.content = render_cell_lines(ctx, c->blocks);
        // A span of 0 is treated as 1, so each cell takes up at least its own position.
        rec.colspan = std::max<std::uint32_t>(c->col_span, 1);
        rec.rowspan = std::max<std::uint32_t>(c->row_span, 1);
      }
      row.push_back(std::move(rec));
    }
    row.resize(width);
    grid.push_back(std::move(row));
  }
  // Empty rows at the bottom are dropped, but the first row stays so that grid.back() remains
  // valid.
  while (grid.size() > 1 &&
         std::all_of(grid.back().begin(), grid.back().end(), [](const CellRec& c) { return c.empty(); }))
    grid.pop_back();
  // Finds the last column in use across all rows. If one row ends at its second cell and another
  // at its third, cols is 3 and the columns after it are cut.
  std::size_t cols = 0;
  for (const auto& row : grid)
    for (std::size_t k = row.size(); k > 0; --k)
      if (!row[k - 1].empty()) {
        cols = std::max(cols, k);
        break;
      }
  if (cols == 0) return;
  for (auto& row : grid) row.resize(cols);
  for (std::size_t r = 0; r < grid.size(); ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      // Spans must not reach past the trimmed grid: a colspan of 3 in the second of three columns
      // becomes 2. This has to follow the trimming, which may have removed the columns or rows a
      // span covered.
      grid[r][c].colspan = std::min<std::uint64_t>(grid[r][c].colspan, cols - c);
      grid[r][c].rowspan = std::min<std::uint64_t>(grid[r][c].rowspan, grid.size() - r);
    }
  // A Markdown table cannot do without a header row, so a table that has none gets a blank one
  // rather than having its first data row promoted. It is inserted after the spans are clipped and
  // leaves them unchanged.
  if (t.header_rows == 0) grid.insert(grid.begin(), std::vector<CellRec>(cols));
  md::DocNode table(md::Table{std::string(cols, '\0')});
  for (std::size_t r = 0; r < grid.size(); ++r) {
    md::DocNode row(md::TableRow{r == 0});
    for (auto& c : grid[r]) {
      md::DocNode cell(md::TableCell{c.colspan, c.rowspan}, std::move(c.content));
      // Covered positions are still written, as placeholders, so that all rows have the same
      // number of cells.
      cell.is_placeholder = c.covered;
      row.children.push_back(std::move(cell));
    }
    table.children.push_back(std::move(row));
  }
  out.push_back(std::move(table));
}

void render_list(const RenderContext& ctx, const Block& b, md::DocNodes& out) {
  bool any_marker =
      std::any_of(b.items.begin(), b.items.end(), [](const ListItem& i) { return i.marker.has_value(); });
  // Markdown can number decimal lists by itself, but as soon as one item carries its own marker
  // the list is written unordered and those markers become part of the text.
  bool ordered = b.numbering == NumberFormat::Decimal && !any_marker;
  md::List list;
  list.ordered = ordered;
  // The source start is wider than the 32-bit field, so larger values are capped instead of
  // wrapping round.
  if (ordered) list.start = std::uint32_t(std::min<std::uint64_t>(b.start, UINT32_MAX));
  bool tight = true;
  // Copies list as it is now; whether the list is tight is known after the loop and is set on the
  // node itself.
  md::DocNode node(list);
  std::uint64_t pos = 0;
  for (const auto& item : b.items) {
    md::DocNodes kids = render_blocks(ctx, item.blocks);
    // A nested list sits under its parent line without a blank line; only a second block of another
    // kind (two paragraphs, a paragraph and a table) makes the list loose.
    if (std::count_if(item.blocks.begin(), item.blocks.end(),
                      [](const Block& x) { return x.kind != BlockKind::List; }) > 1)
      tight = false;
    std::optional<std::string> label;
    if (item.marker)
      label = clean_marker(*item.marker);
    else if (b.numbering != NumberFormat::Decimal && b.numbering != NumberFormat::Bullet &&
             b.numbering != NumberFormat::None)
      label = render_default_label(b.numbering, b.start + pos);
    if (!ordered && b.numbering == NumberFormat::Decimal && !item.marker) label.reset();
    ++pos;
    if (label) {
      std::string l = *label + " ";
      // The label joins the text of the first paragraph so that both stand on one line. An item
      // that is empty or begins with another kind of block gets a paragraph for the label alone.
      if (!kids.empty() && kids.front().is<md::Paragraph>()) {
        auto& p = kids.front().children;
        if (!p.empty() && p.front().is<md::Text>())
          p.front().as<md::Text>()->text = l + p.front().as<md::Text>()->text;
        else
          p.insert(p.begin(), md::text_node(l));
      } else {
        kids.insert(kids.begin(), md::paragraph({md::text_node(l)}));
      }
    }
    node.children.push_back(md::DocNode(md::ListItem{2}, std::move(kids)));
  }
  node.as<md::List>()->tight = tight;
  out.push_back(std::move(node));
}

}  // namespace

md::DocNodes render_blocks(const RenderContext& ctx, const std::vector<Block>& blocks) {
  md::DocNodes out;
  for (const auto& b : blocks) {
    switch (b.kind) {
      case BlockKind::Heading: {
        auto n = render_inlines(ctx, b.inlines, InlineContext::Heading);
        trim_ends(n, true, true);
        // A heading without visible content would leave bare number signs, so nothing is written.
        if (n.empty()) break;
        // Markdown has levels 1 to 6: 0 becomes 1, and 9 becomes 6.
        std::uint8_t level = b.level == 0 ? 1 : std::min<std::uint8_t>(b.level, 6);
        out.push_back(md::heading(level, std::move(n)));
        break;
      }
      case BlockKind::Paragraph:
      case BlockKind::InnerParagraph:
        if (auto p = render_paragraph(ctx, b.inlines)) out.push_back(std::move(*p));
        break;
      case BlockKind::List:
        render_list(ctx, b, out);
        break;
      case BlockKind::Table:
        render_table(ctx, b, out);
        break;
      case BlockKind::Quote: {
        auto kids = render_blocks(ctx, b.blocks);
        if (!kids.empty()) out.push_back(md::DocNode(md::BlockQuote{}, std::move(kids)));
        break;
      }
      case BlockKind::Code: {
        // Trailing newlines would show as blank lines before the closing fence. Other white space
        // stays, since indentation matters in code, and an empty block is still written.
        std::string t = b.text;
        while (!t.empty() && t.back() == '\n') t.pop_back();
        out.push_back(md::DocNode(md::Code{b.language.value_or(""), t, true, true}));
        break;
      }
      case BlockKind::Rule:
        out.push_back(md::DocNode(md::ThematicBreak{}));
        break;
      case BlockKind::MathBlock: {
        std::string t = trim(b.text);
        if (!t.empty()) out.push_back(md::DocNode(md::Math{escape_math(t, false), true}));
        break;
      }
    }
  }
  return out;
}

// ---- preparation passes ----

void prune_blocks(std::vector<Block>& blocks) {
  // Must come before strip_markers: once stripped, a paragraph of markers is merely empty and
  // only_markers no longer recognises it.
  blocks.erase(
      std::remove_if(blocks.begin(), blocks.end(),
                     [](const Block& b) {
                       return (b.kind == BlockKind::Paragraph || b.kind == BlockKind::InnerParagraph) &&
                              only_markers(b.inlines);
                     }),
      blocks.end());
  for (auto& b : blocks) {
    strip_markers(b.inlines);
    for (auto& item : b.items) prune_blocks(item.blocks);
    for (auto& row : b.rows)
      for (auto& cell : row)
        if (cell) prune_blocks(cell->blocks);
    prune_blocks(b.blocks);
  }
}

void collect_link_anchors(RenderContext& ctx, const std::vector<Block>& body,
                          const std::vector<Note>& notes) {
  // Records the targets of internal links in body and notes, so that assign_bookmark_slugs can
  // leave out bookmarks nobody links to.
  auto on_inline = [&](const Inline& i) {
    if (i.kind == InlineKind::InternalLink) ctx.linked_anchors.insert(i.text);
  };
  walk_blocks(
      body, [](const Block&) {}, on_inline);
  for (const auto& n : notes)
    walk_blocks(
        n.blocks, [](const Block&) {}, on_inline);
}

void assign_heading_slugs(RenderContext& ctx, const std::vector<Block>& body) {
  walk_blocks(
      body,
      [&](const Block& b) {
        if (b.kind != BlockKind::Heading) return;
        std::string slug;
        for (char32_t c : utf8_to_u32(trim(inline_plain_text(b.inlines)))) md::slug_push(slug, c);
        // A heading without characters usable in a slug still needs a target.
        if (slug.empty()) slug = "section";
        slug = take_slug(ctx, slug);
        // The heading's anchor and those inside its text all lead to the heading's slug. emplace
        // keeps an existing entry, so the first heading to claim a name wins.
        if (b.anchor) ctx.anchors.emplace(*b.anchor, AnchorEntry{slug, false});
        walk_inlines(b.inlines, [&](const Inline& i) {
          if (i.kind == InlineKind::Anchor) ctx.anchors.emplace(i.text, AnchorEntry{slug, false});
        });
      },
      [](const Inline&) {});
}

void assign_bookmark_slugs(RenderContext& ctx, const std::vector<Block>& body,
                           const std::vector<Note>& notes) {
  auto on_inline = [&](const Inline& i) {
    // Skips anchors without a link to them and names already registered, which covers both heading
    // anchors and repeats of the same bookmark.
    if (i.kind != InlineKind::Anchor || !ctx.linked_anchors.count(i.text) || ctx.anchors.count(i.text))
      return;
    std::string s;
    // Goes byte by byte: ASCII letters are lowered, digits and underscores kept, and a run of
    // other characters becomes one hyphen. "My Mark (2)" gives "my-mark-2-", and the trimming
    // below removes the last hyphen.
    for (unsigned char c : i.text) {
      char l = (c >= 'A' && c <= 'Z') ? char(c + 32) : char(c);
      if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '_') {
        s += l;
      } else if (s.empty() || s.back() != '-') {
        // A multi-byte character yields one separator, like any other character.
        if (c < 0x80 || c >= 0xC0) s += '-';
      }
    }
    std::size_t a = s.find_first_not_of('-');
    s = a == std::string::npos ? "" : s.substr(a, s.find_last_not_of('-') - a + 1);
    if (s.empty()) s = "anchor";
    // Heading slugs are in the same used set, so a bookmark cannot take the address of a heading;
    // it gets a numbered suffix instead.
    ctx.anchors.emplace(i.text, AnchorEntry{take_slug(ctx, s), true});
  };
  walk_blocks(
      body, [](const Block&) {}, on_inline);
  for (const auto& n : notes)
    walk_blocks(
        n.blocks, [](const Block&) {}, on_inline);
}

namespace {
// A note counts as blank if it has nothing but blank paragraphs; a block of any other kind makes
// it worth writing.
bool note_blank(const Note& n) {
  if (n.blocks.empty()) return true;
  return std::all_of(n.blocks.begin(), n.blocks.end(), [](const Block& b) {
    return (b.kind == BlockKind::Paragraph || b.kind == BlockKind::InnerParagraph) && is_blank(b.inlines);
  });
}
}  // namespace

std::vector<const Note*> order_notes(RenderContext& ctx, const std::vector<Block>& body,
                                     const std::vector<Note>& notes) {
  // Holds pointers into notes, as does the returned list, so that vector must outlive the result
  // and must not be resized. For a repeated id the first non-blank note is kept.
  std::map<std::string, const Note*> index;
  std::vector<const Note*> doc_order;
  for (const auto& n : notes) {
    if (note_blank(n) || index.count(n.id)) continue;
    index[n.id] = &n;
    doc_order.push_back(&n);
  }
  std::vector<const Note*> ordered;
  std::function<void(const std::vector<Block>&)> walk = [&](const std::vector<Block>& blocks) {
    walk_blocks(
        blocks, [](const Block&) {},
        [&](const Inline& i) {
          if (i.kind != InlineKind::NoteRef) return;
          auto it = index.find(i.text);
          if (it == index.end() || ctx.note_numbers.count(i.text)) return;
          // The number is stored before the note's own blocks are walked, so notes that refer to
          // themselves or to each other do not recurse forever.
          ctx.note_numbers[i.text] = ordered.size() + 1;
          ordered.push_back(it->second);
          // Notes cited inside a note are numbered right after it. If the body cites b, b cites c,
          // and nothing cites a, the order is b 1, c 2, a 3.
          walk(it->second->blocks);
        });
  };
  walk(body);
  for (const Note* n : doc_order)
    if (!ctx.note_numbers.count(n->id)) {
      ctx.note_numbers[n->id] = ordered.size() + 1;
      ordered.push_back(n);
    }
  return ordered;
}

void collect_used_assets(RenderContext& ctx, const std::vector<Block>& blocks) {
  walk_blocks(
      blocks, [](const Block&) {},
      [&](const Inline& i) {
        // Adds to the set without clearing it, so calls for several block lists accumulate.
        if (i.kind == InlineKind::Image && i.asset) ctx.used_assets.insert(*i.asset);
      });
}

void finish_images(md::DocNodes& nodes, const std::map<std::string, std::string>& renamed) {
  for (auto& n : nodes) {
    finish_images(n.children, renamed);
    // Looked up once per image, so a new address that is itself a key in the map is not renamed
    // again.
    if (auto* img = n.as<md::Image>())
      if (auto it = renamed.find(img->url); it != renamed.end()) img->url = it->second;
  }
  nodes.erase(
      std::remove_if(nodes.begin(), nodes.end(),
                     [](const md::DocNode& n) { return n.is<md::Paragraph>() && n.children.empty(); }),
      nodes.end());
}

}  // namespace parchy::render
