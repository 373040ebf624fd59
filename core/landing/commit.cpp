/*
 * Puts a freshly converted text in the place of a document's body without overwriting an edit made
 * in the meantime. The landing entry registered for the body's path decides the road: update
 * against a known baseline, fill an item that had no body, write a new library body, or just
 * rename the file. When the body turns out to have changed, most roads save the result into a new
 * document folder and report that through a ChangedOnDisk error. The rest connects this commit to
 * the Markdown writer and records failed conversions in the item's record.
 */
#include "core/landing/commit.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "core/error/kinds.h"
#include "core/fs/markdown_output.h"
#include "core/fs/safe_files.h"
#include "core/items/front_matter.h"
#include "core/items/time_text.h"
#include "core/landing/fingerprint.h"
#include "core/landing/folders.h"
#include "core/landing/landing.h"
#include "core/library/item_record.h"
#include "core/library/safe_write.h"
#include "core/records/library_records.h"
#include "core/text/utf8.h"
#include "core/work/console.h"
#include "libs/platform/files.h"

namespace varo::landing {

using nlohmann::json;

// `detail` is looked at first: it is set only when saving the result elsewhere failed as well.
// With neither `detail` nor `saved`, the result was not kept and the user is asked to read the
// file again.
std::string ChangedOnDisk::message() const {
  if (!detail.empty())
    return fmt::format("{} 在这期间被改过了；这次转出的也没能另存（{}）", path.string(), detail);
  if (saved)
    return fmt::format("{} 在这期间被改过了，没有覆盖；这次的结果另存为 {}", path.string(), saved->string());
  return fmt::format("{} 在这期间被改过了，没有覆盖；请重新读取后再改", path.string());
}

namespace {

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Moves `from` onto `to` without ever replacing what is there.
void move_onto(const fs::path& from, const fs::path& to) { move_no_overwrite(from, to); }

}  // namespace

// `expected` is the text the file must still hold; none means that the file must not exist yet. A
// refusal is raised as ChangedOnDisk only if the file really differs from that, otherwise the
// writer's own error goes on.
void library_write_checked(const library::WriteHandle& h, const fs::path& path, std::string_view bytes,
                           const std::optional<std::string>& expected) {
  try {
    library::library_write(*h, path, path.string(), bytes, expected);
  } catch (const Error& e) {
    // The writer's refusal is a plain message: look at the file to tell a
    // change made meanwhile from other failures.
    std::optional<std::string> now;
    try {
      now = read_text_if_exists(path);
    } catch (const Error&) {
      // A bare rethrow would pass on the reading error here, so the writer's error is named.
      throw e;
    }
    // With an expected text, a file that has vanished counts as changed too. If "a" was expected
    // and "a" is still there, the write failed for another reason.
    bool changed = expected ? now != expected : now.has_value();
    if (changed) throw Error::of(ChangedOnDisk{path, std::nullopt, {}});
    throw;
  }
}

std::optional<std::string> library_copy_text(const fs::path& body) { return read_text_if_exists(body); }

// Leaves the front matter out, so two texts that differ only there compare as equal.
std::string markdown_body_text(std::string_view text) {
  if (auto split = items::front_matter_split(text)) return trim_ws(split->second);
  return trim_ws(text);
}

// Does not return: success ends in a ChangedOnDisk that names the new place, failure in an error
// too. Callers rely on this and put no return after the call. The file `written` is moved or
// removed on each road.
void save_as_new(const fs::path& written, const fs::path& body) {
  auto entry = landing_entry(body);
  if (!entry || !body.has_filename()) {
    fs::path out = unique_output_path(body);
    try {
      move_onto(written, out);
    } catch (...) {
      remove_quietly(written);
      throw;
    }
    throw Error::of(ChangedOnDisk{body, out, {}});
  }
  const library::WriteHandle h = entry->library;
  fs::path docs = entry->alloc_base;
  if (docs.empty() && h->root()) docs = *h->root() / "docs";
  // A value of 2 means the original has already been dealt with, as body_commit sets it after
  // copying. The outcome stored in `original` is then turned back into a mode: 1 for a referenced
  // original, 0 otherwise.
  const uint8_t mode = entry->original_by_reference != 2
                           ? entry->original_by_reference
                           : (entry->original.kind == OriginalCopy::Kind::Referenced ? 1 : 0);
  fs::path fresh;
  try {
    fresh = library::doc_folder_place(*h, docs, items::local_date_today(), body.stem().string());
    landing_begin(h, docs, fresh, entry->original_path, mode);
  } catch (const std::exception&) {
    // Marked even on failure, since the entry of the old body no longer stands for this result.
    landing_modify(body, [](LandingEntry& e) { e.superseded = true; });
    remove_quietly(written);
    throw Error("库里分配不出新的文档文件夹，这次转出的没有另存");
  }
  if (entry->marked) landing_mark(fresh);
  // Done only after the new folder has its own entry. The mark also keeps body_commit from
  // completing an item record for the old body.
  landing_modify(body, [](LandingEntry& e) { e.superseded = true; });
  try {
    std::string bytes = platform::read_file(written);
    // No expected text: the fresh folder must not hold a body yet.
    library_write_checked(h, fresh, bytes, std::nullopt);
    std::string fp = body_fp_of(bytes);
    landing_modify(fresh, [&](LandingEntry& e) {
      e.body_fp = fp;
      if (!e.item_seed) e.page_info = entry->page_info;
    });
  } catch (const std::exception& x) {
    remove_quietly(written);
    const auto* v = dynamic_cast<const Error*>(&x);
    // Neither copy could be kept, so the cause goes into `detail` and message() uses its first
    // wording.
    throw Error::of(ChangedOnDisk{body, std::nullopt, v ? v->alternate() : x.what()});
  }
  remove_quietly(written);
  throw Error::of(ChangedOnDisk{body, fresh, {}});
}

// The roads are tried in a fixed order and each returns when it is done. Those that move `written`
// set `keep`; those that copy its bytes leave it to the cleanup, which also runs when an error is
// thrown.
void body_commit(const fs::path& written, const fs::path& body, std::ostream& err) {
  auto entry = landing_entry(body);
  // Whatever road is taken, the temporary file does not outlive the commit
  // unless it became the body.
  struct Cleanup {
    const fs::path& w;
    bool keep = false;
    ~Cleanup() {
      if (!keep) remove_quietly(w);
    }
  } cleanup{written};

  if (entry && entry->baseline_fp) {
    auto copy = library_copy_text(body);
    if (!copy) throw Error(fmt::format("库里那份不在了，没有换新：{}", body.string()));
    // The fingerprint recorded as baseline no longer fits, so the body was edited since.
    // save_as_new throws, so nothing below runs in that case.
    if (body_fp_of(*copy) != *entry->baseline_fp) save_as_new(written, body);
    std::string bytes = platform::read_file(written);
    const bool latest = markdown_body_text(*copy) == markdown_body_text(bytes);
    if (latest) {
      err << "  库里这份已是最新：" << body.string() << "\n";
    } else {
      if (!entry->library) throw Error("换新的那份没有登记写库句柄");
      try {
        // Expects exactly the text that was checked above, so an edit between that check and this
        // write is still noticed and the result is saved aside.
        library_write_checked(entry->library, body, bytes, *copy);
      } catch (const Error& e) {
        if (e.find<ChangedOnDisk>()) save_as_new(written, body);
        throw;
      }
      err << "   正文已更新为最新版：" << body.string() << "\n";
    }
    // The original comes after the body: if the write above throws, the original has not been
    // touched. Setting 2 afterwards keeps it from being handled twice.
    if (entry->original_by_reference != 2) {
      OriginalCopy o = original_copy_in(entry->library, body, entry->original_path,
                                        entry->original_by_reference, true, err);
      landing_modify(body, [&](LandingEntry& e) {
        e.original = o;
        e.original_by_reference = 2;
      });
    }
    const std::string fp = body_fp_of(bytes);
    // If the body was already the latest, the file on disk was not rewritten and may have other
    // front matter than `bytes`, so its recorded fingerprint stays.
    landing_modify(body, [&](LandingEntry& e) {
      if (!latest) e.body_fp = fp;
      e.inplace_latest = latest ? 1 : 0;
    });
    return;
  }

  std::optional<std::string> fp;
  // Taken now, because two of the roads below move `written` away before they record the
  // fingerprint.
  if (entry) fp = body_fp_of(platform::read_file(written));
  auto set_fp = [&](const std::string& value) {
    landing_modify(body, [&](LandingEntry& e) { e.body_fp = value; });
  };

  if (entry && entry->target_item_key) {
    // A body for an existing item that had none: never over a body that
    // appeared meanwhile.
    try {
      move_onto(written, body);
    } catch (const Error& e) {
      std::error_code ec;
      // Looks at the entry itself without following links, so a dangling link also counts as
      // something that appeared.
      if (fs::exists(fs::symlink_status(body, ec)))
        throw Error(fmt::format("库里那一条在这次转换期间已经有了正文，没有覆盖它：{}", body.string()));
      throw;
    }
    cleanup.keep = true;
    set_fp(*fp);
    return;
  }

  if (auto baseline = inplace_baseline_take(body)) {
    std::string bytes = platform::read_file(written);
    // A body changed since the baseline text was read raises ChangedOnDisk without a saved copy,
    // which leads to the wording that asks for a new read.
    library_write_checked(baseline->library, body, bytes, baseline->text);
    std::string value = body_fp_of(bytes);
    set_fp(value);
    // The body is already written at this point, so a failure to record its fingerprint is only
    // logged and does not fail the commit.
    try {
      body_fp_record(baseline->library, body, value);
    } catch (const Error& e) {
      spdlog::warn("正文指纹没能跟着更新（{}）：{}", e.alternate(), body.string());
    }
    return;
  }

  if (entry && entry->library) {
    if (!inplace_written_contains(body)) {
      // The first write of this body in the run: the written file takes the
      // body's name, never over a body that appeared meanwhile.
      try {
        library::library_write_moving(*entry->library, written, body, body.string());
      } catch (const Error& e) {
        // If a body is there now, it appeared in the meantime and the result is saved aside;
        // otherwise the write failed for another reason and the error goes on.
        if (read_text_if_exists(body)) save_as_new(written, body);
        throw;
      }
      cleanup.keep = true;
      // Noted only after the move succeeded, so a failed first write does not make the next one
      // count as a rewrite.
      inplace_written_insert(body);
    } else {
      std::string bytes = platform::read_file(written);
      // A later write expects what the library copy holds now.
      library_write_checked(entry->library, body, bytes, library_copy_text(body));
    }
    set_fp(*fp);
    // A new item's record is completed as soon as its body is in: its seed
    // and completed versions then usually reach the disk in one step. The
    // run's settling completes it again from the final body (writing only
    // when that changed it) and reports what failed.
    if (entry->registration && !entry->superseded) {
      std::ostringstream quiet;
      landing_item_complete(*entry, body, quiet);
    }
    return;
  }

  std::error_code ec;
  // Reached only without an entry or without a library handle in it. Unlike the library roads,
  // this rename replaces an existing file.
  fs::rename(written, body, ec);
  if (ec) throw varo::io_error(ec, fmt::format("写不进 {}", body.string()));
  cleanup.keep = true;
  if (fp) set_fp(*fp);
}

// Hands the Markdown writer three callbacks: whether a path has a landing entry, how to stamp the
// text, and how to commit the temporary file, with messages going to the console stream.
void markdown_landing_install() {
  set_markdown_landing_hook({[](const fs::path& p) { return landing_entry(p).has_value(); },
                             [](const std::string& text) { return stamp_content_sha256(text); },
                             [](const fs::path& tmp, const fs::path& target) {
                               body_commit(tmp, target, varo::console_stream());
                             }});
}

// No code gives no reason, while an unknown code gives Other, so a new code is still recorded as a
// failure. Several codes share a reason: `type_mismatch` and `empty` both become Corrupt.
std::optional<records::FailReason> convert_failed_reason(const std::string& code) {
  using R = records::FailReason;
  if (code.empty()) return std::nullopt;
  static const std::map<std::string, R, std::less<>> by_code{
      {"encrypted", R::Encrypted},
      {"corrupt", R::Corrupt},
      {"unrecognized", R::Corrupt},
      {"type_mismatch", R::Corrupt},
      {"empty", R::Corrupt},
      {"undecodable", R::Unsupported},
      {"unsupported", R::Unsupported},
      {"timeout", R::Timeout},
      {"transient", R::Transient},
      {"site_unreachable", R::Transient},
      {"site_error", R::Transient},
      {"job_failed", R::Transient},
      {"quota", R::Quota},
      {"local_engine_missing", R::LocalEngineUnavailable},
      {"local_engine_unavailable", R::LocalEngineUnavailable},
      {"local_engine_unreachable", R::LocalEngineUnavailable},
      {"local_engine_fault", R::LocalEngineUnavailable},
      {"local_engine_rejected", R::LocalEngineUnavailable},
      {"engine_choice_required", R::LocalEngineUnavailable},
      {"local_only", R::LocalEngineUnavailable},
      {"egress_unknown", R::LocalEngineUnavailable},
      {"auth", R::Auth},
      {"ocr_empty", R::OcrEmpty},
      {"no_speech", R::NoSpeech},
  };
  auto it = by_code.find(code);
  return it == by_code.end() ? R::Other : it->second;
}

void convert_failed_mark(const library::WriteHandle& h, const fs::path& body, const InputWarning& warning) {
  fs::path record_path = library::item_record_path_of_body(body);
  std::string before = platform::read_file(record_path);
  json record = json::parse(before);
  records::ConvertFailed mark;
  mark.reason = convert_failed_reason(warning.reason);
  mark.at = items::now_rfc3339_text();
  mark.name = warning.name;
  mark.size = warning.size;
  mark.sha256 = warning.sha256;
  records::convert_failed_write(record, mark);
  // `before` is the exact text the change was based on and is handed over with the new record.
  library::item_record_write(*h, record_path, record, before);
}

}  // namespace varo::landing
