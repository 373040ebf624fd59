/*
 * Turns the arguments of the editing and checking `item` commands into calls on the core library
 * and prints the outcome as text or JSON. The editing handlers share one order: find the library
 * and take its shared lock, save, then pass the changed path to the index, with the lock held in
 * OpenedLibrary throughout. Failures travel as Error; `item fill` prints a JSON line and rethrows,
 * while `item write` in JSON mode reports the error itself and returns 1. `item check` writes
 * nothing and turns its findings into the exit code.
 */
#include "cli/library/item_edit_commands.h"

#include <fmt/format.h>

#include <iostream>
#include <iterator>
#include <limits>

#include "cli/dispatch/dispatch.h"
#include "cli/library/item_commands.h"
#include "cli/library/path_args.h"
#include "core/engine/policy.h"
#include "core/error/error.h"
#include "core/items/docs_scan.h"
#include "core/items/ident.h"
#include "core/items/item_check.h"
#include "core/items/item_load.h"
#include "core/items/item_record.h"
#include "core/items/item_types.h"
#include "core/items/location.h"
#include "core/items/names_dates.h"
#include "core/landing/followups.h"
#include "core/library/item_edit.h"
#include "core/library/layout.h"
#include "core/library/open.h"
#include "core/library/text.h"
#include "core/lookup/identifier.h"
#include "core/paths/paths.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Holds references, so the streams must outlive the handler that uses it.
struct ItemEditIo {
  std::ostream& out;
  std::ostream& err;
  bool json_mode;
};

// JSON mode is on when --json was seen anywhere on the command line or by the subcommand itself.
// Streams that the environment leaves unset fall back to those of the process.
ItemEditIo item_edit_io_of(Cli& cli, const DispatchEnv& env) {
  return {env.out ? *env.out : std::cout, env.err ? *env.err : std::cerr,
          cli.json_anywhere || cli.command->args.flag("json")};
}

// Paths need not be UTF-8; such bytes must not stop the report.
std::string item_edit_dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

platform::Clock& clock_of(const DispatchEnv& env) {
  return env.clock ? *env.clock : platform::system_clock();
}

// The library holding an item, opened for writing, with the shared lock
// that keeps a move of documents from running under the edit.
struct OpenedLibrary {
  library::WriteHandle handle;
  // Declared after `handle`, so it is destroyed first: the lock is let go while this struct still
  // holds the library.
  std::optional<library::RepathShared> repath;
};

// Throws when the record lies in no library, so `item set` and `item fill` stop here before they
// write. `item write` opens its library itself because it goes on without one.
OpenedLibrary open_library_of(const fs::path& record, const DispatchEnv& env) {
  auto h = library::library_open_containing(record);
  if (!h) throw Error(fmt::format("{} 不在任何 varo 库里，没有改", record.string()));
  return OpenedLibrary{*h, library::repath_lock_shared((*h)->root(), env.clock)};
}

// The index learns the change now; a failure only waits for its next update.
void index_followup(const OpenedLibrary& lib, const fs::path& changed, const DispatchEnv& env) {
  if (!lib.handle->root()) return;
  landing::landing_followups(*lib.handle->root(), cache_dir(), landing::kLandingFollowupsLimit, clock_of(env),
                             {changed});
}

std::string read_all(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- item set ----

std::optional<json> merge_patch_arg(const std::string& value, const DispatchEnv& env) {
  // Returns whatever JSON value the text holds: `[1]` passes here and is refused later, either by
  // item_set or by the record edit.
  std::string text;
  if (value == "-") {
    if (!env.in) throw Error("没有标准输入");
    text = read_all(*env.in);
    if (env.in->bad()) throw Error("读取出错").with("读不出标准输入");
  } else {
    try {
      text = platform::read_file(expand_tilde(value));
    } catch (const std::system_error& e) {
      // The code's message is the bare system reason. This handler has to precede the one for
      // std::exception, which would otherwise take the same error.
      throw Error(e.code().message()).with(fmt::format("读不出 {}", value));
    } catch (const std::exception& e) {
      throw Error(e.what()).with(fmt::format("读不出 {}", value));
    }
  }
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    throw Error(e.what()).with("--merge 给的不是合法 JSON");
  }
}

