/*
 * Converts a FictionBook XML text to Markdown, along with its title, authors, year and picture
 * assets. A first pass over the parsed tree collects the embedded pictures and the ids of the
 * notes into a Context; a second pass turns the bodies into document nodes, looking up both as it
 * meets images and links. Paragraphs that spell out list markers are then regrouped into real
 * lists. Last come the assets and the rendering: images carry placeholder targets until the
 * finished Markdown has them replaced by the asset names. The collecting pass has to run first,
 * since a lookup made too early would report a picture as missing or lose a footnote.
 */
#include "core/convert/fb2.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <system_error>

#include "core/convert/doc_nodes.h"
#include "core/convert/read_text.h"
#include "core/convert/web_archive.h"
#include "core/convert/xml_errors.h"
#include "core/items/text_util.h"
#include "core/text/base64.h"

namespace varo {

namespace {

namespace md = kiv::md;
using md::DocNode;
using md::DocNodes;
using pugi::xml_node;

struct Picture {
  std::string type;
  std::string bytes;
};

// State shared by the recursive walk. The pictures and note_ids are filled before the walk and
// only looked up during it, while used grows as images are met.
struct Context {
  std::map<std::string, Picture> pictures;
  std::set<std::string> note_ids;
  // Picture ids in order of first use, without duplicates; each one is a key of pictures. Assets
  // are made from this list, so a picture that no image refers to is left out.
  std::vector<std::string> used;
};

// Drops a namespace prefix, so "l:href" and "xlink:href" both give "href". The result is a view
// into the given name and lives no longer than the parsed document.
std::string_view fb2_local(const char* name) {
  std::string_view n(name);
  const auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Returns null when the attribute is absent, which callers can tell from an attribute that is
// present but empty.
const char* attr(const xml_node& n, std::string_view name) {
  for (const auto& a : n.attributes())
    if (fb2_local(a.name()) == name) return a.value();
  return nullptr;
}

std::string all_text(const xml_node& n) {
  std::string out;
  for (const auto& d : n.select_nodes(".//text()")) out += d.node().value();
  // The query looks below the node, so a text node finds nothing there and gives its own value
  // instead.
  if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out = n.value();
  return out;
}

std::string collapse(std::string_view s) { return items::collapse_whitespace(s); }

// Gives the first match among direct children, or an empty node that tests false. Calls can be
// chained on the empty node: a missing description simply leads to a missing title-info.
xml_node child(const xml_node& n, std::string_view name) {
  for (const auto& c : n.children())
    if (c.type() == pugi::node_element && fb2_local(c.name()) == name) return c;
  return {};
}

bool is_text(const xml_node& n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

DocNode wrap(DocNode n, DocNodes children) {
  n.children = std::move(children);
  return n;
}

DocNodes inline_nodes(const xml_node& el, Context& ctx);

// An image yields a picture node when its data or an outside address is known, and otherwise a
// bracketed text, so the reader sees that something stood here. With neither an address nor alt
// text, only content nested in the element remains.
DocNodes image_nodes(const xml_node& el, Context& ctx) {
  DocNodes out;
  const char* href_c = attr(el, "href");
  const std::string href = href_c ? href_c : "";
  const char* alt_c = attr(el, "alt");
  if (!alt_c) alt_c = attr(el, "title");
  const std::string alt = alt_c ? alt_c : "";
  if (href.starts_with('#')) {
    const std::string id = href.substr(1);
    if (ctx.pictures.count(id)) {
      if (std::find(ctx.used.begin(), ctx.used.end(), id) == ctx.used.end()) ctx.used.push_back(id);
      // The "fb2-binary/" target is a placeholder. The final asset name is not known yet, and
      // fb2_to_markdown builds the same string again to find and replace it, so the two spellings
      // must agree.
      out.push_back(image_node("fb2-binary/" + id, alt));
    } else {
      out.push_back(md::text_node(fmt::format("［图：{}，数据缺失］", alt.empty() ? id : alt)));
    }
  } else if (!href.empty()) {
    out.push_back(image_node(href, alt));
  } else if (!alt.empty()) {
    out.push_back(md::text_node(fmt::format("［图：{}］", alt)));
  }
  DocNodes inner = inline_nodes(el, ctx);
  if (!inner.empty()) {
    if (!out.empty()) out.push_back(md::text_node(" "));
    for (auto& n : inner) out.push_back(std::move(n));
  }
  return out;
}

// Turns mixed content into inline nodes, keeping at most one blank at each edge of a text. Those
// edge blanks matter: in "see <strong>this</strong>" the one after "see" is all that separates the
// words. Unknown elements are unwrapped, so their text survives. The outer edges stay untrimmed
// here, which is the job of inline_content.
DocNodes inline_nodes(const xml_node& el, Context& ctx) {
  DocNodes out;
  for (const auto& c : el.children()) {
    if (is_text(c)) {
      const std::string_view t = c.value();
      if (t.empty()) continue;
      // Whitespace between two elements becomes one blank; dropping it would glue the neighbouring
      // words together.
      if (items::trim_ws(t).empty()) {
        out.push_back(md::text_node(" "));
        continue;
      }
      // Collapsing also trims the ends, so a blank at either edge is put back by hand.
      std::string s;
      if (items::is_unicode_space(static_cast<unsigned char>(t.front()))) s += ' ';
      s += collapse(t);
      if (items::is_unicode_space(static_cast<unsigned char>(t.back()))) s += ' ';
      out.push_back(md::text_node(std::move(s)));
      continue;
    }
    if (c.type() != pugi::node_element) continue;
    const std::string_view name = fb2_local(c.name());
    if (name == "emphasis" || name == "strong" || name == "strikethrough") {
      DocNodes inner = inline_nodes(c, ctx);
      if (inner.empty()) continue;
      DocNode w = name == "emphasis" ? DocNode(md::Emphasis{})
                  : name == "strong" ? DocNode(md::Strong{})
                                     : DocNode(md::Strikethrough{});
      // Blanks at the edges go outside the marks: Markdown emphasis cannot
      // open after or close before a blank.
      bool lead = false, trail = false;
      // For "<emphasis>word </emphasis>next" the trailing blank moves out, giving an emphasised
      // "word", a blank, then "next". If the content is a single blank, the first test takes it,
      // the second finds nothing, and the emptied node is erased below; one blank comes out and no
      // empty emphasis.
      if (auto* t = std::get_if<md::Text>(&inner.front().kind); t && t->text.starts_with(' ')) {
        t->text.erase(0, 1);
        lead = true;
      }
      if (auto* t = std::get_if<md::Text>(&inner.back().kind); t && t->text.ends_with(' ')) {
        t->text.pop_back();
        trail = true;
      }
      std::erase_if(inner, [](DocNode& x) {
        auto* t = std::get_if<md::Text>(&x.kind);
        return t && t->text.empty();
      });
      if (lead) out.push_back(md::text_node(" "));
      if (!inner.empty()) out.push_back(wrap(std::move(w), std::move(inner)));
      if (trail) out.push_back(md::text_node(" "));
    } else if (name == "code") {
      // Code keeps its whitespace as written, so it bypasses the collapsing done for ordinary
      // text.
      const std::string t = all_text(c);
      if (!t.empty()) out.push_back(DocNode(md::Code{"", t, false, false}));
    } else if (name == "image") {
      for (auto& n : image_nodes(c, ctx)) out.push_back(std::move(n));
    } else if (name == "a") {
      const char* href_c = attr(c, "href");
      const std::string href = href_c ? href_c : "";
      // A link to a known note becomes a footnote reference and its own text, such as "[1]", is
      // dropped, since the reference is labelled by the id. A local link to anything else keeps
      // its text but loses the link. The remaining case is an outside address, which serves as its
      // own text when the link is empty.
      if (href.starts_with('#') && ctx.note_ids.count(href.substr(1))) {
        out.push_back(DocNode(md::FootnoteReference{href.substr(1)}));
      } else if (!href.empty() && !href.starts_with('#')) {
        DocNodes inner = inline_nodes(c, ctx);
        if (inner.empty())
          out.push_back(md::text_node(href));
        else
          out.push_back(wrap(DocNode(md::Link{href, "", "", md::kInline}), std::move(inner)));
      } else {
        for (auto& n : inline_nodes(c, ctx)) out.push_back(std::move(n));
      }
    } else {
      for (auto& n : inline_nodes(c, ctx)) out.push_back(std::move(n));
    }
  }
  // Neighbouring texts share one blank where both bring one.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    auto* a = std::get_if<md::Text>(&out[i].kind);
    auto* b = std::get_if<md::Text>(&out[i + 1].kind);
    if (a && b && a->text.ends_with(' ') && b->text.starts_with(' ')) b->text.erase(0, 1);
  }
  // A text that was just one blank may have been emptied by the loop above, so empty nodes are
  // swept out.
  std::erase_if(out, [](DocNode& x) {
    auto* t = std::get_if<md::Text>(&x.kind);
    return t && t->text.empty();
  });
  return out;
}

// Inline content with the outer text trimmed and empty texts dropped.
DocNodes inline_content(const xml_node& el, Context& ctx) {
  DocNodes out = inline_nodes(el, ctx);
  auto text_of = [](DocNode& n) -> std::string* {
    auto* t = std::get_if<md::Text>(&n.kind);
    return t ? &t->text : nullptr;
  };
  if (!out.empty())
    if (auto* t = text_of(out.front())) *t = std::string(items::trim_ws_start(*t));
  if (!out.empty())
    if (auto* t = text_of(out.back())) *t = std::string(items::trim_ws_end(*t));
  // Erasing after the trim makes a blank paragraph come back as an empty list: "<p> </p>" gives
  // one blank, which is trimmed to nothing and removed. Callers rely on this when they test for
  // emptiness before adding a block.
  std::erase_if(out, [&](DocNode& n) {
    auto* t = text_of(n);
    return t && t->empty();
  });
  return out;
}

// A title may hold several paragraphs, but a heading is one line, so the parts are joined by a
// blank: "<p>Part</p><p>One</p>" becomes "Part One". Empty parts are skipped before the blank is
// added and leave no gap.
DocNodes title_inline(const xml_node& title, Context& ctx) {
  DocNodes out;
  for (const auto& c : title.children()) {
    DocNodes part;
    if (is_text(c)) {
      const std::string t = collapse(c.value());
      if (!t.empty()) part.push_back(md::text_node(t));
    } else if (c.type() == pugi::node_element) {
      part = inline_content(c, ctx);
    }
    if (part.empty()) continue;
    if (!out.empty()) out.push_back(md::text_node(" "));
    for (auto& n : part) out.push_back(std::move(n));
  }
  return out;
}

DocNodes blocks(const xml_node& n, Context& ctx, int depth);

DocNodes children_blocks(const xml_node& el, Context& ctx, int depth) {
  DocNodes out;
  for (const auto& c : el.children())
    for (auto& b : blocks(c, ctx, depth)) out.push_back(std::move(b));
  return out;
}

// Maps one XML node to zero or more blocks. The depth is the heading level that a section met here
// would give its title; only sections raise it, and quotes and unknown wrappers pass it on
// unchanged.
DocNodes blocks(const xml_node& n, Context& ctx, int depth) {
  DocNodes out;
  if (is_text(n)) {
    const std::string t = collapse(n.value());
    if (!t.empty()) out.push_back(paragraph_text_node(t));
    return out;
  }
  if (n.type() != pugi::node_element) return out;
  const std::string_view name = fb2_local(n.name());
  if (name == "section") {
    for (const auto& c : n.children()) {
      if (c.type() == pugi::node_element && fb2_local(c.name()) == "title") {
        DocNodes t = title_inline(c, ctx);
        // Markdown has six heading levels, so deeper sections all use the sixth. With depth 2 a
        // section's title is at level 2, and the title of a section inside it at level 3.
        if (!t.empty())
          out.push_back(md::heading(static_cast<std::uint8_t>(std::min(depth, 6)), std::move(t)));
        continue;
      }
      for (auto& b : blocks(c, ctx, std::min(depth + 1, 255))) out.push_back(std::move(b));
    }
  } else if (name == "p" || name == "text-author" || name == "date") {
    DocNodes in = inline_content(n, ctx);
    if (!in.empty()) out.push_back(md::paragraph(std::move(in)));
  } else if (name == "subtitle") {
    DocNodes in = inline_content(n, ctx);
    if (!in.empty()) out.push_back(md::paragraph({wrap(DocNode(md::Strong{}), std::move(in))}));
  } else if (name == "title") {
    // Titles of sections and of main bodies are handled by their parents, so the ones that arrive
    // here belong to other elements, such as a poem. Bold text keeps them out of the heading
    // outline.
    DocNodes in = title_inline(n, ctx);
    if (!in.empty()) out.push_back(md::paragraph({wrap(DocNode(md::Strong{}), std::move(in))}));
  } else if (name == "empty-line") {
  } else if (name == "epigraph" || name == "cite" || name == "annotation") {
    DocNodes in = children_blocks(n, ctx, depth);
    if (!in.empty()) out.push_back(wrap(DocNode(md::BlockQuote{}), std::move(in)));
  } else if (name == "stanza") {
    // Verse lines gather in one paragraph with hard breaks between them, since separate paragraphs
    // would pull the stanza apart. Any other content first closes the paragraph gathered so far,
    // which keeps the order of the source.
    DocNodes para;
    auto close = [&] {
      if (!para.empty()) out.push_back(md::paragraph(std::move(para)));
      // The lambda may run several times for one stanza, so the vector is explicitly emptied for
      // reuse after being moved from.
      para.clear();
    };
    for (const auto& c : n.children()) {
      if (c.type() == pugi::node_element && fb2_local(c.name()) == "v") {
        if (!para.empty()) para.push_back(DocNode(md::HardBreak{}));
        for (auto& x : inline_content(c, ctx)) para.push_back(std::move(x));
      } else if (is_text(c)) {
        if (items::trim_ws(c.value()).empty()) continue;
        close();
        for (auto& b : blocks(c, ctx, depth)) out.push_back(std::move(b));
      } else if (c.type() == pugi::node_element) {
        close();
        for (auto& b : blocks(c, ctx, depth)) out.push_back(std::move(b));
      }
    }
    close();
  } else if (name == "table") {
    std::vector<std::vector<std::string>> rows;
    for (const auto& tr : n.children()) {
      if (tr.type() != pugi::node_element || fb2_local(tr.name()) != "tr") continue;
      std::vector<std::string> cells;
      for (const auto& cell : tr.children())
        if (cell.type() == pugi::node_element &&
            (fb2_local(cell.name()) == "td" || fb2_local(cell.name()) == "th"))
          cells.push_back(collapse(all_text(cell)));
      rows.push_back(std::move(cells));
    }
    if (!rows.empty()) out.push_back(table_from_rows(rows, 0));
  } else if (name == "image") {
    DocNodes in = image_nodes(n, ctx);
    if (!in.empty()) out.push_back(md::paragraph(std::move(in)));
  } else {
    out = children_blocks(n, ctx, depth);
  }
  return out;
}

std::string author_name(const xml_node& a) {
  std::string name;
  for (const char* part : {"first-name", "middle-name", "last-name"}) {
    const std::string t = collapse(all_text(child(a, part)));
    if (t.empty()) continue;
    if (!name.empty()) name += ' ';
    name += t;
  }
  // The nickname stands in only when none of the three name parts has text.
  if (name.empty()) name = collapse(all_text(child(a, "nickname")));
  return name;
}

// FictionBook has no list element, so writers spell list items as paragraphs led by
// their markers, one marker per level ("• • nested", "1. 1. sub-step"). Such runs
// become lists again, nested by the count of markers.
struct ItemMarker {
  int depth = 0;
  bool ordered = false;
  std::uint32_t number = 0;
  std::size_t length = 0;  // bytes of the markers and their spaces
};

// Reads markers from the front until something else turns up. "1. 1. sub-step" gives depth 2,
// ordered, number 1 and length 6; "• • nested" gives depth 2 and length 8, as each bullet takes
// three bytes plus its space. Text without a marker gives nullopt.
std::optional<ItemMarker> item_marker(std::string_view text) {
  static constexpr std::string_view kBullets[] = {"\u2022", "\u25E6", "\u25AA", "\u2023"};
  ItemMarker m;
  std::size_t at = 0;
  for (;;) {
    std::string_view rest = text.substr(at);
    std::size_t len = 0;
    bool ordered = false;
    std::uint32_t number = 0;
    for (auto b : kBullets)
      if (rest.starts_with(b)) len = b.size();
    if (len == 0) {
      std::size_t d = 0;
      while (d < rest.size() && d < 4 && rest[d] >= '0' && rest[d] <= '9') {
        number = number * 10 + static_cast<std::uint32_t>(rest[d] - '0');
        ++d;
      }
      // Up to three digits followed by "." or ")" count as a marker. Four digits do not, so a
      // sentence that opens with a year like "1984." stays a sentence, and the number cannot
      // exceed 999.
      if (d == 0 || d == 4 || d >= rest.size() || (rest[d] != '.' && rest[d] != ')')) break;
      len = d + 1;
      ordered = true;
    }
    // The marker needs a space after it, so "3.14" is not an item. A marker that ends the text is
    // refused here too.
    if (len >= rest.size() || rest[len] != ' ') break;
    at += len + 1;
    ++m.depth;
    m.ordered = ordered;
    m.number = number;
  }
  if (m.depth == 0) return std::nullopt;
  m.length = at;
  return m;
}

// A result guarantees that the paragraph's first child is a text holding the markers; run_to_list
// depends on this when it cuts them off.
std::optional<ItemMarker> paragraph_marker(const DocNode& n) {
  if (!n.is<md::Paragraph>() || n.children.empty()) return std::nullopt;
  const auto* t = std::get_if<md::Text>(&n.children.front().kind);
  if (!t) return std::nullopt;
  auto m = item_marker(t->text);
  // Markers alone are an item only when something follows them.
  if (m && m->length >= t->text.size() && n.children.size() == 1) return std::nullopt;
  return m;
}

DocNodes lists_from_marked_paragraphs(DocNodes in);

void relist_children(DocNode& n) {
  // Paragraphs and headings hold inline content, where there are no paragraphs to regroup. Other
  // nodes, such as quotes and footnote definitions, are searched recursively.
  if (n.is<md::Paragraph>() || n.is<md::Heading>()) return;
  n.children = lists_from_marked_paragraphs(std::move(n.children));
}

// One run of marked paragraphs as nested lists.
DocNode run_to_list(std::vector<std::pair<ItemMarker, DocNode>>& run) {
  struct Open {
    DocNode list;
    bool ordered;
  };
  // The lists now open, outermost first. For depths 1, 2, 2, 1 the first item opens list A, the
  // second opens B, the third joins B, and the fourth closes B into A's last item before joining
  // A. The run must not be empty, because the front of the stack is returned at the end.
  std::vector<Open> stack;
  auto close_top = [&] {
    DocNode done = std::move(stack.back().list);
    stack.pop_back();
    // A finished list hangs under the last item of the list around it. That item exists because
    // each list receives one as soon as it is opened.
    stack.back().list.children.back().children.push_back(std::move(done));
  };
  for (auto& [m, para] : run) {
    auto* t = std::get_if<md::Text>(&para.children.front().kind);
    t->text.erase(0, m.length);
    const auto depth = static_cast<std::size_t>(std::max(1, m.depth));
    while (stack.size() > depth) close_top();
    // Runs split where the top level changes kind, so only nested lists change here.
    if (stack.size() > 1 && stack.size() == depth && stack.back().ordered != m.ordered) close_top();
    if (stack.size() < depth && (stack.empty() || !stack.back().list.children.empty())) {
      std::optional<std::uint32_t> start;
      // The first item's number becomes the start of the list, so a run that begins at "3." still
      // begins at 3 after the written markers are cut off.
      if (m.ordered) start = m.number;
      stack.push_back({DocNode(md::List{start, m.ordered, true}), m.ordered});
    }
    DocNode item(md::ListItem{});
    item.children.push_back(std::move(para));
    stack.back().list.children.push_back(std::move(item));
  }
  while (stack.size() > 1) close_top();
  return std::move(stack.front().list);
}

// Splits the blocks into runs of marked paragraphs and passes everything else through in order. A
// run must open at depth 1; a paragraph with deeper markers and no top-level item before it stays
// as it is. The first paragraph always meets its own conditions, so each run takes at least one
// block and the loop advances.
DocNodes lists_from_marked_paragraphs(DocNodes in) {
  DocNodes out;
  std::size_t i = 0;
  while (i < in.size()) {
    auto first = paragraph_marker(in[i]);
    if (!first || first->depth != 1) {
      relist_children(in[i]);
      out.push_back(std::move(in[i++]));
      continue;
    }
    // A run: top-level items of one kind and whatever nests below them.
    std::size_t j = i;
    bool bullet = false;
    std::vector<std::pair<ItemMarker, DocNode>> run;
    std::uint32_t next_number = first->number;
    while (j < in.size()) {
      auto m = paragraph_marker(in[j]);
      if (!m) break;
      if (m->depth == 1) {
        if (m->ordered != first->ordered) break;
        // Top-level numbers must rise by one. After "1." and "2.", a "5." ends the run and is
        // looked at afresh, since joining the list would show it as 3.
        if (m->ordered && m->number != next_number) break;
        next_number = m->number + 1;
      }
      if (!m->ordered) bullet = true;
      run.emplace_back(*m, std::move(in[j]));
      ++j;
    }
    // A lone numbered paragraph is as likely a sentence that opens with a number.
    const std::size_t tops = static_cast<std::size_t>(
        std::count_if(run.begin(), run.end(), [](const auto& r) { return r.first.depth == 1; }));
    // Without any bullet, at least two numbered top-level items are needed. Otherwise the
    // paragraphs go back untouched, markers included, as these are cut only in run_to_list.
    if (!bullet && tops < 2) {
      for (auto& r : run) out.push_back(std::move(r.second));
      i = j;
      continue;
    }
    out.push_back(run_to_list(run));
    i = j;
  }
  return out;
}

}  // namespace

ReaderOutput fb2_to_markdown(std::string_view text) {
  pugi::xml_document doc;
  // Whitespace-only text is kept while parsing. By default pugixml drops it, and the blank between
  // two neighbouring inline elements would be gone before inline_nodes could see it.
  const auto res = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                                   pugi::encoding_utf8);
  if (!res) {
    if (xml_stopped_open(res, text.size())) throw document_error("解析 .fb2 失败: 有元素没有闭合");
    throw document_error(fmt::format("解析 .fb2 失败: {}", xml_error_text(res)));
  }
  const xml_node root = doc.document_element();
  if (!root) throw document_error("解析 .fb2 失败: 没有根元素");
  if (std::string_view(root.name()) != "FictionBook")
    throw document_error(fmt::format("不是 FictionBook 文档（根元素是 <{}>）", root.name()));
  // The conversion recurses along the nesting of the elements, so this limit has to be checked
  // before the walk begins; it bounds how deep the call stack can grow.
  if (xml_nests_deeper(doc))
    throw document_error(fmt::format("解析 .fb2 失败: 元素嵌套超过 {} 层", kMaxXmlNesting));

