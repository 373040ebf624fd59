// Package navigation of a Word document: main part, styles, numbering, body, notes and comments.
#include "libs/parchy/formats/docx/docx.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <climits>
#include <set>

#include "libs/parchy/error.h"
#include "libs/parchy/formats/docx/context.h"
#include "libs/parchy/shared/uri.h"

namespace parchy {

namespace {

using docx::Context;
using docx::NumLevel;
using docx::NumLevels;
using docx::parse_unsigned;
using docx::val_of;

// Turns an opened Word package into one Document. The entry point locates the main part through
// the package relationships, loads styles first and numbering second into a shared Context, then
// converts the body, footnotes, endnotes and comments in that order. Numbering must follow styles
// because an abstract definition can point at a style that names another numbering instance.
// Before blocks of a part are converted, the Context is switched to that part's path and
// relationships, while counters and assets carry on from part to part. A missing main part or body
// throws; the other parts are optional and are skipped when absent.
const XmlElement* document_element(const XmlElement& root, std::string_view local) {
  return root.child(ns::w, local);
}

// Always returns some path, which may name a part the package doesn't have; callers find that out
// when the read yields nothing. A relationship whose target can't be resolved is logged and
// treated like a missing one, so one bad target doesn't fail the document.
std::string related_part(const Relationships& rels, const std::string& main, const char* type,
                         const char* fallback) {
  const Relationship* rel = rels.by_type(std::string(ns::rel_base) + type);
  if (rel) {
    try {
      return resolve_reference(main, rel->target).part;
    } catch (const DocumentError& e) {
      spdlog::debug("[parchy::formats::docx] skipping unresolvable related-part target {}: {}", rel->target,
                    e.message());
    }
  }
  // The fallback is taken relative to the main part's folder, so with main "word/document.xml" the
  // name "styles.xml" becomes "word/styles.xml".
  if (auto r = resolve_reference_opt(main, fallback)) return r->part;
  return fallback;
}

// Lenient signed parse of a start value. Missing, empty, sign-only or non-numeric text gives 1,
// any well-formed negative gives 0, and large values are capped at INT32_MAX, so "3000000000"
// becomes 2147483647.
std::uint64_t parse_start(const std::optional<std::string>& s) {
  if (!s || s->empty()) return 1;
  std::size_t i = 0;
  bool neg = false;
  if ((*s)[0] == '-' || (*s)[0] == '+') {
    neg = (*s)[0] == '-';
    i = 1;
  }
  if (i >= s->size()) return 1;
  long long v = 0;
  for (; i < s->size(); ++i) {
    char c = (*s)[i];
    if (c < '0' || c > '9') return 1;
    // Digits stop accumulating once the value reaches 100000000000, which keeps the multiplication
    // from overflowing. The loop still runs on to check the remaining characters, so a long number
    // with a trailing letter is rejected as 1.
    if (v < 100000000000LL) v = v * 10 + (c - '0');
  }
  if (neg) return 0;
  return std::uint64_t(std::min<long long>(v, INT32_MAX));
}

NumberFormat parse_format(const std::optional<std::string>& v) {
  if (!v) return NumberFormat::Bullet;
  if (*v == "bullet") return NumberFormat::Bullet;
  if (*v == "none") return NumberFormat::None;
  if (*v == "lowerLetter") return NumberFormat::LowerLetter;
  if (*v == "upperLetter") return NumberFormat::UpperLetter;
  if (*v == "lowerRoman") return NumberFormat::LowerRoman;
  if (*v == "upperRoman") return NumberFormat::UpperRoman;
  // "decimal" lands here along with every format name not listed above, so an unfamiliar numbering
  // scheme still counts in plain digits instead of turning into a bullet.
  return NumberFormat::Decimal;
}

NumLevel parse_level(const XmlElement& lvl) {
  NumLevel l;
  const XmlElement* fmt = lvl.child(ns::w, "numFmt");
  l.format = fmt ? parse_format(val_of(fmt)) : NumberFormat::Bullet;
  l.start = parse_start(val_of(lvl.child(ns::w, "start")));
  // A value too large for 32 bits is dropped, leaving the level with the default restart
  // behaviour.
  if (auto r = parse_unsigned(val_of(lvl.child(ns::w, "lvlRestart"))); r && *r <= UINT32_MAX)
    l.restart = std::uint32_t(*r);
  // Bullet and None levels keep an empty text, as no numbered label is built for them.
  if (l.format != NumberFormat::Bullet && l.format != NumberFormat::None) {
    std::string t = val_of(lvl.child(ns::w, "lvlText")).value_or("");
    std::string lit;
    for (std::size_t i = 0; i < t.size(); ++i) {
      // Splits the label pattern into literals and level references, turning the 1-based digit
      // into a 0-based index. "%1.%2)" becomes level 0, ".", level 1, ")". A percent sign not
      // followed by 1 to 9 stays literal text.
      if (t[i] == '%' && i + 1 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '9') {
        // The pending literal must be flushed before the placeholder to keep the pieces in order;
        // the exchange also empties it for the next run.
        if (!lit.empty()) l.text.push_back({false, 0, std::exchange(lit, {})});
        l.text.push_back({true, t[i + 1] - '1', {}});
        ++i;
      } else {
        lit += t[i];
      }
    }
    if (!lit.empty()) l.text.push_back({false, 0, lit});
  }
  l.legal = docx::on_off(&lvl, "isLgl") == 1;
  l.style = val_of(lvl.child(ns::w, "pStyle"));
  return l;
}

// A missing or unparsable ilvl counts as level 0. Indexes above 8 give nothing, so callers can
// index the nine-element level arrays with any value returned.
std::optional<std::size_t> level_index(const XmlElement& e) {
  auto v = parse_unsigned(e.attr_ns(ns::w, "ilvl"));
  std::uint64_t idx = v.value_or(0);
  if (idx > 8) return std::nullopt;
  return std::size_t(idx);
}

void load_numbering(const XmlElement& root, Context& ctx) {
  const XmlElement* numbering = document_element(root, "numbering");
  if (!numbering) return;
  struct Abstract {
    NumLevels levels;
    std::optional<std::string> link;
  };
  std::map<std::string, Abstract> abstracts;
  for (const auto* an : numbering->children_named(ns::w, "abstractNum")) {
    auto id = an->attr_ns(ns::w, "abstractNumId");
    if (!id) continue;
    Abstract a;
    // Levels the definition leaves out keep the NumLevel defaults: a bullet starting at 1.
    for (const auto* lvl : an->children_named(ns::w, "lvl"))
      if (auto k = level_index(*lvl)) a.levels[*k] = parse_level(*lvl);
    a.link = val_of(an->child(ns::w, "numStyleLink"));
    abstracts[*id] = std::move(a);
  }
  struct Instance {
    std::string abstract_id;
    const XmlElement* element;
  };
  // Instances are all collected before any is resolved, because a style link may lead to an
  // instance declared later in the part.
  std::map<std::uint64_t, Instance> instances;
  for (const auto* num : numbering->children_named(ns::w, "num")) {
    auto id = parse_unsigned(num->attr_ns(ns::w, "numId"));
    auto abs = val_of(num->child(ns::w, "abstractNumId"));
    if (!id || !abs) continue;
    instances[*id] = Instance{*abs, num};
  }
  for (const auto& [num_id, inst] : instances) {
    auto it = abstracts.find(inst.abstract_id);
    if (it == abstracts.end()) {
      spdlog::debug("[parchy::formats::docx::numbering] numbering instance {} references unknown abstract {}",
                    num_id, inst.abstract_id);
      continue;
    }
    std::set<std::string> seen{inst.abstract_id};
    // Points into the abstracts map, which gets no more insertions from here on, so the pointer
    // stays valid while links are followed.
    const Abstract* def = &it->second;
    // Follows definition to style to numbering instance to the next definition until one has no
    // link. If a step of the chain can't be found, the levels of the last definition reached are
    // used.
    while (def->link) {
      auto st = ctx.styles.find(*def->link);
      if (st == ctx.styles.end()) break;
      const XmlElement* ppr = st->second.element->child(ns::w, "pPr");
      const XmlElement* num_pr = ppr ? ppr->child(ns::w, "numPr") : nullptr;
      auto linked = num_pr ? parse_unsigned(val_of(num_pr->child(ns::w, "numId"))) : std::nullopt;
      if (!linked) break;
      auto li = instances.find(*linked);
      if (li == instances.end()) break;
      auto ai = abstracts.find(li->second.abstract_id);
      if (ai == abstracts.end()) break;
      // Each definition may be visited once. If A links through a style to B and B links back to
      // A, the second insert of A fails and the document is rejected instead of looping forever.
      if (!seen.insert(li->second.abstract_id).second)
        throw DocumentError::malformed(
            fmt::format("numbering indirection cycle at abstract {}", li->second.abstract_id));
      def = &ai->second;
    }
    // Levels come from the end of the link chain, but the instance keeps its own abstract id, and
    // that id decides which instances share counters.
    Context::NumInstance num{def->levels, inst.abstract_id, {}};
    for (const auto* ov : inst.element->children_named(ns::w, "lvlOverride")) {
      auto k = level_index(*ov);
      if (!k) continue;
      // A replacement level overwrites the whole entry, start included, so it has to be applied
      // before the start override below.
      if (const auto* lvl = ov->child(ns::w, "lvl")) num.levels[*k] = parse_level(*lvl);
      if (const auto* so = ov->child(ns::w, "startOverride")) num.levels[*k].start = parse_start(val_of(so));
      if (*k < num.restarts.size()) num.restarts[*k] = true;
    }
    ctx.numbering[num_id] = std::move(num);
  }
}

void read_notes(PackageArchive& archive, Context& ctx, const std::string& part, const char* root_name,
                const char* item_name, bool endnote, Document& doc) {
  auto tree = archive.read_xml_part(part);
  if (!tree) return;
  const XmlElement* root = document_element(*tree, root_name);
  if (!root) return;
  Relationships rels = archive.read_relationships(rels_part_for(part));
  // The Context borrows the local relationships, so the pointer is good only during this call.
  // Whoever converts blocks next must set both fields again first.
  ctx.part_path = part;
  ctx.relationships = &rels;
  for (const auto* item : root->children_named(ns::w, item_name)) {
    auto type = item->attr_ns(ns::w, "type");
    // These entries hold the rule or notice drawn around notes, not note text, so they aren't
    // reported as notes.
    if (type && (*type == "separator" || *type == "continuationSeparator" || *type == "continuationNotice"))
      continue;
    auto id = item->attr_ns(ns::w, "id");
    if (!id) continue;
    Note n;
    // Footnotes and endnotes are numbered independently, so the prefix keeps footnote 2 ("fn2")
    // and endnote 2 ("en2") apart.
    n.id = (endnote ? "en" : "fn") + *id;
    n.endnote = endnote;
    n.blocks = docx::blocks_read(*item, ctx);
    doc.notes.push_back(std::move(n));
  }
}

}  // namespace

Document read_docx(PackageArchive& archive) {
  Relationships package_rels = archive.read_relationships("_rels/.rels");
  // Used when the package has no officeDocument relationship or its target can't be resolved.
  std::string main = "word/document.xml";
  if (const Relationship* r = package_rels.by_type(std::string(ns::rel_base) + "officeDocument"))
    if (auto res = resolve_reference_opt("", r->target)) main = res->part;
  Relationships main_rels = archive.read_relationships(rels_part_for(main));

  AssetStore assets;
  Context ctx;
  ctx.archive = &archive;
  ctx.assets = &assets;

  // The style entries hold pointers into this tree, so it must outlive every conversion that uses
  // the Context.
  std::optional<XmlElement> styles_tree =
      archive.read_xml_part(related_part(main_rels, main, "styles", "styles.xml"));
  if (styles_tree) {
    if (const XmlElement* styles = document_element(*styles_tree, "styles")) {
      for (const auto* st : styles->children_named(ns::w, "style")) {
        auto id = st->attr_ns(ns::w, "styleId");
        if (!id) continue;
        // When two styles share an id, the later one wins.
        ctx.styles[*id] = docx::StyleEntry{st, val_of(st->child(ns::w, "basedOn"))};
      }
      if (const auto* defaults = styles->child(ns::w, "docDefaults"))
        if (const auto* rpr_default = defaults->child(ns::w, "rPrDefault"))
          if (const auto* rpr = rpr_default->child(ns::w, "rPr")) {
            ctx.default_run_style.bold = docx::on_off(rpr, "b") == 1;
            ctx.default_run_style.italic = docx::on_off(rpr, "i") == 1;
            ctx.default_run_style.strike =
                docx::on_off(rpr, "strike") == 1 || docx::on_off(rpr, "dstrike") == 1;
            auto font = docx::rpr_font(rpr);
            ctx.default_monospace = font && monospace_font(*font);
          }
    }
  }
  std::optional<XmlElement> numbering_tree =
      archive.read_xml_part(related_part(main_rels, main, "numbering", "numbering.xml"));
  if (numbering_tree) load_numbering(*numbering_tree, ctx);

  // The main part is required, so unlike the optional parts its absence is an error.
  auto main_bytes = archive.read_entry(main);
  if (!main_bytes) throw DocumentError::missing_part(main);
  XmlElement main_tree = parse_xml(**main_bytes);
  const XmlElement* document = document_element(main_tree, "document");
  const XmlElement* body = document ? document->child(ns::w, "body") : nullptr;
  if (!body) throw DocumentError::malformed("no document body", main);

  Document doc;
  ctx.part_path = main;
  ctx.relationships = &main_rels;
  // The body goes first so that its lists take their numbers before any list in notes or comments
  // that shares the same definition.
  doc.blocks = docx::blocks_read(*body, ctx);

  read_notes(archive, ctx, related_part(main_rels, main, "footnotes", "footnotes.xml"), "footnotes",
             "footnote", false, doc);
  read_notes(archive, ctx, related_part(main_rels, main, "endnotes", "endnotes.xml"), "endnotes", "endnote",
             true, doc);

  std::string comments_part = related_part(main_rels, main, "comments", "comments.xml");
  if (auto tree = archive.read_xml_part(comments_part)) {
    if (const XmlElement* root = document_element(*tree, "comments")) {
      Relationships rels = archive.read_relationships(rels_part_for(comments_part));
      ctx.part_path = comments_part;
      ctx.relationships = &rels;
      for (const auto* c : root->children_named(ns::w, "comment")) {
        auto id = c->attr_ns(ns::w, "id");
        if (!id) continue;
        Comment cm;
        cm.id = *id;
        cm.author = c->attr_ns(ns::w, "author");
        cm.date = c->attr_ns(ns::w, "date");
        cm.blocks = docx::blocks_read(*c, ctx);
        doc.comments.push_back(std::move(cm));
      }
    }
  }
  // Assets are taken last, once the body, notes and comments have all had the chance to add to the
  // store.
  doc.assets = assets.take();
  return doc;
}

}  // namespace parchy
