/*
 * Runs site rules on a parsed page: compiles their text, picks those whose host and path fit the
 * address, and turns extraction steps into field values, structs and sections. site_rules_for_url
 * orders the candidates, site_rule_apply tries a list of rules until one yields an item, and
 * site_item_assemble hands that result to the metadata extraction. Within a step, data passes from
 * source to splitting to cleaning, and the first step with a value wins. A RulePage keeps its
 * JSON-LD once parsed; compiled expressions are shared by the whole process behind a lock.
 */
#include "core/siterule/rule_exec.h"

#include <fmt/format.h>
#include <gumbo.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "core/items/names_dates.h"
#include "core/items/text_util.h"
#include "core/schema/csl_vars.h"
#include "core/siterule/rule_load.h"
#include "core/web/html_markdown.h"
#include "core/web/page_html.h"
#include "core/web/pre_block.h"

namespace varo::siterule {

using nlohmann::json;

namespace {

// Regular expressions of rules, compiled once per text.
std::shared_ptr<re2::RE2> regex_of(const std::string& text) {
  static std::mutex mu;
  static std::unordered_map<std::string, std::shared_ptr<re2::RE2>> cache;
  std::lock_guard lk(mu);
  auto it = cache.find(text);
  if (it != cache.end()) return it->second;
  // A text that doesn't compile is stored as null, so it isn't tried again; step_run takes null as
  // no match.
  auto c = rules_check_regex(text);
  std::shared_ptr<re2::RE2> re;
  if (auto* p = std::get_if<std::shared_ptr<re2::RE2>>(&c)) re = *p;
  // Keeps the cache bounded: an insert that finds more than 4096 entries empties it first. Callers
  // hold their own shared_ptr, so an expression in use survives the clearing.
  if (cache.size() > 4096) cache.clear();
  cache.emplace(text, re);
  return re;
}

// The first group when the expression has one, else the whole match.
std::optional<std::string> regex_take(const re2::RE2& re, std::string_view text) {
  re2::StringPiece input(text.data(), text.size());
  const int groups = re.NumberOfCapturingGroups();
  // One slot for the whole match and one for each group. On "by Ann", "by (\w+)" yields "Ann" from
  // slot 1, while "\w+" has no group and yields "by" from slot 0.
  std::vector<re2::StringPiece> sub(static_cast<size_t>(groups) + 1);
  if (!re.Match(input, 0, input.size(), re2::RE2::UNANCHORED, sub.data(), static_cast<int>(sub.size())))
    return std::nullopt;
  const auto& piece = groups >= 1 ? sub[1] : sub[0];
  return std::string(piece.data(), piece.size());
}

std::string clean(std::string_view s) { return items::collapse_whitespace(s); }

std::string node_text(const meta::HtmlNode* n) { return clean(html_visible_text(n)); }

// Objects are read through the first of the listed keys that holds a string, so {"@id": "x",
// "name": "Ann"} gives "Ann". Booleans, null and objects without such a key give an empty text,
// which jsonld_walk leaves out.
std::string json_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number()) return v.dump();
  if (v.is_object()) {
    for (const char* k : {"name", "@value", "@id", "url"})
      if (auto it = v.find(k); it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

void jsonld_walk(const json& v, const std::vector<std::string>& path, size_t at,
                 std::vector<std::string>& out) {
  // An array uses up no path segment, so a list on the path fans out: author.name on {"author":
  // [{"name": "A"}, {"name": "B"}]} gives A and B. This has to come before the end-of-path test,
  // so that a list of values at the end is taken apart too.
  if (v.is_array()) {
    for (const auto& e : v) jsonld_walk(e, path, at, out);
    return;
  }
  if (at == path.size()) {
    if (auto t = json_text(v); !clean(t).empty()) out.push_back(t);
    return;
  }
  if (!v.is_object()) return;
  if (auto it = v.find(path[at]); it != v.end()) jsonld_walk(*it, path, at + 1, out);
}

bool is_heading(const meta::HtmlNode* n) {
  auto t = meta::html_tag(n);
  return t.size() == 2 && t[0] == 'h' && t[1] >= '1' && t[1] <= '6';
}

// The element matching `css` that comes first after a heading reading `heading`.
const meta::HtmlNode* after_heading_find(const RulePage& page, std::string_view heading,
                                         std::string_view css) {
  auto all = page.doc().select("*");
  std::unordered_map<const meta::HtmlNode*, size_t> pos;
  for (size_t i = 0; i < all.size(); ++i) pos[all[i]] = i;
  const std::string want = clean(heading);
  std::optional<size_t> h;
  for (size_t i = 0; i < all.size() && !h; ++i) {
    if (!is_heading(all[i])) continue;
    std::string t = node_text(all[i]);
    // Drops closing colons so that "摘要：" equals "摘要"; the full-width colon takes 3 bytes in UTF-8,
    // the plain one 1.
    while (!t.empty() && (t.back() == ':' || t.ends_with("：")))
      t.erase(t.size() - (t.back() == ':' ? 1 : 3));
    if (clean(t) == want) h = i;
  }
  if (!h) return nullptr;
  for (const auto* n : page.doc().select(css))
    if (pos[n] > *h) return n;
  return nullptr;
}

// dd is left out, so value_after reads the dd behind a dt as inline content. br is in, because
// after some text it ends the value.
bool block_tag(std::string_view t) {
  static constexpr std::string_view kBlocks[] = {"br",    "p",  "div",     "li", "ul", "ol",
                                                 "table", "tr", "section", "h1", "h2", "h3",
                                                 "h4",    "h5", "h6",      "dl", "dt"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), t) != std::end(kBlocks);
}

// The text that follows a label element: its next siblings up to a line
// break or a block, or the next element when nothing stands between.
std::string value_after(const meta::HtmlNode* label) {
  const GumboNode* parent = label->parent;
  if (!parent || parent->type != GUMBO_NODE_ELEMENT) return "";
  const GumboVector& kids = parent->v.element.children;
  std::string text;
  bool after = false;
  for (unsigned k = 0; k < kids.length; ++k) {
    const auto* n = static_cast<const GumboNode*>(kids.data[k]);
    if (n == label) {
      after = true;
      continue;
    }
    if (!after) continue;
    if (n->type == GUMBO_NODE_TEXT) {
      text += n->v.text.text;
    } else if (n->type == GUMBO_NODE_ELEMENT) {
      const bool block = block_tag(meta::html_tag(n));
      // With text already gathered, a block or br ends the value; before any text, br is skipped
      // and another block gives its own text.
      if (block && !clean(text).empty()) break;
      if (meta::html_tag(n) == "br") continue;
      text += " " + html_visible_text(n);
      if (block) break;
    }
    // An inline element also ends the value once there is text: " Ann <i>Lee</i> more" gives "Ann
    // Lee".
    if (!clean(text).empty() && n->type == GUMBO_NODE_ELEMENT) break;
  }
  return clean(text);
}

// "标签：值" on the page: the value after the label in the smallest element
// that starts with it, or the next element when the label stands alone.
std::optional<std::string> info_find(const RulePage& page, const std::vector<std::string>& labels,
                                     const std::optional<std::string>& within) {
  const meta::HtmlNode* scope = within ? page.doc().first(*within) : page.doc().root();
  if (!scope) return std::nullopt;
  auto all = meta::html_select_in(scope, "*");
  all.insert(all.begin(), scope);
  for (const auto& label : labels) {
    std::optional<std::string> best;
    size_t best_len = SIZE_MAX;
    for (size_t i = 0; i < all.size(); ++i) {
      const std::string t = node_text(all[i]);
      // Shorter text means a smaller element. For <dl><dt>作者</dt><dd>Ann</dd></dl> the dl gives
      // "Ann" first, then the shorter dt takes over and finds the dd through value_after. With
      // equal lengths the earlier element stays.
      if (t.rfind(label, 0) != 0 || t.size() >= best_len) continue;
      std::string_view rest = std::string_view(t).substr(label.size());
      rest = items::trim_ws(rest);
      if (rest.starts_with(":"))
        rest.remove_prefix(1);
      else if (rest.starts_with("："))
        rest.remove_prefix(3);
      rest = items::trim_ws(rest);
      std::string value(rest);
      if (value.empty()) value = value_after(all[i]);
      // Must come before best_len is lowered: an element without a value may not shut out a larger
      // one that has it.
      if (value.empty()) continue;
      best = value;
      best_len = t.size();
    }
    if (best) return best;
  }
  return std::nullopt;
}

std::vector<std::string> split_pieces(const Step& s, const std::string& text) {
  std::vector<std::string> pieces{text};
  // Applies one separator test to the pieces so far, which lets the passes below build on each
  // other: characters, then blanks, then words. Separators are dropped and empty pieces kept, so
  // "A，，B" gives "A", "" and "B"; step_run discards the empty one.
  auto split_by = [&](auto&& is_sep) {
    std::vector<std::string> out;
    for (const auto& p : pieces) {
      std::string cur;
      size_t i = 0;
      while (i < p.size()) {
        size_t start = i;
        char32_t c = items::utf8_next(p, i);
        if (is_sep(c))
          out.push_back(std::exchange(cur, {}));
        else
          cur.append(p, start, i - start);
      }
      out.push_back(cur);
    }
    pieces = std::move(out);
  };
  if (s.split) {
    auto chars = items::utf8_decode(*s.split);
    split_by([&](char32_t c) { return std::find(chars.begin(), chars.end(), c) != chars.end(); });
  }
  if (s.split_whitespace) split_by([](char32_t c) { return items::is_unicode_space(c); });
  if (s.split_words) {
    for (const auto& w : *s.split_words) {
      // An ASCII word has to stand between blanks or at an end of the text, so "and" leaves
      // "Sanders" whole; a word with non-ASCII characters, like 和, matches anywhere.
      const bool ascii =
          std::all_of(w.begin(), w.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      std::vector<std::string> out;
      for (const auto& p : pieces) {
        size_t from = 0, at;
        std::string_view v(p);
        while ((at = v.find(w, from)) != std::string_view::npos) {
          const bool before_ok =
              !ascii || at == 0 || items::is_unicode_space(static_cast<unsigned char>(v[at - 1]));
          const size_t end = at + w.size();
          const bool after_ok =
              !ascii || end == v.size() || items::is_unicode_space(static_cast<unsigned char>(v[end]));
          if (before_ok && after_ok) {
            out.emplace_back(v.substr(from, at - from));
            from = end;
            v = std::string_view(p);
          } else {
            break;
          }
        }
        out.emplace_back(v.substr(from));
      }
      pieces = std::move(out);
    }
  }
  if (s.strip_last && !pieces.empty()) {
    std::string& last = pieces.back();
    std::string trimmed(items::trim_ws(last));
    // Takes at most one suffix off the last piece, and not when the suffix is all there is, so "李四
    // 等" becomes "李四 " and a lone "等" stays. step_run trims the blank left over.
    for (const auto& suf : *s.strip_last)
      if (trimmed.size() > suf.size() && trimmed.compare(trimmed.size() - suf.size(), suf.size(), suf) == 0) {
        trimmed.erase(trimmed.size() - suf.size());
        break;
      }
    last = trimmed;
  }
  return pieces;
}

// The raw texts of a step's source on the page.
std::vector<std::string> step_source(const Step& s, const RulePage& page) {
  std::vector<std::string> raw;
  if (s.meta) {
    raw = meta::meta_values(page.tags(), items::ascii_lower(items::trim_ws(*s.meta)));
  } else if (s.css && s.after_heading) {
    if (const auto* n = after_heading_find(page, *s.after_heading, *s.css)) raw.push_back(node_text(n));
  } else if (s.css) {
    for (const auto* n : page.doc().select(*s.css)) {
      if (s.attr) {
        if (auto v = meta::html_attr(n, *s.attr)) raw.emplace_back(*v);
      } else {
        raw.push_back(node_text(n));
      }
    }
  } else if (s.jsonld) {
    auto segs = rules_check_jsonld_path(*s.jsonld);
    if (auto* path = std::get_if<std::vector<std::string>>(&segs))
      for (const auto& node : page.jsonld()) jsonld_walk(node, *path, 0, raw);
  } else if (s.info) {
    if (auto v = info_find(page, *s.info, s.within)) raw.push_back(*v);
  }
  std::vector<std::string> out;
  // Blank values go before the cut to one, so the first that has text is kept even when it isn't
  // the first on the page.
  for (auto& r : raw)
    if (!clean(r).empty()) out.push_back(std::move(r));
  if (!s.all && out.size() > 1) out.resize(1);
  return out;
}

// For the raw text "By Ann、Lee 等" with pre_re "By (.*)", split "、" and strip_last 等, the
// expression leaves "Ann、Lee 等", splitting gives "Ann" and "Lee ", and cleaning returns "Ann" and
// "Lee".
std::vector<std::string> step_run(const Step& s, const RulePage& page) {
  std::vector<std::string> out;
  const bool splitting = s.split || s.split_whitespace || s.split_words;
  for (const auto& raw : step_source(s, page)) {
    std::string text = raw;
    // pre_re prepares a text for splitting and has no effect on a step that doesn't split. Without
    // a match the whole raw text is given up, not split as it stands.
    if (s.pre_re && splitting) {
      auto re = regex_of(*s.pre_re);
      auto taken = re ? regex_take(*re, text) : std::nullopt;
      if (!taken) continue;
      text = *taken;
    }
    for (auto& piece : splitting ? split_pieces(s, text) : std::vector<std::string>{text}) {
      std::string v = clean(piece);
      if (s.re) {
        auto re = regex_of(*s.re);
        auto taken = re ? regex_take(*re, v) : std::nullopt;
        if (!taken) continue;
        v = clean(*taken);
      }
      if (v.empty()) continue;
      // Compared last, with the final text, so a drop entry must equal what re and cleaning leave,
      // not a part of it.
      if (s.drop && std::find(s.drop->begin(), s.drop->end(), v) != s.drop->end()) continue;
      out.push_back(std::move(v));
    }
  }
  return out;
}

// A section's element as Markdown, with the `remove` elements left out.
std::optional<std::string> section_take(const Step& s, const RulePage& page) {
  const meta::HtmlNode* el = nullptr;
  if (s.css && s.after_heading)
    el = after_heading_find(page, *s.after_heading, *s.css);
  else if (s.css)
    el = page.doc().first(*s.css);
  if (!el) {
    // A css step whose element is missing has failed; a step on another source has no element to
    // convert, so its first plain value becomes the section.
    if (s.css) return std::nullopt;
    auto v = step_run(s, page);
    if (v.empty()) return std::nullopt;
    return v.front();
  }
  std::string text = element_markdown(el, s.remove.value_or(std::vector<std::string>{}), s.lines);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (items::trim_ws(text).empty()) return std::nullopt;
  return text;
}

bool jsonld_has_type(const json& node, std::string_view type) {
  if (!node.is_object()) return false;
  auto it = node.find("@type");
  if (it == node.end()) return false;
  if (it->is_string()) return it->get<std::string>() == type;
  if (it->is_array())
    for (const auto& t : *it)
      if (t.is_string() && t.get<std::string>() == type) return true;
  return false;
}

}  // namespace

std::string element_markdown(const meta::HtmlNode* el, const std::vector<std::string>& remove, bool lines) {
  // Collected before rendering, because a selector is evaluated against the whole element whereas
  // the filter sees one node at a time.
  std::vector<const meta::HtmlNode*> removed;
  for (const auto& sel : remove)
    for (const auto* n : meta::html_select_in(el, sel)) removed.push_back(n);
  NodeFilter skip = [&](const meta::HtmlNode* n) {
    if (std::find(removed.begin(), removed.end(), n) != removed.end()) return true;
    auto t = meta::html_tag(n);
    return t == "script" || t == "style";
  };
  std::string md = pre_block_protect(html_inner(el, skip));
  if (!lines) return md;
  std::string joined;
  size_t at = 0;
  while (at <= md.size()) {
    size_t nl = md.find('\n', at);
    std::string line = clean(md.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (!line.empty()) joined += (joined.empty() ? "" : "\n") + line;
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return joined;
}

const std::vector<json>& RulePage::jsonld() const {
  // Parsed on first use and kept, since several steps, conditions and rules may ask for it. No
  // lock guards the first call, so a page belongs to one thread at a time.
  if (!jsonld_) jsonld_ = meta::html_jsonld_blocks(*tags_.doc);
  return *jsonld_;
}

std::variant<CompiledRulePtr, std::string> site_rule_compile(std::string_view name, std::string_view text,
                                                             bool user) {
  auto parsed = site_rule_parse(text);
  if (auto* e = std::get_if<std::string>(&parsed)) return *e;
  auto rule = std::make_shared<CompiledRule>();
  rule->rule = std::move(std::get<SiteRule>(parsed));
  rule->name = std::string(name);
  rule->user = user;
  auto problems = site_rule_validate(rule->rule, name, user, today_ymd());
  if (!problems.empty()) {
    std::string joined;
    for (const auto& p : problems) joined += (joined.empty() ? "" : "；") + p;
    return joined;
  }
  // Stays null without match.path, which site_rule_matches_url reads as any path.
  if (rule->rule.match.path) rule->path_re = regex_of(*rule->rule.match.path);
  return CompiledRulePtr(rule);
}

bool when_holds(const When& w, const RulePage& page) {
  switch (w.kind) {
    case When::AllOf:
      // With no children all_of is true and any_of false; validation has already refused such
      // empty lists in a compiled rule.
      return std::all_of(w.children.begin(), w.children.end(),
                         [&](const When& c) { return when_holds(c, page); });
    case When::AnyOf:
      return std::any_of(w.children.begin(), w.children.end(),
                         [&](const When& c) { return when_holds(c, page); });
    case When::CssExists:
      return page.doc().first(w.text) != nullptr;
    case When::MetaEquals: {
      auto values = meta::meta_values(page.tags(), items::ascii_lower(items::trim_ws(w.name)));
      return std::find(values.begin(), values.end(), w.value) != values.end();
    }
    case When::JsonldType:
      return std::any_of(page.jsonld().begin(), page.jsonld().end(),
                         [&](const json& n) { return jsonld_has_type(n, w.text); });
  }
  return false;
}

std::vector<std::string> site_field_steps_run(const std::vector<Step>& steps, const RulePage& page) {
  for (const auto& s : steps)
    if (auto v = step_run(s, page); !v.empty()) return v;
  return {};
}

std::variant<RuleItem, std::string> site_rule_run(const CompiledRule& compiled, const RulePage& page) {
  const SiteRule& r = compiled.rule;
  const auto& schema = schema::item_schema();
  RuleItem item;
  const Detect* chosen = nullptr;
  // The first entry that holds decides, and one without a condition always holds, so entries
  // behind it are out of reach.
  for (const auto& d : r.detect)
    if (!d.fallback && (!d.when || when_holds(*d.when, page))) {
      chosen = &d;
      break;
    }
  // Fallback entries wait for this second pass, whatever their place in the list, and their own
  // condition isn't consulted.
  if (!chosen)
    for (const auto& d : r.detect)
      if (d.fallback) {
        chosen = &d;
        break;
      }
  if (!chosen) return std::string("没有哪条 [[detect]] 对得上这一页");
  item.type = chosen->type;
  item.fallback = chosen->fallback;
  item.capture.type_name = chosen->type;
  item.capture.fallback = chosen->fallback;
  const schema::TypeDef* type = schema.find_type(item.type);
  if (!type) return fmt::format("类型 {} 不在总 schema 里", item.type);
  if (auto table = r.item.find(item.type); table != r.item.end()) {
    for (const auto& [fid, fdef] : table->second) {
      const schema::Field* f = schema.find_field(fid);
      if (!fdef.is_struct) {
        // The same first-step-wins search as site_field_steps_run, written out because the winning
        // step is needed for the people marks.
        for (const auto& s : fdef.steps) {
          auto v = step_run(s, page);
          if (v.empty()) continue;
          if (s.people && f && f->value.tag == schema::ValueKind::Name) {
            item.capture.people.insert(fid);
            if (!(s.split || s.split_whitespace || s.split_words)) item.capture.people_several.insert(fid);
          }
          item.capture.fields[fid] = std::move(v);
          break;
        }
        continue;
      }
      const schema::StructDef* sd = f ? schema.find_struct(f->value.struct_id) : nullptr;
      std::map<std::string, std::string> members;
      // Set by steps alone. A price with a fixed currency but no raw text on the page is therefore
      // not stored, instead of becoming a struct of fixed values only.
      bool taken = false;
      for (const auto& [mid, ms] : fdef.members) {
        if (const auto* steps = std::get_if<std::vector<Step>>(&ms)) {
          auto v = site_field_steps_run(*steps, page);
          if (!v.empty()) {
            members[mid] = v.front();
            taken = true;
          }
        } else if (sd) {
          auto m = std::find_if(sd->members.begin(), sd->members.end(),
                                [&, &mid = mid](const auto& x) { return x.id == mid; });
          if (m == sd->members.end()) continue;
          // The literal is read by the kind the schema gives this member; blank and unreadable
          // ones are skipped. Integers are turned back into text, as members are kept as strings.
          auto tv = typed_value_from_literal(ms, m->value);
          if (tv.state != TypedValue::Value) continue;
          if (auto* i = std::get_if<int64_t>(&tv.value))
            members[mid] = std::to_string(*i);
          else
            members[mid] = std::get<std::string>(tv.value);
        }
      }
      if (taken) item.capture.structs[fid] = std::move(members);
    }
  }
  for (const auto& sec : r.sections) {
    for (const auto& s : sec.from) {
      auto text = section_take(s, page);
      if (!text) continue;
      item.sections[sec.key] = *text;
      // Runs after the item table, so a section's text replaces what the steps found for the same
      // field.
      if (sec.field) item.capture.fields[*sec.field] = {*text};
      break;
    }
  }
  std::vector<std::string> hard;
  for (const auto& f : type->fields)
    if (f.level == schema::Level::Hard) hard.push_back(f.id);
  // One hard field is enough. Fields filled from a section count, as they are already stored here;
  // structs don't, because only capture.fields is searched.
  if (!hard.empty() && std::none_of(hard.begin(), hard.end(),
                                    [&](const auto& id) { return item.capture.fields.count(id) > 0; })) {
    std::string names;
    for (const auto& h : hard) names += (names.empty() ? "" : " 或 ") + h;
    return fmt::format("没取到 {}", names);
  }
  return item;
}

bool site_rule_matches_url(const CompiledRule& rule, const items::UrlParts& url) {
  if (url.host.empty()) return false;
  bool host =
      std::any_of(rule.rule.match.hosts.begin(), rule.rule.match.hosts.end(), [&](const std::string& h) {
        return !items::host_norm(h).empty() && items::host_on_domain(url.host, h);
      });
  if (!host) return false;
  return !rule.path_re || re2::RE2::PartialMatch(url.path, *rule.path_re);
}

std::string_view rule_outcome_name(RuleOutcome o) {
  // Indexed by the enum's number, so the names must stand in the order of RuleOutcome's values.
  static constexpr std::string_view kNames[] = {"not_matched", "no_item", "produced", "aborted"};
  return kNames[static_cast<size_t>(o)];
}

ApplyResult site_rule_apply(const std::vector<CompiledRulePtr>& rules, const meta::PageMetaTags& tags,
                            const items::UrlParts& url) {
  ApplyResult out;
  RulePage page(tags);
  for (const auto& rule : rules) {
    if (!site_rule_matches_url(*rule, url)) {
      out.tried.emplace_back(rule->rule.id, RuleOutcome::NotMatched);
      continue;
    }
    std::variant<RuleItem, std::string> got;
    // A rule that throws is noted as aborted and the next gets its turn. reasons has entries only
    // for aborted and no_item rules, so its indexes don't follow those of tried.
    try {
      got = site_rule_run(*rule, page);
    } catch (const std::exception& e) {
      out.tried.emplace_back(rule->rule.id, RuleOutcome::Aborted);
      out.reasons.push_back(e.what());
      continue;
    }
    if (auto* why = std::get_if<std::string>(&got)) {
      out.tried.emplace_back(rule->rule.id, RuleOutcome::NoItem);
      out.reasons.push_back(*why);
      continue;
    }
    auto& item = std::get<RuleItem>(got);
    out.tried.emplace_back(rule->rule.id, RuleOutcome::Produced);
    out.locked = rule->rule.id;
    out.detected_type = item.type;
    out.fallback = item.fallback;
    out.fields = item.capture.fields;
    // Flattens structs next to plain fields, so member raw of price becomes "price.raw";
    // run.capture keeps them nested.
    for (const auto& [fid, members] : item.capture.structs)
      for (const auto& [mid, v] : members) out.fields[fid + "." + mid] = {v};
    out.sections = item.sections;
    out.run.capture = item.capture;
    out.run.rule.id = rule->rule.id;
    for (const auto& [fid, policy] : rule->rule.merge)
      if (policy == "site_only") out.run.rule.site_only.push_back(fid);
    out.run.rule.rule_first = true;
    break;
  }
  return out;
}

namespace {
class PlainAdapter : public meta::SiteAdapter {
 public:
  std::string_view name() const override { return "readability"; }
};
}  // namespace

AssembledItem site_item_assemble(const meta::PageMetaTags& tags, const items::UrlParts& url,
                                 const ApplyResult& applied) {
  AssembledItem out;
  // Field values enter through applied.run, which holds the winning rule's capture, or stays as
  // default-made when no rule won. Sections bypass the extraction and are copied as they are.
  out.meta = meta::embedded_meta_extract(tags, url, PlainAdapter(), applied.run);
  out.sections = applied.sections;
  return out;
}

namespace {
json object_of(const std::map<std::string, records::JsonBox>& members) {
  json out = json::object();
  for (const auto& [k, v] : members) out[k] = *v;
  return out;
}
}  // namespace

json assembled_item_json(const AssembledItem& item) {
  json j = json::object();
  j["type"] = item.meta.item_type ? json(*item.meta.item_type) : json(nullptr);
  j["csl"] = object_of(item.meta.csl);
  j["ids"] = *item.meta.ids;
  j["ext"] = object_of(item.meta.ext);
  j["sections"] = json(item.sections);
  return j;
}

namespace {
std::string pad2(int v) { return fmt::format("{:02}", v); }

std::vector<std::string> texts_of(const json& v, schema::CslClass cls) {
  std::vector<std::string> out;
  if (cls == schema::CslClass::Date && v.is_object()) {
    auto dp = v.find("date-parts");
    // [[2025, 1, 2]] gives "2025-01-02" and [[2025, 1]] gives "2025-01". A part may also be a text
    // holding a number. Once date-parts has this shape, raw and literal aren't looked at.
    if (dp != v.end() && dp->is_array() && !dp->empty() && (*dp)[0].is_array()) {
      const auto& parts = (*dp)[0];
      std::string t;
      for (size_t i = 0; i < parts.size() && i < 3; ++i) {
        int n = parts[i].is_number() ? parts[i].get<int>() : std::atoi(parts[i].get<std::string>().c_str());
        t += i == 0 ? std::to_string(n) : "-" + pad2(n);
      }
      if (!t.empty()) out.push_back(t);
      return out;
    }
    if (auto raw = v.find("raw"); raw != v.end() && raw->is_string()) out.push_back(raw->get<std::string>());
    if (auto lit = v.find("literal"); lit != v.end() && lit->is_string())
      out.push_back(lit->get<std::string>());
    return out;
  }
  if (v.is_array()) {
    for (const auto& e : v)
      for (auto& t : texts_of(e, cls)) out.push_back(std::move(t));
    return out;
  }
  if (v.is_object()) {
    if (auto lit = v.find("literal"); lit != v.end() && lit->is_string()) {
      out.push_back(lit->get<std::string>());
      return out;
    }
    std::string family = v.value("family", ""), given = v.value("given", "");
    if (!family.empty() || !given.empty()) {
      // A family name that begins with a non-ASCII byte goes first without a blank, 张 and 三 giving
      // "张三"; otherwise it goes last, as in "Ann Smith".
      const bool cjk = !family.empty() && static_cast<unsigned char>(family[0]) >= 0x80;
      out.push_back(cjk ? family + given : (given.empty() ? family : given + " " + family));
      return out;
    }
    out.push_back(v.dump());
    return out;
  }
  if (v.is_string())
    out.push_back(v.get<std::string>());
  else if (!v.is_null())
    out.push_back(v.dump());
  return out;
}
}  // namespace

std::vector<std::string> assembled_field_texts(const AssembledItem& item, std::string_view field_id) {
  const auto& m = item.meta;
  if (field_id == "type")
    return m.item_type ? std::vector<std::string>{*m.item_type} : std::vector<std::string>{};
  // Identifiers are looked up in ids under lower-case names, not in csl, so DOI and ISBN need
  // branches of their own.
  if (field_id == "DOI") {
    if (auto it = m.ids->find("doi"); it != m.ids->end()) return texts_of(*it, schema::CslClass::Standard);
    return {};
  }
  if (field_id == "ISBN") {
    if (auto it = m.ids->find("isbn"); it != m.ids->end()) return texts_of(*it, schema::CslClass::Standard);
    return {};
  }
  const schema::Field* f = schema::item_schema_find_field(field_id);
  std::string key = f && f->csl ? *f->csl : std::string(field_id);
  if (auto it = m.csl.find(key); it != m.csl.end()) {
    auto cls = schema::csl_variable_class(key);
    if (f && f->value.tag == schema::ValueKind::Date) cls = schema::CslClass::Date;
    return texts_of(*it->second, cls);
  }
  if (auto it = m.ext.find(std::string(field_id)); it != m.ext.end())
    return texts_of(*it->second, schema::CslClass::Standard);
  return {};
}

// ---- The rule set ----

const std::vector<CompiledRulePtr>& builtin_site_rules() {
  // Compiled once, on the first call, which C++ makes thread-safe for a static local. A built-in
  // that fails to parse or validate is left out without a message.
  static const std::vector<CompiledRulePtr> rules = [] {
    std::vector<CompiledRulePtr> out;
    for (const auto& [id, text] : builtin_rule_table()) {
      auto c = site_rule_compile(id, text, false);
      if (auto* r = std::get_if<CompiledRulePtr>(&c)) out.push_back(*r);
    }
    return out;
  }();
  return rules;
}

std::optional<std::string> builtin_rule_label(std::string_view id) {
  for (const auto& r : builtin_site_rules())
    if (r->rule.id == id) return r->rule.label;
  return std::nullopt;
}

std::vector<CompiledRulePtr> site_rules_for_url(const items::UrlParts& url) {
  std::vector<CompiledRulePtr> user;
  // Read anew on each call, so an edited user rule counts from the next call on. Unreadable,
  // format 1 and invalid ones are passed over.
  auto [files, problems] = siterules_folder_list();
  for (const auto& path : files) {
    auto text = rule_file_read(path);
    if (!text.text) continue;
    const std::string& body = *text.text;
    if (!rule_is_format2(body)) continue;
    auto c = site_rule_compile(file_stem_text(path), body, true);
    if (auto* r = std::get_if<CompiledRulePtr>(&c)) user.push_back(*r);
  }
  std::vector<CompiledRulePtr> all;
  // A user rule replaces the built-in with the same id even when its own hosts don't fit this
  // address, because matching comes later. One that failed to compile replaces nothing.
  for (const auto& b : builtin_site_rules())
    if (std::none_of(user.begin(), user.end(), [&](const auto& u) { return u->rule.id == b->rule.id; }))
      all.push_back(b);
  all.insert(all.end(), user.begin(), user.end());
  std::vector<CompiledRulePtr> out;
  for (const auto& r : all)
    if (site_rule_matches_url(*r, url)) out.push_back(r);
  // Lower numbers go first. The sort is stable, so with equal priority built-ins stay ahead of
  // user rules and each group keeps its order.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a->rule.priority < b->rule.priority; });
  return out;
}

bool site_rule_takes_body(const items::UrlParts& url) {
  // Looks at what the rules declare, without running them, so true doesn't promise that a body
  // will be found on the page.
  for (const auto& r : site_rules_for_url(url))
    for (const auto& section : r->rule.sections)
      if (section.key == "body") return true;
  return false;
}

}  // namespace varo::siterule