  Context ctx;
  for (const auto& b : root.children()) {
    if (b.type() != pugi::node_element || fb2_local(b.name()) != "binary") continue;
    const char* id = attr(b, "id");
    if (!id) continue;
    const char* type = attr(b, "content-type");
    std::string compact;
    // Base64 in XML is commonly wrapped over lines, so whitespace is removed before decoding. Data
    // that does not decode is skipped, and an image pointing to it then becomes the missing-data
    // text. If two binaries share an id, the later one wins.
    for (char c : all_text(b))
      if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    auto bytes = base64_text_decode(compact);
    if (!bytes) continue;
    ctx.pictures[id] = Picture{type ? type : "image/jpeg", std::move(*bytes)};
  }
  auto notes_body = [](const xml_node& body) {
    const char* name = attr(body, "name");
    return name && (std::string_view(name) == "notes" || std::string_view(name) == "comments");
  };
  for (const auto& body : root.children()) {
    if (body.type() != pugi::node_element || fb2_local(body.name()) != "body" || !notes_body(body)) continue;
    // Takes ids from direct child sections alone, the same ones that become footnote definitions
    // below, so a reference is not made to a note that gets no definition.
    for (const auto& s : body.children())
      if (s.type() == pugi::node_element && fb2_local(s.name()) == "section")
        if (const char* id = attr(s, "id")) ctx.note_ids.insert(id);
  }

