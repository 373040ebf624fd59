/*
 * Parses and runs the `prefs` subcommands against the preference store and prints either coloured
 * text or one line of JSON. prefs_command picks the handler; the handler parses the kind, opens
 * the store, looks the handle up among saved preferences first and built-ins second, and reports
 * through the shared JSON and text helpers. New content comes from standard input or a file and is
 * checked before anything is written. Hot-word tables take their own path for changes and removal,
 * because their entries carry more than the plain text and their files are guarded by a lock.
 * Failures leave the handlers as thrown errors.
 */
#include "cli/prefs/prefs_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/commands/tasks_command.h"
#include "cli/dispatch/dispatch.h"
#include "cli/prefs/prefs_assist.h"
#include "cli/prefs/prefs_cloud.h"
#include "cli/prefs/words_command.h"
#include "core/export/cli_text.h"
#include "core/fs/safe_files.h"
#include "core/prefs/hotword_store.h"
#include "core/prefs/pref_errors.h"
#include "core/prefs/pref_kinds.h"
#include "core/prefs/pref_store.h"
#include "core/prefs/pref_text.h"
#include "core/text/utf8.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace varo::prefs;

namespace {

std::string prefs_bold(const std::string& s) { return "\033[1m" + s + "\033[0m"; }
std::string prefs_dim(const std::string& s) { return "\033[2m" + s + "\033[0m"; }
const char* const kPrefsWarn = "\033[33m⚠\033[0m";

// Saved and built-in preferences share this shape, so a reader of `--json` tells them apart by
// `source` ("mine" or "builtin") alone. The keys come out in alphabetical order because nlohmann's
// default object is sorted.
json pref_json_entry(PrefKind k, const std::string& source, const std::string& name, const std::string& slug,
                     bool starred) {
  return json{{"group", pref_kind_group(k)},
              {"kind", pref_kind_key(k)},
              {"name", name},
              {"slug", slug},
              {"source", source},
              {"starred", starred}};
}

json pref_json_saved(PrefKind k, const Pref& p) {
  return pref_json_entry(k, "mine", p.name, p.slug, p.starred);
}

// Opens the table before touching j, so when the open throws j has gained none of the three
// fields. `entries` is the number of words, not the words themselves.
void pref_hotword_fields(const PrefStore& store, const std::string& slug, json& j) {
  HotwordLibrary t = hotwords_open(store.hotwords(), slug);
  j["active"] = t.active;
  j["entries"] = t.entries.size();
  j["format"] = t.format;
}

void pref_report_saved(std::ostream& out, PrefKind k, const Pref& p, bool as_json, const char* verb) {
  if (as_json)
    out << pref_json_saved(k, p).dump() << "\n";
  else
    out << fmt::format("{}{}「{}」（slug：{}）", verb, pref_kind_label(k), p.name, p.slug) << "\n";
}

// Feeds only the `assist` flag in the `prefs kinds --json` output; the `assist` subcommand passes
// its kind on without asking here.
bool is_assist_kind(PrefKind k) {
  return k == PrefKind::Translate || k == PrefKind::Improve || k == PrefKind::Summarize ||
         k == PrefKind::Md2pdf;
}

int prefs_kinds(std::ostream& out, bool as_json) {
  if (as_json) {
    json a = json::array();
    for (auto k : pref_kinds())
      a.push_back(json{{"assist", is_assist_kind(k)},
                       {"builtins", !prefs_builtins(k).empty()},
                       {"group", pref_kind_group(k)},
                       {"kind", pref_kind_key(k)},
                       {"label", pref_kind_label(k)}});
    out << a.dump() << "\n";
    return 0;
  }
  for (const char* g : {"加工", "导出"}) {
    out << "\n" << prefs_bold(g) << "\n";
    for (auto k : pref_kinds())
      if (pref_kind_group(k) == g) out << fmt::format("  {}（{}）\n", pref_kind_label(k), pref_kind_key(k));
  }
  out << "\n";
  return 0;
}

// Explains which preference a shared handle reaches. The comparison ignores case and tries the
// name before the slug. If only the slug matches a built-in, the built-in can still be reached by
// its name and the note gives that name; if the name matches too, renaming the saved one is the
// way out. Returns nothing when neither clashes.
std::optional<std::string> clash_note(PrefKind k, const Pref& p) {
  auto handles = prefs_builtin_handles(k);
  for (const auto& own : {p.name, p.slug}) {
    std::string low = lower_unicode(own);
    bool hit = std::any_of(handles.begin(), handles.end(),
                           [&](const std::string& h) { return lower_unicode(h) == low; });
    if (!hit) continue;
    auto by_name = builtin_find(k, p.name);
    auto by_slug = builtin_find(k, p.slug);
    if (by_slug && !by_name)
      return fmt::format("和内置的 slug 相同，按 slug 用到的是你这条；想用内置的，按它的名字「{}」引用",
                         by_slug->name);
    return fmt::format(
        "和内置同名，按名用到的是你这条；想用内置的可改个名：varo prefs set {} {} --name <新名>",
        pref_kind_key(k), p.name);
  }
  return std::nullopt;
}

int prefs_list(const CommandArgs& a, std::ostream& out, std::ostream& err, bool as_json) {
  std::vector<PrefKind> kinds = pref_kinds();
  // Without `--kind` the listing covers the kinds in pref_kinds() order; with it, just the one.
  if (auto k = a.get("kind")) kinds = {pref_kind_parse(*k)};
  PrefStore store = prefs_store_open();
  struct Gathered {
    PrefKind kind;
    std::vector<Pref> saved;
    std::vector<BuiltinPref> builtins;
  };
  // Everything is gathered before printing, so warnings about unreadable files come first and go
  // to the error stream in both modes. Standard output then stays a single parseable line under
  // `--json`.
  std::vector<Gathered> all;
  std::vector<std::pair<fs::path, std::string>> unreadable;
  for (auto k : kinds) {
    auto listing = prefs_list_saved(store, k);
    for (auto& u : listing.unreadable) unreadable.push_back(u);
    all.push_back({k, std::move(listing.saved), prefs_builtins(k)});
  }
  for (const auto& [path, why] : unreadable)
    err << kPrefsWarn << fmt::format(" 读不出这个偏好文件，已略过：{}（{}）", path.string(), why) << "\n";
  if (as_json) {
    json arr = json::array();
    for (const auto& g : all) {
      for (const auto& p : g.saved) {
        json j = pref_json_saved(g.kind, p);
        // A hot-word table that fails to open with an Error is still listed, only without active,
        // entries and format. `prefs show` makes the same call unguarded, so there the error
        // reaches the user.
        if (g.kind == PrefKind::Hotwords) {
          try {
            pref_hotword_fields(store, p.slug, j);
          } catch (const Error&) {
          }
        }
        arr.push_back(j);
      }
      for (const auto& b : g.builtins)
        arr.push_back(pref_json_entry(g.kind, "builtin", b.name, b.slug, false));
    }
    out << arr.dump() << "\n";
    return 0;
  }
  // Widths are display columns, not bytes or characters: a name of four Chinese characters fills 8
  // columns and gets 16 spaces. Cutting to 24 first keeps a long name from pushing the slug column
  // out of line.
  auto name_col = [](const std::string& n) { return pad_display(truncate_display(n, 24), 24); };
  for (const char* group : {"加工", "导出"}) {
    // With `--kind` set, the other group has no kinds to show, and its heading must not appear
    // either.
    bool any = std::any_of(all.begin(), all.end(),
                           [&](const Gathered& g) { return pref_kind_group(g.kind) == group; });
    if (!any) continue;
    out << "\n" << prefs_bold(group) << "\n";
    for (const auto& g : all) {
      if (pref_kind_group(g.kind) != group) continue;
      out << "\n" << fmt::format("  {}（{}）", pref_kind_label(g.kind), pref_kind_key(g.kind)) << "\n";
      if (g.saved.empty() && g.builtins.empty())
        out << prefs_dim(fmt::format("    还没有；存一条：varo prefs new {} <名> --file <文件>",
                                     pref_kind_key(g.kind)))
            << "\n";
      for (const auto& p : g.saved) {
        out << fmt::format("    你存的  {}  slug: {}", name_col(p.name), p.slug) << "\n";
        // Only saved preferences get a note, since they are the ones that hide a built-in.
        if (auto note = clash_note(g.kind, p)) out << "            " << prefs_dim(*note) << "\n";
      }
      for (const auto& b : g.builtins)
        out << fmt::format("    内置    {}  slug: {}", name_col(b.name), b.slug) << "\n";
    }
  }
  out << "\n" << prefs_dim("按名找：先找你存的，再找内置，最后找以前在网页版存的。") << "\n\n";
  return 0;
}

int prefs_show(const CommandArgs& a, std::ostream& out, bool as_json) {
  PrefStore store = prefs_store_open();
  PrefKind k = pref_kind_parse(a.get("kind").value_or(""));
  std::string handle = a.get("handle").value_or("");
  std::optional<Pref> saved;
  // A saved preference hides a built-in with the same handle. `--builtin` skips the saved lookup
  // entirely, so a handle that exists only among the saved ones is then reported as not found.
  if (!a.flag("builtin")) saved = pref_find(store, k, handle);
  std::optional<BuiltinPref> builtin;
  if (!saved) builtin = builtin_find(k, handle);
  if (!saved && !builtin) throw pref_error(kNotFound, pref_not_found_text(store, k, handle));
  if (as_json) {
    json j = saved ? pref_json_saved(k, *saved)
                   : pref_json_entry(k, "builtin", builtin->name, builtin->slug, false);
    // `content` is present for either source. Null means the built-in has no body on this
    // computer, which is different from an empty string.
    if (saved)
      j["content"] = saved->content;
    else
      j["content"] = builtin->content ? json(*builtin->content) : json(nullptr);
    if (saved && k == PrefKind::Hotwords) pref_hotword_fields(store, saved->slug, j);
    out << j.dump() << "\n";
    return 0;
  }
  const std::string& name = saved ? saved->name : builtin->name;
  const std::string& slug = saved ? saved->slug : builtin->slug;
  out << fmt::format("{}「{}」（{}，slug：{}）", pref_kind_label(k), name, saved ? "你存的" : "内置", slug)
      << "\n\n";
  if (saved)
    out << saved->content << "\n";
  else if (builtin->content)
    out << *builtin->content << "\n";
  else
    out << prefs_dim(fmt::format("这条内置提示词在服务端，本机看不到正文；按名用就行：--prompt {}", slug))
        << "\n";
  return 0;
}

// The content given as "-" (standard input) or `--file`, checked against
// `--bytes`; none when neither was given.
std::optional<std::string> pref_content_input(const CommandArgs& a, std::istream& in) {
  // Stays empty only when neither source was given. An empty file or pipe still yields a value, an
  // empty string, so callers can tell "no content" from "empty content".
  std::optional<std::string> bytes;
  std::optional<uint64_t> expected;
  if (auto b = a.get("bytes")) expected = std::stoull(*b);
  // The positional argument is looked at first, and `--file` is read only when there is none.
  // Anything but `-` is refused, so a path typed without `--file` is not silently ignored.
  if (auto v = a.get("stdin")) {
    if (*v != "-")
      throw pref_error(kBadInput,
                       fmt::format("多了一个参数「{}」：从管道读内容写 `-`，从文件读用 `--file <路径>`", *v));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw pref_error(kBadInput, "从管道读取内容失败：读不下去");
    bytes = ss.str();
  } else if (auto f = a.get("file")) {
    fs::path p = exporting::expand_tilde(*f);
    try {
      bytes = platform::read_file(p);
    } catch (const std::exception& e) {
      throw Error(e.what()).with(fmt::format("读取文件失败：{}", p.string()));
    }
  } else {
    if (expected) throw pref_error(kBadInput, "给了 --bytes 却没给内容：用 `-` 从管道读，或 `--file <路径>`");
    return std::nullopt;
  }
  // Counts bytes, not characters: 甲 in UTF-8 is 3. With `--bytes 10` and 11 bytes read the command
  // stops here, before a caller has stored anything, so a cut-off pipe cannot pass for the full
  // text.
  if (expected && *expected != bytes->size())
    throw pref_error(kBadInput, fmt::format("内容不完整：应有 {} 字节，读到 {} 字节；没有存，请重试",
                                            *expected, bytes->size()));
  if (!is_valid_utf8(*bytes)) throw pref_error(kBadInput, "内容不是 UTF-8 文本");
  return bytes;
}

int prefs_new(const CommandArgs& a, const DispatchEnv& env, bool as_json) {
  PrefKind k = pref_kind_parse(a.get("kind").value_or(""));
  std::string name = a.get("name").value_or("");
  // The content is read and checked before the store is opened, so a bad pipe or file ends the
  // command with nothing created.
  auto content = pref_content_input(a, env.in ? *env.in : std::cin);
  if (!content)
    throw pref_error(
        kBadInput,
        fmt::format("缺内容：用 `--file <路径>` 从文件读，或写 `-` 从管道读（如 `varo prefs new {} {} "
                    "--file 内容.txt`）",
                    pref_kind_key(k), name));
  PrefStore store = prefs_store_open();
  Pref p = pref_create(store, k, name, *content);
  pref_report_saved(*env.out, k, p, as_json, "已存");
  return 0;
}

// New words from a plain list: known words keep their entries, new ones get
// fresh entries, missing ones are dropped.
void rebuild_words(HotwordLibrary& t, const std::string& content) {
  // The new list is built beside the old one because lookups still need the old entries; they are
  // replaced in one step at the end. With 张三 and 李四 stored and a list of 张三 and 王五, 张三 keeps its
  // note and aliases, 王五 starts fresh and 李四 is gone. The order becomes that of the new list.
  std::vector<HotwordEntry> next;
  std::string now = now_rfc3339_text();
  for (const auto& w : hotwords_text_words(content)) {
    auto it =
        std::find_if(t.entries.begin(), t.entries.end(), [&](const HotwordEntry& e) { return e.term == w; });
    next.push_back(it != t.entries.end() ? *it : hotword_entry_new(w, "manual", now));
  }
  t.entries = std::move(next);
}

// Checks the new name and the content first and writes last, so a refused rename does not leave
// half a change behind. The slug stays as it was, even after a rename.
int prefs_set(const CommandArgs& a, const DispatchEnv& env, bool as_json) {
  PrefKind k = pref_kind_parse(a.get("kind").value_or(""));
  auto content = pref_content_input(a, env.in ? *env.in : std::cin);
  PrefStore store = prefs_store_open();
  auto new_name_given = a.get("name");
  if (!new_name_given && !content)
    throw pref_error(kBadInput, "没说要改什么：用 --name 改名，或 --file / - 换内容");
  Pref p = pref_require(store, k, a.get("handle").value_or(""));
  std::optional<std::string> new_name;
  if (new_name_given) {
    std::string n = trim_unicode(*new_name_given);
    // Compared after trimming, so giving the current name, with or without spaces around it, is no
    // rename and skips the name checks.
    if (n != p.name) {
      n = name_nonempty_check(k, n);
      prefs_name_taken(store, k, n, p.slug);
      new_name = n;
    }
  }
  if (content) pref_content_check(k, *content);
  if (k != PrefKind::Hotwords) {
    Pref changed = prefs_update(store, p, k, new_name, content);
    pref_report_saved(*env.out, k, changed, as_json, "已改");
    return 0;
  }
  // Hot-word tables are edited entry by entry inside hotwords_change instead of being overwritten
  // as text, which would lose notes, aliases and translations. Name and words change in the same
  // call.
  HotwordLibrary t =
      hotwords_change(store.hotwords(), p.slug, [&](HotwordLibrary& table, const HotwordLoad&) {
        if (new_name) table.name = *new_name;
        if (content) rebuild_words(table, *content);
      });
  Pref changed = p;
  // p was read before the change, so the report takes name and starred from the table that
  // hotwords_change returned.
  changed.name = t.name;
  changed.starred = t.starred;
  pref_report_saved(*env.out, k, changed, as_json, "已改");
  return 0;
}

// A file that is already gone counts as removed; any other failure is thrown with the path in its
// message. That lets prefs_rm try both hot-word locations without knowing which exist.
void remove_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw Error::of(IoError::from(ec)).wrap(fmt::format("删除 {} 失败", p.string()));
}

