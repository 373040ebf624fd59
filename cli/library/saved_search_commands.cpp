/*
 * Carries out the saved-search actions and turns search options into one condition tree.
 * library_saved_search picks the action from the second word of the command path. Listing and
 * showing load the entries and resolve a search against the whole list, since one saved search may
 * refer to another. The actions that change something go through saved_file_change, which opens
 * the library for work, reads the file again, lets the caller edit the entries and writes only if
 * the text on disk is still what was read. Saving checks its tree and name first, so bad input
 * never gets as far as the file.
 */
#include "cli/library/saved_search_commands.h"

#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/dispatch/dispatch.h"
#include "cli/library/list_command.h"
#include "cli/library/path_args.h"
#include "core/error/error.h"
#include "core/library/handle.h"
#include "core/library/index/list.h"
#include "core/library/item_record.h"
#include "core/library/safe_write.h"
#include "core/library/saved_search/saved_search.h"
#include "core/library/search/syntax.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace varo::library;

const char* text_field(TermKind k) { return is_text_kind(k) ? term_kind_name(k) : nullptr; }

// Names the kinds that are stored as "is" or "is_not" conditions. Null tells the tree builder to
// try its next branch; year and added terms are handled there.
const char* is_field(TermKind k) {
  switch (k) {
    case TermKind::tag_exact:
      return "tag";
    case TermKind::type:
      return "type";
    case TermKind::source:
      return "source";
    case TermKind::folder:
      return "folder";
    case TermKind::collection:
      return "collection";
    default:
      return nullptr;
  }
}

// Either member is enough, so {"match":"any"} without a list already counts as a group.
bool is_group_object(const json& c) {
  return c.is_object() && (c.contains("match") || c.contains("conditions"));
}

