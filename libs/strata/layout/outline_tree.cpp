#include "libs/strata/layout/outline_tree.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/strata/layout/headings.h"
#include "libs/strata/layout/lists.h"
#include "libs/strata/layout/paragraphs.h"
#include "libs/strata/layout/render.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"

namespace strata {

namespace md = kiv::md;

void set_position(md::DocNode& node, const SourcePosition& p) {
  md::AuxValue v;
  v.form = 1;
  v.words[0] = (uint64_t{std::bit_cast<uint32_t>(p.x0)} << 32) | std::bit_cast<uint32_t>(p.y0);
  v.words[1] = (uint64_t{std::bit_cast<uint32_t>(p.x1)} << 32) | std::bit_cast<uint32_t>(p.y1);
  // The sizes in 1/64 pt, 16 bits each, over the page number.
  auto size_bits = [](float size) {
    return std::isfinite(size) && size > 0 ? static_cast<uint64_t>(std::min(std::lround(size * 64), 0xFFFFL))
                                           : 0;
  };
  v.words[2] = p.page | (size_bits(p.first_size) << 32) | (size_bits(p.last_size) << 48);
  v.text = "position";
  node.aux_value = v;
}

std::optional<SourcePosition> position_of(const md::DocNode& node) {
  if (!node.aux_value || node.aux_value->text != "position") return std::nullopt;
  const auto& w = node.aux_value->words;
  SourcePosition p;
  p.x0 = std::bit_cast<float>(static_cast<uint32_t>(w[0] >> 32));
  p.y0 = std::bit_cast<float>(static_cast<uint32_t>(w[0]));
  p.x1 = std::bit_cast<float>(static_cast<uint32_t>(w[1] >> 32));
  p.y1 = std::bit_cast<float>(static_cast<uint32_t>(w[1]));
  p.page = static_cast<uint32_t>(w[2]);
  p.first_size = static_cast<float>((w[2] >> 32) & 0xFFFF) / 64;
  p.last_size = static_cast<float>(w[2] >> 48) / 64;
  return p;
}

namespace {

md::DocNode wrap(md::DocNodeKind kind, md::DocNode child) {
  md::DocNode n(std::move(kind));
  n.children.push_back(std::move(child));
  return n;
}

md::DocNode styled_node(const StyledText& t) {
  if (t.style.code) {
    md::Code c;
    c.text = t.text;
    return md::DocNode(c);
  }
  md::DocNode n = md::text_node(t.text);
  if (t.style.bold) n = wrap(md::Strong{}, std::move(n));
  if (t.style.italic) n = wrap(md::Emphasis{}, std::move(n));
  if (t.style.strikethrough) n = wrap(md::Strikethrough{}, std::move(n));
  return n;
}

md::DocNodes inline_nodes(const RunList& runs) {
  md::DocNodes out;
  for (const auto& r : runs) {
    if (r.link) {
      md::Link l;
      l.url = *r.link;
      md::DocNode n(l);
      for (const auto& p : r.parts) n.children.push_back(styled_node(p));
      out.push_back(std::move(n));
    } else if (!r.parts.empty()) {
      out.push_back(styled_node(r.parts[0]));
    }
  }
  return out;
}

md::DocNode text_paragraph(const std::string& text) {
  md::DocNodes kids;
  kids.push_back(md::text_node(text));
  return md::paragraph(std::move(kids));
}

// The deepest last descendant that holds text.
md::DocNode* last_text(md::DocNode& n) {
  for (auto it = n.children.rbegin(); it != n.children.rend(); ++it)
    if (auto* t = last_text(*it)) return t;
  if (n.is<md::Text>()) return &n;
  if (auto* c = n.as<md::Code>(); c && !c->block) return &n;
  return nullptr;
}
// The deepest last plain text node, passing over code spans.
md::DocNode* last_plain_text(md::DocNode& n) {
  for (auto it = n.children.rbegin(); it != n.children.rend(); ++it)
    if (auto* t = last_plain_text(*it)) return t;
  return n.is<md::Text>() ? &n : nullptr;
}
md::DocNode* first_text(md::DocNode& n) {
  if (n.is<md::Text>()) return &n;
  for (auto& c : n.children)
    if (auto* t = first_text(c)) return t;
  return nullptr;
}
std::string& text_of(md::DocNode& n) {
  if (auto* t = n.as<md::Text>()) return t->text;
  return n.as<md::Code>()->text;
}

bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2A6DF);
}

void set_positions(md::DocNodes& nodes, const std::optional<SourcePosition>& pos) {
  for (auto& n : nodes)
    if (pos)
      set_position(n, *pos);
    else
      n.aux_value.reset();
}

void label_headings(md::DocNode& n, const std::string& label, uint8_t grade) {
  if (n.is<md::Heading>()) n.aux_text = md::AuxText{label, grade};
  for (auto& c : n.children) label_headings(c, label, grade);
}

// Calls `each(from, to)` for each run of characters between white space.
template <class Each>
void for_each_run(std::u32string_view chars, const Each& each) {
  size_t i = 0;
  while (i < chars.size()) {
    while (i < chars.size() && is_space(chars[i])) ++i;
    const size_t s = i;
    while (i < chars.size() && !is_space(chars[i])) ++i;
    if (i == s) break;
    each(s, i);
  }
}

// The words word_count finds in a run of characters.
size_t words_in(std::u32string_view chars) {
  size_t n = 0;
  for_each_run(chars, [&](size_t s, size_t i) {
    bool two_alpha = false;
    for (size_t k = s; k < i; ++k) {
      if (is_cjk(chars[k])) ++n;
      if (k + 1 < i && is_alpha(chars[k]) && is_alpha(chars[k + 1]) && !is_cjk(chars[k]) &&
          !is_cjk(chars[k + 1]))
        two_alpha = true;
    }
    if (two_alpha) ++n;
  });
  return n;
}

}  // namespace

std::optional<std::pair<uint32_t, char>> ordered_marker_parse(std::string_view m) {
  if (m.size() < 2) return std::nullopt;
  char d = m.back();
  if (d != '.' && d != ')') return std::nullopt;
  auto digits = m.substr(0, m.size() - 1);
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return std::pair{static_cast<uint32_t>(v), d};
}

std::optional<md::DocNode> tree_block_node(const LayoutBlock& b) {
  const auto& k = b.kind;
  switch (k.type) {
    case BlockType::Heading: {
      md::DocNodes kids;
      kids.push_back(md::text_node(k.text));
      return md::heading(std::clamp<uint8_t>(k.level, 1, 6), std::move(kids));
    }
    case BlockType::Paragraph: {
      auto kids = inline_nodes(b.runs);
      if (kids.empty()) return std::nullopt;
      if (k.bold) {
        md::DocNode s(md::Strong{});
        s.children = std::move(kids);
        kids.clear();
        kids.push_back(std::move(s));
      }
      if (k.italic) {
        md::DocNode e(md::Emphasis{});
        e.children = std::move(kids);
        kids.clear();
        kids.push_back(std::move(e));
      }
      return md::paragraph(std::move(kids));
    }
    case BlockType::ListItem: {
      auto nodes = tree_list_build({&b});
      if (nodes.empty()) return std::nullopt;
      return std::move(nodes[0]);
    }
    case BlockType::Code:
    case BlockType::Preformatted: {
      md::Code c;
      for (size_t i = 0; i < k.lines.size(); ++i) {
        if (i) c.text += '\n';
        c.text += k.lines[i];
      }
      c.info = k.type == BlockType::Preformatted ? "text" : k.language.value_or("");
      c.block = c.fenced = true;
      return md::DocNode(c);
    }
    case BlockType::Table: {
      std::vector<std::vector<std::string>> rows;
      if (k.header) rows.push_back(*k.header);
      rows.insert(rows.end(), k.rows.begin(), k.rows.end());
      if (rows.empty()) return std::nullopt;
      join_words_over_rows(rows);
      const std::vector<std::string>* header = &rows[0];
      size_t body = 1;
      md::Table t;
      t.alignments.assign(header->size(), '\0');
      md::DocNode table(t);
      auto row_node = [](const std::vector<std::string>& cells, bool is_header) {
        md::TableRow r;
        r.header = is_header;
        md::DocNode row(r);
        for (const auto& c : cells) {
          md::DocNode cell(md::TableCell{});
          if (!c.empty()) cell.children.push_back(md::text_node(c));
          row.children.push_back(std::move(cell));
        }
        return row;
      };
      table.children.push_back(row_node(*header, true));
      for (size_t r = body; r < rows.size(); ++r) table.children.push_back(row_node(rows[r], false));
      return table;
    }
    case BlockType::Rule:
      return md::DocNode(md::ThematicBreak{});
    case BlockType::Image: {
      md::Image img;
      img.url = "image_" + k.text + ".png";
      md::DocNodes kids;
      kids.push_back(md::DocNode(img));
      return md::paragraph(std::move(kids));
    }
  }
  return std::nullopt;
}

md::DocNodes tree_list_build(const std::vector<const LayoutBlock*>& blocks) {
  struct Open {
    md::DocNode node;
    uint8_t level;
    char delim;
    uint32_t next;  // the number an item must carry to go on with this list
  };
  md::DocNodes out;
  std::vector<Open> stack;
  auto close = [&]() {
    Open top = std::move(stack.back());
    stack.pop_back();
    if (!stack.empty() && !stack.back().node.children.empty())
      stack.back().node.children.back().children.push_back(std::move(top.node));
    else
      out.push_back(std::move(top.node));
  };
  auto close_all = [&]() {
    while (!stack.empty()) close();
  };
  for (const LayoutBlock* b : blocks) {
    if (b->kind.type != BlockType::ListItem) {
      close_all();
      if (auto n = tree_block_node(*b)) out.push_back(std::move(*n));
      continue;
    }
    const auto& k = b->kind;
    char delim = '-';
    std::optional<uint32_t> start;
    if (k.ordered) {
      auto parsed = ordered_marker_parse(k.marker);
      const bool zero_led = k.marker.size() > 2 && k.marker[0] == '0';
      if (!parsed || zero_led) {
        close_all();
        // A number Markdown cannot count (Persian figures, "\u06F1.") or
        // cannot keep as set (a leading zero, a dated schedule's "01."
        // that a list would number "1."): the item is a paragraph of its
        // own, its mark and its runs.
        md::DocNodes kids;
        kids.push_back(md::text_node(k.marker + " "));
        for (auto& n : inline_nodes(b->runs)) kids.push_back(std::move(n));
        out.push_back(b->runs.empty() ? text_paragraph(k.marker + " " + k.text)
                                      : md::paragraph(std::move(kids)));
        continue;
      }
      start = parsed->first;
      delim = parsed->second;
    }
    while (!stack.empty() && stack.back().level > k.level) close();
    if (!stack.empty() && stack.back().level == k.level && stack.back().delim != delim) close();
    // A Markdown list counts on from its first number, so an item whose own
    // number breaks the count (a key's paired couplets "2." "2.", steps
    // numbered with gaps) opens a list of its own that starts at it.
    if (!stack.empty() && stack.back().level == k.level && start && *start != stack.back().next) close();
    if (stack.empty() || stack.back().level != k.level) {
      md::List l;
      l.ordered = k.ordered;
      l.start = k.ordered ? start : std::nullopt;
      l.tight = true;
      stack.push_back(Open{md::DocNode(l), k.level, delim, start.value_or(0)});
    }
    if (start) stack.back().next = *start + 1;
    md::DocNode item(md::ListItem{});
    item.children.push_back(md::paragraph(inline_nodes(b->runs)));
    stack.back().node.children.push_back(std::move(item));
  }
  close_all();
  return out;
}

std::vector<TreeSegment> strata_tree_build(const std::vector<LayoutBlock>& blocks, uint32_t page_number) {
  std::vector<TreeSegment> out;
  if (blocks.empty()) return out;
  auto joins = render_blocks(blocks).joins;
  size_t start = 0;
  for (size_t i = 1; i <= blocks.size(); ++i) {
    if (i < blocks.size() && joins[i - 1] != 0) continue;
    TreeSegment seg;
    seg.first = start;
    seg.end = i;
    bool line_break = false;
    for (size_t j = start + 1; j < i; ++j)
      if (joins[j - 1] == 1) line_break = true;
    if (line_break) {
      std::vector<const LayoutBlock*> refs;
      for (size_t j = start; j < i; ++j) refs.push_back(&blocks[j]);
      seg.nodes = tree_list_build(refs);
    } else {
      std::optional<md::DocNode> first = tree_block_node(blocks[start]);
      for (size_t j = start + 1; j < i; ++j) {
        auto next = tree_block_node(blocks[j]);
        if (!next) continue;
        if (!first) {
          first = std::move(next);
          continue;
        }
        if (auto* t = last_text(*first)) {
          auto& s = text_of(*t);
          s.resize(trim_end(s).size());
          if (joins[j - 1] == 2 && !s.empty() && s.back() == '-') s.pop_back();
        }
        if (joins[j - 1] == 4) first->children.push_back(md::DocNode(md::HardBreak{}));
        if (joins[j - 1] == 5) first->children.push_back(md::text_node(" "));
        for (auto& c : next->children) first->children.push_back(std::move(c));
      }
      if (first) seg.nodes.push_back(std::move(*first));
    }
    // Position.
    std::optional<Rect> box;
    for (size_t j = start; j < i; ++j) {
      const auto& b = blocks[j].bbox;
      if (!b || !std::isfinite(b->x) || !std::isfinite(b->y) || !std::isfinite(b->width) ||
          !std::isfinite(b->height))
        continue;
      box = box ? union_rect(*box, *b) : *b;
    }
    std::optional<SourcePosition> pos;
    if (box) pos = SourcePosition{box->x, box->y, box->x + box->width, box->y + box->height, page_number};
    set_positions(seg.nodes, pos);
    for (size_t j = start; j < i; ++j) {
      const auto& b = blocks[j];
      if (b.kind.type != BlockType::Heading || b.origin == kOriginNone) continue;
      std::string label;
      uint8_t grade = b.origin;
      if (b.origin == kOriginOther) {
        label = "toc-title";
        grade = 4;
      } else if (b.origin == kOriginNumbered) {
        label = "numbered";
        grade = 3;
      } else if (b.origin == kOriginBoldLine) {
        label = "line";
        grade = 3;
      }
      for (auto& n : seg.nodes) label_headings(n, label, grade);
      break;
    }
    out.push_back(std::move(seg));
    start = i;
  }
  return out;
}

void tree_text_merge(md::DocNodes& nodes) {
  md::DocNodes out;
  for (auto& n : nodes) {
    if (n.is<md::Text>() && !out.empty() && out.back().is<md::Text>()) {
      out.back().as<md::Text>()->text += n.as<md::Text>()->text;
      continue;
    }
    out.push_back(std::move(n));
  }
  nodes = std::move(out);
}

void tree_norm_cjk_spaces(md::DocNodes& nodes) {
  for (auto& n : nodes) {
    if (auto* t = n.as<md::Text>()) {
      auto chars = utf8_decode(t->text);
      std::u32string out;
      for (size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == U' ' && i > 0 && i + 1 < chars.size() && is_cjk(chars[i - 1]) && is_cjk(chars[i + 1]))
          continue;
        out.push_back(chars[i]);
      }
      t->text = utf8_encode(out);
    }
    tree_norm_cjk_spaces(n.children);
  }
}

// ---- Asides ----

std::optional<std::string> block_plain_text(const LayoutBlock& b) {
  if (b.kind.type == BlockType::Paragraph) return b.kind.text;
  if (b.kind.type == BlockType::ListItem) return b.kind.marker + " " + b.kind.text;
  return std::nullopt;
}

size_t word_count(std::string_view text) { return words_in(utf8_decode(text)); }