  ReaderOutput out;
  out.format = "fb2";
  DocNodes nodes;
  const xml_node info = child(child(root, "description"), "title-info");
  if (info) {
    const std::string title = collapse(all_text(child(info, "book-title")));
    if (!title.empty()) out.title = title;
    for (const auto& a : info.children())
      if (a.type() == pugi::node_element && fb2_local(a.name()) == "author")
        if (std::string name = author_name(a); !name.empty()) out.authors.push_back(std::move(name));
    if (const xml_node date = child(info, "date")) {
      const char* value = attr(date, "value");
      // The machine-readable value attribute is preferred; the visible date text is searched when
      // the attribute is absent or holds no year.
      auto y = value ? year_in_text(value) : std::nullopt;
      if (!y) y = year_in_text(all_text(date));
      if (y) out.year = static_cast<std::int32_t>(*y);
    }
    if (const xml_node ann = child(info, "annotation")) {
      DocNodes in = children_blocks(ann, ctx, 1);
      if (!in.empty()) nodes.push_back(wrap(DocNode(md::BlockQuote{}), std::move(in)));
    }
  }
  for (const auto& body : root.children()) {
    if (body.type() != pugi::node_element || fb2_local(body.name()) != "body") continue;
    if (!notes_body(body)) {
      // A body title takes level 1, so sections then start at level 2. Without one, the sections
      // start at level 1 themselves.
      const int top = child(body, "title") ? 2 : 1;
      for (const auto& c : body.children()) {
        if (c.type() == pugi::node_element && fb2_local(c.name()) == "title") {
          DocNodes t = title_inline(c, ctx);
          if (!t.empty()) nodes.push_back(md::heading(1, std::move(t)));
          continue;
        }
        for (auto& b : blocks(c, ctx, top)) nodes.push_back(std::move(b));
      }
      continue;
    }
    for (const auto& c : body.children()) {
      const bool section = c.type() == pugi::node_element && fb2_local(c.name()) == "section";
      const char* id = section ? attr(c, "id") : nullptr;
      if (!id) {
        // A note section without an id cannot be referred to, so its content is added as ordinary
        // blocks.
        DocNodes in = section ? children_blocks(c, ctx, 1) : blocks(c, ctx, 1);
        for (auto& b : in) nodes.push_back(std::move(b));
        continue;
      }
      DocNode def(md::FootnoteDefinition{id});
      for (const auto& sc : c.children()) {
        if (sc.type() == pugi::node_element && fb2_local(sc.name()) == "title") {
          const std::string t = collapse(all_text(sc));
          // A note title like "12" or "[3]" only repeats the label and is dropped. Bytes from 0x80
          // up count as letters, which keeps titles in Chinese or Cyrillic.
          const bool letters = std::any_of(t.begin(), t.end(), [](char ch) {
            return std::isalpha(static_cast<unsigned char>(ch)) || static_cast<unsigned char>(ch) >= 0x80;
          });
          if (letters)
            def.children.push_back(md::paragraph({wrap(DocNode(md::Strong{}), title_inline(sc, ctx))}));
          continue;
        }
        for (auto& b : blocks(sc, ctx, 1)) def.children.push_back(std::move(b));
      }
      nodes.push_back(std::move(def));
    }
  }
  if (nodes.empty()) throw document_error("这份 .fb2 里没有正文");
  // Regrouping waits until all blocks are in one list, because a run is recognised from
  // neighbouring paragraphs.
  nodes = lists_from_marked_paragraphs(std::move(nodes));

  std::set<std::string> names;
  std::map<std::string, std::string> refs;
  for (const auto& id : ctx.used) {
    const Picture& p = ctx.pictures[id];
    if (!p.type.starts_with("image/") || p.bytes.empty()) continue;
    const std::string target = "fb2-binary/" + id;
    const std::string name = subresource_asset_name(target, p.type, names);
    DocAsset asset = asset_webp_name(name, p.bytes);
    // When the helper returns a different name, that name has not been checked against the ones
    // already taken, so it is made unique again before the folder is put in front.
    if (asset.name != name) asset.name = asset_name_unique(asset.name, names);
    asset.name = "images/" + asset.name;
    refs[target] = asset.name;
    out.assets.push_back(std::move(asset));
  }
  std::string markdown = doc_nodes_render(std::move(nodes));
  // Replacement works on the rendered text, so it follows the rendering and needs refs to be
  // complete.
  references_replace(markdown, refs);
  out.markdown = std::move(markdown);
  return out;
}

ReaderOutput fb2_file_read(const std::filesystem::path& path) {
  return fb2_to_markdown(document_text(path, "读取 .fb2 失败"));
}

}  // namespace varo