// The --merge and --year values are parsed before the library is opened, so a malformed one fails
// before a lock is taken.
int item_set(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  ItemEditIo io = item_edit_io_of(cli, env);
  std::optional<json> patch;
  if (auto m = a.get("merge")) patch = merge_patch_arg(*m, env);
  // Two levels of optional: the outer one is empty when --year was not given, the inner one when
  // it was given blank. `--year ""` therefore asks for removal, while leaving the option out
  // changes nothing.
  std::optional<std::optional<int32_t>> year;
  if (auto y = a.get("year")) year = item_year_arg(*y);
  const auto authors = a.get("authors");
  const auto type = a.get("type");
  // Without --year and --authors the patch goes on as it was given, and its shape is judged by the
  // record edit. Only these two options need the patch opened and extended here.
  if (!year && !authors) {
    if (!patch && !type) throw Error("没有要改的：给 --type、--merge、--authors 或 --year");
  } else {
    json p = patch ? *patch : json::object();
    // Checked before the first index by key, since nlohmann's operator[] with a string key throws
    // its own type error on an array or a text.
    if (!p.is_object()) throw Error("--merge 要给一个 JSON 对象");
    if (!p.contains("csl")) p["csl"] = json::object();
    json& csl = p["csl"];
    if (!csl.is_object()) throw Error("--merge 里的 csl 要是一个 JSON 对象");
    // Written over whatever --merge said, so the option wins. Blank names give null, which in a
    // merge patch removes the member.
    if (authors) csl["author"] = item_authors_arg(*authors);
    // 2019 becomes {"date-parts":[[2019]]}; a blank year becomes null and removes the date.
    if (year)
      csl["issued"] = *year ? json{{"date-parts", json::array({json::array({**year})})}} : json(nullptr);
    patch = std::move(p);
  }

  const items::ItemLocation loc = items::item_store_locate(expand_tilde(a.get("path").value_or("")));
  const OpenedLibrary lib = open_library_of(loc.record, env);
  library::item_record_edit(*lib.handle, loc, patch, type, {}, env.clock);
  index_followup(lib, loc.record, env);

  // `loc` was found before the edit, which creates a record where there was none. The location is
  // built again and the record read back, so the output shows what was saved and not what was
  // asked.
  const items::ItemLocation after = items::item_body_path(loc.record, loc.body);
  const items::LoadedItem loaded = items::item_json_read(after);
  if (io.json_mode) {
    io.out << item_edit_dump(item_show_record(after, loaded)) << "\n";
    return 0;
  }
  io.out << "已保存：" << loc.record.string() << "\n";
  // Problems go to the error stream, which leaves standard output with just the saved line.
  for (const auto& w : loaded.problems) io.err << "⚠️  " << w << "\n";
  return 0;
}

// ---- item write ----

// The run-level failure line of `item write`: its reason word, its message
// and the line the problem sits on (none known here).
json write_failure_line(const Error& e) {
  // A json null and not an absent key: `error.reason` is present in the line even when the error
  // has no code, while the top-level `code` is added only when there is one.
  json reason = nullptr;
  if (auto c = e.code()) reason = *c;
  const std::string message = library::utf8_lossy(e.alternate());
  json line{{"type", "error"},
            {"message", message},
            {"error", {{"reason", reason}, {"message", message}, {"line", nullptr}}}};
  if (!reason.is_null()) line["code"] = reason;
  return line;
}

// Unlike the record edits this accepts a path outside a library. Such a body is saved through the
// outside handle, with no lock and no index update.
int item_write(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  ItemEditIo io = item_edit_io_of(cli, env);
  const fs::path path = expand_tilde(a.get("path").value_or(""));
  // Tested before the first read, which would otherwise wait for someone to type. Exit code 2
  // marks a usage error.
  if (env.stdin_terminal) {
    io.err << "item write 从标准输入读新正文，请用管道或重定向（如 `< 新正文.md`）\n";
    return 2;
  }
  std::string text;
  if (env.in) {
    // One byte over the limit is enough to refuse; the rest is never read.
    text.resize(library::kBodyEditLimit + 1);
    env.in->read(text.data(), static_cast<std::streamsize>(text.size()));
    // Input shorter than the buffer sets the eof and fail bits but not bad, so a normal short body
    // passes this test.
    if (env.in->bad()) throw Error("读取出错").with("读不出标准输入里的新正文");
    // Cuts the buffer to the bytes that arrived. Input over the limit keeps its one extra byte,
    // which is how item_body_save can tell that it is too large.
    text.resize(static_cast<size_t>(env.in->gcount()));
  }
  try {
    std::optional<OpenedLibrary> lib;
    if (auto h = library::library_open_containing(path))
      lib.emplace(OpenedLibrary{*h, library::repath_lock_shared((*h)->root(), env.clock)});
    const library::WriteHandle handle = lib ? lib->handle : library::LibraryWriteHandle::outside();
    // The first hash is of the body the caller last read and catches a change on disk since then;
    // the second is of the new text as sent and catches input that was cut off on the way.
    const auto saved = library::item_body_save(*handle, path, text, a.get("expect_sha256").value_or(""),
                                               a.get("new_sha256").value_or(""), env.clock);
    if (lib) index_followup(*lib, saved.path, env);
    if (io.json_mode) {
      io.out << json{{"path", saved.path.string()},
                     {"sha256", saved.sha256},
                     {"mtime_secs", saved.mtime_secs}}
                    .dump()
             << "\n";
      return 0;
    }
    io.out << "已保存：" << saved.path.string() << "\n";
    return 0;
  } catch (const Error& e) {
    // In text mode the error goes on to the caller. In JSON mode it ends here as one line on
    // standard output, the message on the error stream and exit code 1.
    if (!io.json_mode) throw;
    io.out << item_edit_dump(write_failure_line(e)) << "\n";
    io.err << "✗ " << e.alternate() << "\n";
    return 1;
  }
}

