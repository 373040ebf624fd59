/*
 * Turns an OpenDocument package into a Document of blocks, notes and assets. read_odf first loads
 * the styles into one shared Context, because text conversion looks up flags and list formats
 * there, then follows the text, spreadsheet or presentation path according to the body it finds.
 * BlockWalk turns containers into blocks and convert_inline_element reads the runs inside them,
 * while notes, text boxes and table cells lead back into a new BlockWalk. The Context also
 * collects notes, images, floating text boxes and the budget spent on repeated table rows; notes
 * and assets move into the Document at the end.
 */
#include "libs/parchy/formats/odf/odf.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <charconv>
#include <map>
#include <set>

#include "libs/parchy/error.h"
#include "libs/parchy/model/table.h"
#include "libs/parchy/package/archive.h"
#include "libs/parchy/shared/header.h"
#include "libs/parchy/shared/list.h"
#include "libs/parchy/shared/math.h"
#include "libs/parchy/shared/ooxml.h"
#include "libs/parchy/shared/text.h"
#include "libs/parchy/shared/uri.h"

namespace parchy {

namespace {

// Elements and attributes are looked up by these namespace strings rather than by prefix, because
// a document may bind any prefix to them. They must stay exact to the character, or the names they
// qualify go unrecognized.
constexpr const char* kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr const char* kStyle = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
constexpr const char* kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr const char* kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr const char* kDraw = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
constexpr const char* kPresentation = "urn:oasis:names:tc:opendocument:xmlns:presentation:1.0";
constexpr const char* kForm = "urn:oasis:names:tc:opendocument:xmlns:form:1.0";
constexpr const char* kFo = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
constexpr const char* kSvg = "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0";
constexpr const char* kXlink = "http://www.w3.org/1999/xlink";
constexpr const char* kXml = "http://www.w3.org/XML/1998/namespace";

// Repeated rows and columns are written out only up to this many cell positions and copied text
// bytes per document: a sheet that declares a million styled rows must not become a million rows.
constexpr std::uint64_t kMaxRepeatExpansion = 4000000;

// Each flag has three states: unset leaves the decision to a parent style or the surrounding text,
// while false actively switches the property off.
struct TextFlags {
  std::optional<bool> bold, italic, strike;
  std::optional<bool> code;  // a character style for code (pandoc's and LibreOffice's "Source Text")
};

struct StyleDef {
  TextFlags flags;
  std::optional<std::string> parent;
};

struct ListLevel {
  NumberFormat format = NumberFormat::Bullet;
  std::uint64_t start = 1;
};
using ListLevels = std::array<ListLevel, 10>;

struct Checkbox {
  bool checked = false;
  std::string label;
};

struct Context {
  PackageArchive& package;
  AssetStore assets;
  std::vector<Note> notes;
  std::map<std::pair<std::string, std::string>, StyleDef> styles;  // (family, name)
  std::map<std::string, TextFlags> defaults;                       // by family
  std::map<std::string, ListLevels> list_styles;
  ListLevels outline;
  std::map<std::string, Checkbox> checkboxes;  // the current sheet's form controls by id
  // Text boxes met inside a paragraph: their blocks follow the paragraph.
  std::vector<Block> floating;
  // Inside a declared header row, whose paragraph style (bold, as a rule) is the header's look.
  bool header_row = false;
  // Running total of positions and text bytes charged for the whole document; it is not reset
  // between tables.
  std::uint64_t expansion = 0;
  std::int64_t next_list_id = 1;
  std::uint64_t next_note = 1;
};

std::optional<std::string> attr(const XmlElement& e, const char* ns, std::string_view local) {
  return e.attr_qualified(ns, local);
}

// Reads a positive count; a missing, zero, signed, partly numeric or overflowing value gives the
// fallback. " 7 " gives 7, while "3x" and "0" give the fallback, so with a fallback of 1 the
// result is at least 1.
std::uint64_t attr_count(const XmlElement& e, const char* ns, std::string_view local,
                         std::uint64_t fallback) {
  auto v = attr(e, ns, local);
  if (!v) return fallback;
  std::uint64_t n = 0;
  auto t = trim(*v);
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || p != t.data() + t.size() || n == 0) return fallback;
  return n;
}

// Adds to the running total and throws once it passes the limit. An oversized amount is replaced
// by the limit plus one before any addition, so the sum cannot wrap. Callers charge before they
// write, which stops the work before the memory is used.
void charge(Context& ctx, std::uint64_t amount) {
  ctx.expansion = amount > kMaxRepeatExpansion ? kMaxRepeatExpansion + 1 : ctx.expansion + amount;
  if (ctx.expansion > kMaxRepeatExpansion)
    throw DocumentError::resource_limit("max_expansion_text_bytes",
                                        "repeated rows and columns exceed the expansion budget");
}

// ---- Styles ----

void read_text_properties(const XmlElement& props, TextFlags& f) {
  // A weight is either a word or a number, and 600 and up counts as bold. Anything else, such as
  // "normal" or "400", stores an explicit false that overrides a bold parent.
  if (auto w = attr(props, kFo, "font-weight")) {
    std::string v = trim(*w);
    int n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    f.bold = v == "bold" || v == "bolder" || (ec == std::errc() && p == v.data() + v.size() && n >= 600);
  }
  if (auto s = attr(props, kFo, "font-style")) f.italic = *s == "italic" || *s == "oblique";
  if (auto l = attr(props, kStyle, "text-line-through-style")) f.strike = *l != "none";
}

// Levels are numbered from 1 in the file and from 0 in the array, so level 3 lands in levels[2].
// Levels outside 1 to 10 are skipped, and those not mentioned keep their defaults.
ListLevels parse_list_style(const XmlElement& list_style) {
  ListLevels levels;
  for (const auto* lvl : list_style.child_elements()) {
    const std::uint64_t n = attr_count(*lvl, kText, "level", 0);
    if (n == 0 || n > levels.size()) continue;
    ListLevel& l = levels[n - 1];
    if (lvl->is(kText, "list-level-style-number") || lvl->is(kText, "outline-level-style")) {
      const std::string fmt = attr(*lvl, kStyle, "num-format").value_or("");
      l.format = fmt == "1"   ? NumberFormat::Decimal
                 : fmt == "a" ? NumberFormat::LowerLetter
                 : fmt == "A" ? NumberFormat::UpperLetter
                 : fmt == "i" ? NumberFormat::LowerRoman
                 : fmt == "I"
                     ? NumberFormat::UpperRoman
                     : (lvl->is(kText, "outline-level-style") ? NumberFormat::None : NumberFormat::Bullet);
      // An empty or missing number format means a level without a visible number, so it must not
      // fall to the bullet that unknown formats get.
      if (fmt.empty() && lvl->is(kText, "list-level-style-number")) l.format = NumberFormat::None;
      l.start = attr_count(*lvl, kText, "start-value", 1);
    } else {
      l.format = NumberFormat::Bullet;
    }
  }
  return levels;
}

// Styles sit two levels below the root, inside the document element's style groups. Called for
// styles.xml and then for content.xml, it lets a later definition of the same family and name
// replace the earlier one.
void collect_styles(const XmlElement& root, Context& ctx) {
  for (const auto* top : root.child_elements())
    for (const auto* group : top->child_elements()) {
      if (!group->is(kOffice, "styles") && !group->is(kOffice, "automatic-styles")) continue;
      for (const auto* s : group->child_elements()) {
        if (s->is(kStyle, "default-style")) {
          auto family = attr(*s, kStyle, "family");
          if (!family) continue;
          TextFlags f;
          if (const auto* p = s->child(kStyle, "text-properties")) read_text_properties(*p, f);
          ctx.defaults[*family] = f;
        } else if (s->is(kStyle, "style")) {
          auto name = attr(*s, kStyle, "name");
          if (!name) continue;
          StyleDef d;
          if (const auto* p = s->child(kStyle, "text-properties")) read_text_properties(*p, d.flags);
          d.parent = attr(*s, kStyle, "parent-style-name");
          const std::string family = attr(*s, kStyle, "family").value_or("");
          // Only character styles: a paragraph style for code is a code block's business.
          if (family == "text" && code_style_name(*name)) d.flags.code = true;
          ctx.styles[{family, *name}] = d;
        } else if (s->is(kText, "list-style")) {
          if (auto name = attr(*s, kStyle, "name")) ctx.list_styles[*name] = parse_list_style(*s);
        } else if (s->is(kText, "outline-style")) {
          ctx.outline = parse_list_style(*s);
        }
      }
    }
}

// The style's flags over its parents' and the family default.
TextFlags resolve_flags(const Context& ctx, const std::string& family,
                        const std::optional<std::string>& name) {
  // The nearest definition wins, because fill writes only flags still unset. With a style that
  // sets italic, a parent that sets bold and switches italic off, and a default with strike, the
  // result is the style's italic, the parent's bold and the default's strike.
  TextFlags out;
  auto fill = [](std::optional<bool>& dst, const std::optional<bool>& src) {
    if (!dst && src) dst = src;
  };
  std::optional<std::string> at = name;
  std::set<std::string> seen;
  // The seen set ends the walk when a parent chain loops back on itself; an unknown parent ends it
  // as well, and the family default still applies.
  while (at && seen.insert(*at).second) {
    auto it = ctx.styles.find({family, *at});
    if (it == ctx.styles.end()) break;
    fill(out.bold, it->second.flags.bold);
    fill(out.italic, it->second.flags.italic);
    fill(out.strike, it->second.flags.strike);
    fill(out.code, it->second.flags.code);
    at = it->second.parent;
  }
  if (auto d = ctx.defaults.find(family); d != ctx.defaults.end()) {
    fill(out.bold, d->second.bold);
    fill(out.italic, d->second.italic);
    fill(out.strike, d->second.strike);
  }
  return out;
}

// Lays the flags over the style already in force: true sets the bit, false clears it, unset keeps
// it. Under a bold italic paragraph, a span that only sets weight "normal" loses kStrong but keeps
// kEmphasis.
std::uint32_t apply_flags(std::uint32_t style, const TextFlags& f) {
  auto set = [&](std::uint32_t bit, const std::optional<bool>& v) {
    if (v) style = *v ? (style | bit) : (style & ~bit);
  };
  set(kStrong, f.bold);
  set(kEmphasis, f.italic);
  set(kStrike, f.strike);
  set(kCode, f.code);
  return style;
}

// ---- Text ----

std::vector<Block> convert_children(const XmlElement& e, Context& ctx);
void convert_table(const XmlElement& table, Context& ctx, std::vector<Block>& out);

// Joins text to the run before it when the style is the same, so source nodes and elements that
// split one run leave no seam in the output.
void append_text(std::vector<Inline>& out, std::string_view text, std::uint32_t style) {
  if (text.empty()) return;
  if (!out.empty() && out.back().kind == InlineKind::Text && out.back().style == style) {
    out.back().text += text;
    return;
  }
  out.push_back(Inline::make_text(std::string(text), style));
}

// A picture frame's image as an Image inline; nothing for absent parts and other media.
std::optional<Inline> image_inline(const XmlElement& image, const XmlElement* frame, Context& ctx) {
  auto href = attr(image, kXlink, "href");
  if (!href || href->empty()) return std::nullopt;
  std::string alt;
  if (frame) {
    if (const auto* t = frame->child(kSvg, "title")) alt = trim(clean_text(t->text()));
    if (alt.empty())
      if (const auto* d = frame->child(kSvg, "desc")) alt = trim(clean_text(d->text()));
  }
  if (has_uri_scheme(*href)) {
    if (is_web_address(*href)) return Inline::image(alt, *href, std::nullopt);
    return std::nullopt;
  }
  auto ref = resolve_reference_opt("", *href);
  if (!ref) return std::nullopt;
  // The declared type is used only if it names an image; otherwise the type comes from the path,
  // and a part that is still no image is left out before its bytes are read.
  std::string media = attr(image, kDraw, "mime-type").value_or("");
  if (media.rfind("image/", 0) != 0) media = media_type_for_path(ref->part);
  if (media.rfind("image/", 0) != 0) return std::nullopt;
  auto bytes = ctx.package.read_part(ref->part);
  if (!bytes) return std::nullopt;
  std::size_t idx = ctx.assets.add(media, ref->part, **bytes);
  return Inline::image(alt, {}, idx);
}

// An embedded formula object as a Math inline; other objects (charts, nested documents) give nothing.
std::optional<Inline> object_inline(const XmlElement& object, Context& ctx) {
  // Such an object is a folder in the package with its own content.xml: "./Object 1/" becomes
  // "Object 1", and the part read is "Object 1/content.xml".
  std::string href = attr(object, kXlink, "href").value_or("");
  while (href.starts_with("./")) href.erase(0, 2);
  while (!href.empty() && href.back() == '/') href.pop_back();
  if (href.empty() || has_uri_scheme(href)) return std::nullopt;
  auto ref = resolve_reference_opt("", href + "/content.xml");
  if (!ref) return std::nullopt;
  auto tree = ctx.package.read_xml_part(ref->part);
  if (!tree) return std::nullopt;
  const XmlElement* math = tree->first_descendant("http://www.w3.org/1998/Math/MathML", "math");
  if (!math) return std::nullopt;
  std::string tex = mathml_to_tex(*math);
  if (tex.empty()) return std::nullopt;
  return Inline::math(std::move(tex));
}

void convert_inlines(const XmlElement& e, std::uint32_t style, Context& ctx, std::vector<Inline>& out);

// The link an anchor element makes of its converted children; the bare children without a target.
void append_link(const std::string& href, std::vector<Inline> kids, std::vector<Inline>& out) {
  // A link with nothing to show is unwrapped, and whatever children it has still go to the output.
  if (href.empty() || is_blank(kids)) {
    for (auto& k : kids) out.push_back(std::move(k));
  } else if (href[0] == '#') {
    // A bar ends the target name: in "#Intro|outline" the bar is at index 6, so 5 characters from
    // index 1 give "Intro". The cut comes before decoding, so a percent-encoded bar stays part of
    // the name.
    std::string name = percent_decode(
        href.substr(1, href.find('|') == std::string::npos ? std::string::npos : href.find('|') - 1));
    if (name.empty())
      for (auto& k : kids) out.push_back(std::move(k));
    else
      out.push_back(Inline::link(InlineKind::InternalLink, name, std::move(kids)));
  } else {
    out.push_back(Inline::link(has_uri_scheme(href) ? InlineKind::Link : InlineKind::LinkRelative, href,
                               std::move(kids)));
  }
}

// A text box's blocks, read apart from the paragraph being read around it.
std::vector<Block> text_box_content(const XmlElement& box, Context& ctx) {
  // Paragraphs inside the box empty ctx.floating into their own walk, so boxes already waiting for
  // the outer paragraph are set aside first and put back afterwards. Without this they would end
  // up inside this box.
  std::vector<Block> outer = std::move(ctx.floating);
  ctx.floating.clear();
  std::vector<Block> blocks = convert_children(box, ctx);
  ctx.floating = std::move(outer);
  return blocks;
}

// A frame's title, else its description: what stands for a picture that cannot be shown.
std::string frame_label(const XmlElement& frame) {
  std::string label;
  if (const auto* t = frame.child(kSvg, "title")) label = trim(clean_text(t->text()));
  if (label.empty())
    if (const auto* d = frame.child(kSvg, "desc")) label = trim(clean_text(d->text()));
  return label;
}

// Appends what one child element contributes to the running text; the blocks of notes and text
// boxes go to ctx.notes and ctx.floating instead of out. Unknown elements outside the drawing,
// presentation and form namespaces reach the last branch, which shows their text.
void convert_inline_element(const XmlElement& c, std::uint32_t style, Context& ctx,
                            std::vector<Inline>& out) {
  if (c.is(kText, "span")) {
    convert_inlines(c, apply_flags(style, resolve_flags(ctx, "text", attr(c, kText, "style-name"))), ctx,
                    out);
  } else if (c.is(kText, "a")) {
    std::vector<Inline> kids;
    convert_inlines(c, apply_flags(style, resolve_flags(ctx, "text", attr(c, kText, "style-name"))), ctx,
                    kids);
    append_link(attr(c, kXlink, "href").value_or(""), std::move(kids), out);
  } else if (c.is(kText, "s")) {
    // A run of spaces is stored as a count because plain whitespace is collapsed; the cap of 1000
    // keeps a huge count from growing the text.
    append_text(out, std::string(std::min<std::uint64_t>(attr_count(c, kText, "c", 1), 1000), ' '), style);
  } else if (c.is(kText, "tab")) {
    append_text(out, " ", style);
  } else if (c.is(kText, "line-break")) {
    out.push_back(Inline::line_break());
  } else if (c.is(kText, "note")) {
    // The note body is converted before the note is appended, so a note inside it takes an earlier
    // place in ctx.notes. The id links the entry with the reference left in the text.
    std::string id = attr(c, kText, "id").value_or("");
    if (id.empty()) id = fmt::format("odf-note-{}", ctx.next_note++);
    Note n;
    n.id = id;
    n.endnote = attr(c, kText, "note-class") == std::optional<std::string>("endnote");
    if (const auto* body = c.child(kText, "note-body")) n.blocks = convert_children(*body, ctx);
    ctx.notes.push_back(std::move(n));
    out.push_back(Inline::note_ref(id));
  } else if (c.is(kDraw, "frame")) {
    // A formula object first: its replacement picture is only a rendering of it.
    for (const auto* obj : c.children_named(kDraw, "object"))
      if (auto m = object_inline(*obj, ctx)) {
        out.push_back(std::move(*m));
        return;
      }
    for (const auto* img : c.children_named(kDraw, "image"))
      if (auto i = image_inline(*img, &c, ctx)) {
        out.push_back(std::move(*i));
        return;
      }
    // A text box (a captioned picture, a side note) holds blocks of its own: they follow the paragraph.
    const auto boxes = c.children_named(kDraw, "text-box");
    for (const auto* box : boxes)
      for (auto& b : text_box_content(*box, ctx)) ctx.floating.push_back(std::move(b));
    // A picture that is not in the package (linked from the writer's disk) leaves its title.
    if (boxes.empty())
      if (std::string label = frame_label(c); !label.empty()) append_text(out, label, style);
  } else if (c.is(kDraw, "a")) {
    std::vector<Inline> kids;
    convert_inlines(c, style, ctx, kids);
    append_link(attr(c, kXlink, "href").value_or(""), std::move(kids), out);
  } else if (c.is(kDraw, "control")) {
    // ctx.checkboxes is filled only while a table is converted, so a control met elsewhere, or one
    // whose state was not understood, leaves nothing.
    auto id = attr(c, kDraw, "control");
    if (!id) return;
    auto it = ctx.checkboxes.find(*id);
    if (it == ctx.checkboxes.end()) return;
    out.push_back(Inline::checkbox(it->second.checked));
    if (!it->second.label.empty()) append_text(out, " " + it->second.label, 0);
  } else if (c.is(kText, "bookmark") || c.is(kText, "bookmark-start")) {
    if (auto name = attr(c, kText, "name"); name && !name->empty()) out.push_back(Inline::anchor(*name));
  } else if (c.is(kOffice, "annotation") || c.is(kOffice, "annotation-end") || c.is(kText, "note-citation") ||
             c.is(kText, "tracked-changes") || c.is(kText, "soft-page-break") ||
             c.is(kText, "bookmark-end") || c.is(kText, "list") || c.is(kText, "p") || c.is(kText, "h")) {
    // Comments are not shown; block content inside a paragraph belongs to the block walk.
  } else if (c.ns && (*c.ns == kDraw || *c.ns == kPresentation || *c.ns == kForm)) {
    // Shapes and controls anchored in text carry no running text here.
  } else {
    // Fields (dates, page numbers, sequences) and unknown wrappers show their text.
    convert_inlines(c, style, ctx, out);
  }
}

void convert_inlines(const XmlElement& e, std::uint32_t style, Context& ctx, std::vector<Inline>& out) {
  for (const auto& n : e.children) {
    if (n.element)
      convert_inline_element(*n.element, style, ctx, out);
    else
      append_text(out, collapse_whitespace(clean_text(n.text)), style);
  }
}

// Leading and trailing blanks of a paragraph are layout, not text.
void trim_inlines(std::vector<Inline>& v) {
  // Works inward from the front: an all-blank run is erased whole and the next one is examined,
  // until text remains or another kind of inline, such as an image, stops it.
  while (!v.empty() && v.front().kind == InlineKind::Text) {
    std::string& t = v.front().text;
    t.erase(0, t.find_first_not_of(' '));
    if (!t.empty()) break;
    v.erase(v.begin());
  }
  while (!v.empty() && v.back().kind == InlineKind::Text) {
    std::string& t = v.back().text;
    auto last = t.find_last_not_of(' ');
    t.erase(last == std::string::npos ? 0 : last + 1);
    if (!t.empty()) break;
    v.pop_back();
  }
}

std::vector<Inline> paragraph_inlines(const XmlElement& p, Context& ctx) {
  std::vector<Inline> inl;
  // A header row's paragraph style is ignored, but spans inside it still apply their own flags
  // through convert_inlines.
  const std::uint32_t style =
      ctx.header_row ? 0 : apply_flags(0, resolve_flags(ctx, "paragraph", attr(p, kText, "style-name")));
  convert_inlines(p, style, ctx, inl);
  trim_inlines(inl);
  return inl;
}

// A heading's style makes it bold or italic as a whole: that is how headings look, not emphasis, so
// only the spans inside it count.
std::vector<Inline> heading_inlines(const XmlElement& h, Context& ctx) {
  std::vector<Inline> inl;
  convert_inlines(h, 0, ctx, inl);
  trim_inlines(inl);
  return inl;
}

// Block walk of one container, with the list items still open.
class BlockWalk {
 public:
  explicit BlockWalk(Context& ctx) : ctx_(ctx) {}

