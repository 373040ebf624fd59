/*
 * Unpacks an EPUB held in memory and builds one Markdown text from its chapters, plus a list of
 * pictures. epub_to_markdown follows container.xml to the OPF, gathers manifest, spine and guide
 * from it, copies the pictures out and then goes through the spine. A chapter is first cleaned as
 * plain text, then has its img sources redirected through pugixml, and is converted last. Pictures
 * must come before chapters, because redirect_imgs looks sources up in the map from container path
 * to copied name. An unreadable container or OPF throws, while an unreadable chapter is noted in
 * failed_chapters and the rest goes on.
 */
#include "core/convert/epub.h"

#include <fmt/format.h>
#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "core/convert/document_dispatch.h"
#include "core/convert/xml_errors.h"
#include "core/items/text_util.h"
#include "core/library/text.h"
#include "core/text/xml_escape.h"
#include "core/web/html_markdown.h"
#include "core/web/pre_block.h"
#include "libs/parchy/package/archive.h"

namespace varo {

namespace {

// href stays as the OPF writes it, percent-encoded and relative to the folder of the OPF. It must
// pass through epub_resolve_href before it can name an archive entry.
struct ManifestItem {
  std::string href;
  std::string media_type;
  std::vector<std::string> properties;
};

std::string lower(std::string_view s) { return items::ascii_lower(s); }

// Tag searches need this boundary: without it a search for head would also stop at header, and one
// for a at article.
bool tag_end_char(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>'; }

// The first occurrence of `needle` (ASCII case ignored) followed by a tag
// boundary, from `from`.
std::size_t find_tag_ci(std::string_view text, std::string_view needle, std::size_t from = 0) {
  // Lowering ASCII letters does not move bytes, so a position found in the copy is valid in text
  // as well.
  const std::string hay = lower(text);
  const std::string nee = lower(needle);
  std::size_t pos = from;
  while (true) {
    pos = hay.find(nee, pos);
    if (pos == std::string::npos) return pos;
    const std::size_t after = pos + nee.size();
    if (after < hay.size() && tag_end_char(hay[after])) return pos;
    ++pos;
  }
}

// Expects text that is already lowercase. The needle begins with the opening bracket, so closing
// tags are not counted.
std::size_t count_tag(std::string_view lowered, std::string_view name) {
  const std::string needle = "<" + std::string(name);
  std::size_t n = 0, pos = 0;
  while ((pos = lowered.find(needle, pos)) != std::string_view::npos) {
    const std::size_t after = pos + needle.size();
    if (after < lowered.size() && tag_end_char(lowered[after])) ++n;
    pos += 1;
  }
  return n;
}

// Pass lowercase text: the opening tag is found in either case, but the closing tag is compared
// exactly. The whole content between the tags must equal wanted, so a heading with markup inside
// does not match. A heading without a closing tag is passed over and the search goes on.
bool heading_text_equals(std::string_view text, std::string_view tag, std::string_view wanted) {
  const std::string open = "<" + std::string(tag);
  const std::string close = "</" + std::string(tag) + ">";
  std::size_t pos = 0;
  while ((pos = find_tag_ci(text, open, pos)) != std::string::npos) {
    const auto gt = text.find('>', pos);
    if (gt == std::string_view::npos) return false;
    const auto end = text.find(close, gt + 1);
    if (end != std::string_view::npos && items::trim_ws(text.substr(gt + 1, end - gt - 1)) == wanted)
      return true;
    pos += 1;
  }
  return false;
}

// "OEBPS/content.opf" gives "OEBPS"; a file at the root of the container gives an empty string,
// which epub_resolve_href takes as no base.
std::string parent_dir(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// A missing entry comes back empty and a broken one throws; both end as nullopt with the reason in
// why. Success leaves why untouched, so it may still hold an older message and means something
// only after a failure.
std::optional<std::string> read_entry(parchy::PackageArchive& zip, const std::string& name,
                                      std::string& why) {
  try {
    auto bytes = zip.read_entry(name);
    if (!bytes) {
      why = fmt::format("EPUB 内缺文件 {}: 找不到这个文件", name);
      return std::nullopt;
    }
    return std::string(**bytes);
  } catch (const std::exception& e) {
    why = fmt::format("读取 {} 失败: {}", name, e.what());
    return std::nullopt;
  }
}

std::optional<std::string> read_text_entry(parchy::PackageArchive& zip, const std::string& name,
                                           std::string& why) {
  auto text = read_entry(zip, name, why);
  if (text && !library::is_valid_utf8(*text)) {
    why = fmt::format("读取 {} 失败: 不是有效的 UTF-8 文本", name);
    return std::nullopt;
  }
  return text;
}

// Prefixes vary from book to book: "opf:item" and "item" both give "item".
std::string_view local(const char* name) {
  std::string_view n(name);
  const auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Null means the attribute is absent, an empty string that it is there without a value. The
// pointer belongs to the parsed document and is valid no longer than that.
const char* attr_local(const pugi::xml_node& n, std::string_view name) {
  for (const auto& a : n.attributes())
    if (local(a.name()) == name) return a.value();
  return nullptr;
}

// ---- chapter clean-up ----

std::string strip_prolog(std::string_view t) {
  // An XML declaration and a doctype may follow each other with space between, so the loop runs
  // until neither is at the front. One that is never closed ends the loop and stays in the text.
  while (true) {
    t = items::trim_ws_start(t);
    if (t.starts_with("<?xml")) {
      const auto end = t.find("?>");
      if (end == std::string_view::npos) break;
      t.remove_prefix(end + 2);
    } else if (t.size() >= 9 && lower(t.substr(0, 9)) == "<!doctype") {
      // A doctype may carry declarations in square brackets, each ending in its own closing
      // bracket. Only a ">" at depth 0 ends the doctype; stopping at the first one would leave the
      // rest of the declarations in the chapter.
      int depth = 0;
      std::size_t i = 0;
      bool done = false;
      for (; i < t.size(); ++i) {
        if (t[i] == '[')
          ++depth;
        else if (t[i] == ']')
          depth = std::max(0, depth - 1);
        else if (t[i] == '>' && depth == 0) {
          done = true;
          break;
        }
      }
      if (!done) break;
      t.remove_prefix(i + 1);
    } else {
      break;
    }
  }
  return std::string(t);
}

// Cuts from a head tag through its closing tag. If that is missing, the cut ends at the body tag,
// and without a body the remainder is dropped. A head tag that lacks its own ">" also ends the
// output there.
std::string remove_heads(std::string_view t) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto head = find_tag_ci(t, "<head", pos);
    if (head == std::string::npos) {
      out += t.substr(pos);
      return out;
    }
    out += t.substr(pos, head - pos);
    const auto gt = t.find('>', head);
    if (gt == std::string_view::npos) return out;
    std::string_view tag = t.substr(head + 5, gt - head - 5);
    while (!tag.empty() && std::isspace(static_cast<unsigned char>(tag.back()))) tag.remove_suffix(1);
    // A self-closed head has no content and no closing tag to look for, so the cut ends right
    // behind it.
    if (tag.ends_with('/')) {
      pos = gt + 1;
      continue;
    }
    const auto close = find_tag_ci(t, "</head", gt + 1);
    const auto close_gt = close == std::string::npos ? close : t.find('>', close);
    if (close != std::string::npos && close_gt != std::string_view::npos) {
      pos = close_gt + 1;
      continue;
    }
    const auto body = find_tag_ci(t, "<body", gt + 1);
    if (body == std::string::npos) return out;
    pos = body;
  }
}

std::string remove_navs(std::string_view t) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto nav = find_tag_ci(t, "<nav", pos);
    if (nav == std::string::npos) {
      out += t.substr(pos);
      return out;
    }
    out += t.substr(pos, nav - pos);
    const auto gt = t.find('>', nav);
    if (gt == std::string_view::npos) {
      out += t.substr(nav);
      return out;
    }
    const std::string tag = lower(t.substr(nav + 4, gt - nav - 4));
    bool drop = false;
    // The attribute is a list of words, so "frontmatter toc" counts as a table of contents. The
    // tag was lowered above, which lets the words be compared directly. Both quote styles are
    // tried, with and without the epub prefix.
    for (const auto& [pattern, quote] : {std::pair{"epub:type=\"", '"'}, std::pair{"epub:type='", '\''},
                                         std::pair{"type=\"", '"'}, std::pair{"type='", '\''}}) {
      const auto at = tag.find(pattern);
      if (at == std::string::npos) continue;
      const auto start = at + std::strlen(pattern);
      const auto end = tag.find(quote, start);
      if (end == std::string::npos) continue;
      std::istringstream words(tag.substr(start, end - start));
      std::string w;
      while (words >> w)
        if (w == "toc" || w == "landmarks" || w == "page-list") drop = true;
      if (drop) break;
    }
    // A nav of another kind keeps its opening tag, and its content is copied by the following
    // rounds.
    if (!drop) {
      out += t.substr(nav, gt + 1 - nav);
      pos = gt + 1;
      continue;
    }
    const auto close = find_tag_ci(t, "</nav", gt + 1);
    const auto close_gt = close == std::string::npos ? close : t.find('>', close);
    // Without a closing tag only the opening tag goes, so the text after it is not lost.
    pos = close != std::string::npos && close_gt != std::string_view::npos ? close_gt + 1 : gt + 1;
  }
}

bool is_toc_page(std::string_view cleaned) {
  const std::string l = lower(cleaned);
  const std::size_t a = count_tag(l, "a"), li = count_tag(l, "li"), p = count_tag(l, "p");
  const bool e = l.find("<title>contents</title>") != std::string::npos ||
                 l.find("<title>table of contents</title>") != std::string::npos ||
                 heading_text_equals(l, "h1", "contents") || heading_text_equals(l, "h2", "contents") ||
                 heading_text_equals(l, "h1", "table of contents") ||
                 heading_text_equals(l, "h2", "table of contents");
  const bool c = heading_text_equals(l, "h1", "目录") || heading_text_equals(l, "h2", "目录");
  // Two links are the minimum. Beyond that, either a contents title or heading decides, or the
  // shape does: ten linked list items with one paragraph make a contents page, while the same list
  // with two paragraphs is kept as a chapter.
  return a >= 2 && (e || c || (li >= 2 && p < 2));
}

std::string xml_unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    // A bare ampersand or an unknown name throws, and redirect_imgs then leaves the attribute
    // alone. Numbers are read in base 16 or 10: "&#x41;" and "&#65;" both give "A".
    const auto semi = s.find(';', i);
    if (semi == std::string_view::npos) throw std::runtime_error("bad reference");
    const std::string_view ref = s.substr(i + 1, semi - i - 1);
    if (ref == "amp")
      out += '&';
    else if (ref == "lt")
      out += '<';
    else if (ref == "gt")
      out += '>';
    else if (ref == "quot")
      out += '"';
    else if (ref == "apos")
      out += '\'';
    else if (ref.starts_with("#x") || ref.starts_with("#X"))
      items::utf8_append(out, static_cast<char32_t>(std::stoul(std::string(ref.substr(2)), nullptr, 16)));
    else if (ref.starts_with("#"))
      items::utf8_append(out, static_cast<char32_t>(std::stoul(std::string(ref.substr(1)))));
    else
      throw std::runtime_error("unknown reference");
    i = semi;
  }
  return out;
}