// Takes the caller's clock when there is one, which lets the time be fixed from outside; the
// fraction of a second is dropped.
int64_t now_seconds(const DispatchEnv& env) {
  const auto t = env.clock ? env.clock->now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string joined(const std::vector<std::string>& texts) {
  std::string s;
  // The separator goes before each text but the first: "a" and "b" give "a、b", and an empty list
  // gives an empty string.
  for (size_t i = 0; i < texts.size(); ++i) s += (i ? "、" : "") + texts[i];
  return s;
}

void unsupported_print(std::ostream& out, const std::vector<std::string>& texts) {
  if (!texts.empty()) out << "    部分条件不支持（没算进去）：" << joined(texts) << "\n";
}

// The three times appear only when they are set, so a reader has to take a missing member as "not
// set".
json summary_json(const SavedSearchSummary& s) {
  json o{{"key", s.key}, {"name", s.name}, {"origin", s.origin}};
  if (s.created) o["created"] = *s.created;
  if (s.modified) o["modified"] = *s.modified;
  if (s.trashed) o["trashed"] = *s.trashed;
  return o;
}

// Runs the list version on this one entry. Nothing comes back when that leaves the entry out;
// listing then skips it, while showing reports an error.
std::optional<SavedSearchSummary> summary_of(const json& entry) {
  auto all = saved_search_summaries({entry});
  if (all.empty()) return std::nullopt;
  return all.front();
}

// The saved-search file as read for a change: its document and the text it
// held (none when it did not exist yet).
struct SavedFile {
  fs::path path;
  json doc;
  std::optional<std::string> text;
};

// A missing file yields an empty document of the current schema with `text` unset. A file that is
// there but cannot be read, is not JSON, has another schema or lacks its list is an error, so a
// change never overwrites content it did not understand.
SavedFile saved_file_read(const fs::path& root) {
  SavedFile f;
  f.path = root / ".varo" / "saved-searches.json";
  try {
    f.text = platform::read_file(f.path);
  } catch (const std::system_error& e) {
    // Only ENOENT means "not there yet". Taking, say, a permission error for absence would start
    // an empty list in place of an existing file.
    if (e.code().value() != ENOENT)
      throw Error(e.code().message()).with(fmt::format("读不出 {}", f.path.string()));
  }
  if (!f.text) {
    f.doc = json{{"schema", kSavedSearchSchema}, {"searches", json::array()}};
    return f;
  }
  try {
    f.doc = json::parse(*f.text);
  } catch (const json::exception&) {
    throw Error(fmt::format("{} 不是合法 JSON，没有读它", f.path.string()));
  }
  // The contains test comes first because operator[] on a non-const object would insert a null
  // member for a missing key.
  if (!f.doc.is_object() || !f.doc.contains("schema") || f.doc["schema"] != kSavedSearchSchema)
    throw Error(fmt::format("{} 不是这一版（{}）的格式，没有读它", f.path.string(), kSavedSearchSchema));
  if (!f.doc.contains("searches") || !f.doc["searches"].is_array())
    throw Error(fmt::format("{} 里没有 searches 列表，没有读它", f.path.string()));
  return f;
}

// Throws instead of returning null, so callers use the pointer unchecked. It points into
// `searches` and must not be kept once the array grows. With duplicate keys the first entry wins.
json* entry_find(json& searches, const std::string& key) {
  for (auto& e : searches)
    if (e.is_object() && e.contains("key") && e["key"] == key) return &e;
  throw Error(fmt::format("没有这条保存的搜索：{}", key));
}

// Takes the library for work, reads the file, lets `change` edit its
// entries and writes it back only if nobody changed it meanwhile.
void saved_file_change(const fs::path& root, const std::function<void(json& searches)>& change) {
  // Opened before the read and held until the function returns, so reading, editing and writing
  // all happen under one handle.
  WriteHandle handle = library_open_guarded(root);
  SavedFile f = saved_file_read(root);
  // May throw to call the change off; at this point neither the folder nor the file has been
  // touched.
  change(f.doc["searches"]);
  const fs::path folder = f.path.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) throw Error(fmt::format("建不了 {}", folder.string()));
  const std::string changed = fmt::format("{} 刚被别处改过，没有改它；再试一次", f.path.string());
  // The file must still hold what was read, or still be missing.
  auto unchanged = [&] {
    // Stays unset when the file is missing. Comparing the two optionals then catches every case:
    // an edit, a file that has vanished, and one that has appeared since. If it was missing at the
    // read and now holds "{}", the two differ and the write is refused.
    std::optional<std::string> now;
    try {
      now = platform::read_file(f.path);
    } catch (const std::system_error& e) {
      if (e.code().value() != ENOENT)
        throw Error(e.code().message()).with(fmt::format("读不出 {}", f.path.string()));
    }
    if (now != f.text) throw Error(changed);
  };
  // The writer's refusal is recognised by words in its message, so a new wording there has to be
  // matched here, or the user loses the hint to try again.
  try {
    library_write(*handle, f.path, f.path.string(), f.doc.dump(2) + "\n", f.text, unchanged);
  } catch (const Error& e) {
    // The writer's own last look found another writer's file in the way.
    if (e.message().find("没有覆盖") != std::string::npos) throw Error(changed);
    throw;
  }
}

void done_print(std::ostream& out, bool as_json, const std::string& key, const std::string& message) {
  if (as_json)
    out << json{{"key", key}}.dump() << "\n";
  else
    out << message << "：" << key << "\n";
}

