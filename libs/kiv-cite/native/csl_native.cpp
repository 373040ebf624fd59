// The compiled CSL processor. It walks the style once per item, building the
// HTML citeproc-js builds (the same wrapper markers around names and dates,
// the same links for URLs and DOIs, the same entry divisions), and throws
// `Decline` wherever citeproc-js would do something it does not reproduce:
// rich text inside field values, punctuation meeting punctuation, name
// particles, date ranges, disambiguation rules other than the ones followed
// below and the like. Bibliographies are sorted and citations disambiguated
// as citeproc-js does it, step for step. A decline is cheap: nothing is
// half-written, and the caller runs citeproc-js instead.
#include "libs/kiv-cite/native/csl_native.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <set>
#include <unordered_map>

#include "libs/kiv-cite/text_util.h"
#include "libs/textkit/utf8.h"

namespace kiv::cite::native {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

struct Decline {
  std::string reason;
};

[[noreturn]] void decline(std::string why) { throw Decline{std::move(why)}; }

// ---- the parsed style ----------------------------------------------------

struct Node {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<Node> kids;
  std::string text;  // for terms

  const std::string* attr(std::string_view n) const {
    for (const auto& [k, v] : attrs)
      if (k == n) return &v;
    return nullptr;
  }
  std::string get(std::string_view n, const char* def = "") const {
    const std::string* v = attr(n);
    return v ? *v : std::string(def);
  }
};

const std::set<std::string, std::less<>> kNameOptions = {"and",
                                                         "delimiter-precedes-et-al",
                                                         "delimiter-precedes-last",
                                                         "et-al-min",
                                                         "et-al-use-first",
                                                         "et-al-use-last",
                                                         "initialize",
                                                         "initialize-with",
                                                         "name-as-sort-order",
                                                         "sort-separator",
                                                         "name-form",
                                                         "name-delimiter",
                                                         "names-delimiter"};

const std::set<std::string, std::less<>> kFormatting = {"font-style", "font-weight", "vertical-align",
                                                        "font-variant", "text-decoration"};

// Attributes each element may carry; anything else is not covered.
const std::map<std::string, std::set<std::string, std::less<>>, std::less<>>& allowed_attrs() {
  static const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> m = {
      {"text",
       {"variable", "macro", "term", "value", "form", "plural", "prefix", "suffix", "quotes", "strip-periods",
        "text-case"}},
      {"number", {"variable", "form", "prefix", "suffix"}},
      {"names", {"variable", "delimiter", "prefix", "suffix"}},
      {"name",
       {"and", "delimiter", "delimiter-precedes-et-al", "delimiter-precedes-last", "et-al-min",
        "et-al-use-first", "et-al-use-last", "form", "initialize", "initialize-with", "name-as-sort-order",
        "sort-separator"}},
      {"label", {"variable", "form", "plural", "prefix", "suffix", "strip-periods", "text-case"}},
      {"substitute", {}},
      {"et-al", {"term"}},
      {"date", {"variable", "form", "date-parts", "delimiter", "prefix", "suffix"}},
      {"date-part", {"name", "form", "prefix", "suffix", "range-delimiter"}},
      {"group", {"delimiter", "prefix", "suffix"}},
      {"choose", {}},
      {"if", {"type", "variable", "is-numeric", "is-uncertain-date", "locator", "disambiguate", "match"}},
      {"else-if",
       {"type", "variable", "is-numeric", "is-uncertain-date", "locator", "disambiguate", "match"}},
      {"else", {}},
      {"layout", {"delimiter", "prefix", "suffix"}},
  };
  return m;
}

// The elements whose formatting attributes are rendered here.
bool formatting_allowed(std::string_view tag) {
  return tag == "text" || tag == "number" || tag == "group" || tag == "layout" || tag == "label" ||
         tag == "date-part" || tag == "et-al";
}

void check_formatting(const std::string& k, const std::string& v) {
  if (k == "font-style" && v == "italic") return;
  if (k == "font-weight" && v == "bold") return;
  if (k == "vertical-align" && (v == "sup" || v == "sub")) return;
  if (k == "font-variant" && v == "normal") return;
  if (k == "text-decoration" && v == "none") return;
  decline("formatting " + k + "=" + v);
}

bool text_plain(std::string_view s, bool affix = false);

Node read_node(const pugi::xml_node& x) {
  Node n;
  n.tag = x.name();
  for (auto a : x.attributes()) n.attrs.emplace_back(a.name(), a.value());
  if (n.tag == "term" || n.tag == "single" || n.tag == "multiple") n.text = x.text().as_string();
  for (auto c : x.children())
    if (c.type() == pugi::node_element) n.kids.push_back(read_node(c));
  return n;
}

// Checks a rendering element and its children against what is covered.
void check_rendering(const Node& n) {
  const auto& table = allowed_attrs();
  auto t = table.find(n.tag);
  if (t == table.end()) decline("element " + n.tag);
  for (const auto& [k, v] : n.attrs) {
    if (kFormatting.count(k)) {
      if (!formatting_allowed(n.tag)) decline("formatting on " + n.tag);
      check_formatting(k, v);
      continue;
    }
    if (!t->second.count(k)) decline("attribute " + n.tag + "@" + k);
    if ((k == "prefix" || k == "suffix" || k == "delimiter" || k == "sort-separator" ||
         k == "initialize-with") &&
        !text_plain(v, true))
      decline("affix text");
    if (k == "strip-periods" && v == "true") decline(k);
    if (k == "text-case" && v != "capitalize-first" && v != "lowercase" && v != "uppercase" && v != "title")
      decline("text-case " + v);
    if (k == "form" && n.tag == "number" && v != "numeric" && v != "ordinal") decline("number form " + v);
    if (k == "form" && n.tag == "name" && v != "long" && v != "short") decline("name form " + v);
    if (k == "and" && v != "text" && v != "symbol") decline("and=" + v);
    if (k == "initialize" && v != "true") decline("initialize=" + v);
  }
  if (n.tag == "date") {
    if (!n.attr("variable")) decline("date without variable");
    if (n.attr("form") ? !n.kids.empty() : n.kids.empty()) decline("localized date with its own parts");
    std::string f = n.get("form", "text");
    if (f != "text" && f != "numeric") decline("date form " + f);
  }
  for (const auto& c : n.kids) {
    if (n.tag == "name" && c.tag == "name-part") decline("name-part");
    check_rendering(c);
  }
}

struct TermText {
  std::string single, multiple;
};
using TermTable = std::unordered_map<std::string, TermText>;  // "name\nform" -> texts

bool ordinal_term(std::string_view name) {
  return name == "ordinal" || (name.size() == 10 && name.rfind("ordinal-", 0) == 0);
}

// A locale that defines any ordinal suffix replaces all of those it falls
// back on ("ordinal" alone in Chinese: no English "nd" after a 2).
void replace_ordinals(TermTable& into) {
  for (auto it = into.begin(); it != into.end();)
    if (ordinal_term(std::string_view(it->first).substr(0, it->first.find('\n'))))
      it = into.erase(it);
    else
      ++it;
}

// Returns whether the locale had gendered ordinal suffixes (not rendered
// here: ordinals are then declined).
bool read_terms(const pugi::xml_node& locale, TermTable& into) {
  bool gendered = false, ordinals = false;
  for (auto terms : locale.children("terms"))
    for (auto t : terms.children("term"))
      if (ordinal_term(t.attribute("name").value())) ordinals = true;
  if (ordinals) replace_ordinals(into);
  for (auto terms : locale.children("terms"))
    for (auto t : terms.children("term")) {
      if (t.attribute("gender") || t.attribute("gender-form")) {
        if (std::string_view(t.attribute("name").value()).find("ordinal") != std::string_view::npos)
          gendered = true;
        continue;
      }
      std::string key = std::string(t.attribute("name").value()) + "\n" +
                        (t.attribute("form") ? t.attribute("form").value() : "long");
      TermText tt;
      if (t.child("single")) {
        tt.single = t.child("single").text().as_string();
        tt.multiple = t.child("multiple").text().as_string();
      } else {
        tt.single = tt.multiple = t.text().as_string();
      }
      into[key] = std::move(tt);
    }
  return gendered;
}

struct DatePart {
  std::string name, form, prefix, suffix;
};

struct Locale {
  TermTable terms;
  bool gendered_ordinals = false;
  bool punctuation_in_quote = false;
  std::map<std::string, std::vector<DatePart>> dates;  // "text", "numeric"
  std::string page_range_delimiter = "\xE2\x80\x93";
  const TermText* find(const std::string& name, std::string form) const {
    for (;;) {
      auto it = terms.find(name + "\n" + form);
      if (it != terms.end()) return &it->second;
      if (form == "verb-short")
        form = "verb";
      else if (form == "symbol")
        form = "short";
      else if (form != "long")
        form = "long";
      else
        return nullptr;
    }
  }
  std::string term(const std::string& name, const std::string& form, bool plural) const {
    const TermText* t = find(name, form);
    if (!t) return {};
    const std::string& s = plural ? t->multiple : t->single;
    if (!text_plain(s)) decline("term " + name);
    return s;
  }
};

struct Style {
  Node root;
  std::map<std::string, const Node*, std::less<>> macros;
  const Node* citation = nullptr;
  const Node* bibliography = nullptr;
  const Node* cit_layout = nullptr;
  const Node* bib_layout = nullptr;
  std::vector<const Node*> locales;  // the style's own <locale> elements
  std::string default_locale;
  bool page_expanded = false;
  bool second_field = false;
  bool bib_sorted = false;
  bool disambiguates = false;
  std::vector<const Node*> bib_keys;  // the bibliography's sort keys
  // Disambiguation of citations, as the citation element asks for it.
  bool add_names = false, add_givenname = false, add_year_suffix = false;
  std::string givenname_rule;
  bool disambiguate_condition = false;  // a choose tests disambiguate
  bool year_suffix_variable = false;    // the style places the year suffix itself

