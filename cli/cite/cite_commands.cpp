/*
 * Answers two subcommands: one lists or searches citation styles, the other formats library items
 * as references. Both load the configuration and the shared formatter first and write to the
 * streams of the dispatch environment, or to the standard ones when it has none. Listing turns
 * catalogue styles, journals and the user's own styles into one row type, which is then printed as
 * text or JSON. Citing settles the style, reads the item records, formats them, remembers the
 * style as recently used, and prints the result.
 */
#include "cli/cite/cite_commands.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "cli/dispatch/dispatch.h"
#include "core/config/app_config.h"
#include "core/config/config_file.h"
#include "core/error/error.h"
#include "core/items/text_util.h"
#include "core/library/cite/cite.h"
#include "core/library/cite/kiv_formatter.h"
#include "core/library/item_record.h"
#include "core/paths/paths.h"
#include "libs/kiv-cite/cite.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
namespace kc = kiv::cite;

// Limits the rows kept per search group; the hit counts go on past it.
constexpr std::size_t kGroupCut = 8;
// Shown in this order; an id that resolve_row cannot find is left out without a message.
const char* kCommon[] = {"gbt7714-2025", "gbt7714-2025-author-date", "apa",  "harvard-cite-them-right",
                         "mla",          "chicago-author-date",      "ieee", "nature"};

// One shape for styles, journals and the user's own styles. An empty optional becomes null in
// JSON; uses and uses_name are filled for journals only.
struct Row {
  std::string id, name, title_short;
  bool journal = false;
  std::optional<std::string> uses, uses_name, group, group_key, format;
  std::string source;
};

Row style_row(const kc::CatalogStyle& s) {
  Row r;
  r.id = s.id;
  r.name = kc::catalog_row_title(s);
  r.title_short = s.title_short;
  r.group = kc::style_group_label(s.group);
  r.group_key = kc::style_group_key(s.group);
  r.format = kc::style_format_key(s.format);
  r.source = s.builtin ? "builtin" : "catalog";
  return r;
}

// A journal is laid out by its parent style, so format and source come from the parent while the
// group is the journal's own.
Row journal_row(const kc::Catalog& c, const kc::CatalogJournal& j) {
  const auto& parent = c.styles.at(j.parent);
  Row r;
  r.id = j.id;
  r.name = j.title;
  r.title_short = j.title_short;
  r.journal = true;
  r.uses = parent.id;
  r.uses_name = kc::catalog_row_title(parent);
  r.group = kc::style_group_label(j.group);
  r.group_key = kc::style_group_key(j.group);
  r.format = kc::style_format_key(parent.format);
  r.source = parent.builtin ? "builtin" : "catalog";
  return r;
}

// Leaves group and format empty, so they are null in JSON unless the caller fills them.
Row custom_row(const library::StyleEntry& e) {
  Row r;
  r.id = e.id;
  r.name = e.name;
  r.source = "custom";
  return r;
}

json row_json(const Row& r, const std::string& selected) {
  json j = json::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["title_short"] = r.title_short;
  j["kind"] = r.journal ? "journal" : "style";
  j["uses"] = r.uses ? json(*r.uses) : json(nullptr);
  j["uses_name"] = r.uses_name ? json(*r.uses_name) : json(nullptr);
  j["group"] = r.group ? json(*r.group) : json(nullptr);
  j["group_key"] = r.group_key ? json(*r.group_key) : json(nullptr);
  j["format"] = r.format ? json(*r.format) : json(nullptr);
  j["source"] = r.source;
  j["selected"] = r.id == selected;
  return j;
}

std::string row_line(const Row& r, const std::string& selected) {
  std::string mark = r.id == selected ? "*" : " ";
  if (r.journal)
    return fmt::format("  {} {}  {}（期刊，照 {} 排）\n", mark, r.name, r.id, r.uses.value_or(""));
  return fmt::format("  {} {}  {}\n", mark, r.name, r.id);
}