bool starts_lower_or_cjk(std::string_view text) {
  for (char32_t c : utf8_decode(text))
    if (is_alnum(c)) return is_lower(c) || is_cjk(c);
  return false;
}

bool ends_with_paren_number(std::string_view text) {
  auto t = utf8_decode(trim(text));
  while (!t.empty() && (t.back() == U'.' || t.back() == U',' || t.back() == 0x3002 || t.back() == 0xFF0C))
    t.pop_back();
  if (t.empty() || (t.back() != U')' && t.back() != 0xFF09)) return false;
  t.pop_back();
  size_t open = t.find_last_of(U"(\uFF08");
  if (open == std::u32string::npos) return false;
  auto inner = t.substr(open + 1);
  if (inner.empty()) return false;
  bool digit = false;
  for (char32_t c : inner) {
    if (is_ascii_digit(c)) digit = true;
    if (!(is_ascii_digit(c) || is_ascii_alpha(c) || c == U'-' || c == U'.')) return false;
  }
  return digit;
}

static std::string strip_marks(std::string_view text) {
  auto t = utf8_decode(text);
  auto mark = [](char32_t c) { return c == U'*' || c == U'_' || c == U' '; };
  size_t a = 0, b = t.size();
  while (a < b && mark(t[a])) ++a;
  while (b > a && mark(t[b - 1])) --b;
  return utf8_encode(t.substr(a, b - a));
}

bool is_figure_caption(std::string_view text) {
  std::string t = to_lower(strip_marks(text));
  if (t.rfind("\xE5\x9B\xBE", 0) == 0) {  // 图
    auto rest = trim_start(std::string_view(t).substr(3));
    return !rest.empty() && rest[0] >= '0' && rest[0] <= '9' && char_count(t) <= 40 &&
           t.find("\xE3\x80\x82") == std::string::npos;
  }
  std::string_view r = t;
  bool found = false;
  for (const char* p : {"figure", "fig.", "fig"})
    if (r.rfind(p, 0) == 0) {
      r.remove_prefix(std::string_view(p).size());
      found = true;
      break;
    }
  if (!found) return false;
  r = trim_start(r);
  if (!r.empty() && r[0] == 's') r.remove_prefix(1);
  if (r.empty() || r[0] < '0' || r[0] > '9') return false;
  while (!r.empty() && r[0] >= '0' && r[0] <= '9') r.remove_prefix(1);
  std::string rest = strip_marks(r);
  return rest.rfind(":", 0) == 0 || rest.rfind(".", 0) == 0 || rest.rfind("|", 0) == 0 ||
         rest.rfind("\xEF\xBC\x9A", 0) == 0;
}

bool is_footnote_like(std::string_view text) {
  std::string_view t = text;
  if (t.rfind("\\*", 0) == 0) return word_count(t.substr(2)) > 2;
  while (!t.empty() && (t[0] == '*' || t[0] == '_')) t.remove_prefix(1);
  if (t.empty()) return false;
  char32_t c = first_char(t);
  if (c == 0xA7 || c == 0xB6 || c == 0x2020 || c == 0x2021 || c == 0x2217) {
    std::string one;
    utf8_append(one, c);
    return word_count(t.substr(one.size())) > 2;
  }
  if (c >= U'0' && c <= U'9') {
    size_t i = 0;
    while (i < t.size() && i < 2 && t[i] >= '0' && t[i] <= '9') ++i;
    if (i < t.size() && t[i] >= '0' && t[i] <= '9') return false;
    if (i < t.size() && t[i] == ' ') ++i;
    if (i >= t.size() || t[i] < 'A' || t[i] > 'Z') return false;
    return word_count(t.substr(i)) > 2;
  }
  return false;
}

bool aside_ends_sentence(std::string_view text) {
  std::string t = strip_marks(text);
  if (t.size() >= 2 && t.compare(t.size() - 2, 2, "..") == 0) return false;
  if (t.size() >= 3 && t.compare(t.size() - 3, 3, "\xE2\x80\xA6") == 0) return false;
  char32_t c = last_char(t);
  return c == U'.' || c == U'!' || c == U'?' || c == 0x3002 || c == 0xFF01 || c == 0xFF1F;
}

std::vector<BlockLineStats> block_line_stats(const ProjectedPage& page) {
  std::vector<BlockLineStats> out(page.blocks.size());
  for (size_t b = 0; b < page.blocks.size(); ++b) {
    const auto& box = page.blocks[b].bbox;
    if (!box) continue;
    auto& s = out[b];
    float top = std::numeric_limits<float>::infinity(), bottom = -top;
    bool turned = page.width > 0 && page.height > 0;
    for (const auto& l : page.lines) {
      float cx = l.x + l.width / 2, cy = l.y + l.height / 2;
      if (!(cx >= box->x - 1 && cx <= box->x + box->width + 1 && cy >= box->y - 1 &&
            cy <= box->y + box->height + 1))
        continue;
      ++s.line_count;
      // Read below the page, drawn in its outer sixth.
      turned = turned && l.y >= page.height && l.source_cy > 0 && l.source_cy < page.height &&
               ((l.source_cx > 0 && l.source_cx < page.width / 6) || l.source_cx > page.width * 5 / 6);
      if (l.in_region) ++s.in_region_count;
      if (l.in_grid) ++s.in_grid_count;
      float size = l.size_hint ? *l.size_hint : l.size;
      s.max_size = std::max(s.max_size, size);
      // A row may be read as more than one line (a change of face): its
      // pieces stand level, within half a line of each other.
      const float half = l.height / 2, x0 = l.x, x1 = l.x + l.width;
      if (cy < top - half)
        s.first_x0 = x0;
      else if (cy <= top + half)
        s.first_x0 = std::min(s.first_x0, x0);
      if (cy > bottom + half)
        s.last_x1 = x1;
      else if (cy >= bottom - half)
        s.last_x1 = std::max(s.last_x1, x1);
      if (cy < top) top = cy, s.first_size = prose_size(l);
      if (cy > bottom) bottom = cy, s.last_size = prose_size(l);
      if (!l.size_hint && l.size_from_height) s.approximate = true;
    }
    s.turned_at_edge = turned && s.line_count > 0;
  }
  return out;
}

void AsideBodyTally::add(const LaidPage& page) {
  for (size_t b = 0; b < page.blocks.size(); ++b) {
    const auto& blk = page.blocks[b];
    const auto& s = page.stats[b];
    if (blk.kind.type != BlockType::Paragraph || s.line_count == 0 || s.in_region_count != 0) continue;
    tally_[sat_i32(std::round(s.max_size * 10.0))] += char_count(blk.kind.text);
  }
}

float AsideBodyTally::finish() const {
  if (tally_.empty()) return 0;
  int32_t best = 0;
  size_t bc = 0;
  for (auto& [k, c] : tally_)
    if (c > bc) {
      bc = c;
      best = k;
    }
  return best / 10.0f;
}

float aside_body_size(const std::vector<LaidPage>& pages) {
  AsideBodyTally tally;
  for (const auto& p : pages) tally.add(p);
  return tally.finish();
}

// Words of a label that hold `run` letters in a row, `small` of them
// lower case: with three and two, a name's or a sentence's ("Basel",
// "Yes"; not "OH", "CH3" or a variable "x"); with one and none, any word
// with a letter in it.
static size_t label_words(std::string_view text, size_t run, size_t small) {
  size_t n = 0, in_row = 0, lower = 0;
  bool word = false;
  for (char32_t ch : utf8_decode(text)) {
    if (is_space(ch)) {
      n += word;
      in_row = lower = 0, word = false;
      continue;
    }
    in_row = is_alpha(ch) ? in_row + 1 : 0;
    lower += is_lower(ch);
    word = word || (in_row >= run && lower >= small);
  }
  return n + word;
}

// The pieces of a block's text between its spaces, tabs and line breaks.
static std::vector<std::string_view> spaced_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (size_t a = 0; a < text.size();) {
    size_t b = text.find_first_of(" \t\n", a);
    if (b == std::string_view::npos) b = text.size();
    if (b > a) pieces.push_back(text.substr(a, b - a));
    a = b + 1;
  }
  return pieces;
}

// A row of subfigures' captions under their pictures: each a mark, "(1)",
// "(b)" or one under the figure's number ("(3.7.10)"), in order, then its
// words, a name's or a sentence's among them ("(1) SubCap (2) SubCap (3)
// SubCap"). Short as they are, they are the figure's text, not a drawing's
// labels. A subfigure given an empty caption shows its mark alone ("(f)
// Subfigure Six. (g)"); one caption with words makes the row. Captions of
// figures and capitals each closed by a full stop, two marks or more
// ("(a) 2 AM. (b) 3 AM."), are written out as sentences: a drawing's marks
// and ticks end in no stop.
static bool subfigure_captions(std::string_view text) {
  const auto pieces = spaced_pieces(text);
  // The mark's figure number, if any, and its own number or its letter's
  // place in the alphabet (0: no mark).
  auto mark = [](std::string_view piece) -> std::pair<std::string, int> {
    // The mark's letter may be set in italics ("(*a*)").
    std::string marked;
    for (char c : piece)
      if (c != '*' && c != '_') marked += c;
    std::string_view p = marked;
    if (p.size() < 3 || p.front() != '(' || p.back() != ')') return {{}, 0};
    std::string_view in = p.substr(1, p.size() - 2);
    if (in.size() == 1 && in[0] >= 'a' && in[0] <= 'z') return {{}, in[0] - 'a' + 1};
    const size_t dot = in.rfind('.');
    std::string_view figure = dot == std::string_view::npos ? std::string_view() : in.substr(0, dot);
    std::string_view own = dot == std::string_view::npos ? in : in.substr(dot + 1);
    for (char c : figure)
      if (c != '.' && !(c >= '0' && c <= '9')) return {{}, 0};
    if (own.empty() || own.size() > 2 || !all_ascii_digits(own)) return {{}, 0};
    return {std::string(figure), std::stoi(std::string(own))};
  };
  std::string figure;
  int expect = 0;
  bool worded = false;
  // Marks seen, and whether each caption so far closes with a full stop.
  size_t marks = 0;
  bool stopped = true;
  std::string_view last;
  for (auto p : pieces) {
    if (const auto [f, m] = mark(p); m != 0) {
      if (expect != 0 && (m != expect || f != figure)) return false;
      if (marks > 0) stopped = stopped && !last.empty() && last.back() == '.';
      figure = f, expect = m + 1, ++marks, last = {};
    } else if (expect == 0) {
      return false;
    } else {
      if (label_words(p, 3, 2) > 0) worded = true;
      last = p;
    }
  }
  stopped = stopped && !last.empty() && last.back() == '.';
  return worded || (marks >= 2 && stopped);
}