  std::mutex mu;
  std::map<std::string, std::shared_ptr<const Locale>> locale_cache;
};

std::shared_ptr<Style> parse_style(const std::string& text) {
  pugi::xml_document doc;
  if (!doc.load_string(text.c_str())) decline("style does not parse");
  pugi::xml_node s = doc.document_element();
  if (std::string_view(s.name()) != "style") decline("no style element");
  auto st = std::make_shared<Style>();
  st->root = read_node(s);
  for (const auto& [k, v] : st->root.attrs) {
    if (k == "class") {
      // Note styles differ only by positions, which are declined.
      if (v != "in-text" && v != "note") decline("class " + v);
    } else if (k == "page-range-format") {
      if (v != "expanded") decline("page-range-format " + v);
      st->page_expanded = true;
    } else if (k == "default-locale") {
      st->default_locale = v;
    } else if (k == "version" || k == "xmlns" || k == "demote-non-dropping-particle" ||
               kNameOptions.count(k)) {
      // Particles are declined per name, so the demotion rule never applies.
    } else {
      decline("style@" + k);
    }
  }
  for (const auto& c : st->root.kids) {
    if (c.tag == "info") continue;
    if (c.tag == "locale") {
      for (const auto& lk : c.kids)
        if (lk.tag != "terms" && lk.tag != "style-options" && lk.tag != "date")
          decline("style locale " + lk.tag);
      st->locales.push_back(&c);
    } else if (c.tag == "macro") {
      for (const auto& k : c.kids) check_rendering(k);
      st->macros[c.get("name")] = &c;
    } else if (c.tag == "citation" || c.tag == "bibliography") {
      for (const auto& [k, v] : c.attrs) {
        if (kNameOptions.count(k)) continue;
        if (c.tag == "citation" && (k == "collapse" || k == "after-collapse-delimiter" ||
                                    k == "cite-group-delimiter" || k == "near-note-distance"))
          continue;
        if (c.tag == "citation" &&
            (k == "disambiguate-add-year-suffix" || k == "disambiguate-add-names" ||
             k == "disambiguate-add-givenname" || k == "givenname-disambiguation-rule")) {
          // Taken only where no two citations read the same (checked per
          // request), and without citations where names could be widened.
          if (v == "true" || k == "givenname-disambiguation-rule") st->disambiguates = true;
          if (k == "disambiguate-add-year-suffix") st->add_year_suffix = v == "true";
          if (k == "disambiguate-add-names") st->add_names = v == "true";
          if (k == "disambiguate-add-givenname") st->add_givenname = v == "true";
          if (k == "givenname-disambiguation-rule") st->givenname_rule = v;
          continue;
        }
        if (c.tag == "bibliography" && (k == "entry-spacing" || k == "line-spacing" ||
                                        k == "hanging-indent" || (k == "second-field-align" && v == "flush")))
          continue;
        decline(c.tag + "@" + k);
      }
      for (const auto& k : c.kids) {
        if (k.tag == "sort") {
          // A citation of one item is not sorted; a citation-number key
          // leaves the bibliography in citation order too.
          // Sorting is not reproduced: taken only for lists of one entry.
          if (c.tag == "bibliography") {
            st->bib_sorted = true;
            for (const auto& key : k.kids) {
              if (key.tag != "key") decline("sort " + key.tag);
              for (const auto& [ak, av] : key.attrs)
                if (!(ak == "macro" || ak == "variable" ||
                      (ak == "sort" && (av == "ascending" || av == "descending"))))
                  decline("bibliography sort key@" + ak);
              if (!key.attr("macro") == !key.attr("variable")) decline("sort key form");
              st->bib_keys.push_back(&key);
            }
            // Ascending citation numbers keep the citation order.
            if (std::all_of(st->bib_keys.begin(), st->bib_keys.end(), [](const Node* key) {
                  return key->get("variable") == "citation-number" && key->get("sort") != "descending";
                })) {
              st->bib_sorted = false;
              st->bib_keys.clear();
            }
          }
          continue;
        }
        if (k.tag != "layout") decline(c.tag + " " + k.tag);
        check_rendering(k);
        (c.tag == "citation" ? st->cit_layout : st->bib_layout) = &k;
      }
      (c.tag == "citation" ? st->citation : st->bibliography) = &c;
      if (c.tag == "bibliography") st->second_field = c.attr("second-field-align") != nullptr;
    } else {
      decline("style " + c.tag);
    }
  }
  if (!st->cit_layout) decline("no citation layout");
  if (st->bib_layout) {
    for (const auto& k : kFormatting)
      if (st->bib_layout->attr(k)) decline("bibliography layout formatting");
    if (st->bib_layout->attr("prefix") || st->bib_layout->attr("suffix") ||
        (st->second_field && st->bib_layout->attr("delimiter")))
      decline("bibliography layout affixes");
  }
  // Every macro a style calls must exist.
  std::vector<const Node*> todo = {&st->root};
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    if (n->tag == "text" || n->tag == "key")
      if (const std::string* m = n->attr("macro"))
        if (!st->macros.count(*m)) decline("missing macro " + *m);
    if ((n->tag == "if" || n->tag == "else-if") && n->attr("disambiguate")) st->disambiguate_condition = true;
    if (n->tag == "text" && n->get("variable") == "year-suffix") st->year_suffix_variable = true;
    for (const auto& k : n->kids) todo.push_back(&k);
  }
  return st;
}

std::string read_file(const fs::path& p) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return {};
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// The locale file a tag names: "zh" stands for "zh-CN" and so on, as in
// citeproc-js.
std::string locale_file_tag(const std::string& tag) {
  if (tag.find('-') != std::string::npos) return tag;
  static const std::map<std::string, std::string> primary = {
      {"zh", "zh-CN"}, {"en", "en-US"}, {"de", "de-DE"}, {"fr", "fr-FR"}, {"ja", "ja-JP"}, {"es", "es-ES"}};
  auto p = primary.find(tag);
  if (p == primary.end()) decline("locale " + tag);
  return p->second;
}

bool tag_ok(const std::string& tag) {
  if (tag.empty() || tag.size() > 16) return false;
  for (char c : tag)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return true;
}

void locale_file_terms(const fs::path& dir, const std::string& tag, TermTable& into,
                       std::map<std::string, std::vector<DatePart>>* dates = nullptr,
                       bool* gendered_out = nullptr, bool* piq_out = nullptr) {
  if (!tag_ok(tag)) decline("locale tag");
  std::string text = read_file(dir / ("locales-" + tag + ".xml"));
  if (text.empty()) decline("no locale file " + tag);
  pugi::xml_document doc;
  if (!doc.load_string(text.c_str())) decline("locale file does not parse");
  bool gendered = read_terms(doc.document_element(), into);
  if (gendered && gendered_out) *gendered_out = true;
  if (piq_out)
    if (auto so = doc.document_element().child("style-options"))
      if (auto a = so.attribute("punctuation-in-quote")) *piq_out = std::string_view(a.value()) == "true";
  if (dates)
    for (auto d : doc.document_element().children("date")) {
      std::vector<DatePart> parts;
      for (auto p : d.children("date-part")) {
        for (auto a : p.attributes()) {
          std::string_view an = a.name();
          if (an != "name" && an != "form" && an != "prefix" && an != "suffix" && an != "range-delimiter")
            decline("locale date-part attribute");
        }
        parts.push_back(DatePart{p.attribute("name").value(), p.attribute("form").value(),
                                 p.attribute("prefix").value(), p.attribute("suffix").value()});
      }
      if (d.attribute("delimiter")) decline("locale date delimiter");
      (*dates)[d.attribute("form").value()] = std::move(parts);
    }
}

std::shared_ptr<const Locale> style_locale(Style& st, const std::string& tag, const fs::path& dir) {
  std::lock_guard lock(st.mu);
  if (auto it = st.locale_cache.find(tag); it != st.locale_cache.end()) return it->second;
  auto loc = std::make_shared<Locale>();
  locale_file_terms(dir, "en-US", loc->terms, &loc->dates, &loc->gendered_ordinals,
                    &loc->punctuation_in_quote);
  std::string file = locale_file_tag(tag);
  if (file != "en-US")
    locale_file_terms(dir, file, loc->terms, &loc->dates, &loc->gendered_ordinals,
                      &loc->punctuation_in_quote);
  // The style's own terms: those for no language, then the language, then
  // the exact tag.
  std::string lang = tag.substr(0, tag.find('-'));
  for (int pass = 0; pass < 3; ++pass)
    for (const Node* l : st.locales) {
      std::string lt = l->get("xml:lang");
      bool take = pass == 0 ? lt.empty() : pass == 1 ? (lt == lang && lt != tag) : (lt == tag);
      if (!take) continue;
      for (const auto& terms : l->kids) {
        if (terms.tag == "style-options") {
          if (const std::string* v = terms.attr("punctuation-in-quote"))
            loc->punctuation_in_quote = *v == "true";
          continue;
        }
        if (terms.tag == "date") {
          // The style's own localized date forms replace the file's.
          if (terms.attr("delimiter")) decline("locale date delimiter");
          std::vector<DatePart> parts;
          for (const auto& dp : terms.kids) {
            for (const auto& [k, v] : dp.attrs)
              if (k != "name" && k != "form" && k != "prefix" && k != "suffix" && k != "range-delimiter")
                decline("locale date-part attribute");
            parts.push_back(DatePart{dp.get("name"), dp.get("form"), dp.get("prefix"), dp.get("suffix")});
          }
          loc->dates[terms.get("form")] = std::move(parts);
          continue;
        }
        if (terms.tag != "terms") continue;
        for (const auto& t : terms.kids)
          if (t.tag == "term" && ordinal_term(t.get("name"))) {
            replace_ordinals(loc->terms);
            break;
          }
        for (const auto& t : terms.kids) {
          if (t.tag == "term" && (t.attr("gender") || t.attr("gender-form")) &&
              t.get("name").find("ordinal") != std::string::npos)
            loc->gendered_ordinals = true;
          if (t.tag != "term" || t.attr("gender") || t.attr("gender-form")) continue;
          TermText tt;
          tt.single = tt.multiple = t.text;
          for (const auto& sm : t.kids) (sm.tag == "single" ? tt.single : tt.multiple) = sm.text;
          loc->terms[t.get("name") + "\n" + t.get("form", "long")] = std::move(tt);
        }
      }
    }
  if (const TermText* d = loc->find("page-range-delimiter", "long")) loc->page_range_delimiter = d->single;
  st.locale_cache[tag] = loc;
  return loc;
}

// ---- text checks ------------------------------------------------------------

// Text that citeproc-js passes through unchanged: no markup or entity
// characters, no quotes (it makes them typographic), no doubled, leading or
// trailing white space, no control characters.
bool text_plain(std::string_view s, bool affix) {
  bool prev_space = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    char32_t c = detail::next_cp(s, i);
    switch (c) {
      case '&':
        if (affix) break;  // written as "&#38;"
        return false;
      case '<':
      case '>':
      case '"':
      case '\'':
      case '`':
      case '\\':
      case 0x2018:
      case 0x2019:
      case 0x201C:
      case 0x201D:
      case 0x00AB:
      case 0x00BB:
      case 0x2039:
      case 0x203A:
      case 0x201E:
      case 0x00A0:
      case 0x202F:
      case 0x2009:
      case 0x00AD:
      case 0xFFFD:
        return false;
      default:
        break;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xE000 && c <= 0xF8FF)) return false;
    // Superscript letters and digits come out as <sup> markup.
    if (c == 0xAA || c == 0xBA || c == 0xB2 || c == 0xB3 || c == 0xB9 || (c >= 0x2070 && c <= 0x209F) ||
        (c >= 0x02B0 && c <= 0x02FF) || (c >= 0x1D2C && c <= 0x1DBF))
      return false;
    bool space = c == ' ';
    if (space && (prev_space || (!affix && (at == 0 || i == s.size())))) return false;
    if (!space && u_isUWhiteSpace(static_cast<UChar32>(c))) return false;
    prev_space = space;
  }
  return true;
}

// A field's text as citeproc-js prints it, plain and as HTML: "&", and "<"
// or ">" standing apart, are escaped, and an apostrophe after a letter
// becomes the typographic one ("What’s", "Readers’"). None when the text
// holds what citeproc-js would read as markup or quotes.
struct ItemText {
  std::string plain, html;
};

char32_t first_cp(std::string_view s);

std::optional<ItemText> item_text(std::string_view s) {
  ItemText t;
  std::string probe;  // the text with the handled characters masked
  char32_t prev = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    char32_t c = detail::next_cp(s, i);
    char32_t next = i < s.size() ? first_cp(s.substr(i)) : 0;
    if (c == '&') {
      t.plain += "&";
      t.html += "&#38;";
      probe += 'x';
    } else if (c == '<' || c == '>') {
      if (c == '<' ? next != ' ' : prev != ' ') return std::nullopt;
      t.plain += static_cast<char>(c);
      t.html += c == '<' ? "&#60;" : "&#62;";
      probe += 'x';
    } else if (c == '\'') {
      if (!u_isalpha(static_cast<UChar32>(prev))) return std::nullopt;
      t.plain += "\xE2\x80\x99";
      t.html += "\xE2\x80\x99";
      probe += 'x';
    } else {
      t.plain.append(s.substr(at, i - at));
      t.html.append(s.substr(at, i - at));
      probe.append(s.substr(at, i - at));
    }
    prev = c;
  }
  if (!text_plain(probe)) return std::nullopt;
  return t;
}

