// The merge of all metadata sources of a page into one record.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <set>

#include "core/items/item_record.h"
#include "core/items/names_dates.h"
#include "core/items/normalize.h"
#include "core/items/text_util.h"
#include "core/items/time_text.h"
#include "core/meta/embedded.h"
#include "core/schema/item_schema.h"

namespace varo::meta {

using nlohmann::json;
using namespace varo::items;

namespace {

// A lower slot wins. Slots 0 and 1 hold the adapter and the site rule, 2 to 7 the metadata
// vocabularies, 8 to 18 the eleven platform detectors and 19 the fallback. The numbers are written
// out in the merge, so a new source means shifting them there too.
constexpr size_t kSlots = 20;
constexpr size_t kIdsIsbnMax = 10;

// One source's findings with the name that is recorded in the sources map for each field it wins.
struct Slot {
  MetaCandidate c;
  std::string label;
};

// Returns the first canonical link in document order, still unresolved. rel may hold several
// words, so each is compared. The selector demands both attributes, which is why they are
// dereferenced without a check.
std::optional<std::string> canonical_link(const PageMetaTags& page) {
  for (const HtmlNode* el : page.doc->select("link[rel][href]")) {
    for (auto tok : split_ws(*html_attr(el, "rel")))
      if (ascii_iequals(tok, "canonical")) return std::string(*html_attr(el, "href"));
  }
  return std::nullopt;
}

// Names in `author` that merely repeat the title are dropped.
void drop_title_authors(EmbeddedMeta& out) {
  auto title_it = out.csl.find("title");
  if (title_it == out.csl.end() || !title_it->second->is_string()) return;
  std::string title = title_it->second->get<std::string>();
  auto key = title_compare_key(title);
  // Very short titles are left alone, because a key of one to three characters could easily equal
  // a real person's name.
  if (!key || utf8_length(*key) < 4) return;
  std::set<std::string> keys{*key};
  if (auto sub = out.csl.find("subtitle"); sub != out.csl.end() && sub->second->is_string() &&
                                           !sub->second->get_ref<const std::string&>().empty()) {
    const auto& s = sub->second->get_ref<const std::string&>();
    // Covers an author field that repeats the title with its subtitle, joined by either the ASCII
    // or the full-width colon.
    keys.insert(*title_compare_key(title + ":" + s));
    keys.insert(*title_compare_key(title + "：" + s));
  }
  auto authors = out.csl.find("author");
  if (authors == out.csl.end() || !authors->second->is_array()) return;
  json kept = json::array();
  for (const auto& a : *authors->second) {
    // A title mistaken for a name has usually been split, so the parts are rejoined in both
    // orders. Family "Title" and given "A Long" give "A Long Title", which matches.
    std::vector<std::string> forms;
    auto text = [&](const char* k) -> std::string {
      return a.is_object() && a.contains(k) && a[k].is_string() ? a[k].get<std::string>() : std::string();
    };
    std::string lit = text("literal"), fam = text("family"), giv = text("given");
    if (!lit.empty()) forms.push_back(lit);
    if (!fam.empty() || !giv.empty()) {
      forms.push_back(giv + " " + fam);
      forms.push_back(fam + giv);
      forms.push_back(fam + " " + giv);
      forms.push_back(fam + ", " + giv);
    }
    bool repeat = false;
    for (const auto& f : forms) {
      auto k = title_compare_key(f);
      if (k && !k->empty() && keys.count(*k)) repeat = true;
    }
    if (!repeat) kept.push_back(a);
  }
  // If every name repeats the title, an empty array remains under author; the key itself is not
  // removed.
  authors->second = std::move(kept);
}

// Fills out.ext from the capture, first plain fields, then structs. Unreadable values become
// findings and the rest goes on. Unknown ids and fields with another storage are skipped without a
// finding.
void rule_ext_fields(EmbeddedMeta& out, const RuleCapture& cap, const MatchedRule& rule,
                     platform::Clock& clock) {
  for (const auto& [id, texts] : cap.fields) {
    const schema::Field* f = schema::item_schema_find_field(id);
    if (!f || f->storage != schema::Storage::Extension) continue;
    std::vector<json> collected;
    if (cap.people.count(id) && f->value.tag == schema::ValueKind::Name) {
      for (const auto& t : texts)
        for (auto& n : name_list_parse(t, cap.people_several.count(id) > 0))
          collected.push_back(std::move(n));
    } else {
      // A field that takes one value looks only at the first text. If that is invalid, the later
      // ones are not tried.
      for (size_t i = 0; i < texts.size() && (f->many || i == 0); ++i) {
        auto r = value_normalize(f->value, texts[i]);
        if (r.state == NormalizedValue::State::Value)
          collected.push_back(std::move(*r.value));
        else if (r.state == NormalizedValue::State::Invalid)
          rule_value_finding(out.findings, id, fmt::format("{}（{}）", texts[i], r.message));
      }
    }
    if (collected.empty()) continue;
    if (f->many)
      out.ext[id] = json(collected);
    else
      out.ext[id] = collected.front();
  }
  // A struct is accepted whole or not at all: the first failing member adds one finding and drops
  // the entire struct.
  for (const auto& [id, members] : cap.structs) {
    const schema::Field* f = schema::item_schema_find_field(id);
    if (!f || f->value.tag != schema::ValueKind::Struct) continue;
    const schema::StructDef* def = schema::item_schema().find_struct(f->value.struct_id);
    if (!def) continue;
    auto fail = [&, &id = id](const std::string& why) { rule_value_finding(out.findings, id, why); };
    bool dropped = false;
    for (const auto& [k, v] : members) {
      bool known = std::any_of(def->members.begin(), def->members.end(),
                               [&k = k](const auto& m) { return m.id == k; });
      if (!known) {
        fail(fmt::format("结构体 {} 没有子键 {}", def->id, k));
        dropped = true;
        break;
      }
    }
    if (dropped) continue;
    json obj = json::object();
    for (const auto& m : def->members) {
      // Engine members are filled in below, so a captured value for one of them is ignored here.
      if (m.engine) continue;
      auto it = members.find(m.id);
      if (it == members.end()) continue;
      auto mv = rule_struct_member(static_cast<uint8_t>(m.value), it->second);
      if (!mv.value) {
        fail(fmt::format("子键 {}：{}", m.id, mv.reason));
        dropped = true;
        break;
      }
      obj[m.id] = *mv.value;
    }
    if (dropped) continue;
    // Values captured directly take precedence over those read from the raw text. A missing amount
    // rejects the price, whereas an unclear currency is just left out at this point: "128.00元"
    // gives 128.00 and CNY.
    if (def->id == "money" && obj.contains("raw")) {
      std::string raw = obj["raw"].get<std::string>();
      if (!obj.contains("amount")) {
        auto amount = rule_struct_amount(raw);
        if (!amount) {
          fail(fmt::format("定价里认不出金额：{}", raw));
          continue;
        }
        obj["amount"] = *amount;
      }
      if (!obj.contains("currency"))
        if (auto cur = currency_detect(raw)) obj["currency"] = *cur;
    }
    if (obj.empty()) continue;
    // Has to come after amount and currency are derived, or a price with only raw text would be
    // reported as incomplete. Engine members are exempt because they are not set yet.
    for (const auto& m : def->members)
      if (!m.optional && !m.engine && !obj.contains(m.id)) {
        fail(fmt::format("缺子键 {}", m.id));
        dropped = true;
        break;
      }
    if (dropped) continue;
    if (auto why = struct_check(def->id, obj)) {
      fail(*why);
      continue;
    }
    // Done after the checks, so that a struct with no captured content is dropped above instead of
    // surviving on source and time alone.
    for (const auto& m : def->members) {
      if (!m.engine) continue;
      if (m.id == "source")
        obj["source"] = rule.id;
      else if (m.id == "captured")
        obj["captured"] = rfc3339_text(clock.now());
    }
    // Members in their declared order.
    json ordered = json::object();
    for (const auto& m : def->members)
      if (obj.contains(m.id)) ordered[m.id] = obj[m.id];
    out.ext[id] = std::move(ordered);
  }
}

}  // namespace

// Fills the slots, merges them, then settles identifiers, URL and PDF link. After that the site
// rule makes its corrections, and the filter by type comes last because the rule can still change
// both the type and the fields.
EmbeddedMeta embedded_meta_extract(const PageMetaTags& page, const UrlParts& page_url,
                                   const SiteAdapter& adapter, const SiteRuleRun& run,
                                   platform::Clock& clock) {
  std::array<Slot, kSlots> slots;
  Slot adapter_slot{{}, fmt::format("adapter:{}", adapter.name())};
  adapter.meta_hook(page, page_url, adapter_slot.c);
  Slot rule_slot{run.capture ? rule_candidate_build(*run.capture) : MetaCandidate{},
                 fmt::format("rule:{}", run.rule.id)};
  // Copied here because rule_slot is moved into the array below, while the label is needed until
  // the end.
  const std::string rule_label = rule_slot.label;
  if (run.capture && run.rule.rule_first) {
    slots[0] = std::move(rule_slot);
    slots[1] = std::move(adapter_slot);
  } else {
    slots[0] = std::move(adapter_slot);
    slots[1] = std::move(rule_slot);
  }
  // A type from the adapter or the rule closes the gate: the detectors are not run, and types from
  // the remaining sources are discarded further down. Their fields still take part.
  const bool gate_closed = slots[0].c.item_type || slots[1].c.item_type;
  if (!gate_closed) {
    auto detected = platform_detectors(page, page_url);
    // There must be no more than eleven detectors, as slot 19 belongs to the fallback.
    for (size_t i = 0; i < detected.size(); ++i)
      slots[8 + i] = {std::move(detected[i]), std::string(kPlatformLabels[i])};
  } else {
    for (size_t i = 0; i < 11; ++i) slots[8 + i].label = std::string(kPlatformLabels[i]);
  }
  slots[19] = {source_fallback(page), "fallback"};
  // Slots 13 and 18 are detectors 5 and 10. Once either recognises the page, the author guessed by
  // the fallback is not used.
  if (slots[13].c.item_type || slots[18].c.item_type) slots[19].c.csl.erase("author");
  slots[2] = {source_highwire(page), "highwire"};
  slots[3] = {source_jsonld(page), "jsonld"};
  slots[4] = {source_prism(page), "prism"};
  slots[5] = {source_dc(page), "dc"};
  slots[6] = {source_coins(page), "coins"};
  slots[7] = {source_og(page), "og"};
  // Must follow the assignments above; a slot filled afterwards would bring its type back.
  if (gate_closed)
    for (size_t i = 2; i < kSlots; ++i) slots[i].c.item_type.reset();

  EmbeddedMeta out;
  out.findings = run.findings;
  // The first slot that has a field keeps it. The type differs in one point: webpage is
  // provisional and yields to the next type found, so webpage in slot 3 loses to blogPost in slot
  // 16.
  for (const auto& s : slots) {
    if (s.c.item_type && (!out.item_type || *out.item_type == "webpage")) out.item_type = s.c.item_type;
    for (const auto& [k, v] : s.c.csl)
      if (!out.csl.count(k)) {
        out.csl[k] = v;
        out.sources[k] = s.label;
      }
  }
  for (const auto& s : slots)
    for (const auto& id : s.c.idents) {
      if (id.kind == IdentKind::Doi && !out.sources.count("DOI")) out.sources["DOI"] = s.label;
      if (id.kind == IdentKind::Isbn && !out.sources.count("ISBN")) out.sources["ISBN"] = s.label;
    }
  for (const auto& s : slots)
    for (const auto& id : s.c.idents) {
      // Only further ISBNs are held back once ten are stored; DOIs still go through.
      if (id.kind == IdentKind::Isbn && out.ids->contains("isbn") && (*out.ids)["isbn"].is_array() &&
          (*out.ids)["isbn"].size() >= kIdsIsbnMax)
        continue;
      ids_add(*out.ids, id);
    }
  if (out.ids->contains("doi")) out.csl["DOI"] = (*out.ids)["doi"];
  if (out.ids->contains("isbn") && !(*out.ids)["isbn"].empty()) out.csl["ISBN"] = (*out.ids)["isbn"][0];

  // The canonical link is asked before the slots. A link to another site is passed over and the
  // next candidate gets its turn.
  std::vector<std::pair<std::string, std::string>> url_candidates;
  if (auto canon = canonical_link(page)) url_candidates.emplace_back(*canon, "canonical");
  for (const auto& s : slots)
    if (s.c.url) url_candidates.emplace_back(*s.c.url, s.label);
  for (const auto& [link, label] : url_candidates) {
    if (auto same = url_same_site(link, page_url)) {
      out.csl["URL"] = *same;
      out.sources["URL"] = label;
      break;
    }
  }
  // Removes credits for fields that have no value, for instance an identifier noted above that
  // ids_add did not store.
  for (auto it = out.sources.begin(); it != out.sources.end();)
    it = out.csl.count(it->first) ? std::next(it) : out.sources.erase(it);
  for (const auto& s : slots)
    if (s.c.pdf_url)
      if (auto u = url_resolve_page(*s.c.pdf_url, page_url)) {
        out.pdf_url = u->text();
        break;
      }

  if (run.capture) {
    const RuleCapture& cap = *run.capture;
    // Tested after the merge, so the rule's fallback type never displaces one that a source
    // supplied. A type name the schema does not know changes nothing.
    if (!out.item_type && cap.fallback)
      if (const schema::TypeDef* t = schema::item_schema_find_type(cap.type_name)) out.item_type = t->id;
    // For these fields only the rule's value may stand. If the rule already won the field it is
    // kept; otherwise the rule's value replaces the page's, or the field is erased.
    if (!run.rule.site_only.empty()) {
      MetaCandidate rc = rule_candidate_build(cap);
      for (const auto& field_id : run.rule.site_only) {
        const schema::Field* f = schema::item_schema_find_field(field_id);
        std::string key = f && f->csl ? *f->csl : field_id;
        if (auto src = out.sources.find(key); src != out.sources.end() && src->second == rule_label) continue;
        std::optional<json> value;
        // The rule's URL is held apart from its other fields and has to pass the same-site check,
        // so an off-site one clears the field.
        if (key == "URL") {
          if (rc.url)
            if (auto same = url_same_site(*rc.url, page_url)) value = *same;
        } else if (auto v = rc.csl.find(key); v != rc.csl.end()) {
          value = v->second;
        }
        if (value) {
          out.csl[key] = *value;
          out.sources[key] = rule_label;
        } else {
          out.csl.erase(key);
          out.sources.erase(key);
        }
      }
    }
    rule_ext_fields(out, cap, run.rule, clock);
    // Must come after the cleanup of sources above, which would erase these entries because their
    // keys are not in csl.
    for (const auto& [k, v] : out.ext) out.sources[k] = rule_label;
    out.rule_value = run.rule.pass_through;
  }

  // Waits for the site_only corrections, so that the final title is compared with the final
  // authors.
  drop_title_authors(out);

  if (out.item_type)
    if (const schema::TypeDef* t = schema::item_schema_find_type(*out.item_type)) {
      // Drops every field that the type lists neither as a field nor as a creator. ids and ext are
      // not touched, and without a known type nothing is filtered.
      for (auto it = out.csl.begin(); it != out.csl.end();) {
        const std::string& k = it->first;
        bool listed =
            std::any_of(t->fields.begin(), t->fields.end(), [&](const auto& f) { return f.id == k; }) ||
            std::any_of(t->creators.begin(), t->creators.end(), [&](const auto& c) { return c.id == k; });
        if (listed) {
          ++it;
          continue;
        }
        out.findings.push_back(
            Finding{k, fmt::format("{} 不属于 {}，没收", k, t->id), "field_not_in_type", true});
        // k refers to the key inside the csl entry, so everything that uses it has to happen
        // before that entry is erased.
        out.sources.erase(k);
        it = out.csl.erase(it);
      }
    }
  return out;
}

}  // namespace varo::meta