// Counts the matches of each search with an index query of its own. An error in one search is
// written into its row, and the loop goes on with the rest.
int saved_list(const CommandArgs& a, bool as_json, const DispatchEnv& env) {
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const fs::path dir = cli_path_arg(a.get("dir").value_or(""));
  IndexHandle h = listing_index_open(dir, a.flag("cached"), err);
  const auto entries = saved_searches_load(dir);
  const bool trashed = a.flag("trashed");
  // Read once, so that conditions relative to the present mean the same moment in every row.
  const int64_t now = now_seconds(env);
  json searches = json::array();
  std::vector<std::string> lines;
  for (const auto& entry : entries) {
    auto s = summary_of(entry);
    // Shows one side only: with --trashed the entries that carry a trash time, without it those
    // that do not.
    if (!s || s->trashed.has_value() != trashed) continue;
    json o = summary_json(*s);
    // Set beforehand so that every row has the same members. If resolving or counting fails,
    // `count` stays null and `error` gets the message.
    o["count"] = nullptr;
    o["error"] = nullptr;
    o["unsupported"] = json::array();
    std::string line;
    try {
      auto [group, notes] = saved_search_resolve(entries, s->key, now);
      ListQuery q;
      q.extra.push_back(std::move(group));
      // One row is enough: only the total is wanted.
      q.paged = true;
      q.per_page = 1;
      q.page = 1;
      const ListPage p = index_list(h, q);
      o["count"] = p.total;
      o["unsupported"] = notes;
      line = fmt::format("{}  {}  {} 份\n", s->key, s->name, p.total);
      if (!notes.empty()) line += "    部分条件不支持（没算进去）：" + joined(notes) + "\n";
    } catch (const Error& e) {
      o["error"] = e.message();
      line = fmt::format("{}  {}  条件读不了\n    {}\n", s->key, s->name, e.message());
    }
    searches.push_back(std::move(o));
    lines.push_back(std::move(line));
  }
  if (as_json) {
    out << json{{"searches", std::move(searches)}}.dump() << "\n";
    return 0;
  }
  if (lines.empty()) out << (trashed ? "废纸篓里没有保存的搜索" : "没有保存的搜索") << "\n";
  for (const auto& l : lines) out << l;
  return 0;
}

int saved_show(const CommandArgs& a, bool as_json, const DispatchEnv& env) {
  std::ostream& out = env.out ? *env.out : std::cout;
  const fs::path dir = cli_path_arg(a.get("dir").value_or(""));
  const std::string key = a.get("key").value_or("");
  const auto entries = saved_searches_load(dir);
  const json& entry = saved_search_locate(entries, key);
  // The group itself is not used here; the call supplies the notes on unsupported conditions.
  auto [group, notes] = saved_search_resolve(entries, key, now_seconds(env));
  // Notes from building the tree are dropped, as the ones shown to the user come from the resolve
  // call above.
  Notes ignored;
  const json where = saved_search_where_tree(entry, ignored);
  auto s = summary_of(entry);
  if (!s) throw Error(fmt::format("保存的搜索 {} 没有名字", key));
  if (as_json) {
    json o = summary_json(*s);
    o["where"] = where;
    o["unsupported"] = notes;
    out << o.dump() << "\n";
    return 0;
  }
  out << s->key << "  " << s->name << "\n" << where.dump(2) << "\n";
  unsupported_print(out, notes);
  return 0;
}