AsideFlags AsideDetector::next(const LaidPage& page) {
  const auto& blocks = page.blocks;
  const auto& st = page.stats;
  size_t n = blocks.size();
  AsideFlags f{std::vector<bool>(n, false), std::vector<bool>(n, false), std::vector<bool>(n, false)};
  auto small = [&](size_t b) {
    const auto& s = st[b];
    float t = s.approximate ? 2.0f : 1.0f;
    return s.line_count != 0 && s.in_region_count == 0 && s.max_size <= body_size_ - t + 0.05f;
  };
  // Four lines or more one under another at a line's pitch, their left
  // edges close, are a column of text (the listing of a framed example set
  // above its result), not a drawing's labels.
  auto in_text_column = [&](size_t b) {
    auto stacked = [&](size_t upper, size_t lower) {
      if (!blocks[upper].bbox || !blocks[lower].bbox || st[upper].line_count == 0 ||
          st[lower].line_count == 0)
        return false;
      const Rect &u = *blocks[upper].bbox, &l = *blocks[lower].bbox;
      float line = std::min(u.height / float(st[upper].line_count), l.height / float(st[lower].line_count));
      float gap = l.y - (u.y + u.height);
      return gap >= -1 && gap <= 0.6f * line && std::fabs(u.x - l.x) <= 30;
    };
    size_t lines = st[b].line_count;
    for (size_t k = b; k > 0 && stacked(k - 1, k); --k) lines += st[k - 1].line_count;
    for (size_t k = b; k + 1 < n && stacked(k, k + 1); ++k) lines += st[k + 1].line_count;
    return lines >= 4;
  };
  // Block `upper` one line right atop `lower`, under a line's white of
  // it, their left edges together, its type no smaller.
  auto heads_sentence = [&](size_t upper, size_t lower) {
    if (!blocks[upper].bbox || !blocks[lower].bbox || st[upper].line_count != 1 || st[lower].line_count == 0)
      return false;
    const Rect &u = *blocks[upper].bbox, &l = *blocks[lower].bbox;
    const float line = std::min(u.height, l.height / float(st[lower].line_count));
    const float gap = l.y - (u.y + u.height);
    return gap >= -1 && gap <= line && std::fabs(u.x - l.x) <= 2 &&
           st[upper].max_size >= st[lower].first_size - 0.1f;
  };
  // Figure labels.
  for (size_t c = 0; c < n; ++c) {
    auto ct = block_plain_text(blocks[c]);
    if (!ct || !is_figure_caption(*ct)) continue;
    for (int dir : {-1, 1}) {
      std::vector<size_t> labels;
      // The sentence just passed over, read as the page's text.
      std::optional<size_t> passed;
      for (size_t b = c;;) {
        if (dir < 0) {
          if (b == 0) break;
          --b;
        } else {
          if (b + 1 >= n) break;
          ++b;
        }
        auto t = block_plain_text(blocks[b]);
        if (!t || is_figure_caption(*t)) break;
        const std::optional<size_t> under = std::exchange(passed, std::nullopt);
        // A line right atop that sentence, at its left edge and no smaller,
        // heads it (a slide's block title over the block's text, both on
        // the block's fill): the page's text too, no label.
        if (under && heads_sentence(b, *under)) continue;
        // Read after the caption but standing wholly above it, a block is
        // beside the caption's figure (the next of a row of framed samples,
        // each captioned under its box), none of the labels of a figure
        // that the caption heads.
        if (dir > 0 && blocks[b].bbox && blocks[c].bbox &&
            blocks[b].bbox->y + blocks[b].bbox->height <= blocks[c].bbox->y)
          break;
        bool in_figure = st[b].line_count != 0 && st[b].line_count == st[b].in_region_count;
        bool short_label = false;
        if (dir < 0 && st[b].line_count == 1 && char_count(*t) <= 50 && t->find('=') == std::string::npos &&
            !ends_with_paren_number(*t)) {
          size_t pieces = 0, free = 0;
          const std::u32string chars = utf8_decode(*t);
          for_each_run(chars, [&](size_t s, size_t i) {
            ++pieces;
            if (words_in(std::u32string_view(chars).substr(s, i - s)) == 0) ++free;
          });
          short_label = pieces > 0 && pieces - 1 < 2 * free;
        }
        if (!in_figure && !short_label) break;
        if (in_text_column(b)) break;
        // A frame right under a listing shows what the listing makes (an
        // empty image's placeholder text): its words are the example's
        // result, not a drawing's labels.
        if (dir < 0 && b > 0 && blocks[b - 1].kind.type == BlockType::Code) break;
        // A list item is a sentence by its own words, its marker ("▶",
        // "-") aside: a short item beside a slide shown as a figure is the
        // slide's text, not a label.
        std::string trimmed = strip_marks(
            blocks[b].kind.type == BlockType::ListItem ? std::string_view(blocks[b].kind.text) : *t);
        bool sentence = false;
        if (!trimmed.empty()) {
          char32_t last = last_char(trimmed);
          if (last == U'.' || last == 0x3002) {
            std::string body = trimmed.substr(0, trimmed.size() - (last == U'.' ? 1 : 3));
            char32_t first = first_char(body);
            sentence = is_alpha(first) || is_cjk(first);
          }
        }
        if (word_count(*t) > 4 || sentence || ends_with_paren_number(*t) || subfigure_captions(*t)) {
          // Text of three lines or more is no label: the figure is a page
          // set as an example, and what lies beyond it is that page's text.
          if (st[b].line_count >= 3) break;
          if (dir < 0 && sentence) passed = b;
          continue;
        }
        f.figure_label[b] = true;
        labels.push_back(b);
      }
      // A label with a letter in it ("No", "Goto", "(p, o) = (4, 2)", an
      // axis's "x") holds text a reader searches for: it is read where the
      // drawing stands, the figures beside it with it. Bare tick figures,
      // a chart's rows of "0.2", "0.4", stay out: one to a line they are
      // noise. A drawing atop its page with the text under its caption
      // going on in lower case is a float set in a paragraph broken over
      // the page: its labels stay out, or they would part the paragraph's
      // halves ("com-" and "mands").
      if (labels.empty()) continue;
      const auto [lo, hi] = std::minmax_element(labels.begin(), labels.end());
      bool atop = true;
      for (size_t b = 0; b < std::min(*lo, c) && atop; ++b)
        atop = blocks[b].kind.type != BlockType::Paragraph || f.figure_label[b] || f.drawn_text[b];
      const size_t after = std::max(*hi, c) + 1;
      const auto next = after < n ? block_plain_text(blocks[after]) : std::nullopt;
      const bool in_paragraph = atop && next && blocks[after].kind.type == BlockType::Paragraph &&
                                starts_lower_or_cjk(*next);
      for (size_t b : labels)
        if (!in_paragraph && label_words(*block_plain_text(blocks[b]), 1, 0) > 0)
          f.figure_label[b] = false, f.drawn_text[b] = true;
      // What a grid of rules' cells hold is the page's text, the grid read
      // as a table or not (a drawn switch whose contacts "L1", "L2", "L3"
      // stand in the cells its strokes make): never left out. It counts
      // among the drawing's labels all the same.
      for (size_t b : labels)
        if (st[b].in_grid_count == st[b].line_count) f.figure_label[b] = false;
    }
  }
  // Notes.
  bool prev_note = false, unfinished = false;
  for (size_t b = 0; b < n; ++b) {
    if (f.figure_label[b]) continue;
    auto t = block_plain_text(blocks[b]);
    if (!t) {
      if (st[b].line_count != 0) prev_note = unfinished = false;
      continue;
    }
    bool has_alpha = false;
    for (char32_t c : utf8_decode(*t))
      if (is_alpha(c)) has_alpha = true;
    bool continues = prev_note && has_alpha &&
                     (unfinished || starts_lower_or_cjk(*t) || t->find('@') != std::string::npos);
    bool note = false;
    if (small(b) && blocks[b].bbox) {
      const Rect& me = *blocks[b].bbox;
      auto hover = [&](const Rect& o) { return o.x < me.x + me.width && me.x < o.x + o.width; };
      bool below_ok = true;
      for (size_t o = 0; o < n; ++o) {
        if (o == b || !blocks[o].bbox || st[o].line_count == 0 || f.figure_label[o]) continue;
        if (hover(*blocks[o].bbox) && blocks[o].bbox->y > me.y && !small(o)) below_ok = false;
      }
      std::vector<size_t> above;
      for (size_t o = 0; o < n; ++o) {
        if (o == b || !blocks[o].bbox) continue;
        const Rect& r = *blocks[o].bbox;
        if (r.y + r.height <= me.y + 1 && hover(r)) above.push_back(o);
      }
      std::stable_sort(above.begin(), above.end(), [&](size_t a, size_t c) {
        return blocks[a].bbox->y + blocks[a].bbox->height < blocks[c].bbox->y + blocks[c].bbox->height;
      });
      bool above_ok = false;
      for (size_t o : above) {
        bool para = blocks[o].kind.type == BlockType::Paragraph || blocks[o].kind.type == BlockType::ListItem;
        if (para && small(o)) continue;
        above_ok = para && st[o].line_count >= 2 && !f.figure_label[o];
        break;
      }
      if (below_ok && above_ok && (is_footnote_like(*t) || continues)) note = true;
    }
    f.note[b] = note;
    prev_note = note;
    if (note) unfinished = !aside_ends_sentence(*t);
  }
  // Notes numbered one after another down the foot are notes alike,
  // whatever words open them: the one read as a note ("6 Windows …") took
  // its place after the page's text, the ones over and under it, opening
  // with a name in lower case or a sign ("5 zhmCJK …", "7 *nix …"), kept
  // theirs, and the notes read 5, 7, 6.
  auto note_number = [&](size_t b) -> std::optional<int> {
    auto t = block_plain_text(blocks[b]);
    if (!t) return std::nullopt;
    size_t i = 0;
    while (i < t->size() && i < 3 && (*t)[i] >= '0' && (*t)[i] <= '9') ++i;
    if (i == 0 || i >= t->size() || (*t)[i] != ' ') return std::nullopt;
    return std::stoi(t->substr(0, i));
  };
  auto numbered_beside = [&](size_t note, size_t c, int step) {
    if (f.note[c] || f.figure_label[c] || !small(c) || !blocks[c].bbox || !blocks[note].bbox) return false;
    const auto k = note_number(note), m = note_number(c);
    if (!k || !m || *m != *k + step) return false;
    return step > 0 ? blocks[c].bbox->y >= blocks[note].bbox->y : blocks[c].bbox->y <= blocks[note].bbox->y;
  };
  auto next_text = [&](size_t b, bool down) -> std::optional<size_t> {
    for (size_t c = b; down ? c + 1 < n : c > 0;) {
      c = down ? c + 1 : c - 1;
      if (!f.figure_label[c]) return c;
    }
    return std::nullopt;
  };
  for (size_t b = 0; b < n; ++b)
    if (f.note[b])
      if (auto c = next_text(b, true); c && numbered_beside(b, *c, 1)) f.note[*c] = true;
  for (size_t b = n; b > 0; --b)
    if (f.note[b - 1])
      if (auto c = next_text(b - 1, false); c && numbered_beside(b - 1, *c, -1)) f.note[*c] = true;
  // A note running on from the previous page.
  if (prev_page_ && page.page_number == *prev_page_ + 1 && prev_last_note_open_) {
    for (size_t b = 0; b < n; ++b) {
      if (f.figure_label[b]) continue;
      auto t = block_plain_text(blocks[b]);
      if (t && !is_footnote_like(*t) && starts_lower_or_cjk(*t) && small(b)) f.note[b] = true;
      break;
    }
  }
  // Rules beside notes.
  for (size_t b = 0; b < n; ++b) {
    if (blocks[b].kind.type != BlockType::Rule) continue;
    std::optional<size_t> before, after;
    for (size_t o = b; o > 0; --o)
      if (!f.figure_label[o - 1]) {
        before = o - 1;
        break;
      }
    for (size_t o = b + 1; o < n; ++o)
      if (!f.figure_label[o]) {
        after = o;
        break;
      }
    if ((before && f.note[*before]) || (after && f.note[*after])) f.note[b] = true;
  }
  prev_last_note_open_ = false;
  for (size_t b = n; b > 0; --b) {
    auto t = block_plain_text(blocks[b - 1]);
    if (!t) continue;
    prev_last_note_open_ = f.note[b - 1] && !aside_ends_sentence(*t);
    break;
  }
  prev_page_ = page.page_number;
  return f;
}

std::vector<AsideFlags> detect_asides(const std::vector<LaidPage>& pages, float body_size) {
  std::vector<AsideFlags> out;
  AsideDetector detector(body_size);
  for (const auto& p : pages) out.push_back(detector.next(p));
  return out;
}

// ---- Page assembly ----

static bool page_is_skipped(const ProjectedPage& page) {
  if (trim(page.text).empty()) return true;
  bool all_fence = true, any = false;
  size_t a = 0;
  const std::string& t = page.text;
  while (a <= t.size()) {
    size_t b = t.find('\n', a);
    if (b == std::string::npos) b = t.size();
    auto line = trim_start(std::string_view(t).substr(a, b - a));
    if (!trim(line).empty()) {
      any = true;
      if (line.rfind("```", 0) != 0 && line.rfind("~~~", 0) != 0) all_fence = false;
    }
    a = b + 1;
  }
  return any && all_fence;
}

// The text inside a node, markup left out.
static std::string node_text(const md::DocNode& n) {
  if (auto* t = n.as<md::Text>()) return t->text;
  if (auto* c = n.as<md::Code>()) return c->text;
  std::string s;
  for (const auto& c : n.children) s += node_text(c);
  return s;
}

// Whether a paragraph's text ends on a word in lower case, no stop after it.
static bool ends_on_lower_word(const md::DocNode& n) {
  return n.is<md::Paragraph>() && is_lower(last_char(trim_end(node_text(n))));
}
// Whether text placed at `p` stands two lines or more of type `size` tall.
static bool two_lines_or_more(const SourcePosition& p, float size) { return p.y1 - p.y0 >= 1.6f * size; }

// A table's cell texts, row by row.
static std::vector<std::string> row_texts(const md::DocNode& row) {
  std::vector<std::string> cells;
  for (const auto& c : row.children) cells.push_back(node_text(c));
  return cells;
}

// The next page's first row is the lines of the table's last row that a
// page break carried over, under a head repeated in the body's face (a
// word processor's DOCX table), read as a row of their own: its first cell
// empty, the row's label on the page before, and every cell it has words
// in holding words there. A table whose other rows leave their first cell
// empty too (rows under a label set once for a group) is left as it is.
// Or the carried lines are the first cell's alone, every other cell empty:
// the label's sentence going on in lower case ("narrow irons" over "along
// its centre line"), where the label above ends no sentence.
static bool carried_row(const md::DocNode& table, const md::DocNode& row,
                        const std::vector<size_t>& page_rows) {
  const auto& last = table.children.back();
  auto cells = row_texts(row), before = row_texts(last);
  if (cells.size() >= 2 && cells.size() == before.size() && !trim(cells[0]).empty() &&
      std::all_of(cells.begin() + 1, cells.end(), [](const std::string& c) { return trim(c).empty(); })) {
    const auto up = trim_end(before[0]);
    return !up.empty() && !std::strchr(".:;!?", up.back()) && is_lower(first_char(trim_start(cells[0])));
  }
  if (cells.size() != before.size() || cells.empty() || !trim(cells[0]).empty()) return false;
  bool any = false;
  for (size_t c = 1; c < cells.size(); ++c) {
    if (trim(cells[c]).empty()) continue;
    if (trim(before[c]).empty()) return false;
    any = true;
  }
  if (!any) return false;
  // Rows opening a later page are left out: lines carried over at an
  // earlier break and read as a row of their own there (its rows not read
  // whole) say nothing of the table's groups.
  for (size_t r = 1; r < table.children.size(); ++r)
    if (std::find(page_rows.begin(), page_rows.end(), r) == page_rows.end() &&
        (table.children[r].children.empty() || trim(node_text(table.children[r].children[0])).empty()))
      return false;
  return true;
}

// A cell's lines carried over end the cell they broke from, their inlines
// kept.
static void append_cell(md::DocNode& cell, md::DocNode& more) {
  if (trim(node_text(more)).empty()) return;
  md::DocNode* at = last_plain_text(cell);
  auto from = more.children.begin();
  if (at && last_text(cell) == at && from != more.children.end() && from->is<md::Text>()) {
    append_cell_line(text_of(*at), trim_start(text_of(*from)));
    ++from;
  } else {
    cell.children.push_back(md::text_node(" "));
  }
  for (; from != more.children.end(); ++from) cell.children.push_back(std::move(*from));
  tree_text_merge(cell.children);
}

LaidPage laid_page_of(const ProjectedPage& page) {
  LaidPage out;
  out.blocks = page.blocks;
  out.stats = block_line_stats(page);
  out.page_number = page.page_number;
  out.skipped = page_is_skipped(page);
  return out;
}

LaidPage laid_page_take(ProjectedPage& page) {
  LaidPage out;
  out.stats = block_line_stats(page);
  out.blocks = std::move(page.blocks);
  out.page_number = page.page_number;
  out.skipped = page_is_skipped(page);
  return out;
}

// A listing carried over from the page before: its lines on this page are
// indented from their own leftmost one, which may stand indented itself
// under the listing's edge on the page before (a loop's body, every line of
// it). Each page's text edge, its paragraphs' leftmost, tells how far in,
// in the listing's character widths. A numbered listing is left as it is:
// its lines' indentation counts from their numbers, not from that edge.
static void carry_listing_indent(const LayoutBlock& before, const LaidPage& before_page, LayoutBlock& after,
                                 const LaidPage& after_page) {
  if (before.kind.type != BlockType::Code || after.kind.type != BlockType::Code || !before.bbox ||
      !after.bbox)
    return;
  // A paragraph's lines after its first stand at the text's edge; a
  // paragraph of one line may be indented, and a page of code alone has no
  // edge to tell.
  auto edge = [](const LaidPage& page) {
    float x = std::numeric_limits<float>::infinity();
    for (size_t b = 0; b < page.blocks.size() && b < page.stats.size(); ++b) {
      const auto& box = page.blocks[b].bbox;
      if (page.blocks[b].kind.type == BlockType::Paragraph && page.stats[b].line_count >= 2 && box &&
          std::isfinite(box->x))
        x = std::min(x, box->x);
    }
    return x;
  };
  size_t widest = 0, numbered = 0, lines = 0;
  for (const BlockKind* k : {&before.kind, static_cast<const BlockKind*>(&after.kind)})
    for (const auto& l : k->lines) {
      auto t = trim_start(l);
      if (t.empty()) continue;
      ++lines;
      if (is_ascii_digit(static_cast<unsigned char>(t[0]))) ++numbered;
    }
  for (const auto& l : before.kind.lines) widest = std::max(widest, utf8_decode(trim_end(l)).size());
  if (widest == 0 || 2 * numbered >= lines) return;
  // Pages whose edges differ (a left page and a right one, or an edge
  // told by indented text) give no measure to carry the indentation by.
  float edge_before = edge(before_page), edge_after = edge(after_page);
  if (!(std::fabs(edge_before - edge_after) <= 1)) return;
  float em = before.bbox->width / static_cast<float>(widest);
  float off = (after.bbox->x - edge_after) - (before.bbox->x - edge_before);
  if (!(em > 0) || !std::isfinite(off) || off < 0.75f * em) return;
  std::string pad(static_cast<size_t>(std::min(std::lround(off / em), 40L)), ' ');
  for (auto& l : after.kind.lines)
    if (!trim(l).empty()) l.insert(0, pad);
}

// A block's lines, each without its trailing white.
static std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t cut = text.find('\n');
    out.push_back(trim_end(text.substr(0, cut)));
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  }
  return out;
}

// Names set flush right one a line, none with a space in it (a manual's
// command names stacked in the margin beside their text), read as a
// listing: its lines' ends line up, their starts do not. No listing's
// lines go on so.
static bool names_flush_right(std::string_view text) {
  size_t lines = 0, end = 0;
  bool indented = false;
  for (const std::string_view line : lines_of(text)) {
    const std::string_view name = trim_start(line);
    if (name.empty() || name.find(' ') != std::string_view::npos) return false;
    const size_t width = char_count(line);
    if (lines++ > 0 && width != end) return false;
    end = width;
    indented = indented || name.size() < line.size();
  }
  return lines >= 2 && indented;
}

// The number a listing's line opens with, if any: six digits at most,
// after any white.
static std::optional<unsigned long> line_number(std::string_view line) {
  const auto n = listing_line_number(line, 6, false);
  return n ? std::optional{n->value} : std::nullopt;
}