// ---- item fill ----

struct FillLookupFailed {
  // Error::of wraps this value: message() becomes the text shown to the user and code() the
  // `reason` word in the JSON output, such as "not_found".
  lookup::LookupFailure kind;
  std::string shown;
  std::string message() const {
    switch (kind) {
      case lookup::LookupFailure::NotFound:
        return fmt::format("没查到 {} 的文献信息，可以用 varo item set 自己填", shown);
      case lookup::LookupFailure::Offline:
        return fmt::format("连不上网，{} 的文献信息没取到", shown);
      case lookup::LookupFailure::RateLimited:
        return fmt::format("查得太频繁，{} 的文献信息没取到，稍等一会儿再试", shown);
      case lookup::LookupFailure::Unavailable:
        return fmt::format("文献信息服务暂时用不了，{} 没查到，稍后再试", shown);
    }
    // Reached only by a value outside the four cases above.
    return {};
  }
  std::string code() const { return lookup::lookup_failure_name(kind); }
};

// Scheme and value, as in "doi 10.1000/fill.1".
std::string ident_display(const items::Ident& id) {
  return fmt::format("{} {}", items::ident_scheme(id.kind), id.value);
}

int item_fill(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  ItemEditIo io = item_edit_io_of(cli, env);
  const items::ItemLocation loc = items::item_store_locate(expand_tilde(a.get("path").value_or("")));
  const auto id = items::ident_parse_any(a.get("source").value_or(""));
  // A source without a recognised identifier is not a failure: the command exits with 0 and reason
  // "not_identifier", before a library is opened or a lock taken.
  if (!id) {
    if (io.json_mode)
      io.out << json{{"filled", json::array()}, {"identifier", nullptr}, {"reason", "not_identifier"}}.dump()
             << "\n";
    else
      io.out << "没认出 DOI / arXiv 号 / ISBN，没有补\n";
    return 0;
  }
  const std::string shown = ident_display(*id);
  const OpenedLibrary lib = open_library_of(loc.record, env);
  std::vector<std::string> filled;
  try {
    // The policy is read before the lookup client exists, so a library kept local is refused
    // without a request being sent.
    if (lib.handle->root()) {
      const auto policy = engine::library_policy_read(*lib.handle->root());
      if (auto refusal = engine::local_only_refusal(engine::Purpose::LiteratureLookup, policy,
                                                    std::string("可以在文献信息里自己填。")))
        throw *refusal;
    }
    const lookup::LookupClient client = lookup::lookup_client_new();
    auto outcome = lookup::lookup_identifier(client, *id);
    // A failed lookup comes back as a value. Throwing it here lets the one handler below report it
    // in the same way as a policy refusal or a failed save.
    if (auto* f = std::get_if<lookup::LookupFailure>(&outcome)) throw Error::of(FillLookupFailed{*f, shown});
    const auto& found = std::get<lookup::LookupResult>(outcome);
    library::FetchedMeta meta;
    meta.type = found.type;
    meta.via = found.via;
    // Copied only where the lookup supplied them; otherwise the member keeps its default value.
    if (found.csl) meta.csl = *found.csl;
    if (found.ids) meta.ids = *found.ids;
    // Returns the names of the fields it filled. An empty list is a success that is reported as
    // nothing left to fill.
    filled = library::item_provenance_set(*lib.handle, loc, *id, meta, env.clock);
  } catch (const Error& e) {
    // Prints the result line with its reason and then rethrows, so the exit code still comes from
    // the caller and further output may follow this line.
    if (io.json_mode) {
      json reason = nullptr;
      if (auto c = e.code()) reason = *c;
      io.out << item_edit_dump(json{{"identifier", shown},
                                    {"filled", json::array()},
                                    {"reason", reason},
                                    {"error", library::utf8_lossy(e.alternate())}})
             << "\n";
    }
    throw;
  }
  index_followup(lib, loc.record, env);
  if (io.json_mode) {
    io.out << item_edit_dump(json{{"identifier", shown}, {"filled", filled}, {"reason", nullptr}}) << "\n";
    return 0;
  }
  if (filled.empty()) {
    io.out << fmt::format("{}：文献信息都已填好，没有要补的\n", shown);
  } else {
    std::string names;
    for (const auto& n : filled) names += (names.empty() ? "" : "、") + n;
    io.out << fmt::format("{}：补上了 {}\n", shown, names);
  }
  return 0;
}

