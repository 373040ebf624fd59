/*
 * Turns one item record into ready-to-open search links by filling URL templates. item_locate
 * checks the arguments, picks engines from the static table in search_engines, loads the record as
 * JSON and passes it with each chosen engine to engine_fill. That asks parameter_value for each
 * placeholder and percent-encodes the answer; an absent value travels as nullopt and, if required,
 * ends up in LocateResult::missing. JSON output prints those raw parameter texts, while plain
 * output passes them through label_of first.
 */
#include "cli/library/item_locate.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <iostream>

#include "cli/dispatch/dispatch.h"
#include "cli/library/path_args.h"
#include "core/error/error.h"
#include "core/items/item_load.h"
#include "core/items/item_record.h"
#include "core/items/location.h"
#include "core/library/text.h"
#include "core/schema/item_meta.h"

namespace varo::cli {

namespace {

using json = nlohmann::json;

// Compared as an exact string in parameter_value. An engine whose prefix maps to anything else
// gets no value for its prefixed parameters.
constexpr const char* kNamespace = "https://varo.app/ns/search/v1";

// Trimming only decides whether the string counts as blank; the text comes back untrimmed, so " a
// " keeps its spaces.
std::optional<std::string> present(const json& v) {
  if (!v.is_string()) return std::nullopt;
  std::string t = library::trim(v.get<std::string>());
  if (t.empty()) return std::nullopt;
  return v.get<std::string>();
}

// The result points into record and is valid only as long as record is. A key holding JSON null
// gives a non-null pointer, so callers still have to check the type.
const json* csl_member(const json& record, const char* key) {
  auto csl = record.find("csl");
  if (csl == record.end() || !csl->is_object()) return nullptr;
  auto it = csl->find(key);
  return it == csl->end() ? nullptr : &*it;
}

// A number as its decimal text, a present string, or the first present
// string of a list.
std::optional<std::string> loose_text(const json* v) {
  if (!v) return std::nullopt;
  // Integers must be tested first, because is_number is true for them as well.
  if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
  if (v->is_number()) return fmt::format("{}", v->get<double>());
  if (v->is_string()) return present(*v);
  if (v->is_array())
    for (const auto& e : *v)
      if (auto t = present(e)) return t;
  return std::nullopt;
}

// Only the first entry of the list counts: if it has neither a usable family nor a literal, later
// entries are not tried.
std::optional<std::string> first_name(const json* list) {
  if (!list || !list->is_array() || list->empty() || !(*list)[0].is_object()) return std::nullopt;
  const json& a = (*list)[0];
  if (auto f = a.find("family"); f != a.end())
    if (auto t = present(*f)) return t;
  if (auto l = a.find("literal"); l != a.end())
    if (auto t = present(*l)) return t;
  return std::nullopt;
}

// The prefix is resolved through the engine's own namespaces map, so the names below depend on the
// mapped address and not on the spelling "md". An unknown prefix or name gives nullopt, the same
// as a value the record lacks.
std::optional<std::string> parameter_value(const std::string& prefix, const std::string& name,
                                           const SearchEngine& e, const json& record) {
  if (prefix.empty()) {
    if (name == "searchTerms") return loose_text(csl_member(record, "title"));
    return std::nullopt;
  }
  auto ns = e.namespaces.find(prefix);
  if (ns == e.namespaces.end() || ns->second != kNamespace) return std::nullopt;
  if (name == "title") return loose_text(csl_member(record, "title"));
  if (name == "author") {
    // Editors stand in only when the first author yields no name.
    if (auto a = first_name(csl_member(record, "author"))) return a;
    return first_name(csl_member(record, "editor"));
  }
  if (name == "year") {
    if (auto y = schema::item_year(record)) return std::to_string(*y);
    return std::nullopt;
  }
  if (name == "doi") {
    if (const json* d = csl_member(record, "DOI"))
      if (auto t = present(*d)) return t;
    if (auto ids = record.find("ids"); ids != record.end() && ids->is_object())
      if (auto d = ids->find("doi"); d != ids->end())
        if (auto t = present(*d)) return t;
    return std::nullopt;
  }
  if (name == "isbn") {
    std::optional<std::string> raw;
    if (const json* i = csl_member(record, "ISBN")) raw = present(*i);
    // The ids list is consulted only when the CSL value is absent, blank or not a string. The
    // first non-blank entry ends the search.
    if (!raw)
      if (auto ids = record.find("ids"); ids != record.end() && ids->is_object())
        if (auto l = ids->find("isbn"); l != ids->end() && l->is_array())
          for (const auto& e2 : *l)
            if ((raw = present(e2))) break;
    return raw ? isbn_clean(*raw) : std::nullopt;
  }
  if (name == "issn") return loose_text(csl_member(record, "ISSN"));
  if (name == "container") return loose_text(csl_member(record, "container-title"));
  if (name == "publisher") return loose_text(csl_member(record, "publisher"));
  return std::nullopt;
}

// Works byte by byte on UTF-8, so "活" becomes %E6%B4%BB and "/" becomes %2F. The loop variable is
// unsigned because isalnum is undefined for negative values.
std::string percent_encode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::string_view("!'()*-._~").find(static_cast<char>(c)) != std::string_view::npos)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Two parameters may share a label: searchTerms and md:title both give "题名", so callers have to
// drop duplicates after the mapping. A parameter without an entry is shown as it is.
std::string label_of(const std::string& param) {
  static const std::map<std::string, std::string> labels{
      {"searchTerms", "题名"}, {"md:title", "题名"},     {"md:author", "作者"},
      {"md:year", "出版年"},   {"md:doi", "DOI"},        {"md:isbn", "ISBN"},
      {"md:issn", "ISSN"},     {"md:container", "刊名"}, {"md:publisher", "出版者"}};
  auto it = labels.find(param);
  return it == labels.end() ? param : it->second;
}

json engine_json(const SearchEngine& e) {
  return {{"name", e.name},
          {"description", e.description},
          {"templates", e.templates},
          {"namespaces", e.namespaces}};
}

int item_locate(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  std::ostream& out = env.out ? *env.out : std::cout;
  const bool as_json = cli.json_anywhere || a.flag("json");
  // Handled before the path check, since listing the engines needs no item.
  if (a.flag("engines")) {
    if (as_json) {
      json list = json::array();
      for (const auto& e : search_engines()) list.push_back(engine_json(e));
      out << json{{"engines", list}}.dump() << "\n";
    } else {
      for (const auto& e : search_engines()) out << e.name << "（" << e.description << "）\n";
    }
    return 0;
  }
  const auto path = a.get("path");
  if (!path)
    throw Error("要给一份素材（正文 .md、条目文件夹或 item.json），或者带 --engines 列出能用的检索引擎");
  std::vector<const SearchEngine*> selected;
  const auto names = a.all("engine");
  // Unknown names are gathered first so that one error can list them all, and it is thrown before
  // the item is read.
  std::vector<std::string> unknown;
  for (const auto& raw : names) {
    const std::string n = library::trim(raw);
    if (std::none_of(search_engines().begin(), search_engines().end(),
                     [&](const SearchEngine& e) { return e.name == n; }))
      unknown.push_back(n);
  }
  if (!unknown.empty()) {
    std::string joined;
    // The separator closes one bracket and opens the next; the message supplies the outer pair, so
    // foo and bar print as 「foo」「bar」.
    for (const auto& u : unknown) joined += (joined.empty() ? "" : "」「") + u;
    throw Error(fmt::format("没有叫「{}」的检索引擎（varo item locate --engines 列出能用的）", joined));
  }
  // Walking the table instead of the given names puts results in table order and makes a repeated
  // --engine count once. The stored pointers stay valid because the table is a function static.
  for (const auto& e : search_engines()) {
    const bool wanted = names.empty() || std::any_of(names.begin(), names.end(), [&](const std::string& n) {
                          return library::trim(n) == e.name;
                        });
    if (wanted) selected.push_back(&e);
  }
  const auto loaded = items::item_json_read(items::item_store_locate(expand_tilde(*path)));
  std::vector<LocateResult> results;
  const json record = items::item_record_to_json(loaded.record);
  for (const auto* e : selected) results.push_back(engine_fill(*e, record));
  if (as_json) {
    json list = json::array();
    for (const auto& r : results)
      list.push_back(
          {{"engine", r.engine}, {"url", r.url ? json(*r.url) : json(nullptr)}, {"missing", r.missing}});
    out << json{{"item", loaded.record.id ? json(*loaded.record.id) : json(nullptr)}, {"results", list}}
               .dump()
        << "\n";
    return 0;
  }
  for (const auto& r : results) {
    out << r.engine << "\n";
    if (r.url) {
      out << "  " << *r.url << "\n";
      continue;
    }
    // Duplicates are removed by label, not by parameter.
    std::vector<std::string> labels;
    for (const auto& m : r.missing) {
      const std::string l = label_of(m);
      if (std::find(labels.begin(), labels.end(), l) == labels.end()) labels.push_back(l);
    }
    std::string joined;
    for (const auto& l : labels) joined += (joined.empty() ? "" : "、") + l;
    // Puts a space before a label in Latin letters, as in "缺了 DOI", but none before a Chinese one,
    // as in "缺了题名". Only the first label matters, as it is the one touching the preceding text.
    const bool ascii = !labels.empty() && std::all_of(labels[0].begin(), labels[0].end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80;
    });
    out << "  这一条缺了" << (ascii ? " " : "") << joined << "，补上才能用\n";
  }
  return 0;
}

}  // namespace