// With --key it changes an existing entry, without it a new one is added. All checks on conditions
// and name come before saved_file_change.
int saved_save(const CommandArgs& a, bool as_json, const DispatchEnv& env) {
  std::ostream& out = env.out ? *env.out : std::cout;
  const fs::path dir = cli_path_arg(a.get("dir").value_or(""));
  const auto entries = saved_searches_load(dir);
  std::optional<json> where;
  if (auto w = a.get("where")) {
    std::istream& in = env.in ? *env.in : std::cin;
    const std::string text = where_text_read(*w, in);
    try {
      where = json::parse(text);
    } catch (const json::exception& e) {
      throw Error(fmt::format("--where 不是合法的 JSON：{}", e.what()));
    }
  }
  json tree = saved_search_tree_build(a.get("search"), where, a.get("year"), a.get("added"));
  // An update passes its own key along with each reference. A new search has no key yet, so
  // nothing can refer back to it.
  for (const auto& ref : condition_refs_collect(tree)) saved_search_refs_check(entries, a.get("key"), ref);
  // Read back through the condition model, which refuses a malformed tree;
  // references to other saved searches are taken from this library.
  const int64_t now = now_seconds(env);
  // Both the parsed result and these notes are discarded: the call is made for the error it
  // throws, and what gets stored is `tree` as built.
  Notes notes;
  where_parse(
      tree, now,
      [&](const std::string& ref, Notes& n) -> SearchTerm {
        // A live reference is replaced by its resolved group, and its notes join those of the
        // outer search.
        if (saved_search_find_live(entries, ref)) {
          auto [group, more] = saved_search_resolve(entries, ref, now);
          n.insert(n.end(), more.begin(), more.end());
          return group;
        }
        // A reference without a live target is no error at this point; it becomes an unresolved
        // term with a note.
        n.push_back(fmt::format("saved {}（引用的保存的搜索已不在）", ref));
        SearchTerm gone;
        gone.kind = TermKind::unresolved;
        gone.text = ref;
        return gone;
      },
      notes);
  const std::string name = saved_name_check(a.get("name").value_or(""));
  const std::string stamp = stamp_now(now);
  std::string key;
  // Works on the list just read from disk, not on `entries`, which was loaded earlier and may be
  // out of date.
  saved_file_change(dir, [&](json& searches) {
    if (auto k = a.get("key")) {
      json* e = entry_find(searches, *k);
      // An entry without `where` is refused before any of its members change. For others, members
      // not assigned below, such as `created` or `trashed`, keep their values.
      if (!e->contains("where"))
        throw Error(fmt::format("{} 来自 Zotero，条件只能在 Zotero 里改。要换条件，不带 --key 另存一条", *k));
      (*e)["name"] = name;
      (*e)["where"] = tree;
      (*e)["modified"] = stamp;
      key = *k;
      return;
    }
    auto taken = [&](const std::string& k) {
      for (const auto& e : searches)
        if (e.is_object() && e.contains("key") && e["key"] == k) return true;
      return false;
    };
    // Draws keys until one is free. Trashed entries still sit in the list, so their keys count as
    // taken too.
    do key = item_key_new();
    while (taken(key));
    searches.push_back(json{{"key", key}, {"name", name}, {"where", tree}, {"created", stamp}});
  });
  if (as_json)
    out << json{{"key", key}, {"where", tree}}.dump() << "\n";
  else
    out << "已存：" << key << "  " << name << "\n";
  return 0;
}

// Finds trashed entries as well, since entry_find does not look at `trashed`.
int saved_rename(const CommandArgs& a, bool as_json, const DispatchEnv& env) {
  std::ostream& out = env.out ? *env.out : std::cout;
  const fs::path dir = cli_path_arg(a.get("dir").value_or(""));
  const std::string key = a.get("key").value_or("");
  const std::string name = saved_name_check(a.get("name").value_or(""));
  const std::string stamp = stamp_now(now_seconds(env));
  saved_file_change(dir, [&](json& searches) {
    json* e = entry_find(searches, key);
    // A Zotero entry keeps Zotero's name; the local one is shown instead.
    (*e)[e->contains("where") ? "name" : "local_name"] = name;
    (*e)["modified"] = stamp;
  });
  if (as_json)
    out << json{{"key", key}, {"name", name}}.dump() << "\n";
  else
    out << "已改名：" << key << "  " << name << "\n";
  return 0;
}

// Trashing only stamps the entry and restoring removes the stamp; the entry keeps its place, key
// and `modified` time. Trashing twice renews the stamp, and restoring an entry that was not
// trashed leaves its members as they were.
int saved_trash(const CommandArgs& a, bool as_json, const DispatchEnv& env, bool restore) {
  std::ostream& out = env.out ? *env.out : std::cout;
  const fs::path dir = cli_path_arg(a.get("dir").value_or(""));
  const std::string key = a.get("key").value_or("");
  const std::string stamp = stamp_now(now_seconds(env));
  saved_file_change(dir, [&](json& searches) {
    json* e = entry_find(searches, key);
    if (restore)
      e->erase("trashed");
    else
      (*e)["trashed"] = stamp;
  });
  done_print(out, as_json, key, restore ? "已拿回来" : "已放进废纸篓");
  return 0;
}