// A style id as the user or the configuration names it: one of the user's
// own (or the built-in list with its English-terms variant), else the catalogue.
std::optional<Row> resolve_row(const kc::Catalog& c, const std::vector<library::StyleEntry>& own,
                               const std::string& id) {
  // Built-in names are tried first, so a user's style with the same id does not replace one. The
  // lookup then goes on with b->id, which need not be the spelling that was passed in.
  if (auto b = kc::builtin_style_by_name(id)) {
    auto l = kc::style_resolve(c, b->id);
    if (l.kind == kc::StyleLookup::style) return style_row(c.styles[l.row]);
  }
  for (const auto& e : own)
    if (e.id == id) {
      if (!e.custom) {
        // The English-terms variant of a built-in.
        Row r = custom_row(e);
        r.source = "builtin";
        r.group = e.group;
        r.group_key = "national";
        r.format = "numeric";
        return r;
      }
      return custom_row(e);
    }
  // Last resort: the id may name a style or a journal here, and any other result means not found.
  auto l = kc::style_resolve(c, id);
  if (l.kind == kc::StyleLookup::style) return style_row(c.styles[l.row]);
  if (l.kind == kc::StyleLookup::journal) return journal_row(c, c.journals[l.row]);
  return std::nullopt;
}

// Without --search it shows the recent and common styles with the catalogue totals; with it,
// grouped hits. Both modes return 0.
int cite_styles(Cli& cli, const DispatchEnv& env) {
  std::ostream& out = env.out ? *env.out : std::cout;
  const auto& args = cli.command->args;
  bool as_json = cli.json_anywhere || args.flag("json");
  AppConfig cfg = app_config_load();
  std::string selected = library::cite_style_default(cfg.cite.style);
  auto& f = library::kiv_formatter();
  std::vector<library::StyleEntry> own = library::cite_styles_load_custom(f, library::custom_styles_dir());
  const kc::Catalog& c = kc::catalog();

  if (!args.has("search")) {
    std::vector<Row> recent, common;
    // A remembered id that no longer resolves, such as a style file since removed, is skipped.
    for (const auto& id : cfg.cite.recent)
      if (auto r = resolve_row(c, own, id)) recent.push_back(*r);
    for (const char* id : kCommon)
      if (auto r = resolve_row(c, own, id)) common.push_back(*r);
    if (as_json) {
      json j = json::object();
      j["recent"] = json::array();
      for (const auto& r : recent) j["recent"].push_back(row_json(r, selected));
      j["common"] = json::array();
      for (const auto& r : common) j["common"].push_back(row_json(r, selected));
      j["total_styles"] = c.styles.size();
      j["total_journals"] = c.journals.size();
      out << j.dump() << "\n";
      return 0;
    }
    if (!recent.empty()) {
      out << "最近用过\n";
      for (const auto& r : recent) out << row_line(r, selected);
      out << "\n";
    }
    out << "常用\n";
    for (const auto& r : common) out << row_line(r, selected);
    out << fmt::format("\n另有 {} 份样式、{} 本期刊可搜：varo cite styles --search <名字或 ISSN>\n",
                       c.styles.size(), c.journals.size());
    out << "设为缺省：varo config cite --style <标识>\n";
    return 0;
  }

  std::string query = args.get("search").value_or("");
  std::string q = kc::catalog_normalise(query);
  // count includes the hits that were cut, while rows holds only the first kGroupCut of them.
  struct Group {
    std::string label, key;
    std::vector<Row> rows;
    std::size_t count = 0;
  };
  // A vector, not a map, keeps the groups in the order of their first hit.
  std::vector<Group> groups;
  std::size_t hits = 0;
  bool truncated = false;
  auto add = [&](const std::string& label, const std::string& key, Row row) {
    ++hits;
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.key == key; });
    if (g == groups.end()) {
      groups.push_back(Group{label, key, {}, 0});
      // push_back may move the elements and invalidate g, so it is taken again from the end.
      g = groups.end() - 1;
    }
    // With 11 hits in one group, the first eight become rows; the ninth sets truncated, and hits
    // still ends at 11.
    if (++g->count > kGroupCut) {
      truncated = true;
      return;
    }
    g->rows.push_back(std::move(row));
  };
  for (const auto& h : kc::catalog_search(c, query)) {
    Row r = h.journal ? journal_row(c, c.journals[h.row]) : style_row(c.styles[h.row]);
    // custom_row leaves both fields empty, which is why the user's own styles below pass their
    // label and key by hand.
    add(*r.group, *r.group_key, r);
  }
  // The catalogue search takes the raw query, the user's own styles the normalised one. A query
  // that normalises to nothing skips them.
  if (!q.empty())
    for (const auto& p : library::custom_style_pick(own, q, selected))
      add("我的", "custom", custom_row(library::StyleEntry{p.id, p.title, std::nullopt, true}));
  std::string note =
      fmt::format("共 {} 条，每组只列前 {} 条；查得具体些（期刊全名、ISSN）能找得更准。", hits, kGroupCut);
  if (as_json) {
    json j = json::object();
    j["query"] = query;
    j["groups"] = json::array();
    for (const auto& g : groups) {
      json items = json::array();
      for (const auto& r : g.rows) items.push_back(row_json(r, selected));
      j["groups"].push_back(json{{"group", g.label}, {"key", g.key}, {"items", items}});
    }
    j["hits"] = hits;
    j["truncated"] = truncated;
    j["note"] = truncated ? json(note) : json(nullptr);
    out << j.dump() << "\n";
    return 0;
  }
  // Finding nothing is no failure: the exit code stays 0, and JSON output gives an empty groups
  // array instead of this sentence.
  if (groups.empty()) {
    out << fmt::format("没有找到「{}」相关的引用样式。\n", query);
    return 0;
  }
  for (const auto& g : groups) {
    out << "\n" << g.label << "\n";
    for (const auto& r : g.rows) out << row_line(r, selected);
  }
  if (truncated) out << note << "\n";
  out << "设为缺省：varo config cite --style <标识>\n";
  return 0;
}

