#include "core/landing/landing.h"

#include "core/landing/commit.h"
#include "core/landing/fingerprint.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "core/config/app_config.h"
#include "core/config/config_file.h"
#include "core/error/error.h"
#include "core/exec/executor.h"
#include "core/items/item_file.h"
#include "core/items/item_record.h"
#include "core/items/location.h"
#include "core/items/time_text.h"
#include "core/landing/folders.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "core/paths/paths.h"
#include "core/records/library_records.h"
#include "core/text/utf8.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo::landing {

using nlohmann::json;

namespace {

// Reason codes of inputs that were stopped or skipped, never failed.
bool not_a_failure(const std::string& code) {
  return code == "stopped" || code == "library_switched" || code == "needs_ocr" || code == "paid_skipped";
}

// Removes a copied original that lies outside the document folder (the
// library's originals place), with its folder when that is left empty.
void copied_original_remove(const OriginalCopy& o, const fs::path& folder) {
  if (o.kind != OriginalCopy::Kind::Copied) return;
  fs::path rel = o.path.lexically_relative(folder);
  if (!rel.empty() && *rel.begin() != "..") return;  // the folder's reclaim takes it
  std::error_code ec;
  fs::remove(o.path, ec);
  fs::remove(o.path.parent_path(), ec);  // only succeeds when empty
}

void item_complete(const LandingEntry& e, const fs::path& body, std::ostream& err,
                   const char* failure = "⚠️  条目信息没能补全（{}）：{}\n") {
  landing_item_complete(e, body, err, failure);
}

// A failed-conversion marker left by an earlier run goes once a body came;
// false when it could not be cleared (the next conversion tries again).
bool marker_clear(const LandingEntry& e, const fs::path& body, std::ostream& err) {
  fs::path record_path = library::item_record_path_of_body(body);
  try {
    std::string before = platform::read_file(record_path);
    json record = json::parse(before);
    if (!record.is_object() || !record.contains("convert_failed")) return true;
    record.erase("convert_failed");
    record["modified"] = items::now_rfc3339_text();
    library::item_record_write(*e.library, record_path, record, before);
    return true;
  } catch (const std::exception& x) {
    err << fmt::format("⚠️  「没转成」的记号没能清掉（{}），下次转换时再清：{}\n",
                       std::string(x.what()), body.string());
    return false;
  }
}

// This process's temporary siblings of the body, left by an interrupted
// atomic write.
void leftovers_remove(const fs::path& body) {
  std::error_code ec;
  const std::string prefix =
      body.filename().string() + ".varo.new." + std::to_string(platform::current_pid()) + ".";
  for (auto it = fs::directory_iterator(body.parent_path(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

// Which file is there, with its modification time and size; none when it is
// not a regular file or cannot be looked at.
std::optional<LandingEntry::FileLook> file_look(const fs::path& p) {
  try {
    if (auto st = platform::stat_no_follow(p); st && st->regular)
      return LandingEntry::FileLook{st->file_id, st->mtime_ns, st->size};
  } catch (const std::system_error&) {
  }
  return std::nullopt;
}

}  // namespace

void landing_item_complete(const LandingEntry& e, const fs::path& body, std::ostream& err,
                           const char* failure) {
  fs::path record_path = library::item_record_path_of_body(body);
  // Taken before the body is read: a body written after it looks changed.
  const auto body_seen = file_look(body);
  // Completed already from this very body and record (as the body landed,
  // usually): reading and merging them again would change nothing.
  if (e.completed_from && e.completed_from->item_seed == e.item_seed && body_seen &&
      *body_seen == e.completed_from->body && file_look(record_path) == e.completed_from->record)
    return;
  // Remembered for the settling, once the record is complete.
  auto remember = [&] {
    if (!body_seen) return;
    const auto record_seen = file_look(record_path);
    if (!record_seen) return;
    LandingEntry::CompletedFrom from{*body_seen, *record_seen, e.item_seed};
    landing_modify(body, [&](LandingEntry& entry) { entry.completed_from = from; });
  };
  try {
    std::string before = platform::read_file(record_path);
    json record = json::parse(before);
    const json as_read = record;
    items::ItemLocation loc{record_path, "", body};
    json seed = items::item_seed_from_page(loc, record.value("id", std::string()));
    // The page's own kind (a web page, a recording) types an item that still
    // has only the generic type it was allocated with; a type given since stays.
    if (seed.contains("type") && seed["type"].is_string() &&
        (!record.contains("type") || record["type"] == "document"))
      record["type"] = seed["type"];
    if (seed.contains("csl") && seed["csl"].is_object())
      for (const auto& [k, v] : seed["csl"].items()) items::item_csl_set(record, k, v);
    if (e.item_seed) {
      json extra = json::parse(*e.item_seed);
      if (extra.is_object() && extra.contains("csl") && extra["csl"].is_object())
        for (const auto& [k, v] : extra["csl"].items()) items::item_csl_set(record, k, v);
    }
    if (record.contains("convert_failed")) record.erase("convert_failed");
    // Completed already (when the body landed): nothing to write again.
    if (record != as_read) {
      record["modified"] = items::now_rfc3339_text();
      library::item_record_write(*e.library, record_path, record, before);
    }
    remember();
  } catch (const std::exception& x) {
    err << fmt::format(fmt::runtime(failure), std::string(x.what()), body.string());
  }
}

std::optional<fs::path> run_library_root(bool token_signed_in) {
  const std::string profile = active_profile_name();
  AppConfig config = app_config_load_from(profile);
  if (!config.auth.access_token && token_signed_in) {
    // Signed in through the environment only: the library the stored
    // sign-in would have.
    if (auto token = access_token_get()) config.auth.access_token = *token;
  }
  if (!config.auth.access_token) return std::nullopt;
  return library_dir_of(profile, config);
}

std::string no_library_message() {
  return "这个账号还没有本机库，结果没地方放，什么都没做：\n"
         "  先运行 `varo auth` 登录（登录后自动有本机库），\n"
         "  或用 `-o <目录>` / `--beside` 指定结果放在哪里";
}

// The item record of a new landing, known before its folder's registration
// is first written.
struct SeededItem {
  std::string key;
  json record;
};

namespace {

SeededItem item_seed_new(const fs::path& body) {
  SeededItem s;
  s.key = library::item_key_new();
  s.record = items::item_record_new(s.key, "document", items::now_rfc3339_text());
  items::item_csl_set(s.record, "title", body.stem().string());
  return s;
}

// The registration learns the record's digest before the record is written,
// so that a run dying between the two still leaves a folder the next run may
// reclaim (only while nobody else changed the record).
void registration_seed_fill(const SeededItem& s, const std::optional<fs::path>& input,
                            library::PendingEntry& pe) {
  pe.item_sha = library::sha256_hex(library::item_record_render(s.record));
  if (input) pe.source = fs::absolute(*input).lexically_normal().string();
}

OriginalCopy original_copy_in_at(const library::WriteHandle& h, const fs::path& body,
                                 const std::optional<fs::path>& original, uint8_t by_reference,
                                 bool relanding, std::ostream& err,
                                 const std::optional<fs::path>& place_known);

// The originals place of a new item this landing just wrote the record of
// (`key`), without reading the record back or looking for the library above
// the folder again: known only while the folder resolves inside this very
// library by the handle's walk (no link on the way, no library inside), so
// the library above it is the handle's own.
std::optional<fs::path> new_item_originals(const library::WriteHandle& h, const fs::path& docs,
                                           const fs::path& body, const std::string& key) {
  if (!h->root() || docs.filename() != "docs" ||
      docs.parent_path().lexically_normal() != h->root()->lexically_normal() || !library::is_item_key(key))
    return std::nullopt;
  const fs::path rel = body.parent_path().lexically_normal().lexically_relative(docs.lexically_normal());
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
  if (!library::library_folder_resolved(*h, body.parent_path())) return std::nullopt;
  return docs.parent_path() / "originals" / key;
}

// `seeded`: the folder was registered by this process with that record's
// digest and the input already.
void landing_begin_seeded(const library::WriteHandle& h, const fs::path& docs, const fs::path& body,
                          const std::optional<fs::path>& input, uint8_t original_mode,
                          const SeededItem* seeded) {
  try {
    library::library_path_inside(*h, body);
  } catch (...) {
    // A folder claimed for this landing goes back with its registration.
    if (seeded) library::landing_settle(*h, docs, body);
    throw;
  }
  LandingEntry e;
  e.library = h;
  e.alloc_base = docs;
  if (input) e.original_path = original_regular_path(*input);
  try {
    const fs::path record_path = library::item_record_path_of_body(body);
    if (seeded) {
      library::item_record_write(*h, record_path, seeded->record, std::nullopt);
      e.registration = std::make_pair(seeded->key, record_path.string());
    } else {
      // A folder allocated by this process is registered already.
      const fs::path entry_path = library::registration_entry_path(docs, body);
      auto known = library::pending_entry_read(entry_path);
      if (!known || known->adopted || known->pid != static_cast<uint32_t>(platform::current_pid()) ||
          (docs / fs::path(known->rel)).lexically_normal() != body.lexically_normal())
        library::registration_begin(docs, body, false);
      SeededItem s = item_seed_new(body);
      if (auto pe = library::pending_entry_read(entry_path)) {
        registration_seed_fill(s, input, *pe);
        library::registration_entry_write(entry_path, *pe, false);
      }
      library::item_record_write(*h, record_path, s.record, std::nullopt);
      e.registration = std::make_pair(s.key, record_path.string());
    }
  } catch (...) {
    library::landing_settle(*h, docs, body);
    throw;
  }
  if (e.original_path) {
    std::ostringstream copy_err;
    e.original = original_copy_in_at(h, body, e.original_path, original_mode, false, copy_err,
                                     seeded ? new_item_originals(h, docs, body, seeded->key) : std::nullopt);
    if (!copy_err.str().empty()) spdlog::warn("{}", trim_ws(copy_err.str()));
  }
  landing_registry_put(body, std::move(e));
}

}  // namespace

void landing_begin(const library::WriteHandle& h, const fs::path& docs, const fs::path& body,
                   const std::optional<fs::path>& input, uint8_t original_mode) {
  landing_begin_seeded(h, docs, body, input, original_mode, nullptr);
}

OriginalCopy original_copy_in(const library::WriteHandle& h, const fs::path& body,
                              const std::optional<fs::path>& original, uint8_t by_reference, bool relanding,
                              std::ostream& err) {
  return original_copy_in_at(h, body, original, by_reference, relanding, err, std::nullopt);
}

namespace {

OriginalCopy original_copy_in_at(const library::WriteHandle& h, const fs::path& body,
                                 const std::optional<fs::path>& original, uint8_t by_reference,
                                 bool relanding, std::ostream& err,
                                 const std::optional<fs::path>& place_known) {
  std::optional<fs::path> path = original ? original_regular_path(*original) : std::nullopt;
  if (!path) return {};
  std::error_code ec;
  if (by_reference != 0) return {OriginalCopy::Kind::Referenced, *path, fs::file_size(*path, ec)};
  try {
    // The library names the folder that keeps the document's originals.
    auto folder = place_known && path->filename().string().find('/') == std::string::npos
                      ? place_known
                      : library::originals_place(body, path->filename().string());
    std::optional<fs::path> place;
    if (folder) place = *folder / path->filename();
    // The folder may already hold this very original (an item converted
    // again, or one whose earlier conversion failed after its copy).
    if (place &&
        (fs::equivalent(*place, *path, ec) ||
         (fs::is_regular_file(*place, ec) && platform::read_file(*place) == platform::read_file(*path))))
      return {OriginalCopy::Kind::Copied, *place};
    if (!relanding)
      return {OriginalCopy::Kind::Copied, library::original_store_file(*h, body, *path, false, folder)};
    if (!place) throw Error("不是一文档一文件夹，或还没有条目键");
    return {OriginalCopy::Kind::Copied, library::original_store_file(*h, body, *path, true)};
  } catch (const std::exception& x) {
    err << fmt::format("⚠️  原件没能复制进库（{}），只记下原路径：{}\n",
                       std::string(x.what()), path->string());
    return {OriginalCopy::Kind::CopyFailed, *path};
  }
}

}  // namespace

namespace {

std::atomic<bool> named_told{false}, dated_told{false};

// Once per process: no document folder could be made (or registered) in the
// day folder, so this result and later ones like it land flat in `docs`.
void folder_unmade_tell(const fs::path& docs, const std::exception& x, std::ostream& err) {
  if (!dated_told.exchange(true))
    err << fmt::format(
        "⚠️  "
        "库里建不出文档文件夹（{}），这份（及之后同样建不出的）平铺放在 "
        "{}\n",
        std::string(x.what()), docs.string());
}

}  // namespace

std::optional<FolderClaim> folder_claim(const library::WriteHandle& h, const fs::path& docs,
                                        const std::string& day, const std::optional<std::string>& into,
                                        const std::string& body_name, const std::optional<fs::path>& original,
                                        uint8_t original_mode, std::ostream& err, bool register_later) {
  const std::string title = fs::path(body_name).stem().string();
  // The item record is made as the folder is registered, so the
  // registration is written once, complete.
  auto seeded = std::make_shared<SeededItem>();
  const library::RegistrationFill fill = [&](const fs::path& b, library::PendingEntry& pe) {
    *seeded = item_seed_new(b);
    registration_seed_fill(*seeded, original, pe);
  };
  std::optional<fs::path> body;
  if (into) {
    try {
      body = library::doc_folder_allocate(docs, docs / *into, title, fill).second;
    } catch (const std::exception& x) {
      if (!named_told.exchange(true))
        err << fmt::format(
            "⚠️  "
            "库里的文件夹「{}」放不进去（{}"
            "），这份放在今天的日期文件夹；之后再有放不进的同样处理，不再逐份提示\n",
            *into, std::string(x.what()));
    }
  }
  if (body) return FolderClaim{docs, *body, original, original_mode, std::move(seeded)};
  try {
    // Registered later: only the folder is made here, in the caller's turn;
    // its record and registration are made in `folder_seed`, side by side
    // with other tasks, still before anything goes into the folder.
    body = library::doc_folder_place(*h, docs, day, title,
                                     register_later ? library::RegistrationFill{} : fill, !register_later);
  } catch (const std::exception& x) {
    folder_unmade_tell(docs, x, err);
    return std::nullopt;
  }
  if (!register_later) return FolderClaim{docs, *body, original, original_mode, std::move(seeded)};
  return FolderClaim{docs, *body, original, original_mode, nullptr, false};
}

bool folder_seed(const library::WriteHandle& h, const FolderClaim& claim, std::ostream& err) {
  const SeededItem* seeded = claim.seeded.get();
  SeededItem made;
  if (!claim.registered) {
    try {
      library::registration_begin(claim.docs, claim.body, false,
                                  [&](const fs::path& b, library::PendingEntry& pe) {
                                    made = item_seed_new(b);
                                    registration_seed_fill(made, claim.original, pe);
                                  });
    } catch (const std::exception& x) {
      // Nothing went into the folder: it goes back, as when its registration
      // failed right after it was made.
      std::error_code ec;
      const fs::path folder = claim.body.parent_path();
      if (library::library_folder_resolved(*h, folder)) fs::remove(folder, ec);
      folder_unmade_tell(claim.docs, x, err);
      return false;
    }
    seeded = &made;
  }
  try {
    landing_begin_seeded(h, claim.docs, claim.body, claim.original, claim.original_mode, seeded);
  } catch (const std::exception& x) {
    err << fmt::format("⚠️  条目信息没能写下（{}），这份平铺放在 {}\n",
                       std::string(x.what()), claim.docs.string());
    return false;
  }
  return true;
}

std::optional<fs::path> folder_allocate(const library::WriteHandle& h, const fs::path& docs,
                                        const std::string& day, const std::optional<std::string>& into,
                                        const std::string& body_name, const std::optional<fs::path>& original,
                                        uint8_t original_mode, std::ostream& err) {
  auto claim = folder_claim(h, docs, day, into, body_name, original, original_mode, err);
  if (!claim || !folder_seed(h, *claim, err)) return std::nullopt;
  return claim->body;
}

void landing_page_info_register(const fs::path& body, const std::string& page_info_json) {
  landing_modify(body, [&](LandingEntry& e) { e.page_info = page_info_json; });
}

void folder_reclaim_failed(const library::WriteHandle& h, const fs::path& base, const fs::path& body,
                           std::ostream& err) {
  switch (library::landing_settle(*h, base, body)) {
    case 0:
      break;
    case 1:
      err << item_update_report(body) << "\n";
      break;
    default:
      err << fmt::format(
          "⚠️  这份没转成，文件夹这次没能收回，下次转换时再收：{}\n",
          body.parent_path().string());
  }
}

void landing_release(const fs::path& body, std::ostream& err) {
  auto e = landing_entry(body);
  if (!e || e->alloc_base.empty()) return;
  landing_take(body);
  if (e->item_sync) {
    // The item existed before this run: its folder stays; only this run's
    // temporary sibling of the body goes.
    leftovers_remove(body);
    return;
  }
  copied_original_remove(e->original, body.parent_path());
  folder_reclaim_failed(e->library, e->alloc_base, body, err);
}

std::vector<fs::path> landings_finish(const fs::path& root, std::ostream& err) {
  return landings_finish_beside(root, err, {});
}

std::vector<fs::path> landings_finish_beside(
    const fs::path& root, std::ostream& err_out,
    const std::function<void(const std::function<void()>& settled)>& beside,
    const std::function<void()>& when_settled) {
  struct Settled {
    library::WriteHandle library;
    fs::path docs, body;
  };
  struct Outcome {
    std::ostringstream err;
    std::optional<Settled> settled;
    bool finished = false;
  };
  // What runs beside: started now, it waits for the settling before it
  // reads what the landings wrote. Joined on every way out, after the gate is
  // open and before what it refers to goes.
  std::promise<void> settled_promise;
  const std::shared_future<void> settled_future = settled_promise.get_future().share();
  std::exception_ptr beside_failure;
  const std::function<void()> wait_settled = [&settled_future] { settled_future.wait(); };
  auto run_beside = [&] {
    try {
      beside(wait_settled);
    } catch (...) {
      // Kept, and rethrown or reported once this step is over.
      beside_failure = std::current_exception();
    }
  };
  // On the shared pool, whose workers are idle once the conversions are done: a thread of its own
  // would be started on the run's path and joined again at its end.
  std::optional<Executor::Task<void>> beside_task;
  struct Join {
    std::optional<Executor::Task<void>>& task;
    ~Join() {
      // Run here if no worker took it: the gate is open by now.
      if (task) task->get();
    }
  } join{beside_task};
  struct Gate {
    std::promise<void>& promise;
    const std::function<void()>& told;
    bool open = false;
    void release() {
      if (std::exchange(open, true)) return;
      if (told) told();
      promise.set_value();
    }
    ~Gate() { release(); }
  } gate{settled_promise, when_settled};
  if (beside) beside_task.emplace(Executor::shared().submit(run_beside));
  const std::vector<fs::path> bodies = landing_bodies_under(root);
  std::vector<Outcome> outcomes(bodies.size());
  // Each landing settles on its own; they run side by side and report in
  // their order.
  auto settle = [&](size_t i) {
    const fs::path& body = bodies[i];
    std::ostream& err = outcomes[i].err;
    std::error_code ec;
    const bool has_body = fs::is_regular_file(body, ec);
    auto e = landing_entry(body);
    if (!e) return;
    if (!has_body) {
      const bool failed = e->input_warning && e->input_warning->sha256 &&
                          !not_a_failure(e->input_warning->reason) && e->original.normal() &&
                          !e->alloc_base.empty() && e->original_path && !e->marked && !e->range_part &&
                          e->registration;
      if (!failed) {
        landing_release(body, err);
        // An adopted item's folder stays as it was; the registration this
        // run wrote for it goes with the others.
        if (e->item_sync && e->adopted) outcomes[i].settled = Settled{e->library, e->alloc_base, body};
        return;
      }
      landing_take(body);
      bool written = false;
      for (int attempt = 0; attempt < 2 && !written; ++attempt) {
        try {
          convert_failed_mark(e->library, body, *e->input_warning);
          written = true;
        } catch (const std::exception& x) {
          if (attempt == 0)
            spdlog::warn("没转成的记号没能写下（{}），重读再写一次：{}", std::string(x.what()),
                         body.string());
          else
            spdlog::warn("没转成的记号还是没能写下（{}），照旧收回：{}", std::string(x.what()),
                         body.string());
        }
      }
      if (!written) {
        if (e->item_sync) {
          leftovers_remove(body);
          return;
        }
        copied_original_remove(e->original, body.parent_path());
        folder_reclaim_failed(e->library, e->alloc_base, body, err);
        return;
      }
      if (!e->item_sync || e->adopted) outcomes[i].settled = Settled{e->library, e->alloc_base, body};
      leftovers_remove(body);
      err << "  这份没转成，条目留在库里，可以再转一次：" << body.parent_path().string() << "\n";
      return;
    }
    landing_take(body);
    // An in-place update that found the copy already latest, or a landing
    // saved as a new document instead, leaves the item as it is.
    const bool update = !e->superseded && (!e->baseline_fp || e->inplace_latest != 2);
    const bool clean = !e->input_warning && !e->reason_code;
    if (update && e->registration) item_complete(*e, body, err);
    // An item converted again is brought in line with its new body, and an
    // earlier run's failure marker goes (said apart when only that fails).
    if (update && clean && e->item_sync && !e->registration)
      item_complete(*e, body, err, "⚠️  条目信息没能跟着新正文更新（{}）：{}\n");
    bool marker_kept = false;
    if (update && clean && (e->item_sync || e->target_item_key) && !e->registration)
      marker_kept = !marker_clear(*e, body, err);
    if ((e->item_sync || e->marked || e->baseline_fp) && e->body_fp) {
      try {
        body_fp_record(e->library, body, *e->body_fp);
      } catch (const std::exception& x) {
        spdlog::warn("正文指纹没能记下（{}）：{}", std::string(x.what()), body.string());
      }
    }
    if (!e->alloc_base.empty() && (!e->item_sync || e->adopted))
      outcomes[i].settled = Settled{e->library, e->alloc_base, body};
    if (!marker_kept) leftovers_remove(body);
    outcomes[i].finished = update && clean && e->registration;
  };
  try {
    Executor::parallel_for_shared(bodies.size(), settle);
  } catch (...) {
    for (const auto& o : outcomes) err_out << o.err.str();
    throw;
  }
  std::vector<fs::path> finished;
  std::vector<Settled> settled;
  for (size_t i = 0; i < bodies.size(); ++i) {
    err_out << outcomes[i].err.str();
    if (outcomes[i].finished) finished.push_back(bodies[i]);
    if (outcomes[i].settled) settled.push_back(std::move(*outcomes[i].settled));
  }
  std::ostream& err = err_out;
  // Everything it reads is written by now; only the disk is still to catch up.
  gate.release();
  // A registration goes only once what its landing wrote is on the disk: a
  // power cut before that leaves the entry for the next run to settle.
  try {
    platform::sync_group_flush();
  } catch (const std::system_error& x) {
    err << fmt::format(
        "⚠️  这次进库的文件没能全部落盘（{}），登记留着，下次转换时再收尾\n",
        x.code().message());
    return finished;
  }
  // Grouped by library and docs, whose write scope is checked once for all of a group's landings.
  {
    std::map<std::pair<const library::LibraryWriteHandle*, fs::path>, std::vector<fs::path>> groups;
    for (const auto& s : settled) groups[{s.library.get(), s.docs}].push_back(s.body);
    for (const auto& [where, bodies] : groups)
      library::registration_entries_remove(*where.first, where.second, bodies);
  }
  if (beside_task) {
    // Runs it here if no worker has taken it (none to be had, or a forked child).
    beside_task->get();
    beside_task.reset();
  }
  // A failure beside a failure of the flush is not reported: that one is.
  if (beside_failure) std::rethrow_exception(beside_failure);
  return finished;
}

RecoveryReport interrupted_landings_recover(const library::WriteHandle& h, const fs::path& docs,
                                            std::ostream& err) {
  RecoveryReport report;
  library::dead_registration_writes_remove(*h, docs);
  for (const auto& stale : library::stale_registrations(docs)) {
    const fs::path& body = stale.body;
    std::error_code ec;
    if (!fs::exists(body.parent_path(), ec) && !ec) {
      // Settled already (another registration of the same folder).
      library::registration_file_remove(*h, docs, stale.entry_path);
      continue;
    }
    library::dead_landing_leftovers_remove(body, stale.entry.pid);
    if (fs::is_regular_file(body, ec)) {
      // The body landed before the run died: the item record is completed
      // while nobody else changed it since, and the landing is settled.
      const fs::path record_path = library::item_record_path_of_body(body);
      try {
        if (stale.entry.item_sha &&
            library::sha256_hex(platform::read_file(record_path)) == *stale.entry.item_sha) {
          LandingEntry e;
          e.library = h;
          e.item_seed = stale.entry.seed_json;
          std::ostringstream quiet;
          item_complete(e, body, quiet);
          if (!quiet.str().empty()) spdlog::warn("{}", trim_ws(quiet.str()));
        }
      } catch (const std::exception& x) {
        spdlog::warn("上次中断时落下的正文，条目信息没能补全（{}）：{}", std::string(x.what()),
                     body.string());
      }
      // A rerun converting the same input updates this body in place
      // instead of landing a second copy.
      if (stale.entry.source) {
        // Without a readable record the rerun lands the input anew.
        if (auto id = items::item_record_read(record_path).record.id)  // none unless read
          report.landed.push_back({fs::path(*stale.entry.source), body, *id});
      }
      library::registration_file_remove(*h, docs, stale.entry_path);
      continue;
    }
    std::vector<fs::path> left;
    int outcome = library::landing_settle_entry(*h, docs, body, stale.entry_path, &left);
    if (outcome == 0 && left.empty())
      ++report.reclaimed;
    else if (outcome == 1)
      report.changed_elsewhere.push_back(body.parent_path());
    for (auto& l : left) report.left_with_subfolder.push_back(l);
  }
  if (report.reclaimed)
    err << "🧹 收回了上次中断时留下的 " << report.reclaimed << " 个空文档文件夹\n";
  for (const auto& f : report.left_with_subfolder)
    err << "ℹ️  「" << f.string() << "」里还有一层文件夹没收，不要了可以自己删。\n";
  for (const auto& f : report.changed_elsewhere) err << item_update_report(f / f.filename()) << "\n";
  return report;
}

}  // namespace varo::landing