// Within an engine the order of templates is its preference: the ISBN address comes before the
// title search, which would otherwise win for any record that has a title.
const std::vector<SearchEngine>& search_engines() {
  static const std::vector<SearchEngine> engines = [] {
    const std::map<std::string, std::string> ns{{"md", kNamespace}};
    return std::vector<SearchEngine>{
        {"中国知网",
         "中文期刊、学位论文",
         {"https://kns.cnki.net/kns8s/defaultresult/index?kw={searchTerms}"},
         ns},
        {"百度学术", "中文论文", {"https://xueshu.baidu.com/s?wd={searchTerms}"}, ns},
        {"豆瓣读书",
         "图书：有 ISBN 直达那本书，没有按书名搜",
         {"https://book.douban.com/isbn/{md:isbn}/",
          "https://book.douban.com/book/subject_search?search_text={searchTerms}"},
         ns},
        {"国家图书馆",
         "国家图书馆馆藏",
         {"http://opac.nlc.cn/F/?func=find-b&find_code=ISB&request={md:isbn}",
          "http://opac.nlc.cn/F/?func=find-b&find_code=WRD&request={searchTerms}"},
         ns},
        {"DOI 直达", "有 DOI 的，直接打开出版方页面", {"https://doi.org/{md:doi}"}, ns},
        {"Google Scholar",
         "英文论文",
         {"https://scholar.google.com/scholar?as_q={searchTerms}&as_sauthors={md:author?}"},
         ns},
        {"Semantic Scholar", "英文论文", {"https://www.semanticscholar.org/search?q={searchTerms}"}, ns},
        {"WorldCat",
         "全球图书馆馆藏",
         {"https://search.worldcat.org/search?q=bn:{md:isbn}",
          "https://search.worldcat.org/search?q={searchTerms}"},
         ns},
    };
  }();
  return engines;
}