  // Takes the container's children one at a time, in document order. Lists only pile up in items_;
  // any other element closes them first, so the finished list lands ahead of the block that
  // follows it.
  void element(const XmlElement& c) {
    if (c.is(kText, "list")) {
      // Counters survive close_list, so a list marked as continuing goes on counting after a
      // paragraph: items 1 and 2, the paragraph, then 3. A list without the mark starts anew.
      if (!continues(c)) counters_.fill(0);
      list(c, 0, attr(c, kText, "style-name"));
      return;
    }
    close_list();
    if (c.is(kText, "p")) {
      auto inl = paragraph_inlines(c, ctx_);
      // A paragraph without visible text is kept for an anchor, which a link may point to, or for
      // an image.
      if (!is_blank(inl) || std::any_of(inl.begin(), inl.end(), [](const Inline& i) {
            return i.kind == InlineKind::Anchor || i.kind == InlineKind::Image;
          }))
        out_.push_back(Block::paragraph(std::move(inl)));
      // The boxes collected while reading this paragraph must be taken now, or they would attach
      // to a later block.
      take_floating();
    } else if (c.is(kText, "h")) {
      auto inl = heading_inlines(c, ctx_);
      const std::uint64_t level = std::min<std::uint64_t>(attr_count(c, kText, "outline-level", 1), 6);
      if (!is_blank(inl)) out_.push_back(Block::heading(std::uint8_t(level), std::move(inl)));
      take_floating();
    } else if (c.is(kDraw, "frame")) {
      // Anchored to the page: the frame's text boxes and picture stand as blocks of their own.
      std::vector<Inline> inl;
      convert_inline_element(c, 0, ctx_, inl);
      trim_inlines(inl);
      if (!is_blank(inl) ||
          std::any_of(inl.begin(), inl.end(), [](const Inline& i) { return i.kind == InlineKind::Image; }))
        out_.push_back(Block::paragraph(std::move(inl)));
      take_floating();
    } else if (c.is(kTable, "table")) {
      convert_table(c, ctx_, out_);
    } else if (c.is(kText, "section") || c.is(kText, "index-body") || c.is(kText, "table-of-content") ||
               c.is(kText, "alphabetical-index") || c.is(kText, "illustration-index") ||
               c.is(kText, "bibliography")) {
      // An index keeps its generated entries in index-body, next to the templates that produce
      // them, so only the body is walked. A plain section has none, and its own children are
      // walked. Closing the list at the end keeps a list inside from joining one after the
      // section.
      const XmlElement* body = c.child(kText, "index-body");
      for (const auto* k : (body ? *body : c).child_elements()) element(*k);
      close_list();
    }
  }

