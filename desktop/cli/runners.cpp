/*
 * Builds argument lists for the program, runs them through cli_run_json or cli_run_events, and
 * turns the JSON that comes back into records. Building and reading are separate functions that
 * start no process, so the tests call them directly; the callers at the end join the two halves. A
 * failed run passes its error on unchanged, while an answer that does not fit becomes a Shape
 * error whose text is meant to be shown. No state is kept between calls: each caller hands its
 * token down to the run.
 */
#include "desktop/cli/runners.h"

#include <nlohmann/json.hpp>

#include "desktop/cli/live.h"
#include "desktop/records/recipe_summary.h"

using ojson = nlohmann::ordered_json;

namespace varo_desktop::cli {
namespace {

// A Rust-like debug form of a text, as the message shows it.
std::string debug_string(const std::string& s) { return "Some(" + ojson(s).dump() + ")"; }

// T appears only in the return type, so callers must name it; F is deduced from the reader passed
// in. The reader runs only after a successful run and sees just the JSON text of the answer.
template <class T, class F>
Result<T> run_and_read(const std::vector<std::string>& args, uint64_t secs, const CancelHandle& token,
                       F read) {
  auto r = cli_run_json(args, secs, token);
  if (!r.ok()) return std::move(r.error());
  return read(r.value().json);
}

}  // namespace

// The two words are matched exactly, case included. Text that is no JSON, another shape, or a
// missing or non-string "original" is reported as None; any other string is quoted, so "Copy" ends
// as Some("Copy").
Result<OriginalMode> original_mode_read(const std::string& answer) {
  // With false as the third argument a syntax error throws nothing: it yields a discarded value,
  // which is neither object nor array, so the type check below also catches broken JSON.
  auto j = ojson::parse(answer, nullptr, false);
  std::string found = "None";
  if (j.is_object()) {
    auto it = j.find("original");
    if (it != j.end() && it->is_string()) {
      std::string v = it->get<std::string>();
      if (v == "reference") return OriginalMode::Reference;
      if (v == "copy") return OriginalMode::Copy;
      found = debug_string(v);
    }
  }
  return RunError::shape("原件设置读不懂：" + found);
}

// The elements are not interpreted: each goes back to compact JSON text, and the ordered type
// keeps the keys of an object in the order they came. An empty array is a valid, empty list.
Result<std::vector<std::string>> prefs_list_parse(const std::string& answer) {
  auto j = ojson::parse(answer, nullptr, false);
  if (!j.is_array()) return RunError::shape("prefs list 的结果不是数组");
  std::vector<std::string> out;
  for (const auto& e : j) out.push_back(e.dump());
  return out;
}

// logged_in is required and must be a boolean. For reason and vault a missing key and null both
// mean none, but a value of another type refuses the whole answer. Keys not named here are
// ignored.
Result<AccountStatus> account_status_read(const std::string& answer) {
  auto j = ojson::parse(answer, nullptr, false);
  if (!j.is_object()) return RunError::shape("账号状态不是对象");
  auto li = j.find("logged_in");
  if (li == j.end() || !li->is_boolean()) return RunError::shape("账号状态缺 logged_in");
  AccountStatus s{li->get<bool>(), std::nullopt, std::nullopt};
  if (auto r = j.find("reason"); r != j.end() && !r->is_null()) {
    if (!r->is_string()) return RunError::shape("账号状态的 reason 不是文字");
    s.reason = r->get<std::string>();
  }
  if (auto v = j.find("vault"); v != j.end() && !v->is_null()) {
    if (!v->is_string()) return RunError::shape("账号状态的 vault 不是文字");
    s.vault = v->get<std::string>();
  }
  return s;
}

// Unlike the other readers this one lets the parser throw: syntax errors, wrong types and errors
// from the record readers all end in the one catch below, which keeps their message in a Shape
// error.
Result<Topics> topics_read(const std::string& answer) {
  try {
    auto j = nlohmann::json::parse(answer);
    Topics t;
    // Finds a field by name in an object or by position in an array, so [1,1,1,[],[],[]] reads as
    // well as the keyed form. The indexes passed below are therefore part of the format and must
    // keep their order. The explicit reference return type avoids copying whole lists out of j.
    auto field = [&](const char* name, size_t index) -> const nlohmann::json& {
      if (j.is_object()) {
        if (!j.contains(name)) throw records::ReadError(std::string("missing field `") + name + "`");
        return j.at(name);
      }
      if (j.is_array()) {
        if (index >= j.size())
          throw records::ReadError("invalid length " + std::to_string(j.size()) +
                                   ", expected struct Topics with 6 elements");
        return j.at(index);
      }
      throw records::ReadError("invalid type, expected struct Topics");
    };
    t.total = field("total", 0).get<uint64_t>();
    t.page = field("page", 1).get<uint64_t>();
    t.pages = field("pages", 2).get<uint64_t>();
    t.groups = records::group_count_list_from_value(field("groups", 3));
    t.unreadable = records::path_list_from_value(field("unreadable", 4));
    t.topics = records::topic_list_from_value(field("topics", 5));
    return t;
  } catch (const std::exception& e) {
    return RunError::shape(e.what());
  }
}

Result<std::optional<std::string>> hotword_table_slug(const std::string& answer) {
  auto j = ojson::parse(answer, nullptr, false);
  // A missing key is an error, while the key with null is the regular answer for no table in use;
  // the two must stay apart.
  if (!j.is_object() || !j.contains("hotwords"))
    return RunError::shape("transcribe-hotwords 缺 hotwords：" + j.dump());
  const auto& h = j["hotwords"];
  if (h.is_null()) return std::optional<std::string>{};
  if (h.is_object() && h.contains("slug") && h["slug"].is_string())
    return std::optional<std::string>(h["slug"].get<std::string>());
  return RunError::shape("transcribe-hotwords 缺 slug：" + j.dump());
}

std::vector<std::string> list_filter_args(const std::string& search, bool by_title) {
  std::vector<std::string> a;
  // A full-width space is white space too: typed alone it searches nothing.
  if (!records::unicode_trim(search).empty()) a.push_back("--search=" + search);
  if (by_title) a.push_back("--sort=title");
  return a;
}

std::vector<std::string> cards_list_args(const std::string& library, const std::string& search, uint8_t group,
                                         bool by_title, uint64_t page,
                                         const std::optional<std::string>& source,
                                         const std::optional<std::string>& kind) {
  // The position is the `group` number, and 2 is the last valid index. Anything above falls back
  // to 0, so 7 sends "none"; page 0 likewise becomes 1.
  static const char* const kGroups[] = {"none", "source", "kind"};
  std::vector<std::string> a{"library",
                             "cards",
                             library,
                             "--group",
                             kGroups[group > 2 ? 0 : group],
                             "--page",
                             std::to_string(page == 0 ? 1 : page),
                             "--per-page",
                             "12"};
  // The returned vector is a temporary that lives until the loop ends, so its strings can be moved
  // out.
  for (auto& f : list_filter_args(search, by_title)) a.push_back(std::move(f));
  if (source) a.push_back("--source=" + *source);
  if (kind) a.push_back("--kind=" + *kind);
  a.push_back("--json");
  return a;
}

// Earlier lines are not even parsed. The last one needs a string "path" and a known "original";
// otherwise the refusal quotes that line in full.
Result<SwitchOutcome> topic_switch_read(const std::vector<std::string>& results) {
  if (results.empty()) return RunError::shape("换成新版没有给出结果");
  const std::string& line = results.back();
  auto unreadable = [&] { return RunError::shape("换成新版的结果读不懂：" + line); };
  auto j = ojson::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("path") || !j["path"].is_string()) return unreadable();
  SwitchOutcome o;
  o.path = j["path"].get<std::string>();
  // Missing, null and non-string values all read as none, so each caller below decides whether
  // that is acceptable.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto original = text("original");
  // An empty optional equals none of these words, so an answer without "original" reaches the
  // refusal at the end of the chain.
  if (original == "kept") {
    o.fate = SwitchOutcome::Fate::Kept;
    o.where = text("original_path");
    // A kept version must say where it is, since the notice names it. A trashed one may lack its
    // name, because the notice can fall back on the topic's folder.
    if (!o.where) return unreadable();
  } else if (original == "gone") {
    o.fate = SwitchOutcome::Fate::Gone;
  } else if (original == "trashed") {
    o.fate = SwitchOutcome::Fate::Trashed;
    o.where = text("trashed_as");
  } else {
    return unreadable();
  }
  return o;
}