// Two listings set alike, one ending its page and one opening the next:
// one example's code after another's. Numbered, the later one counts
// from its start again ("6 \end{pspicture}", then "1 \begin{pspicture}");
// unnumbered, the first closes an environment at its margin, whole there,
// and the other opens with a command at its own margin, set in as that
// may be beside its picture ("\end{tikzpicture}", then "\usetikzlibrary",
// or "\tikz \draw" with its lines set in under it), not with closing one
// more. A listing's own lines set in past a closing at its margin would
// stand deeper than some later line of theirs.
static bool listings_apart(std::string_view before, std::string_view after) {
  auto filled = [](std::string_view t) {
    auto lines = lines_of(t);
    std::erase_if(lines, [](std::string_view l) { return l.empty(); });
    return lines;
  };
  const auto a = filled(before), b = filled(after);
  if (a.empty() || b.empty()) return false;
  auto numbered = [](const std::vector<std::string_view>& lines) {
    const auto n =
        std::count_if(lines.begin(), lines.end(), [](auto l) { return line_number(l).has_value(); });
    return 2 * static_cast<size_t>(n) >= lines.size();
  };
  if (numbered(a) && numbered(b)) {
    const auto last = line_number(a.back()), first = line_number(b.front());
    return last && first && *first <= *last;
  }
  auto indent = [](std::string_view l) { return l.size() - trim_start(l).size(); };
  const size_t margin = indent(*std::min_element(b.begin(), b.end(), [&](auto x, auto y) {
    return indent(x) < indent(y);
  }));
  const auto opening = b.front().substr(std::min(margin, b.front().size()));
  return a.back().starts_with("\\end{") && indent(b.front()) == margin && opening.starts_with("\\") &&
         !opening.starts_with("\\end");
}

namespace {

std::optional<ListMarkLevel> mark_level_of(const LayoutBlock& b) {
  if (b.kind.type != BlockType::ListItem || !b.bbox || !std::isfinite(b.bbox->x)) return std::nullopt;
  ListMarkLevel m{b.bbox->x, b.kind.marker, b.kind.ordered, 0};
  if (b.kind.ordered) {
    auto parsed = ordered_marker_parse(b.kind.marker);
    if (!parsed) return std::nullopt;
    m.key = std::string("#") + parsed->second;
    m.next = parsed->first;
  }
  return m;
}

// The items of a list, outer ones before those set in them, each without
// the lists it holds; the depth of each beside it.
void flatten_list(md::DocNode& list, size_t depth, std::vector<std::pair<size_t, md::DocNode>>& out) {
  for (auto& item : list.children) {
    md::DocNodes inner;
    std::erase_if(item.children, [&](md::DocNode& c) {
      if (!c.is<md::List>()) return false;
      inner.push_back(std::move(c));
      return true;
    });
    out.push_back({depth, std::move(item)});
    for (auto& l : inner) flatten_list(l, depth + 1, out);
  }
}

// Whether each item of a list, in the order flatten_list gives them, is
// numbered.
void list_item_orders(const md::DocNode& list, std::vector<bool>& out) {
  const auto* l = list.as<md::List>();
  for (const auto& item : list.children) {
    out.push_back(l && l->ordered);
    for (const auto& c : item.children)
      if (c.is<md::List>()) list_item_orders(c, out);
  }
}

}  // namespace

DocumentTreeBuilder::DocumentTreeBuilder(float aside_body_size) : asides_(aside_body_size) {}

static void join_styled_runs(md::DocNodes& a, md::DocNodes& b, md::DocNode* at, md::DocNode* bt);
static void join_broken_word(md::DocNodes& a, md::DocNodes& b, md::DocNode* at, md::DocNode* bt);

void DocumentTreeBuilder::add_page(LaidPage incoming, md::DocNodes& done) {
  // The page before stays: the last block of its main text is compared
  // with this page's first. The one before it goes.
  previous_ = std::move(current_);
  current_ = std::move(incoming);
  const auto& page = current_;
  const AsideFlags f = asides_.next(page);
  if (page.skipped) {
    prev_last_ = nullptr;
    has_prev_ = false;
    open_list_notes_ = 0;
    return;
  }
  uint32_t number = page.page_number > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(page.page_number);
  std::vector<LayoutBlock> main;
  std::vector<size_t> main_index;
  struct Group {
    size_t first;
    std::vector<LayoutBlock> blocks;
  };
  std::vector<Group> groups;
  for (size_t b = 0; b < page.blocks.size(); ++b) {
    if (f.figure_label[b]) {
      if (auto t = block_plain_text(page.blocks[b])) aside_text += *t + "\n";
      continue;
    }
    if (f.note[b]) {
      if (groups.empty() || !(b > 0 && f.note[b - 1])) groups.push_back(Group{b, {}});
      groups.back().blocks.push_back(page.blocks[b]);
      continue;
    }
    main.push_back(page.blocks[b]);
    main_index.push_back(b);
  }
  std::vector<std::pair<size_t, md::DocNodes>> queued;
  for (auto& g : groups) {
    md::DocNodes nodes;
    for (auto& seg : strata_tree_build(g.blocks, number)) {
      // A group's blocks stand one after another on the page. Their sizes
      // tell the text's paragraph broken by the page's foot from the notes
      // under it, so that it runs on into the next page's first one.
      const size_t a = g.first + seg.first, z = g.first + seg.end;
      const bool sized = seg.first < seg.end && z <= page.stats.size() && !page.stats[a].approximate &&
                         !page.stats[z - 1].approximate;
      for (auto& n : seg.nodes) {
        if (auto pos = position_of(n); pos && sized) {
          pos->first_size = page.stats[a].first_size;
          pos->last_size = page.stats[z - 1].last_size;
          set_position(n, *pos);
        }
        nodes.push_back(std::move(n));
      }
    }
    queued.push_back({g.first, std::move(nodes)});
  }
  if (prev_last_ && has_prev_ && prev_number_ + 1 == number && !main.empty())
    carry_listing_indent(*prev_last_, previous_, main[0], page);
  if (!main_index.empty() && f.drawn_text[main_index[0]]) drawn_opening_ = number;
  tally_paragraph_edges(page, main_index, number);
  size_t q = 0;
  auto segments = strata_tree_build(main, number);
  bool list_goes_on = false;
  // Where each of the items after an item's last words atop this page goes
  // in the list before the break: its depth there, and a number's count.
  struct Reseat {
    std::vector<size_t> depth;
    std::vector<bool> ordered;
    std::vector<uint32_t> number;
    size_t last = 0;  // the last item's block, counted from the page's first
    std::vector<ListMarkLevel> open;
  };
  std::optional<Reseat> reseat;
  // Each item goes at the level of the marks before the break it stands
  // level with, marked as they are (the count going on for numbers); one
  // set in deeper opens a list in the item before it. The first mark that
  // is a level's tells how far this page's text stands aside of the last's
  // (a left page and a right one).
  auto reseat_after_break = [&](float size, const std::vector<LayoutBlock>& blocks) -> std::optional<Reseat> {
    if (!(size > 0) || nodes_.empty()) return std::nullopt;
    // The levels open at the break, outermost first, as the list before
    // it holds them (a level the marks skip is no list of its own there).
    std::vector<std::optional<ListMarkLevel>> open;
    size_t shallowest = prev_last_->kind.level + 1u;
    // The page before's items went on in the list of the one before it,
    // their levels on their own page no longer the list's.
    if (reseated_page_ == prev_number_ && reseated_last_ == prev_last_) {
      open.assign(reseated_open_.begin(), reseated_open_.end());
      shallowest = 0;
    }
    for (const LayoutBlock* o = prev_last_ + 1; shallowest > 0 && o > previous_.blocks.data();) {
      --o;
      if (o->kind.type != BlockType::ListItem) break;
      if (o->kind.level >= shallowest) continue;
      shallowest = o->kind.level;
      open.insert(open.begin(), mark_level_of(*o));
    }
    std::vector<const md::DocNode*> lists;
    for (const md::DocNode* list = &nodes_.back(); list && list->is<md::List>() && !list->children.empty();) {
      lists.push_back(list);
      const md::DocNode& item = list->children.back();
      list = !item.children.empty() && item.children.back().is<md::List>() ? &item.children.back() : nullptr;
    }
    if (lists.size() != open.size()) return std::nullopt;
    std::vector<ListMarkLevel> stack;
    for (size_t l = 0; l < open.size(); ++l) {
      const auto& list = *lists[l]->as<md::List>();
      if (!open[l] || open[l]->ordered != list.ordered) return std::nullopt;
      stack.push_back(*open[l]);
      if (list.ordered)
        stack.back().next = list.start.value_or(1) + static_cast<uint32_t>(lists[l]->children.size());
    }
    std::vector<ListMarkLevel> items;
    for (size_t r = 1; r < blocks.size() && blocks[r].kind.type == BlockType::ListItem; ++r) {
      auto m = mark_level_of(blocks[r]);
      if (!m) return std::nullopt;
      items.push_back(*m);
    }
    std::optional<float> shift;
    for (const auto& m : items) {
      for (const auto& l : stack)
        if (l.key == m.key && (!shift || std::fabs(m.x - l.x) < std::fabs(*shift))) shift = m.x - l.x;
      if (shift) break;
    }
    if (!shift || std::fabs(*shift) > 6 * size) return std::nullopt;
    const float tol = 0.75f * size;
    Reseat out;
    for (const auto& m : items) {
      const float x = m.x - *shift;
      while (!stack.empty() && stack.back().x > x + tol) stack.pop_back();
      if (stack.empty()) return std::nullopt;
      if (std::fabs(x - stack.back().x) <= tol) {
        auto& level = stack.back();
        if (level.key != m.key || (m.ordered && m.next != level.next)) return std::nullopt;
        level.next = m.next + 1;
      } else {
        stack.push_back(m);
        stack.back().x = x;
        stack.back().next = m.next + 1;
      }
      out.depth.push_back(stack.size() - 1);
      out.ordered.push_back(m.ordered);
      out.number.push_back(m.next);
    }
    if (out.depth.empty()) return std::nullopt;
    out.last = out.depth.size();
    for (auto& l : stack) l.x += *shift;
    out.open = std::move(stack);
    return out;
  };
  for (size_t si = 0; si < segments.size(); ++si) {
    auto& seg = segments[si];
    size_t first_page_index = seg.first < main_index.size() ? main_index[seg.first] : page.blocks.size();
    // The size its text opens and ends in, where its lines tell it.
    if (seg.first < seg.end && seg.end <= main_index.size() && main_index[seg.end - 1] < page.stats.size()) {
      const auto& opening = page.stats[main_index[seg.first]];
      const auto& ending = page.stats[main_index[seg.end - 1]];
      if (!opening.approximate && !ending.approximate)
        for (auto& n : seg.nodes)
          if (auto pos = position_of(n)) {
            pos->first_size = opening.first_size;
            pos->last_size = ending.last_size;
            set_position(n, *pos);
          }
    }
    bool continued = false;
    if (si == 0 && seg.first == 0 && prev_last_ && has_prev_ && prev_number_ + 1 == number && !main.empty()) {
      const auto& a = prev_last_->kind;
      const auto& b = main[0].kind;
      if (a.type == BlockType::ListItem && a.level == 0 && b.type == BlockType::ListItem && b.level == 0 &&
          a.ordered == b.ordered) {
        bool markers = false;
        if (a.ordered) {
          auto pa = ordered_marker_parse(a.marker), pb = ordered_marker_parse(b.marker);
          markers = pa && pb && pa->second == pb->second && pb->first == pa->first + 1;
        } else {
          markers = a.marker == b.marker;
        }
        if (markers && !nodes_.empty() && nodes_.back().is<md::List>() && !seg.nodes.empty() &&
            seg.nodes.front().is<md::List>()) {
          auto& prev_list = nodes_.back();
          auto& next_list = seg.nodes.front();
          for (auto& item : next_list.children) prev_list.children.push_back(std::move(item));
          prev_list.as<md::List>()->tight =
              prev_list.as<md::List>()->tight && next_list.as<md::List>()->tight;
          seg.nodes.erase(seg.nodes.begin());
          continued = true;
        }
      }
    }
    // A listing broken by the page's foot goes on atop this page: the page
    // before's last block and this page's first, listings of one kind set
    // in one size. Its halves are one listing, as a paragraph's are one. A
    // half may show no sign of its language (the lines after a C program's
    // includes): only two languages told apart keep them apart.
    if (!continued && si == 0 && seg.first == 0 && prev_last_ && has_prev_ && prev_number_ + 1 == number &&
        !main.empty() && prev_last_->kind.type == main[0].kind.type &&
        (main[0].kind.type == BlockType::Code || main[0].kind.type == BlockType::Preformatted) &&
        prev_last_->bbox && !nodes_.empty() && !seg.nodes.empty() && prev_last_ >= previous_.blocks.data() &&
        prev_last_ < previous_.blocks.data() + previous_.stats.size() && main_index[0] < page.stats.size()) {
      auto* a = nodes_.back().as<md::Code>();
      const auto* b = seg.nodes.front().as<md::Code>();
      // The node last read ends in that block (a listing already run on
      // over a break ends on its later page), not in a note after it; the
      // node first read here is this page's first block.
      const auto start = position_of(nodes_.back()), pa = end_of(nodes_.back());
      const auto pb = position_of(seg.nodes.front());
      const float was = previous_.stats[static_cast<size_t>(prev_last_ - previous_.blocks.data())].max_size;
      const float now = page.stats[main_index[0]].max_size;
      if (a && b && a->block && b->block && (a->info == b->info || a->info.empty() || b->info.empty()) &&
          start && pa && pa->page == prev_number_ && pa->x0 == prev_last_->bbox->x &&
          pa->y0 == prev_last_->bbox->y && pb && main[0].bbox && pb->page == number &&
          pb->x0 == main[0].bbox->x && pb->y0 == main[0].bbox->y && was > 0 &&
          std::fabs(now - was) <= 0.02f * was && !trim(b->text).empty() && !names_flush_right(b->text) &&
          !listings_apart(a->text, b->text)) {
        if (a->info.empty()) a->info = b->info;
        a->text += '\n';
        a->text += b->text;
        listing_run_.emplace(*start, *pb);
        seg.nodes.erase(seg.nodes.begin());
        continued = true;
      }
    }
    // An item broken by the page's foot mid-sentence goes on in the next
    // page's first paragraph, set in past the item's mark at the item's
    // size: the item's last words, no paragraph after the list ("…フルセット"
    // then "のフォントはもちろん…"). A paragraph after the list stands at
    // the margin, left of the mark.
    if (!continued && si == 0 && seg.first == 0 && prev_last_ && has_prev_ && prev_number_ + 1 == number &&
        !main.empty() && prev_last_->kind.type == BlockType::ListItem &&
        main[0].kind.type == BlockType::Paragraph && prev_last_->bbox && main[0].bbox && !nodes_.empty() &&
        !seg.nodes.empty() && seg.nodes.front().is<md::Paragraph>() && !page.stats.empty() &&
        prev_last_ >= previous_.blocks.data() &&
        prev_last_ < previous_.blocks.data() + previous_.stats.size()) {
      const auto& was = previous_.stats[static_cast<size_t>(prev_last_ - previous_.blocks.data())];
      const auto& now = page.stats[main_index[0]];
      md::DocNode* item_text = nullptr;
      // The item's list, before the notes of its page read after it.
      md::DocNode* open_list =
          open_list_notes_ < nodes_.size() ? &nodes_[nodes_.size() - 1 - open_list_notes_] : nullptr;
      for (md::DocNode* list = open_list; list && list->is<md::List>() && !list->children.empty();) {
        md::DocNode& item = list->children.back();
        list = nullptr;
        if (item.children.empty()) break;
        if (item.children.back().is<md::List>())
          list = &item.children.back();
        else if (item.children.back().is<md::Paragraph>())
          item_text = &item.children.back();
      }
      const std::string a(trim_end(prev_last_->kind.text)), b(trim_start(main[0].kind.text));
      const char32_t ea = last_char(a), sb = first_char(b);
      const float size = was.last_size, x = main[0].bbox->x, mark = prev_last_->bbox->x;
      const bool cjk_end = is_cjk(ea) || ea == 0x3001 || ea == 0xFF0C;
      const bool open = is_alnum(ea) || cjk_end || ea == U',';
      // A letter or a small roman numeral before ")" or "." opens a
      // sub-item of its own ("a) Book- or report-like"), no words of the item.
      auto enumerator = [](std::string_view t) {
        size_t i = 0;
        while (i < t.size() && i < 4 && t[i] >= 'a' && t[i] <= 'z') ++i;
        const bool roman =
            i > 0 && std::string_view(t).substr(0, i).find_first_not_of("ivxl") == std::string::npos;
        return (i == 1 || roman) && i < t.size() && (t[i] == ')' || t[i] == '.');
      };
      const bool goes_on =
          is_cjk(sb) ? cjk_end && is_cjk_letter(sb) : is_lower(sb) && !cjk_end && !enumerator(b);
      // An item whose lines run back under its mark to the margin (a
      // numbered block set as a paragraph), broken at a hyphen by the
      // page's foot: the next page's first paragraph at the item's edge,
      // opening with the word's rest, is the item's last words.
      md::DocNode* at = item_text ? last_plain_text(*item_text) : nullptr;
      md::DocNode* bt = first_text(seg.nodes.front());
      const bool broken = at && bt && last_text(*item_text) == at && is_lower(sb) && hyphen_continues(a, b) &&
                          std::fabs(x - mark) <= 0.5f * size;
      // Japanese going on in Japanese may stand a step under the item's
      // last line where a Latin run opened that line and set its size (its
      // mark's or a word's; a class scales the Japanese face to the Latin
      // one's x-height, jsclasses to 0.924 of it).
      const bool scaled = is_cjk(sb) && cjk_end && now.first_size < size && now.first_size >= 0.88f * size;
      if (item_text && size > 0 && !was.approximate && !now.approximate &&
          (std::fabs(now.first_size - size) <= 0.02f * size || scaled) &&
          ((x >= mark + 0.5f * size && x <= mark + 4 * size && open && goes_on) || broken)) {
        auto& into = item_text->children;
        auto& from = seg.nodes.front().children;
        if (broken) {
          join_broken_word(into, from, at, bt);
        } else if (!(cjk_end && is_cjk(sb))) {
          into.push_back(md::text_node(" "));
        }
        for (auto& c : from) into.push_back(std::move(c));
        tree_text_merge(into);
        seg.nodes.erase(seg.nodes.begin());
        continued = true;
        // The items after those words are the same list's, at its outer
        // level, marked as the outer items before the break are.
        const LayoutBlock* outer = nullptr;
        for (const LayoutBlock* o = prev_last_ + 1; o > previous_.blocks.data();) {
          --o;
          if (o->kind.type != BlockType::ListItem) break;
          if (o->kind.level == 0) {
            outer = o;
            break;
          }
        }
        list_goes_on = outer && main.size() > 1 && main[1].kind.type == BlockType::ListItem &&
                       main[1].kind.level == 0 && main[1].kind.ordered == outer->kind.ordered &&
                       (outer->kind.ordered || main[1].kind.marker == outer->kind.marker);
        reseat = reseat_after_break(size, main);
      }
    }
    (void)continued;
    for (auto& n : seg.nodes) {
      // An ordered list goes on where its count does.
      auto counts_on = [&](const md::List& before, const md::List& after) {
        if (before.ordered != after.ordered) return false;
        return !before.ordered ||
               after.start.value_or(1) == before.start.value_or(1) + nodes_.back().children.size();
      };
      if (auto plan = std::exchange(reseat, std::nullopt);
          plan && n.is<md::List>() && !nodes_.empty() && nodes_.back().is<md::List>()) {
        std::vector<bool> ordered;
        list_item_orders(n, ordered);
        if (ordered == plan->ordered && !nodes_.back().children.empty()) {
          std::vector<std::pair<size_t, md::DocNode>> items;
          flatten_list(n, 0, items);
          const bool tight = n.as<md::List>()->tight;
          std::vector<md::DocNode*> path;
          for (md::DocNode* list = &nodes_.back(); list && !list->children.empty();) {
            path.push_back(list);
            md::DocNode& item = list->children.back();
            list = !item.children.empty() && item.children.back().is<md::List>() ? &item.children.back()
                                                                                 : nullptr;
          }
          for (size_t i = 0; i < items.size(); ++i) {
            const size_t depth = std::min(plan->depth[i], path.size());
            if (depth < path.size()) {
              path.resize(depth + 1);
            } else {
              md::List l;
              l.ordered = plan->ordered[i];
              l.start = l.ordered ? std::optional<uint32_t>(plan->number[i]) : std::nullopt;
              l.tight = true;
              auto& owner = path.back()->children.back();
              owner.children.push_back(md::DocNode(l));
              path.push_back(&owner.children.back());
            }
            auto* list = path.back()->as<md::List>();
            list->tight = list->tight && tight;
            path.back()->children.push_back(std::move(items[i].second));
          }
          list_goes_on = false;
          reseated_open_ = std::move(plan->open);
          reseated_last_ = &page.blocks[main_index[plan->last]];
          reseated_page_ = number;
          continue;
        }
      }
      if (std::exchange(list_goes_on, false) && n.is<md::List>() && !nodes_.empty() &&
          nodes_.back().is<md::List>() && counts_on(*nodes_.back().as<md::List>(), *n.as<md::List>())) {
        auto& list = nodes_.back();
        for (auto& item : n.children) list.children.push_back(std::move(item));
        list.as<md::List>()->tight = list.as<md::List>()->tight && n.as<md::List>()->tight;
        continue;
      }
      if (n.is<md::Heading>())
        while (q < queued.size() && queued[q].first < first_page_index) {
          for (auto& m : queued[q].second) nodes_.push_back(std::move(m));
          ++q;
        }
      nodes_.push_back(std::move(n));
    }
  }
  // Text turned at the page's side edge read last (an exam sheet's binding
  // line) is no paragraph broken by the page's foot. A page's nodes are
  // joined as the next page comes, so the page before's stays known.
  std::erase_if(turned_closing_, [&](uint32_t p) { return p + 1 < number; });
  if (q == queued.size() && !main_index.empty() && main_index.back() < page.stats.size() &&
      page.stats[main_index.back()].turned_at_edge)
    turned_closing_.push_back(number);
  // An item left open by the page's foot, its page's notes read after
  // it: the item may still take in its last words atop the next page, so
  // its list stays open past the notes.
  const size_t before_notes = nodes_.size();
  const bool list_last = !nodes_.empty() && nodes_.back().is<md::List>();
  for (; q < queued.size(); ++q)
    for (auto& m : queued[q].second) nodes_.push_back(std::move(m));
  open_list_notes_ = 0;
  if (list_last && nodes_.size() > before_notes && !main_index.empty() &&
      page.blocks[main_index.back()].kind.type == BlockType::ListItem) {
    const std::string& item = page.blocks[main_index.back()].kind.text;
    const char32_t ea = last_char(trim_end(item));
    // A Latin word or comma ends such an item in a Japanese text too; in a
    // Latin one it is no sign the item goes on.
    const auto cjk_item = [&] {
      const auto t = utf8_decode(item);
      return std::any_of(t.begin(), t.end(), [](char32_t c) { return is_cjk_letter(c); });
    };
    if (is_cjk_letter(ea) || ea == 0x3001 || ea == 0xFF0C || ((is_alnum(ea) || ea == U',') && cjk_item()))
      open_list_notes_ = nodes_.size() - before_notes;
  }
  prev_last_ = main.empty() ? nullptr : &page.blocks[main_index.back()];
  prev_number_ = number;
  has_prev_ = true;
  // Only the last node can still take in what the next page brings.
  flush(done, false);
}

