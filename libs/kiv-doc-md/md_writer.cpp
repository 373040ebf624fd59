// Block half of the Markdown writer: the block sequence with its separators,
// lists, code blocks, tables with captions and span markers, figures.
#include "libs/kiv-doc-md/md_writer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "libs/kiv-doc-md/md_writer_impl.h"
#include "libs/kiv-doc-md/unicode.h"

namespace kiv::md {
namespace detail {
namespace {

// Context passed down the recursion by value. `top_level` lets front matter keep its own syntax,
// `tight` narrows the gap between blocks, and `in_list_item` affects how a thematic break is
// spelled.
struct Flags {
  bool top_level = false;
  bool tight = false;
  bool in_list_item = false;
};

// Nested containers inherit only "inside a list item".
Flags inherit(Flags f) { return {false, false, f.in_list_item}; }

// Returns at least one line, even for empty text, and a trailing newline yields a final empty
// line: "a\n" gives "a" and "". The views point into `s`, so its buffer must stay alive and
// unchanged.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (true) {
    const auto nl = s.find('\n', from);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(from));
      return lines;
    }
    lines.push_back(s.substr(from, nl - from));
    from = nl + 1;
  }
}

// Prefixes the first line with `first`, later non-empty lines with `rest`
// and empty lines with `empty`.
std::string prefix_lines(std::string_view text, std::string_view first, std::string_view rest,
                         std::string_view empty) {
  // The first line gets `first` even when it is empty. A quote of "a\n\nb" with "> ", "> " and ">"
  // becomes "> a\n>\n> b", so the blank line stays inside the quote without trailing space.
  std::string out;
  const auto lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    if (i == 0) {
      out += first;
    } else if (lines[i].empty()) {
      out += empty;
    } else {
      out += rest;
    }
    out += lines[i];
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Appends to `out` depth first. A placeholder is skipped with its whole subtree, and a hard break
// counts as a space so that the words around it do not run together.
void plain_without_placeholders(std::string& out, const DocNodes& nodes) {
  for (const auto& n : nodes) {
    if (n.is_placeholder) continue;
    if (auto* t = n.as<Text>()) {
      out += t->text;
    } else if (auto* c = n.as<Code>()) {
      out += c->text;
    } else if (auto* m = n.as<Math>()) {
      out += m->tex;
    } else if (n.is<HardBreak>()) {
      out += ' ';
    } else {
      plain_without_placeholders(out, n.children);
    }
  }
}

// Text by which a caption and a neighbouring paragraph are compared.
std::string comparison_text(const DocNode& n) {
  std::string s;
  plain_without_placeholders(s, n.children);
  // Collapsing whitespace makes two texts compare equal when they differ merely in line wrapping
  // or spacing.
  return uc::collapse_whitespace(s);
}

// An index past the end gives null, so a caller may pass i + 1 unchecked. For i - 1 the caller
// must rule out i == 0 itself, since the unsigned value would wrap.
const DocNode* placeholder_paragraph(const DocNodes& nodes, std::size_t i) {
  if (i >= nodes.size()) return nullptr;
  const auto& n = nodes[i];
  return n.is<Paragraph>() && n.is_placeholder ? &n : nullptr;
}

bool has_image_child(const DocNode& n) {
  return std::any_of(n.children.begin(), n.children.end(), [](const DocNode& c) { return c.is<Image>(); });
}

// Alternative text of a figure's image without a trailing "{#id}" block.
std::string figure_alt_text(const DocNode& image) {
  std::string alt = uc::trim_end(plain_text(image.children));
  const auto pos = alt.rfind("{#");
  // For "Cat {#fig-1}" pos is 4 and the size 12, so the id is the 5 characters from offset 6 and
  // the result is "Cat". The size test demands at least one id character before the closing brace,
  // so "{#}" is left in the text.
  if (pos != std::string::npos && alt.size() > pos + 3 && alt.back() == '}') {
    const std::string_view id(alt.data() + pos + 2, alt.size() - pos - 3);
    bool ok = !id.empty();
    for (char32_t c : uc::decode(id))
      if (uc::is_whitespace(c) || c == '#' || c == '{' || c == '}') ok = false;
    if (ok) alt = uc::trim_end(std::string_view(alt).substr(0, pos));
  }
  return alt;
}

// Span-marker work is bounded so that absurd spans in a damaged document
// cannot make writing one table quadratic in its size.
constexpr std::size_t kMaxSpanMarks = 16'000'000;

// Turns nodes into Markdown strings by mutual recursion: blocks() handles a sequence and its gaps,
// block() a single node, and containers call back into blocks() and prefix the finished text.
// Output is built from the inside out, so nested prefixes add up without any indentation state.
class BlockWriter {
 public:
  // Keeps a reference, not a copy, so the MdWriter must outlive this object.
  explicit BlockWriter(const MdWriter& w) : w_(w) {}

  std::string blocks(const DocNodes& nodes, Flags f) {
    std::string out;
    const DocNode* previous = nullptr;
    bool previous_list_alternate = false;
    // Source span of the raw HTML node just handled. The `continue` below leaves it set, so
    // several images in a row with that span are all skipped; the next node of another sort
    // replaces or clears it.
    std::optional<Span> skip_span;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const DocNode& n = nodes[i];
      // An image read from the same source text as the raw HTML before it
      // is already shown by that HTML.
      if (skip_span && n.span == *skip_span && (n.is<Image>() || (n.is<Figure>() && has_image_child(n))))
        continue;
      // A zero span is not remembered, because it would match other nodes that also carry a zero
      // span.
      skip_span = (n.is<Html>() && !n.span.is_zero()) ? std::optional(n.span) : std::nullopt;

      std::string text;
      bool alternate = false;
      switch (n.id()) {
        case KindId::Caption:
        case KindId::CaptionBelow:
          text = inlines(n.children, true);
          break;
        case KindId::List: {
          const auto* l = n.as<List>();
          const auto* prev_list = previous ? previous->as<List>() : nullptr;
          // Two adjacent lists of the same kind would be read back as one, so the second switches
          // its marker. A third switches back: "-", "*", "-" for bullets, or "1.", "1)", "1." for
          // numbers.
          alternate = prev_list && prev_list->ordered == l->ordered && !previous_list_alternate;
          text = list(n, alternate, f);
          break;
        }
        case KindId::Table:
          // The neighbours are passed so that the table can leave out a caption that a placeholder
          // paragraph beside it already shows.
          text = table(n, i > 0 ? placeholder_paragraph(nodes, i - 1) : nullptr,
                       placeholder_paragraph(nodes, i + 1));
          break;
        case KindId::Figure:
          text = figure(n, i > 0 ? placeholder_paragraph(nodes, i - 1) : nullptr, f);
          break;
        case KindId::FrontMatter:
          // The "---" fences mean front matter only at the very start of a document. Anywhere else
          // they would read as thematic breaks or heading underlines, so the YAML goes into a
          // fenced code block.
          if (out.empty() && f.top_level) {
            text = block(n, f);
          } else {
            text = code_block(true, "yaml", n.as<FrontMatter>()->yaml);
          }
          break;
        case KindId::Paragraph:
          // With no spacing the text is glued to what precedes it, hence it is not written as the
          // start of a line.
          if (n.spacing == kSpacingNone) {
            text = inlines(n.children, false);
            break;
          }
          [[fallthrough]];
        default:
          text = block(n, f);
      }
      // A node that writes nothing must not become `previous` either, or it would leave a stray
      // separator and hide that two lists are adjacent.
      if (text.empty()) continue;
      if (previous) out += separator(n, *previous, f);
      out += text;
      previous = &n;
      previous_list_alternate = alternate;
    }
    return out;
  }

 private:
  // An explicit spacing on the node wins over the list's tightness. In a tight list a single
  // newline is enough, except before a paragraph that follows a paragraph or a list: there it
  // would continue the earlier text, so a blank line is kept.
  std::string separator(const DocNode& n, const DocNode& previous, Flags f) const {
    switch (n.spacing) {
      case kSpacingNone:
        return "";
      case kSpacingLineFeed:
        return "\n";
      case kSpacingHardBreak:
        return "\\\n";
      default:
        if (f.tight && !(n.is<Paragraph>() && (previous.is<Paragraph>() || previous.is<List>()))) return "\n";
        return "\n\n";
    }
  }

  std::string inlines(const DocNodes& nodes, bool at_line_start) const {
    return write_inlines(w_, nodes, {at_line_start, false, false, false});
  }
  // The second flag selects table-cell rules, the same set doc_md_table_cell uses.
  std::string table_inlines(const DocNodes& nodes) const {
    return write_inlines(w_, nodes, {false, true, false, false});
  }

  // Writes one node without knowing its siblings, so here a list does not alternate its marker and
  // a table or figure has no neighbour to compare captions with. blocks() handles those cases
  // before it falls back to this method.
  std::string block(const DocNode& n, Flags f) {
    switch (n.id()) {
      case KindId::Document:
      case KindId::Group:
      case KindId::Division:
        // A wrapper that holds nothing but inline nodes is written as one paragraph; passing them
        // to blocks() would put a separator between them.
        if (has_block_child(n.children)) return blocks(n.children, inherit(f));
        return inlines(n.children, true);
      case KindId::Paragraph:
        return inlines(expand_anchor(n), true);
      case KindId::Heading:
        return heading(n);
      case KindId::BlockQuote:
      case KindId::Aside: {
        const auto inner = blocks(n.children, inherit(f));
        if (inner.empty()) return {};
        return prefix_lines(inner, "> ", "> ", ">");
      }
      case KindId::List:
        return list(n, false, f);
      case KindId::Code: {
        const auto* c = n.as<Code>();
        if (c->block) return code_block(c->fenced, c->info, c->text);
        return inlines({n}, true);
      }
      case KindId::Html: {
        std::string_view h = n.as<Html>()->html;
        // One final newline is dropped because the separator supplies the line end.
        if (!h.empty() && h.back() == '\n') h.remove_suffix(1);
        return std::string(h);
      }
      case KindId::ThematicBreak:
        // After a hyphen bullet, "- ---" as a whole would read as a thematic break and the item
        // would be lost, so asterisks are used there.
        return f.in_list_item && w_.options.bullet == 0 ? "***" : "---";
      case KindId::Table:
        return table(n, nullptr, nullptr);
      case KindId::FootnoteDefinition: {
        const std::string prefix = "[^" + n.as<FootnoteDefinition>()->label + "]:";
        const auto inner = blocks(n.children, inherit(f));
        // An empty footnote keeps its label line, unlike an empty quote, so that references to it
        // still have a target.
        if (inner.empty()) return prefix;
        return prefix_lines(inner, prefix + " ", "    ", "");
      }
      case KindId::Math: {
        const auto* m = n.as<Math>();
        if (m->display) return "$$\n" + m->tex + "\n$$";
        return inlines({n}, true);
      }
      case KindId::Definition: {
        const auto* d = n.as<Definition>();
        return "[" + d->label + "]: " + escape_destination(d->url, false) + title_part(d->title);
      }
      case KindId::FrontMatter:
        return "---\n" + n.as<FrontMatter>()->yaml + "\n---";
      case KindId::Figure:
        return figure(n, nullptr, f);
      case KindId::ImageFigure:
        if (has_image_child(n)) return figure(n, nullptr, f);
        return image_figure(n);
      case KindId::TypstBlock:
        return code_block(true, "typst", n.as<TypstBlock>()->source);
      default:
        return inlines({n}, true);
    }
  }

  std::string heading(const DocNode& n) const {
    // "#" headings exist for levels 1 to 6 only; other values are clamped so the run of hashes
    // stays valid.
    const unsigned level = std::clamp<unsigned>(n.as<Heading>()->level, 1, 6);
    std::string content = inlines(expand_anchor(n), false);
    // A "#" heading ends at its line end, so content with a line break uses the underlined form,
    // which may span lines but exists just for levels 1 and 2.
    if (n.as<Heading>()->level <= 2 && content.find('\n') != std::string::npos)
      return content + "\n" + (n.as<Heading>()->level == 1 ? "===" : "---");
    // A closing run of "#" would be taken as the optional closing sequence.
    std::size_t run = content.size();
    while (run > 0 && content[run - 1] == '#') --run;
    // In "a ##" the run starts at index 2 after a space, giving "a \##". "C#" needs no escape,
    // because a closing sequence must follow a space or tab or be the whole content.
    if (run < content.size() && (run == 0 || content[run - 1] == ' ' || content[run - 1] == '\t'))
      content.insert(run, "\\");
    const std::string hashes(level, '#');
    return content.empty() ? hashes : hashes + " " + content;
  }

  std::string list(const DocNode& n, bool alternate, Flags) {
    const auto* l = n.as<List>();
    std::uint64_t number = l->start.value_or(1);
    const bool star_first = w_.options.bullet != 0;
    // Works as an exclusive or: the option picks the usual bullet and `alternate` flips it.
    const char bullet = (star_first != alternate) ? '*' : '-';
    const Flags item_flags{false, l->tight, true};
    std::vector<std::string> items;
    for (const auto& child : n.children) {
      const std::string marker =
          l->ordered ? std::to_string(number) + (alternate ? ")" : ".") : std::string(1, bullet);
      ++number;
      std::string prefix, content;
      // A child that is not a ListItem still gets its own marker and is written as a single block.
      if (const auto* item = child.as<ListItem>()) {
        if (item->task == 0) prefix = "[ ] ";
        if (item->task == 1) prefix = "[x] ";
        content = blocks(child.children, item_flags);
      } else {
        content = block(child, item_flags);
      }
      if (prefix.empty() && content.empty()) {
        items.push_back(marker);
        continue;
      }
      const std::string text = prefix + content;
      const auto first_nl = text.find('\n');
      const bool first_empty = first_nl == 0 || text.empty();
      // Later lines must line up with the content after the marker, so the indent grows with it: 2
      // spaces for "-", 4 for "10.".
      const std::string indent(marker.size() + 1, ' ');
      items.push_back(prefix_lines(text, first_empty ? marker : marker + " ", indent, ""));
    }
    return join(items, l->tight ? "\n" : "\n\n");
  }

  // Blank code is fenced even when it was not fenced in the tree, since an indented block made of
  // blank lines alone is no code block at all.
  static std::string code_block(bool fenced, std::string_view info_in, std::string_view code) {
    std::string info(info_in);
    // A line break in the info string would end the opening fence line and push the rest into the
    // code.
    std::replace(info.begin(), info.end(), '\n', ' ');
    bool blank = true;
    for (char32_t c : uc::decode(code))
      if (!uc::is_whitespace(c)) blank = false;
    if (fenced || blank) {
      // The info string of a backtick fence may not contain a backtick, so tildes take over in
      // that case.
      const char ch = info.find('`') != std::string::npos ? '~' : '`';
      std::size_t longest = 0, run = 0;
      for (char c : code) {
        run = c == ch ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      // The fence must be longer than any run of its character in the code, or that run could
      // close it. Code holding three backticks gets a fence of four.
      const std::string fence(std::max<std::size_t>(3, longest + 1), ch);
      if (code.empty()) return fence + info + "\n" + fence;
      return fence + info + "\n" + std::string(code) + "\n" + fence;
    }
    return prefix_lines(code, "    ", "    ", "");
  }

  std::string table(const DocNode& n, const DocNode* before, const DocNode* after) {
    std::vector<const DocNode*> rows;
    for (const auto& c : n.children)
      if (c.is<TableRow>()) rows.push_back(&c);
    if (rows.empty()) return {};
    std::size_t width = 0;
    for (const auto* r : rows) width = std::max(width, r->children.size());

    // Span markers by grid slot: "^" below a row-spanning cell, "<" right of
    // a column-spanning one.
    std::vector<std::vector<char>> marks(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) marks[r].assign(rows[r]->children.size(), 0);
    std::size_t budget = kMaxSpanMarks;
    for (std::size_t r = 0; r < rows.size() && budget > 0; ++r) {
      const auto& cells = rows[r]->children;
      for (std::size_t l = 0; l < cells.size() && budget > 0; ++l) {
        const auto* cell = cells[l].as<TableCell>();
        if (!cell) continue;
        // A span of 0 counts as 1, and a larger one is cut at the table's edge. `l` is below
        // `width`, so the limit is at least 1.
        const std::uint64_t cs =
            std::min<std::uint64_t>(std::max<std::uint64_t>(cell->colspan, 1), width - l);
        // The header row cannot span downwards, because the delimiter row follows it.
        const std::uint64_t rs =
            r == 0 ? 1 : std::min<std::uint64_t>(std::max<std::uint64_t>(cell->rowspan, 1), rows.size() - r);
        if (cs == 1 && rs == 1) continue;
        for (std::uint64_t m = 0; m < rs && budget > 0; ++m) {
          for (std::uint64_t g = 0; g < cs && budget > 0; ++g, --budget) {
            if (m == 0 && g == 0) continue;
            auto& row_marks = marks[r + m];
            // A 2 by 2 cell at row 1, column 0 marks (1,1) with "<", (2,0) with "^" and (2,1) with
            // "<". Slots beyond the end of a short row are ignored.
            if (l + g < row_marks.size()) row_marks[l + g] = (g == 0 && m > 0) ? '^' : '<';
          }
        }
      }
    }

    auto write_row = [&](std::size_t r, std::size_t pad_to) {
      std::vector<std::string> texts;
      const auto& cells = rows[r]->children;
      for (std::size_t l = 0; l < cells.size(); ++l) {
        // A mark is written just where the tree has a placeholder. A real cell in a marked slot
        // keeps its content, so bad spans cannot hide text.
        if (marks[r][l] && cells[l].is_placeholder) {
          texts.push_back(w_.options.cjk_mode ? std::string() : std::string(1, marks[r][l]));
        } else {
          texts.push_back(cell(cells[l]));
        }
      }
      while (texts.size() < pad_to) texts.emplace_back();
      return "| " + join(texts, " | ") + " |";
    };

    // One delimiter per column keeps the result a table: the header row is
    // padded to the widest row and missing alignments count as none.
    const std::size_t columns = std::max<std::size_t>(width, 1);
    std::string delimiter = "|";
    for (std::size_t c = 0; c < columns; ++c) {
      const unsigned char a =
          c < n.as<Table>()->alignments.size() ? static_cast<unsigned char>(n.as<Table>()->alignments[c]) : 0;
      delimiter += a == 1 ? ":---" : a == 2 ? ":---:" : a == 3 ? "---:" : "---";
      delimiter += "|";
    }
    std::vector<std::string> lines;
    lines.push_back(write_row(0, columns));
    lines.push_back(delimiter);
    // Body rows are not padded, as GFM fills missing cells by itself; the header must match the
    // delimiter row exactly.
    for (std::size_t r = 1; r < rows.size(); ++r) lines.push_back(write_row(r, 0));

    std::vector<std::string> parts;
    for (const auto& c : n.children) {
      if (!c.is<Caption>()) continue;
      if (before && comparison_text(*before) == comparison_text(c)) continue;
      auto t = inlines(c.children, true);
      if (!t.empty()) parts.push_back(std::move(t));
    }
    parts.push_back(join(lines, "\n"));
    for (const auto& c : n.children) {
      if (!c.is<CaptionBelow>()) continue;
      if (after && comparison_text(*after) == comparison_text(c)) continue;
      auto t = inlines(c.children, true);
      if (!t.empty()) parts.push_back(std::move(t));
    }
    return join(parts, "\n\n");
  }

  // A table row has to stay on one line, so block content is flattened and its parts are joined
  // with "<br>".
  std::string cell(const DocNode& c) {
    if (!has_block_child(c.children)) return table_inlines(c.children);
    return join(flatten(c.children), "<br>");
  }

  // Block content of a table cell as a list of one-line parts.
  std::vector<std::string> flatten(const DocNodes& nodes) {
    std::vector<std::string> parts;
    DocNodes run;
    auto add = [&](std::string s) {
      if (!s.empty()) parts.push_back(std::move(s));
    };
    auto flush = [&] {
      if (!run.empty()) add(table_inlines(run));
      run.clear();
    };
    for (const auto& n : nodes) {
      if (!is_block(n)) {
        run.push_back(n);
        continue;
      }
      // Inline nodes collected so far are written before the block, which keeps the parts in
      // source order.
      flush();
      switch (n.id()) {
        case KindId::Paragraph:
          add(table_inlines(n.children));
          break;
        case KindId::Heading: {
          // A heading becomes bold text in a cell. Strong nodes inside it are dissolved first to
          // avoid doubled markers, and the outer whitespace is trimmed because "**" next to a
          // space does not open or close bold. The edits touch copies, not the tree.
          DocNodes kids = unwrap_strong(n.children);
          if (!kids.empty() && kids.front().is<Text>()) {
            auto d = uc::decode(kids.front().as<Text>()->text);
            std::size_t k = 0;
            while (k < d.size() && uc::is_whitespace(d[k])) ++k;
            kids.front().as<Text>()->text = uc::encode(d.substr(k));
            if (kids.front().as<Text>()->text.empty()) kids.erase(kids.begin());
          }
          if (!kids.empty() && kids.back().is<Text>()) {
            kids.back().as<Text>()->text = uc::trim_end(kids.back().as<Text>()->text);
            if (kids.back().as<Text>()->text.empty()) kids.pop_back();
          }
          if (!kids.empty()) add(table_inlines({DocNode(Strong{}, std::move(kids))}));
          break;
        }
        case KindId::List: {
          const auto* l = n.as<List>();
          std::uint64_t number = l->start.value_or(1);
          for (const auto& item : n.children) {
            const std::string marker = l->ordered ? std::to_string(number++) + ". " : "• ";
            const auto inner = item.is<ListItem>() ? flatten(item.children) : flatten({item});
            // Pushed directly instead of through add(), so an empty item still shows its marker.
            parts.push_back(marker + join(inner, "<br>"));
          }
          break;
        }
        case KindId::Code: {
          std::string_view code = n.as<Code>()->text;
          if (!code.empty() && code.back() == '\n') code.remove_suffix(1);
          for (auto line : split_lines(code)) add(table_inlines({DocNode(Code{"", std::string(line)})}));
          break;
        }
        case KindId::Math: {
          const auto tex = uc::collapse_whitespace(n.as<Math>()->tex);
          // A dollar sign inside the formula would end it early, so such a formula is written as
          // code. Otherwise each pipe is escaped to keep it from splitting the cell: a|b becomes
          // $a\|b$.
          if (tex.find('$') != std::string::npos) {
            add(table_inlines({DocNode(Code{"", tex})}));
          } else {
            std::string s = "$";
            for (char ch : tex) {
              if (ch == '|') s += '\\';
              s += ch;
            }
            add(s + "$");
          }
          break;
        }
        case KindId::Table:
          for (const auto& row : n.children) {
            if (!row.is<TableRow>()) continue;
            std::vector<std::string> texts;
            bool any = false;
            for (const auto& c : row.children) {
              texts.push_back(c.is_placeholder ? std::string() : cell(c));
              if (!texts.back().empty()) any = true;
            }
            // A nested table turns into one part per row, such as "1 / 2"; rows whose cells are
            // all empty are left out.
            if (any) parts.push_back(join(texts, " / "));
          }
          break;
        default:
          for (auto& p : flatten(n.children)) parts.push_back(std::move(p));
      }
    }
    flush();
    return parts;
  }

  // Lifts the children of nested Strong nodes into the parent list, at any depth of direct
  // nesting. Strong inside another inline node, such as Emphasis, is left alone.
  static DocNodes unwrap_strong(const DocNodes& nodes) {
    DocNodes out;
    for (const auto& n : nodes) {
      if (n.is<Strong>()) {
        for (auto& k : unwrap_strong(n.children)) out.push_back(std::move(k));
      } else {
        out.push_back(n);
      }
    }
    return out;
  }

  std::string figure(const DocNode& n, const DocNode* partner, Flags f) {
    const DocNode* image = nullptr;
    for (const auto& c : n.children)
      if (c.is<Image>()) {
        image = &c;
        break;
      }
    std::vector<std::string> parts;
    for (const auto& c : n.children) {
      std::string text;
      if (c.is<Image>()) {
        text = inlines({c}, true);
      } else if (c.is<Caption>()) {
        // The image's own alternative text already shows such a caption. The "{#id}" tail is
        // removed before comparing, as it is not part of the caption.
        const bool same_as_alt = image && uc::collapse_whitespace(figure_alt_text(*image)) ==
                                              uc::collapse_whitespace(plain_text(c.children));
        const bool same_as_partner = partner && comparison_text(*partner) == comparison_text(c);
        if (!same_as_alt && !same_as_partner) text = inlines(c.children, true);
      } else {
        text = block(c, inherit(f));
      }
      if (!text.empty()) parts.push_back(std::move(text));
    }
    return join(parts, "\n\n");
  }

  std::string image_figure(const DocNode& n) const {
    std::string text;
    for (const auto& c : n.children)
      if (c.is<Caption>()) {
        text = write_inlines(w_, c.children, {false, false, true, false});
        break;
      }
    // The id goes inside the brackets, as in "![Cat{#fig-1}](src)", the form figure_alt_text()
    // strips again.
    if (n.anchor) text += "{#" + n.anchor->id + "}";
    return "![" + text + "](" + escape_destination(n.as<ImageFigure>()->src, false) + ")";
  }

  const MdWriter& w_;
};

void collect_labels(const DocNode& n, std::set<std::string>& labels) {
  if (auto* d = n.as<Definition>()) labels.insert(normalize_label(d->label));
  // The "^" keeps footnotes apart from link definitions, so a footnote "n" and a link label "n"
  // are two entries.
  if (auto* fd = n.as<FootnoteDefinition>()) labels.insert(normalize_label("^" + fd->label));
  for (const auto& c : n.children) collect_labels(c, labels);
}

}  // namespace
}  // namespace detail

