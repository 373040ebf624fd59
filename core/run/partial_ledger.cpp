/*
 * Keeps an append-only file of JSON lines about partly successful conversions and acts on it when
 * a later result arrives. Opening replays the lines into pending copies grouped by the input's
 * stamp, and settling looks the current input up there, trashes the copies that are still as
 * recorded and may give the new output an old name. Copies are matched by absolute path text, so
 * paths written and compared go through the same conversion. A run therefore opens the ledger
 * first, converts, then settles with the stamp taken before the conversion.
 */
#include "core/run/partial_ledger.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/error/error.h"
#include "core/export/output_target.h"
#include "core/landing/folders.h"
#include "core/landing/registry.h"
#include "core/library/edit/edit.h"
#include "core/library/handle.h"
#include "core/library/text.h"
#include "core/paths/paths.h"
#include "core/records/json_reader.h"
#include "core/run/beside.h"
#include "core/run/placement.h"
#include "core/text/sha256.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

std::string hex_byte(uint8_t byte) {
  static const char* digits = "0123456789abcdef";
  // High half first: 0xaf gives digits[10] and digits[15], so "af".
  return {digits[byte >> 4], digits[byte & 15]};
}

std::string digest_hex(std::string_view text) { return sha256_hex(text).substr(0, 16); }

// Normalising is purely lexical: "/out/x/../a.md" becomes "/out/a.md" without looking at the disk,
// and symlinks stay as they are. If no absolute path can be made, the path is used as given.
// Ledger scopes and outputs are compared as this text, so a change here stops old lines from
// matching.
std::string path_abs_text(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return library::utf8_lossy((ec ? path : abs.lexically_normal()).string());
}

std::optional<std::string> output_sha256_hex(const fs::path& path) {
  try {
    return library::sha256_hex(platform::read_file(path));
  } catch (const std::exception&) {
    // A file that cannot be read has no hash. The append writes that as an empty text, and the
    // edit check treats it as a changed copy.
    return std::nullopt;
  }
}