int library_saved_search(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  // Stays empty when no action was given, which matches none of the names and ends in
  // unknown_action.
  const std::string action = a.path.size() > 1 ? a.path[1] : "";
  const bool as_json = cli.json_anywhere || a.flag("json");
  if (action == "list") return saved_list(a, as_json, env);
  if (action == "show") return saved_show(a, as_json, env);
  if (action == "save") return saved_save(a, as_json, env);
  if (action == "rename") return saved_rename(a, as_json, env);
  if (action == "trash") return saved_trash(a, as_json, env, false);
  if (action == "restore") return saved_trash(a, as_json, env, true);
  return unknown_action(env.err ? *env.err : std::cerr, {"library", "saved-search", action});
}

}  // namespace

// Gathers the conditions from all four options into one "all" group. The exception is a non-empty
// "any" group given through --where alone, which is returned as it stands.
json saved_search_tree_build(const std::optional<std::string>& search, const std::optional<json>& where,
                             const std::optional<std::string>& year,
                             const std::optional<std::string>& added) {
  std::vector<json> conditions;
  for (const auto& t : search_query_terms(search.value_or(""))) {
    if (const char* f = text_field(t.kind)) {
      conditions.push_back(condition_json(f, t.negated ? "not_contains" : "contains", t.text));
    } else if (const char* g = is_field(t.kind)) {
      json c = condition_json(g, t.negated ? "is_not" : "is", t.text);
      // Written only when subcollections are left out; otherwise the member is absent.
      if (t.kind == TermKind::collection && !t.subcollections) c["subcollections"] = false;
      conditions.push_back(std::move(c));
    } else if (t.kind == TermKind::year) {
      for (auto& c : year_conditions_build(t.year_lo, t.year_hi, t.negated))
        conditions.push_back(std::move(c));
    } else if (t.kind == TermKind::added) {
      // A time of import inside the search text is refused, because only the --added option has a
      // stored form, the "within" condition below.
      throw Error("导入时间要用 --added 存");
    }
  }
  if (year) {
    auto r = year_range_parse(*year);
    if (!r) throw Error(fmt::format("--year 认不出：{}（写 2019、2019..2021、..2010、2020..）", *year));
    for (auto& c : year_conditions_build(r->first, r->second, false)) conditions.push_back(std::move(c));
  }
  if (added) conditions.push_back(condition_json("added", "within", *added));
  if (where) {
    const json& w = *where;
    const bool has_list = w.is_object() && w.contains("conditions") && w["conditions"].is_array();
    // A group without `match` is read as "all".
    const bool match_all = w.is_object() && (!w.contains("match") || w["match"] == "all");
    const bool match_any = w.is_object() && w.contains("match") && w["match"] == "any";
    if (has_list && match_all) {
      // An "all" inside an "all" means the same when flattened: with Y from --year, a --where of
      // all[A, B] gives all[Y, A, B].
      for (const auto& c : w["conditions"]) conditions.push_back(c);
    } else if (has_list && match_any && w["conditions"].empty()) {
      // An empty "any" adds nothing.
    } else if (has_list && match_any && conditions.empty()) {
      return w;
    } else if (has_list && match_any) {
      // The "any" group has to stay whole beside the others, as in all[Y, any[A, B]]. If A were
      // itself a group, that would make a third level, so it is refused.
      for (const auto& c : w["conditions"])
        if (is_group_object(c))
          throw Error(
              "--where 是「中一个」（match any）且里面有组时，不能再和 --search、--year、--added 一起存");
      conditions.push_back(w);
    } else {
      // Takes a single condition, and also anything malformed, which saved_save then puts before
      // where_parse.
      conditions.push_back(w);
    }
  }
  // Also reached when --where is an empty group and nothing else was given, since an empty list
  // adds no condition.
  if (conditions.empty()) throw Error("没有条件：--search、--where、--year、--added 至少给一个");
  return json{{"match", "all"}, {"conditions", std::move(conditions)}};
}

void library_saved_search_install() {
  set_subcommand_handler(CommandKind::Library, "saved-search", library_saved_search);
}

}  // namespace varo::cli