// A paragraph that is a term alone, three words at most and no sentence
// ("contact", "bib-data"): an index's entry over its references.
static bool is_lone_term(std::string_view text) {
  auto t = utf8_decode(trim(text));
  if (t.empty() || !is_alnum(t.back())) return false;
  size_t words = 1;
  for (char32_t c : t) {
    if (is_space(c)) ++words;
    if (is_ascii_digit(c) || c == U'.' || c == U',' || c == U';' || c == U':') return false;
  }
  return words <= 3;
}

// A caption's label opening the text: a capitalised word and its number,
// then a stop, a colon or a dash ("Tabela 1 – …", "Figura 2: …", "Abb. 3.1.
// …"), whatever the language the word is in.
static bool opens_with_numbered_label(std::string_view text) {
  auto t = utf8_decode(take_chars(trim_start(text), 32));
  size_t i = 0;
  if (t.empty() || !is_upper(t[0])) return false;
  while (i < t.size() && is_alpha(t[i])) ++i;
  if (i < 3) return false;
  if (i < t.size() && t[i] == U'.') ++i;
  if (i >= t.size() || t[i] != U' ') return false;
  const size_t digits = ++i;
  while (i < t.size() && (is_ascii_digit(t[i]) ||
                          (t[i] == U'.' && i > digits && i + 1 < t.size() && is_ascii_digit(t[i + 1]))))
    ++i;
  if (i == digits) return false;
  while (i < t.size() && t[i] == U' ') ++i;
  return i < t.size() && std::u32string_view(U".:-\u2013\u2014").find(t[i]) != std::u32string_view::npos;
}

// The notes a table's page ends with after it, set under it at the page's
// foot ("1 Older kernel versions may work."), and the lines they run on in:
// how many of joined_'s last nodes they are, the table's before them. Those
// of the pages the table ran over before stand after it already, once its
// part on the next page was taken in.
size_t DocumentTreeBuilder::notes_after_table() const {
  if (!table_last_) return 0;
  size_t k = joined_.size();
  bool lower_ok = false;
  while (k > 0 && joined_[k - 1].is<md::Paragraph>()) {
    auto p = position_of(joined_[k - 1]);
    if (!p || p->page > table_last_->page || (p->page == table_last_->page && p->y0 < table_last_->y1))
      return 0;
    --k;
  }
  if (k == 0 || k == joined_.size() || !joined_[k - 1].is<md::Table>()) return 0;
  for (size_t i = k; i < joined_.size(); ++i) {
    auto t = node_text(joined_[i]);
    bool note = is_footnote_like(t);
    // A note's next sentence opening its second line ("However, tests
    // ...") goes on right under the line before, at the line's own spacing;
    // a paragraph after the notes stands a paragraph's skip below them.
    bool under = false;
    if (lower_ok) {
      auto a = position_of(joined_[i - 1]), b = position_of(joined_[i]);
      float h = a && b ? std::min(a->y1 - a->y0, b->y1 - b->y0) : 0;
      under = h > 0 && a->page == b->page && std::abs(b->y0 - a->y1) <= std::min(0.5f * h, 5.0f) &&
              b->x0 < a->x1 && a->x0 < b->x1;
    }
    if (!note && !under && !(lower_ok && starts_lower_or_cjk(t))) return 0;
    lower_ok = true;
  }
  return joined_.size() - k;
}

// A contents entry on one line: a section's number, its title and the
// number of its page ("3 List of all optional arguments 11"). It ends
// where it stands, though no stop closes it.
static bool contents_entry_line(std::string_view text, const SourcePosition& p) {
  if (!(p.last_size > 0) || p.y1 - p.y0 > 1.6f * p.last_size) return false;
  const auto n = entry_number(text);
  return n && !n->lettered && toc_entry_page(text).has_value();
}

// Whether two inline nodes are runs of one style.
static bool same_style(const md::DocNode& a, const md::DocNode& b) {
  return (a.is<md::Emphasis>() && b.is<md::Emphasis>()) || (a.is<md::Strong>() && b.is<md::Strong>()) ||
         (a.is<md::Strikethrough>() && b.is<md::Strikethrough>());
}

// A word broken over the page in one style on both sides ("re-" in italics
// ending the page, "sulting" in italics opening the next): the next page's
// run goes on in the one before, so that the word joined stays one run
// ("*the re*_sulting_" parted it). `at` ends the run before, `bt` opens
// the one after.
static void join_styled_runs(md::DocNodes& a, md::DocNodes& b, md::DocNode* at, md::DocNode* bt) {
  if (a.empty() || b.empty() || !same_style(a.back(), b.front()) || last_plain_text(a.back()) != at ||
      first_text(b.front()) != bt)
    return;
  md::DocNodes inner = std::move(b.front().children);
  b.erase(b.begin());
  join_styled_runs(a.back().children, inner, at, bt);
  for (auto& c : inner) a.back().children.push_back(std::move(c));
  tree_text_merge(a.back().children);
}

// A word broken at a hyphen over the page: the hyphen (and any white after
// it) goes, and the word's rest goes on in the run before it, of one style
// on both sides.
static void join_broken_word(md::DocNodes& a, md::DocNodes& b, md::DocNode* at, md::DocNode* bt) {
  std::string& t = text_of(*at);
  t.resize(trim_end(t).size() - 1);
  join_styled_runs(a, b, at, bt);
}

// A page's last word broken at a hyphen, and the next page opening with
// that word whole ("sollic-", then "sollicitudin"): facing texts set page
// by page, the word's rest stands on a page further on, and the next
// page's text is another paragraph's. No hyphenation leaves a word's first
// part of four letters or more to open its rest again.
static bool rest_opens_with_broken_part(std::string_view text, std::string_view next) {
  const std::string_view t = trim_end(text);
  if (t.size() < 2 || t.back() != '-') return false;
  const auto a = utf8_decode(t.substr(0, t.size() - 1));
  size_t s = a.size();
  while (s > 0 && is_alpha(a[s - 1])) --s;
  const std::u32string part = a.substr(s);
  const auto b = utf8_decode(trim_start(next));
  size_t w = 0;
  while (w < b.size() && is_alpha(b[w])) ++w;
  return part.size() >= 4 && w > part.size() && b.compare(0, part.size(), part) == 0;
}

// A note's number, a space and an address, nothing more.
static bool address_note(std::string_view text) {
  std::string_view t = trim(text);
  size_t d = 0;
  while (d < t.size() && d < 3 && t[d] >= '0' && t[d] <= '9') ++d;
  if (d == 0 || d >= t.size() || t[d] != ' ') return false;
  const std::string_view rest = trim(t.substr(d));
  return rest.size() > 10 && rest.find(' ') == std::string_view::npos &&
         (rest.starts_with("http://") || rest.starts_with("https://") || rest.starts_with("www."));
}

// Paragraphs and tables that run on across a page break.
// Whether `piece` is set right under `text` in its column, no more than half
// a line between: the text's next lines, parted from it in a smaller face
// (a man page's name in small bold after a word broken over the line), no
// float or note beside it.
static bool set_right_under(const SourcePosition& text, const SourcePosition& piece) {
  const float lead = std::max(text.last_size, 1.0f);
  return text.page == piece.page && piece.x0 >= text.x0 - 2 && piece.x0 < text.x1 &&
         piece.x1 <= text.x1 + 2 && piece.y0 >= text.y1 - 0.5f * lead && piece.y0 <= text.y1 + 0.5f * lead;
}

// Whether a paragraph is one line well short of any column's measure: set
// right after a listing, its label ("source"). A paragraph broken by a
// page's foot fills its last line there, so such a one ends where it
// stands. (A short line alone elsewhere may be an index's entry broken
// over the page, or the words before a display.)
static bool short_lone_line(const SourcePosition& p) {
  const float size = p.last_size;
  return size > 0 && p.y1 - p.y0 <= 1.6f * size && p.x1 - p.x0 < 8 * size;
}

