/*
 * Converts an XPS package to Markdown page by page. The fixed document sequence leads to the
 * documents and these to the page parts. For each page, PageWalk turns glyph runs and straight
 * path segments into positioned text and rectangles in millimetres, and the shared fixed-layout
 * code makes paragraphs and tables of them. The pictures a page paints are resolved separately,
 * stored once for the document and placed after that page's text. Structural damage and exceeded
 * limits end the conversion, while unreadable pictures and glyphs without text are counted and
 * noted at the end.
 */
#include "core/convert/xps.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <variant>

#include "core/assets/image_webp.h"
#include "core/convert/bounded_zip.h"
#include "core/convert/doc_nodes.h"
#include "core/convert/fixed_layout.h"
#include "core/items/text_util.h"
#include "core/web/encoding.h"

namespace varo {

namespace md = kiv::md;

namespace {

constexpr std::uint64_t kBudget = 1073741824;
constexpr std::size_t kMaxPages = 20000;
// Millimetres in one XPS unit, which is 1/96 inch: 25.4 / 96.
constexpr float kMmPerUnit = 0.26458332f;

std::string broken(std::string_view part) {
  return fmt::format("XPS 文档有一部分（{}）无法读取，可能已经损坏", part);
}

[[noreturn]] void fail(std::string message) { throw document_error(std::move(message)); }

// Words a failed read for the user and does not return. The limit comes in bytes, and the shift by
// 20 shows it in megabytes: 1073741824 reads as 1024.
[[noreturn]] void read_failed(const BoundedZipError& e, std::string_view part) {
  switch (e.kind) {
    case BoundedZipError::Kind::NotFound:
      fail(fmt::format("XPS 文档缺了一部分（{}），可能已经损坏", part));
    case BoundedZipError::Kind::EntryTooLarge:
      fail(fmt::format("XPS 文档里有一部分超过 {}MB，不转。", e.limit >> 20));
    case BoundedZipError::Kind::TotalTooLarge:
      fail(fmt::format("XPS 文档解压后超过 {}MB，不转。", e.limit >> 20));
    case BoundedZipError::Kind::Other:
      break;
  }
  fail(broken(part));
}

// Reads a part as UTF-8 text and strips leading byte order marks, even repeated ones, before the
// text goes to the XML parser.
std::string part_text(BoundedZip& zip, std::string_view part) {
  auto r = zip.read_part(part);
  if (auto* e = std::get_if<BoundedZipError>(&r)) read_failed(*e, part);
  std::string text = decode_without_bom(encoding_utf8(), std::get<std::string>(r)).text;
  while (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

// Documents choose their own namespace prefixes, so names are compared without them: "x:Key"
// matches "Key".
std::string_view xps_local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Null means that the attribute is absent; an empty attribute gives an empty string. The pointer
// belongs to the document and is valid only as long as that lives.
const char* attr(const pugi::xml_node& n, std::string_view local) {
  for (auto a : n.attributes())
    if (xps_local_name(a.name()) == local) return a.value();
  return nullptr;
}

// Accepts a number only if it fills the whole text, so "12px" is refused. The plus sign is removed
// by hand because from_chars does not take one, and the infinities and NaNs that it does read are
// turned away.
std::optional<float> parse_f32(std::string_view s) {
  s = items::trim_ws(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  float v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<float> attr_f32(const pugi::xml_node& n, std::string_view local) {
  const char* v = attr(n, local);
  return v ? parse_f32(v) : std::nullopt;
}

// Parses a part; an XML error is reported with the part's name.
pugi::xml_document parse_part(std::string text, std::string_view part) {
  pugi::xml_document doc;
  // load_buffer makes its own copy, so the returned document does not depend on text.
  if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8))
    fail(broken(part));
  return doc;
}

// Depth-first visit of every element, without recursion.
template <class F>
void each_element(const pugi::xml_node& root, F&& f) {
  std::vector<pugi::xml_node> stack;
  // Children are pushed last to first, so they come off the stack in document order. The order of
  // the pages and of the pictures relies on this.
  for (auto c = root.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
  while (!stack.empty()) {
    const pugi::xml_node n = stack.back();
    stack.pop_back();
    if (n.type() != pugi::node_element) continue;
    f(n);
    for (auto c = n.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
  }
}

std::vector<std::string> collect_sources(const pugi::xml_node& root, std::string_view element) {
  std::vector<std::string> out;
  each_element(root, [&](const pugi::xml_node& n) {
    if (xps_local_name(n.name()) != element) return;
    if (const char* s = attr(n, "Source")) out.emplace_back(s);
  });
  return out;
}

// Points are row vectors: x becomes m11 * x + m21 * y + dx. affine_then follows the same
// convention.
void apply_point(const Affine& m, float x, float y, float& ox, float& oy) {
  ox = m.m11 * x + m.m21 * y + m.dx;
  oy = m.m12 * x + m.m22 * y + m.dy;
}

// Straight segments of path data; nothing when it holds anything else.
struct Segment {
  float x0, y0, x1, y1;
};
// Splits the data into command letters and numbers, then replays the commands from a current
// point. "M 0,0 10,0 l 0,5 z" gives three segments: (0,0) to (10,0), on to (10,5), and back to
// (0,0).
std::optional<std::vector<Segment>> path_segments(std::string_view d) {
  struct Token {
    bool command;
    char c;
    float v;
  };
  std::vector<Token> toks;
  std::size_t i = 0;
  while (i < d.size()) {
    const char c = d[i];
    if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    // E is left to the exponent of a number and is not a command here.
    if (std::isalpha(static_cast<unsigned char>(c)) && c != 'E' && c != 'e') {
      toks.push_back({true, c, 0});
      ++i;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      std::size_t j = i + 1;
      bool dot = c == '.', exp = false;
      while (j < d.size()) {
        const char k = d[j];
        if (std::isdigit(static_cast<unsigned char>(k))) {
          ++j;
        } else if (k == '.' && !dot && !exp) {
          // A second dot or a sign outside an exponent ends the number, so "1.5.5" reads as 1.5
          // and .5, and "10-5" as 10 and -5.
          dot = true;
          ++j;
        } else if ((k == 'e' || k == 'E') && !exp) {
          exp = true;
          ++j;
          if (j < d.size() && (d[j] == '+' || d[j] == '-')) ++j;
        } else {
          break;
        }
      }
      auto v = parse_f32(d.substr(i, j - i));
      if (!v) return std::nullopt;
      toks.push_back({false, 0, *v});
      i = j;
      continue;
    }
    return std::nullopt;
  }
  std::vector<Segment> out;
  float cx = 0, cy = 0, sx = 0, sy = 0;
  bool moved = false;
  std::size_t t = 0;
  auto number = [&](float& v) {
    if (t >= toks.size() || toks[t].command) return false;
    v = toks[t++].v;
    return true;
  };
  auto more = [&] { return t < toks.size() && !toks[t].command; };
  while (t < toks.size()) {
    if (!toks[t].command) return std::nullopt;
    const char c = toks[t++].c;
    const bool rel = std::islower(static_cast<unsigned char>(c));
    switch (std::toupper(static_cast<unsigned char>(c))) {
      // The fill rule is read and discarded; it is accepted only before the first move.
      case 'F': {
        float rule;
        if (moved || !number(rule)) return std::nullopt;
        break;
      }
      case 'M': {
        float x, y;
        if (!number(x) || !number(y)) return std::nullopt;
        cx = rel ? cx + x : x;
        cy = rel ? cy + y : y;
        sx = cx;
        sy = cy;
        moved = true;
        // Further pairs after a move are lines, not more moves.
        while (more()) {
          if (!number(x) || !number(y)) return std::nullopt;
          const float nx = rel ? cx + x : x, ny = rel ? cy + y : y;
          out.push_back({cx, cy, nx, ny});
          cx = nx;
          cy = ny;
        }
        break;
      }
      case 'L': {
        float x, y;
        if (!more()) return std::nullopt;
        while (more()) {
          if (!number(x) || !number(y)) return std::nullopt;
          const float nx = rel ? cx + x : x, ny = rel ? cy + y : y;
          out.push_back({cx, cy, nx, ny});
          cx = nx;
          cy = ny;
        }
        break;
      }
      case 'H':
      case 'V': {
        const bool h = std::toupper(static_cast<unsigned char>(c)) == 'H';
        float v = 0;
        if (!more()) return std::nullopt;
        while (more()) {
          // The result needs no check, because more() has just seen a number.
          number(v);
          const float nx = h ? (rel ? cx + v : v) : cx, ny = h ? cy : (rel ? cy + v : v);
          out.push_back({cx, cy, nx, ny});
          cx = nx;
          cy = ny;
        }
        break;
      }
      // Closing draws a line back to where the last move began, and the current point returns
      // there too.
      case 'Z':
        out.push_back({cx, cy, sx, sy});
        cx = sx;
        cy = sy;
        break;
      // Curves and arcs end up here. One of them discards the whole path, so no partial outline
      // reaches the layout.
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Collects the text runs and line rectangles of one page from start and end events. The stack
// holds one page transform for each open element that has children, so start must push exactly one
// entry for such an element and end must pop it; pending and property find their elements by stack
// depth.
struct PageWalk {
  std::vector<Affine> stack;
  // A Glyphs element that is still open. It cannot be placed until it ends, because a child may
  // still supply its transform.
  struct Pending {
    std::optional<std::string> text;
    std::optional<float> size;
    float ox = 0, oy = 0;
    Affine own;
    std::size_t depth = 0;
  };
  std::optional<Pending> pending;
  // An open RenderTransform property element. owner is the stack depth of the element it applies
  // to, depth its own, and t the product of the matrices read so far.
  struct Property {
    std::size_t owner = 0, depth = 0;
    std::optional<Affine> t;
  };
  std::optional<Property> property;
  std::vector<FixedTextRun> runs;
  std::vector<FixedRect> rects;
  std::size_t glyph_only = 0;

  Affine current() const { return stack.empty() ? Affine{} : stack.back(); }

  // Places one run on the page, or counts it if it carries no text. The glyph size scales with the
  // matrix's vertical axis and the width with its horizontal axis: size 12 under a doubling matrix
  // becomes 12 * 2 * 0.26458332, about 6.35 mm. Without a stated size, 12 serves only to estimate
  // the width and the run stays marked as unsized.
  void finish(const Pending& p, const Affine& canvas) {
    if (!p.text) {
      ++glyph_only;
      return;
    }
    const Affine m = affine_then(p.own, canvas);
    float x0, y0;
    apply_point(m, p.ox, p.oy, x0, y0);
    const float em = p.size.value_or(12.0f);
    const float width = fixed_text_width(*p.text, em);
    FixedTextRun r;
    r.text = *p.text;
    if (p.size) {
      r.sized = true;
      r.size = em * std::sqrt(m.m21 * m.m21 + m.m22 * m.m22) * kMmPerUnit;
    }
    r.x = x0 * kMmPerUnit;
    r.y = y0 * kMmPerUnit;
    r.x_end = (std::sqrt(m.m11 * m.m11 + m.m12 * m.m12) * width + x0) * kMmPerUnit;
    runs.push_back(std::move(r));
  }

  Pending glyphs(const pugi::xml_node& n) {
    Pending p;
    if (const char* u = attr(n, "UnicodeString")) {
      std::string_view s = u;
      // A leading "{}" is an escape for text that itself begins with a brace, and is not part of
      // the text.
      if (s.starts_with("{}")) s.remove_prefix(2);
      if (!items::trim_ws(s).empty()) p.text = std::string(s);
    }
    p.ox = attr_f32(n, "OriginX").value_or(0);
    p.oy = attr_f32(n, "OriginY").value_or(0);
    p.size = attr_f32(n, "FontRenderingEmSize");
    if (const char* t = attr(n, "RenderTransform"))
      if (auto m = xps_parse_matrix(t)) p.own = *m;
    return p;
  }

  void path(const pugi::xml_node& n) {
    const char* data = attr(n, "Data");
    if (!data) return;
    auto segs = path_segments(data);
    if (!segs || segs->empty()) return;
    // Each parsed number is finite, but sums of relative coordinates can overflow. The check
    // covers all segments before the first rectangle is added, so a path counts completely or not
    // at all.
    for (const auto& s : *segs)
      if (!std::isfinite(s.x0) || !std::isfinite(s.y0) || !std::isfinite(s.x1) || !std::isfinite(s.y1))
        return;
    Affine own;
    if (const char* t = attr(n, "RenderTransform"))
      if (auto m = xps_parse_matrix(t)) own = *m;
    const Affine m = affine_then(own, current());
    for (const auto& s : *segs) {
      float ax, ay, bx, by;
      apply_point(m, s.x0, s.y0, ax, ay);
      apply_point(m, s.x1, s.y1, bx, by);
      // Each segment becomes the box around its transformed ends. A horizontal line of 96 units
      // gives a width of 25.4 mm and a height of 0.
      FixedRect r{std::min(ax, bx) * kMmPerUnit, std::min(ay, by) * kMmPerUnit,
                  (std::max(ax, bx) - std::min(ax, bx)) * kMmPerUnit,
                  (std::max(ay, by) - std::min(ay, by)) * kMmPerUnit};
      if (std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height))
        rects.push_back(r);
    }
  }

  void matrix(const pugi::xml_node& n) {
    // Matrices outside a RenderTransform property, such as those of a brush, do not move the page
    // content.
    if (!property) return;
    const char* v = attr(n, "Matrix");
    if (!v) return;
    auto t = xps_parse_matrix(v);
    if (!t) return;
    // Several matrices in one property are applied in the order they are written.
    property->t = property->t ? affine_then(*property->t, *t) : *t;
    if (pending && pending->depth == property->owner) {
      pending->own = *property->t;
    } else if (property->owner >= 1 && property->owner <= stack.size()) {
      // Rebuilds the owner's entry from its parent's, replacing what a RenderTransform attribute
      // had set. Children opened later copy the new value; those already started keep the old one,
      // so the property has to come before the content.
      stack[property->owner - 1] =
          affine_then(*property->t, property->owner >= 2 ? stack[property->owner - 2] : Affine{});
    }
  }

  void start(const pugi::xml_node& n, bool empty) {
    const std::string_view name = xps_local_name(n.name());
    if (name == "Glyphs") {
      Pending p = glyphs(n);
      // An element without children gets no end call, so its run is finished at once.
      if (empty) {
        finish(p, current());
      } else {
        p.depth = stack.size() + 1;
        pending = std::move(p);
        stack.push_back(current());
      }
      return;
    }
    if (name == "MatrixTransform") matrix(n);
    if (name == "Path" && empty) path(n);
    if (empty) return;
    if (name == "Canvas") {
      Affine t = current();
      if (const char* m = attr(n, "RenderTransform"))
        if (auto a = xps_parse_matrix(m)) t = affine_then(*a, current());
      stack.push_back(t);
      return;
    }
    if (name == "Canvas.RenderTransform" || name == "Glyphs.RenderTransform") {
      // The owner is measured before the push and the property's own depth after it. In a Canvas
      // directly inside a page the stack holds two entries, so owner is 2 and depth 3, and
      // matrix() rewrites stack[1] from stack[0].
      const std::size_t owner = stack.size();
      stack.push_back(current());
      property = Property{owner, stack.size(), std::nullopt};
      return;
    }
    stack.push_back(current());
  }

  // Both depth comparisons count the element that is closing, so they have to run before the pop.
  // The run takes its parent's transform from the entry below its own.
  void end() {
    if (pending && pending->depth == stack.size()) {
      const Affine canvas = stack.size() >= 2 ? stack[stack.size() - 2] : Affine{};
      finish(*pending, canvas);
      pending.reset();
    }
    if (property && property->depth == stack.size()) property.reset();
    if (!stack.empty()) stack.pop_back();
  }
};

// Sends start and end events for the tree using its own list of open nodes, so deep nesting does
// not use up the call stack.
void walk_page(const pugi::xml_node& root, PageWalk& w) {
  struct Open {
    pugi::xml_node node;
    pugi::xml_node next;
  };
  std::vector<Open> open;
  auto enter = [&](const pugi::xml_node& n) {
    // With the default parse options whitespace and comments leave no nodes, so an element that
    // holds only those also counts as empty.
    const bool empty = !n.first_child();
    w.start(n, empty);
    if (!empty) open.push_back({n, n.first_child()});
  };
  for (auto c = root.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    enter(c);
    while (!open.empty()) {
      pugi::xml_node k = open.back().next;
      if (!k) {
        open.pop_back();
        w.end();
        continue;
      }
      // The next sibling is stored before entering the child, because enter may push a new entry
      // that then becomes open.back().
      open.back().next = k.next_sibling();
      if (k.type() == pugi::node_element) enter(k);
    }
  }
}

// Finds the part that lists the documents: first by the package relationships, then by the first
// .fdseq name in the archive. A missing relationships part leads to the fallback, but one that
// cannot be read or parsed ends the conversion.
std::string find_sequence(BoundedZip& zip) {
  auto rels = zip.read_part("_rels/.rels");
  if (auto* e = std::get_if<BoundedZipError>(&rels)) {
    if (e->kind != BoundedZipError::Kind::NotFound) fail(broken("_rels/.rels"));
  } else {
    std::string text = decode_without_bom(encoding_utf8(), std::get<std::string>(rels)).text;
    while (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    pugi::xml_document doc = parse_part(std::move(text), "_rels/.rels");
    std::optional<std::string> found;
    each_element(doc, [&](const pugi::xml_node& n) {
      if (found || xps_local_name(n.name()) != "Relationship") return;
      const char* type = attr(n, "Type");
      const char* target = attr(n, "Target");
      // Only the end of the type is compared, in lower case, so the namespace in front of it does
      // not matter.
      if (type && target && items::ascii_lower(type).ends_with("/fixedrepresentation"))
        found = xps_resolve_part("/", target);
    });
    if (found) return *found;
  }
  for (const auto& name : zip.names())
    if (!name.starts_with("__MACOSX/") && items::ascii_lower(name).ends_with(".fdseq")) return name;
  fail("不是 XPS 文档：找不到文档序列");
}

// The part an ImageSource names: a plain reference, or the picture of "{ColorConvertedBitmap pic profile}".
std::optional<std::string> image_source_part(std::string_view page, std::string_view source) {
  source = items::trim_ws(source);
  // "{ColorConvertedBitmap /a.png /p.icc}" yields "/a.png". Any other brace expression names no
  // picture.
  if (source.starts_with("{")) {
    constexpr std::string_view kConverted = "{ColorConvertedBitmap";
    if (!source.starts_with(kConverted)) return std::nullopt;
    source = items::trim_ws(source.substr(kConverted.size()));
    const auto end = source.find_first_of(" \t}");
    source = source.substr(0, end);
  }
  if (source.empty()) return std::nullopt;
  return xps_resolve_part(page, source);
}

// The pictures a page paints, in the order it paints them: image brushes written on the spot and those
// a Fill takes from a resource dictionary (the page's own or a dictionary part it points to).
std::vector<std::string> page_pictures(BoundedZip& zip, const pugi::xml_node& root, std::string_view page) {
  std::map<std::string, std::string> keyed;
  auto collect_keyed = [&](const pugi::xml_node& from, std::string_view part) {
    each_element(from, [&](const pugi::xml_node& n) {
      if (xps_local_name(n.name()) != "ImageBrush") return;
      const char* key = attr(n, "Key");
      const char* src = attr(n, "ImageSource");
      if (!key || !src) return;
      // emplace keeps the first entry for a key. The page is collected before the dictionary
      // parts, so its own brushes win.
      if (auto resolved = image_source_part(part, src)) keyed.emplace(key, std::move(*resolved));
    });
  };
  collect_keyed(root, page);
  std::size_t dictionaries = 0;
  each_element(root, [&](const pugi::xml_node& n) {
    // The count includes dictionaries written inline. Past 64 elements no further dictionary parts
    // are loaded.
    if (xps_local_name(n.name()) != "ResourceDictionary" || ++dictionaries > 64) return;
    const char* src = attr(n, "Source");
    if (!src) return;
    const std::string part = xps_resolve_part(page, src);
    const pugi::xml_document dict = parse_part(part_text(zip, part), part);
    // Picture references in a dictionary are relative to the dictionary part, not to the page.
    collect_keyed(dict, part);
  });

  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& part) {
    // A picture painted several times on a page is listed once, at its first place.
    if (seen.insert(part).second) out.push_back(part);
  };
  each_element(root, [&](const pugi::xml_node& n) {
    const std::string_view name = xps_local_name(n.name());
    // A brush with a key is only a definition; it counts as painted when the Fill of a Path names
    // it.
    if (name == "ImageBrush" && !attr(n, "Key")) {
      if (const char* src = attr(n, "ImageSource"))
        if (auto part = image_source_part(page, src)) add(*part);
      return;
    }
    if (name == "Path") {
      const char* fill = attr(n, "Fill");
      if (!fill) return;
      std::string_view f = items::trim_ws(fill);
      constexpr std::string_view kStatic = "{StaticResource";
      if (!f.starts_with(kStatic) || !f.ends_with("}")) return;
      // For "{StaticResource pic}", 20 characters, this takes 4 characters from position 15 and
      // trims them to "pic". The two checks above guarantee at least 16 characters, so the length
      // cannot wrap around.
      const std::string key(items::trim_ws(f.substr(kStatic.size(), f.size() - kStatic.size() - 1)));
      if (auto k = keyed.find(key); k != keyed.end()) add(k->second);
    }
  });
  return out;
}

// A picture as the Markdown can show it: TIFF and BMP, which viewers rarely show, become WebP.
std::optional<DocAsset> picture_asset(std::string name, std::string bytes) {
  // The second signature contains a zero byte, so its length is given explicitly; as a plain C
  // string it would end after "MM".
  const bool tiff = bytes.starts_with("II*") || bytes.starts_with(std::string_view("MM\0*", 4));
  const bool bmp = bytes.starts_with("BM");
  if (tiff || bmp) {
    auto webp = asset_webp_encode(bytes);
    if (!webp) return std::nullopt;
    return DocAsset{file_stem_ext(name).first + ".webp", std::move(*webp)};
  }
  // Data whose dimensions cannot be read is not taken as a picture, and the caller counts it as
  // unreadable.
  if (!image_dimensions(bytes)) return std::nullopt;
  return asset_webp_name(std::move(name), std::move(bytes));
}

}  // namespace

// Applies a first and b second, so the order of the arguments matters. Doubling and then moving by
// 10 takes x = 3 to 16 and gives dx = 10; the other way round x becomes 26 and dx 20.
Affine affine_then(const Affine& a, const Affine& b) {
  return {a.m11 * b.m11 + a.m12 * b.m21,      a.m11 * b.m12 + a.m12 * b.m22,
          a.m21 * b.m11 + a.m22 * b.m21,      a.m21 * b.m12 + a.m22 * b.m22,
          a.dx * b.m11 + a.dy * b.m21 + b.dx, a.dx * b.m12 + a.dy * b.m22 + b.dy};
}

// Reads exactly six numbers separated by commas or whitespace. Any other count or a piece that is
// no number, as in a resource reference, gives nothing, and callers then keep the transform they
// had.
std::optional<Affine> xps_parse_matrix(std::string_view text) {
  std::vector<float> v;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t s = i;
    while (i < text.size() && text[i] != ',' && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > s) {
      auto f = parse_f32(text.substr(s, i - s));
      if (!f) return std::nullopt;
      v.push_back(*f);
    }
    ++i;
  }
  if (v.size() != 6) return std::nullopt;
  return Affine{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// Resolves a reference against the folder of the base part and returns a name without a leading
// slash, as the archive lookups use it. From "Documents/1/Pages/1.fpage", "../Resources/a%20b.png"
// leads to "Documents/1/Resources/a b.png".
std::string xps_resolve_part(std::string_view base, std::string_view reference) {
  reference = reference.substr(0, reference.find('#'));
  std::string bytes;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    auto hex = [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c))
                 ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10))
                 : -1;
    };
    // An incomplete or invalid escape is kept literally.
    if (reference[i] == '%' && i + 2 < reference.size() && hex(reference[i + 1]) >= 0 &&
        hex(reference[i + 2]) >= 0) {
      bytes += char(hex(reference[i + 1]) * 16 + hex(reference[i + 2]));
      i += 2;
    } else {
      bytes += reference[i];
    }
  }
  // Decoding waits until all the bytes are collected, since one character may be spread over
  // several escapes. It also comes before the split, so escaped dots and slashes act as path
  // syntax.
  const std::string ref = decode_without_bom(encoding_utf8(), bytes).text;
  std::vector<std::string> segs;
  auto split = [](std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i <= s.size()) {
      std::size_t j = s.find('/', i);
      if (j == std::string_view::npos) j = s.size();
      out.emplace_back(s.substr(i, j - i));
      i = j + 1;
    }
    return out;
  };
  if (!ref.starts_with("/")) {
    std::string_view b = base;
    while (b.starts_with("/")) b.remove_prefix(1);
    segs = split(b);
    // Drops the base's file name. split returns at least one piece even for an empty text, so
    // there is always something to remove.
    segs.pop_back();
  }
  for (auto& s : split(ref)) {
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      // Going above the root is ignored, so the result stays inside the package.
      if (!segs.empty()) segs.pop_back();
      continue;
    }
    segs.push_back(std::move(s));
  }
  std::string out;
  for (const auto& s : segs) {
    if (s.empty()) continue;
    out += (out.empty() ? "" : "/") + s;
  }
  return out;
}

md::DocNode fixed_page_heading(std::size_t page) {
  return md::heading(2, {md::text_node(fmt::format("第 {} 页", page))});
}

md::DocNode quote_paragraph_node(std::string text) {
  md::DocNode quote(md::BlockQuote{});
  quote.children.push_back(paragraph_text_node(std::move(text)));
  return quote;
}

ReaderOutput xps_to_markdown(const std::filesystem::path& path) {
  auto opened = BoundedZip::open(path, kBudget);
  if (std::holds_alternative<std::string>(opened)) fail("不是 XPS 文档：打不开它的压缩包");
  BoundedZip zip = std::move(std::get<BoundedZip>(opened));

  const std::string sequence = find_sequence(zip);
  std::vector<std::string> pages;
  {
    const pugi::xml_document seq = parse_part(part_text(zip, sequence), sequence);
    for (const auto& ref : collect_sources(seq, "DocumentReference")) {
      const std::string doc_path = xps_resolve_part(sequence, ref);
      const pugi::xml_document fdoc = parse_part(part_text(zip, doc_path), doc_path);
      for (const auto& page : collect_sources(fdoc, "PageContent")) {
        pages.push_back(xps_resolve_part(doc_path, page));
        // One page past the limit is enough to know that it is exceeded, so the remaining lists
        // are not read.
        if (pages.size() > kMaxPages) break;
      }
      if (pages.size() > kMaxPages) break;
    }
  }
  if (pages.empty()) fail("这份 XPS 文档里没有页面");
  if (pages.size() > kMaxPages)
    fail(fmt::format("这份 XPS 文档有 {} 页，超出 {} 页的上限。", pages.size(), kMaxPages));

  md::DocNodes nodes;
  std::size_t glyph_only = 0;
  std::size_t unreadable_pictures = 0;
  std::vector<DocAsset> assets;
  std::set<std::string> used_names;
  std::map<std::string, std::string> stored;  // picture part -> its name under "images/"
  for (std::size_t i = 0; i < pages.size(); ++i) {
    PageWalk w;
    std::vector<std::string> pictures;
    {
      // The tree is needed only in this block. The walk and the picture list keep their own
      // strings, so it can be released before the layout and the pictures are processed.
      const pugi::xml_document doc = parse_part(part_text(zip, pages[i]), pages[i]);
      walk_page(doc, w);
      pictures = page_pictures(zip, doc, pages[i]);
    }
    glyph_only += w.glyph_only;
    nodes.push_back(fixed_page_heading(i + 1));
    // Long thin horizontal rules do not reach the layout: a line of 192 units, 50.8 mm, is
    // removed, while one of 96 units, 25.4 mm, stays.
    std::erase_if(w.rects, [](const FixedRect& r) { return r.width >= 30 && r.height <= 1; });
    md::DocNodes page = fixed_layout_columns(w.runs, w.rects, 0);
    if (page.empty())
      nodes.push_back(paragraph_text_node("（这一页没有可取的文字）"));
    else
      for (auto& n : page) nodes.push_back(std::move(n));
    for (const auto& part : pictures) {
      // A picture used on several pages is read and stored once, and later pages refer to the same
      // asset.
      auto known = stored.find(part);
      if (known == stored.end()) {
        auto r = zip.read_part(part);
        if (auto* e = std::get_if<BoundedZipError>(&r)) {
          // A missing or broken picture costs the picture, not the document; size limits still stop it.
          if (e->kind == BoundedZipError::Kind::TotalTooLarge ||
              e->kind == BoundedZipError::Kind::EntryTooLarge)
            read_failed(*e, part);
          ++unreadable_pictures;
          continue;
        }
        const auto slash = part.rfind('/');
        auto asset = picture_asset(slash == std::string::npos ? part : part.substr(slash + 1),
                                   std::move(std::get<std::string>(r)));
        if (!asset) {
          ++unreadable_pictures;
          continue;
        }
        // The name is made unique only now, because picture_asset may have changed its extension.
        // Parts from different folders can share a file name.
        asset->name = "images/" + asset_name_unique(asset->name, used_names);
        known = stored.emplace(part, asset->name).first;
        assets.push_back(std::move(*asset));
      }
      // Pictures follow the page's text in painting order; their position on the page is not kept.
      nodes.push_back(md::paragraph({image_node(known->second, "")}));
    }
  }
  if (unreadable_pictures > 0)
    nodes.push_back(quote_paragraph_node(fmt::format("有 {} 张图片读不出，已跳过。", unreadable_pictures)));
  if (glyph_only > 0)
    nodes.push_back(
        quote_paragraph_node(fmt::format("有 {} 段文字只存了字形、没有存文字本身，取不出来。", glyph_only)));
  ReaderOutput out;
  out.markdown = doc_nodes_render(std::move(nodes));
  out.assets = std::move(assets);
  out.format = "xps";
  return out;
}

}  // namespace varo
