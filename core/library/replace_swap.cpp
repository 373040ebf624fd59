/*
 * Puts a newly converted document in the place of an old one by a series of renames that can be
 * undone. document_replace settles a swap cut off earlier, reads the old text and calls
 * reconvert_swap, which checks both documents, stages the new body and images in the old folder,
 * moves the old ones into a draft folder and puts the new ones in their place. MoveJournal writes
 * each rename down beforehand, and its done line decides whether swap_recover undoes or finishes.
 * item_record_refresh then brings the item's record in line with the new body.
 */
#include "core/library/replace_swap.h"
#include "core/fs/trash.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "core/error/builders.h"
#include "core/error/library_kinds.h"
#include "core/items/item_record.h"
#include "core/items/location.h"
#include "core/landing/folders.h"
#include "core/library/edit/edit.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"

namespace varo::library {

namespace {

using V = LibraryItemError::Variant;
const char* kBin = "回收站";

using platform::exists_nofollow;

using platform::real_dir;

// symlink_status does not follow links, so a link to a regular file gives false, as does a missing
// path.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// Called for the old and the new document alike, before the first rename of the swap, so a folder
// still being written by a conversion is not pulled apart.
void refuse_converting(const fs::path& docs, const ResolvedDocument& d) {
  for (const auto& f : inflight_doc_folders(docs))
    if (f == d.given || (d.folder && path_within(*d.folder, f))) throw item_error(V::Converting, d.given);
}

// Returns a reference to a single function kept for the whole process, so set_swap_fault_hook can
// assign to it and replace_swap_at_step can read it.
std::function<void(std::string_view)>& swap_fault_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

void replace_swap_at_step(std::string_view step) {
  if (swap_fault_hook()) swap_fault_hook()(step);
}

// dump with indent -1 writes one line and escapes newlines inside strings, so swap_recover can
// split the file at line ends.
void append_line(const fs::path& file, const nlohmann::json& j) {
  try {
    platform::append_synced(file, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap(fmt::format("写不进 {}", file.string()));
  }
}

// The moves of one swap, written down in the old item folder before each is
// made, so that a swap cut off half-way is undone (or, once the old draft is
// on its way to the recycle bin, finished) by the next one.
class MoveJournal {
 public:
  MoveJournal(const fs::path& folder, fs::path draft, const fs::path& result_folder,
              const nlohmann::json& seed)
      : file_(folder / kSwapJournal), draft_(std::move(draft)) {
    // The header goes in before any rename. If writing it throws, nothing has moved; once it is
    // there, recovery knows the draft folder, the result folder and the old seed.
    append_line(file_, {{"draft", draft_.string()}, {"result", result_folder.string()}, {"seed", seed}});
  }
  void move(const fs::path& from, const fs::path& to) {
    bool ok = false;
    // Stands when rename_no_replace returns false without throwing, which means that the target is
    // taken; the handlers below put in their own reason.
    std::string why = "那里已经有东西了";
    try {
      append_line(file_, {{"from", from.string()}, {"to", to.string()}});
      ok = platform::rename_no_replace(from, to);
    } catch (const Error& e) {
      why = e.alternate();
    } catch (const std::system_error& e) {
      why = e.code().message();
    }
    if (!ok) {
      rollback();
      throw Error(why).wrap(fmt::format("挪不动 {}", from.string()));
    }
    // Added only after the rename worked, so rollback does not try to undo a move that was merely
    // written down.
    done_.emplace_back(from, to);
  }
  void rollback() {
    // Newest first, because moves reuse paths: the old body leaves its path and the staged body
    // then takes it, so the second has to go back before the first can.
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      try {
        platform::rename_no_replace(it->second, it->first);
      } catch (const std::exception&) {
      }
    }
    done_.clear();
    std::error_code ec;
    fs::remove(draft_, ec);  // only when empty
    fs::remove(file_, ec);
  }
  // From here on the swap counts as made.
  void commit() { append_line(file_, {{"done", true}}); }
  // If the file cannot be removed, its done line makes the next swap_recover finish the swap, not
  // undo it.
  void close() {
    std::error_code ec;
    fs::remove(file_, ec);
  }

 private:
  fs::path file_, draft_;
  std::vector<std::pair<fs::path, fs::path>> done_;
};

// Any read failure becomes nullopt, which never equals a text. An unreadable old body therefore
// counts as edited when compared with the expected text.
std::optional<std::string> read_text(const fs::path& p) {
  try {
    return platform::read_file(p);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

nlohmann::json seed_of(const fs::path& body) {
  return items::item_seed_from_page(items::item_store_locate(body), "");
}

// The result folder goes to the recycle bin whole after the swap, so a name outside this list
// blocks it. With body x.md, images and .DS_Store pass while notes.txt does not.
bool allowed_in_result(const std::string& name, const std::string& body_name) {
  return name == body_name || name == "item.json" || name == "images" || name == "source" ||
         (!name.empty() && name[0] == '.');
}

}  // namespace

// An empty function switches the calls off, since replace_swap_at_step tests the hook before
// calling it.
void set_swap_fault_hook(std::function<void(std::string_view step)> hook) {
  swap_fault_hook() = std::move(hook);
}

// Reads the journal back into a header, a list of moves and the done flag, then takes one of two
// ways. A throw on either way skips the removal at the end, so the journal stays for the next
// attempt.
void swap_recover(const LibraryWriteHandle& h, const fs::path& folder, const TrashFn& trash_in) {
  const fs::path file = folder / kSwapJournal;
  auto text = read_text(file);
  if (!text) return;
  const TrashFn trash = trash_in ? trash_in : TrashFn([](const fs::path& p) { move_to_trash(p); });
  nlohmann::json head;
  std::vector<std::pair<fs::path, fs::path>> moves;
  bool done = false;
  size_t start = 0;
  // The last line is read even without a newline. For the four characters of "{}", a newline and
  // "{", the first pass parses "{}", the second gets "{" and skips it, and start becomes 5, which
  // ends the loop.
  for (size_t nl; start < text->size(); start = nl + 1) {
    nl = text->find('\n', start);
    if (nl == std::string::npos) nl = text->size();
    // With exceptions turned off, a broken line yields a discarded value, which is not an object.
    auto j = nlohmann::json::parse(text->substr(start, nl - start), nullptr, false);
    if (!j.is_object()) continue;  // a line cut off by the crash
    if (j.contains("draft")) head = j;
    if (j.contains("from") && j["from"].is_string() && j.contains("to") && j["to"].is_string())
      moves.emplace_back(j["from"].get<std::string>(), j["to"].get<std::string>());
    if (j.value("done", false)) done = true;
  }
  // Without a readable header, head is still null and contains gives false; draft then stays empty
  // and the steps that need it are skipped.
  const fs::path draft = head.contains("draft") && head["draft"].is_string()
                             ? fs::path(head["draft"].get<std::string>())
                             : fs::path();
  std::error_code ec;
  if (!done) {
    // Everything back where it was before the swap began.
    for (auto it = moves.rbegin(); it != moves.rend(); ++it)
      if (exists_nofollow(it->second) && !exists_nofollow(it->first)) {
        // A written move was really made only if its target exists and its source does not. The
        // line goes in before the rename, so the last one may describe a move that never happened,
        // and the test above passes it by.
        try {
          platform::rename_no_replace(it->second, it->first);
        } catch (const std::exception& e) {
          throw Error(e.what()).wrap(fmt::format("上次替换没收尾，挪不回 {}", it->second.string()));
        }
      }
    // remove takes a folder only when it is empty. If the draft still holds something, the throw
    // below keeps both it and the journal.
    if (!draft.empty() && exists_nofollow(draft)) fs::remove(draft, ec);
    if (!draft.empty() && exists_nofollow(draft))
      throw Error(fmt::format("上次替换没收尾，{} 里还有东西，没有动", draft.string()));
  } else {
    // The new body was in place: finish what the swap had left to do.
    if (!draft.empty() && exists_nofollow(draft)) {
      // Failing here leaves the journal with its done line, so the next swap tries the recycle bin
      // again and does not undo the new body.
      try {
        trash(draft);
      } catch (const std::exception& e) {
        throw Error(e.what()).wrap(
            fmt::format("上次替换已换上新结果，旧稿还收在「{}」里，没能放进{}", draft.string(), kBin));
      }
    }
    for (const auto& [from, to] : moves) {
      // Finds the one move that took the old body into the draft. Of a/x.md to draft/x.md and
      // a/images to draft/images only the first passes, and moves into staging names have another
      // parent.
      if (to.parent_path() != draft || to.filename() == "images" || !head.contains("seed")) continue;
      try {
        item_record_refresh(h, from, head["seed"]);  // `from` is the old body's path, now the new body
      } catch (const std::exception&) {
      }
    }
    if (head.contains("result") && head["result"].is_string()) {
      const fs::path rest = head["result"].get<std::string>();
      try {
        if (exists_nofollow(rest)) trash(rest);
      } catch (const std::exception&) {
      }
    }
  }
  // Last on purpose: until here a repeated call can still read what was left to do.
  fs::remove(file, ec);
}

// Merges three states: what the old body gave, what the new one gives and what the record holds
// now. Only members still equal to the old value follow, so edits made in the record survive.
void item_record_refresh(const LibraryWriteHandle& h, const fs::path& body, const nlohmann::json& old_seed,
                         const std::optional<std::string>& old_text) {
  const fs::path record_path = items::record_path_of_body(body);
  if (!regular_file(record_path)) return;
  std::string text;
  try {
    text = platform::read_file(record_path);
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap(fmt::format("读不出 {}", record_path.string()));
  }
  nlohmann::json record;
  try {
    record = nlohmann::json::parse(text);
  } catch (const std::exception&) {
    throw Error(fmt::format("{} 读不懂", record_path.string()));
  }
  if (!record.is_object()) throw Error(fmt::format("{} 不是 JSON 对象", record_path.string()));
  const nlohmann::json fresh = seed_of(body);
  bool changed = false;
  const auto follow = [&](nlohmann::json& target, const nlohmann::json& was, const nlohmann::json& now,
                          const std::string& key) {
    // Null stands for an absent key in all three places, so added and removed keys go through the
    // same comparison as changed ones.
    const nlohmann::json none;
    const nlohmann::json& before = was.contains(key) ? was.at(key) : none;
    const nlohmann::json& after = now.contains(key) ? now.at(key) : none;
    const nlohmann::json& held = target.contains(key) ? target.at(key) : none;
    // With old title A and new title B, a record holding A takes B, while one edited to C keeps C.
    // A key deleted from the record holds null, which differs from A, so it stays deleted.
    if (held != before || before == after) return;
    if (after.is_null())
      target.erase(key);
    else
      target[key] = after;
    changed = true;
  };
  follow(record, old_seed, fresh, "type");
  const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& old_csl = old_seed.contains("csl") ? old_seed.at("csl") : empty;
  const nlohmann::json& new_csl = fresh.contains("csl") ? fresh.at("csl") : empty;
  // Gives follow an object to work on. This alone does not set changed, so a record with nothing
  // to follow is not rewritten.
  if (!record.contains("csl") || !record["csl"].is_object()) record["csl"] = nlohmann::json::object();
  // Old keys are walked for members that vanished and new keys for members that appeared. A key in
  // both is visited twice, but after a change the held value no longer equals the old one, so the
  // second visit does nothing.
  for (const auto* csl : {&old_csl, &new_csl})
    for (const auto& [k, v] : csl->items()) follow(record["csl"], old_csl, new_csl, k);
  // A fingerprint that proved the old body untouched now stands for the new one.
  if (old_text && record.contains("body_sha256") && record["body_sha256"] == sha256_hex(*old_text)) {
    // Reached only when the recorded value is the SHA-256 of old_text; a different fingerprint is
    // kept as it stands.
    if (auto now = read_text(body)) {
      record["body_sha256"] = sha256_hex(*now);
      changed = true;
    }
  }
  if (changed) item_record_write(h, record_path, record, text);
}

// Apart from settling an earlier swap, nothing is moved until the MoveJournal is built. From there
// a failing step rolls back, and once the old draft is gone later failures are only noted in the
// result.
SwapResult reconvert_swap(const LibraryWriteHandle& h, const fs::path& old_body, const fs::path& new_body,
                          const std::optional<std::string>& expected_old, const TrashFn& trash_in) {
  const TrashFn trash = trash_in ? trash_in : TrashFn([](const fs::path& p) { move_to_trash(p); });
  // Compares the spelling without asking the disk: docs/x/../y.md and docs/y.md count as the same
  // document.
  if (old_body.lexically_normal() == new_body.lexically_normal()) throw item_error(V::SameDoc, old_body);
  const fs::path root = require_in_library(h);
  const fs::path docs = docs_dir_of(root);
  {
    std::error_code ec;
    const bool folder_given = fs::is_directory(fs::symlink_status(old_body, ec));
    // Has to come before the documents are resolved, since a cut-off swap may have the body in the
    // draft or under a staging name. A body path that is missing for that reason is no directory,
    // so its parent is used.
    swap_recover(h, folder_given ? old_body : old_body.parent_path(), trash_in);
  }

  const ResolvedDocument od = document_resolve(root, old_body);
  refuse_converting(docs, od);
  // A folder stands for the body named after it: docs/2024-03-01/A means docs/2024-03-01/A/A.md.
  const fs::path body =
      od.folder && od.given == *od.folder ? *od.folder / (od.folder->filename().string() + ".md") : od.given;
  if (!regular_file(body)) throw cannot_replace(fmt::format("{} 没有正文，没有可换的", body.string()));
  // The journal, the staged files and the draft all live in the item's own folder, so a document
  // without one cannot be swapped in place.
  if (!od.folder) {
    const std::string why = is_day_name(body.parent_path().filename().string())
                                ? "是早期平铺在 docs/ 里的存法"
                                : "所在的文件夹里还有别的文档或认不出的东西";
    throw cannot_replace(fmt::format("{} {}，没法原地换成新结果；新结果就在 {}，旧的不要了可以移到{}",
                                     body.string(), why, new_body.string(), kBin));
  }
  const fs::path old_folder = *od.folder;

  const ResolvedDocument nd = document_resolve(root, new_body);
  refuse_converting(docs, nd);
  if (!nd.folder) throw cannot_replace(fmt::format("{} 不是一份单独成夹的新结果，没有换", new_body.string()));
  const fs::path new_folder = *nd.folder;
  const fs::path fresh_body =
      nd.given == new_folder ? new_folder / (new_folder.filename().string() + ".md") : nd.given;
  if (!regular_file(fresh_body))
    throw cannot_replace(fmt::format("{} 没有正文，没有可换的", fresh_body.string()));
  // Tested both ways round, because the new folder is discarded at the end and would take an old
  // folder inside it along.
  if (path_within(old_folder, new_folder) || path_within(new_folder, old_folder))
    throw cannot_replace(fmt::format("新旧两份的文件夹套在一起，没有换：{}", fresh_body.string()));
  {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(new_folder, ec)) {
      const std::string name = e.path().filename().string();
      if (!allowed_in_result(name, fresh_body.filename().string()))
        throw cannot_replace(
            fmt::format("{} 里有不是转换产出的东西（{}），没有换", new_folder.string(), name));
    }
    // If the folder cannot be opened the loop runs zero times; ec tells that apart from an empty
    // folder.
    if (ec) throw Error(ec.message()).wrap(fmt::format("读不出 {}", new_folder.string()));
  }

  // Seed and text are taken before the body moves away, because the record refresh needs both
  // after the swap.
  const nlohmann::json old_seed = seed_of(body);
  const std::optional<std::string> old_text = read_text(body);
  const std::string name = body.filename().string();
  const fs::path draft = old_folder / (body.stem().string() + "（重新转换前的旧稿）");
  // For x.md this is .x.md.reconvert. Staging inside the old folder means the move out of the
  // result folder is done before the old body is touched, and placing it is then a rename within
  // one folder.
  const fs::path staged_body = old_folder / fmt::format(".{}.reconvert", name);
  const fs::path staged_images = old_folder / ".images.reconvert";
  for (const auto& p : {draft, staged_body, staged_images})
    if (exists_nofollow(p))
      throw cannot_replace(fmt::format("{} 已存在（上次替换没收尾？），没有换", p.string()));

  MoveJournal journal(old_folder, draft, new_folder, old_seed);
  // Remembered now, because after staging the result folder has no images left to look for.
  const bool new_images = real_dir(new_folder / "images");
  journal.move(fresh_body, staged_body);
  if (new_images) journal.move(new_folder / "images", staged_images);
  replace_swap_at_step("staged");
  // Checked after staging and directly before the old body is moved, which keeps the time in which
  // an edit could go unnoticed short.
  if (expected_old && read_text(body) != *expected_old) {
    journal.rollback();
    LibraryItemError e;
    e.variant = V::EditedMeanwhile;
    e.path = body;
    e.other = fresh_body;
    throw Error::of(std::move(e));
  }
  {
    std::error_code ec;
    // create_directory returns false without an error when the folder already exists, hence the
    // second message.
    if (!fs::create_directory(draft, ec) || ec) {
      journal.rollback();
      throw Error(ec ? ec.message() : "已经有了").wrap(fmt::format("建不了 {}", draft.string()));
    }
  }
  // Frees the body's path; the renames do not replace an existing file, so the staged body could
  // not be placed otherwise.
  journal.move(body, draft / name);
  replace_swap_at_step("drafted");
  // Old images leave with the old body even when the new result has none, since they belong to the
  // old text.
  if (real_dir(old_folder / "images")) journal.move(old_folder / "images", draft / "images");
  journal.move(staged_body, body);
  if (new_images) journal.move(staged_images, old_folder / "images");
  replace_swap_at_step("placed");

  const std::optional<std::string> new_text = read_text(body);
  std::optional<Error> trash_error;
  // Written before the draft is sent off: once it may be in the recycle bin the old body cannot be
  // put back by renames, so recovery may only go forward.
  journal.commit();
  replace_swap_at_step("committed");
  try {
    trash(draft);
  } catch (const Error& e) {
    trash_error = e;
  } catch (const std::exception& e) {
    trash_error = Error(e.what());
  }
  // Undoing is possible only while the draft is still there, and is done only if the body still
  // reads as it was placed; a body edited since then stays, and the failure is reported further
  // down.
  if (trash_error && exists_nofollow(draft) && read_text(body) == new_text) {
    journal.rollback();
    throw *trash_error;
  }
  replace_swap_at_step("trashed");

  SwapResult out{body, draft, new_folder, std::nullopt, std::nullopt};
  std::string notes;
  // The new body is in place by now, so a record that cannot follow it is noted and does not fail
  // the swap.
  try {
    item_record_refresh(h, body, old_seed, old_text);
  } catch (const Error& e) {
    out.refresh_error = e.alternate();
    notes += fmt::format("；条目信息没能跟着新正文更新（{}）", e.alternate());
  }
  try {
    if (exists_nofollow(new_folder)) trash(new_folder);
  } catch (const std::exception&) {
    out.leftover = new_folder;
    notes +=
        fmt::format("；新结果剩下的文件夹 {} 也没能放进{}，不要了可以自己移走", new_folder.string(), kBin);
  }
  journal.close();
  // The new body stays but the draft could not be discarded, so the caller gets an error that
  // carries the earlier notes as well. If the draft is gone despite the trash error, the swap
  // counts as complete.
  if (trash_error && exists_nofollow(draft)) {
    PartlyReplaced p;
    p.text = fmt::format("新结果已换上 {}，但旧稿没能放进{}（{}），还收在「{}」里，不要了可以自己移到{}",
                         body.string(), kBin, trash_error->alternate(), draft.string(), kBin) +
             notes;
    if (!out.leftover) p.trashed.push_back(new_folder);
    p.leftover = out.leftover;
    p.item_error = out.refresh_error;
    throw Error::of(std::move(p));
  }
  return out;
}

ReplaceResult document_replace(const LibraryWriteHandle& h, const fs::path& old_body,
                               const fs::path& new_body, const TrashFn& trash) {
  std::error_code ec;
  // Recovery runs before the text is read, so expected comes from the restored or finished body
  // and not from a state half way through.
  swap_recover(h, fs::is_directory(fs::symlink_status(old_body, ec)) ? old_body : old_body.parent_path(),
               trash);
  std::optional<std::string> expected;
  // For a folder, expected stays empty and reconvert_swap skips its comparison.
  if (regular_file(old_body)) expected = read_text(old_body);
  auto s = reconvert_swap(h, old_body, new_body, expected, trash);
  // The draft can be listed as trashed because reconvert_swap throws when the trash call failed
  // and the draft is still there.
  ReplaceResult r{s.body, {s.draft}, s.leftover, s.refresh_error};
  if (!s.leftover) r.trashed.push_back(s.result_folder);
  return r;
}

}  // namespace varo::library