bool DocumentTreeBuilder::label_under_listing(const md::DocNode& n) const {
  const auto p = position_of(n);
  return label_ && p && n.is<md::Paragraph>() && p->page == label_->page && p->x0 == label_->x0 &&
         p->y0 == label_->y0;
}

void DocumentTreeBuilder::join(md::DocNode n) {
  // A table continued on the next page under its repeated header: one
  // table, the header once. The notes at the foot of the page before stay
  // after it.
  const size_t notes = n.is<md::Table>() ? notes_after_table() : 0;
  if (!joined_.empty() && n.is<md::Table>() && joined_[joined_.size() - 1 - notes].is<md::Table>() &&
      !n.children.empty() && !joined_[joined_.size() - 1 - notes].children.empty()) {
    auto& table = joined_[joined_.size() - 1 - notes];
    // Compared with the page the table reaches, not the one it starts on:
    // a table runs on over more than one page break.
    auto pa = notes ? table_last_ : joined_last_ ? joined_last_ : position_of(table);
    auto pb = position_of(n);
    const bool next_page_alike =
        pa && pb && pb->page == pa->page + 1 &&
        n.as<md::Table>()->alignments.size() == table.as<md::Table>()->alignments.size();
    // The next page's rows under its repeated head end the table.
    auto take_rows = [&](size_t from) {
      if (from < n.children.size()) table_page_rows_.push_back(table.children.size());
      for (size_t r = from; r < n.children.size(); ++r) table.children.push_back(std::move(n.children[r]));
      if (!notes) joined_last_ = pb;
      table_last_ = pb;
    };
    // The words a row of the next page has after the same cells of a row
    // of this one, each cell of the last row they go to holding text.
    auto carried_words = [&](const std::vector<std::string>& base, const std::vector<std::string>& next,
                             std::vector<std::string>& rest) {
      const auto& last = table.children.back();
      bool carried = base.size() == next.size() && last.children.size() == base.size();
      rest.assign(base.size(), {});
      for (size_t c = 0; c < base.size() && carried; ++c) {
        if (next[c] == base[c]) continue;
        if (base[c].empty() || !next[c].starts_with(base[c] + " ") || node_text(last.children[c]).empty())
          carried = false;
        else
          rest[c] = std::string(trim(std::string_view(next[c]).substr(base[c].size())));
      }
      return carried &&
             std::any_of(rest.begin(), rest.end(), [](const std::string& r) { return !r.empty(); });
    };
    auto give_to_last_row = [&](const std::vector<std::string>& rest) {
      auto& last = table.children.back();
      for (size_t c = 0; c < rest.size(); ++c) {
        if (rest[c].empty()) continue;
        // The cell's own inlines stay; the carried words end its text.
        auto& cell = last.children[c];
        md::DocNode* at = last_plain_text(cell);
        if (at && last_text(cell) == at)
          append_cell_line(text_of(*at), rest[c]);
        else
          cell.children.push_back(md::text_node(" " + rest[c]));
      }
    };
    const bool head_again =
        next_page_alike && row_texts(n.children.front()) == row_texts(table.children.front());
    // A table whose body repeats its first row's text (blocks of rows set
    // alike, one under another) has no head to repeat: the next page's
    // first rows are rows of its body and stay.
    if (head_again &&
        std::any_of(table.children.begin() + 1, table.children.end(), [&](const md::DocNode& row) {
          return row_texts(row) == row_texts(table.children.front());
        })) {
      take_rows(0);
      return;
    }
    if (head_again) {
      // A head of two lines whose second was read as the first row on both
      // pages ("System | es | Versions"), the carried lines of the row
      // broken over the break run on in that row's cells: they end the
      // last row's, and the repeated line goes.
      // Repeated alone, that line goes too.
      std::vector<std::string> rest;
      const bool second_line = table.children.size() >= 3 && n.children.size() >= 2;
      if (second_line && carried_words(row_texts(table.children[1]), row_texts(n.children[1]), rest)) {
        give_to_last_row(rest);
        take_rows(2);
        return;
      }
      // Under a head in the body's face the carried lines are a row of
      // their own, under the head's repeated second line if it has one.
      const size_t first = second_line && row_texts(n.children[1]) == row_texts(table.children[1]) ? 2 : 1;
      if (n.children.size() > first && table.children.size() > first &&
          carried_row(table, n.children[first], table_page_rows_)) {
        auto& last = table.children.back();
        for (size_t c = 0; c < last.children.size(); ++c)
          append_cell(last.children[c], n.children[first].children[c]);
        take_rows(first + 1);
        return;
      }
      take_rows(first);
      return;
    }
    // A row broken over the page break: the lines of its cells carried
    // over stand right under the repeated head, and were read as the head's
    // cells going on ("Notes" over "week"). They end the last row's cells.
    if (next_page_alike && table.children.size() >= 2) {
      std::vector<std::string> rest;
      bool carried = carried_words(row_texts(table.children.front()), row_texts(n.children.front()), rest);
      // Unless the words are the head's own second line, read on the first
      // page as the table's first row ("into the" over "library") and
      // whole on the next.
      const auto& first = table.children[1];
      for (size_t c = 0; c < rest.size() && carried; ++c)
        if (!rest[c].empty() && c < first.children.size() && node_text(first.children[c]) == rest[c])
          carried = false;
      if (carried) {
        give_to_last_row(rest);
        take_rows(1);
        return;
      }
    }
  }
  // A word broken at the end of a table's last row whose rest opens the
  // paragraph right under the table (a box's lines read as a table, its
  // last line read apart): the rest finishes the word in its cell.
  if (!joined_.empty() && n.is<md::Paragraph>() && joined_.back().is<md::Table>() &&
      !joined_.back().children.empty() && !n.children.empty() && n.children.front().is<md::Text>()) {
    auto pa = position_of(joined_.back()), pb = position_of(n);
    std::string& bt = text_of(n.children.front());
    std::string_view b = trim_start(bt);
    md::DocNode* cell = nullptr;
    bool keep = false;
    size_t broken = 0;
    if (pa && pb && pa->page == pb->page && pb->y0 >= pa->y1 - 2 && pb->y0 - pa->y1 <= 12 &&
        pb->x0 < pa->x1 && pa->x0 < pb->x1) {
      for (auto& c : joined_.back().children.back().children) {
        md::DocNode* at = last_plain_text(c);
        if (!at || last_text(c) != at) continue;
        std::string_view a = trim_end(text_of(*at));
        if (!ends_line_of_words(a)) continue;
        bool hyphen = hyphen_continues(a, b);
        if (hyphen || (written_hyphen_runs_on(a, b) && is_alnum(first_char(b)))) {
          cell = at;
          keep = !hyphen;
          ++broken;
        }
      }
    }
    if (broken == 1) {
      std::string& a = text_of(*cell);
      a.resize(trim_end(a).size() - (keep ? 0 : 1));
      size_t end = b.find(' ');
      a += b.substr(0, end);
      bt = std::string(end == std::string_view::npos ? std::string_view() : trim_start(b.substr(end)));
      if (bt.empty()) n.children.erase(n.children.begin());
      if (n.children.empty()) return;
    }
  }
  // The text's paragraph broken by the page's foot, pieces set smaller
  // read after it on its page (a float column's captions beside the text's
  // column): the next page's first paragraph, in the text's size, runs on
  // into the text's one, the smaller pieces after them. Only one opening
  // on plain words: a code span or a struck run first (a listing's line, an
  // index's next entry) is no such paragraph's rest.
  const bool words_first = n.is<md::Paragraph>() && !n.children.empty() && n.children.front().is<md::Text>();
  // Nor does it run on into the smaller pieces after such a label.
  bool label_last = false;
  size_t after = 0;
  if (words_first && !(after = small_after_paragraph())) after = foot_after_paragraph();
  // Past notes in the margin beside it the rest may open in the text's own
  // italic or bold too (a specimen set in one shape throughout).
  const bool styled_first = n.is<md::Paragraph>() && !n.children.empty() &&
                            (n.children.front().is<md::Emphasis>() || n.children.front().is<md::Strong>());
  bool beside = false;
  if ((words_first || styled_first) && !after) beside = (after = notes_beside_paragraph()) > 0;
  if (const size_t k = after) {
    const md::DocNode& text = joined_[joined_.size() - 1 - k];
    auto ps = position_of(joined_.back()), pp = end_of(text), pb = position_of(n);
    // The text's paragraph already run on over a break goes on on that
    // page too (its part there read in two pieces), the pieces of each of
    // its pages after it.
    auto from = position_of(text);
    label_last = label_under_listing(text);
    // Past a note read as a list, a text of one line runs on only where it
    // fills its measure as the rest it runs into does, a paragraph's indent
    // aside: a short line ending the page is an entry of its own (a list's
    // item, a glossary's term).
    const bool past_list = std::any_of(joined_.end() - static_cast<std::ptrdiff_t>(k), joined_.end(),
                                       [](const md::DocNode& d) { return d.is<md::List>(); });
    const bool fills = !(past_list && pp && pb && pp->y1 - pp->y0 <= 1.6f * pp->last_size) ||
                       pp->x1 - pp->x0 >= pb->x1 - pb->x0 - 2 * pp->last_size;
    // Past the notes' rule from a word in lower case, the rest is a
    // paragraph's: lines of it, or one ending a sentence. A short line
    // atop the next page ("chit made with") is a figure's. Asked last, as
    // it reads the texts.
    auto rest_of_paragraph = [&] {
      const bool open_on_word = joined_[joined_.size() - k].is<md::ThematicBreak>() && ends_on_lower_word(text);
      return !open_on_word ||
             two_lines_or_more(*pb, pb->first_size) || ends_sentence(trim_end(node_text(n)));
    };
    if (ps && pp && pb && from && fills &&
        (pb->page == pp->page + 1 || (pb->page == pp->page && from->page < pp->page)) &&
        ps->page >= from->page && ps->page <= pb->page && !label_last && pb->first_size > 0 &&
        std::fabs(pb->first_size - pp->last_size) <= 0.02f * pp->last_size && rest_of_paragraph()) {
      md::DocNodes small(std::make_move_iterator(joined_.end() - static_cast<std::ptrdiff_t>(k)),
                         std::make_move_iterator(joined_.end()));
      joined_.resize(joined_.size() - k);
      joined_last_ = pp;
      const size_t before = joined_.size();
      join(std::move(n));
      std::optional<md::DocNode> apart;
      if (joined_.size() > before) {
        apart = std::move(joined_.back());
        joined_.pop_back();
      }
      for (auto& m : small) joined_.push_back(std::move(m));
      joined_last_ = ps;
      if (beside) notes_passed_ = ps;
      if (apart) {
        joined_last_ = position_of(*apart);
        joined_.push_back(std::move(*apart));
      }
      return;
    }
  }
  // A paragraph broken at a hyphen by its page's foot, floats (a table, a
  // figure, a caption) set atop the next page or on a page of their own:
  // the floats' pieces read first, and the word's rest opens the text
  // under them in the text's size ("Suspen-", the table, "disse ..."). The
  // rest goes on with the broken paragraph, the floats after it.
  if (const size_t k = words_first ? floats_after_broken_word() : 0) {
    auto& broken = joined_[joined_.size() - 1 - k];
    auto pt = end_of(broken), pb = position_of(n);
    md::DocNode* at = last_plain_text(broken);
    md::DocNode* bt = first_text(n);
    // The rest opens the text under the floats atop its page, and no
    // prose in the text's size stands between (a paragraph of its own whose
    // rest that is, the broken word's rest left elsewhere): only captions
    // and a float's short pieces.
    bool under_floats = pt && pb && pb->page > pt->page;
    for (size_t q = joined_.size() - k; q < joined_.size() && under_floats; ++q) {
      const auto& between = joined_[q];
      auto pq = position_of(between);
      if (!pq) continue;
      if (pq->page == pb->page && pq->y1 > pb->y0 + 1) under_floats = false;
      const std::string t = node_text(between);
      if (between.is<md::Paragraph>() && std::fabs(pq->last_size - pt->last_size) <= 0.02f * pt->last_size &&
          lettered_words(t) > 12 && !opens_with_numbered_label(t) && !is_figure_caption(t))
        under_floats = false;
    }
    if (under_floats && at && bt && last_text(broken) == at && pb->first_size > 0 &&
        std::fabs(pb->first_size - pt->last_size) <= 0.02f * pt->last_size) {
      std::string a(trim_end(text_of(*at)));
      std::string_view b = trim_start(text_of(*bt));
      // A compound's hyphen left open before a conjunction ("Super-" over
      // "and subscripted") stays, and a space after it.
      const bool left_open = !hyphen_continues(a, b) && hyphen_left_open(a, b);
      if (is_lower(first_char(b)) && (left_open || hyphen_continues(a, b)) &&
          !rest_opens_with_broken_part(a, b)) {
        if (left_open) {
          text_of(*at) = a + ' ';
          join_styled_runs(broken.children, n.children, at, bt);
        } else {
          join_broken_word(broken.children, n.children, at, bt);
        }
        for (auto& c : n.children) broken.children.push_back(std::move(c));
        tree_text_merge(broken.children);
        return;
      }
    }
  }
  if (!joined_.empty() && n.is<md::Paragraph>() && joined_.back().is<md::Paragraph>()) {
    auto pa = position_of(joined_.back()), pb = position_of(n);
    md::DocNode* at = last_plain_text(joined_.back());
    md::DocNode* bt = first_text(n);
    // A code span after the text keeps the text's trailing space and hyphen.
    bool at_end = at && last_text(joined_.back()) == at;
    // Compared with the page the paragraph ends on, not the one it starts
    // on: else every later paragraph of the new page opening in lower case
    // would run on into it too. A piece set right under the one run on to,
    // with no more than a line's own spacing between, is that paragraph
    // parted by the page's reading.
    std::optional<SourcePosition> last = joined_last_ ? joined_last_ : pa;
    // A drawing's labels atop the next page are no paragraph's rest; nor
    // is a binding line ending the page broken by its foot.
    const bool turned_last = last && std::ranges::find(turned_closing_, last->page) != turned_closing_.end();
    bool next_page = pa && pb && last && pb->page == last->page + 1 && !label_last &&
                     !label_under_listing(joined_.back()) && drawn_opening_ != pb->page && !turned_last;
    bool tight_under = false;
    if (pa && pb && last && pb->page == last->page && pa->page < last->page) {
      float h = std::min(last->y1 - last->y0, pb->y1 - pb->y0);
      float gap = pb->y0 - last->y1;
      // Between a paragraph's lines of text size stand a few points at most
      // (the leading over the glyphs' boxes); a paragraph skip is more.
      tight_under =
          h > 0 && std::abs(gap) <= std::min(0.5f * h, 5.0f) && pb->x0 < last->x1 && last->x0 < pb->x1;
    }
    // A caption or a note set smaller ending the page, the body's text
    // opening the next: two paragraphs, however open the one's end and the
    // other's start. Only where the smaller one opens in its size too: a
    // face's nominal size differs from the text's (a line of typewriter
    // names) on the way through a paragraph.
    // Not where the smaller one is set right under a paragraph of the
    // text's size in its column: that paragraph's next lines in a smaller
    // face.
    const SourcePosition* over = nullptr;
    std::optional<SourcePosition> before;
    if (joined_.size() >= 2 && (before = position_of(joined_[joined_.size() - 2])) && pa &&
        before->page == pa->page && set_right_under(*before, *pa))
      over = &*before;
    if (last && pb && last->last_size > 0 && pb->first_size > 0 &&
        std::fabs(last->first_size - last->last_size) <= 0.02f * last->last_size &&
        pb->first_size > 1.05f * last->last_size &&
        !(over && std::fabs(over->last_size - pb->first_size) <= 0.02f * pb->first_size))
      next_page = tight_under = false;
    // Nor does a note taken off the lines of the paragraph before it run
    // on: set in the margin level with that paragraph's lines, it has no
    // line of the page's own to tell its size, and it ends where it
    // stands, the paragraph beside it whole. So do the notes the text's
    // paragraph ran on past.
    if (next_page && before && pa && before->page == pa->page && pa->first_size == 0 && pa->last_size == 0 &&
        before->last_size > 0 && pa->x0 >= before->x1 && pa->y0 >= before->y0 - 1 && pa->y0 <= before->y1)
      next_page = false;
    if (next_page && pa && notes_passed_ && notes_passed_->page == pa->page && notes_passed_->x0 == pa->x0 &&
        notes_passed_->y0 == pa->y0)
      next_page = false;
    // Nor does the text run on into a line set smaller throughout atop the
    // next page (a running head no repeat told apart, a float's caption):
    // the text's rest comes after it.
    if (next_page && last && pb && last->last_size > 0 && pb->first_size > 0 &&
        std::fabs(pb->first_size - pb->last_size) <= 0.02f * pb->last_size &&
        last->last_size > 1.05f * pb->first_size && pb->y1 - pb->y0 <= 1.5f * pb->first_size)
      next_page = false;
    // An index's entry broken by the page's end, its references not
    // complete (a comma, a leader or a name last), goes on with the
    // references atop the next page.
    // Nor does a contents entry ending its page run on into the next
    // page's text (the contents' last entry, the text after them).
    if (next_page && last->page == pa->page && contents_entry_line(node_text(joined_.back()), *pa))
      next_page = false;
    // Nor a note that is an address alone ("20 https://..."): it ends in no
    // stop, yet it is whole.
    if (next_page && address_note(node_text(joined_.back()))) next_page = false;
    // Nor a change history's entry ending the page on its page number, the
    // next version's label atop the next page.
    if (next_page && version_label_after_page(node_text(joined_.back()), node_text(n))) next_page = false;
    if (next_page) {
      std::string a = node_text(joined_.back()), b = node_text(n);
      if (index_entry_runs_on(a, b)) {
        if (at_end) text_of(*at) = std::string(trim_end(text_of(*at)));
        joined_.back().children.push_back(md::text_node(" "));
        for (auto& c : n.children) joined_.back().children.push_back(std::move(c));
        tree_text_merge(joined_.back().children);
        joined_last_ = pb;
        return;
      }
    }
    if ((next_page || tight_under) && at && bt) {
      std::string a(trim_end(text_of(*at)));
      std::string b(trim_start(text_of(*bt)));
      char32_t ea = last_char(a), sb = first_char(b);
      static const std::u32string soft = U",;\u3001\uFF0C\uFF1B";
      bool hyphen =
          !a.empty() && a.back() == '-' && a.size() >= 2 && is_alpha(last_char(a.substr(0, a.size() - 1)));
      // A compound's own hyphen between words set in lower case after a
      // capital ("Harcourt-" then "Brace") runs on over the page break as
      // over a line's end; capitals on one side only part.
      auto bc = utf8_decode(b.substr(0, 8));
      // Not into a caption opening the next page (a float set at its top):
      // its label is no compound's second half.
      bool written = at_end && hyphen && is_upper(sb) && bc.size() >= 2 && is_lower(bc[1]) &&
                     is_lower(last_char(a.substr(0, a.size() - 1))) && written_hyphen_runs_on(a, b) &&
                     !opens_with_numbered_label(b);
      // A dash after the page's last word runs on into the next page's.
      bool dash = at_end && (is_lower(sb) || written) && dash_runs_on(a, b);
      bool end_ok = is_alnum(ea) || soft.find(ea) != std::u32string::npos || hyphen || dash;
      // A word in capitals broken over the page break.
      bool capitals = hyphen && !is_lower(sb) && hyphen_continues(a, b);
      bool start_ok = is_lower(sb) || is_cjk(sb) || capitals || written;
      if (hyphen && rest_opens_with_broken_part(a, b)) start_ok = false;
      // An index's entry ending in its page references, and the next page
      // opening with another ("upper, 169, 316"): two entries. The entry
      // whole, its term a code span or not ("`\markboth`, 109, 110").
      // Or whole after its leader ("\PackageError . . . 34, 602").
      const std::string last_entry = node_text(joined_.back());
      const bool whole_after_leader = ends_in_whole_references(last_entry);
      const bool refs_end =
          ends_in_page_references(a) || ends_in_page_references(last_entry) || whole_after_leader;
      if (refs_end && ends_in_page_references(b)) start_ok = false;
      // Or both entries give their pages a space after the term, no comma
      // before them ("beret 1", then "berry 2"): two short blocks, each an
      // entry, no lines of a paragraph.
      if (char_count(a) <= 60 && char_count(b) <= 60 && entry_with_references(a) && entry_with_references(b))
        start_ok = false;
      // So is the next page opening with a term alone, its references on
      // the line it hangs over ("contact", then "element, 112").
      if (refs_end && n.children.size() == 1 && is_lone_term(b)) start_ok = false;
      // A letter group's head ending the page heads the entries atop the
      // next ("A", then "aardvark 5"): no word of the first entry's.
      if (letter_group_head(a, b) && entry_with_references(b)) start_ok = false;
      // Nor does an entry whole after its leader ("height . . . 45, 441")
      // take the next page's first, whole after its own ("letterhead page
      // . . . 223"), or after the term where an index page's one-dot
      // leader went ("hyperref document class 22, 24").
      if (whole_after_leader) {
        const std::string next_entry = node_text(n);
        if (ends_in_whole_references(next_entry) || entry_with_references(next_entry)) start_ok = false;
      }
      if (start_ok && is_cjk(sb)) {
        bool cjk_end = is_cjk(ea) || ea == 0x3001 || ea == 0xFF0C || ea == 0xFF1B;
        auto bc = utf8_decode(b);
        bool colon = false;
        for (size_t k = 0; k < bc.size() && k < 8; ++k)
          if (bc[k] == U':' || bc[k] == 0xFF1A) colon = true;
        start_ok = cjk_end && !colon;
      }
      // A sentence's end over the page break, the rest set as the
      // paragraph's lines are: it goes on, opening on a capitalised word.
      const bool bc_word = bc.size() >= 2 && is_alpha(bc[1]);
      if (!end_ok && !start_ok && next_page && at_end && aside_ends_sentence(a) && is_upper(sb) && bc_word &&
          n.children.front().is<md::Text>() && runs_on_past_stop(*last, *pb))
        end_ok = start_ok = true;
      if (end_ok && start_ok) {
        if (at_end) text_of(*at) = a;
        if (at_end && hyphen && hyphen_continues(a, b)) {
          join_broken_word(joined_.back().children, n.children, at, bt);
        } else if (!dash && !((is_cjk(ea) || ea == 0x3001 || ea == 0xFF0C || ea == 0xFF1B) && is_cjk(sb))) {
          joined_.back().children.push_back(md::text_node(" "));
        }
        for (auto& c : n.children) joined_.back().children.push_back(std::move(c));
        tree_text_merge(joined_.back().children);
        joined_last_ = pb;
        if (pa && pb) run_on_.emplace(*pa, *pb);
        return;
      }
    }
  }
  // Set under the listing at its left edge, and a word: a number alone
  // there is an item's or a step's, a word at a line's end the rest of a
  // line read apart.
  if (n.is<md::Paragraph>() && last_code_) {
    const auto p = position_of(n);
    const auto letters = utf8_decode(node_text(n));
    if (p && short_lone_line(*p) && p->page == last_code_->page &&
        std::fabs(p->x0 - last_code_->x0) <= p->last_size &&
        std::count_if(letters.begin(), letters.end(), is_alpha) >= 2)
      label_ = p;
  }
  const auto* code = n.as<md::Code>();
  last_code_ = code && code->block ? end_of(n) : std::nullopt;
  const auto before = joined_last_;
  joined_last_ = position_of(n);
  if (n.is<md::Table>()) {
    table_last_ = joined_last_;
    table_page_rows_.clear();
    // A table opening its page under its head opens it with its first row.
    if (before && joined_last_ && before->page < joined_last_->page) table_page_rows_.push_back(1);
  }
  joined_.push_back(std::move(n));
}