int prefs_rm(const CommandArgs& a, const DispatchEnv& env, bool as_json) {
  PrefKind k = pref_kind_parse(a.get("kind").value_or(""));
  PrefStore store = prefs_store_open();
  std::string handle = a.get("handle").value_or("");
  auto saved = pref_find(store, k, handle);
  // Reached only when no saved preference answers to the handle, so a saved one that shares a
  // built-in's name can still be deleted.
  if (!saved && builtin_find(k, handle))
    throw pref_error(kBadInput,
                     fmt::format("「{}」是内置的{}，删不了（只能删你存的）", handle, pref_kind_label(k)));
  Pref p = saved ? *saved : pref_require(store, k, handle);
  if (k == PrefKind::Hotwords) {
    // The slug is joined into a path below, so it must hold only lowercase letters, digits and
    // `-`; a separator or `..` would point outside the folder.
    if (!is_slug(p.slug)) throw pref_error(kInvalid, "文件名不是合法的 slug（只能用小写字母、数字和 -）");
    auto paths = store.hotwords();
    // Held until the block ends, so both removals happen under one lock. The legacy file and the
    // v2 file must both go, or part of the table would stay on disk.
    auto lock = hotwords_lock(paths);
    remove_file(hotwords_legacy_path(paths.folder, p.slug));
    remove_file(paths.folder / "v2" / (p.slug + ".json"));
  } else {
    remove_file(pref_file_path(store, k, p.slug));
  }
  pref_report_saved(*env.out, k, p, as_json, "已删");
  return 0;
}

