/*
 * Turns the arguments of `varo library list` into one ListQuery, runs it against the library's
 * index and prints the resulting ListPage, either as one JSON line or as rows for people. The
 * index is opened first and normally synced with the folder, so the query that follows sees
 * current entries. Conditions from --where and --saved travel twice: compiled, as extra terms of
 * the query, and as JSON trees, so the record can show what was applied. Warnings go to the error
 * stream, which keeps the output parseable. The handler is reachable only after
 * library_list_install has registered it.
 */
#include "cli/library/list_command.h"

#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/dispatch/dispatch.h"
#include "cli/library/path_args.h"
#include "core/error/error.h"
#include "core/items/item_types.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/library/saved_search/saved_search.h"
#include "core/library/search/syntax.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using namespace varo::library;

// Every named field but the plain word.
const char* field_name(TermKind k) { return k == TermKind::any ? nullptr : term_kind_name(k); }

// An absent value becomes an explicit null and the key stays in the record, unlike the fields
// doc_json adds under an `if`, which vanish when unset.
ojson opt(const std::optional<int64_t>& v) { return v ? ojson(*v) : ojson(nullptr); }
ojson opt(const std::optional<int32_t>& v) { return v ? ojson(*v) : ojson(nullptr); }
ojson opt(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

// `raw` and `start` come from the token as typed, the rest from the parsed term. `start` counts
// bytes: in "标题:Doc1 -x" the second term starts at 12, since the two Chinese characters take three
// bytes each.
ojson term_json(const SearchTerm& t, const SearchToken& token) {
  ojson o;
  o["raw"] = token.text;
  o["start"] = token.start;
  o["text"] = t.text;
  if (const char* name = field_name(t.kind)) {
    ojson f{{"name", name}};
    if (t.kind == TermKind::year) {
      // A bound that is not set is written as null, so a reader can tell an open range from a
      // closed one.
      f["from"] = opt(t.year_lo);
      f["to"] = opt(t.year_hi);
    } else if (t.kind == TermKind::collection) {
      f["subcollections"] = t.subcollections;
    } else if (t.kind == TermKind::added) {
      f["from"] = opt(t.added_lo);
      f["to"] = opt(t.added_hi);
    }
    o["field"] = std::move(f);
  } else {
    o["field"] = nullptr;
  }
  o["negate"] = t.negated;
  o["quoted"] = t.phrase;
  return o;
}

// The keys print in the order they are set here, because the ordered json type keeps insertion
// order. convert_failed, full_text_missing, card and group appear only when the document has them,
// so a reader must test for the key and not for null.
ojson doc_json(const Doc& d) {
  ojson o;
  o["path"] = d.path;
  o["has_body"] = d.has_body;
  o["converting"] = d.converting;
  // Going through text carries the value over into the ordered json type.
  if (d.convert_failed) o["convert_failed"] = ojson::parse(d.convert_failed->dump());
  if (d.full_text_missing) o["full_text_missing"] = ojson::parse(d.full_text_missing->dump());
  o["id"] = d.id;
  o["id_conflict"] = opt(d.id_conflict);
  o["type"] = d.type;
  o["title"] = d.title;
  o["year"] = opt(d.year);
  o["doi"] = opt(d.doi);
  o["isbn"] = opt(d.isbn);
  o["citekey"] = opt(d.citekey);
  o["source"] = d.source;
  o["pages"] = opt(d.pages);
  o["duration_secs"] = opt(d.duration_secs);
  o["body_chars"] = opt(d.body_chars);
  o["size"] = d.size;
  o["imported_at"] = d.imported_at;
  o["opened_at"] = opt(d.opened_at);
  o["day"] = opt(d.day);
  o["authors"] = d.authors;
  if (d.card) o["card"] = ojson::parse(d.card->dump());
  o["placeholder"] = d.placeholder;
  o["origin"] = opt(d.origin);
  o["original"] = opt(d.original);
  o["pages_viewable"] = d.pages_viewable;
  o["original_state"] = d.original_state;
  o["original_path"] = opt(d.original_path);
  o["folder"] = d.folder;
  o["sidecars"] = ojson::parse(d.sidecars->dump());
  o["modified"] = d.modified;
  if (d.group) o["group"] = *d.group;
  return o;
}

// The order of the tests matters: ".." is looked for before the length, so a seven-character text
// holding dots is still a range. "2024-03" has seven characters and is a month;
// "2024-03-01..2024-03-05" gives both ends; "2024-03-05" becomes a range whose ends are the same
// day. A missing end, as in "2024-03-01..", leaves that side an empty string.
DayFilter day_filter(const std::string& v) {
  DayFilter f;
  if (v == "none") {
    f.kind = DayFilter::Kind::Undated;
  } else if (auto dots = v.find(".."); dots != std::string::npos) {
    f.kind = DayFilter::Kind::Range;
    f.from = v.substr(0, dots);
    f.to = v.substr(dots + 2);
  } else if (v.size() == 7) {
    f.kind = DayFilter::Kind::Month;
    f.month = v;
  } else {
    f.kind = DayFilter::Kind::Range;
    f.from = f.to = v;
  }
  return f;
}

// Prints a heading when the row's group differs from the last one printed, so rows of one group
// must arrive together or the heading would repeat. The count is the group's own from the page
// record, not the number of rows that follow on this page.
void group_header(std::ostream& out, const ListPage& p, const std::optional<std::string>& key,
                  std::optional<std::string>& last) {
  for (const auto& g : p.groups) {
    if (g.key != key) continue;
    // `last` is optional so that "nothing printed yet" differs from "the group with an empty key
    // was printed"; otherwise that group would lose its heading.
    if (last && *last == key.value_or("")) return;
    out << fmt::format("{}（{}）\n", g.label, g.count);
    last = key.value_or("");
    return;
  }
}

// Takes the time from the environment's clock when one is set, so relative dates can be reckoned
// from a chosen moment; otherwise from the system clock.
int64_t list_now_seconds(const DispatchEnv& env) {
  const auto t = env.clock ? env.clock->now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

int library_list(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const fs::path dir = cli_path_arg(a.get("dir").value_or(""));
  IndexHandle h = listing_index_open(dir, a.flag("cached"), err);
  // One reading serves --added, --where and --saved, so relative dates in all three are counted
  // from the same second.
  const int64_t now = list_now_seconds(env);
  ListQuery q;
  q.text = a.get("search");
  if (auto y = a.get("year")) {
    q.year = year_range_parse(*y);
    // An empty result has to be refused here: left in the query it would look just like no year
    // filter, and the whole library would be listed. The --added check below exists for the same
    // reason.
    if (!q.year) throw Error("年份要写成 2019、2019..2021、..2010 或 2020..：" + *y);
  }
  if (auto added = a.get("added")) {
    q.added_since = added_within_cutoff(*added, now);
    if (!q.added_since) throw Error("要写成 7d、2w、3m 或 1y（天、周、月、年）：" + *added);
  }
  // The trees applied, as the listing record shows them.
  std::vector<json> trees;
  if (auto where = a.get("where")) {
    Notes notes;
    json tree;
    std::istream& in = env.in ? *env.in : std::cin;
    // The compiled term goes into the query while `tree` receives the JSON it came from, which is
    // kept for the record.
    q.extra.push_back(where_arg_compile(where_text_read(*where, in), dir, now, notes, &tree));
    for (const auto& n : notes) err << "⚠️  --where 有条件没算进去：" << n << "\n";
    trees.push_back(std::move(tree));
  }
  if (auto key = a.get("saved")) {
    const auto entries = saved_searches_load(dir);
    auto [group, notes] = saved_search_resolve(entries, *key, now);
    for (const auto& n : notes)
      err << fmt::format("⚠️  保存的搜索 {} 有条件没算进去：{}\n", *key, n);
    q.extra.push_back(std::move(group));
    // Notes raised while the tree form is built are dropped; the warnings for this search were
    // printed from the resolve above.
    Notes ignored;
    trees.push_back(saved_search_where_tree(*saved_search_find(entries, *key), ignored));
  }
  q.source = a.get("source");
  q.type = a.get("type");
  if (auto d = a.get("day")) q.day = day_filter(*d);
  q.folder = a.get("folder");
  const std::string sort = a.get("sort").value_or("imported");
  q.sort = sort == "opened"      ? SortKind::Opened
           : sort == "title"     ? SortKind::Title
           : sort == "size"      ? SortKind::Size
           : sort == "relevance" ? SortKind::Relevance
                                 : SortKind::Imported;
  q.reverse = a.flag("asc");
  const std::string group = a.get("group").value_or("none");
  // The words on the command line and the enum do not line up: "type" groups by source, and
  // "item-type" by the item's type.
  q.group = group == "type"        ? GroupKind::Source
            : group == "item-type" ? GroupKind::Type
            : group == "folder"    ? GroupKind::Folder
            : group == "month"     ? GroupKind::Month
                                   : GroupKind::None;
  q.paged = true;
  q.page = static_cast<uint32_t>(std::stoul(a.get("page").value_or("1")));
  q.per_page = static_cast<uint32_t>(std::stoul(a.get("per_page").value_or("50")));
  q.with_card = a.flag("biblio_card");
  // Output below uses p.page and not q.page, because a page past the end comes back as the last
  // one: page 99 of 3 is answered with page 3.
  const ListPage p = index_list(h, q);
  // Tells a mistyped type name from a known type that merely has no materials. It goes to the
  // error stream, so the JSON record is unaffected.
  if (p.total == 0 && q.type && !items::item_type_by_zotero(*q.type))
    err << fmt::format("没有「{}」这种类型的素材（类型名分大小写）\n", *q.type);
  if (cli.json_anywhere || a.flag("json")) {
    std::optional<json> where;
    // There are at most two trees, one from --where and one from --saved. A single one is shown as
    // it is; two are joined under "all", with --where first, because both were added to the query.
    if (trees.size() == 1)
      where = std::move(trees[0]);
    else if (trees.size() == 2)
      where = json{{"match", "all"}, {"conditions", std::move(trees)}};
    out << listing_json(p, q.text.value_or(""), where ? &*where : nullptr).dump() << "\n";
    return 0;
  }
  std::optional<std::string> last_group;
  for (const auto& d : p.docs) {
    if (q.group != GroupKind::None) group_header(out, p, d.group, last_group);
    out << fmt::format("{}{}{}  {}\n", q.group != GroupKind::None ? "  " : "",
                       d.folder.empty() ? "" : d.folder + "/  ", d.title, d.path);
    if (d.id_conflict)
      out << fmt::format(
          "    ⚠️  疑似拷贝：与库里另一份同为条目 {}（这份暂记为 {}）\n",
          *d.id_conflict, d.id);
    if (d.convert_failed) {
      // With a body the conversion got part of the way, and the row only says it is incomplete;
      // without one the stored reason is printed, or a general phrase when the reason is not a
      // string.
      if (d.has_body) {
        out << "    ✗ 没转全（library reconvert 可以再转一次）\n";
      } else {
        const auto& r = (*d.convert_failed)["reason"];
        out << fmt::format("    ✗ 没转成：{}（library reconvert 可以再转一次）\n",
                           r.is_string() ? r.get<std::string>() : "原因不明");
      }
    }
  }
  if (p.total == 0)
    out << "没有素材\n";
  else if (p.pages > 1)
    out << fmt::format("共 {} 份，第 {} / {} 页（--page 翻页，--per-page 调每页份数）\n", p.total, p.page,
                       p.pages);
  // With --cached the caller chose to skip the sync, so a stale index is expected and gets no
  // remark; one still being built is mentioned either way.
  if (p.status.state == "building")
    out << fmt::format("索引正在建立（{} / {}），列出的是已建好的部分\n", p.status.done, p.status.total);
  else if (p.status.state == "stale" && !a.flag("cached"))
    out << fmt::format("索引还没建完（{} / {}），列出的是已建好的部分；运行 `varo library index` 补齐\n",
                       p.status.done, p.status.total);
  return 0;
}

}  // namespace

// A temporary index is synced even when `cached` is set, because it is not kept between runs and
// so has no earlier result to reuse. Folders that cannot be read produce warnings, and the caller
// still gets the handle.
IndexHandle listing_index_open(const fs::path& dir, bool cached, std::ostream& err) {
  IndexHandle h = index_open(dir);
  const auto status = index_status(h);
  const bool temporary = status.state == "temporary";
  if (temporary)
    err << "⚠️  这次用临时索引（不保存，下次重新扫）：" << status.problem.value_or("")
        << "\n";
  if (!cached || temporary) {
    const auto sync = index_sync_retrying(h);
    for (const auto& p : sync.unreadable_docs)
      err << "⚠️  读不出这里，其中的素材没有列进来：" << p << "\n";
  }
  return h;
}

// Failures to read a named file are rethrown as one Error that quotes the argument as typed,
// whichever of the two exception types they began as.
std::string where_text_read(const std::string& arg, std::istream& in) {
  if (arg == "-") {
    // Empty input is returned as empty text, which where_arg_compile then refuses as not being
    // JSON.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Error(fmt::format("读不了 --where 的文件 {}：读标准输入出错", arg));
    return text;
  }
  try {
    return platform::read_file(cli_path_arg(arg));
  } catch (const std::system_error& e) {
    throw Error(fmt::format("读不了 --where 的文件 {}：{}", arg, e.code().message()));
  } catch (const Error& e) {
    throw Error(fmt::format("读不了 --where 的文件 {}：{}", arg, e.message()));
  }
}

// Throws when the text is not JSON, but a reference to a saved search that no longer exists only
// adds a note and leaves an unresolved term in its place.
SearchTerm where_arg_compile(const std::string& text, const fs::path& root, int64_t now, Notes& notes,
                             json* tree) {
  json where;
  try {
    where = json::parse(text);
  } catch (const json::exception& e) {
    throw Error(fmt::format("--where 不是合法的 JSON：{}", e.what()));
  }
  // References to saved searches are answered from this library's file,
  // read only when the tree holds one.
  std::optional<std::vector<json>> entries;
  // The lambda captures locals and parameters by reference, so it must not outlive this call.
  // `entries` is filled at the first reference and reused for later ones.
  SavedResolver resolver = [&](const std::string& key, Notes& n) -> SearchTerm {
    if (!entries) entries = saved_searches_load(root);
    if (saved_search_find_live(*entries, key)) {
      auto [group, more] = saved_search_resolve(*entries, key, now);
      // Notes from the referenced search join the caller's, so conditions dropped inside it are
      // reported too.
      for (auto& m : more) n.push_back(std::move(m));
      return group;
    }
    n.push_back(fmt::format("saved {}（引用的保存的搜索已不在）", key));
    SearchTerm gone;
    gone.kind = TermKind::unresolved;
    gone.text = key;
    return gone;
  };
  SearchTerm group = where_parse(where, now, resolver, notes);
  // Moved out only after where_parse has read it; if parsing throws, the caller's tree stays
  // untouched.
  if (tree) *tree = std::move(where);
  return group;
}

// `where` is the one top-level key that may be missing. The others appear even for an empty page,
// in the order set here, which the tests check against the printed text.
ojson listing_json(const ListPage& p, const std::string& search, const json* where) {
  ojson o;
  o["parsed"] = parsed_terms_json(search);
  if (where) o["where"] = ojson::parse(where->dump());
  o["total"] = p.total;
  o["page"] = p.page;
  // Zero stands for an unpaged listing and is written as null.
  o["per_page"] = p.per_page ? ojson(p.per_page) : ojson(nullptr);
  o["pages"] = p.pages;
  ojson docs = ojson::array();
  for (const auto& d : p.docs) docs.push_back(doc_json(d));
  o["docs"] = std::move(docs);
  ojson sources = ojson::object();
  for (const auto& [k, n] : p.sources) sources[k] = n;
  o["sources"] = std::move(sources);
  ojson types = ojson::object();
  ojson item_types = ojson::array();
  // The same counts are written twice: as an object keyed by type, and as an array that adds a
  // label. A type with no row in the item type table uses its own key as label.
  for (const auto& [k, n] : p.item_types) {
    types[k] = n;
    auto row = items::item_type_by_zotero(k);
    item_types.push_back({{"type", k}, {"label", row ? std::string(row->label) : k}, {"docs", n}});
  }
  o["types"] = std::move(types);
  o["item_types"] = std::move(item_types);
  ojson months = ojson::array();
  for (const auto& m : p.months) {
    ojson days = ojson::array();
    // A day is a two-element array, the day and then its count, where months and folders use named
    // keys.
    for (const auto& [day, n] : m.days) days.push_back(ojson::array({day, n}));
    months.push_back({{"month", m.month}, {"docs", m.count}, {"days", std::move(days)}});
  }
  o["months"] = std::move(months);
  o["undated"] = p.undated;
  ojson folders = ojson::array();
  for (const auto& f : p.folders) folders.push_back({{"name", f.name}, {"docs", f.count}, {"day", f.dated}});
  o["folders"] = std::move(folders);
  ojson groups = ojson::array();
  for (const auto& g : p.groups)
    groups.push_back({{"key", g.key.value_or("")}, {"label", g.label}, {"count", g.count}});
  o["groups"] = std::move(groups);
  o["unreadable"] = p.unreadable;
  o["index"] = index_status_json(p.status);
  return o;
}

// Parses the text afresh and needs no listing page, so other commands can print the same terms.
ojson parsed_terms_json(const std::string& search) {
  ojson parsed = ojson::array();
  for (const auto& [term, token] : search_query_parse(search)) parsed.push_back(term_json(term, token));
  return parsed;
}

ojson index_status_json(const IndexStatus& s) {
  return {{"state", s.state},          {"done", s.done},
          {"total", s.total},          {"scanned_at", opt(s.scanned_at)},
          {"problem", opt(s.problem)}, {"body_done", s.body_done},
          {"body_total", s.body_total}};
}

void library_list_install() { set_subcommand_handler(CommandKind::Library, "list", library_list); }

}  // namespace varo::cli