// Walked with a loop rather than by recursion: a chapter may nest elements
// far deeper than the stack allows.
void redirect_imgs(pugi::xml_node root, const std::map<std::string, std::string>& images,
                   const std::string& dir) {
  pugi::xml_node child = root.first_child();
  while (child) {
    bool descend = child.type() == pugi::node_element;
    if (descend && items::ascii_iequals(local(child.name()), "img")) {
      for (auto a = child.first_attribute(); a; a = a.next_attribute()) {
        if (!items::ascii_iequals(local(a.name()), "src")) continue;
        try {
          const std::string value = xml_unescape(a.value());
          auto hit = images.find(value);
          // The source is tried first as a full container path, then relative to the chapter: from
          // "OEBPS/text", "../img/a.png" finds "OEBPS/img/a.png". A source in neither form keeps
          // its value.
          if (hit == images.end()) hit = images.find(epub_resolve_href(dir, value));
          if (hit != images.end()) a.set_value(xml_escape(hit->second, true).c_str());
        } catch (const std::exception&) {
          // A reference that does not decode is left as written.
        }
      }
      // An img is written self-closing: whatever it held goes.
      while (child.first_child()) child.remove_child(child.first_child());
      descend = false;
    }
    if (descend && child.first_child()) {
      child = child.first_child();
      continue;
    }
    while (child != root && !child.next_sibling()) child = child.parent();
    // Climbing stops at root, so the walk ends there and does not go on to nodes outside the
    // subtree.
    if (child == root) break;
    child = child.next_sibling();
  }
}

