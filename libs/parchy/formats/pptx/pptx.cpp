/*
 * Turns a PowerPoint package into a Document made of blocks. read_pptx finds the presentation
 * part, takes the slide order from its slide list, then walks the shape tree of every readable
 * slide and adds the speaker notes as a quote. Text shapes become headings, paragraphs, lists or
 * math, while tables, charts, diagrams, embedded objects and pictures have branches of their own.
 * Bullet and emphasis settings are layered from presentation defaults through master, layout and
 * shape down to the paragraph, with the more specific layer winning. A SlideContext carries the
 * current part, its relationships and the shared stores through these calls, so its part and rels
 * must belong together.
 */
#include "libs/parchy/formats/pptx/pptx.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <charconv>
#include <limits>
#include <map>

#include "libs/parchy/error.h"
#include "libs/parchy/formats/ooxml_charts.h"
#include "libs/parchy/model/table.h"
#include "libs/parchy/shared/header.h"
#include "libs/parchy/shared/list.h"
#include "libs/parchy/shared/math.h"
#include "libs/parchy/shared/ooxml.h"
#include "libs/parchy/shared/text.h"
#include "libs/parchy/shared/uri.h"

namespace parchy {

namespace {

std::string rel(const char* t) { return std::string(ns::rel_base) + t; }

// Bullet and default run properties of one paragraph level.
struct ParaBullet {
  // Zero means this layer says nothing about bullets, which differs from 1, an explicit buNone
  // that switches an inherited bullet off.
  std::uint8_t kind = 0;  // 0 inherit, 1 none, 2 bullet, 3 auto number
  NumberFormat scheme = NumberFormat::Decimal;
  // Used only when kind is 3. Zero leaves the item label unset in text_body.
  std::uint8_t suffix = 0;  // 0 period/default, 1 ParenR, 2 ParenBoth, 3 Plain
  std::uint64_t start = 1;
  RunStyle style;
};
using Levels = std::array<ParaBullet, 9>;

// Lays a more specific layer over a general one. Numbering moves as a unit: if over has a kind,
// its scheme, suffix and start all replace the base, otherwise the base's are kept whole. Emphasis
// is merged field by field instead, so an over with kind 0 and bold 1 on a Roman-numbered base
// starting at 5 keeps the numbering and only turns bold on.
ParaBullet merge(const ParaBullet& base, const ParaBullet& over) {
  ParaBullet out = over.kind != 0 ? over : base;
  out.kind = over.kind != 0 ? over.kind : base.kind;
  // In these style fields 2 stands for "not set", so 0 is an explicit off and must win over an
  // inherited 1.
  auto pick = [](std::uint8_t o, std::uint8_t b) { return o != 2 ? o : b; };
  out.style = RunStyle{pick(over.style.bold, base.style.bold), pick(over.style.italic, base.style.italic),
                       pick(over.style.strike, base.style.strike)};
  return out;
}

// Reads one layer from a paragraph properties element. A null element yields the neutral value,
// which merge treats as no change, so callers can pass the result of a failed child lookup
// directly.
ParaBullet bullet_read(const XmlElement* ppr) {
  ParaBullet b;
  if (!ppr) return b;
  if (ppr->child(ns::a, "buNone")) {
    b.kind = 1;
  } else if (const auto* an = ppr->child(ns::a, "buAutoNum")) {
    b.kind = 3;
    std::string type = an->attr_plain("type").value_or("");
    auto starts = [&](const char* p) { return type.rfind(p, 0) == 0; };
    auto ends = [&](const std::string& s) {
      return type.size() >= s.size() && type.substr(type.size() - s.size()) == s;
    };
    // The type name carries both facts: its start picks the number format and its end the
    // punctuation. For example romanLcParenBoth gives LowerRoman with suffix 2, and arabicPeriod
    // falls through to Decimal with suffix 0.
    b.scheme = starts("alphaLc")   ? NumberFormat::LowerLetter
               : starts("alphaUc") ? NumberFormat::UpperLetter
               : starts("romanLc") ? NumberFormat::LowerRoman
               : starts("romanUc") ? NumberFormat::UpperRoman
                                   : NumberFormat::Decimal;
    b.suffix = ends("ParenBoth") ? 2 : ends("ParenR") ? 1 : ends("Plain") ? 3 : 0;
    long long v = 1;
    if (auto s = an->attr_plain("startAt")) {
      // The whole attribute must parse as a number. Trailing characters or an overflow put the
      // start back to 1, because from_chars may already have stored a partial value such as 3 for
      // "3x".
      auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
      if (ec != std::errc() || p != s->data() + s->size()) v = 1;
    }
    // The clamp to 1 through 32767 also makes the cast to unsigned safe from negative input: a
    // startAt of -4 becomes 1.
    b.start = std::uint64_t(std::clamp<long long>(v, 1, 32767));
  } else if (ppr->child(ns::a, "buChar")) {
    b.kind = 2;
  }
  // Emphasis is read whatever the bullet kind, so a layer without bullet settings can still pass
  // on bold or italic.
  if (const auto* d = ppr->child(ns::a, "defRPr")) b.style = run_style_read(*d);
  return b;
}

// Element names count from 1 but the array from 0, so lvl1pPr lands in slot 0 and lvl9pPr in slot
// 8. Missing levels and a null list stay neutral.
Levels list_style_read(const XmlElement* lst) {
  Levels l;
  if (!lst) return l;
  for (int i = 0; i < 9; ++i) l[i] = bullet_read(lst->child(ns::a, fmt::format("lvl{}pPr", i + 1)));
  return l;
}

struct Placeholder {
  std::string type;
  std::optional<std::string> idx;
  Levels levels;
};

bool title_class(const std::string& t) { return t == "title" || t == "ctrTitle"; }

// Finds the layout or master placeholder a shape inherits from, in three passes of falling
// precision: the same idx whatever the type, then the same type with title and ctrTitle treated as
// equal, then the first one on the same side of the title/non-title divide. A subTitle without a
// match thus falls back to the first non-title placeholder. The pointer refers into list and lasts
// only while that vector is unchanged.
const Placeholder* placeholder_find(const std::vector<Placeholder>& list, const std::string& type,
                                    const std::optional<std::string>& idx) {
  if (idx)
    for (const auto& p : list)
      if (p.idx == idx) return &p;
  for (const auto& p : list)
    if (title_class(p.type) == title_class(type) && (title_class(type) || p.type == type)) return &p;
  for (const auto& p : list)
    if (title_class(p.type) == title_class(type)) return &p;
  return nullptr;
}

// Collects placeholders at every depth of the shape tree, grouped shapes included. Type names and
// levels are copied out, so the parsed tree may be dropped afterwards.
std::vector<Placeholder> placeholders_of(const XmlElement& root) {
  std::vector<Placeholder> out;
  const XmlElement* tree = root.first_descendant(ns::p, "spTree");
  if (!tree) return out;
  for (const auto* sp : tree->descendants_named(ns::p, "sp")) {
    const XmlElement* ph = sp->first_descendant(ns::p, "ph");
    if (!ph) continue;
    Placeholder p;
    // A placeholder without a type counts as body. The slide side applies the same default, which
    // the comparison in placeholder_find relies on.
    p.type = ph->attr_plain("type").value_or("body");
    p.idx = ph->attr_plain("idx");
    if (const auto* body = sp->child(ns::p, "txBody"))
      p.levels = list_style_read(body->child(ns::a, "lstStyle"));
    out.push_back(std::move(p));
  }
  return out;
}

struct PptxMaster {
  std::vector<Placeholder> placeholders;
  // An empty optional means the master has no such style, and effective then skips that layer.
  std::optional<Levels> title, body, other;
};
struct Layout {
  std::vector<Placeholder> placeholders;
  // Part path of the master, used as the key into the master cache in read_pptx.
  std::optional<std::string> master;
};

// Identity of a placeholder on a slide. Functions take it as an optional, where nullopt means an
// ordinary shape, a table cell or notes text.
struct Shape {
  std::string type;
  std::optional<std::string> idx;
};

// Borrowed state for converting one part. The struct owns nothing but the part path, so the
// objects behind its pointers must outlive it. Relationship targets are resolved against part,
// which is why notes need a context of their own.
struct SlideContext {
  PackageArchive* archive;
  AssetStore* assets;
  std::string part;
  const Relationships* rels;
  const std::map<std::string, std::string>* slide_anchors;
  const Levels* defaults;
  // Null for notes, and for slides whose layout or master relationship cannot be resolved;
  // effective then leaves those layers out.
  const Layout* layout = nullptr;
  const PptxMaster* master = nullptr;
  std::int64_t* list_counter;
};

// Namespaces offered to mc_choose when it picks an AlternateContent branch. Listing a14 matters
// because runs_read can convert the math held in a14 elements; a namespace should be added only
// when the readers handle its content.
const std::vector<std::string_view>& supported() {
  static const std::vector<std::string_view> v = {ns::p, ns::a, ns::r, ns::mc, ns::a14};
  return v;
}

// Builds the inherited settings for a level, general to specific: presentation defaults, master
// text style, master placeholder, layout placeholder, then the shape's own list style. The order
// is what gives the nearer layer the last word. The paragraph's own properties are not included;
// callers merge them on top.
ParaBullet effective(const SlideContext& ctx, const std::optional<Shape>& shape, const Levels& own,
                     std::size_t lvl) {
  // Only nine levels are stored, so deeper paragraphs share the settings of the last one.
  std::size_t L = std::min<std::size_t>(lvl, 8);
  ParaBullet b = (*ctx.defaults)[L];
  if (ctx.master) {
    if (shape) {
      const auto& style = title_class(shape->type) ? ctx.master->title : ctx.master->body;
      if (style) b = merge(b, (*style)[L]);
      if (const auto* p = placeholder_find(ctx.master->placeholders, shape->type, shape->idx))
        b = merge(b, p->levels[L]);
    } else if (ctx.master->other) {
      b = merge(b, (*ctx.master->other)[L]);
    }
  }
  if (shape && ctx.layout)
    if (const auto* p = placeholder_find(ctx.layout->placeholders, shape->type, shape->idx))
      b = merge(b, p->levels[L]);
  return merge(b, own[L]);
}

// Converts the children of a paragraph to inlines in document order. The inherited style fills in
// whatever a run leaves unset.
std::vector<Inline> runs_read(const XmlElement& para, const SlideContext& ctx, RunStyle inherited) {
  std::vector<Inline> out;
  for (const auto* c : para.child_elements()) {
    if (c->is(ns::a14, "m")) {
      const XmlElement* m = c->first_descendant(ns::m, "oMathPara");
      auto texs = omml_to_latex_list(m ? *m : *c);
      // Several formulas in one math element are parted by line breaks, which math_only later
      // ignores when it turns them into separate math blocks.
      for (std::size_t i = 0; i < texs.size(); ++i) {
        if (i) out.push_back(Inline::line_break());
        out.push_back(Inline::math(texs[i]));
      }
      continue;
    }
    if (!c->ns || *c->ns != ns::a) continue;
    if (c->name == "br") {
      out.push_back(Inline::line_break());
    } else if (c->name == "r" || c->name == "fld") {
      const XmlElement* t = c->child(ns::a, "t");
      // Runs that are empty after cleaning are dropped here, before their link is looked at, so no
      // link without text is produced.
      std::string text = clean_text(t ? t->text() : "");
      if (text.empty()) continue;
      const XmlElement* rpr = c->child(ns::a, "rPr");
      RunStyle own = rpr ? run_style_read(*rpr) : RunStyle{};
      // A run set in a monospace face of its own is inline code.
      if (const XmlElement* latin = rpr ? rpr->child(ns::a, "latin") : nullptr)
        if (auto face = latin->attr("typeface"); face && monospace_font(*face)) own.code = 1;
      RunStyle style = run_style_resolve(own, inherited);
      Inline run = Inline::make_text(text, style.bits());
      const XmlElement* click = rpr ? rpr->child(ns::a, "hlinkClick") : nullptr;
      auto id = click ? click->attr_qualified(ns::r, "id") : std::nullopt;
      // A missing click element, id or relationship all end as null here, and the text is then
      // kept as a plain run.
      const Relationship* rel = id ? ctx.rels->get(*id) : nullptr;
      if (!rel) {
        out.push_back(std::move(run));
        continue;
      }
      if (rel->external) {
        out.push_back(run_link_target(true, rel->target, {std::move(run)}));
        continue;
      }
      auto res = resolve_reference_opt(ctx.part, rel->target);
      // A target that fails to resolve is given the map's end iterator, so the single test below
      // covers both that case and a part that is not a listed slide. Such links keep their raw
      // target as a relative link.
      auto slide = res ? ctx.slide_anchors->find(res->part) : ctx.slide_anchors->end();
      if (slide != ctx.slide_anchors->end())
        out.push_back(Inline::link(InlineKind::InternalLink, slide->second, {std::move(run)}));
      else
        out.push_back(Inline::link(InlineKind::LinkRelative, rel->target, {std::move(run)}));
    }
  }
  return out;
}

// Returns the formulas when a paragraph holds nothing but math, line breaks and blank text, so
// that it can become display math. One visible word gives nullopt, and so does a paragraph with no
// formula at all.
std::optional<std::vector<std::string>> math_only(const std::vector<Inline>& inl) {
  std::vector<std::string> out;
  for (const auto& i : inl) {
    if (i.kind == InlineKind::Math)
      out.push_back(i.text);
    else if (i.kind == InlineKind::LineBreak || (i.kind == InlineKind::Text && trim(i.text).empty()))
      continue;
    else
      return std::nullopt;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Reads the zero-based level. Missing, malformed, negative or overflowing values count as 0.
std::size_t para_level(const XmlElement& p) {
  const XmlElement* ppr = p.child(ns::a, "pPr");
  if (!ppr) return 0;
  auto v = ppr->attr_plain("lvl");
  std::uint64_t n = 0;
  if (!v) return 0;
  auto [q, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || q != v->data() + v->size()) return 0;
  // The cap of 1048576 bounds the value but does not make it a valid index: code that indexes the
  // nine-entry arrays must still clamp it to 8.
  return std::size_t(std::min<std::uint64_t>(n, 1u << 20));
}

// Turns the paragraphs of one text body into blocks. Consecutive list items gather in pending and
// are nested together when a blank or ordinary paragraph, or the end of the body, closes the run.
void text_body(const XmlElement& body, const SlideContext& ctx, const std::optional<Shape>& shape,
               std::vector<Block>& out) {
  Levels own = list_style_read(body.child(ns::a, "lstStyle"));
  // One id is shared by all items of this body, and the counter runs on across the whole document,
  // so items of two bodies do not share an id.
  std::int64_t list_id = ++*ctx.list_counter;
  // Closing a list does not reset these counters. Numbered items 1 and 2, a plain paragraph and
  // another numbered item at the same level therefore give 1, 2, 3.
  std::array<std::uint64_t, 9> counters{};
  std::array<bool, 9> started{};
  std::vector<FlatListItem> pending;
  // The exchange empties pending for the next run. Calling this before an ordinary block is added
  // keeps the output in reading order.
  auto close = [&] {
    for (auto& b : nest_list_items(std::exchange(pending, {}))) out.push_back(std::move(b));
  };
  for (const auto* p : body.children_named(ns::a, "p")) {
    std::size_t lvl = para_level(*p);
    ParaBullet eff = merge(effective(ctx, shape, own, lvl), bullet_read(p->child(ns::a, "pPr")));
    std::vector<Inline> inl = runs_read(*p, ctx, eff.style);
    if (is_blank(inl)) {
      close();
      continue;
    }
    if (eff.kind == 2 || eff.kind == 3) {
      FlatListItem item;
      item.blocks.push_back(Block::paragraph(std::move(inl)));
      item.level = lvl;
      item.list_id = list_id;
      if (eff.kind == 2) {
        item.format = NumberFormat::Bullet;
      } else {
        // The counter slot is clamped while item.level keeps the real depth, so levels beyond the
        // ninth nest on their own but share one counter.
        std::size_t k = std::min<std::size_t>(lvl, 8);
        if (!started[k]) {
          counters[k] = eff.start;
          started[k] = true;
        } else if (counters[k] != std::numeric_limits<std::uint64_t>::max()) {
          ++counters[k];
        }
        // A numbered item makes deeper levels start afresh. With start 1, items at levels 0, 1, 1,
        // 0, 1 are numbered 1, 1, 2, 2, 1.
        for (std::size_t d = k + 1; d < 9; ++d) started[d] = false;
        item.format = eff.scheme;
        item.number = counters[k];
        std::string n = format_list_number(eff.scheme, counters[k]);
        if (eff.suffix == 1)
          item.label = n + ")";
        else if (eff.suffix == 2)
          item.label = "(" + n + ")";
        else if (eff.suffix == 3)
          item.label = n;
      }
      pending.push_back(std::move(item));
      continue;
    }
    close();
    if (auto maths = math_only(inl)) {
      for (auto& t : *maths) out.push_back(Block::math(t));
    } else {
      out.push_back(Block::paragraph(std::move(inl)));
    }
  }
  close();
}

// Tries a table first, then an embedded object, then a chart, then a diagram. A table ends the
// search even if it turns out empty and adds nothing.
void graphic_frame(const XmlElement& frame, const SlideContext& ctx, std::vector<Block>& out) {
  if (const auto* tbl = frame.first_descendant(ns::a, "tbl")) {
    bool first_row = false;
    if (const auto* pr = tbl->child(ns::a, "tblPr")) {
      auto v = pr->attr_plain("firstRow");
      first_row = v && (*v == "1" || *v == "true");
    }
    TableBuilder tb;
    // A span that is absent, malformed or zero counts as 1, so a cell covers at least its own
    // position.
    auto span = [](const XmlElement& e, const char* name) -> std::uint32_t {
      auto v = e.attr_plain(name);
      std::uint32_t n = 0;
      if (!v) return 1;
      auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
      return (ec != std::errc() || p != v->data() + v->size() || n == 0) ? 1 : n;
    };
    std::size_t nrows = 0;
    for (const auto* tr : tbl->children_named(ns::a, "tr")) {
      tb.new_row();
      ++nrows;
      for (const auto* tc : tr->children_named(ns::a, "tc")) {
        auto flag = [&](const char* n) {
          auto v = tc->attr_plain(n);
          return v && (*v == "1" || *v == "true");
        };
        // Merged-away cells are still present in the XML, covered by the span of an earlier cell.
        // Padding moves past the position without placing content, which keeps later cells in
        // their columns.
        if (flag("hMerge") || flag("vMerge")) {
          tb.pad_position();
          continue;
        }
        std::vector<Block> blocks;
        if (const auto* body = tc->child(ns::a, "txBody")) text_body(*body, ctx, std::nullopt, blocks);
        tb.place(std::move(blocks), span(*tc, "rowSpan"), span(*tc, "gridSpan"));
      }
    }
    Block t = tb.finish(0);
    if (nrows > 0 && !t.rows.empty()) {
      // The firstRow flag is passed to the header detection as a count of 1 or 0.
      t.header_rows = detect_header_rows(t.rows, first_row ? 1 : 0);
      out.push_back(std::move(t));
    }
    return;
  }
  if (const auto* ole = frame.first_descendant(ns::p, "oleObj")) {
    std::string kind = ole->attr_plain("progId").value_or("object");
    auto name = ole->attr_plain("name");
    // The object's name is the label unless it is missing or blank. An object without either
    // attribute is shown as "Embedded object: object".
    std::string label = name && !trim(*name).empty() ? *name : fmt::format("Embedded object: {}", kind);
    std::optional<std::size_t> asset;
    // The asset stays empty when the id or its part cannot be read; the labelled paragraph is
    // added all the same.
    if (auto id = ole->attr_qualified(ns::r, "id"))
      if (auto part = relationship_part_read(*ctx.archive, *ctx.rels, ctx.part, *id))
        asset = ctx.assets->add("application/vnd.ms-ole-object", part->path, *part->bytes);
    out.push_back(Block::paragraph({Inline::image(label, "", asset)}));
    return;
  }
  // Converts a related part and appends its blocks. False means nothing was obtained, which lets a
  // failed chart fall through to the diagram lookup.
  auto related = [&](const std::string& id, const char* what,
                     std::vector<Block> (*convert)(const XmlElement&)) {
    auto blocks =
        related_part_blocks(*ctx.archive, *ctx.rels, ctx.part, id, what, convert, "parchy::formats::pptx");
    if (!blocks) return false;
    for (auto& blk : *blocks) out.push_back(std::move(blk));
    return true;
  };
  if (const auto* chart = frame.first_descendant(ns::c, "chart"))
    if (auto id = chart->attr_qualified(ns::r, "id"))
      if (related(*id, "chart", &chart_to_blocks)) return;
  if (const auto* ids = frame.first_descendant(ns::dgm, "relIds"))
    if (auto dm = ids->attr_qualified(ns::r, "dm")) related(*dm, "diagram", &diagram_to_blocks);
}

// Walks shapes in document order and appends their blocks. Groups and chosen AlternateContent
// branches are handled by recursion, so their contents appear in place without extra nesting.
void shape_tree(const XmlElement& tree, const SlideContext& ctx, std::vector<Block>& out) {
  for (const auto* c : tree.child_elements()) {
    if (c->is(ns::mc, "AlternateContent")) {
      if (const auto* chosen = mc_choose(*c, supported())) shape_tree(*chosen, ctx, out);
      continue;
    }
    if (!c->ns || *c->ns != ns::p) continue;
    if (c->name == "sp" || c->name == "cxnSp") {
      std::optional<Shape> shape;
      if (const auto* ph = c->first_descendant(ns::p, "ph"))
        shape = Shape{ph->attr_plain("type").value_or("body"), ph->attr_plain("idx")};
      // Slide number, date and footer fields are page furniture and are left out of the text.
      if (shape && (shape->type == "sldNum" || shape->type == "dt" || shape->type == "ftr")) continue;
      const XmlElement* body = c->child(ns::p, "txBody");
      if (!body) continue;
      // A title becomes a single level 2 heading. Its non-blank paragraphs are joined by line
      // breaks, since separate headings would split one title into several sections.
      if (shape && title_class(shape->type)) {
        Levels own = list_style_read(body->child(ns::a, "lstStyle"));
        std::vector<Inline> joined;
        for (const auto* p : body->children_named(ns::a, "p")) {
          ParaBullet eff =
              merge(effective(ctx, shape, own, para_level(*p)), bullet_read(p->child(ns::a, "pPr")));
          auto inl = runs_read(*p, ctx, eff.style);
          if (is_blank(inl)) continue;
          // The inherited bits are passed in so that emphasis coming from the title style is told
          // apart from emphasis set on a run.
          strip_style_emphasis(inl, eff.style.bits());
          if (!joined.empty()) joined.push_back(Inline::line_break());
          for (auto& i : inl) joined.push_back(std::move(i));
        }
        if (!is_blank(joined)) {
          Block h = Block::heading(2, std::move(joined));
          // Read from h.inlines because joined has been moved from by now.
          h.anchor = inline_plain_text(h.inlines);
          out.push_back(std::move(h));
        }
      } else {
        text_body(*body, ctx, shape, out);
      }
    } else if (c->name == "grpSp") {
      shape_tree(*c, ctx, out);
    } else if (c->name == "graphicFrame") {
      graphic_frame(*c, ctx, out);
    } else if (c->name == "pic") {
      std::optional<std::string> alt;
      if (const auto* nv = c->first_descendant(ns::p, "cNvPr")) alt = alt_text_clean(nv->attr_plain("descr"));
      ImageRef ref;
      if (const auto* blip = c->first_descendant(ns::a, "blip")) {
        auto id = blip->attr_qualified(ns::r, "embed");
        // The linked image is consulted only when the picture has no embedded one.
        if (!id) id = blip->attr_qualified(ns::r, "link");
        if (id) ref = relationship_image(*ctx.archive, *ctx.rels, ctx.part, *ctx.assets, *id);
      }
      bool has_alt = alt && !trim(*alt).empty();
      // A picture that cannot be loaded is still kept if it has alt text; with neither, it is
      // dropped.
      if (ref.present() || has_alt)
        out.push_back(Block::paragraph({Inline::image(alt.value_or(""), ref.url, ref.asset)}));
    }
  }
}

// Follows the first step from a part to another by relationship type. The target is resolved
// relative to part, which is empty for the package's own relationships. No relationship and an
// unresolvable target both give nullopt.
std::optional<std::string> related_target(const Relationships& rels, const std::string& part,
                                          const char* type) {
  const Relationship* r = rels.by_type(rel(type));
  if (!r) return std::nullopt;
  auto res = resolve_reference_opt(part, r->target);
  if (!res) return std::nullopt;
  return res->part;
}

}  // namespace

// Entry point. Throws when the presentation part is missing, when no slide is listed, or when none
// of the listed slides can be read; a single bad slide is only logged and skipped.
Document read_pptx(PackageArchive& archive) {
  Relationships pkg = archive.read_relationships("_rels/.rels");
  // Conventional location, used when the package relationships do not name the main document.
  std::string pres = "ppt/presentation.xml";
  if (auto t = related_target(pkg, "", "officeDocument")) pres = *t;
  auto pres_bytes = archive.read_entry(pres);
  if (!pres_bytes) throw DocumentError::missing_part(pres);
  XmlElement pres_tree = parse_xml(**pres_bytes);
  Relationships pres_rels = archive.read_relationships(rels_part_for(pres));
  const XmlElement* presentation = pres_tree.child(ns::p, "presentation");
  Levels defaults;
  if (presentation) defaults = list_style_read(presentation->child(ns::p, "defaultTextStyle"));

  std::vector<std::string> slides;
  if (presentation)
    if (const auto* list = presentation->child(ns::p, "sldIdLst"))
      for (const auto* id : list->children_named(ns::p, "sldId")) {
        auto rid = id->attr_qualified(ns::r, "id");
        const Relationship* r = rid ? pres_rels.get(*rid) : nullptr;
        // Entries without a usable relationship are passed over and do not count towards the slide
        // numbers below.
        if (!r) continue;
        if (auto res = resolve_reference_opt(pres, r->target)) slides.push_back(res->part);
      }
  if (slides.empty()) throw DocumentError::malformed("presentation has no slide list", pres);
  std::map<std::string, std::string> anchors;
  // Anchors for all slides must exist before conversion starts, since a link may point forward.
  // Numbers follow the list position, so the third slide is slide-3 even if the second proves
  // unreadable. A part listed twice keeps its first anchor, as emplace does not overwrite.
  for (std::size_t i = 0; i < slides.size(); ++i) anchors.emplace(slides[i], fmt::format("slide-{}", i + 1));
  std::vector<Relationships> slide_rels;
  // Runs parallel to slides and is complete before the loop below takes pointers to its elements,
  // which further growth could invalidate.
  for (const auto& s : slides) slide_rels.push_back(archive.read_relationships(rels_part_for(s)));

  AssetStore assets;
  // Layouts and masters are cached by part path because slides commonly share them. Map nodes do
  // not move on insertion, so pointers handed to a context stay valid.
  std::map<std::string, Layout> layouts;
  std::map<std::string, PptxMaster> masters;
  std::vector<XmlElement> keep_alive;
  std::int64_t list_counter = 0;
  Document doc;
  std::size_t read = 0;
  for (std::size_t i = 0; i < slides.size(); ++i) {
    auto tree = archive.read_xml_part(slides[i]);
    if (!tree) {
      spdlog::debug("[parchy::formats::pptx] skipping unusable slide {}", slides[i]);
      continue;
    }
    const XmlElement* sld = tree->child(ns::p, "sld");
    const XmlElement* csld = sld ? sld->child(ns::p, "cSld") : nullptr;
    const XmlElement* sp_tree = csld ? csld->child(ns::p, "spTree") : nullptr;
    if (!sp_tree) {
      spdlog::debug("[parchy::formats::pptx] skipping slide {}: no shape tree", slides[i]);
      continue;
    }
    // Counted once a shape tree is found, so a deck of blank slides is still a successful read.
    ++read;
    SlideContext ctx{&archive,  &assets, slides[i], &slide_rels[i], &anchors,
                     &defaults, nullptr, nullptr,   &list_counter};
    if (auto layout_path = related_target(slide_rels[i], slides[i], "slideLayout")) {
      auto it = layouts.find(*layout_path);
      if (it == layouts.end()) {
        Layout l;
        // An unreadable layout is cached with no placeholders, which avoids another attempt for
        // later slides. Its relationships are read regardless, so the master may still be found.
        if (auto lt = archive.read_xml_part(*layout_path)) l.placeholders = placeholders_of(*lt);
        Relationships lrels = archive.read_relationships(rels_part_for(*layout_path));
        l.master = related_target(lrels, *layout_path, "slideMaster");
        it = layouts.emplace(*layout_path, std::move(l)).first;
      }
      ctx.layout = &it->second;
      if (it->second.master) {
        auto mt = masters.find(*it->second.master);
        if (mt == masters.end()) {
          PptxMaster m;
          if (auto tree_m = archive.read_xml_part(*it->second.master)) {
            m.placeholders = placeholders_of(*tree_m);
            if (const auto* styles = tree_m->first_descendant(ns::p, "txStyles")) {
              if (const auto* s = styles->child(ns::p, "titleStyle")) m.title = list_style_read(s);
              if (const auto* s = styles->child(ns::p, "bodyStyle")) m.body = list_style_read(s);
              if (const auto* s = styles->child(ns::p, "otherStyle")) m.other = list_style_read(s);
            }
          }
          mt = masters.emplace(*it->second.master, std::move(m)).first;
        }
        ctx.master = &mt->second;
      }
    }
    // The anchor shows only when some link targets this slide.
    doc.blocks.push_back(Block::paragraph({Inline::anchor(anchors[slides[i]])}));
    shape_tree(*sp_tree, ctx, doc.blocks);
    if (auto notes_path = related_target(slide_rels[i], slides[i], "notesSlide")) {
      if (auto notes = archive.read_xml_part(*notes_path)) {
        Relationships nrels = archive.read_relationships(rels_part_for(*notes_path));
        // Notes resolve links and images against their own part. With layout and master null, only
        // the presentation defaults and the notes' own settings shape their text.
        SlideContext nctx{&archive,  &assets, *notes_path, &nrels,       &anchors,
                          &defaults, nullptr, nullptr,     &list_counter};
        std::vector<Block> blocks;
        for (const auto* sp : notes->descendants_named(ns::p, "sp")) {
          if (const auto* ph = sp->first_descendant(ns::p, "ph")) {
            std::string t = ph->attr_plain("type").value_or("body");
            // Of the placeholders, the slide thumbnail and the header, footer, date and number
            // fields are skipped; shapes that are not placeholders are read as notes text.
            if (t == "sldImg" || t == "sldNum" || t == "hdr" || t == "ftr" || t == "dt") continue;
          }
          if (const auto* body = sp->child(ns::p, "txBody")) text_body(*body, nctx, std::nullopt, blocks);
        }
        if (!blocks.empty()) doc.blocks.push_back(Block::quote(std::move(blocks)));
      }
    }
  }
  if (read == 0) throw DocumentError::malformed("no slide in the presentation could be read");
  // Taken only after the loop, because slides and notes add to the store until then.
  doc.assets = assets.take();
  return doc;
}

}  // namespace parchy