namespace {

struct PartialLine {
  std::string kind, scope, params, status;
  SourceStamp stamp;
  PartialLedger::Pending pending;
};

// One ledger line through the strict record reader: a value its writer never writes (a negative
// size, a number in place of a text) makes the line no record instead of a wrong one.
std::optional<PartialLine> partial_line_read(std::string_view line) {
  using records::JNode;
  using records::JPresence;
  namespace r = records;
  PartialLine p;
  // The returned setter writes straight into a field of p, so p has to outlive the
  // json_read_record call.
  auto text = [](std::string& into) { return [&into](const JNode& v) { into = r::json_read_string(v); }; };
  try {
    r::json_read_record(
        r::json_parse_strict(line), "PartialLine",
        {{"kind", JPresence::Required, text(p.kind)},
         {"scope", JPresence::Required, text(p.scope)},
         {"input", JPresence::Required, text(p.stamp.path)},
         {"size", JPresence::Required, [&](const JNode& v) { p.stamp.size = r::json_read_u64(v); }},
         {"mtime", JPresence::Required, [&](const JNode& v) { p.stamp.mtime = r::json_read_i64(v); }},
         {"mtime_nanos", JPresence::Required,
          [&](const JNode& v) { p.stamp.mtime_nanos = r::json_read_u32(v); }},
         {"fp", JPresence::Required, [&](const JNode& v) { p.stamp.fp = r::json_read_u64(v); }},
         {"params", JPresence::Required, text(p.params)},
         {"status", JPresence::Required, text(p.status)},
         {"output", JPresence::Required, text(p.pending.output)},
         {"output_size", JPresence::Required,
          [&](const JNode& v) { p.pending.output_size = r::json_read_u64(v); }},
         {"output_sha", JPresence::Required, text(p.pending.output_sha)}});
  } catch (const r::JsonReadError&) {
    // p may already be half filled when a later field is refused, so it is dropped whole.
    return std::nullopt;
  }
  return p;
}

std::string error_text(const Error& e) {
  std::string out = e.what();
  return out;
}

// The images folder of a plain output file: "images/<safe stem>" beside it.
fs::path images_of(const fs::path& file) {
  // For example, "out/a_3.md" has its pictures in "out/images/a_3".
  return file.parent_path() / "images" / landing::safe_asset_stem(file);
}

bool partial_ledger_real_folder(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is not a real folder here, and its
  // contents are neither moved nor trashed. A missing path gives false.
  return fs::is_directory(fs::symlink_status(p, ec));
}

// A document-folder body: its stem names its folder.
bool doc_folder_body(const fs::path& body) {
  // "Report/Report.md" is such a body; "out/a.md" is not, because "a" differs from "out".
  return body.has_parent_path() && body.stem() == body.parent_path().filename();
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // Subfolders are not entered. A folder that cannot be opened gives an empty list, and an error
  // midway ends the list early.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.push_back(it->path().filename().string());
  return out;
}

// Gives the new output `from` the name `target` (a file just moved to the
// recycle bin), with its images folder and the links to it.
void rename_back_plain(const fs::path& from, const fs::path& target) {
  const fs::path new_images = images_of(from), target_images = images_of(target);
  const std::vector<std::string> names =
      partial_ledger_real_folder(new_images) ? files_in(new_images) : std::vector<std::string>{};
  // Read before anything is created, so a failure here leaves nothing to undo. `from` itself is
  // never changed in this function; the caller deletes it after success.
  const std::string text = platform::read_file(from);
  try {
    // The empty file reserves the name: creation fails if something has appeared there since the
    // old copy was trashed. The rename further down replaces this placeholder.
    platform::write_create_new(target, "");
  } catch (const std::system_error& e) {
    throw Error(library::utf8_lossy(target.string()) + " 已有东西：" + e.code().message());
  }
  bool images_moved = false;
  try {
    if (!names.empty()) {
      std::error_code ec;
      fs::create_directories(target_images.parent_path(), ec);
      // An existing target folder is an error, not a merge, so pictures of another document are
      // never mixed in.
      if (!platform::rename_no_replace(new_images, target_images))
        throw Error("图片文件夹 " + library::utf8_lossy(target_images.string()) + " 已有");
      images_moved = true;
    }
    std::string body = text;
    if (images_moved)
      body = landing::image_links_rehome(text, landing::safe_asset_stem(from),
                                         landing::safe_asset_stem(target), names);
    // The temporary file sits in the target's own folder so that the rename stays on one
    // filesystem, and the process id keeps two processes from using the same name.
    const fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".varo-rename-" +
                                                 std::to_string(platform::current_pid()));
    platform::write_replace(tmp, body);
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
      fs::remove(tmp, ec);
      throw Error("改名失败：" + ec.message());
    }
  } catch (const std::exception& first) {
    const std::string first_text = first.what();
    std::error_code ec;
    // Undo in reverse: the pictures go back first, then the placeholder goes. `from` still holds
    // its old links, so it is whole again once its folder is back.
    if (images_moved) fs::rename(target_images, new_images, ec);
    std::error_code rm;
    fs::remove(target, rm);
    // ec is set only when the pictures could not be moved back; the message then has to tell where
    // each half is.
    if (ec)
      throw Error(first_text + "；正文仍在 " + library::utf8_lossy(from.string()) + "，它的图片已在 " +
                  library::utf8_lossy(target_images.string()) + "（改回原处也失败：" + ec.message() + "）");
    throw Error(first_text);
  }
}