std::optional<std::string> isbn_clean(const std::string& text) {
  // Labels go first because their digits could join the number: in "ISBN-13 978 7 100 12345 6" the
  // candidate would start at 13 and yield 1397871001234.
  static const RE2 label("(?i)isbn(?:[- ]?1[03])?\\s*[:：]?");
  // Matches 10 to 17 characters, enough for 13 digits with four separators. X is accepted only at
  // the end.
  static const RE2 candidate("([0-9][0-9 -]{8,15}[0-9Xx])");
  std::string s = text;
  RE2::GlobalReplace(&s, label, " ");
  re2::StringPiece in(s);
  std::string c;
  // Each match moves the input past itself, so a run with another digit count, such as 11, is
  // skipped and the search goes on behind it.
  while (RE2::FindAndConsume(&in, candidate, &c)) {
    std::string kept;
    for (char ch : c)
      if (std::isdigit(static_cast<unsigned char>(ch)) || ch == 'X' || ch == 'x') kept += ch;
    if (kept.size() == 10 || kept.size() == 13) return kept;
  }
  return std::nullopt;
}

// The first template whose required parameters all have values wins, and the rest are not tried.
// If none does, missing is the union over all templates, in order of first appearance and without
// repeats.
LocateResult engine_fill(const SearchEngine& engine, const json& record) {
  // The groups are prefix, name and optional mark: {md:author?} gives "md", "author" and "?",
  // while {searchTerms} leaves the first and last empty.
  static const RE2 param("\\{(?:([^}:]+):)?([^}:?]+)(\\?)?\\}");
  LocateResult r;
  r.engine = engine.name;
  std::vector<std::string> all_missing;
  for (const auto& t : engine.templates) {
    std::string url;
    std::vector<std::string> missing;
    re2::StringPiece rest(t);
    const char* last = t.data();
    re2::StringPiece whole, prefix, name, optional;
    while (RE2::PartialMatch(rest, "(" + param.pattern() + ")", &whole, &prefix, &name, &optional)) {
      // whole is a view into t itself, so subtracting last gives the length of the literal text
      // before the placeholder. Copying the template into a temporary for matching would break
      // this.
      url.append(last, whole.data() - last);
      const std::string p(prefix), n(name);
      if (auto v = parameter_value(p, n, engine, record))
        url += percent_encode(*v);
      else if (optional.empty())
        missing.push_back(p.empty() ? n : p + ":" + n);
      last = whole.data() + whole.size();
      rest = re2::StringPiece(last, t.data() + t.size() - last);
    }
    // Adds the literal text after the last placeholder, or the entire template if it has none.
    url.append(last, t.data() + t.size() - last);
    if (missing.empty()) {
      r.url = url;
      r.missing.clear();
      return r;
    }
    for (const auto& m : missing)
      if (std::find(all_missing.begin(), all_missing.end(), m) == all_missing.end()) all_missing.push_back(m);
  }
  r.missing = all_missing;
  return r;
}

// The handler has internal linkage, so other files can reach it only through this registration.
void item_locate_install() { set_subcommand_handler(CommandKind::Item, "locate", item_locate); }

}  // namespace varo::cli