// How a paragraph block's first line stands to its others: indented (by
// half an em to four), flush, or neither (one line, sizes unknown, not a
// paragraph, or set in by some other amount).
enum class Opening { Unknown, Indented, Flush };
static Opening paragraph_opening(const LayoutBlock& b, const BlockLineStats& s) {
  if (b.kind.type != BlockType::Paragraph || !b.bbox || s.line_count < 2 || !(s.first_size > 0) || s.approximate)
    return Opening::Unknown;
  const float d = s.first_x0 - b.bbox->x;
  if (paragraph_indent(d, s.first_size)) return Opening::Indented;
  if (std::fabs(d) <= 0.15f * s.first_size) return Opening::Flush;
  return Opening::Unknown;
}

void DocumentTreeBuilder::tally_paragraph_edges(const LaidPage& page, const std::vector<size_t>& main,
                                                uint32_t number) {
  // The measures of this page's paragraphs that open indented: a block
  // flush with its lines elsewhere (a list's item, a note's text) follows
  // rules of its own.
  // The page's first block is left out of the count: it is most often the
  // paragraph carried over, flush however the text's paragraphs open.
  std::vector<Rect> indented;
  for (size_t i = 0; i < main.size(); ++i)
    if (main[i] < page.stats.size()) {
      const Opening o = paragraph_opening(page.blocks[main[i]], page.stats[main[i]]);
      if (i > 0) {
        indented_openings_ += o == Opening::Indented;
        flush_openings_ += o == Opening::Flush;
      }
      if (o == Opening::Indented) indented.push_back(*page.blocks[main[i]].bbox);
    }
  std::erase_if(flush_openings_at_, [&](const PageEdge& e) { return e.page + 1 < number; });
  std::erase_if(full_closings_at_, [&](const PageEdge& e) { return e.page + 1 < number; });
  if (main.empty() || main.back() >= page.stats.size()) return;
  auto in_measure = [&](const Rect& r, float em) {
    return std::ranges::any_of(indented, [&](const Rect& i) {
      return std::fabs(i.x - r.x) <= 1.0f && std::fabs(i.width - r.width) <= em;
    });
  };
  const auto& first = page.blocks[main.front()];
  const auto& fs = page.stats[main.front()];
  // A caption set atop the page opens flush too.
  if (paragraph_opening(first, fs) == Opening::Flush && in_measure(*first.bbox, fs.first_size) &&
      !opens_with_numbered_label(first.kind.text) && !is_figure_caption(first.kind.text))
    flush_openings_at_.push_back({number, first.bbox->x, first.bbox->y, first.bbox->width});
  const auto& last = page.blocks[main.back()];
  const auto& ls = page.stats[main.back()];
  // Its bottom line reaches the right edge its other lines make, within
  // a third of an em (a justified line, not a paragraph's short last).
  if (last.kind.type == BlockType::Paragraph && last.bbox && ls.line_count >= 2 && ls.last_size > 0 &&
      !ls.approximate && ls.last_x1 >= last.bbox->x + last.bbox->width - full_line_slack_em * ls.last_size &&
      in_measure(*last.bbox, ls.last_size))
    full_closings_at_.push_back(
        {number, last.bbox->x + last.bbox->width, last.bbox->y + last.bbox->height, last.bbox->width});
}

// A sentence ending the page on a line that fills the measure, the next
// page opening flush with its paragraph's other lines, in the measure's
// width and the text's size, where the text's paragraphs open indented:
// the paragraph goes on (its break fell after a stop by chance).
bool DocumentTreeBuilder::runs_on_past_stop(const SourcePosition& last, const SourcePosition& next) const {
  if (indented_openings_ < 3 || indented_openings_ < flush_openings_) return false;
  if (!(last.last_size > 0) || std::fabs(next.first_size - last.last_size) > 0.02f * last.last_size) return false;
  const float tol = 0.5f;
  const auto closing = std::ranges::find_if(full_closings_at_, [&](const PageEdge& e) {
    return e.page == last.page && std::fabs(e.x - last.x1) <= tol && std::fabs(e.y - last.y1) <= tol;
  });
  const auto opening = std::ranges::find_if(flush_openings_at_, [&](const PageEdge& e) {
    return e.page == next.page && std::fabs(e.x - next.x0) <= tol && std::fabs(e.y - next.y0) <= tol;
  });
  return closing != full_closings_at_.end() && opening != flush_openings_at_.end() &&
         std::fabs(closing->width - opening->width) <= last.last_size;
}