bool is_punct(char32_t c) {
  switch (c) {
    case '.':
    case ',':
    case ';':
    case ':':
    case '!':
    case '?':
    case 0x3002:
    case 0xFF0C:
    case 0xFF1B:
    case 0xFF1A:
    case 0xFF01:
    case 0xFF1F:
    case 0x3001:
      return true;
    default:
      return false;
  }
}

char32_t first_cp(std::string_view s) {
  std::size_t i = 0;
  return s.empty() ? 0 : detail::next_cp(s, i);
}

char32_t last_cp(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t k = s.size() - 1;
  k = textkit::utf8_char_start(s, k);
  return detail::next_cp(s, k);
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// ---- output pieces ------------------------------------------------------------

constexpr std::string_view kOpen = "\xEE\x80\xB0";   // U+E030
constexpr std::string_view kMid = "\xEE\x80\xB1";    // U+E031
constexpr std::string_view kClose = "\xEE\x80\xB2";  // U+E032

struct Out {
  std::string html, plain;
  bool called = false;  // a variable was asked for
  bool got = false;     // and one gave text
  // Ends in a closing quote that takes a following comma or period in
  // (the locale's punctuation-in-quote).
  bool quote_end = false;
  bool empty() const { return plain.empty(); }
};

// Appends a literal (affix, delimiter) at a join. citeproc-js folds a period
// meeting a period; other meetings of punctuation or spaces it treats in ways
// not reproduced here.
void add_literal(Out& acc, std::string_view lit) {
  if (lit.empty()) return;
  if (acc.quote_end && (lit[0] == ',' || lit[0] == '.')) {
    // The comma or period goes inside the closing quote, past nothing but
    // closing tags and markers.
    static const std::string close = "\xE2\x80\x9D";
    std::size_t q = acc.html.rfind(close);
    std::size_t pq = acc.plain.rfind(close);
    if (q == std::string::npos || pq == std::string::npos || pq + close.size() != acc.plain.size())
      decline("quote position");
    for (std::size_t i = q + close.size(); i < acc.html.size();) {
      if (acc.html.compare(i, kClose.size(), kClose) == 0) {
        i += kClose.size();
      } else if (acc.html[i] == '<' && acc.html.find('>', i) != std::string::npos) {
        i = acc.html.find('>', i) + 1;
      } else {
        decline("quote position");
      }
    }
    char32_t before = last_cp(acc.plain.substr(0, pq));
    if (is_punct(before)) decline("punctuation inside the quote");
    acc.html.insert(q, 1, lit[0]);
    acc.plain.insert(pq, 1, lit[0]);
    lit.remove_prefix(1);
    acc.quote_end = false;
    if (lit.empty()) return;
  }
  acc.quote_end = false;
  if (!acc.plain.empty()) {
    char32_t l = last_cp(acc.plain), r = first_cp(lit);
    if (is_punct(l) && is_punct(r) && !(l == '.' && (r == ',' || r == ';'))) {
      if (l != '.' || r != '.')
        decline("punctuation meets punctuation: " +
                acc.plain.substr(acc.plain.size() > 12 ? acc.plain.size() - 12 : 0) + "|" + std::string(lit));
      // The earlier period goes ("et al." before ". "), past the markers
      // that close names and dates.
      std::size_t end = acc.html.size();
      while (end >= kClose.size() && acc.html.compare(end - kClose.size(), kClose.size(), kClose) == 0)
        end -= kClose.size();
      if (end == 0 || acc.html[end - 1] != '.') decline("period inside markup");
      acc.html.erase(end - 1, 1);
      acc.plain.pop_back();
    } else if (is_punct(l) && l == '.' && (r == ',' || r == ';')) {
      // Both stay, the period moved out past the markers ("et al.," ).
      std::size_t end = acc.html.size();
      while (end >= kClose.size() && acc.html.compare(end - kClose.size(), kClose.size(), kClose) == 0)
        end -= kClose.size();
      if (end == 0 || acc.html[end - 1] != '.') decline("period inside markup");
      if (end != acc.html.size()) {
        acc.html.erase(end - 1, 1);
        acc.html += '.';
      }
    } else if (l == ' ' && r == ' ') {
      lit.remove_prefix(1);  // one space where two meet
    }
  }
  if (lit.find('&') != std::string_view::npos)
    acc.html += detail::replace_all(std::string(lit), "&", "&#38;");
  else
    acc.html += lit;
  acc.plain += lit;
}

void add_piece(Out& acc, const Out& piece) {
  const Out* pp = &piece;
  Out moved;
  if (acc.quote_end && !piece.plain.empty() && (piece.plain[0] == ',' || piece.plain[0] == '.')) {
    // A piece that opens with a comma or period gives it to the quote
    // before it, past its own opening tags and markers.
    moved = piece;
    std::size_t i = 0;
    while (i < moved.html.size()) {
      if (moved.html[i] == '<' && moved.html.find('>', i) != std::string::npos)
        i = moved.html.find('>', i) + 1;
      else if (moved.html.compare(i, kOpen.size(), kOpen) == 0 &&
               moved.html.find(kMid, i) != std::string::npos)
        i = moved.html.find(kMid, i) + kMid.size();
      else
        break;
    }
    if (i >= moved.html.size() || moved.html[i] != moved.plain[0]) decline("punctuation after a quote");
    char ch = moved.plain[0];
    moved.html.erase(i, 1);
    moved.plain.erase(0, 1);
    add_literal(acc, std::string(1, ch));
    pp = &moved;
  }
  const Out& p = *pp;
  if (!acc.plain.empty() && !p.plain.empty()) {
    char32_t l = last_cp(acc.plain), r = first_cp(p.plain);
    if ((is_punct(l) && is_punct(r)) || (l == ' ' && r == ' '))
      decline("punctuation meets punctuation: " +
              acc.plain.substr(acc.plain.size() > 12 ? acc.plain.size() - 12 : 0) + "|" +
              p.plain.substr(0, 12));
  }
  acc.html += p.html;
  acc.plain += p.plain;
  acc.called |= p.called;
  acc.got |= p.got;
  acc.quote_end = p.quote_end;
}

// ---- items --------------------------------------------------------------------

struct Person {
  std::string family, given, literal;
};

struct Item {
  const json* j = nullptr;
  std::string id, type;
  std::size_t number = 0;  // citation number
};

const std::set<std::string, std::less<>> kNumberVars = {"volume",
                                                        "issue",
                                                        "number",
                                                        "edition",
                                                        "page",
                                                        "chapter-number",
                                                        "collection-number",
                                                        "number-of-pages",
                                                        "number-of-volumes",
                                                        "page-first",
                                                        "part-number",
                                                        "printing-number",
                                                        "supplement-number",
                                                        "citation-number",
                                                        "locator"};

bool latin_letters(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = detail::next_cp(s, i);
    if (c == ' ' || c == '-' || c == 0x2019) continue;
    UErrorCode e = U_ZERO_ERROR;
    UScriptCode sc = uscript_getScript(static_cast<UChar32>(c), &e);
    if (U_FAILURE(e) || !u_isalpha(static_cast<UChar32>(c))) return false;
    if (sc != USCRIPT_LATIN && sc != USCRIPT_GREEK && sc != USCRIPT_CYRILLIC) return false;
  }
  return true;
}

// Given names citeproc-js reads the plain way: capitalised words, no
// particles, initials or hyphens.
bool given_plain(std::string_view g) {
  std::size_t i = 0;
  bool word_start = true;
  while (i < g.size()) {
    char32_t c = detail::next_cp(g, i);
    if (c == ' ') {
      word_start = true;
      continue;
    }
    if (c == '-' || c == '.') return false;
    if (word_start) {
      if (!u_isupper(static_cast<UChar32>(c))) return false;
    } else if (u_isupper(static_cast<UChar32>(c))) {
      return false;
    }
    word_start = false;
  }
  return true;
}

std::vector<Person> persons(const json& v) {
  std::vector<Person> out;
  for (const auto& n : v) {
    if (!n.is_object()) decline("name is not an object");
    Person p;
    for (auto it = n.begin(); it != n.end(); ++it) {
      if (!it->is_string()) decline("name part is not text");
      std::string s = it->get<std::string>();
      // An apostrophe in a family name or a literal is the typographic one,
      // an ampersand is escaped with the names; other marks are left to
      // citeproc-js.
      if (it.key() != "given" && s.find_first_of("'&") != std::string::npos &&
          s.find_first_of("<>") == std::string::npos) {
        auto t = item_text(s);
        if (!t) decline("name text");
        s = t->plain;
      } else if (!text_plain(s)) {
        decline("name text");
      }
      if (it.key() == "family")
        p.family = s;
      else if (it.key() == "given")
        p.given = s;
      else if (it.key() == "literal")
        p.literal = s;
      else
        decline("name part " + it.key());
    }
    if (!p.literal.empty()) {
      if (!p.family.empty() || !p.given.empty()) decline("literal with parts");
    } else {
      if (p.family.empty()) decline("name without family");
      if (p.family.find(' ') != std::string::npos || !u_isupper(static_cast<UChar32>(first_cp(p.family))))
        decline("family name with particles");
      if (p.family.find(',') != std::string::npos || p.given.find(',') != std::string::npos)
        decline("comma in name");
      if (!latin_letters(p.family) || !latin_letters(p.given)) decline("name script");
      if (!given_plain(p.given)) decline("given name form");
    }
    out.push_back(std::move(p));
  }
  return out;
}

// ---- rendering ----------------------------------------------------------------

struct Ctx {
  Ctx(const Style& s, const Locale& l, const Item& i, const Node* sec, const Request& q)
      : st(s), loc(l), item(i), section(sec), markers(q.markers), links(q.links) {}
  const Style& st;
  const Locale& loc;
  const Item& item;
  const Node* section;  // citation or bibliography
  bool markers, links;
  std::set<std::string> suppressed;
  std::vector<std::string> rendered;  // variables that gave text, in order
  int depth = 0;
  int macro_depth = 0;                // macros open around the current node
  std::vector<std::string> fmt_open;  // formatting open around the current node
  // A sort key: names in sort order without connectives or labels, dates as
  // sortable digits, no formatting.
  bool sort = false;
  // A disambiguation trial: this many names shown (0: the style's count),
  // and the first name with its initials.
  std::size_t dis_names = 0;
  bool first_initials = false;
  // A citation after disambiguation: the names it settled on (0: the
  // style's count).
  std::size_t final_names = 0;
  std::string year_suffix;
  bool year_suffix_done = false;
  // What the rendered names were, for disambiguation: the number of name
  // lists, and of the first one its first name, its length and how many
  // names showed.
  int namesets = 0;
  bool first_short = false;
  Person first_name;
  std::size_t names_total = 0, names_shown = 0;
};

std::string name_option(const Ctx& c, const Node& name, std::string_view key, const char* def) {
  if (const std::string* v = name.attr(key)) return *v;
  std::string inherited(key);
  if (key == "form") inherited = "name-form";
  if (key == "delimiter") inherited = "name-delimiter";
  if (const std::string* v = c.section->attr(inherited)) return *v;
  if (const std::string* v = c.st.root.attr(inherited)) return *v;
  return def;
}