// Gives the new document folder of `from` (a body named after its folder)
// the folder and body names of `target`, whose folder just went to the
// recycle bin; its landing follows it.
void rename_back_doc_folder(const PartialLedger& ledger, const fs::path& from, const fs::path& target) {
  // Needs the library's write handle, since landing records and registrations change along with
  // the folder.
  if (!ledger.library) throw Error("没拿到这间库的写库锁，不改名");
  if (!from.has_parent_path() || !target.has_parent_path()) throw Error("不是文档文件夹");
  const fs::path from_folder = from.parent_path(), target_folder = target.parent_path();
  library::library_path_inside(*ledger.library, from_folder);
  library::library_path_inside(*ledger.library, target_folder);
  // The first callback moves the folder, the body and the registration; the second rewrites the
  // paths stored in the landing entry. Both must describe the same move, or the records point to a
  // folder that is gone.
  landing::landing_rehome(
      from, target,
      [&](const std::optional<landing::LandingEntry>& entry) {
        if (!platform::rename_no_replace(from_folder, target_folder))
          throw Error(library::utf8_lossy(target_folder.string()) + " 已有东西");
        std::error_code ec;
        // The folder has its new name but the body still has the old one: "A_2/A_2.md" is now
        // "A/A_2.md" and becomes "A/A.md" here. If that fails, the folder gets its old name back.
        fs::rename(target_folder / from.filename(), target, ec);
        if (ec) {
          std::error_code back;
          fs::rename(target_folder, from_folder, back);
          throw Error("改名失败：" + ec.message());
        }
        // The folder's registration names the body: it moves too, so that
        // the end of the run finds the folder it allocated.
        if (entry && !entry->alloc_base.empty()) {
          const fs::path old_entry = library::registration_entry_path(entry->alloc_base, from);
          if (auto pe = library::pending_entry_read(old_entry)) {
            // rel is relative to the allocation base with forward slashes: base "/lib" and target
            // "/lib/A/A.md" give "A/A.md".
            pe->rel = target.lexically_relative(entry->alloc_base).generic_string();
            // The new entry is written before the old one is removed, so a stop in between leaves
            // two entries, not none.
            library::registration_entry_write(library::registration_entry_path(entry->alloc_base, target),
                                              *pe);
            std::error_code rm;
            fs::remove(old_entry, rm);
          }
        }
      },
      [&](landing::LandingEntry& e) {
        // Moves only paths inside the old folder. With "/lib/A_2" becoming "/lib/A",
        // "/lib/A_2/s.pdf" turns into "/lib/A/s.pdf", while "/lib/s.pdf" is "../s.pdf" relative to
        // it and stays unchanged.
        auto moved = [&](const fs::path& p) {
          const fs::path rel = p.lexically_relative(from_folder);
          if (rel.empty() || *rel.begin() == "..") return p;
          return target_folder / rel;
        };
        if (e.registration) e.registration->second = moved(e.registration->second).string();
        if (!e.original.path.empty()) e.original.path = moved(e.original.path);
      });
}

// Whether an earlier copy was changed since it was recorded (or cannot be
// compared); none when it is gone.
std::optional<bool> edited(const PartialLedger::Pending& e) {
  std::error_code ec;
  const fs::path p = e.output;
  auto st = fs::symlink_status(p, ec);
  if (ec || st.type() == fs::file_type::not_found) return std::nullopt;
  // A folder or link now stands where a file was written, so it counts as changed and is left
  // alone.
  if (st.type() == fs::file_type::directory || st.type() == fs::file_type::symlink) return true;
  auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  // The size is compared first because it needs no reading; the file is hashed only when sizes
  // agree. An empty recorded hash proves nothing, so such a copy counts as changed.
  if (size != e.output_size || e.output_sha.empty()) return true;
  auto sha = output_sha256_hex(p);
  return !sha || *sha != e.output_sha;
}

}  // namespace