int prefs_command(Cli& cli, const DispatchEnv& env) {
  const CommandArgs& a = cli.command->args;
  // JSON output can be asked for globally or on the command itself; either is enough.
  bool as_json = cli.json_anywhere || a.flag("json");
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const std::string sub = a.sub();
  if (sub == "kinds") return prefs_kinds(out, as_json);
  if (sub == "list") return prefs_list(a, out, err, as_json);
  if (sub == "show") return prefs_show(a, out, as_json);
  if (sub == "new") return prefs_new(a, env, as_json);
  if (sub == "set") return prefs_set(a, env, as_json);
  if (sub == "rm") return prefs_rm(a, env, as_json);
  if (sub == "words") return prefs_words_command(cli, env);
  if (sub == "assist")
    return prefs_assist(pref_kind_parse(a.get("kind").value_or("")), a.get("description").value_or(""),
                        as_json, cli.yes, out);
  if (sub == "import") {
    // The source must be named explicitly, so a bare `prefs import` is refused and not taken to
    // mean the web account.
    if (!a.flag("from_cloud"))
      throw pref_error(kBadInput, "要从哪导入？目前只支持 `--from-cloud`（以前在网页版存的配置）");
    return prefs_import_from_cloud(as_json, out, err);
  }
  return unknown_action(err, {"prefs", sub});
}

}  // namespace

// Must run before dispatch, since this registration is what connects the Prefs command kind to its
// handler.
void prefs_install() { set_command_handler(CommandKind::Prefs, prefs_command); }

}  // namespace varo::cli