// A variable's value; conditions see substituted variables too (`all`).
const json* field(const Ctx& c, const std::string& var, bool all = false) {
  if (!all && c.suppressed.count(var)) return nullptr;
  auto it = c.item.j->find(var);
  if (it == c.item.j->end()) return nullptr;
  if (it->is_string() && it->get_ref<const std::string&>().empty()) return nullptr;
  if (it->is_array() && it->empty()) return nullptr;
  if (it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> field_text(const Ctx& c, const std::string& var) {
  if (var == "citation-number" && c.sort) decline("citation number in a sort key");
  if (var == "citation-number") return std::to_string(c.item.number);
  if (var == "page-first" && field(c, "page", true)) decline("page-first from page");
  const json* v = field(c, var);
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number_integer()) return std::to_string(v->get<long long>());
  decline("variable " + var + " is not text");
}

Out render(Ctx& c, const Node& n);

bool condition(Ctx& c, const Node& n);

// The chosen branch of a choose stands in its place: the enclosing
// delimiter goes between the branch's elements too.
void render_into(Ctx& c, const std::vector<Node>& kids, const std::string& delim, Out& acc) {
  for (const auto& k : kids) {
    if (k.tag == "choose") {
      for (const auto& br : k.kids)
        if (br.tag == "else" || condition(c, br)) {
          render_into(c, br.kids, delim, acc);
          break;
        }
      continue;
    }
    Out p = render(c, k);
    acc.called |= p.called;
    acc.got |= p.got;
    if (p.empty()) continue;
    if (!acc.empty()) add_literal(acc, delim);
    add_piece(acc, p);
  }
}

Out render_children(Ctx& c, const std::vector<Node>& kids, const std::string& delim) {
  Out acc;
  render_into(c, kids, delim, acc);
  return acc;
}

const char* fmt_tag(const std::string& k, const std::string& v) {
  if (k == "font-style") return "i";
  if (k == "font-weight") return "b";
  if (k == "vertical-align") return v == "sup" ? "sup" : "sub";
  return nullptr;
}

// Formatting, then affixes outside it.
Out decorate(const Ctx& c, const Node& n, Out body, bool affixes = true, bool formatting = true) {
  if (body.empty()) return body;
  if (c.sort) formatting = false;
  for (const auto& [k, v] : n.attrs) {
    const char* t = kFormatting.count(k) && formatting ? fmt_tag(k, v) : nullptr;
    if (!t) continue;
    // The node's own formatting is on the stack too; a second one is an
    // ancestor's, which citeproc-js flips.
    if (std::count(c.fmt_open.begin(), c.fmt_open.end(), t) > 1) decline("nested formatting");
    body.html = std::string("<") + t + ">" + body.html + "</" + t + ">";
  }
  if (!affixes) return body;
  Out out;
  out.called = body.called;
  out.got = body.got;
  if (affixes) add_literal(out, n.get("prefix"));
  add_piece(out, body);
  add_literal(out, n.get("suffix"));
  return out;
}

// Formatting is rendered innermost-first by decorate(); children see what
// their ancestors opened, to decline the flip-flops of nested formatting.
struct FmtScope {
  Ctx& c;
  std::size_t n = 0;
  FmtScope(Ctx& ctx, const Node& node) : c(ctx) {
    for (const auto& [k, v] : node.attrs)
      if (kFormatting.count(k))
        if (const char* t = fmt_tag(k, v)) {
          c.fmt_open.push_back(t);
          ++n;
        }
  }
  ~FmtScope() { c.fmt_open.resize(c.fmt_open.size() - n); }
};

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t e = s.find(' ', b);
    if (e == std::string::npos) e = s.size();
    if (e > b) out.push_back(s.substr(b, e - b));
    b = e + 1;
  }
  return out;
}

// Maps the letters of a piece's text, outside tags and marker heads, through
// `fn(code point, index among letters)`.
template <class F>
void map_letters(Out& o, F fn) {
  auto run = [&](const std::string& in, bool html) {
    std::string out;
    std::size_t letter = 0;
    for (std::size_t i = 0; i < in.size();) {
      if (html && in[i] == '<') {
        std::size_t e = in.find('>', i);
        out.append(in, i, e + 1 - i);
        i = e + 1;
        continue;
      }
      if (html && in.compare(i, kOpen.size(), kOpen) == 0) {
        std::size_t e = in.find(kMid, i) + kMid.size();
        out.append(in, i, e - i);
        i = e;
        continue;
      }
      char32_t c = detail::next_cp(in, i);
      if (u_isalpha(static_cast<UChar32>(c))) c = fn(c, letter++);
      detail::append_cp(out, c);
    }
    return out;
  };
  o.html = run(o.html, true);
  o.plain = run(o.plain, false);
}

const std::set<std::string, std::less<>> kStopWords = {
    "a",  "an", "and",  "as", "at",   "but", "by",  "down", "for", "from", "in",  "into", "nor",
    "of", "on", "onto", "or", "over", "so",  "the", "till", "to",  "up",   "via", "with", "yet"};

// Whether title case leaves a text as it is: every word capitalised but
// stop words after the first, no letters after the first capital changed.
bool already_title_case(const std::string& text) {
  if (text.find_first_of(":-/.?!()[]") != std::string::npos) return false;
  auto ws = [&] {
    std::vector<std::string> out;
    std::size_t b = 0;
    while (b <= text.size()) {
      std::size_t e = text.find(' ', b);
      if (e == std::string::npos) e = text.size();
      out.push_back(text.substr(b, e - b));
      b = e + 1;
    }
    return out;
  }();
  for (std::size_t i = 0; i < ws.size(); ++i) {
    if (ws[i].empty()) return false;
    char32_t f = first_cp(ws[i]);
    if (!u_isalpha(static_cast<UChar32>(f))) {
      if (!all_digits(ws[i])) return false;
      continue;
    }
    bool stop = kStopWords.count(ws[i]) > 0;
    if (u_isupper(static_cast<UChar32>(f))) {
      if (stop || (i > 0 && kStopWords.count(detail::ascii_lower(ws[i])))) return false;
      continue;
    }
    if (!stop || i == 0 || i + 1 == ws.size()) return false;
  }
  return true;
}

void apply_case(const Ctx& c, const Node& n, Out& o, bool item_text) {
  const std::string* tc = n.attr("text-case");
  if (!tc || o.empty()) return;
  if (*tc == "lowercase" || *tc == "uppercase") {
    // Case mapping follows the item's language (Turkish dotted i).
    if (const json* lang = field(c, "language", true))
      if (!lang->is_string() ||
          (lang->get<std::string>().rfind("en", 0) != 0 && lang->get<std::string>().rfind("zh", 0) != 0))
        decline("case mapping in another language");
  }
  if (*tc == "lowercase") {
    map_letters(o, [](char32_t ch, std::size_t) {
      return static_cast<char32_t>(u_tolower(static_cast<UChar32>(ch)));
    });
  } else if (*tc == "uppercase") {
    map_letters(o, [](char32_t ch, std::size_t) {
      return static_cast<char32_t>(u_toupper(static_cast<UChar32>(ch)));
    });
  } else if (*tc == "capitalize-first") {
    char32_t f = first_cp(o.plain);
    if (!u_isalpha(static_cast<UChar32>(f))) {
      if (item_text && f < 0x80) decline("capitalize-first after a sign");
      return;
    }
    if (u_isupper(static_cast<UChar32>(f))) return;
    if (item_text) {
      // A word like "eBook" keeps its case in citeproc-js.
      std::size_t sp = o.plain.find(' ');
      std::string w = o.plain.substr(0, sp);
      for (std::size_t i = 0; i < w.size();)
        if (u_isupper(static_cast<UChar32>(detail::next_cp(w, i)))) decline("mixed-case first word");
    }
    map_letters(o, [](char32_t ch, std::size_t k) {
      return k == 0 ? static_cast<char32_t>(u_toupper(static_cast<UChar32>(ch))) : ch;
    });
  } else if (*tc == "title") {
    if (item_text) {
      // Title case leaves text in other scripts alone; for Latin text only
      // the case where it changes nothing is taken.
      bool latin = false;
      for (std::size_t i = 0; i < o.plain.size();) {
        char32_t ch = detail::next_cp(o.plain, i);
        if (ch < 0x250 && u_isalpha(static_cast<UChar32>(ch))) latin = true;
      }
      if (latin && !already_title_case(o.plain)) decline("title case changes the text");
      return;
    }
    // Terms: each word capitalised, stop words after the first left.
    std::vector<std::size_t> starts;
    bool at_start = true;
    std::size_t letter = 0;
    for (std::size_t i = 0; i < o.plain.size();) {
      char32_t ch = detail::next_cp(o.plain, i);
      if (ch == ' ') {
        at_start = true;
        continue;
      }
      if (u_isalpha(static_cast<UChar32>(ch))) {
        if (at_start) starts.push_back(letter);
        at_start = false;
        ++letter;
      } else if (at_start && ch != '(' && ch != '[') {
        at_start = false;
      }
    }
    auto ws = words(o.plain);
    for (std::size_t i = 1; i < ws.size(); ++i)
      if (kStopWords.count(ws[i])) decline("stop word in a term");
    map_letters(o, [&](char32_t ch, std::size_t k) {
      return std::find(starts.begin(), starts.end(), k) != starts.end()
                 ? static_cast<char32_t>(u_toupper(static_cast<UChar32>(ch)))
                 : ch;
    });
  }
}

Out literal_out(const std::string& s) {
  Out o;
  o.html = o.plain = s;
  return o;
}

std::string expand_page(const Ctx& c, const std::string& page) {
  std::size_t dash = page.find('-');
  if (dash == std::string::npos) {
    if (!all_digits(page)) decline("page form");
    return page;
  }
  std::string a = page.substr(0, dash), b = page.substr(dash + 1);
  if (!all_digits(a) || !all_digits(b) || a[0] == '0' || b[0] == '0') decline("page form");
  if (!c.st.page_expanded) decline("page range format");
  if (b.size() < a.size()) b = a.substr(0, a.size() - b.size()) + b;
  if (std::stol(b) <= std::stol(a)) decline("page range order");
  return a + c.loc.page_range_delimiter + b;
}

Out render_variable_text(Ctx& c, const std::string& var) {
  Out o;
  // Year suffixes come from disambiguation; an empty one does not suppress
  // its group.
  if (var == "year-suffix") {
    if (c.year_suffix.empty()) return o;
    o.plain = o.html = c.year_suffix;
    o.called = o.got = true;
    return o;
  }
  o.called = true;
  auto v = field_text(c, var);
  if (!v) return o;
  if (var == "page") {
    o.plain = o.html = expand_page(c, *v);
  } else if (kNumberVars.count(var)) {
    // Whole numbers, and texts with no range or list in them ("第 3 卷",
    // "2nd ed."), print as they are.
    if (!all_digits(*v) && (!text_plain(*v) || v->find_first_of("-,&") != std::string::npos ||
                            v->find("\xE2\x80\x93") != std::string::npos))
      decline("number variable " + var + " with a range or list");
    o.plain = o.html = *v;
  } else if (var == "URL") {
    if (!text_plain(*v) || (v->rfind("http://", 0) != 0 && v->rfind("https://", 0) != 0) ||
        v->find(' ') != std::string::npos)
      decline("URL form");
    o.plain = *v;
    o.html = c.links ? "<a href=\"" + *v + "\">" + *v + "</a>" : *v;
  } else if (var == "DOI") {
    if (!text_plain(*v) || v->rfind("10.", 0) != 0 || v->find(' ') != std::string::npos) decline("DOI form");
    o.plain = *v;
    o.html = c.links ? "<a href=\"https://doi.org/" + *v + "\">" + *v + "</a>" : *v;
  } else if (var == "title" || var == "container-title" || var == "collection-title" ||
             var == "volume-title" || var == "publisher" || var == "publisher-place" ||
             var == "event-place" || var == "genre" || var == "medium" || var == "archive" ||
             var == "archive_location" || var == "event-title" || var == "original-title" ||
             var == "original-publisher" || var == "original-publisher-place" || var == "authority" ||
             var == "version" || var == "note" || var == "ISBN" || var == "ISSN" || var == "status" ||
             var == "source") {
    auto t = item_text(*v);
    if (!t) decline("text of " + var);
    o.plain = std::move(t->plain);
    o.html = std::move(t->html);
  } else {
    decline("variable " + var);
  }
  c.rendered.push_back(var);
  o.got = true;
  return o;
}