// ---- item check ----

struct Checked {
  std::string path;
  items::ItemCheckReport report;
};
struct Unreadable {
  std::string path;
  std::string error;
};

// Three steps: no type gives a fixed phrase, a type in the table gives its label (letter gives
// 信件), and an unknown one is shown as it is written.
std::string type_label_or(const std::optional<std::string>& type) {
  if (!type) return "（没有类型）";
  if (auto row = items::item_type_by_zotero(*type)) return std::string(row->label);
  return *type;
}

// With --library the whole library is walked and the path arguments are not looked at. An item
// that cannot be read is noted and the loop goes on, so one bad record does not hide the findings
// of the others.
int item_check(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  ItemEditIo io = item_edit_io_of(cli, env);
  std::vector<Checked> items_checked;
  std::vector<Unreadable> unreadable;
  if (auto dir = a.get("library")) {
    const fs::path root = expand_tilde(*dir);
    const fs::path docs = library::docs_dir_of(root);
    std::error_code ec;
    // The overload with an error code returns false for a path that cannot be examined instead of
    // throwing, so that case gets the same message.
    if (!fs::is_directory(docs, ec))
      throw Error(fmt::format("{} 不是 varo 库目录（里面没有 docs/）", root.string()));
    const auto walk = items::docs_scan(docs);
    for (const auto& doc : walk.documents) {
      // Documents without a record are passed over silently in a walk, unlike those named as
      // paths, which are reported below.
      if (!doc.record_stamp) continue;
      const std::string shown = library::utf8_lossy(doc.body.string());
      try {
        const auto loc =
            items::item_body_path(doc.record, doc.has_body ? std::optional(doc.body) : std::nullopt);
        const auto loaded = items::item_json_read(loc);
        items_checked.push_back({shown, items::item_record_check(items::item_record_to_json(loaded.record))});
      } catch (const Error& e) {
        unreadable.push_back({shown, e.alternate()});
      }
    }
    for (const auto& u : walk.unreadable)
      unreadable.push_back({library::utf8_lossy(u.string()), "这个目录读不了"});
  } else {
    for (const auto& arg : a.all("paths")) {
      try {
        const auto loc = items::item_store_locate(expand_tilde(arg));
        const auto loaded = items::item_json_read(loc);
        const std::string shown = library::utf8_lossy((loc.body ? *loc.body : loc.record).string());
        // Reading a document without item.json yields a derived record. Checking it would judge
        // something that is not on disk, so it is reported as unreadable.
        if (!loaded.from_item_json) {
          unreadable.push_back({shown, "还没有 item.json（用 varo item set 建一份）"});
          continue;
        }
        items_checked.push_back({shown, items::item_record_check(items::item_record_to_json(loaded.record))});
      } catch (const Error& e) {
        // Locating the item may be what failed, so the argument is shown as it was typed.
        unreadable.push_back({arg, e.alternate()});
      }
    }
  }

  // A record counts once, under its worst level: one error and four warnings add 1 to
  // `with_errors` and nothing to `with_warnings`.
  size_t with_errors = 0, with_warnings = 0;
  for (const auto& c : items_checked) {
    const size_t errors = items::findings_count(c.report.findings, items::FindingLevel::Error);
    const size_t warnings = items::findings_count(c.report.findings, items::FindingLevel::Warning);
    if (errors > 0)
      ++with_errors;
    else if (warnings > 0)
      ++with_warnings;
  }
  // Warnings alone do not fail the check, but an unreadable item or folder does.
  const bool failed = !unreadable.empty() || with_errors > 0;

  if (io.json_mode) {
    json list = json::array();
    for (const auto& c : items_checked) {
      json findings = json::array();
      for (const auto& f : c.report.findings) findings.push_back(items::finding_json(f));
      list.push_back({{"path", c.path},
                      {"type", c.report.type ? json(*c.report.type) : json(nullptr)},
                      {"covered", c.report.covered},
                      {"errors", items::findings_count(c.report.findings, items::FindingLevel::Error)},
                      {"warnings", items::findings_count(c.report.findings, items::FindingLevel::Warning)},
                      {"findings", findings}});
    }
    json bad = json::array();
    for (const auto& u : unreadable) bad.push_back({{"path", u.path}, {"error", u.error}});
    io.out << item_edit_dump(json{{"schema_version", schema::item_schema().schema_version},
                                  {"items", list},
                                  {"unreadable", bad}})
           << "\n";
  } else {
    for (const auto& c : items_checked) {
      // Prints nothing for a covered record without findings. A type without a field table still
      // gets its line, because its empty list means it was not judged.
      if (c.report.findings.empty() && c.report.covered) continue;
      io.out << c.path << "\n";
      if (!c.report.covered)
        io.out << fmt::format("  · {} 还没有字段表，没判\n", type_label_or(c.report.type));
      for (const auto& f : c.report.findings)
        io.out << fmt::format("  {} {}\n", f.level == items::FindingLevel::Error ? "✗" : "⚠️ ",
                              f.message);
    }
    for (const auto& u : unreadable) io.out << u.path << "\n" << fmt::format("  ✗ 读不出来：{}\n", u.error);
    io.out << fmt::format(
        "共查 {} 份：{} 份有错，{} 份有提示{}\n", items_checked.size(), with_errors, with_warnings,
        unreadable.empty() ? std::string() : fmt::format("，{} 份读不出来", unreadable.size()));
  }
  return failed ? 1 : 0;
}

}  // namespace