// A paragraph that is a page's number alone ("12").
static bool lone_folio(const md::DocNode& n) {
  const std::string t(trim(node_text(n)));
  return n.is<md::Paragraph>() && !t.empty() && t.size() <= 4 &&
         std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Where a joined node ends: the later page's part for the last paragraph
// or listing run on over a break, else where it stands.
std::optional<SourcePosition> DocumentTreeBuilder::end_of(const md::DocNode& n) const {
  auto p = position_of(n);
  for (const auto* run : {&listing_run_, &run_on_})
    if (p && *run && (*run)->first.page == p->page && (*run)->first.x0 == p->x0 && (*run)->first.y0 == p->y0)
      return (*run)->second;
  return p;
}

// Text that goes on past the notes' rule drawn after it: a paragraph whose
// last word is broken at a hyphen ("funk-"), or one of Chinese or Japanese
// whose last line stops mid-sentence, on a letter or a comma (the page's
// foot may break it anywhere), or one of two lines or more whose last
// line stops on a word in lower case, no stop after it ("requires a
// textual" over the notes, then "argument and not ..." atop the next
// page): whether the next page's text is its rest is asked when that text
// comes. A line alone so (a label in a table of symbols) is whole.
static bool open_over_rule(const md::DocNode& n, std::string_view text) {
  if (!n.is<md::Paragraph>()) return false;
  const std::string t(trim_end(text));
  if (t.size() >= 2 && t.back() == '-' && is_alpha(last_char(std::string_view(t).substr(0, t.size() - 1))))
    return true;
  const char32_t c = last_char(t);
  if (is_cjk(c) || c == 0x3001 || c == 0xFF0C) return true;
  if (!is_lower(c)) return false;
  const auto p = position_of(n);
  return p && p->last_size > 0 && two_lines_or_more(*p, p->last_size);
}

static bool open_over_rule(const md::DocNode& n) { return n.is<md::Paragraph>() && open_over_rule(n, node_text(n)); }

// A running foot the layout kept as text ends its pages alike: each page's
// last pieces are kept to compare the next page's with.
void DocumentTreeBuilder::keep_page_tail() {
  if (joined_.empty()) return;
  const auto last = position_of(joined_.back());
  if (!last || (!page_tails_.empty() && page_tails_.back().first == last->page)) return;
  std::vector<std::string> texts;
  for (size_t k = 1; k <= 3 && k <= joined_.size(); ++k) {
    const auto p = position_of(joined_[joined_.size() - k]);
    if (!p || p->page != last->page) break;
    texts.push_back(node_text(joined_[joined_.size() - k]));
  }
  page_tails_.emplace_back(last->page, std::move(texts));
  if (page_tails_.size() > 2) page_tails_.erase(page_tails_.begin());
}

// The text's paragraph left open at its page's foot, and under it that
// page's running foot the layout kept as text (a row of labels, a line
// counting the pages: a piece of words of it as the page before ended): the
// paragraph runs on into the next page's first past the foot, as past
// smaller pieces. How many pieces stand after the paragraph, 0 for none.
size_t DocumentTreeBuilder::foot_after_paragraph() const {
  const size_t end = joined_.size();
  for (size_t k = 1; k <= 3 && k < end; ++k) {
    const auto& text = joined_[end - 1 - k];
    if (!text.is<md::Paragraph>()) continue;
    // Prose of two lines or more left open on a word (a list's or a
    // chart's short pieces are no such paragraph).
    const auto pt = end_of(text);
    if (!pt || !two_lines_or_more(*pt, pt->last_size) || lettered_words(node_text(text)) < 8 ||
        !ends_on_lower_word(text))
      return 0;
    const std::vector<std::string>* before = nullptr;
    for (const auto& [page, texts] : page_tails_)
      if (page + 1 == pt->page) before = &texts;
    if (!before) return 0;
    bool repeated = false;
    for (size_t q = end - k; q < end; ++q) {
      const auto p = position_of(joined_[q]);
      if (!p || p->page != pt->page || p->y0 < pt->y1) return 0;
      const std::string piece = node_text(joined_[q]);
      repeated = repeated || (lettered_words(piece) >= 3 && char_count(piece) >= 12 &&
                              std::find(before->begin(), before->end(), piece) != before->end());
    }
    return repeated ? k : 0;
  }
  return 0;
}

// The text's paragraph left open at its page's foot and after it, read
// as the page ends, notes set in the margin level with its lines (a name
// or two a line, clear of its measure on either side): the paragraph runs
// on into the next page's first past them, as past smaller pieces. How
// many notes stand after it, 0 for none.
size_t DocumentTreeBuilder::notes_beside_paragraph() const {
  const size_t end = joined_.size();
  // The last is a note whatever the text, so it is asked first: most
  // pages end in no such note.
  if (end < 2 || !joined_.back().is<md::Paragraph>() || !position_of(joined_.back()) ||
      lettered_words(node_text(joined_.back())) > 6)
    return 0;
  for (size_t k = 1; k <= 3 && k < end; ++k) {
    const auto& text = joined_[end - 1 - k];
    const auto pt = end_of(text);
    if (!pt || !text.is<md::Paragraph>()) continue;
    const std::string words = node_text(text);
    if (!open_over_rule(text, words) || lettered_words(words) < 8) continue;
    const float width = pt->x1 - pt->x0;
    for (size_t q = end - k; q < end; ++q) {
      const auto p = position_of(joined_[q]);
      if (!joined_[q].is<md::Paragraph>() || !p || p->page != pt->page || p->y0 >= pt->y1 ||
          p->y1 <= pt->y0 || !(p->x0 >= pt->x1 || p->x1 <= pt->x0) || p->x1 - p->x0 > 0.25f * width ||
          lettered_words(node_text(joined_[q])) > 6)
        return 0;
    }
    return k;
  }
  return 0;
}

// How many of the last joined are paragraphs set smaller throughout than
// the paragraph before them ends, all on its pages (or one atop the next
// page, after a folio at this one's foot or none): 0 when none or more
// than a page's floats.
size_t DocumentTreeBuilder::small_after_paragraph() const {
  // A numbered note read as a list of one item ("1. Overfull ...") is such
  // a piece too. Under the notes' rule so are notes read as a list of
  // several, their lines' sizes told by their faces' mix (a CJK note with
  // an address): the largest stands for them.
  auto uniform = [](const md::DocNode& n, bool under_rule = false) -> std::optional<SourcePosition> {
    auto p = position_of(n);
    const bool notes = under_rule && n.is<md::List>() && !n.children.empty() && p && p->first_size > 0;
    // Several notes numbered one after another read as one numbered list
    // are too.
    const auto* list = n.as<md::List>();
    const bool piece = n.is<md::Paragraph>() || (list && (n.children.size() == 1 || list->ordered)) || notes;
    if (!piece || !p || !(p->last_size > 0) ||
        (!notes && std::fabs(p->first_size - p->last_size) > 0.02f * p->last_size))
      return std::nullopt;
    if (notes) p->last_size = std::max(p->first_size, p->last_size);
    return p;
  };
  // Whether joined_[q] stands after the notes' rule that follows the text:
  // the first node before it that is no paragraph nor list is that rule,
  // the text before the rule open over it. Only a list asks (notes read as
  // one). The pieces are asked about newest first: the node found answers
  // for each asked next that still stands after it, so the run of
  // paragraphs and lists before them is read once.
  std::optional<size_t> stop;
  bool scanned = false, over_rule = false;
  auto after_rule = [&](size_t q) {
    if (!scanned || (stop && q <= *stop)) {
      scanned = true;
      stop.reset();
      for (size_t r = q; r-- > 0;)
        if (!joined_[r].is<md::Paragraph>() && !joined_[r].is<md::List>()) {
          stop = r;
          break;
        }
      over_rule =
          stop && joined_[*stop].is<md::ThematicBreak>() && *stop > 0 && open_over_rule(joined_[*stop - 1]);
    }
    return over_rule;
  };
  const size_t end = joined_.size();
  for (size_t k = 1; k <= 8 && k < end; ++k) {
    // joined_[end - k] is the newest of the pieces after the text's one.
    // The notes' rule drawn full across over them ("---") opens the
    // pieces, smaller notes after it, where the text ends in a word broken
    // at a hyphen: the word's rest runs on past both.
    const bool rule_first =
        k >= 2 && joined_[end - k].is<md::ThematicBreak>() && open_over_rule(joined_[end - 1 - k]);
    auto piece = uniform(joined_[end - k], joined_[end - k].is<md::List>() && after_rule(end - k));
    if (!piece && !rule_first) return 0;
    const auto& text = joined_[end - 1 - k];
    if (text.is<md::ThematicBreak>()) continue;
    // A paragraph run on over a break may have pieces of each of its pages
    // after it.
    auto pt = end_of(text), start = position_of(text);
    if (!text.is<md::Paragraph>() || !pt || !start) return 0;
    bool smaller = true;
    for (size_t q = end - k + (rule_first ? 1 : 0); q < end && smaller; ++q) {
      auto ps = uniform(joined_[q], rule_first);
      smaller =
          ps && ps->page >= start->page && ps->page <= pt->page && pt->last_size > 1.05f * ps->last_size;
    }
    // Or one set smaller atop the next page, the first there: a running
    // head that no repeat told apart (a short book's, on a page or two), or
    // a float's caption at the page's top, over the text's rest. A folio
    // left at the foot of the text's page may stand between; it is no text
    // to run on from.
    if (!smaller && (k == 1 || k == 2) && !lone_folio(text)) {
      auto head = uniform(joined_[end - 1]);
      auto folio = position_of(joined_[end - 2]);
      smaller = head && head->page == pt->page + 1 && pt->last_size > 1.05f * head->last_size &&
                (k == 1 || (lone_folio(joined_[end - 2]) && folio && folio->page == pt->page));
    }
    // A piece set right under the text's paragraph in its column is that
    // paragraph's next line in a smaller face (a man page's name in small
    // bold after a word broken over the line), no float beside it.
    if (smaller) {
      auto first = position_of(joined_[end - k + (rule_first ? 1 : 0)]);
      return first && set_right_under(*pt, *first) ? 0 : k;
    }
    if (rule_first) return 0;
  }
  return 0;
}

// How many nodes stand after the last paragraph ending in a word broken
// at a hyphen, a float first among them (a table, a figure, a numbered
// caption), all on the two pages after the paragraph's last (a page of
// floats between): 0 when there is none.
size_t DocumentTreeBuilder::floats_after_broken_word() {
  const size_t end = joined_.size();
  const auto newest = end ? position_of(joined_.back()) : std::nullopt;
  if (!newest) return 0;
  auto float_opening = [](const md::DocNode& n) {
    if (n.is<md::Table>()) return true;
    if (!n.is<md::Paragraph>() || n.children.empty()) return false;
    if (n.children.front().is<md::Image>()) return true;
    const std::string t = node_text(n);
    return opens_with_numbered_label(t) || is_figure_caption(t);
  };
  for (size_t k = 1; k <= 64 && k < end; ++k) {
    auto& text = joined_[end - 1 - k];
    // A rule between (a table's border) tells no page.
    auto pt = end_of(text);
    if (!pt) continue;
    if (newest->page > pt->page + 2) return 0;
    if (!text.is<md::Paragraph>()) continue;
    auto* at = last_plain_text(text);
    if (!at || last_text(text) != at) continue;
    std::string_view a = trim_end(text_of(*at));
    if (a.size() < 2 || a.back() != '-' || !is_alpha(last_char(a.substr(0, a.size() - 1)))) continue;
    // Asked last: the node after is read as text, where few paragraphs end
    // in a broken word.
    if (!float_opening(joined_[end - k])) continue;
    // It ends its page's text: a float set on its own page goes on after
    // it, and anything on that page after it (a table's cell, a note) is
    // no float put off to the next.
    for (size_t q = end - k; q < end; ++q)
      if (auto pq = position_of(joined_[q]); pq && pq->page <= pt->page) return 0;
    return k;
  }
  return 0;
}

void DocumentTreeBuilder::flush(md::DocNodes& done, bool all) {
  size_t keep = all ? 0 : 1 + open_list_notes_;
  if (nodes_.size() > keep) {
    size_t n = nodes_.size() - keep;
    for (size_t i = 0; i < n; ++i) join(std::move(nodes_[i]));
    nodes_.erase(nodes_.begin(), nodes_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Nothing is left to take in a carried-over item's words.
  if (all) open_list_notes_ = 0;
  keep = all ? 0 : 1;
  if (!all) keep_page_tail();
  // A table with the notes of its page after it may still take in the
  // next page's part.
  if (!all) keep += notes_after_table();
  // So may the text's paragraph with a smaller piece after it, or ending
  // in a word broken at a hyphen with the notes' rule after it, its notes
  // still to come.
  if (!all) keep = std::max(keep, small_after_paragraph() + 1);
  // So may it with its page's running foot after it, or with notes in the
  // margin beside its last lines.
  if (!all) keep = std::max(keep, foot_after_paragraph() + 1);
  if (!all) keep = std::max(keep, notes_beside_paragraph() + 1);
  if (!all && joined_.size() >= 2 && joined_.back().is<md::ThematicBreak>() &&
      open_over_rule(joined_[joined_.size() - 2]))
    keep = std::max<size_t>(keep, 2);
  // So may a paragraph broken at a hyphen with a float after it.
  if (!all) keep = std::max(keep, floats_after_broken_word() + 1);
  // So may a piece set smaller right under the text's paragraph, which
  // tells what size the text goes on in.
  if (!all && joined_.size() >= 2) {
    auto pt = position_of(joined_[joined_.size() - 2]), pp = position_of(joined_.back());
    if (pt && pp && set_right_under(*pt, *pp)) keep = std::max<size_t>(keep, 2);
  }
  if (joined_.size() > keep) {
    size_t n = joined_.size() - keep;
    size_t from = done.size();
    for (size_t i = 0; i < n; ++i) done.push_back(std::move(joined_[i]));
    joined_.erase(joined_.begin(), joined_.begin() + static_cast<std::ptrdiff_t>(n));
    md::DocNodes fresh(std::make_move_iterator(done.begin() + static_cast<std::ptrdiff_t>(from)),
                       std::make_move_iterator(done.end()));
    tree_norm_cjk_spaces(fresh);
    done.resize(from);
    for (auto& f : fresh) done.push_back(std::move(f));
  }
}

void DocumentTreeBuilder::finish(md::DocNodes& done) { flush(done, true); }

DocumentTree build_document_tree(const std::vector<ProjectedPage>& pages) {
  std::vector<LaidPage> laid;
  laid.reserve(pages.size());
  for (const auto& p : pages) laid.push_back(laid_page_of(p));
  DocumentTreeBuilder builder(aside_body_size(laid));
  DocumentTree out;
  for (auto& p : laid) builder.add_page(std::move(p), out.nodes);
  builder.finish(out.nodes);
  out.aside_text = std::move(builder.aside_text);
  return out;
}

// ---- Picture files ----

namespace {

std::mutex& claims_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<std::string, std::vector<std::string>>& claims() {
  static std::unordered_map<std::string, std::vector<std::string>> map;
  return map;
}

bool valid_utf8(const std::string& s) {
  return utf8_encode(utf8_decode(s)) == s && s.find("\xEF\xBF\xBD") == std::string::npos;
}

}  // namespace

void claim_file_name(const std::filesystem::path& path) {
  if (!path.has_parent_path() || !path.has_filename()) return;
  std::string folder = path.parent_path().string(), name = path.filename().string();
  if (!valid_utf8(folder) || !valid_utf8(name)) return;
  std::lock_guard lock(claims_mutex());
  auto& list = claims()[folder];
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

std::vector<std::string> claimed_names(const std::filesystem::path& folder) {
  std::lock_guard lock(claims_mutex());
  auto it = claims().find(folder.string());
  return it == claims().end() ? std::vector<std::string>{} : it->second;
}

std::filesystem::path image_write_unique(const std::filesystem::path& target, const std::string& bytes) {
  std::string name = target.filename().string();
  if (name.empty() || !valid_utf8(name)) throw std::invalid_argument("图片名不合法");
  std::string stem = target.stem().string(), ext = target.extension().string();
  for (int n = 1; n <= 10000; ++n) {
    std::filesystem::path cand =
        n == 1 ? target : target.parent_path() / (stem + "-" + std::to_string(n) + ext);
    try {
      platform::write_create_new(cand, bytes);
      claim_file_name(cand);
      return cand;
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::file_exists) throw;
    }
    std::error_code ec;
    if (std::filesystem::is_regular_file(cand, ec) && std::filesystem::file_size(cand, ec) == bytes.size() &&
        !ec) {
      std::string existing;
      try {
        existing = platform::read_file(cand);
      } catch (const std::system_error&) {
        continue;
      }
      if (existing == bytes) return cand;
    }
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists),
                          "同名的图太多，换不出不撞的名字：" + target.string());
}

WrittenPictures write_pictures(const std::vector<PageImage>& pictures, const std::filesystem::path& folder,
                               const std::string& prefix, const PictureRecode& recode) {
  WrittenPictures out;
  std::set<std::string> used;
  for (const auto& pic : pictures) {
    std::string layout_name = "image_" + pic.name + "." + (pic.format.empty() ? "png" : pic.format);
    std::string name = layout_name;
    std::string bytes;
    if (recode) std::tie(name, bytes) = recode(name, pic.png);
    const std::string& data = recode ? bytes : pic.png;
    if (used.count(name)) {
      std::filesystem::path p(layout_name);
      std::string stem = p.stem().string(), ext = p.extension().string();
      for (int n = 2;; ++n) {
        name = stem + "-" + std::to_string(n) + ext;
        if (!used.count(name)) break;
      }
    }
    used.insert(name);
    std::optional<std::string> link;
    try {
      auto written = image_write_unique(folder / name, data);
      if (written.has_filename()) {
        link = prefix + written.filename().string();
        ++out.image_count;
      }
    } catch (const std::exception&) {
      // A picture that cannot be written is left out of the document.
    }
    out.links[layout_name] = link;
    // Decoding and re-encoding a picture takes room for its whole raster,
    // which the allocator keeps once freed; handed back after each, the
    // pictures' peak is that of the largest one, not of all of them.
    if (recode) platform::memory_release();
  }
  return out;
}

void rewrite_image_links(md::DocNodes& nodes,
                         const std::map<std::string, std::optional<std::string>>& links) {
  md::DocNodes kept;
  for (auto& n : nodes) {
    if (auto* img = n.as<md::Image>()) {
      // A picture that was not written, or never extracted, leaves no link.
      auto it = links.find(img->url);
      if (it == links.end() || !it->second) continue;
      img->url = *it->second;
    }
    rewrite_image_links(n.children, links);
    if (n.is<md::Paragraph>() && n.children.empty()) continue;
    kept.push_back(std::move(n));
  }
  nodes = std::move(kept);
}

}  // namespace strata