bool item_numeric(const Ctx& c, const std::string& var) {
  const json* v = field(c, var, true);
  if (!v) return false;
  if (v->is_number_integer()) return true;
  if (!v->is_string()) decline("is-numeric on " + var);
  const std::string& s = v->get_ref<const std::string&>();
  if (all_digits(s)) return true;
  if (s.find_first_of("0123456789") == std::string::npos) return false;
  // Digits among words or Chinese characters ("2nd ed.", "第2版") are text.
  for (unsigned char ch : s)
    if (ch == ' ' || ch >= 0x80) return false;
  decline("is-numeric on mixed text");
}

bool condition(Ctx& c, const Node& n) {
  std::string match = n.get("match", "all");
  if (match != "all" && match != "any" && match != "none") decline("match " + match);
  std::vector<bool> tests;
  for (const auto& [k, v] : n.attrs) {
    if (k == "match") continue;
    for (const auto& w : words(v)) {
      if (k == "type")
        tests.push_back(c.item.type == w);
      else if (k == "variable")
        tests.push_back(w == "citation-number" || field(c, w, true) != nullptr);
      else if (k == "is-numeric")
        tests.push_back(item_numeric(c, w));
      else if (k == "is-uncertain-date") {
        const json* d = field(c, w);
        if (d && (!d->is_object() || d->contains("circa"))) decline("uncertain date");
        tests.push_back(false);
      } else if (k == "locator")
        tests.push_back(false);  // no citation here carries a locator
      else
        decline("condition " + k);
    }
  }
  if (match == "any") return std::any_of(tests.begin(), tests.end(), [](bool b) { return b; });
  if (match == "none") return std::none_of(tests.begin(), tests.end(), [](bool b) { return b; });
  return std::all_of(tests.begin(), tests.end(), [](bool b) { return b; });
}