// Expands "~" and "~/..." only; "~name/x" comes back unchanged, as does everything when HOME is
// not available. The slash has to be cut off too: "~/a.csl" is joined as "a.csl", because joining
// an absolute "/a.csl" would discard the home folder.
fs::path expand_home(const std::string& p, const DispatchEnv& env) {
  if (p == "~" || p.rfind("~/", 0) == 0)
    if (auto home = env.getenv ? env.getenv("HOME") : std::nullopt)
      return fs::path(*home) / p.substr(p.size() > 1 ? 2 : 1);
  return p;
}

// The record file an item argument names: a body .md, an item folder, or the
// record itself.
fs::path item_record_of(const fs::path& arg) {
  // The error code keeps is_directory from throwing; a path that cannot be examined counts as no
  // folder and is judged by its name.
  std::error_code ec;
  if (fs::is_directory(arg, ec)) return arg / "item.json";
  std::string name = arg.filename().string();
  // ".item.json" is 10 characters long, so the size test asks for something before it:
  // "a.item.json" is a record, the bare suffix is not.
  if (name == "item.json" || (name.size() > 10 && name.ends_with(".item.json"))) return arg;
  return library::item_record_path_of_body(arg);
}

// The custom flag is tested before the names, so a user's style that shares a built-in id is still
// reported as custom.
std::string style_source(const library::StyleEntry& e) {
  if (e.custom) return "custom";
  if (kc::builtin_style_by_name(e.id) || library::gbt_alias_test(e.id) != 2) return "builtin";
  return "catalog";
}