  std::vector<Block> finish() {
    close_list();
    return std::move(out_);
  }

 private:
  void take_floating() {
    for (auto& b : ctx_.floating) out_.push_back(std::move(b));
    ctx_.floating.clear();
  }

  static bool continues(const XmlElement& c) {
    return attr(c, kText, "continue-numbering") == std::optional<std::string>("true") ||
           attr(c, kText, "continue-list").has_value();
  }

  // Flattens nested lists into items_, each item with its level. A nested list without a style
  // name inherits the one around it, because one list style defines the formats of all its levels.
  void list(const XmlElement& l, std::uint64_t level, std::optional<std::string> style) {
    if (auto own = attr(l, kText, "style-name")) style = own;
    for (const auto* item : l.child_elements()) {
      if (!item->is(kText, "list-item") && !item->is(kText, "list-header")) continue;
      std::vector<Block> blocks;
      std::vector<const XmlElement*> nested;
      bool headings = false;
      // Nested lists are held back until the item's own blocks are added, so the parent precedes
      // its children.
      for (const auto* k : item->child_elements()) {
        if (k->is(kText, "list")) {
          nested.push_back(k);
          continue;
        }
        if (k->is(kText, "h")) {
          // Numbered headings sit in a list of the outline's numbering: they stay headings, and
          // the list around them ends there.
          if (!blocks.empty()) add_item(std::move(blocks), level, style, item->is(kText, "list-header"));
          blocks.clear();
          // This call closes the list first, so the items so far come out before the heading;
          // blocks after it open a new list.
          element(*k);
          headings = true;
          continue;
        }
        BlockWalk inner(ctx_);
        inner.element(*k);
        for (auto& b : inner.finish()) blocks.push_back(std::move(b));
      }
      // An empty item is still added to keep its number. An item holding only a nested list or a
      // heading is not, so it neither shows nor counts.
      if (!blocks.empty() || (nested.empty() && !headings))
        add_item(std::move(blocks), level, style, item->is(kText, "list-header"));
      for (const auto* n : nested) list(*n, level + 1, style);
    }
  }