// Paths are cut to their last part, so "/t/a-旧版" is shown as "a-旧版"; the name in the recycle bin
// is shown as given.
std::string topic_switch_notice(const SwitchOutcome& o) {
  auto name = [](const std::string& p) { return std::filesystem::path(p).filename().string(); };
  switch (o.fate) {
    case SwitchOutcome::Fate::Kept:
      return "已换成新版。原版没能移到回收站，另存成了「" + name(o.where.value_or("")) + "」";
    case SwitchOutcome::Fate::Trashed:
      // Without its name in the bin, the topic folder's name finds it.
      return o.where ? "已换成新版，原版移到了回收站，在那里叫「" + *o.where + "」"
                     : "已换成新版，原版移到了回收站（原名「" + name(o.path) + "」）";
    case SwitchOutcome::Fate::Gone:
      break;
  }
  return "已换成新版";
}

// Without by_month no --group is sent at all, where the cards list sends "none". A page that is
// present but 0 asks for page 1; an absent page leaves out --page and --per-page together.
std::vector<std::string> topics_list_args(const std::string& library, const std::string& search,
                                          bool by_title, bool by_month, std::optional<uint64_t> page) {
  std::vector<std::string> a{"library", "topics", library};
  for (auto& f : list_filter_args(search, by_title)) a.push_back(std::move(f));
  if (by_month) {
    a.push_back("--group");
    a.push_back("month");
  }
  if (page) {
    a.push_back("--page");
    a.push_back(std::to_string(*page == 0 ? 1 : *page));
    a.push_back("--per-page");
    a.push_back("9");
  }
  a.push_back("--json");
  return a;
}