PartialLedger partial_ledger_open_at(const std::optional<fs::path>& ledger_path, const std::string& scope,
                                     const std::string& params, const std::string& verb) {
  PartialLedger l;
  l.scope = scope;
  l.params = params;
  l.verb = verb;
  l.ledger_path = ledger_path;
  if (!ledger_path) return l;
  std::string text;
  try {
    text = platform::read_file(*ledger_path);
  } catch (const std::exception&) {
    // A missing or unreadable ledger simply means no earlier copies are known.
    return l;
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::string t = library::trim(line);
    if (t.empty()) continue;
    auto rec = partial_line_read(t);
    // A line the reader refuses is passed over; the rest still count.
    if (!rec || rec->kind != "partial" || rec->scope != scope || rec->params != params) continue;
    if (rec->status == "partial") {
      // Recording the same output again replaces its entry and moves it to the end: lines for A,
      // B, A leave B, A. Settling walks this order, so it decides whose name is tried first.
      auto& list = l.pending[rec->stamp];
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const auto& e) { return e.output == rec->pending.output; }),
                 list.end());
      list.push_back(std::move(rec->pending));
    } else if (rec->status == "settled") {
      // Clears what came before for this stamp; partial lines further down the file start a new
      // list.
      l.pending.erase(rec->stamp);
    }
  }
  return l;
}

PartialLedger partial_ledger_open(const Placement& placement, const std::string& params,
                                  const std::string& verb) {
  std::optional<fs::path> path;
  std::string scope;
  if (placement.library_mode && placement.output_root) {
    // An output root of "/lib/docs" gives the ledger "/lib/.varo/outputs.jsonl" and the scope
    // "/lib/docs".
    const fs::path docs = fs::path(path_abs_text(*placement.output_root));
    path = docs.parent_path() / ".varo" / "outputs.jsonl";
    scope = path_abs_text(docs);
  } else if (auto dir = placement_output_dir(placement)) {
    scope = path_abs_text(*dir);
    try {
      path = data_root() / "outputs" / (digest_hex(scope) + ".jsonl");
    } catch (const Error&) {
      // Without a data root there is no ledger, and the conversion goes on without one.
      path.reset();
      scope.clear();
    }
  }
  PartialLedger l = partial_ledger_open_at(path, scope, params, verb);
  // The handle decides how settling trashes a copy: through the library when set, else as a plain
  // file with its images folder.
  l.library = placement.library;
  return l;
}

void partial_ledger_append(const PartialLedger& ledger, const SourceStamp& stamp, const std::string& status,
                           const fs::path& output, const std::function<void(const std::string&)>& err) {
  if (!ledger.ledger_path) return;
  std::error_code ec;
  uint64_t size = fs::file_size(output, ec);
  // An output whose size cannot be read is still recorded, with size 0.
  if (ec) size = 0;
  json line;
  // ordered_json keeps this insertion order in the file. The reader requires each of these keys,
  // so leaving one out makes it refuse the line.
  line["kind"] = "partial";
  line["scope"] = ledger.scope;
  line["input"] = stamp.path;
  line["size"] = stamp.size;
  line["mtime"] = stamp.mtime;
  line["mtime_nanos"] = stamp.mtime_nanos;
  line["fp"] = stamp.fp;
  line["params"] = ledger.params;
  line["status"] = status;
  line["output"] = path_abs_text(output);
  line["output_size"] = size;
  line["output_sha"] = output_sha256_hex(output).value_or("");
  std::string buf;
  buf.reserve(128);
  // The line and its newline are built first and handed over in one append.
  buf = line.dump() + "\n";
  const fs::path& file = *ledger.ledger_path;
  std::string failure;
  fs::create_directories(file.parent_path(), ec);
  if (ec) {
    failure = ec.message();
  } else {
    try {
      platform::append_synced(file, buf, 0600);
    } catch (const std::system_error& e) {
      failure = e.code().message();
    }
  }
  if (!failure.empty() && err)
    err("⚠️  没能记下这份的转换情况（" + failure + "）：下次重跑不会自动替换 " +
        path_abs_text(output));
}