// pugixml may hand the output over in several pieces, so they are appended.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// Points each img at its copied picture; a chapter that is not well-formed
// XML is handed on as it is.
std::string redirect_chapter(const std::string& cleaned, const std::map<std::string, std::string>& images,
                             const std::string& dir) {
  pugi::xml_document doc;
  // Escapes are neither decoded here nor written by save below, so entities such as "&nbsp;" pass
  // through unchanged. The two settings belong together: decoding alone would turn "&lt;" into a
  // live bracket, and escaping alone would turn "&amp;" into "&amp;amp;". This is also why
  // redirect_imgs has to decode and encode attribute values itself.
  const unsigned flags = (pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments) &
                         ~pugi::parse_escapes & ~pugi::parse_eol;
  if (!doc.load_buffer(cleaned.data(), cleaned.size(), flags, pugi::encoding_utf8)) return cleaned;
  redirect_imgs(doc, images, dir);
  StringWriter w;
  doc.save(w, "", pugi::format_raw | pugi::format_no_escapes | pugi::format_no_declaration,
           pugi::encoding_utf8);
  if (!library::is_valid_utf8(w.out)) return cleaned;
  // The move is needed because out is a member of w; returning it plainly would copy the chapter.
  return std::move(w.out);
}

// Zero-width characters count as invisible next to Unicode spaces. An empty string is invisible
// too.
bool invisible_only(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t c = items::utf8_next(s, i);
    if (!items::is_unicode_space(c) && c != 0x200B && c != 0x200C && c != 0x200D && c != 0xFEFF) return false;
  }
  return true;
}