Result<std::vector<std::string>> prefs_list_read(const CancelHandle& token) {
  return run_and_read<std::vector<std::string>>({"prefs", "list", "--json"}, 30, token, prefs_list_parse);
}

Result<AccountStatus> auth_status_read(const CancelHandle& token) {
  return run_and_read<AccountStatus>({"auth", "status", "--json"}, 60, token, account_status_read);
}

Result<Topics> topics_list_read(const std::string& library, const std::string& search, bool by_title,
                                bool by_month, std::optional<uint64_t> page, const CancelHandle& token) {
  return run_and_read<Topics>(topics_list_args(library, search, by_title, by_month, page), 60, token,
                              topics_read);
}

Result<OriginalMode> config_original_read(const CancelHandle& token) {
  return run_and_read<OriginalMode>({"config", "original", "--json"}, 60, token, original_mode_read);
}

// Runs as an event run, not a one-answer run, because the answer arrives as result lines. They are
// collected and handed over together, so a run that succeeds without any still ends as a Shape
// error.
Result<SwitchOutcome> topic_switch_call(const std::string& topic, const CancelHandle& token) {
  EventRun run;
  run.collector = Collector::Collect;
  auto r = cli_run_events({"kb", "switch-topic", topic, "--json"}, 120, token, run);
  if (!r.ok()) return std::move(r.error());
  return topic_switch_read(r.value());
}

}  // namespace varo_desktop::cli