  // Zero in a counter means not started, which works because start values are at least 1. With
  // start 1, two items, two nested items and another item get 1, 2, then 1, 2 below, then 3. The
  // deeper counters are cleared each time, so the next nested list begins anew.
  void add_item(std::vector<Block> blocks, std::uint64_t level, const std::optional<std::string>& style,
                bool header) {
    // The tables have ten levels, so deeper items share the format and counter of the tenth, while
    // f.level keeps the true depth.
    const std::size_t lv = std::min<std::uint64_t>(level, 9);
    ListLevel def;
    if (style)
      if (auto it = ctx_.list_styles.find(*style); it != ctx_.list_styles.end()) def = it->second[lv];
    if (!list_open_) {
      list_id_ = ctx_.next_list_id++;
      list_open_ = true;
    }
    FlatListItem f;
    f.blocks = std::move(blocks);
    f.level = level;
    f.list_id = list_id_;
    f.format = def.format;
    if (!header) {
      counters_[lv] = counters_[lv] == 0 ? def.start : counters_[lv] + 1;
      for (std::size_t k = lv + 1; k < counters_.size(); ++k) counters_[k] = 0;
    }
    f.number = counters_[lv];
    items_.push_back(std::move(f));
  }

  void close_list() {
    if (items_.empty()) return;
    for (auto& b : nest_list_items(std::move(items_))) out_.push_back(std::move(b));
    items_.clear();
    list_open_ = false;
  }