bool visible_text_in(const GumboNode* root) {
  // An explicit stack: a chapter may nest elements far deeper than the call
  // stack allows. Each entry carries whether it is inside the body and hidden.
  struct At {
    const GumboNode* n;
    bool in_body;
    bool hidden;
  };
  std::vector<At> stack{{root, false, false}};
  while (!stack.empty()) {
    At at = stack.back();
    stack.pop_back();
    const GumboNode* n = at.n;
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA) {
      if (at.in_body && !at.hidden && !invisible_only(n->v.text.text)) return true;
      continue;
    }
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_DOCUMENT && n->type != GUMBO_NODE_TEMPLATE)
      continue;
    const GumboVector& kids = n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
    if (n->type != GUMBO_NODE_DOCUMENT) {
      const GumboTag tag = n->v.element.tag;
      // Both flags are set on the popped copy and passed to the children, so they hold for the
      // whole subtree and do not leak to siblings.
      if (tag == GUMBO_TAG_BODY) at.in_body = true;
      if (tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE ||
          tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_TITLE)
        at.hidden = true;
    }
    // Pushed last to first, so children are popped in document order and the search can stop at
    // the first visible text.
    for (unsigned i = kids.length; i-- > 0;)
      stack.push_back({static_cast<const GumboNode*>(kids.data[i]), at.in_body, at.hidden});
  }
  return false;
}

bool has_visible_text(const std::string& html) {
  // Too deep for the HTML5 tree builder, which grows quadratic with nesting.
  if (html_nesting_estimate(html) > kMaxTagNesting) return !invisible_only(html_without_tags(html));
  GumboOutput* g = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  // The nodes belong to the gumbo output, so the answer must be worked out before that is
  // destroyed.
  const bool any = visible_text_in(g->document);
  gumbo_destroy_output(&kGumboDefaultOptions, g);
  return any;
}

}  // namespace