std::string initials(const std::string& given, const std::string& with) {
  std::string out;
  for (const auto& w : words(given)) {
    std::size_t i = 0;
    detail::append_cp(out, detail::next_cp(w, i));
    out += with;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string person_text(const Ctx& c, const Node& name, const Person& p, std::size_t index) {
  if (!p.literal.empty()) return p.literal;
  std::string form = name_option(c, name, "form", "long");
  if (c.sort) {
    // Family first, whatever the element's order; the separator is a space.
    if (form != "long") decline("short names in a sort key");
    if (p.given.empty()) return p.family;
    std::string given = p.given;
    if (name.attr("initialize-with") || c.section->attr("initialize-with") ||
        c.st.root.attr("initialize-with"))
      given = initials(given, name_option(c, name, "initialize-with", ""));
    return p.family + " " + given;
  }
  if (form == "short" && index == 0 && c.first_initials && !p.given.empty()) {
    if (!(name.attr("initialize-with") || c.section->attr("initialize-with") ||
          c.st.root.attr("initialize-with")))
      decline("initials without initialize-with");
    return initials(p.given, name_option(c, name, "initialize-with", "")) + " " + p.family;
  }
  if (form == "short" || p.given.empty()) return p.family;
  std::string given = p.given;
  if (name.attr("initialize-with") || c.section->attr("initialize-with") || c.st.root.attr("initialize-with"))
    given = initials(given, name_option(c, name, "initialize-with", ""));
  std::string order = name_option(c, name, "name-as-sort-order", "");
  bool inverted = order == "all" || (order == "first" && index == 0);
  if (inverted) return p.family + name_option(c, name, "sort-separator", ", ") + given;
  return given + " " + p.family;
}

bool person_inverted(const Ctx& c, const Node& name, const Person& p, std::size_t index) {
  if (!p.literal.empty() || p.given.empty()) return false;
  std::string order = name_option(c, name, "name-as-sort-order", "");
  return order == "all" || (order == "first" && index == 0);
}

long option_number(const std::string& s) {
  if (s.empty()) return 0;
  if (!all_digits(s)) decline("name option number");
  return std::stol(s);
}

// The names joined; `etal_at` receives where the et-al term stands in the
// text (npos when none), for its own formatting.
std::string name_list(Ctx& c, const Node& name, const std::vector<Person>& ps, const Node* etal_node,
                      std::size_t& etal_at, std::size_t& etal_len) {
  etal_at = std::string::npos;
  etal_len = 0;
  std::string delim = name_option(c, name, "delimiter", ", ");
  long min = option_number(name_option(c, name, "et-al-min", ""));
  long first = option_number(name_option(c, name, "et-al-use-first", ""));
  bool use_last = name_option(c, name, "et-al-use-last", "false") == "true";
  std::size_t shown = ps.size();
  bool etal =
      min > 0 && first > 0 && static_cast<long>(ps.size()) >= min && first < static_cast<long>(ps.size());
  if (etal) shown = static_cast<std::size_t>(first);
  if (min > 0 && first == 0) decline("et-al-use-first 0");
  if (c.dis_names > 0) {
    if (use_last) decline("et-al-use-last in disambiguation");
    etal = c.dis_names < ps.size();
    shown = etal ? c.dis_names : ps.size();
  }
  // A citation shows more names than the style's first few where they were
  // needed, all of them where the list is too short for et al.
  if (c.final_names > 0 && first > 0 && c.final_names > static_cast<std::size_t>(first)) {
    if (use_last) decline("et-al-use-last in disambiguation");
    if (static_cast<long>(ps.size()) < min) {
      etal = false;
      shown = ps.size();
    } else {
      etal = c.final_names < ps.size();
      shown = etal ? c.final_names : ps.size();
    }
  }
  if (c.sort && etal) {
    // A sort key takes the first names without the et-al term.
    if (use_last) decline("et-al-use-last in a sort key");
    etal = false;
  }
  if (c.namesets == 1) c.names_shown = shown;
  std::string and_term;
  std::string and_opt = name_option(c, name, "and", "");
  if (and_opt == "text") and_term = c.loc.term("and", "long", false);
  if (and_opt == "symbol") and_term = "&";
  if (c.sort) and_term.clear();
  std::string dpl = name_option(c, name, "delimiter-precedes-last", "contextual");
  std::string dpe = name_option(c, name, "delimiter-precedes-et-al", "contextual");
  std::string out;
  for (std::size_t i = 0; i < shown; ++i) {
    std::string t = person_text(c, name, ps[i], i);
    if (i > 0) {
      bool last = i + 1 == shown && !etal && !and_term.empty();
      if (!last) {
        out += delim;
      } else {
        bool always = dpl == "always";
        if (always && shown == 2 && !ps[0].literal.empty()) {
          // Two names: no delimiter after a name in Chinese characters; a
          // Latin literal first is not reproduced.
          if (latin_letters(ps[0].literal)) decline("two names after a literal");
          always = false;
        }
        bool d = always || (dpl == "contextual" && shown >= 3) ||
                 (dpl == "after-inverted-name" && person_inverted(c, name, ps[i - 1], i - 1));
        if (dpl != "always" && dpl != "never" && dpl != "contextual" && dpl != "after-inverted-name")
          decline("delimiter-precedes-last " + dpl);
        // A connective in Chinese characters stands without spaces.
        UErrorCode e = U_ZERO_ERROR;
        bool han = uscript_getScript(static_cast<UChar32>(first_cp(and_term)), &e) == USCRIPT_HAN;
        // (A trial only compares citations: any fixed text will do.)
        if (han && d && c.dis_names == 0) decline("delimiter before a Chinese connective");
        out += d ? delim : han ? "" : " ";
        out += and_term + (han ? "" : " ");
      }
    }
    out += t;
  }
  if (etal) {
    if (use_last && ps.size() >= shown + 2) {
      out += delim + "\xE2\x80\xA6 " + person_text(c, name, ps.back(), ps.size() - 1);
    } else {
      std::string term_name = etal_node ? etal_node->get("term", "et-al") : std::string("et-al");
      if (term_name != "et-al" && term_name != "and others") decline("et-al term " + term_name);
      std::string term = c.loc.term(term_name, "long", false);
      if (!term.empty()) {
        bool d = dpe == "always" || (dpe == "contextual" && shown >= 2) ||
                 (dpe == "after-inverted-name" && person_inverted(c, name, ps[shown - 1], shown - 1));
        if (dpe != "always" && dpe != "never" && dpe != "contextual" && dpe != "after-inverted-name")
          decline("delimiter-precedes-et-al " + dpe);
        // A term in Chinese characters follows the last name directly.
        UErrorCode e = U_ZERO_ERROR;
        bool han = uscript_getScript(static_cast<UChar32>(first_cp(term)), &e) == USCRIPT_HAN;
        out += d ? delim : std::string(han ? "" : " ");
        etal_at = out.size();
        etal_len = term.size();
        out += term;
      }
    }
  }
  return out;
}

// Brackets a rendered names or date variable with the markers; closing
// punctuation goes outside them, as citeproc-js moves it.
void wrap_marker(std::string& html, const std::string& head) {
  char tail = 0;
  if (!html.empty() && std::string_view(".,;:!?").find(html.back()) != std::string_view::npos) {
    tail = html.back();
    html.pop_back();
  }
  html = std::string(kOpen) + head + std::string(kMid) + html + std::string(kClose);
  if (tail) html += tail;
}

// A names element inside a substitute that has no children of its own
// borrows the outer element's, and its marker too (`marker` off): the outer
// marker then wraps what it gives. One with children of its own is marked
// inside the outer marker.
Out render_names(Ctx& c, const Node& n, const Node* inherit_name, const Node* inherit_label,
                 bool marker = true) {
  Out o;
  o.called = true;
  const Node* name = inherit_name;
  const Node* label = inherit_label;
  const Node* subst = nullptr;
  const Node* etal_node = nullptr;
  bool label_first = false;
  for (const auto& k : n.kids) {
    if (k.tag == "et-al") {
      etal_node = &k;
    } else if (k.tag == "name") {
      name = &k;
    } else if (k.tag == "label") {
      label = &k;
      label_first = name == nullptr;
    } else if (k.tag == "substitute") {
      subst = &k;
    } else {
      decline("names child " + k.tag);
    }
  }
  static const Node kDefaultName{"name", {}, {}, {}};
  if (!name) name = &kDefaultName;
  std::vector<std::string> vars = words(n.get("variable"));
  std::string marker_vars;
  for (const auto& v : vars) marker_vars += (marker_vars.empty() ? "" : ",") + v;
  auto wrap = [&](Out& o) {
    if (!c.markers || !marker) return;
    // citeproc-js moves closing punctuation out of the markers of names
    // rendered through a macro; outside one ("et al." in a group) it is
    // not reproduced here.
    if (c.macro_depth == 0 && !o.html.empty() &&
        std::string_view(".,;:!?").find(o.html.back()) != std::string_view::npos)
      decline("punctuation closing names outside a macro");
    wrap_marker(o.html, "N" + marker_vars);
  };
  std::vector<std::pair<std::string, const json*>> present;
  for (const auto& v : vars)
    if (const json* f = field(c, v)) {
      if (!f->is_array()) decline("names variable " + v + " is not a list");
      present.emplace_back(v, f);
    }
  if (present.size() > 1) decline("several names variables at once");
  if (present.empty()) {
    if (!subst) return o;
    for (const auto& s : subst->kids) {
      if (s.tag == "text" && (s.attr("term") || s.attr("value"))) decline("term or value in substitute");
      std::size_t mark = c.rendered.size();
      Out p = s.tag == "names" ? render_names(c, s, name, label, !s.kids.empty()) : render(c, s);
      if (!p.empty()) {
        for (std::size_t i = mark; i < c.rendered.size(); ++i) c.suppressed.insert(c.rendered[i]);
        Out dec = decorate(c, n, p);
        wrap(dec);
        return dec;
      }
    }
    return o;
  }
  const auto& [var, list] = present.front();
  auto ps = persons(*list);
  if (++c.namesets == 1 && !ps.empty()) {
    c.first_name = ps.front();
    c.names_total = ps.size();
    c.first_short = name_option(c, *name, "form", "long") == "short";
  }
  std::size_t etal_at = 0, etal_len = 0;
  std::string body = name_list(c, *name, ps, etal_node, etal_at, etal_len);
  for (const auto& [k, v] : name->attrs)
    if (k == "prefix" || k == "suffix") decline("name affixes");
  Out label_out;
  if (label && !c.sort) {
    std::string t = c.loc.term(var, label->get("form", "long"), ps.size() > 1);
    if (!t.empty()) {
      label_out = literal_out(t);
      apply_case(c, *label, label_out, false);
      FmtScope scope(c, *label);
      label_out = decorate(c, *label, label_out);
    }
  }
  Out inner;
  if (label_first) add_piece(inner, label_out);
  Out names;
  names.plain = body;
  auto esc = [](const std::string& t) { return detail::replace_all(t, "&", "&#38;"); };
  if (etal_at != std::string::npos && etal_node) {
    FmtScope scope(c, *etal_node);
    Out term = decorate(c, *etal_node, literal_out(body.substr(etal_at, etal_len)), false);
    names.html = esc(body.substr(0, etal_at)) + term.html + esc(body.substr(etal_at + etal_len));
  } else {
    names.html = esc(body);
  }
  add_piece(inner, names);
  if (!label_first) add_piece(inner, label_out);
  inner.called = inner.got = true;
  Out dec = decorate(c, n, inner);
  c.rendered.push_back(var);
  Out res = dec;
  wrap(res);
  return res;
}

int part_number(const json& v) {
  if (v.is_number_integer()) return static_cast<int>(v.get<long long>());
  if (v.is_string() && all_digits(v.get_ref<const std::string&>())) return std::stoi(v.get<std::string>());
  decline("date part");
}

Out render_date(Ctx& c, const Node& n) {
  Out o;
  o.called = true;
  std::string var = n.get("variable");
  const json* d = field(c, var);
  if (!d) return o;
  if (!d->is_object()) decline("date is not an object");
  for (auto it = d->begin(); it != d->end(); ++it)
    if (it.key() != "date-parts") decline("date " + it.key());
  auto dpi = d->find("date-parts");
  if (dpi == d->end()) decline("date without parts");
  const json& dp = *dpi;
  if (!dp.is_array() || dp.size() != 1 || !dp[0].is_array() || dp[0].empty() || dp[0].size() > 3)
    decline("date-parts form");
  int y = part_number(dp[0][0]);
  int m = dp[0].size() > 1 ? part_number(dp[0][1]) : 0;
  int day = dp[0].size() > 2 ? part_number(dp[0][2]) : 0;
  if (y < 1000 || y > 9999 || m < 0 || m > 12 || day < 0 || day > 31 || (m == 0 && day > 0))
    decline("date range of values");
  if (c.sort) {
    // Sortable digits: year, month and day of the start, then of an end
    // (none here), each year behind a sign digit.
    if (n.attr("prefix") || n.attr("suffix")) decline("affixes on a date in a sort key");
    // The parts the element shows, those of the key.
    bool has_month = true, has_day = true;
    if (n.kids.empty()) {
      std::string which = n.get("date-parts", "year-month-day");
      has_month = which != "year";
      has_day = which == "year-month-day";
    } else {
      has_month = has_day = false;
      for (const auto& part : n.kids) {
        has_month |= part.get("name") == "month";
        has_day |= part.get("name") == "day";
      }
    }
    if (!has_month) m = 0;
    if (!has_day) day = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "1%04d%02d%02d100000000", y, m, day);
    Out k;
    k.plain = k.html = buf;
    k.called = k.got = true;
    return k;
  }
  Out acc;
  std::string delim = n.get("delimiter");
  std::vector<Node> localized;
  if (const std::string* form = n.attr("form")) {
    auto f = c.loc.dates.find(*form);
    if (f == c.loc.dates.end()) decline("no locale date " + *form);
    std::string which = n.get("date-parts", "year-month-day");
    if (which != "year-month-day" && which != "year-month" && which != "year") decline("date-parts " + which);
    for (const auto& dp : f->second) {
      if (dp.name == "day" && which != "year-month-day") continue;
      if (dp.name == "month" && which == "year") continue;
      Node part{"date-part", {{"name", dp.name}}, {}, {}};
      if (!dp.form.empty()) part.attrs.emplace_back("form", dp.form);
      if (!dp.prefix.empty()) part.attrs.emplace_back("prefix", dp.prefix);
      if (!dp.suffix.empty()) part.attrs.emplace_back("suffix", dp.suffix);
      localized.push_back(std::move(part));
    }
  }
  for (const auto& part : n.attr("form") ? localized : n.kids) {
    if (part.tag != "date-part") decline("date child " + part.tag);
    std::string pn = part.get("name"), form = part.get("form");
    std::string t;
    char buf[16];
    if (pn == "year") {
      if (form == "" || form == "long")
        t = std::to_string(y);
      else if (form == "short") {
        std::snprintf(buf, sizeof buf, "%02d", y % 100);
        t = buf;
      } else
        decline("year form " + form);
      // A style that does not place the year suffix itself gets it after
      // the first year a citation or entry shows.
      if (!c.st.year_suffix_variable && !c.year_suffix.empty() && !c.year_suffix_done) {
        for (const auto& [k, v] : part.attrs)
          if (k != "name" && k != "form") decline("year suffix on a decorated year");
        t += c.year_suffix;
        c.year_suffix_done = true;
      }
    } else if (pn == "month") {
      if (!m) continue;
      if (form == "numeric")
        t = std::to_string(m);
      else if (form == "numeric-leading-zeros") {
        std::snprintf(buf, sizeof buf, "%02d", m);
        t = buf;
      } else if (form == "" || form == "long" || form == "short") {
        std::snprintf(buf, sizeof buf, "month-%02d", m);
        t = c.loc.term(buf, form.empty() ? "long" : form, false);
        if (t.empty()) decline("month term");
      } else
        decline("month form " + form);
    } else if (pn == "day") {
      if (!day) continue;
      if (form == "" || form == "numeric")
        t = std::to_string(day);
      else if (form == "numeric-leading-zeros") {
        std::snprintf(buf, sizeof buf, "%02d", day);
        t = buf;
      } else
        decline("day form " + form);
    } else {
      decline("date part " + pn);
    }
    FmtScope scope(c, part);
    Out p = decorate(c, part, literal_out(t));
    if (!acc.empty()) add_literal(acc, delim);
    add_piece(acc, p);
  }
  if (acc.empty()) return o;
  acc.called = acc.got = true;
  Out dec = decorate(c, n, acc);
  c.rendered.push_back(var);
  if (c.markers) wrap_marker(dec.html, "D" + var);
  return dec;
}

Out render(Ctx& c, const Node& n) {
  if (++c.depth > 64) decline("macros nest too deep");
  struct Depth {
    Ctx& c;
    ~Depth() { --c.depth; }
  } depth_guard{c};
  FmtScope scope(c, n);
  if (n.tag == "text") {
    Out body;
    bool item_text = false;
    if (const std::string* v = n.attr("variable")) {
      if (n.get("form", "long") != "long") {
        // Short forms are derived in ways not reproduced here.
        body.called = true;
        if (field(c, *v)) decline("short form of " + *v);
      } else {
        body = render_variable_text(c, *v);
        item_text = true;
      }
    } else if (const std::string* m = n.attr("macro")) {
      auto it = c.st.macros.find(*m);
      ++c.macro_depth;
      body = render_children(c, it->second->kids, "");
      --c.macro_depth;
      item_text = true;
      // A macro whose variables are all empty gives nothing, as a group.
      if (body.called && !body.got) body = Out{"", "", true, false};
    } else if (const std::string* t = n.attr("term")) {
      body = literal_out(c.loc.term(*t, n.get("form", "long"), n.get("plural", "false") == "true"));
    } else if (const std::string* val = n.attr("value")) {
      if (!text_plain(*val)) decline("value text");
      body = literal_out(*val);
    }
    if (n.get("quotes") == "true" && !body.empty()) {
      if (c.sort) decline("quotes in a sort key");
      static const std::string open = "\xE2\x80\x9C", close = "\xE2\x80\x9D";
      const TermText* oq = c.loc.find("open-quote", "long");
      const TermText* cq = c.loc.find("close-quote", "long");
      if (!oq || !cq || oq->single != open || cq->single != close) decline("quote terms");
      // Quotes inside would turn to inner quotes; text case would run
      // through them.
      if (body.plain.find("\xE2\x80") != std::string::npos || n.attr("text-case")) decline("text in quotes");
      char32_t last = last_cp(body.plain);
      if (is_punct(last) && c.loc.punctuation_in_quote) decline("punctuation at a quote's end");
      body.html = open + body.html + close;
      body.plain = open + body.plain + close;
      body.quote_end = c.loc.punctuation_in_quote;
    }
    apply_case(c, n, body, item_text);
    // Title case drops the formatting of text with no Latin letters in it
    // (a Chinese journal title is not set in italics).
    bool formatting = true;
    if (n.get("text-case") == "title" && item_text && !body.empty()) {
      bool latin = false, cjk = false;
      for (std::size_t i = 0; i < body.plain.size();) {
        char32_t ch = detail::next_cp(body.plain, i);
        UErrorCode e = U_ZERO_ERROR;
        UScriptCode sc = uscript_getScript(static_cast<UChar32>(ch), &e);
        if (sc == USCRIPT_LATIN) latin = true;
        if (sc == USCRIPT_HAN) cjk = true;
      }
      if (!latin) {
        if (!cjk) decline("title case on text in another script");
        formatting = false;
      }
    }
    if (n.get("variable") == "DOI" && !body.empty() && n.get("prefix") == "https://doi.org/") {
      // The link takes the resolver in.
      body.plain = "https://doi.org/" + body.plain;
      if (c.links) body.html = "<a href=\"" + body.plain + "\">" + body.plain + "</a>";
      Out out = decorate(c, n, std::move(body), false, formatting);
      add_literal(out, n.get("suffix"));
      return out;
    }
    return decorate(c, n, std::move(body), true, formatting);
  }
  if (n.tag == "label") {
    // Outside names: a whole number is one, a page range of two is many;
    // other numbers are not reproduced.
    std::string var = n.get("variable");
    auto v = field_text(c, var);
    if (!v) return {};
    bool plural;
    std::size_t dash = v->find('-');
    if (all_digits(*v))
      plural = false;
    else if (var == "page" && dash != std::string::npos && all_digits(v->substr(0, dash)) &&
             all_digits(v->substr(dash + 1)))
      plural = true;
    else
      decline("label of " + var);
    std::string pl = n.get("plural", "contextual");
    if (pl == "always") plural = true;
    if (pl == "never") plural = false;
    std::string term = var == "page" ? "page" : var;
    Out body = literal_out(c.loc.term(term, n.get("form", "long"), plural));
    apply_case(c, n, body, false);
    return decorate(c, n, std::move(body));
  }
  if (n.tag == "number") {
    Out body = render_variable_text(c, n.get("variable"));
    if (!body.empty() && !all_digits(body.plain)) decline("number form");
    if (!body.empty() && n.get("form") == "ordinal") {
      if (c.loc.gendered_ordinals) decline("gendered ordinals");
      // Whole-number matches of two digits first, then the last digit, then
      // the general suffix, as the locales define them.
      long v = std::stol(body.plain);
      char two[16], one[16];
      std::snprintf(two, sizeof two, "ordinal-%02ld", v % 100);
      std::snprintf(one, sizeof one, "ordinal-%02ld", v % 10);
      const TermText* t = v % 100 >= 10 ? c.loc.find(two, "long") : nullptr;
      if (!t) t = c.loc.find(one, "long");
      if (!t) t = c.loc.find("ordinal", "long");
      if (!t || !text_plain(t->single)) decline("ordinal term");
      body.plain += t->single;
      body.html += t->single;
    }
    return decorate(c, n, std::move(body));
  }
  if (n.tag == "group") {
    Out body = render_children(c, n.kids, n.get("delimiter"));
    if (body.called && !body.got) return Out{"", "", true, false};
    // A group that gives text counts for the group around it as a variable
    // that gave text ("[M]" keeps the title group when the title is empty).
    if (!body.empty()) body.called = body.got = true;
    return decorate(c, n, std::move(body));
  }
  if (n.tag == "choose") {
    for (const auto& br : n.kids)
      if (br.tag == "else" || condition(c, br)) return render_children(c, br.kids, "");
    return {};
  }
  if (n.tag == "names") return render_names(c, n, nullptr, nullptr);
  if (n.tag == "date") return render_date(c, n);
  decline("element " + n.tag);
}

// ---- sorting ------------------------------------------------------------------

// The collation the embedded engine gives citeproc-js's sort comparator
// (sensitivity "base", punctuation ignored, numeric): case folded, spaces and
// punctuation skipped, digit runs by value; otherwise spaces and punctuation
// before symbols before everything else, and code-unit order within a class.
constexpr std::pair<char16_t, char16_t> kSpacePunct[] = {
    {9, 13},          {32, 35},         {37, 42},         {44, 47},         {58, 59},
    {63, 64},         {91, 93},         {95, 95},         {123, 123},       {125, 125},
    {0xa0, 0xa1},     {0xa7, 0xa7},     {0xab, 0xab},     {0xb6, 0xb7},     {0xbb, 0xbb},
    {0xbf, 0xbf},     {0x2000, 0x200a}, {0x2010, 0x2029}, {0x202f, 0x2043}, {0x2045, 0x2051},
    {0x2053, 0x205f}, {0x3000, 0x3003}, {0x3008, 0x3011}, {0x3014, 0x301f}, {0x30fb, 0x30fb},
    {0xff01, 0xff03}, {0xff05, 0xff0a}, {0xff0c, 0xff0f}, {0xff1a, 0xff1b}, {0xff1f, 0xff20},
    {0xff3b, 0xff3d}, {0xff3f, 0xff3f}, {0xff5b, 0xff5b}, {0xff5d, 0xff5d}, {0xff5f, 0xff65}};
constexpr std::pair<char16_t, char16_t> kSymbols[] = {{36, 36},     {43, 43},     {60, 62},     {94, 94},
                                                      {96, 96},     {124, 124},   {126, 126},   {0xa2, 0xa6},
                                                      {0xa8, 0xa9}, {0xac, 0xac}, {0xae, 0xb1}, {0xb4, 0xb4},
                                                      {0xb8, 0xb8}, {0xd7, 0xd7}, {0xf7, 0xf7}};

template <std::size_t N>
bool in_ranges(const std::pair<char16_t, char16_t> (&r)[N], char16_t c) {
  for (const auto& [lo, hi] : r) {
    if (c < lo) return false;
    if (c <= hi) return true;
  }
  return false;
}

int collation_class(char16_t c) {
  if (c < 128 && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return 2;
  if (in_ranges(kSpacePunct, c)) return 0;
  if (in_ranges(kSymbols, c)) return 1;
  return 2;
}

// A key as the comparator sees it: lower case, no spaces or punctuation.
std::u16string folded_key(const std::string& key) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(key);
  u.toLower(icu::Locale::getRoot());
  std::u16string out;
  out.reserve(static_cast<std::size_t>(u.length()));
  for (int32_t i = 0; i < u.length(); ++i)
    if (!in_ranges(kSpacePunct, u.charAt(i))) out.push_back(u.charAt(i));
  icu::UnicodeString again(false, reinterpret_cast<const UChar*>(out.data()),
                           static_cast<int32_t>(out.size()));
  again.toLower(icu::Locale::getRoot());
  return std::u16string(reinterpret_cast<const char16_t*>(again.getBuffer()),
                        static_cast<std::size_t>(again.length()));
}

int collate(const std::u16string& a, const std::u16string& b) {
  auto digit = [](char16_t c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char16_t ca = a[i], cb = b[j];
    if (digit(ca) && digit(cb)) {
      std::size_t si = i, sj = j;
      while (i < a.size() && digit(a[i])) ++i;
      while (j < b.size() && digit(b[j])) ++j;
      while (si < i && a[si] == '0') ++si;
      while (sj < j && b[sj] == '0') ++sj;
      std::u16string_view ra(a.data() + si, i - si), rb(b.data() + sj, j - sj);
      if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
      if (ra != rb) return ra < rb ? -1 : 1;
      continue;
    }
    if (ca != cb) {
      int ka = collation_class(ca), kb = collation_class(cb);
      if (ka != kb) return ka < kb ? -1 : 1;
      return ca < cb ? -1 : 1;
    }
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

struct SortKey {
  bool present = false;
  std::string raw;
  std::u16string folded;
};

// citeproc-js's key comparison: equal texts tie, an empty key goes last in
// either direction, otherwise the collation in the key's direction.
int compare_keys(const std::vector<SortKey>& a, const std::vector<SortKey>& b,
                 const std::vector<bool>& descending) {
  for (std::size_t k = 0; k < a.size(); ++k) {
    const SortKey &x = a[k], &y = b[k];
    if (x.present == y.present && (!x.present || x.raw == y.raw)) continue;
    if (!x.present) return 1;
    if (!y.present) return -1;
    int cmp = collate(x.folded, y.folded);
    if (cmp == 0) continue;
    return (cmp < 0) != descending[k] ? -1 : 1;
  }
  return 0;
}

// "a" to "z" for the first 26 items of a run of year suffixes.
std::string suffix_letter(int n) {
  if (n < 0) return {};
  if (n >= 26) decline("more than 26 year suffixes");
  return std::string(1, static_cast<char>('a' + n));
}

// citeproc-js's disambiguation of a list registered in one step: which
// entries get year suffixes and which letters, how many names each
// citation then shows, and whether its first name takes initials.
// Citations that read alike (names by family only, the style's et-al) form
// a group; within a group the same trials are run in the same order as
// there (more names, the first name with initials where the family name
// stands for people of different initials, then suffixes in bibliography
// order), including its quirks: a run of suffixes covers the whole list
// under trial once its first citation still has a twin, and every trial
// rendering lowers the shared count of names to the names its item has.
struct Settled {
  std::vector<std::string> suffix;  // year suffix letters
  std::vector<std::size_t> names;   // names a citation shows (0: the style's count)
  std::vector<bool> initials;       // the first name with its initials
};

template <class Before>
void disambiguate(const Style& st, const Locale& loc, const Request& q, const std::vector<Item>& items,
                  const std::vector<std::vector<std::size_t>>& steps, Before before, Settled& out) {
  struct Cite {
    std::string akey;
    int namesets = 0;
    bool first_short = false;
    Person first;
    std::size_t total = 0, shown = 0;
  };
  auto render_cite = [&](std::size_t idx, std::size_t names, bool initials, Cite* info) {
    Ctx c(st, loc, items[idx], st.citation, q);
    c.markers = c.links = false;
    c.dis_names = names;
    c.first_initials = initials;
    Out body = render_children(c, st.cit_layout->kids, st.cit_layout->get("delimiter"));
    if (body.empty()) decline("citation renders empty");
    if (info) {
      info->namesets = c.namesets;
      info->first_short = c.first_short;
      info->first = c.first_name;
      info->total = c.names_total;
      info->shown = c.names_shown;
    }
    return body.plain;
  };
  auto strip_periods = [](const std::string& s) {
    std::string out;
    for (char ch : detail::replace_all(s, ".", " "))
      if (ch != ' ' || (!out.empty() && out.back() != ' ')) out += ch;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  };
  std::vector<Cite> cites(items.size());
  std::vector<std::size_t> seq(items.size());
  std::map<std::string, std::vector<std::size_t>> groups;
  // First names by family name, with the initials seen for each.
  std::map<std::string, std::set<std::string>> namereg;
  out.names.assign(items.size(), 0);
  out.initials.assign(items.size(), false);
  std::vector<int> modes;  // 0: more names, 1: year suffixes
  if (st.add_names) modes.push_back(0);
  if (st.add_year_suffix) modes.push_back(1);
  // Each registration step: the new items' citations and first names, then
  // the trials of every group a new item joined.
  std::size_t next_seq = 0;
  for (const auto& step : steps) {
    std::set<std::string> touched;
    for (std::size_t idx : step) {
      seq[idx] = next_seq++;
      Cite& ci = cites[idx];
      ci.akey = render_cite(idx, 0, false, &ci);
      if (ci.namesets > 1) decline("several name lists in a citation");
      groups[ci.akey].push_back(idx);
      touched.insert(ci.akey);
      out.names[idx] = ci.shown;
      if (ci.namesets == 1 && ci.first.literal.empty()) {
        std::string ikey;
        for (const auto& w : words(strip_periods(ci.first.given))) {
          std::size_t i = 0;
          detail::append_cp(ikey, detail::next_cp(w, i));
          ikey += '\x1f';
        }
        auto& known = namereg[strip_periods(ci.first.family)];
        if (!ikey.empty()) known.insert(ikey);
      }
    }
    auto initials = [&](std::size_t idx) {
      const Cite& ci = cites[idx];
      if (!st.add_givenname || ci.namesets != 1 || !ci.first.literal.empty() || ci.first.given.empty())
        return false;
      return namereg[strip_periods(ci.first.family)].size() > 1;
    };
    auto in_order = [&](std::size_t a, std::size_t b) {
      if (before(a, b)) return true;
      if (before(b, a)) return false;
      return seq[a] < seq[b];
    };
    for (const auto& akey : touched) {
      const std::vector<std::size_t>& ids = groups[akey];
      if (ids.size() < 2 || modes.empty()) continue;
      const bool has_names = cites[ids[0]].namesets == 1;
      for (std::size_t idx : ids) {
        if ((cites[idx].namesets == 1) != has_names) decline("citations alike with and without names");
        if (has_names && st.add_givenname && !cites[idx].first_short) decline("long names in disambiguation");
      }
      // The trials' count of names: the first item's, as settled so far.
      std::size_t names = std::min(out.names[ids[0]], std::max<std::size_t>(cites[ids[0]].total, 1));
      std::size_t better = names;  // the count kept at the last improvement
      std::vector<std::size_t> sorted = ids;
      std::sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
        // By the count of names as text, then by id, as citeproc-js orders them.
        std::string na = std::to_string(cites[a].total), nb = std::to_string(cites[b].total);
        if (na != nb) return na < nb;
        return items[a].id < items[b].id;
      });
      std::optional<std::size_t> names_max;
      if (has_names) names_max = cites[sorted[0]].total;
      std::vector<std::vector<std::size_t>> lists = {sorted};
      bool init_givens = true;
      std::size_t mode = 0, gname = 0;
      int clashes[2] = {1, 0};
      auto increment = [&] {
        if (init_givens) {
          init_givens = false;
          return false;
        }
        if (modes[mode] != 0) return false;
        if (names_max && gname < *names_max) {
          ++names;
          ++gname;
        }
        return !names_max || gname == *names_max;
      };
      auto trial = [&](std::size_t idx) {
        std::string t = render_cite(idx, has_names ? names : 0, initials(idx), nullptr);
        if (has_names) names = std::min(names, cites[idx].total);
        return t;
      };
      while (!lists.empty()) {
        gname = 0;
        clashes[0] = 1;
        clashes[1] = 0;
        while (!lists[0].empty()) {
          bool maxed = increment();
          const std::vector<std::size_t> list = lists[0];
          std::string first = trial(list[0]);
          std::vector<std::size_t> partners = {list[0]}, nonpartners;
          int count = 0;
          for (std::size_t i = 1; i < list.size(); ++i) {
            if (trial(list[i]) == first) {
              ++count;
              partners.push_back(list[i]);
            } else {
              nonpartners.push_back(list[i]);
            }
          }
          clashes[0] = clashes[1];
          clashes[1] = count;
          if (modes[mode] == 0) {
            if (clashes[1] == 0 && nonpartners.size() == 1) {
              better = names;
              out.names[nonpartners[0]] = out.names[partners[0]] = better;
              lists[0].clear();
            } else if (clashes[1] == 0) {
              better = names;
              out.names[partners[0]] = better;
              lists[0] = nonpartners;
              if (!nonpartners.empty()) init_givens = true;
            } else if (nonpartners.size() == 1) {
              better = names;
              out.names[nonpartners[0]] = better;
              lists[0] = partners;
            } else if (clashes[1] < clashes[0]) {
              better = names;
              lists[0] = partners;
              lists.push_back(nonpartners);
            } else if (maxed) {
              lists[0] = nonpartners;
              lists.push_back(partners);
              if (mode + 1 == modes.size()) {
                for (std::size_t idx : partners) out.names[idx] = better;
                lists[0].clear();
              }
            }
          } else {
            std::vector<std::size_t> tokens;
            if (clashes[1]) tokens = list;
            std::stable_sort(tokens.begin(), tokens.end(), in_order);
            for (std::size_t pos = 0; pos < tokens.size(); ++pos) {
              out.suffix[tokens[pos]] = suffix_letter(static_cast<int>(pos));
              out.names[tokens[pos]] = better;
            }
            lists[0].clear();
          }
          if (maxed) {
            if (mode + 1 < modes.size()) {
              ++mode;
            } else {
              if (lists.size() < 2) lists.resize(2);
              lists[1].clear();
            }
          }
        }
        lists.erase(lists.begin());
      }
    }
    // A citation's first name takes its initials by the names registered
    // so far; after the last step, by the whole list's.
    for (const auto& earlier : steps)
      for (std::size_t idx : earlier) out.initials[idx] = initials(idx);
  }
}

struct Cached {
  std::shared_ptr<Style> style;
  std::optional<Declined> declined;
};

Cached cached_style(const std::string& text) {
  static std::mutex mu;
  static std::map<std::string, Cached> cache;
  std::lock_guard lock(mu);
  auto it = cache.find(text);
  if (it != cache.end()) return it->second;
  Cached c;
  try {
    c.style = parse_style(text);
  } catch (const Decline& d) {
    c.declined = Declined{d.reason};
  }
  if (cache.size() > 8) cache.clear();
  cache[text] = c;
  return c;
}

}  // namespace