// The references go to out and the warnings to err, so piped output holds only the citation.
int item_cite(Cli& cli, const DispatchEnv& env) {
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const auto& args = cli.command->args;
  bool as_json = cli.json_anywhere || args.flag("json");
  std::vector<std::string> paths = args.all("paths");
  for (const auto& x : args.all("__extra")) paths.push_back(x);
  if (args.flag("sample") && !paths.empty()) throw Error("--sample 不能和素材路径一起给");
  AppConfig cfg = app_config_load();
  auto& f = library::kiv_formatter();
  fs::path custom_dir = library::custom_styles_dir();

  library::ResolvedStyle style;
  // An Error from a style named on the command line ends the command, whereas one from the
  // configured style only warns and falls back to APA.
  if (auto given = args.get("style")) {
    style = library::style_by_name_in(f, custom_dir, expand_home(*given, env).string());
  } else {
    std::string configured = library::cite_style_default(cfg.cite.style);
    try {
      style = library::style_by_name_in(f, custom_dir, configured);
    } catch (const Error& e) {
      err << fmt::format("⚠️  设置里的引用样式用不了（{}），按默认 APA 第 7 版\n",
                         e.what());
      style = library::style_by_name_in(f, custom_dir, "apa");
    }
  }
  std::optional<std::string> locale_text = args.get("locale");
  if (!locale_text) locale_text = cfg.cite.locale;
  std::optional<std::string> locale = library::cite_locale_parse(locale_text);
  // The two settings combine in opposite ways: either the flag or the configuration turns HTML on,
  // while addresses need the configuration to allow them and the flag can only take them away.
  bool html = args.flag("html") || cfg.cite.copy_html;
  bool urls = cfg.cite.include_urls && !args.flag("no_urls");

  std::vector<json> items;
  // Holds each path as it was typed, before the home folder is expanded, for use in the output.
  // emplace keeps the first entry, so when two records share an id the first path stands for both.
  std::map<std::string, std::string> path_of_key;
  if (args.flag("sample")) {
    items = {library::sample_item_zh(), library::sample_item_en()};
  } else {
    for (const auto& p : paths) {
      fs::path record = item_record_of(expand_home(p, env));
      json rec;
      try {
        rec = json::parse(platform::read_file(record));
      } catch (const std::exception& e) {
        // Reading and parsing failures end up here alike, and a single bad record stops the
        // command before any reference is printed.
        throw Error(e.what()).with(fmt::format("读不出条目 {}", record.string()));
      }
      // A record without a string id is still cited; it just has no path to report.
      if (rec.is_object() && rec.contains("id") && rec["id"].is_string())
        path_of_key.emplace(rec["id"].get<std::string>(), p);
      items.push_back(std::move(rec));
    }
  }
  library::CiteResult res = library::cite_items(f, items, style, locale, urls);

  std::string id = style.entry.id;
  // Recorded only after cite_items has returned, so a style that fails there is not remembered.
  // Styles whose id is a .csl file name, in any letter case, are left out.
  if (!items::ascii_lower(id).ends_with(".csl") && !id.empty()) {
    try {
      config_update(active_profile_name(), [&](AppConfig& c) {
        // Looks at the configuration handed to the callback, not at cfg loaded earlier. A style
        // already at the front leaves the list as it is.
        if (c.cite.recent.empty() || c.cite.recent.front() != id)
          library::cite_recent_push(c.cite.recent, id);
      });
    } catch (const std::exception& e) {
      // The citation is already made, so failing to save the list is logged and does not fail the
      // command.
      spdlog::warn("没记下最近用过的引用样式：{}", e.what());
    }
  }

  std::string text = library::cite_entries_plain(res.entries);
  std::string html_text = library::cite_entries_html(res.entries);
  if (as_json) {
    json j = json::object();
    j["style"] =
        json{{"id", style.entry.id}, {"name", style.entry.name}, {"source", style_source(style.entry)}};
    j["locale"] = res.locale;
    j["copy_html"] = html;
    j["text"] = text;
    j["html"] = html_text;
    j["entries"] = json::array();
    for (const auto& e : res.entries) {
      // Sample items never enter the map, so their path is null.
      auto p = path_of_key.find(e.key);
      j["entries"].push_back(json{{"path", p == path_of_key.end() ? json(nullptr) : json(p->second)},
                                  {"key", e.key},
                                  {"text", e.entry.plain},
                                  {"html", e.entry.html},
                                  {"missing", e.missing}});
    }
    out << j.dump() << "\n";
    return 0;
  }
  out << (html ? html_text : text) << "\n";
  // Reached in text mode only; JSON carries the same facts in its missing field.
  for (const auto& e : res.entries) {
    if (e.missing.empty()) continue;
    std::string what;
    // An author followed by a year gives "作者、年份"; any value other than "author" is worded as the
    // year.
    for (const auto& m : e.missing)
      what += (what.empty() ? "" : "、") + std::string(m == "author" ? "作者" : "年份");
    auto p = path_of_key.find(e.key);
    err << fmt::format("⚠️  {} 缺{}，可用 `varo item set` 补\n",
                       p == path_of_key.end() ? e.key : p->second, what);
  }
  return 0;
}

}  // namespace

// Has to run before dispatch, since these calls are what ties the handlers to their command and
// subcommand names.
void cite_install() {
  set_subcommand_handler(CommandKind::Cite, "styles", cite_styles);
  set_subcommand_handler(CommandKind::Item, "cite", item_cite);
}

}  // namespace varo::cli
