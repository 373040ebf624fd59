// Paragraphs, runs, fields, links and drawings of a WordprocessingML container.
#include <spdlog/spdlog.h>
#include <utility>

#include <fmt/format.h>

#include <set>

#include "libs/parchy/error.h"
#include "libs/parchy/formats/docx/context.h"
#include "libs/parchy/formats/ooxml_charts.h"
#include "libs/parchy/shared/list.h"
#include "libs/parchy/shared/math.h"
#include "libs/parchy/shared/text.h"
#include "libs/parchy/shared/uri.h"

namespace parchy::docx {

namespace {

// Namespaces offered to mc_choose when it picks a branch of an AlternateContent element. List one
// here only if the readers below can handle its content, or a branch they can't read may be picked
// over its fallback. Built once and shared by all calls.
const std::vector<std::string_view>& understood() {
  static const std::vector<std::string_view> v = {ns::w,   ns::a, ns::pic, ns::wp,  ns::mc, ns::c,
                                                  ns::dgm, ns::v, ns::o,   ns::wps, ns::wpg};
  return v;
}

// Gives an empty string for a style without a name, so the name tests below need no null check.
std::string style_name(const StyleEntry& s) { return val_of(s.element->child(ns::w, "name")).value_or(""); }

// ---- run styles ----

RunStyle rpr_run_style(const XmlElement& rpr) {
  RunStyle s;
  s.bold = on_off(&rpr, "b");
  s.italic = on_off(&rpr, "i");
  // Single and double strike fold into one flag: on if either is on, unset only if both are
  // absent, otherwise off. For example strike=0 with dstrike absent gives 0, and strike=0 with
  // dstrike=1 gives 1.
  std::uint8_t strike = on_off(&rpr, "strike"), dstrike = on_off(&rpr, "dstrike");
  if (strike == 2)
    s.strike = dstrike == 2 ? 2 : dstrike;
  else if (strike == 1)
    s.strike = 1;
  else
    s.strike = dstrike == 1 ? 1 : 0;
  return s;
}

// Parity of the toggles along a style chain. Unlike rpr_run_style the result is only 0 or 1, which
// xor_style relies on. A style that sets a property off or leaves it out doesn't flip anything.
RunStyle style_chain_toggles(const Context& ctx, const std::optional<std::string>& id) {
  RunStyle t{0, 0, 0};
  for (const StyleEntry* s : style_chain(ctx, id)) {
    const XmlElement* rpr = s->element->child(ns::w, "rPr");
    if (!rpr) continue;
    if (on_off(rpr, "b") == 1) t.bold ^= 1;
    if (on_off(rpr, "i") == 1) t.italic ^= 1;
    std::uint8_t strike = on_off(rpr, "strike");
    // Both kinds of strike in one style count as a single flip, so they don't cancel each other.
    if (strike == 1 || on_off(rpr, "dstrike") == 1) t.strike ^= 1;
  }
  return t;
}

// Both arguments must hold plain 0 or 1 toggles, as a 2 for "not given" would corrupt the result.
// The code flag comes from the base alone.
RunStyle xor_style(RunStyle base, RunStyle t) {
  return RunStyle{std::uint8_t(base.bold ^ t.bold), std::uint8_t(base.italic ^ t.italic),
                  std::uint8_t(base.strike ^ t.strike), base.code};
}

// Whether the paragraph's own text is set in a monospace font (through its style or the document
// defaults): then a monospace run says nothing about code.
bool paragraph_monospace(const Context& ctx, const std::optional<std::string>& style_id) {
  // The nearest style that names a font decides, even when that font is proportional. The document
  // default counts only when no style in the chain names one.
  for (const StyleEntry* s : style_chain(ctx, style_id))
    if (auto f = rpr_font(s->element->child(ns::w, "rPr"))) return monospace_font(*f);
  return ctx.default_monospace;
}

// ---- content builder ----

struct Field {
  std::string instruction;
  std::vector<Inline> result;
  bool separated = false;
};

// A stretch of paragraph content, either inlines or blocks as is_blocks tells; the other vector
// stays empty. The order of segments is document order.
struct Segment {
  bool is_blocks = false;
  std::vector<Inline> inlines;
  std::vector<Block> blocks;
};

// Collects the content of one paragraph. Inlines gather in `current` until a block or finish()
// closes the segment, while `fields` is a stack with the innermost open field last.
struct Builder {
  Context& ctx;
  RunStyle base;
  std::vector<Segment> segments;
  std::vector<Inline> current;
  std::vector<Field> fields;
  // The paragraph's text is monospace anyway (see paragraph_monospace).
  bool base_monospace = false;