std::optional<int32_t> item_year_arg(const std::string& text) {
  const std::string t = library::trim(text);
  if (t.empty()) return std::nullopt;
  auto bad = [&] { return Error(fmt::format("年份要写成 1–9999 的数字：{}", t)); };
  // Skips one leading sign; a sign with nothing after it is refused on the next line.
  size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i == t.size()) throw bad();
  int64_t v = 0;
  for (size_t k = i; k < t.size(); ++k) {
    if (t[k] < '0' || t[k] > '9') throw bad();
    v = v * 10 + (t[k] - '0');
    // Stops long before the 64-bit value could overflow, however many digits follow: 99999999999
    // is refused at its tenth digit.
    if (v > std::numeric_limits<int32_t>::max() + int64_t(1)) throw bad();
  }
  if (t[0] == '-') v = -v;
  if (v > std::numeric_limits<int32_t>::max() || v < 1 || v > 9999) throw bad();
  return static_cast<int32_t>(v);
}

json item_authors_arg(const std::string& text) {
  json names = json::array();
  size_t at = 0;
  // `<=` lets the loop run once for an empty text and once more after a closing separator. Such
  // pieces are empty and add no name.
  while (at <= text.size()) {
    size_t semi = text.find(';', at), wide = text.find("；", at);
    // npos is the largest size_t, so the minimum is the nearer separator, or npos when neither is
    // left.
    size_t end = std::min(semi, wide);
    const std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (auto n = items::person_name_parse(piece)) names.push_back(*n);
    if (end == std::string::npos) break;
    // Steps over the separator in bytes: one for ";" and three for "；" in UTF-8. A step of one
    // after the wide form would start the next name inside a character.
    at = end + (end == semi ? 1 : std::string("；").size());
  }
  // Null and not an empty list: item_set puts it in the merge patch, where null removes the
  // authors.
  if (names.empty()) return nullptr;
  return names;
}

// Has to run before dispatch, which finds these handlers by command and subcommand name.
void item_edit_commands_install() {
  set_subcommand_handler(CommandKind::Item, "set", item_set);
  set_subcommand_handler(CommandKind::Item, "write", item_write);
  set_subcommand_handler(CommandKind::Item, "fill", item_fill);
  set_subcommand_handler(CommandKind::Item, "check", item_check);
}

}  // namespace varo::cli