  Context& ctx_;
  std::vector<Block> out_;
  std::vector<FlatListItem> items_;
  std::array<std::uint64_t, 10> counters_{};
  std::int64_t list_id_ = 0;
  bool list_open_ = false;
};

std::vector<Block> convert_children(const XmlElement& e, Context& ctx) {
  BlockWalk w(ctx);
  for (const auto* c : e.child_elements()) w.element(*c);
  return w.finish();
}

// ---- Tables ----

struct PendingCell {
  const XmlElement* element;
  bool covered;
};

std::uint64_t text_weight(const XmlElement& cell) { return cell.text().size() + 1; }

// A paragraph with any child element counts as content even when it has no text, since the child
// may be an image or a control.
bool cell_empty(const XmlElement& cell) {
  for (const auto* k : cell.child_elements()) {
    if (!k->is(kText, "p")) return false;
    if (!trim(k->text()).empty() || !k->child_elements().empty()) return false;
  }
  return true;
}

// What writing the row out once costs against the expansion budget: its positions and text.
std::uint64_t row_weight(const XmlElement& row) {
  std::uint64_t w = 0, empties = 0;  // trailing empty cells are never written
  for (const auto* c : row.child_elements()) {
    const bool covered = c->is(kTable, "covered-table-cell");
    if (!covered && !c->is(kTable, "table-cell")) continue;
    // Capping the count keeps the product below far from overflow, and the capped value still
    // exceeds the limit on its own.
    const std::uint64_t repeat =
        std::min(attr_count(*c, kTable, "number-columns-repeated", 1), kMaxRepeatExpansion + 1);
    if (!covered && cell_empty(*c)) {
      empties += repeat;
      continue;
    }
    // Empty cells are paid for once a later cell forces them to be written: three empty cells,
    // then "ab" repeated 5 times, cost 3 + 5 * 3 = 18.
    w += empties + repeat * (covered ? 1 : text_weight(*c));
    empties = 0;
    if (w > kMaxRepeatExpansion) return kMaxRepeatExpansion + 1;
  }
  return w;
}

// A covered cell makes the row count as filled, because a merged cell reaches into it.
bool row_empty(const XmlElement& row) {
  for (const auto* c : row.child_elements())
    if (c->is(kTable, "covered-table-cell") || (c->is(kTable, "table-cell") && !cell_empty(*c))) return false;
  return true;
}

void place_row(const XmlElement& row, Context& ctx, TableBuilder& tb) {
  tb.new_row();
  std::uint64_t empties = 0;  // empty positions not written yet: trailing ones never are
  for (const auto* c : row.child_elements()) {
    const bool covered = c->is(kTable, "covered-table-cell");
    if (!covered && !c->is(kTable, "table-cell")) continue;
    const std::uint64_t repeat = attr_count(*c, kTable, "number-columns-repeated", 1);
    // An empty cell that spans is not put off, because its span shapes the table.
    if (!covered && cell_empty(*c) && !attr(*c, kTable, "number-columns-spanned") &&
        !attr(*c, kTable, "number-rows-spanned")) {
      empties += repeat;
      continue;
    }
    for (; empties > 0; --empties) tb.pad_position();
    for (std::uint64_t k = 0; k < repeat; ++k) {
      if (covered) {
        tb.pad_position();
        continue;
      }
      std::vector<Block> blocks = convert_children(*c, ctx);
      const auto cs = std::uint32_t(
          std::min<std::uint64_t>(attr_count(*c, kTable, "number-columns-spanned", 1), 1u << 20));
      const auto rs =
          std::uint32_t(std::min<std::uint64_t>(attr_count(*c, kTable, "number-rows-spanned", 1), 1u << 20));
      tb.place(std::move(blocks), rs, cs);
    }
  }
}

// Places the rows; returns the number of header rows the table declares.
std::uint64_t place_rows(const XmlElement& group, Context& ctx, TableBuilder& tb, std::uint64_t& empty_rows,
                         bool header) {
  // Groups recurse, and header passes down through plain groups. empty_rows is shared by
  // reference, so a run of empty rows that crosses a group border is still one run.
  std::uint64_t declared = 0;
  for (const auto* r : group.child_elements()) {
    if (r->is(kTable, "table-header-rows")) {
      declared += place_rows(*r, ctx, tb, empty_rows, true);
    } else if (r->is(kTable, "table-rows") || r->is(kTable, "table-row-group")) {
      declared += place_rows(*r, ctx, tb, empty_rows, header);
    } else if (r->is(kTable, "table-row")) {
      const std::uint64_t repeat = attr_count(*r, kTable, "number-rows-repeated", 1);
      if (header) declared += repeat;
      if (row_empty(*r) && !header) {
        // Sheets end in long runs of empty styled rows: written only when content follows.
        empty_rows += repeat;
        continue;
      }
      // Content follows, so the rows held back are charged and written now; a run left over at the
      // end of the table is never written.
      charge(ctx, empty_rows);
      for (; empty_rows > 0; --empty_rows) tb.new_row();
      const std::uint64_t weight = row_weight(*r);
      // Both factors are checked against the limit first, so the product cannot wrap: a row of
      // weight 18 repeated 3 times costs 54.
      charge(ctx, repeat > kMaxRepeatExpansion || weight > kMaxRepeatExpansion ? kMaxRepeatExpansion + 1
                                                                               : repeat * weight);
      // A table inside a header cell sets the flag for its own rows, so the outer value is
      // restored once the copies are placed.
      const bool outer = ctx.header_row;
      ctx.header_row = header;
      for (std::uint64_t k = 0; k < repeat; ++k) place_row(*r, ctx, tb);
      ctx.header_row = outer;
    }
  }
  return declared;
}

// Maps control ids to states so that a draw:control in a cell can find its box. xml:id goes before
// form:id, and current-state before state. A box without a state is unchecked, and one with an
// unfamiliar state is skipped.
void gather_checkboxes(const XmlElement& table, Context& ctx) {
  ctx.checkboxes.clear();
  for (const auto* forms : table.children_named(kOffice, "forms"))
    for (const auto* box : forms->descendants_named(kForm, "checkbox")) {
      auto id = attr(*box, kXml, "id");
      if (!id) id = attr(*box, kForm, "id");
      if (!id) continue;
      auto state = attr(*box, kForm, "current-state");
      if (!state) state = attr(*box, kForm, "state");
      Checkbox cb;
      if (!state || *state == "unchecked")
        cb.checked = false;
      else if (*state == "checked")
        cb.checked = true;
      else
        continue;
      cb.label = trim(clean_text(attr(*box, kForm, "label").value_or("")));
      ctx.checkboxes[*id] = cb;
    }
}

void convert_table(const XmlElement& table, Context& ctx, std::vector<Block>& out) {
  gather_checkboxes(table, ctx);
  TableBuilder tb;
  std::uint64_t empty_rows = 0;
  const std::uint64_t declared = place_rows(table, ctx, tb, empty_rows, false);
  ctx.checkboxes.clear();
  Block t = tb.finish(0);
  // A table with no rows adds nothing, and read_odf relies on that to skip empty sheets.
  if (t.rows.empty()) return;
  t.header_rows = detect_header_rows(t.rows, declared);
  out.push_back(std::move(t));
}

// ---- Presentations ----

struct SlideParts {
  // Kept apart so that a slide's titles come first and its notes last, whatever order the shapes
  // are drawn in.
  std::vector<Block> headings, content, notes;
};

void text_box_blocks(const XmlElement& box, Context& ctx, std::vector<Block>& out) {
  for (auto& b : convert_children(box, ctx)) out.push_back(std::move(b));
}

// Sorts a page's shapes into the parts of s and recurses into groups, so s gathers across calls
// and must not be reset here.
void convert_shapes(const XmlElement& page, Context& ctx, SlideParts& s) {
  for (const auto* c : page.child_elements()) {
    if (c->is(kPresentation, "notes")) {
      for (const auto* f : c->descendants_named(kDraw, "frame"))
        for (const auto* box : f->children_named(kDraw, "text-box")) text_box_blocks(*box, ctx, s.notes);
      continue;
    }
    if (!c->ns || *c->ns != kDraw) continue;
    if (c->is(kDraw, "frame")) {
      const std::string cls = attr(*c, kPresentation, "class").value_or("");
      if (cls == "page-number" || cls == "date-time" || cls == "footer" || cls == "header") continue;
      std::vector<Block> blocks;
      bool formula = false;  // a formula's replacement picture is only a rendering of it
      for (const auto* k : c->child_elements()) {
        if (k->is(kDraw, "text-box")) {
          text_box_blocks(*k, ctx, blocks);
        } else if (k->is(kTable, "table")) {
          convert_table(*k, ctx, blocks);
        } else if (k->is(kDraw, "image")) {
          // The flag is set once an object has been converted, so it holds back the pictures that
          // come after it in the frame; if the object gave nothing, they are shown.
          if (formula) continue;
          if (auto i = image_inline(*k, c, ctx)) blocks.push_back(Block::paragraph({std::move(*i)}));
        } else if (k->is(kDraw, "object")) {
          if (auto m = object_inline(*k, ctx)) {
            blocks.push_back(Block::paragraph({std::move(*m)}));
            formula = true;
          }
        }
      }
      if (cls == "title") {
        // The title's non-blank paragraphs become one heading: "A" and "B" give "A", a line break,
        // "B".
        std::vector<Inline> joined;
        for (auto& b : blocks) {
          if (b.kind != BlockKind::Paragraph || is_blank(b.inlines)) continue;
          if (!joined.empty()) joined.push_back(Inline::line_break());
          for (auto& i : b.inlines) joined.push_back(std::move(i));
        }
        trim_inlines(joined);
        while (!joined.empty() && joined.back().kind == InlineKind::LineBreak) joined.pop_back();
        if (!is_blank(joined)) s.headings.push_back(Block::heading(2, std::move(joined)));
      } else {
        for (auto& b : blocks) s.content.push_back(std::move(b));
      }
    } else if (c->is(kDraw, "g")) {
      convert_shapes(*c, ctx, s);
    } else if (c->is(kDraw, "custom-shape") || c->is(kDraw, "rect") || c->is(kDraw, "ellipse") ||
               c->is(kDraw, "polygon") || c->is(kDraw, "path") || c->is(kDraw, "line") ||
               c->is(kDraw, "connector") || c->is(kDraw, "caption")) {
      if (c->child(kText, "p")) text_box_blocks(*c, ctx, s.content);
    }
  }
}

// ---- Metadata ----

// The package's description (meta.xml), field by the local name of the element holding the text; a
// later value replaces an earlier one. A missing or ill-formed part describes nothing.
DocumentProperties read_properties(PackageArchive& archive) {
  DocumentProperties p;
  std::optional<XmlElement> meta;
  try {
    meta = archive.read_xml_part("meta.xml");
  } catch (const DocumentError& e) {
    // Only a malformed part is forgiven; other errors, such as a passed resource limit, still
    // reach the caller.
    if (e.kind() != DocumentError::Kind::Malformed) throw;
    return p;  // a broken description is left out; the body still reads
  }
  if (!meta) return p;
  meta->for_each_descendant([&](const XmlElement& e) {
    std::string t = trim(e.own_text());
    if (t.empty()) return true;
    if (e.name == "title") {
      p.title = std::move(t);
    } else if (e.name == "subject") {
      p.subject = std::move(t);
    } else if (e.name == "creator") {
      p.creator = std::move(t);
    } else if (e.name == "description") {
      p.description = std::move(t);
    } else if (e.name == "keyword") {
      p.keywords.push_back(std::move(t));
    } else if (e.name == "creation-date") {
      p.created = std::move(t);
    } else if (e.name == "date") {
      p.modified = std::move(t);
    }
    return true;
  });
  return p;
}

}  // namespace