  // Inlines go to the innermost open field only, and reach the enclosing one when that field ends.
  // Before the separator there is no visible result yet, so only markers are kept and other
  // inlines are dropped.
  void push_inline(Inline i) {
    if (fields.empty()) {
      current.push_back(std::move(i));
    } else if (fields.back().separated) {
      fields.back().result.push_back(std::move(i));
    } else {
      std::vector<Inline> one;
      one.push_back(std::move(i));
      for (auto& m : keep_markers_only(one)) fields.back().result.push_back(std::move(m));
    }
  }
  void push_inlines(std::vector<Inline> v) {
    for (auto& i : v) push_inline(std::move(i));
  }
  // Closes the current inline segment first so that text before the blocks stays before them.
  // Blocks bypass open fields: inlines held by a field stay there and arrive when it ends. An
  // empty list must not split the text, hence the early return.
  void push_blocks(std::vector<Block> blocks) {
    if (blocks.empty()) return;
    if (!current.empty()) segments.push_back(Segment{false, std::exchange(current, {}), {}});
    segments.push_back(Segment{true, {}, std::move(blocks)});
  }
  // Fields that never ended give up their results as ordinary inlines, innermost first, each
  // passing through the field around it. The segments are moved out, so call this once, last.
  std::vector<Segment> finish() {
    while (!fields.empty()) {
      // The field leaves the stack before its result is pushed; otherwise push_inline would hand
      // the result back to the same field.
      Field f = std::move(fields.back());
      fields.pop_back();
      push_inlines(std::move(f.result));
    }
    if (!current.empty()) segments.push_back(Segment{false, std::exchange(current, {}), {}});
    return std::move(segments);
  }
};

// Separates inlines from blocks, keeping order within each but not between them. It serves links
// and simple fields, whose inlines must be wrapped as one piece.
void split_segments(std::vector<Segment> segs, std::vector<Inline>& inlines, std::vector<Block>& blocks) {
  for (auto& s : segs) {
    if (s.is_blocks)
      for (auto& b : s.blocks) blocks.push_back(std::move(b));
    else
      for (auto& i : s.inlines) inlines.push_back(std::move(i));
  }
}

void paragraph_content(Builder& b, const XmlElement& e);

// ---- drawings ----

void text_box_contents(const XmlElement& e, std::vector<const XmlElement*>& out) {
  for (const auto& c : e.children) {
    if (!c.element) continue;
    const XmlElement& k = *c.element;
    // A fallback usually repeats the same text box in an older markup, so reading both would
    // double the text.
    if (k.is(ns::mc, "Fallback")) continue;
    if (k.name == "txbxContent" && k.ns && (*k.ns == ns::w)) {
      out.push_back(&k);
      // Doesn't look inside a box it has found: blocks_read reads the contents, including boxes
      // nested there.
      continue;
    }
    text_box_contents(k, out);
  }
}

bool has_visible(const std::optional<std::string>& s) { return s && !trim(*s).empty(); }

// Tries the richest reading first: text boxes, chart, diagram, embedded object, picture, and last
// the description alone. Each match returns, so one drawing isn't reported twice, and reordering
// the tests changes which reading wins.
void drawing_read(Builder& b, const XmlElement& e) {
  Context& ctx = b.ctx;
  std::vector<const XmlElement*> boxes;
  text_box_contents(e, boxes);
  if (!boxes.empty()) {
    std::vector<Block> all;
    for (const auto* box : boxes)
      for (auto& blk : blocks_read(*box, ctx)) all.push_back(std::move(blk));
    b.push_blocks(std::move(all));
    return;
  }
  std::optional<std::string> alt;
  if (const auto* doc_pr = e.first_descendant(ns::wp, "docPr"))
    alt = alt_text_clean(doc_pr->attr_plain("descr"));
  constexpr const char* kTarget = "parchy::formats::docx::content";
  // A chart that has an id ends the search even if its part yields no blocks. Without an id the
  // later readings still get a chance. The diagram test below works alike.
  if (const auto* chart = e.first_descendant(ns::c, "chart"))
    if (auto id = chart->attr_qualified(ns::r, "id")) {
      if (auto blocks = related_part_blocks(*ctx.archive, *ctx.relationships, ctx.part_path, *id, "chart",
                                            &chart_to_blocks, kTarget))
        b.push_blocks(std::move(*blocks));
      return;
    }
  if (const auto* rel_ids = e.first_descendant(ns::dgm, "relIds"))
    if (auto dm = rel_ids->attr_qualified(ns::r, "dm")) {
      if (auto blocks = related_part_blocks(*ctx.archive, *ctx.relationships, ctx.part_path, *dm, "diagram",
                                            &diagram_to_blocks, kTarget))
        b.push_blocks(std::move(*blocks));
      return;
    }
  // Comes before the picture tests because an embedded object often carries a preview picture,
  // which would otherwise be taken for the content. The object is recorded even if its part can't
  // be read, just without an asset.
  if (const auto* ole = e.first_descendant(ns::o, "OLEObject")) {
    std::string label =
        has_visible(alt) ? *alt
                         : fmt::format("Embedded object: {}", ole->attr_plain("ProgID").value_or("object"));
    std::optional<std::size_t> asset;
    if (auto id = ole->attr_qualified(ns::r, "id")) {
      if (auto part = relationship_part_read(*ctx.archive, *ctx.relationships, ctx.part_path, *id))
        asset = ctx.assets->add("application/vnd.ms-ole-object", part->path, *part->bytes);
    }
    b.push_inline(Inline::image(label, "", asset));
    return;
  }
  // An embedded picture is preferred to a linked one, and the older imagedata element is used only
  // when neither gave an id.
  std::optional<std::string> id;
  if (const auto* blip = e.first_descendant(ns::a, "blip")) {
    id = blip->attr_qualified(ns::r, "embed");
    if (!id) id = blip->attr_qualified(ns::r, "link");
  }
  if (!id)
    if (const auto* imagedata = e.first_descendant(ns::v, "imagedata"))
      id = imagedata->attr_qualified(ns::r, "id");
  if (id) {
    ImageRef ref = relationship_image(*ctx.archive, *ctx.relationships, ctx.part_path, *ctx.assets, *id);
    // A picture that can't be resolved is still worth keeping if it has a description; with
    // neither, nothing is emitted.
    if (!ref.present() && !has_visible(alt)) return;
    b.push_inline(Inline::image(alt.value_or(""), ref.url, ref.asset));
    return;
  }
  if (has_visible(alt)) b.push_inline(Inline::image(*alt, "", std::nullopt));
}

// ---- runs ----

void field_char(Builder& b, const XmlElement& e) {
  auto type = e.attr_ns(ns::w, "fldCharType").value_or("");
  if (type == "begin") {
    b.fields.push_back(Field{});
  } else if (type == "separate") {
    if (!b.fields.empty()) b.fields.back().separated = true;
  } else if (type == "end") {
    if (b.fields.empty()) return;
    // Popped before conversion so that the converted inlines land in the enclosing field, or in
    // the paragraph if there is none.
    Field f = std::move(b.fields.back());
    b.fields.pop_back();
    b.push_inlines(field_to_inlines(f.instruction, std::move(f.result)));
  }
}

// A marker without an id is dropped, since nothing could pair its start with its end.
void marker(Builder& b, const XmlElement& e, InlineKind kind) {
  if (auto id = e.attr_ns(ns::w, "id")) b.push_inline(Inline::marker(kind, *id));
}

// Turns the children of a run into inlines, all with the one style resolved for it. Elements not
// named here are skipped, among them delText, the text of tracked deletions.
void run_content(Builder& b, const XmlElement& run, RunStyle style) {
  for (const auto* c : run.child_elements()) {
    if (c->is(ns::mc, "AlternateContent")) {
      if (const auto* chosen = mc_choose(*c, understood())) run_content(b, *chosen, style);
      continue;
    }
    if (!c->ns || *c->ns != ns::w) continue;
    const std::string& n = c->name;
    if (n == "t") {
      std::string t = clean_text(c->text());
      if (!t.empty()) b.push_inline(Inline::make_text(std::move(t), style.bits()));
    } else if (n == "tab" || n == "ptab") {
      // Tabs become a plain space without style bits, so they carry no emphasis or code of their
      // own.
      b.push_inline(Inline::make_text(" ", 0));
    } else if (n == "br" || n == "cr") {
      b.push_inline(Inline::line_break());
    } else if (n == "commentRangeStart") {
      marker(b, *c, InlineKind::CommentStart);
    } else if (n == "commentRangeEnd") {
      marker(b, *c, InlineKind::CommentEnd);
    } else if (n == "footnoteReference" || n == "endnoteReference") {
      // The prefix keeps the two id ranges apart: footnote 2 becomes "fn2" and endnote 2 becomes
      // "en2".
      if (auto id = c->attr_ns(ns::w, "id"))
        b.push_inline(Inline::note_ref((n == "footnoteReference" ? "fn" : "en") + *id));
    } else if (n == "drawing" || n == "pict" || n == "object") {
      drawing_read(b, *c);
    } else if (n == "fldChar") {
      field_char(b, *c);
    } else if (n == "instrText") {
      // Appended rather than assigned, because an instruction may be spread over several runs.
      if (!b.fields.empty()) b.fields.back().instruction += c->text();
    }
  }
}

// Inline code: a character style named for code anywhere in the run's style chain, or a monospace font
// (direct, else the nearest in that chain) inside a paragraph that is not monospace itself.
bool run_is_code(const Builder& b, const XmlElement& rpr, const std::optional<std::string>& char_style) {
  // A direct font takes precedence over fonts in the chain, but the loop still runs because a
  // style named for code decides on its own, even in a monospace paragraph.
  std::optional<std::string> font = rpr_font(&rpr);
  for (const StyleEntry* s : style_chain(b.ctx, char_style)) {
    if (code_style_name(style_name(*s))) return true;
    if (!font) font = rpr_font(s->element->child(ns::w, "rPr"));
  }
  return font && monospace_font(*font) && !b.base_monospace;
}

// Works out a run's style in layers: paragraph base, then character style toggles, then direct
// settings. If paragraph and character style both set bold, 1 ^ 1 gives 0 and the run is not bold
// unless it says so itself.
RunStyle run_style_of(Builder& b, const XmlElement& run) {
  const XmlElement* rpr = run.child(ns::w, "rPr");
  if (!rpr) return b.base;
  RunStyle t{0, 0, 0};
  auto char_style = val_of(rpr->child(ns::w, "rStyle"));
  if (char_style) t = style_chain_toggles(b.ctx, char_style);
  RunStyle inherited = xor_style(b.base, t);
  RunStyle own = rpr_run_style(*rpr);
  if (run_is_code(b, *rpr, char_style)) own.code = 1;
  return run_style_resolve(own, inherited);
}

// Walks paragraph-level children and calls itself for wrappers. Math is tested first because the
// namespace check after it would skip it.
void paragraph_content(Builder& b, const XmlElement& e) {
  for (const auto* c : e.child_elements()) {
    if (c->is(ns::mc, "AlternateContent")) {
      if (const auto* chosen = mc_choose(*c, understood())) paragraph_content(b, *chosen);
      continue;
    }
    if (c->is(ns::m, "oMathPara")) {
      // Display math becomes blocks, which split the paragraph text around it; inline math below
      // stays within the text.
      std::vector<Block> maths;
      for (auto& tex : omml_to_latex_list(*c)) maths.push_back(Block::math(std::move(tex)));
      b.push_blocks(std::move(maths));
      continue;
    }
    if (c->is(ns::m, "oMath")) {
      std::string tex = omml_to_tex(*c);
      if (!tex.empty()) b.push_inline(Inline::math(std::move(tex)));
      continue;
    }
    if (!c->ns || *c->ns != ns::w || c->name == "pPr") continue;
    const std::string& n = c->name;
    if (n == "r") {
      run_content(b, *c, run_style_of(b, *c));
    } else if (n == "hyperlink" || n == "fldSimple") {
      // A separate builder collects the children so they can be wrapped in one link or field
      // result. Its field stack starts empty, so its inlines don't go straight to a field open
      // outside.
      Builder inner{b.ctx, b.base, {}, {}, {}, b.base_monospace};
      paragraph_content(inner, *c);
      std::vector<Inline> inl;
      std::vector<Block> blocks;
      split_segments(inner.finish(), inl, blocks);
      if (n == "hyperlink") {
        // A resolved relationship wins over an anchor. With neither, the link's content is kept as
        // ordinary inlines so that no text is lost.
        const Relationship* rel = nullptr;
        if (auto id = c->attr_qualified(ns::r, "id")) rel = b.ctx.relationships->get(*id);
        if (rel) {
          b.push_inline(run_link_target(rel->external, rel->target, std::move(inl)));
        } else if (auto anchor = c->attr_ns(ns::w, "anchor")) {
          b.push_inline(Inline::link(InlineKind::InternalLink, *anchor, std::move(inl)));
        } else {
          b.push_inlines(std::move(inl));
        }
      } else {
        b.push_inlines(field_to_inlines(c->attr_ns(ns::w, "instr").value_or(""), std::move(inl)));
      }
      // Blocks can't sit inside a link or field result, so they follow it.
      b.push_blocks(std::move(blocks));
    } else if (n == "bookmarkStart") {
      auto name = c->attr_ns(ns::w, "name");
      // _GoBack is the bookmark the word processor keeps for the last editing position, not a
      // target set in the document.
      if (name && *name != "_GoBack") b.push_inline(Inline::anchor(*name));
    } else if (n == "commentRangeStart") {
      marker(b, *c, InlineKind::CommentStart);
    } else if (n == "commentRangeEnd") {
      marker(b, *c, InlineKind::CommentEnd);
    } else if (n == "sdt") {
      if (const auto* content = c->child(ns::w, "sdtContent")) paragraph_content(b, *content);
    } else if (n == "smartTag" || n == "ins" || n == "bdo" || n == "dir" || n == "moveTo" ||
               n == "customXml") {
      // Wrappers whose content belongs to the current text. Tracked deletions (del) and the old
      // place of moved text (moveFrom) are not listed, so what they hold is left out.
      paragraph_content(b, *c);
    }
  }
}

// ---- paragraph classes ----

enum class ParaClass { Heading, List, Styled, Caption, Plain };

// What classify learned about a paragraph. level and prefix matter only for headings, list only
// for list items, and block_style only for the Styled class.
struct Classified {
  ParaClass cls = ParaClass::Plain;
  std::uint8_t level = 1;
  std::optional<std::string> prefix;
  std::optional<ListData> list;
  BlockStyle block_style = BlockStyle::None;
  RunStyle base{0, 0, 0};
  std::vector<Segment> segments;
};

std::optional<std::uint8_t> parse_byte(const std::optional<std::string>& s) {
  auto v = parse_unsigned(s);
  // Values above 255 are rejected rather than narrowed: 256 would otherwise become 0 and pass for
  // a real level.
  if (!v || *v > 255) return std::nullopt;
  return std::uint8_t(*v);
}

// Picks a paragraph's class and reads its content. When several apply the order is heading, list,
// styled block, caption, plain.
Classified classify(const XmlElement& p, Context& ctx) {
  Classified out;
  const XmlElement* ppr = p.child(ns::w, "pPr");
  std::optional<std::string> style_id = ppr ? val_of(ppr->child(ns::w, "pStyle")) : std::nullopt;
  std::optional<std::uint8_t> outline =
      ppr ? parse_byte(val_of(ppr->child(ns::w, "outlineLvl"))) : std::nullopt;

  std::optional<std::uint8_t> heading;
  // An outline level on the paragraph itself overrides its style. Levels count from 0, so 0 gives
  // heading 1 and 8 gives heading 9; level 9 means body text and leaves the paragraph without a
  // heading, whatever the style says.
  if (outline) {
    if (*outline < 9) heading = std::uint8_t(*outline + 1);
  } else if (style_id) {
    // The nearest style that settles the question wins. Within each style the name is tried before
    // the outline level, and "heading 2" gives 2. An outline level of 9 also ends the search, so a
    // style can undo the heading of its base.
    for (const StyleEntry* s : style_chain(ctx, style_id)) {
      std::string name = ascii_lower(style_name(*s));
      if (name.rfind("heading ", 0) == 0) {
        if (auto n = parse_byte(trim(name.substr(8)))) {
          heading = *n;
          break;
        }
      }
      if (name == "title") {
        heading = 1;
        break;
      }
      const XmlElement* sppr = s->element->child(ns::w, "pPr");
      if (auto lvl = sppr ? parse_byte(val_of(sppr->child(ns::w, "outlineLvl"))) : std::nullopt) {
        if (*lvl < 9) heading = std::uint8_t(*lvl + 1);
        break;
      }
    }
  }
  bool caption = false;
  if (style_id) {
    // The nearest recognised block style wins, so a style's own name goes before that of its base.
    for (const StyleEntry* s : style_chain(ctx, style_id)) {
      BlockStyle bs = classify_block_style(style_name(*s));
      if (bs != BlockStyle::None) {
        out.block_style = bs;
        break;
      }
    }
    for (const StyleEntry* s : style_chain(ctx, style_id))
      if (ascii_lower(trim(style_name(*s))) == "caption") caption = true;
  }
  // Asked before the class is chosen, since a heading may need the number as much as a list item
  // does.
  std::optional<ListData> list = paragraph_numbering(ppr, style_id, ctx);
  out.base =
      style_id ? xor_style(ctx.default_run_style, style_chain_toggles(ctx, style_id)) : ctx.default_run_style;
  if (heading) {
    out.cls = ParaClass::Heading;
    out.level = *heading;
    // A numbered heading keeps its number as text, for example label "2.1" gives the prefix "2.1
    // ". A bullet carries no information there and is dropped.
    if (list && list->format != NumberFormat::Bullet)
      out.prefix = (list->label ? *list->label : render_default_label(list->format, list->number)) + " ";
  } else if (list) {
    out.cls = ParaClass::List;
    out.list = std::move(list);
  } else if (out.block_style != BlockStyle::None) {
    out.cls = ParaClass::Styled;
  } else if (caption) {
    out.cls = ParaClass::Caption;
  }
  // Needs out.base, which its runs inherit, so this must follow the style work above.
  Builder b{ctx, out.base, {}, {}, {}, paragraph_monospace(ctx, style_id)};
  paragraph_content(b, p);
  out.segments = b.finish();
  return out;
}

// Paragraphs waiting to be grouped with their neighbours. paragraph_to_blocks flushes one group
// before adding to the other, so at most one is filled and document order holds.
struct Pending {
  std::vector<FlatListItem> list;
  BlockStyleGroup styled;
  void flush_list(std::vector<Block>& out) {
    if (list.empty()) return;
    // The exchange leaves the list empty, so flushing again adds nothing.
    for (auto& b : nest_list_items(std::exchange(list, {}))) out.push_back(std::move(b));
  }
  void flush_all(std::vector<Block>& out) {
    styled.flush(out);
    flush_list(out);
  }
};

// Emits a classified paragraph or holds it back in `pending`. Each case first flushes the groups
// it can't join, otherwise earlier content would come out after it.
void paragraph_to_blocks(Classified c, std::vector<Block>& out, Pending& pending) {
  switch (c.cls) {
    case ParaClass::Heading: {
      pending.flush_all(out);
      bool heading_done = false;
      for (auto& s : c.segments) {
        if (s.is_blocks) {
          for (auto& b : s.blocks) out.push_back(std::move(b));
        } else if (!is_blank(s.inlines)) {
          // Removes emphasis that comes from the heading style itself, so that only emphasis set
          // within the heading remains.
          strip_style_emphasis(s.inlines, c.base.bits());
          // The first non-blank text segment becomes the heading and takes the prefix. Text after
          // an embedded block becomes a paragraph, so one source heading gives at most one
          // heading.
          if (!heading_done) {
            if (c.prefix) s.inlines.insert(s.inlines.begin(), Inline::make_text(*c.prefix, 0));
            out.push_back(Block::heading(c.level, std::move(s.inlines)));
            heading_done = true;
          } else {
            out.push_back(Block::paragraph(std::move(s.inlines)));
          }
        } else {
          // A blank segment makes no heading, but its markers are kept so that references to them
          // still have a target.
          auto markers = keep_markers_only(s.inlines);
          if (!markers.empty()) out.push_back(Block::paragraph(std::move(markers)));
        }
      }
      break;
    }
    case ParaClass::List: {
      pending.styled.flush(out);
      // Blocks such as text boxes stay inside the item, so they don't break the list. An empty
      // paragraph gives an item without blocks.
      FlatListItem item;
      for (auto& s : c.segments) {
        if (s.is_blocks)
          for (auto& b : s.blocks) item.blocks.push_back(std::move(b));
        else
          item.blocks.push_back(Block::paragraph(std::move(s.inlines)));
      }
      item.level = c.list->level;
      item.list_id = std::int64_t(c.list->instance);
      item.format = c.list->format;
      item.number = c.list->number;
      item.label = c.list->label;
      pending.list.push_back(std::move(item));
      break;
    }
    case ParaClass::Styled:
      pending.flush_list(out);
      for (auto& s : c.segments) {
        if (s.is_blocks) {
          // A block inside a styled paragraph ends the group, so it comes out after the text
          // before it; later text starts a new group.
          pending.styled.flush(out);
          for (auto& b : s.blocks) out.push_back(std::move(b));
        } else {
          pending.styled.add(c.block_style, std::move(s.inlines), out);
        }
      }
      break;
    case ParaClass::Caption:
    case ParaClass::Plain:
      // An empty paragraph has no segments and emits nothing, yet this flush still makes it end a
      // list or styled group.
      pending.flush_all(out);
      for (auto& s : c.segments) {
        if (s.is_blocks)
          for (auto& b : s.blocks) out.push_back(std::move(b));
        else
          out.push_back(c.cls == ParaClass::Caption ? Block::inner_paragraph(std::move(s.inlines))
                                                    : Block::paragraph(std::move(s.inlines)));
      }
      break;
  }
}

// Walks block-level content. The same `pending` goes through each recursion, so a list that runs
// into or out of a content control isn't cut there.
void body_walk(const XmlElement& e, Context& ctx, std::vector<Block>& out, Pending& pending) {
  for (const auto* c : e.child_elements()) {
    if (c->is(ns::mc, "AlternateContent")) {
      if (const auto* chosen = mc_choose(*c, understood())) body_walk(*chosen, ctx, out, pending);
      continue;
    }
    if (c->is(ns::m, "oMathPara") || c->is(ns::m, "oMath")) {
      pending.flush_all(out);
      for (auto& tex : omml_to_latex_list(*c)) out.push_back(Block::math(std::move(tex)));
      continue;
    }
    if (!c->ns || *c->ns != ns::w) continue;
    if (c->name == "p") {
      paragraph_to_blocks(classify(*c, ctx), out, pending);
    } else if (c->name == "tbl") {
      // Flushed before the table is read, so even a table that produces nothing separates the
      // lists around it.
      pending.flush_all(out);
      bool produced = false;
      Block t = table_read(*c, ctx, produced);
      if (produced) out.push_back(std::move(t));
    } else if (c->name == "sdt") {
      if (const auto* content = c->child(ns::w, "sdtContent")) body_walk(*content, ctx, out, pending);
    } else if (c->name == "customXml") {
      body_walk(*c, ctx, out, pending);
    }
  }
}

}  // namespace

// Reads only the two explicit font names, ascii before hAnsi; a font given solely by theme counts
// as none. Accepts null.
std::optional<std::string> rpr_font(const XmlElement* rpr) {
  const XmlElement* fonts = rpr ? rpr->child(ns::w, "rFonts") : nullptr;
  if (!fonts) return std::nullopt;
  if (auto f = fonts->attr_ns(ns::w, "ascii")) return f;
  return fonts->attr_ns(ns::w, "hAnsi");
}

// Accepts null so that the result of a child lookup can be passed straight in.
std::optional<std::string> val_of(const XmlElement* e) {
  if (!e) return std::nullopt;
  return e->attr_ns(ns::w, "val");
}

std::optional<std::uint64_t> parse_unsigned(const std::optional<std::string>& s) {
  // Nineteen digits are at most 9999999999999999999, below the 64-bit limit of
  // 18446744073709551615, so the sum can't overflow. Signs, spaces and empty strings give no
  // value.
  if (!s || s->empty() || s->size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
  }
  return v;
}

// Returns 0 for off, 1 for on and 2 when the element or its parent is absent. An element without a
// value means on, as does any value not in the list of off words.
std::uint8_t on_off(const XmlElement* parent, std::string_view local) {
  if (!parent) return 2;
  const XmlElement* c = parent->child(ns::w, local);
  if (!c) return 2;
  auto v = c->attr_ns(ns::w, "val");
  if (!v) return 1;
  return (*v == "0" || *v == "false" || *v == "off" || *v == "none") ? 0 : 1;
}

// The style and its bases, nearest first, which callers rely on to let the nearest setting win. An
// unknown id ends the chain, so it may be empty. The entries point into ctx.styles and must not
// outlive it.
std::vector<const StyleEntry*> style_chain(const Context& ctx, const std::optional<std::string>& id) {
  std::vector<const StyleEntry*> out;
  std::set<std::string> seen;
  std::optional<std::string> cur = id;
  while (cur) {
    auto it = ctx.styles.find(*cur);
    if (it == ctx.styles.end()) break;
    // Without this check two styles based on each other would loop forever; the second visit to an
    // id throws instead.
    if (!seen.insert(*cur).second)
      throw DocumentError::malformed(fmt::format("style inheritance cycle at {}", *cur));
    out.push_back(&it->second);
    cur = it->second.based_on;
  }
  return out;
}

// Each container gets its own pending groups, so a list in a text box never joins the list around
// it. The final flush emits a list or styled group that runs to the end of the container.
std::vector<Block> blocks_read(const XmlElement& container, Context& ctx) {
  std::vector<Block> out;
  Pending pending;
  body_walk(container, ctx, out, pending);
  pending.flush_all(out);
  return out;
}

}  // namespace parchy::docx
