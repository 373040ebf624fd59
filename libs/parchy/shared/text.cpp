/*
 * Holds the text rules the readers share: what counts as blank, how inlines and nested blocks
 * flatten to strings, how raw strings are cleaned, and how quote and code paragraphs gather into
 * blocks. White space is judged on decoded code points, so the cleaning functions decode UTF-8
 * first and encode the result again. BlockStyleGroup builds on these helpers and holds paragraphs
 * back until the style changes or flush is called. A caller therefore adds them in document order
 * and flushes before writing other content and at the end.
 */
#include "libs/parchy/shared/text.h"
#include "libs/kiv-doc-md/unicode.h"
#include "libs/textkit/utf8.h"

#include <algorithm>

namespace parchy {

// An empty list is blank. Anchors, line breaks and comment marks don't count as content, so a
// paragraph holding only these is blank as well.
bool is_blank(const std::vector<Inline>& inlines) {
  for (const auto& i : inlines) {
    switch (i.kind) {
      case InlineKind::Text:
      case InlineKind::Math:
        if (!trim(i.text).empty()) return false;
        break;
      case InlineKind::Anchor:
      case InlineKind::LineBreak:
      case InlineKind::CommentStart:
      case InlineKind::CommentEnd:
        break;
      case InlineKind::Link:
      case InlineKind::LinkRelative:
      case InlineKind::InternalLink:
        // A link needs both its own text field empty and blank children to count as blank.
        if (!i.text.empty() || !is_blank(i.children)) return false;
        break;
      // Images, checkboxes and kinds not listed above count as content, so a newly added kind
      // isn't dropped as blank by default.
      default:
        return false;
    }
  }
  return true;
}

std::vector<Inline> keep_markers_only(const std::vector<Inline>& inlines) {
  std::vector<Inline> out;
  for (const auto& i : inlines) {
    if (i.is_marker()) out.push_back(i);
    // The link itself is dropped, but markers inside it are lifted out at the same position.
    if (i.is_link()) {
      auto inner = keep_markers_only(i.children);
      for (auto& m : inner) out.push_back(std::move(m));
    }
  }
  return out;
}

void strip_style_emphasis(std::vector<Inline>& inlines, std::uint32_t flags) {
  // Other bits, such as kCode, are masked off and can't be cleared through this function.
  flags &= (kStrong | kEmphasis | kStrike);
  if (!flags) return;
  for (auto& i : inlines) {
    if (i.kind == InlineKind::Text) i.style &= ~flags;
    if (i.is_link()) strip_style_emphasis(i.children, flags);
  }
}

std::string inline_plain_text(const std::vector<Inline>& inlines) {
  std::string out;
  for (const auto& i : inlines) {
    switch (i.kind) {
      case InlineKind::Text:
      case InlineKind::Image:
      case InlineKind::Math:
        out += i.text;
        break;
      case InlineKind::Link:
      case InlineKind::LinkRelative:
      case InlineKind::InternalLink:
        out += inline_plain_text(i.children);
        break;
      case InlineKind::LineBreak:
        out += '\n';
        break;
      case InlineKind::Checkbox:
        out += i.checked ? "[x]" : "[ ]";
        break;
      // Anchors and comment marks add nothing to the text.
      default:
        break;
    }
  }
  return out;
}

namespace {
std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  return out;
}
}  // namespace

std::string block_plain_text(const Block& b) {
  switch (b.kind) {
    case BlockKind::Heading:
    case BlockKind::Paragraph:
    case BlockKind::InnerParagraph:
      return inline_plain_text(b.inlines);
    case BlockKind::Code:
    case BlockKind::MathBlock:
      return b.text;
    case BlockKind::Rule:
      return {};
    case BlockKind::List: {
      std::vector<std::string> parts;
      for (const auto& item : b.items)
        for (const auto& inner : item.blocks) parts.push_back(block_plain_text(inner));
      // Empty parts still get a separator: "a", "" and "b" join to "a", two spaces, "b".
      return join(parts, " ");
    }
    case BlockKind::Table: {
      // A slot without a cell is skipped and leaves no separator, whereas a cell with empty text
      // does.
      std::vector<std::string> cells;
      for (const auto& row : b.rows)
        for (const auto& cell : row)
          if (cell) cells.push_back(join(blocks_plain_text(cell->blocks), " "));
      return join(cells, " ");
    }
    case BlockKind::Quote:
      return join(blocks_plain_text(b.blocks), " ");
  }
  return {};
}

std::vector<std::string> blocks_plain_text(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  out.reserve(blocks.size());
  for (const auto& b : blocks) out.push_back(block_plain_text(b));
  return out;
}

// Gives exactly one string per entry, so positions in the result match those in the input. A
// missing entry becomes an empty string.
std::vector<std::string> paragraph_lines_text(const std::vector<std::optional<std::vector<Block>>>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (!e) {
      out.emplace_back();
      continue;
    }
    std::vector<std::string> lines;
    bool ok = true;
    for (const auto& b : *e) {
      if (b.kind != BlockKind::Paragraph && b.kind != BlockKind::InnerParagraph) {
        // One block that isn't a paragraph empties the whole entry, including lines already
        // gathered from it.
        ok = false;
        break;
      }
      lines.push_back(inline_plain_text(b.inlines));
    }
    out.push_back(ok ? join(lines, "\n") : std::string());
  }
  return out;
}

