/*
 * Lists, saves, renames, trashes and restores saved searches through the command line and keeps
 * the page's state for them. An action goes through three steps: a start or reload function claims
 * it in SavedState, a read or call function runs the command, and the matching apply function
 * folds in the answer. The apply functions do no output themselves but return SavedEffects for the
 * caller to carry out. A successful start must be followed by its apply, since only that clears
 * the busy flag. Generation numbers tell an answer that is still wanted from a late one.
 */
#include "desktop/tasks/saved_searches.h"

#include <nlohmann/json.hpp>

#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"

namespace varo_desktop::tasks {

namespace {

// Where a reader failed, as " at line {} column {}" when known.
std::string parse_failure(const nlohmann::json::exception& e) { return e.what(); }

}  // namespace

// "  a b " has its first kept character at 2 and its last at 4, so 4 - 2 + 1 = 3 characters
// remain. Only ASCII blanks are removed; a full-width space stays.
std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::vector<std::string> saved_list_args(const std::string& library) {
  return {"library", "saved-search", "list", library, "--cached", "--json"};
}
std::vector<std::string> saved_trash_restore_args(const std::string& library, const std::string& key,
                                                  bool restore) {
  return {"library", "saved-search", restore ? "restore" : "trash", library, key, "--json"};
}
std::vector<std::string> saved_save_args(const std::string& library, const std::string& name,
                                         const std::string& query) {
  return {"library", "saved-search", "save", library, "--name", name, "--search", query, "--json"};
}
std::vector<std::string> saved_rename_args(const std::string& library, const std::string& key,
                                           const std::string& name) {
  return {"library", "saved-search", "rename", library, key, "--name", name, "--json"};
}

// One malformed entry fails the whole answer, so a list is never shown with entries silently left
// out. The type checks come before each get, because only parse errors are caught.
cli::Result<std::vector<Saved>> saved_list_parse(const std::string& answer) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(answer);
  } catch (const nlohmann::json::parse_error& e) {
    return cli::RunError::shape(parse_failure(e));
  }
  if (!j.is_object() || !j.contains("searches") || !j["searches"].is_array())
    return cli::RunError::shape("没有 searches");
  std::vector<Saved> out;
  for (const auto& e : j["searches"]) {
    if (!e.is_object()) return cli::RunError::shape("searches 里有一项不是对象");
    auto key = e.find("key"), name = e.find("name");
    if (key == e.end() || !key->is_string()) return cli::RunError::shape("保存的搜索缺少 key");
    if (name == e.end() || !name->is_string()) return cli::RunError::shape("保存的搜索缺少 name");
    Saved s{key->get<std::string>(), name->get<std::string>(), {}};
    // Optional: an entry without it gets an empty list, but one that is present and not an array
    // is an error.
    if (auto u = e.find("unsupported"); u != e.end()) {
      if (!u->is_array()) return cli::RunError::shape("unsupported 不是数组");
      // dump keeps each value as JSON text, whatever its type, so the string abc is stored with
      // its quotes.
      for (const auto& v : *u) s.unsupported.push_back(v.dump());
    }
    out.push_back(std::move(s));
  }
  return out;
}

cli::Result<std::string> saved_key_parse(const std::string& answer) {
  // With exceptions turned off, a text that does not parse gives a discarded value. That is not an
  // object, so it ends in the same error as a missing key.
  auto j = nlohmann::json::parse(answer, nullptr, false);
  if (j.is_object())
    if (auto k = j.find("key"); k != j.end() && k->is_string()) return k->get<std::string>();
  return cli::RunError::shape("saved-search save 没回 key");
}

cli::Result<std::vector<Saved>> saved_list_read(const std::string& library, const cli::CancelHandle& token,
                                                const Program& program) {
  // The token comes from the caller, so a newer reload can cancel this read. The changing calls
  // below make a token of their own that nobody else holds.
  auto r = cli::cli_json_text(saved_list_args(library), kSavedSecs, token, program);
  if (!r.ok()) return std::move(r.error());
  return saved_list_parse(r.value());
}

cli::Result<bool> saved_trash_restore_call(const std::string& library, const std::string& key, bool restore,
                                           const Program& program) {
  auto r = cli::cli_json_text(saved_trash_restore_args(library, key, restore), kSavedSecs, cli::new_token(),
                              program);
  // Only success or failure counts; what the command answered is not looked at.
  if (!r.ok()) return std::move(r.error());
  return true;
}

cli::Result<std::string> saved_save_call(const std::string& library, const std::string& name,
                                         const std::string& query, const Program& program) {
  auto r = cli::cli_json_text(saved_save_args(library, name, query), kSavedSecs, cli::new_token(), program);
  if (!r.ok()) return std::move(r.error());
  return saved_key_parse(r.value());
}

cli::Result<bool> saved_rename_call(const std::string& library, const std::string& key,
                                    const std::string& name, const Program& program) {
  auto r = cli::cli_json_text(saved_rename_args(library, key, name), kSavedSecs, cli::new_token(), program);
  if (!r.ok()) return std::move(r.error());
  return true;
}

// An empty result means either that the list is not loaded or that the key is not in it.
std::string saved_name(const SavedState& s, const std::string& key) {
  if (s.list != SavedState::List::Loaded) return {};
  for (const auto& i : s.items)
    if (i.key == key) return i.name;
  return {};
}

