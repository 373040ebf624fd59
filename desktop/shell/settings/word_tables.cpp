/*
 * Holds the rules for the user's word tables: it plans command arguments, reads the JSON answers,
 * and words the results for the editor. An operation claims the single slot in WordTables, its
 * command runs elsewhere, and the slot is released afterwards. An import raises its table's
 * revision both at the claim and at the release, which lets word_table_reread_done recognise a
 * re-read that has been overtaken. Notes carry the editor's load counter, so a line written for
 * one opening is not shown on the next. Answers of the wrong shape throw records::ReadError, while
 * failed commands are turned into text by the failure functions.
 */
#include "desktop/shell/settings/word_tables.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "desktop/records/records.h"
#include "desktop/texts.h"

namespace varo_desktop::shell::settings {

namespace {

using json = nlohmann::json;
using user_prefs::EntryEditor;
using user_prefs::EntryLoaded;
using user_prefs::PrefTarget;

// Strips ASCII white space only, so a full-width space counts as text. Blank input gives an empty
// string.
std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Does not throw on bad JSON but returns a discarded value, which is neither array nor object.
// Callers therefore meet it in their ordinary shape checks.
json word_tables_parse(const std::string& answer) { return json::parse(answer, nullptr, false); }

// What an answer named, written as an optional for the diagnostic line.
std::string optional_form(const json& obj, const char* key) {
  if (!obj.is_object()) return "None";
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "None";
  return "Some(" + json(it->get<std::string>()).dump() + ")";
}

// Refuses an answer about another table. Once it returns, the answer is known to be an object, and
// callers look up further members without checking that again.
void check_table(const json& a, const std::string& slug) {
  auto t = a.is_object() ? a.find("table") : a.end();
  if (!a.is_object() || t == a.end() || !t->is_string() || t->get<std::string>() != slug)
    throw records::ReadError("要的是 " + json(slug).dump() + "，回的是 " + optional_form(a, "table"));
}

// The parser stores non-negative integers as unsigned; the second test covers a signed value that
// is not below zero. -1 and 3.0 are both refused.
bool non_negative_integer(const json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

size_t array_size(const json& a, const char* key) {
  auto it = a.find(key);
  return it != a.end() && it->is_array() ? it->size() : 0;
}

bool non_empty_array(const json& a, const char* key) { return array_size(a, key) > 0; }

// The error object of a failure, when it is an object.
json error_object(const cli::RunFailure& f) { return f.error_object ? word_tables_parse(*f.error_object) : json(); }

// A missing member, one of another type and an empty string all come back as "", so callers that
// must tell them apart check the member themselves.
std::string text_member(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

constexpr const char* kGone = "这张表已经不在了，可能刚在别处删掉。";
constexpr const char* kBroken = "这张表存坏了，删掉重建。";

}  // namespace

// Looks up without inserting; a table that was never bumped has revision 0.
uint64_t word_table_rev_of(const WordTables& w, const std::string& slug) {
  auto it = w.revs.find(slug);
  return it == w.revs.end() ? 0 : it->second;
}

void word_table_rev_bump(WordTables& w, const std::string& slug) { ++w.revs[slug]; }

// When the slot is held, nothing changes, neither revision nor note.
bool word_table_op_claim(WordTables& w, const std::string& slug, WordTableOpKind kind) {
  if (w.op) return false;
  // Bumped before the operation is recorded, so the slot stores the new number. From revision 0 an
  // import holds 1, and its release makes it 2.
  if (kind == WordTableOpKind::Import) word_table_rev_bump(w, slug);
  w.op = WordTableOp{slug, word_table_rev_of(w, slug), kind};
  w.note.reset();
  return true;
}

void word_table_op_release(WordTables& w) {
  if (!w.op) return;
  // Moved out before the reset, because the bump below still needs the slug.
  auto op = std::move(*w.op);
  w.op.reset();
  if (op.kind == WordTableOpKind::Import) word_table_rev_bump(w, op.slug);
}

std::vector<std::string> word_tables_list_args() { return {"prefs", "list", "--kind", "hotwords", "--json"}; }

// Malformed rows are left out one by one, so a single bad row does not hide the other tables; only
// an answer that is no array throws.
std::map<std::string, WordTableRow> word_tables_read(const std::string& answer) {
  json a = word_tables_parse(answer);
  if (!a.is_array()) throw records::ReadError("prefs list 的结果不是数组");
  std::map<std::string, WordTableRow> rows;
  for (const auto& r : a) {
    if (!r.is_object()) continue;
    if (text_member(r, "kind") != "hotwords" || text_member(r, "source") != "mine") continue;
    auto slug = r.find("slug");
    if (slug == r.end() || !slug->is_string() || trimmed(slug->get<std::string>()).empty()) continue;
    auto entries = r.find("entries");
    auto active = r.find("active");
    if (entries == r.end() || !non_negative_integer(*entries)) continue;
    if (active == r.end() || !active->is_boolean()) continue;
    // Keyed by the slug as spelled, since trimming served just the blank check. If a slug comes
    // twice, the later row wins.
    rows[slug->get<std::string>()] = {entries->get<uint64_t>(), active->get<bool>()};
  }
  return rows;
}

bool word_tables_page(const user_prefs::PrefKindInfo* open) {
  return open && std::string(open->kind) == "hotwords";
}

bool word_table_shown(const EntryEditor& e, const user_prefs::PrefKindInfo* open, const std::string& slug) {
  return word_tables_page(open) && e.target && e.target->kind == PrefTarget::Kind::Edit &&
         e.target->slug == slug;
}

// Unlike import and export, the switch stays usable with unsaved edits, but it needs a row from
// the list, because without one the current state is unknown.
bool word_table_can_switch(const WordTables& w, const EntryEditor& e, const user_prefs::PrefKindInfo* open) {
  if (w.op || e.saving || e.loaded.state != EntryLoaded::State::Ready) return false;
  // The slug is compared with itself here, so what this really tests is the page's kind and that
  // the target is an Edit.
  if (!e.target || !word_table_shown(e, open, e.target->slug)) return false;
  return w.rows.count(e.target->slug) > 0;
}

bool word_table_ready(const WordTables& w, const EntryEditor& e, const user_prefs::PrefKindInfo* open,
                      bool unsaved) {
  if (w.op || e.saving || e.loaded.state != EntryLoaded::State::Ready || unsaved) return false;
  return e.target && word_table_shown(e, open, e.target->slug);
}

std::string word_table_count_line(const WordTables& w, const std::string& slug) {
  auto it = w.rows.find(slug);
  if (it == w.rows.end()) return {};
  std::string t = fmt_thousands(it->second.entries) + " 个词";
  return it->second.active ? t + " · 翻译时用" : t;
}

std::optional<WordTableEditorView> word_table_editor_view(const WordTables& w, const EntryEditor& e,
                                                          const user_prefs::PrefKindInfo* open,
                                                          bool unsaved) {
  if (!e.target || !word_table_shown(e, open, e.target->slug)) return std::nullopt;
  const std::string& slug = e.target->slug;
  WordTableEditorView v;
  // Without a row the state keeps its -1, which the view shows apart from off.
  if (auto row = w.rows.find(slug); row != w.rows.end()) v.state = row->second.active ? 1 : 0;
  v.can_switch = word_table_can_switch(w, e, open);
  v.io_enabled = word_table_ready(w, e, open, unsaved);
  const auto& n = w.note;
  // A note from an earlier opening fails this test and stays hidden, even though it is still
  // stored.
  bool current = n && n->entry_load == e.load_gen;  // written for this opening
  if (current && n->kind == WordTableOpKind::Switch && n->is_error) v.switch_note = n->text;
  // An operation on another table disables the buttons through the two calls above but puts no
  // progress line on this one.
  bool here = w.op && w.op->slug == slug;
  v.importing = here && w.op->kind == WordTableOpKind::Import;
  // The order sets the priority: a running operation, then the note of a finished import or
  // export, then the hint about unsaved edits.
  if (here && w.op->kind == WordTableOpKind::Import) {
    v.io_line = "正在导入…";
  } else if (here && w.op->kind == WordTableOpKind::Export) {
    v.io_line = "正在导出…";
  } else if (current && n->kind != WordTableOpKind::Switch) {
    v.io_line = n->text;
    v.io_error = n->is_error;
  } else if (!w.op && unsaved) {
    // Held back while any operation runs, since saving would not enable the buttons then.
    v.io_line = "先保存改动，再导入或导出";
  }
  return v;
}

std::vector<std::string> word_switch_args(const std::string& slug, bool on) {
  // The "--" ends the options, so a slug that starts with a dash is not taken for one.
  return {"prefs", "words", on ? "on" : "off", "--json", "--", slug};
}

// Returns the state the answer reports, not the one that was asked for.
bool word_switch_read(const std::string& answer, const std::string& slug) {
  json a = word_tables_parse(answer);
  check_table(a, slug);
  auto active = a.find("active");
  if (active == a.end() || !active->is_boolean()) throw records::ReadError("没有 active");
  return active->get<bool>();
}

// No value means the code has no wording here; the function is handed to cli::error_object_message
// as its code_text. Export and import have their own versions, because too_long means something
// different in each.
std::optional<std::string> word_table_error_text(const std::string& code) {
  if (code == "too_long") return "翻译时用的表已满 20 张，先在别的表上关掉一张。";
  if (code == "not_found") return kGone;
  if (code == "unreadable") return kBroken;
  return std::nullopt;
}

std::string word_switch_failure_text(const cli::RunFailure& f) {
  return cli::error_object_message(f, {.code_text = word_table_error_text,
                                       .fallback = "没改成，再试一次。",
                                       .prefix = "没改成：",
                                       .context = 3});
}

std::vector<std::string> word_export_args(const std::string& slug, const std::string& path, bool replace) {
  std::vector<std::string> args{"prefs", "words", "export", "--json"};
  // Must come before the "--", after which it would count as a positional argument.
  if (replace) args.push_back("--replace");
  args.insert(args.end(), {"--", slug, path});
  return args;
}

// path, words and omitted are required, while skipped and lossy count as 0 when they are absent or
// not arrays.
WordTableExportAnswer word_export_read(const std::string& answer) {
  json a = word_tables_parse(answer);
  WordTableExportAnswer out;
  out.path = text_member(a, "path");
  if (out.path.empty()) throw records::ReadError("没有 path");
  auto words = a.find("words");
  if (words == a.end() || !non_negative_integer(*words)) throw records::ReadError("没有 words");
  out.words = words->get<uint64_t>();
  auto omitted = a.find("omitted");
  if (omitted == a.end() || !omitted->is_array()) throw records::ReadError("没有 omitted");
  for (const auto& o : *omitted)
    if (o.is_string()) out.omitted.push_back(o.get<std::string>());
  out.skipped = array_size(a, "skipped");
  out.lossy = array_size(a, "lossy");
  return out;
}

std::string word_export_note(const WordTableExportAnswer& a, const std::string& shown_path) {
  std::string t = "已导出到 " + shown_path + "（" + fmt_thousands(a.words) + " 个词）。";
  if (a.skipped > 0) t += "有 " + fmt_thousands(a.skipped) + " 个词写不进这种文件，没有导出。";
  if (a.lossy > 0) t += "有 " + fmt_thousands(a.lossy) + " 处再导入时会和现在不同。";
  if (!a.omitted.empty()) {
    std::string names;
    for (const auto& o : a.omitted) names += (names.empty() ? "" : "、") + o;
    t += "这种文件不带：" + names + "。";
  }
  return t;
}

std::optional<std::string> word_table_export_error_text(const std::string& code) {
  if (code == "too_long") return "这张热词表太大，没能导出。";
  if (code == "not_found") return kGone;
  if (code == "unreadable") return kBroken;
  if (code == "invalid_content") return "认不出要存成什么格式：文件名要以 .txt、.csv、.tsv 或 .json 结尾。";
  return std::nullopt;
}

std::string word_export_failure_text(const cli::RunFailure& f) {
  // Both special cases come before the general wording, which has no text for them. The first code
  // is taken from the run's error, the second from the error object.
  if (cli::run_error_code(f.error) == std::optional<std::string>("output_exists"))
    return "那里已经有同名的文件了，换个名字再导出。";
  if (text_member(error_object(f), "code") == "io_failed") return "没能写到那里：换个位置再导出试试。";
  return cli::error_object_message(f, {.code_text = word_table_export_error_text,
                                       .fallback = "没导出，再试一次。",
                                       .prefix = "没导出：",
                                       .context = 3});
}

std::string word_export_suggested_name(const std::string& entry_name) { return trimmed(entry_name) + ".csv"; }

std::optional<std::filesystem::path> word_export_start_folder(
    const std::optional<std::filesystem::path>& export_dir,
    const std::optional<std::filesystem::path>& home) {
  if (export_dir) {
    // A folder that is set but empty gives no start folder at all; it does not fall back to the
    // home folder.
    if (export_dir->empty()) return std::nullopt;
    return export_dir;
  }
  if (!home) return std::nullopt;
  // With an error code the check returns false instead of throwing, so an unreadable Desktop leads
  // to the home folder.
  std::error_code ec;
  if (std::filesystem::is_directory(*home / "Desktop", ec)) return *home / "Desktop";
  return home;
}

std::vector<std::string> export_dir_args() { return {"config", "export-dir", "--json"}; }

std::optional<std::filesystem::path> export_dir_read(const std::string& answer) {
  json a = word_tables_parse(answer);
  auto d = a.is_object() ? a.find("export_dir") : a.end();
  auto dflt = a.is_object() ? a.find("is_default") : a.end();
  // Both members are required, even though the path goes unused when is_default is true. For
  // invalid JSON the error quotes the raw answer, as there is no parsed value to print.
  if (!a.is_object() || d == a.end() || !d->is_string() || dflt == a.end() || !dflt->is_boolean())
    throw records::ReadError("export-dir 的结果认不出：" + (a.is_discarded() ? answer : a.dump()));
  if (dflt->get<bool>()) return std::nullopt;
  return std::filesystem::path(d->get<std::string>());
}

std::vector<std::string> word_import_args(const std::string& slug, const std::string& path) {
  return {"prefs", "words", "import", "--json", "--", slug, path};
}

WordTableImportTally word_import_read(const std::string& answer, const std::string& slug) {
  json a = word_tables_parse(answer);
  check_table(a, slug);
  auto entries = a.find("entries");
  if (entries == a.end() || !entries->is_array()) throw records::ReadError("没有 entries");
  WordTableImportTally t;
  for (const auto& e : *entries) {
    std::string outcome = e.is_object() ? text_member(e, "outcome") : "";
    // Serves the error text alone: an unknown outcome is quoted as Some("..."), a missing one is
    // written as None.
    bool has = e.is_object() && e.contains("outcome") && e["outcome"].is_string();
    if (outcome == "added") {
      ++t.added;
    } else if (outcome == "filled") {
      ++t.filled;
    } else if (outcome == "same") {
      ++t.same;
    } else if (outcome == "kept_local") {
      // One entry can raise two counters: a word that kept its local form and also had gaps filled
      // counts as a conflict and as filled. The counters may therefore add up to more than the
      // number of entries.
      ++t.conflicts;
      if (non_empty_array(e, "filled")) ++t.filled;
    } else if (outcome == "repeated") {
      bool filled = non_empty_array(e, "filled"), conflicts = non_empty_array(e, "conflicts");
      if (filled) ++t.filled;
      if (conflicts) ++t.conflicts;
      // A repeated word that changed nothing counts as already present.
      if (!filled && !conflicts) ++t.same;
    } else if (outcome == "skipped") {
      ++(text_member(e, "reason") == "library_full" ? t.library_full : t.skipped);
    } else {
      // An outcome not listed here discards the whole tally, so no note is built from partial
      // counts.
      throw records::ReadError("认不出的结果：" +
                               (has ? "Some(" + json(outcome).dump() + ")" : std::string("None")));
    }
  }
  for (const char* key : {"warnings", "notes"}) {
    auto list = a.find(key);
    if (list == a.end() || !list->is_array()) continue;
    for (const auto& m : *list) {
      if (!m.is_string()) continue;
      // Trailing full stops are cut because word_import_note adds its own separators and final
      // stop; "甲。。" becomes "甲". A message with nothing left is dropped.
      std::string s = trimmed(m.get<std::string>());
      while (s.ends_with("。")) s.resize(s.size() - std::string("。").size());
      if (!s.empty()) t.messages.push_back(s);
    }
  }
  return t;
}

// Builds up to four kinds of sentence, in order: what changed, what was not imported, that the
// file was empty, and the messages. Words already present are mentioned only when nothing was
// added, filled or in conflict.
std::string word_import_note(const WordTableImportTally& t) {
  std::vector<std::string> parts;
  std::string head;
  if (t.added > 0) head = "导入了 " + fmt_thousands(t.added) + " 个新词";
  if (t.filled > 0)
    head += (head.empty() ? "" : "，") + ("补上了 " + fmt_thousands(t.filled) + " 个词缺的内容");
  if (t.conflicts > 0)
    head +=
        (head.empty() ? "" : "；") + ("有 " + fmt_thousands(t.conflicts) + " 个词和表里写法不同，留了表里的");
  if (!head.empty())
    parts.push_back(head);
  else if (t.same > 0)
    parts.push_back("文件里的词表里都有了");
  auto not_imported = [&](uint64_t n, const char* reason) {
    // "另" links the sentence to an earlier one. With only skipped and library_full set, the first
    // starts with "有" and the second with "另有".
    parts.push_back((parts.empty() ? "" : "另") + ("有 " + fmt_thousands(n) + " 个没导入：" + reason));
  };
  if (t.skipped > 0) not_imported(t.skipped, "词是空的或有换行");
  if (t.library_full > 0) not_imported(t.library_full, "这张表满了");
  // Tested before the messages are added, so a file without words is reported as such even when
  // messages follow.
  if (parts.empty()) parts.push_back("文件里没有词");
  if (!t.messages.empty()) {
    std::string m;
    for (size_t i = 0; i < t.messages.size() && i < 3; ++i) m += (i ? "；" : "") + t.messages[i];
    // Gives the total, not the remainder: of five messages three are written out, followed by "等 5
    // 处".
    if (t.messages.size() > 3) m += "等 " + fmt_thousands(t.messages.size()) + " 处";
    parts.push_back(m);
  }
  std::string text;
  for (const auto& p : parts) text += (text.empty() ? "" : "。") + p;
  return text + "。";
}

std::optional<std::string> word_table_import_error_text(const std::string& code) {
  if (code == "too_long") return "这个文件太大了，不像一份词表。";
  if (code == "not_found") return kGone;
  if (code == "unreadable") return kBroken;
  if (code == "invalid_content") return "这个文件导不进来：格式不对。先导出一份看看该怎么写，照着改。";
  return std::nullopt;
}

// The rule is needed as well as the code: too_long with rule "entries" means a full table, while
// in the general wording it means a file that is too large.
std::string word_import_failure_text(const cli::RunFailure& f) {
  json obj = error_object(f);
  std::string code = text_member(obj, "code"), rule = text_member(obj, "rule");
  bool code_is_text = obj.is_object() && obj.contains("code") && obj["code"].is_string();
  if (code_is_text && !rule.empty()) {
    if (code == "invalid_content" && rule == "encoding")
      return "这份文件的编码认不出，用文本编辑器另存为 UTF-8 再导入";
    if (code == "too_long" && rule == "entries") {
      uint64_t limit = 42000;
      // The limit in the error object takes precedence; the number above is used when the member
      // is missing or not a non-negative integer.
      if (auto l = obj.find("limit"); l != obj.end() && non_negative_integer(*l)) limit = l->get<uint64_t>();
      return "这张热词表最多 " + fmt_thousands(limit) + " 个词，已经满了。";
    }
  }
  return cli::error_object_message(f, {.code_text = word_table_import_error_text,
                                       .fallback = "没导入，再试一次。",
                                       .prefix = "没导入：",
                                       .context = 3});
}

RereadStep word_table_reread_done(WordTables& w, const EntryEditor& e, const user_prefs::PrefKindInfo* open,
                                  const std::string& slug, uint64_t revision, uint64_t remembered_load) {
  // The revision moved on after this re-read was started, so its entry must not reach the editor.
  // The slot is freed only if its import still carries the current revision; otherwise it belongs
  // to something else.
  if (word_table_rev_of(w, slug) != revision) {
    // Stale: free the slot only when it is still this import's.
    if (w.op && w.op->kind == WordTableOpKind::Import && w.op->slug == slug &&
        w.op->revision == word_table_rev_of(w, slug)) {
      word_table_op_release(w);
      return RereadStep::Release;
    }
    return RereadStep::Drop;
  }
  bool shown = word_table_shown(e, open, slug);
  // Returns with the slot still held, so switch, import and export stay disabled while the caller
  // reads again. If the read began at load 5 and the editor is now at 6, its entry belongs to an
  // earlier opening.
  if (shown && e.load_gen != remembered_load) return RereadStep::Restart;
  RereadStep step = RereadStep::Release;
  if (shown) {
    step = RereadStep::Apply;
    // Ties the import's note to the current opening, which the check above has matched, so
    // word_table_editor_view goes on showing it.
    if (w.note && w.note->kind == WordTableOpKind::Import) w.note->entry_load = remembered_load;
  }
  // Releasing an import bumps the revision again, so a second answer carrying the old number ends
  // as Drop.
  word_table_op_release(w);
  return step;
}

// Works on the text of the paths alone and does not resolve links. With home /home/u,
// /home/u/Documents/a.csv becomes 文档/a.csv, and a path outside home keeps its full form.
std::string friendly_path(const std::filesystem::path& p, const std::optional<std::filesystem::path>& home) {
  namespace fs = std::filesystem;
  fs::path rel = p;
  bool inside = false;
  if (home && !home->empty()) {
    auto h = home->lexically_normal(), n = p.lexically_normal();
    // Compares whole components, so /home/u2 does not count as inside /home/u.
    auto mm = std::mismatch(h.begin(), h.end(), n.begin(), n.end());
    // A trailing separator of the home leaves one empty part behind.
    if (mm.first == h.end() || (std::next(mm.first) == h.end() && mm.first->empty())) {
      fs::path r;
      for (auto it = mm.second; it != n.end(); ++it) r /= *it;
      // For the home folder itself nothing would remain, so its full path is shown.
      if (!r.empty()) {
        rel = r;
        inside = true;
      }
    }
  }
  std::string out;
  bool first = true;
  for (const auto& part : rel) {
    std::string s = part.string();
    // Only the first component below home is translated; a folder named Desktop deeper down keeps
    // its name.
    if (inside && first) {
      if (s == "Documents") s = "文档";
      if (s == "Desktop") s = "桌面";
      if (s == "Downloads") s = "下载";
    }
    // The root of an absolute path is already a separator, so no second one is added after it.
    if (!first && !(out.size() == 1 && out[0] == fs::path::preferred_separator))
      out += fs::path::preferred_separator;
    out += s;
    first = false;
  }
  return out;
}

}  // namespace varo_desktop::shell::settings