fs::path partial_settle(PartialLedger& ledger, const std::optional<fs::path>& input,
                        const std::optional<SourceStamp>& start, const fs::path& output, bool partial,
                        const std::function<void(const std::string&)>& err) {
  auto say = [&](const std::string& line) {
    if (err) err(line);
  };
  if (!input || !start) return output;
  auto now = source_stamp(*input);
  // The input changed during the conversion, so the result belongs to neither stamp: nothing is
  // recorded or tidied.
  if (!now || *now != *start) return output;
  const std::string new_text = path_abs_text(output);
  std::vector<PartialLedger::Pending> earlier;
  const auto it = ledger.pending.find(*start);
  if (it != ledger.pending.end())
    for (const auto& e : it->second)
      if (e.output != new_text) earlier.push_back(e);

  if (partial) {
    partial_ledger_append(ledger, *start, "partial", output, err);
    for (const auto& e : earlier) say("  上次只" + ledger.verb + "了一部分的那份还在：" + e.output);
    return output;
  }

  fs::path reported = output;
  // complete turns false only when a copy could not be trashed. Edited and vanished copies count
  // as dealt with, since another run could do no more for them.
  bool renamed = false, complete = true;
  for (const auto& e : earlier) {
    auto changed = edited(e);
    if (!changed) continue;  // gone: nothing to move, nothing to take back
    if (*changed) {
      say("  上次只" + ledger.verb + "了一部分的那份还在（之后改动过，这次没动它）：" + e.output);
      continue;
    }
    const fs::path old = e.output;
    try {
      if (ledger.library) {
        library::library_entry_trash(*ledger.library, old);
      } else {
        const fs::path images = images_of(old);
        exporting::move_to_trash(old);
        if (partial_ledger_real_folder(images)) exporting::move_to_trash(images);
      }
    } catch (const Error& x) {
      say("  ⚠️  上次只" + ledger.verb + "了一部分的那份没能移到回收站（" + error_text(x) +
          "），还在：" + e.output);
      complete = false;
      continue;
    } catch (const std::exception& x) {
      say("  ⚠️  上次只" + ledger.verb + "了一部分的那份没能移到回收站（" + x.what() + "），还在：" +
          e.output);
      complete = false;
      continue;
    }
    say("  上次只" + ledger.verb + "了一部分的那份已移到回收站：" + e.output);
    // Taking back the name: both plain files in one folder, or both
    // document folders side by side in one folder.
    if (renamed || doc_folder_body(old) != doc_folder_body(output)) continue;
    const bool folders = doc_folder_body(output);
    // The folder that holds the document: for "/lib/A/A.md" that is "/lib", for "/out/a.md" it is
    // "/out".
    const fs::path shown_old = folders ? fs::path(path_abs_text(old)).parent_path().parent_path()
                                       : fs::path(path_abs_text(old)).parent_path();
    const fs::path shown_new =
        folders ? fs::path(new_text).parent_path().parent_path() : fs::path(new_text).parent_path();
    if (shown_old != shown_new) continue;
    try {
      if (folders) {
        rename_back_doc_folder(ledger, output, old);
      } else {
        rename_back_plain(output, old);
        std::error_code ec;
        // The plain rename wrote a second body under the old name, so the first is deleted here. A
        // failure only warns, as the old name already holds the full result. A document folder was
        // moved whole and leaves nothing behind.
        fs::remove(output, ec);
        if (ec)
          say("⚠️  已改回原名 " + e.output + "，但另存的那份没删掉（" + ec.message() + "）：" +
              new_text);
      }
      say("  新的这份用回了原来的名字：" + e.output);
      // The run's name claim follows the file, which frees the name the output had before.
      output_claim_swap(output, old);
      reported = old;
      renamed = true;
    } catch (const std::exception& x) {
      // The output keeps its own name and renamed stays false, so the next trashed copy's name can
      // still be tried.
      say("  ⚠️  新的这份没能用回原来的名字（" + std::string(x.what()) + "），还在：" +
          new_text);
    }
  }
  // Written last, so that it names the final path. If a copy could not be trashed the line is left
  // out, and the next run finds the copies pending again.
  if (complete && it != ledger.pending.end()) partial_ledger_append(ledger, *start, "settled", reported, err);
  return reported;
}

}  // namespace varo