std::string doc_md_write(const DocNode& root, const MdWriteOptions& options) {
  detail::MdWriter w{options, {}};
  // Labels from the whole tree are gathered before writing begins, because a definition may come
  // after the text that uses it.
  detail::collect_labels(root, w.labels);
  detail::BlockWriter bw(w);
  std::string out = bw.blocks(root.children, {true, false, false});
  if (!out.empty()) out += '\n';
  return out;
}

// Plain text is returned without building nodes. Bytes from 0x80 up pass undecoded, and empty text
// passes too. A pipe, asterisk, backtick, dot, colon or line break sends the text through the full
// inline writer.
std::string doc_md_table_cell(std::string_view text, const MdWriteOptions& options) {
  // Letters, digits, spaces and punctuation that no escaping rule looks at
  // inside a table cell are written as they are.
  const bool plain = std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == ' ' || c == ',' || c == ';' || c == '\'' || c == '"' || c == '(' || c == ')' || c == '%' ||
           c == '+' || c == '=' || c == '/' || c == '?' || c == '#' || c == '-' || c == '^' || c == '{' ||
           c == '}';
  });
  if (plain) return std::string(text);
  const detail::MdWriter w{options, {}};
  return detail::write_inlines(w, {text_node(std::string(text))}, {false, true, false, false});
}

// Wraps the nodes in a Document so that they count as top level, with front matter and the final
// newline handled as in doc_md_write.
std::string doc_md_write_nodes(DocNodes nodes, const MdWriteOptions& options) {
  return doc_md_write(DocNode(Document{}, std::move(nodes)), options);
}

}  // namespace kiv::md