TableCell cell_from_inlines(std::vector<Inline> inlines) {
  TableCell c;
  c.blocks.push_back(Block::paragraph(std::move(inlines)));
  return c;
}

std::u32string utf8_to_u32(std::string_view s) { return textkit::utf8_decode(s, textkit::kUtf8WellFormed); }

void append_utf8(std::string& out, char32_t c) { kiv::md::uc::append_utf8(out, c); }

std::string sanitize_utf8(std::string_view s) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
  // ASCII.
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; });
  if (ascii) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (char32_t c : utf8_to_u32(s)) append_utf8(out, c);
  return out;
}

std::string clean_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto cps = utf8_to_u32(s);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c == '\t') {
      out += '\t';
    } else if (c == '\r') {
      // Consumes the line feed of a CR LF pair, so the pair becomes one space and not two.
      if (i + 1 < cps.size() && cps[i + 1] == '\n') ++i;
      out += ' ';
    } else if (c == '\n' || c == 0xA0) {
      // Line feeds must be handled before the next branch, which would otherwise delete them as
      // control characters and glue two words together.
      out += ' ';
    } else if (c == 0xAD || c == 0x200B || c == 0xFEFF || c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      continue;
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

namespace {
bool is_space_cp(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
}  // namespace

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  bool prev = false;
  for (char32_t c : utf8_to_u32(s)) {
    if (is_space_cp(c)) {
      // Runs at either end shrink to one space but aren't removed: "  a \n b" becomes " a b". trim
      // is the function that strips the ends.
      if (!prev) out += ' ';
      prev = true;
    } else {
      append_utf8(out, c);
      prev = false;
    }
  }
  return out;
}

std::string trim(std::string_view s) {
  // ASCII white space plus the no-break and ideographic spaces office text carries.
  auto cps = utf8_to_u32(s);
  std::size_t a = 0, b = cps.size();
  while (a < b && is_space_cp(cps[a])) ++a;
  while (b > a && is_space_cp(cps[b - 1])) --b;
  // With nothing to strip, the input bytes are returned as they are, without being encoded again.
  if (a == 0 && b == cps.size()) return std::string(s);
  std::string out;
  for (std::size_t i = a; i < b; ++i) append_utf8(out, cps[i]);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Bytes from 0x80 up aren't touched, so multi-byte characters survive and the length stays the
  // same.
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

BlockStyle classify_block_style(std::string_view style_name) {
  std::string name(style_name);
  // Each replacement shortens the name by three characters, so the loop ends. It runs before trim,
  // so that an escaped space at either end is stripped too.
  for (std::size_t p; (p = name.find("_20_")) != std::string::npos;) name.replace(p, 4, " ");
  name = ascii_lower(trim(name));
  if (name == "quote" || name == "intense quote" || name == "block text" || name == "quotations")
    return BlockStyle::Quote;
  if (name == "html preformatted" || name == "source code" || name == "preformatted text")
    return BlockStyle::Code;
  return BlockStyle::None;
}

// `style` has to be Quote or Code: paragraphs added under None are discarded by the next flush
// without being written.
void BlockStyleGroup::add(BlockStyle style, std::vector<Inline> inlines, std::vector<Block>& out) {
  if (style_ != style) {
    flush(out);
    // Must follow flush, which resets the style to None.
    style_ = style;
  }
  if (style == BlockStyle::Code) {
    // Blank lines are kept for now, since they may stand between two lines of code; flush strips
    // those at the ends. Inline formatting is lost here.
    lines_.push_back(inline_plain_text(inlines));
  } else if (is_blank(inlines)) {
    auto markers = keep_markers_only(inlines);
    // A blank quote paragraph is dropped, but its markers are kept in a paragraph of their own.
    if (!markers.empty()) quote_.push_back(Block::paragraph(std::move(markers)));
  } else {
    quote_.push_back(Block::paragraph(std::move(inlines)));
  }
}

void BlockStyleGroup::flush(std::vector<Block>& out) {
  if (style_ == BlockStyle::Quote && !quote_.empty()) {
    out.push_back(Block::quote(std::move(quote_)));
  } else if (style_ == BlockStyle::Code) {
    // For the lines "", "a", "", "b", "" the range shrinks to 1..4 and the text is "a\n\nb". If
    // all lines are blank, no code block is written.
    std::size_t a = 0, b = lines_.size();
    while (a < b && trim(lines_[a]).empty()) ++a;
    while (b > a && trim(lines_[b - 1]).empty()) --b;
    if (a < b) {
      std::string text;
      for (std::size_t i = a; i < b; ++i) {
        if (i > a) text += '\n';
        text += lines_[i];
      }
      out.push_back(Block::code(std::move(text)));
    }
  }
  // The quote vector may have been moved from; clearing it gives it a known empty state, so the
  // group can be used again.
  quote_.clear();
  lines_.clear();
  style_ = BlockStyle::None;
}

}  // namespace parchy