Document read_odf(PackageArchive& archive) {
  // The values follow the field order of Context: after the nine members from package to floating
  // come header_row, expansion, next_list_id and next_note. Adding or moving a field means
  // changing this line too.
  Context ctx{archive, {}, {}, {}, {}, {}, {}, {}, {}, false, 0, 1, 1};
  std::optional<XmlElement> styles = archive.read_xml_part("styles.xml");
  std::optional<XmlElement> content = archive.read_xml_part("content.xml");
  if (!content) throw DocumentError::missing_part("content.xml");
  if (styles) collect_styles(*styles, ctx);
  collect_styles(*content, ctx);

  const XmlElement* doc = content->child(kOffice, "document-content");
  const XmlElement* body = doc ? doc->child(kOffice, "body") : nullptr;
  if (!body) throw DocumentError::malformed("no office:body", "content.xml");

  Document out;
  if (const auto* text = body->child(kOffice, "text")) {
    out.blocks = convert_children(*text, ctx);
    out.properties = read_properties(archive);
  } else if (const auto* sheet = body->child(kOffice, "spreadsheet")) {
    const auto tables = sheet->children_named(kTable, "table");
    for (const auto* t : tables) {
      std::vector<Block> one;
      convert_table(*t, ctx, one);
      if (one.empty()) continue;
      // A sheet's name serves as a heading only when the document has more than one sheet,
      // counting empty ones.
      if (tables.size() > 1)
        out.blocks.push_back(Block::heading(2, {Inline::make_text(attr(*t, kTable, "name").value_or(""))}));
      out.blocks.push_back(std::move(one.front()));
    }
  } else if (const auto* show = body->child(kOffice, "presentation")) {
    for (const auto* page : show->children_named(kDraw, "page")) {
      SlideParts s;
      convert_shapes(*page, ctx, s);
      for (auto& b : s.headings) out.blocks.push_back(std::move(b));
      for (auto& b : s.content) out.blocks.push_back(std::move(b));
      if (!s.notes.empty()) out.blocks.push_back(Block::quote(std::move(s.notes)));
    }
  } else {
    throw DocumentError::malformed("no recognized office body (text, spreadsheet, or presentation)",
                                   "content.xml");
  }
  out.notes = std::move(ctx.notes);
  out.assets = ctx.assets.take();
  return out;
}

}  // namespace parchy