// Turns an href into a path from the container root. With base "OEBPS/text", "../img/a%20b.png#x"
// loses its fragment, "%20" becomes 2 * 16 + 0 = 32, a space, ".." removes "text", and the result
// is "OEBPS/img/a b.png". Throws when the bytes are not UTF-8, when the path climbs above the root
// or when nothing is left.
std::string epub_resolve_href(std::string_view base_dir, std::string_view href) {
  const std::string_view given = href;
  // The fragment is cut before decoding, so an encoded "%23" remains part of the file name.
  href = href.substr(0, href.find('#'));
  std::string decoded;
  for (std::size_t i = 0; i < href.size(); ++i) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    // A percent sign without two hex digits behind it is kept as an ordinary character.
    if (href[i] == '%' && i + 2 < href.size() && hex(href[i + 1]) >= 0 && hex(href[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(href[i + 1]) * 16 + hex(href[i + 2]));
      i += 2;
    } else {
      decoded += href[i];
    }
  }
  if (!library::is_valid_utf8(decoded))
    throw document_error(fmt::format("EPUB href '{}' 含非 UTF-8 字节: 解码后不是有效的 UTF-8", given));
  std::string path;
  // A leading slash means the container root, so base_dir is ignored.
  if (decoded.starts_with('/')) {
    path =
        decoded.substr(decoded.find_first_not_of('/') == std::string::npos ? decoded.size()
                                                                           : decoded.find_first_not_of('/'));
  } else if (!base_dir.empty()) {
    std::string_view dir = base_dir;
    while (dir.ends_with('/')) dir.remove_suffix(1);
    path = fmt::format("{}/{}", dir, decoded);
  } else {
    path = decoded;
  }
  // Splitting follows decoding, so "%2e%2e" is treated as ".." and "%2F" as a separator. Empty and
  // "." segments vanish.
  std::vector<std::string> segs;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const auto slash = path.find('/', pos);
    const std::string seg = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (seg == "..") {
      if (segs.empty()) throw document_error(fmt::format("EPUB 内部路径 '{}' 试图跑出容器根目录", given));
      segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  if (segs.empty()) throw document_error(fmt::format("EPUB 内部路径 '{}' 解析为空", given));
  std::string out;
  for (const auto& s : segs) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

EpubBook epub_to_markdown(std::string_view bytes) {
  std::optional<parchy::PackageArchive> zip;
  try {
    zip.emplace(parchy::PackageArchive::open(bytes));
  } catch (const std::exception&) {
    throw document_error("EPUB 不是合法 ZIP: 文件不是可读的 ZIP 压缩包");
  }
  std::string why;
  const auto container = read_text_entry(*zip, "META-INF/container.xml", why);
  if (!container) throw document_error("缺少 META-INF/container.xml，不是合法 EPUB");
  pugi::xml_document cdoc;
  const auto cres =
      cdoc.load_buffer(container->data(), container->size(), pugi::parse_default, pugi::encoding_utf8);
  std::string opf_path;
  if (cres) {
    // The first rootfile that has a full-path wins; others are ignored.
    for (const auto& n : cdoc.select_nodes("//*")) {
      if (local(n.node().name()) != "rootfile") continue;
      if (const char* fp = attr_local(n.node(), "full-path")) {
        opf_path = fp;
        break;
      }
    }
  } else {
    throw document_error(fmt::format("container.xml 解析失败: {}", xml_error_text(cres)));
  }
  if (opf_path.empty()) throw document_error("container.xml 缺少 rootfile 元素");
  const std::string opf_dir = parent_dir(opf_path);
  const auto opf = read_text_entry(*zip, opf_path, why);
  if (!opf) throw document_error(why);

  pugi::xml_document odoc;
  const auto ores = odoc.load_buffer(opf->data(), opf->size(), pugi::parse_default, pugi::encoding_utf8);
  if (!ores) throw document_error(fmt::format("OPF 解析失败: {}", xml_error_text(ores)));
  std::optional<std::string> title;
  std::map<std::string, ManifestItem> manifest;
  std::vector<std::string> spine;
  std::set<std::string> guide_toc;
  for (const auto& x : odoc.select_nodes("//*")) {
    const pugi::xml_node n = x.node();
    const std::string_view name = local(n.name());
    // The first title with text wins; an empty one leaves the field open for a later one.
    if (name == "title" && !title && n.first_child()) {
      const std::string t(items::trim_ws(n.child_value()));
      if (!t.empty()) title = t;
    } else if (name == "item") {
      const char* id = attr_local(n, "id");
      const char* href = attr_local(n, "href");
      const char* type = attr_local(n, "media-type");
      // An item needs its id, href and type to be usable. One without them is skipped, and a spine
      // entry that names it is later reported as failed.
      if (!id || !href || !type) continue;
      ManifestItem item{href, type, {}};
      if (const char* props = attr_local(n, "properties")) {
        std::istringstream words{std::string(props)};
        std::string w;
        while (words >> w) item.properties.push_back(w);
      }
      manifest[id] = std::move(item);
    } else if (name == "itemref") {
      if (const char* idref = attr_local(n, "idref")) spine.emplace_back(idref);
    } else if (name == "reference" && !n.first_child()) {
      const char* type = attr_local(n, "type");
      const char* href = attr_local(n, "href");
      if (type && href && items::ascii_iequals(type, "toc")) {
        const std::string_view h(href);
        // Kept without the fragment and otherwise as written; the spine loop cuts the manifest
        // href the same way before comparing.
        guide_toc.insert(std::string(h.substr(0, h.find('#'))));
      }
    }
  }
  if (spine.empty()) throw document_error("OPF spine 为空，无章节顺序");

  EpubBook book;
  book.title = title.value_or("EPUB");
  std::set<std::string> used;
  std::map<std::string, std::string> image_paths;
  // The map is ordered by id, so picture names are handed out in that order, not in the order of
  // the manifest.
  for (const auto& [id, item] : manifest) {
    if (!item.media_type.starts_with("image/")) continue;
    const std::string path = epub_resolve_href(opf_dir, item.href);
    std::string ignored;
    auto data = read_entry(*zip, path, ignored);
    // A picture that cannot be read is passed over; with no entry in image_paths, references to it
    // stay as they are.
    if (!data) continue;
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    name = asset_name_unique(name, used);
    DocAsset asset = asset_webp_name(name, std::move(*data));
    // A name changed by asset_webp_name is new to used and must be made unique in its turn.
    if (asset.name != name) asset.name = asset_name_unique(asset.name, used);
    const std::string target = fmt::format("images/{}", asset.name);
    image_paths[path] = target;
    book.images.emplace_back(target, std::move(asset.data));
  }

  std::vector<std::string> chapters;
  for (const auto& idref : spine) {
    const auto it = manifest.find(idref);
    if (it == manifest.end()) {
      // With no manifest item there is no href to report, so the idref stands in for it.
      book.failed_chapters.push_back(idref);
      continue;
    }
    const ManifestItem& item = it->second;
    // Matches "application/xhtml+xml" as well as "text/html". Other types, navigation documents
    // and the guide's contents page are left out without counting as failures.
    if (lower(item.media_type).find("html") == std::string::npos) continue;
    if (std::any_of(item.properties.begin(), item.properties.end(),
                    [](const std::string& p) { return items::ascii_iequals(p, "nav"); }))
      continue;
    if (guide_toc.count(item.href.substr(0, item.href.find('#')))) continue;
    std::string path;
    std::optional<std::string> text;
    // An href that does not resolve leaves text empty, just like an entry that cannot be read, so
    // both are recorded below instead of ending the conversion.
    try {
      path = epub_resolve_href(opf_dir, item.href);
      text = read_text_entry(*zip, path, why);
    } catch (const Error&) {
    }
    if (!text) {
      book.failed_chapters.push_back(item.href);
      continue;
    }
    // The prolog goes first, since strip_prolog looks only at the start of the text. Contents navs
    // are removed before is_toc_page, so their links do not make a real chapter look like a
    // contents page.
    const std::string cleaned = remove_navs(remove_heads(strip_prolog(*text)));
    if (is_toc_page(cleaned)) continue;
    // Image sources are relative to the chapter's own folder, which need not be that of the OPF.
    const std::string redirected = redirect_chapter(cleaned, image_paths, parent_dir(path));
    std::string md(items::trim_ws(pre_block_protect(redirected)));
    if (!md.empty()) {
      chapters.push_back(std::move(md));
    } else if (has_visible_text(cleaned)) {
      // Empty Markdown is a failure only if the chapter had something to read; a blank page is
      // dropped silently.
      book.failed_chapters.push_back(item.href);
    }
  }
  // Reached as well when the spine held nothing but skipped pages, such as contents pages.
  if (chapters.empty())
    throw document_error("EPUB 解析后无可识别的章节内容，请确认文件结构（标准 EPUB2/EPUB3）");
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    if (i) book.markdown += "\n\n---\n\n";
    book.markdown += chapters[i];
  }
  return book;
}

}  // namespace varo