// Replaces a reload under way: its token is cancelled, and the new number makes its answer stale
// should it still arrive. The items shown so far are left alone. The number returned must be
// handed to saved_list_apply.
std::optional<ListStart> saved_list_reload(SavedState& s, bool library_open) {
  if (!library_open) return std::nullopt;
  ++s.list_generation;
  if (s.list_cancel) s.list_cancel->cancel();
  s.list_cancel = cli::new_token();
  return ListStart{s.list_generation, s.list_cancel};
}

bool saved_edit_start(SavedState& s, bool library_open) {
  // One flag serves trash, restore and rename, so only one of them runs at a time.
  if (!library_open || s.edit_busy) return false;
  s.edit_busy = true;
  return true;
}

std::optional<uint64_t> saved_save_start(SavedState& s, bool library_open, const std::string& name,
                                         const std::string& query) {
  // Trimming serves only the test for blank input; the caller's texts are not changed.
  if (!library_open || s.save_busy || trim(name).empty() || trim(query).empty()) return std::nullopt;
  s.save_busy = true;
  // The number is handed out without being raised. It changes when the box closes, which is how
  // the answer later learns whether its box is still there.
  return s.save_generation;
}

void saved_save_box_open(SavedState& s) {
  s.save_box_open = true;
  s.save_status.reset();
}

void saved_save_box_close(SavedState& s) {
  // What the last save said goes with the box (and with the page).
  s.save_status.reset();
  if (!s.save_box_open) return;
  s.save_box_open = false;
  // Disowns a save still running: started under 4, its answer finds 5 and no longer writes into
  // the box. save_busy stays set until that answer comes. Closing an already closed box raises
  // nothing.
  ++s.save_generation;
}

// True only when a message was removed, so the caller can tell whether anything on the page
// changed.
bool saved_name_edited(SavedState& s) {
  if (!s.save_box_open || !s.save_status) return false;
  s.save_status.reset();
  return true;
}

SavedEffects saved_list_apply(SavedState& s, uint64_t generation,
                              const cli::Result<std::vector<Saved>>& answer) {
  SavedEffects fx;
  if (generation != s.list_generation) return fx;  // a newer reload is under way
  if (s.list_cancel) s.list_cancel->cancel();
  s.list_cancel.reset();
  if (answer.ok()) {
    s.list = SavedState::List::Loaded;
    s.items = answer.value();
    s.failure.clear();
  } else if (s.list == SavedState::List::Loaded) {
    // A failed reload does not take away a list already loaded. The items stay and only standard
    // error tells of it.
    fx.stderr_lines.push_back("保存的搜索重问没成，留着上一份：" + cli::run_error_detail(answer.error()));
  } else {
    s.list = SavedState::List::Failed;
    s.failure = cli::run_error_message(answer.error(), 3);
    fx.stderr_lines.push_back("保存的搜索没列出来：" + cli::run_error_detail(answer.error()));
  }
  fx.redraw = true;
  return fx;
}

SavedEffects saved_trash_restore_apply(SavedState& s, const std::string& key, const std::string& name,
                                       bool restore, const cli::Result<bool>& answer) {
  SavedEffects fx;
  // Cleared before the outcome is looked at, since a failure must not block later edits.
  s.edit_busy = false;
  if (!answer.ok()) {
    fx.notice = SavedNotice{cli::run_error_message(answer.error(), 3), {}, {}, {}};
  } else if (restore) {
    fx.notice = SavedNotice{"「" + name + "」已取回", {}, {}, {}};
  } else {
    // The trashed search was the one filtering the materials, so the filter is dropped and the
    // materials are loaded again from the top.
    if (s.materials_filter == key) {
      s.materials_filter.reset();
      fx.materials_reload_top = true;
    }
    // The key and name travel with the notice, so that its 取回 action knows which search to
    // restore.
    fx.notice = SavedNotice{"「" + name + "」已放进回收站", std::string("取回"), key, name};
  }
  // Reloaded after a failure too, since a command that ran out of time may still have changed the
  // list.
  fx.reload_list = true;
  fx.redraw = true;
  return fx;
}

SavedEffects saved_save_apply(SavedState& s, uint64_t generation, const cli::Result<std::string>& answer) {
  SavedEffects fx;
  s.save_busy = false;
  bool current = generation == s.save_generation;
  if (answer.ok()) {
    if (current) {
      // saved_save_box_close is not used here, because it would clear the status that the next
      // line sets.
      s.save_box_open = false;
      s.save_status = "已保存，在素材页「保存的搜索」里打开";
      ++s.save_generation;
    }
    // The search exists now, even if its box was closed meanwhile, so the list is reloaded either
    // way.
    fx.reload_list = true;
  } else if (current) {
    s.save_status = cli::run_error_message(answer.error(), 3);
  } else {
    // The box that would have shown this message is gone, so it goes to standard error.
    fx.stderr_lines.push_back("保存这次搜索没成（名字框已收起）：" + cli::run_error_detail(answer.error()));
  }
  fx.redraw = true;
  return fx;
}

// Needs no generation number: edit_busy lets no second edit start before this answer is applied.
SavedEffects saved_rename_apply(SavedState& s, const std::string& new_name, const cli::Result<bool>& answer) {
  SavedEffects fx;
  s.edit_busy = false;
  if (answer.ok())
    fx.notice = SavedNotice{"已改名为「" + new_name + "」", {}, {}, {}};
  else
    fx.notice = SavedNotice{cli::run_error_message(answer.error(), 3), {}, {}, {}};
  fx.reload_list = true;
  fx.redraw = true;
  return fx;
}

}  // namespace varo_desktop::tasks