bool style_covered(const std::string& style_text, std::string* reason) {
  Cached c = cached_style(style_text);
  if (c.declined && reason) *reason = c.declined->reason;
  return !c.declined;
}

std::pair<std::optional<Response>, Declined> format(const Request& q, const fs::path& locales_dir) {
  Cached cs = cached_style(q.style);
  if (cs.declined) return {std::nullopt, *cs.declined};
  Style& st = *cs.style;
  try {
    std::string tag = q.locale ? *q.locale : (st.default_locale.empty() ? "en-US" : st.default_locale);
    // Sorting and disambiguation follow citeproc-js's registration: the
    // cited entries, then (when all are wanted) the uncited.
    std::set<std::string_view> distinct(q.cited.begin(), q.cited.end());
    std::size_t entries = q.all ? std::max(q.items.size(), distinct.size()) : distinct.size();
    bool sorting = st.bib_sorted && q.bibliography && entries > 1;
    bool disambiguating = st.disambiguates && entries > 1;
    if (disambiguating) {
      if (!st.add_year_suffix) decline("disambiguation without year suffixes");
      if (st.add_givenname && st.givenname_rule != "primary-name-with-initials") decline("givenname rule");
      if (!st.add_givenname && !st.givenname_rule.empty()) decline("givenname rule without givennames");
      if (st.disambiguate_condition) decline("disambiguate condition");
    }
    if (sorting) {
      std::string lower = detail::ascii_lower(tag);
      if (lower.rfind("tr", 0) == 0 || lower.rfind("az", 0) == 0) decline("sorting under Turkish case rules");
    }
    auto loc = style_locale(st, tag, locales_dir);
    std::vector<json> docs;
    docs.reserve(q.items.size());
    for (const auto& t : q.items) {
      docs.push_back(json::parse(t, nullptr, false));
      if (!docs.back().is_object()) decline("item is not an object");
      // citeproc-js stops on some empty values; the library reader never
      // hands them over.
      for (const auto& [k, v] : docs.back().items())
        if (v.is_null()) decline("null value");
    }
    std::unordered_map<std::string, std::size_t> by_id;
    std::vector<Item> items(docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i) {
      const json& d = docs[i];
      auto id = d.find("id");
      auto type = d.find("type");
      if (id == d.end() || type == d.end() || !type->is_string()) decline("item without id or type");
      items[i].j = &d;
      items[i].id = id->is_string() ? id->get<std::string>() : id->dump();
      items[i].type = type->get<std::string>();
      if (!by_id.emplace(items[i].id, i).second) decline("duplicate id");
    }
    // Citation numbers: the cited in first-cited order, then (when all are
    // wanted) the rest in library order.
    std::vector<std::size_t> order;
    for (const auto& k : q.cited) {
      auto f = by_id.find(k);
      if (f == by_id.end()) decline("cited key not in the library");
      if (items[f->second].number == 0) {
        order.push_back(f->second);
        items[f->second].number = order.size();
      }
    }
    if (q.all)
      for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].number == 0) {
          order.push_back(i);
          items[i].number = order.size();
        }
    Settled settled;
    settled.suffix.resize(items.size());
    if (sorting || disambiguating) {
      // Sort keys, rendered in sort mode with the bibliography's options.
      std::vector<std::vector<SortKey>> keys(items.size());
      std::vector<bool> descending;
      for (const Node* k : st.bib_keys) descending.push_back(k->get("sort") == "descending");
      for (std::size_t idx : order) {
        for (const Node* k : st.bib_keys) {
          // Each key on its own: substitutions in one do not suppress the next.
          Ctx c(st, *loc, items[idx], st.bibliography, q);
          c.sort = true;
          c.markers = c.links = false;
          Out o;
          if (const std::string* m = k->attr("macro")) {
            Node t{"text", {{"macro", *m}}, {}, {}};
            o = render(c, t);
          } else {
            const std::string var = k->get("variable");
            if (var == "title" || var == "citation-number" || kNumberVars.count(var) ||
                var.find("date") != std::string::npos || var == "issued" || var == "accessed" ||
                var == "author" || var == "editor")
              decline("sort key variable " + var);
            if (const json* f = field(c, var)) {
              if (!f->is_string()) decline("sort key variable " + var + " is not text");
              o.plain = f->get<std::string>();
            }
          }
          SortKey sk;
          if (!o.plain.empty()) {
            if (o.plain.find_first_of("<>") != std::string::npos) decline("markup in a sort key");
            sk.present = true;
            sk.raw = detail::replace_all(o.plain, " ", "|") + "|";
            sk.folded = folded_key(sk.raw);
          }
          keys[idx].push_back(std::move(sk));
        }
      }
      auto before = [&](std::size_t a, std::size_t b) {
        return compare_keys(keys[a], keys[b], descending) < 0;
      };
      if (disambiguating) {
        // citeproc-js registers the cited entries, then the uncited.
        std::vector<std::vector<std::size_t>> steps(1);
        for (std::size_t idx : order) {
          if (steps.size() == 1 && !distinct.empty() && steps[0].size() == distinct.size())
            steps.emplace_back();
          steps.back().push_back(idx);
        }
        disambiguate(st, *loc, q, items, steps, before, settled);
      }
      // Ties keep the registration order.
      if (sorting) std::stable_sort(order.begin(), order.end(), before);
    }
    Response res;
    if (q.citations) {
      res.citations.reserve(q.cited.size());
      for (const auto& k : q.cited) {
        std::size_t idx = by_id[k];
        Ctx c(st, *loc, items[idx], st.citation, q);
        if (disambiguating) {
          c.year_suffix = settled.suffix[idx];
          c.final_names = settled.names[idx];
          c.first_initials = settled.initials[idx];
        }
        Out body = render_children(c, st.cit_layout->kids, st.cit_layout->get("delimiter"));
        if (body.empty()) decline("citation renders empty");
        Out framed;
        add_literal(framed, st.cit_layout->get("prefix"));
        add_piece(framed, body);
        add_literal(framed, st.cit_layout->get("suffix"));
        res.citations.push_back(decorate(c, *st.cit_layout, framed, false).html);
      }
    }
    if (q.bibliography && st.bib_layout) {
      res.bibliography.reserve(order.size());
      for (std::size_t idx : order) {
        Ctx c(st, *loc, items[idx], st.bibliography, q);
        c.year_suffix = settled.suffix[idx];
        std::string html;
        if (st.second_field) {
          Out first, rest;
          bool have_first = false;
          for (const auto& k : st.bib_layout->kids) {
            Out p = render(c, k);
            if (p.empty()) continue;
            if (!have_first) {
              first = p;
              have_first = true;
            } else {
              add_piece(rest, p);
            }
          }
          if (!have_first || rest.empty()) decline("entry without two fields");
          html = "  <div class=\"csl-entry\">\n    <div class=\"csl-left-margin\">" + first.html +
                 "</div><div class=\"csl-right-inline\">" + rest.html + "</div>\n  </div>\n";
        } else {
          Out body = render_children(c, st.bib_layout->kids, st.bib_layout->get("delimiter"));
          if (body.empty()) decline("entry renders empty");
          html = "  <div class=\"csl-entry\">" + body.html + "</div>\n";
        }
        res.bibliography.push_back(BibEntry{items[idx].id, std::move(html)});
      }
    }
    return {std::move(res), Declined{}};
  } catch (const Decline& d) {
    return {std::nullopt, Declined{d.reason}};
  } catch (const std::exception& e) {
    // Input no check above foresaw: citeproc-js formats it instead.
    return {std::nullopt, Declined{std::string("unexpected input: ") + e.what()}};
  }
}

}  // namespace kiv::cite::native
