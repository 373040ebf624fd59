/*
 * Moves a library by copying it to a staging folder, verifying the copy, renaming it into place
 * and having the new place recorded. A journal file and a marker inside the copy share one token,
 * which ties a folder on disk to the run that made it. An Error up to and including the recording
 * undoes the copy; after that the move stands, and trouble with the old folder is only reported.
 * Recovery reads a journal left by an interrupted run and compares the recorded place with both
 * ends of the move to choose between finishing and undoing.
 */
#include "core/library/relocate_run.h"

#include "core/records/json_reader.h"
#include "core/records/library_records.h"

#include <fmt/format.h>

#include <functional>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/library/handle.h"
#include "libs/platform/files.h"
#include "libs/platform/relocate_io.h"
#include "libs/textkit/sha256.h"

namespace varo::library {

namespace {

using RV = RelocateError::Variant;
// One buffer of 1 MiB (1,048,576 bytes) serves both the copying and the verifying of a run.
constexpr size_t kChunk = 1 << 20;

using Digest = std::array<unsigned char, 32>;

class Sha256 {
 public:
  void update(const char* p, size_t n) { sha_.update(std::string_view(p, n)); }
  Digest finish() {
    Digest d{};
    const std::string raw = sha_.finish();
    std::copy(raw.begin(), raw.begin() + std::min(raw.size(), d.size()), d.begin());
    return d;
  }

 private:
  textkit::Sha256 sha_;
};

Error sys_error(const std::exception& e, const std::string& context) {
  if (auto se = dynamic_cast<const std::system_error*>(&e)) return Error(se->code().message()).wrap(context);
  return Error(e.what()).wrap(context);
}

bool stopped(const RelocateHooks& h) { return h.stop && h.stop(); }
void at_step(const RelocateHooks& h, std::string_view s) {
  if (h.step) h.step(s);
}
void warn(const RelocateHooks& h, const std::string& text) {
  if (h.warn) h.warn(text);
}

fs::path under(const fs::path& base, const std::string& rel) { return base / fs::path(rel); }

void make_folder(const fs::path& p) {
  std::error_code ec;
  // create_directory returns false without an error when the folder already exists; that counts as
  // a failure too, so a run never copies into a folder it did not make.
  if (!fs::create_directory(p, ec) || ec)
    throw Error(ec ? ec.message() : "已经有了").wrap(fmt::format("建 {} 失败", p.string()));
}

// The token is written and synced before any library content is copied, so that staging_remove can
// recognise a partial copy.
void mark_staging(const fs::path& staging, const std::string& token) {
  const fs::path marker = staging / kMovingMarker;
  try {
    platform::NewFileWriter w(marker);
    w.write(token);
    w.sync();
    w.close();
  } catch (const std::exception& e) {
    throw sys_error(e, fmt::format("建 {} 失败", staging.string()));
  }
}

// Reads `src` chunk by chunk (stopping when asked), hands each chunk to
// `each` and answers the digest of the whole.
Digest read_digest(const fs::path& src, std::vector<char>& buf, const RelocateHooks& hooks,
                   const std::function<void(std::string_view)>& each) {
  // The optional lets the reader be opened inside the try and still live through the loop below.
  std::optional<platform::ChunkReader> in;
  try {
    in.emplace(src);
  } catch (const std::exception& e) {
    throw sys_error(e, fmt::format("读 {} 失败", src.string()));
  }
  Sha256 sha;
  for (;;) {
    // Checked before each read, so a stop request waits for one chunk at most, even within a large
    // file.
    relocation_stop_check(stopped(hooks));
    size_t n = 0;
    try {
      n = in->read(buf.data(), buf.size());
    } catch (const std::exception& e) {
      throw sys_error(e, fmt::format("读 {} 失败", src.string()));
    }
    if (n == 0) break;
    sha.update(buf.data(), n);
    if (each) each(std::string_view(buf.data(), n));
  }
  return sha.finish();
}

Digest copy_file(const fs::path& src, const fs::path& dst, const SurveyEntry& entry, std::vector<char>& buf,
                 const RelocateHooks& hooks, RelocateProgress& prog) {
  std::optional<platform::NewFileWriter> out;
  try {
    out.emplace(dst);
  } catch (const std::exception& e) {
    throw sys_error(e, fmt::format("写 {} 失败", dst.string()));
  }
  // The digest covers the bytes read from the source while they are written out, so the source is
  // read once and the later reading of the copy is checked against it.
  const Digest digest = read_digest(src, buf, hooks, [&](std::string_view chunk) {
    try {
      out->write(chunk);
    } catch (const std::exception& e) {
      throw sys_error(e, fmt::format("写 {} 失败", dst.string()));
    }
    // Bytes count only once they are written, and progress is reported for each chunk as well as
    // after each file.
    prog.bytes += chunk.size();
    if (hooks.progress) hooks.progress(prog);
  });
  // The time is set after the last write, which would change it again. A failure is ignored here,
  // but a copy left with a different time is caught as Mismatch when the surveys are compared.
  if (entry.mtime_ns) {
    try {
      out->set_mtime_ns(*entry.mtime_ns);
    } catch (const std::exception&) {
    }
  }
  try {
    out->sync();
    out->close();
  } catch (const std::exception& e) {
    throw sys_error(e, fmt::format("写 {} 失败", dst.string()));
  }
  return digest;
}

Digest digest_of(const fs::path& p, std::vector<char>& buf, const RelocateHooks& hooks) {
  return read_digest(p, buf, hooks, nullptr);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

std::string relocate_journal_text(const RelocateJournal& j) {
  nlohmann::ordered_json o;
  o["from"] = j.from.string();
  o["to"] = j.to.string();
  o["staging"] = j.staging.string();
  o["token"] = j.token;
  o["files"] = j.files;
  o["bytes"] = j.bytes;
  try {
    // dump throws on strings that are not valid UTF-8, which a file name can be on some systems.
    return o.dump();
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap("搬家记录序列化失败");
  }
}

RelocateJournal relocate_journal_parse(std::string_view text) {
  // The record's own reader: a missing or repeated key, a null, a negative or fractional count fails
  // with the key named and the place given.
  records::Journal r;
  try {
    r = records::journal_read(text);
  } catch (const records::JsonReadError& e) {
    throw Error(e.what());
  }
  RelocateJournal j{r.from, r.to, r.staging, r.token, r.files, r.bytes};
  // Recovery may delete the folders named here, so a record with an empty path or token is refused
  // as a whole.
  if (j.from.empty() || j.to.empty() || j.staging.empty() || j.token.empty()) throw Error("记录里有空的项");
  return j;
}

RelocateOutcome relocate_run(const fs::path& from, const fs::path& to, const fs::path& staging,
                             const std::vector<SurveyEntry>& scan, const fs::path& journal_path,
                             const RelocateHooks& hooks) {
  RelocateJournal journal{
      from, to, staging, relocation_token(), relocation_file_count(scan), relocation_byte_total(scan)};
  try {
    // The journal is on disk before the staging folder is made, so an interruption from here on
    // leaves a record of what to clean up.
    platform::write_replace(journal_path, relocate_journal_text(journal), 0600);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw sys_error(e, fmt::format("写 {} 失败", journal_path.string()));
  }
  at_step(hooks, "journal");

  try {
    make_folder(staging);
    mark_staging(staging, journal.token);
    at_step(hooks, "staged");

    std::vector<char> buf(kChunk);
    // Holds one digest per file in scan order; folders add none, so the verify loop skips them too
    // and keeps its own index.
    std::vector<Digest> digests;
    RelocateProgress prog{false, 0, journal.files, 0, journal.bytes};
    for (const auto& e : scan) {
      relocation_stop_check(stopped(hooks));
      const fs::path dst = under(staging, e.rel);
      if (e.folder) {
        make_folder(dst);
        continue;
      }
      digests.push_back(copy_file(under(from, e.rel), dst, e, buf, hooks, prog));
      ++prog.done;
      if (hooks.progress) hooks.progress(prog);
    }
    at_step(hooks, "copied");

    const auto staged = relocation_survey(staging);
    // Running to the longer of the two lists catches missing and extra entries: with 4 entries
    // planned and 3 staged, index 3 is a Mismatch naming the planned path.
    for (size_t i = 0; i < std::max(staged.size(), scan.size()); ++i) {
      if (i >= staged.size() || i >= scan.size() || !(staged[i] == scan[i]))
        throw relocate_error(RV::Mismatch, i < scan.size() ? scan[i].rel : staged[i].rel);
    }

    RelocateProgress check{true, 0, journal.files, 0, 0};
    size_t k = 0;
    for (const auto& e : scan) {
      if (e.folder) continue;
      // Reads the copy back from the staging folder, and the index moves on with each file so that
      // it stays in step with the digests.
      if (digest_of(under(staging, e.rel), buf, hooks) != digests[k++])
        throw relocate_error(RV::Mismatch, e.rel);
      ++check.done;
      if (hooks.progress) hooks.progress(check);
    }
    at_step(hooks, "verified");

    // A source changed during the copy stops the move before the rename. The comparison covers
    // paths, sizes and write times, not contents.
    if (relocation_survey(from) != scan) throw relocate_error(RV::Changed);
    relocation_stop_check(stopped(hooks));

    bool renamed = false;
    try {
      // A false result is treated as the target being taken, so something already there is not
      // overwritten.
      renamed = platform::rename_no_replace(staging, to);
    } catch (const std::exception& e) {
      throw sys_error(e, fmt::format("把 {} 改名成 {} 失败", staging.string(), to.string()));
    }
    if (!renamed)
      throw Error("那里已经有东西了")
          .wrap(fmt::format("把 {} 改名成 {} 失败", staging.string(), to.string()));
    at_step(hooks, "renamed");
    // This is the turning point: an Error thrown here still undoes the copy, while after it
    // returns the new place counts as the library.
    if (hooks.record) hooks.record(to);
  } catch (const Error&) {
    std::optional<Error> left;
    try {
      // The copy may sit under either name, depending on whether the rename had happened; a
      // missing folder passes quietly, and one without this run's token is not emptied.
      staging_remove(staging, journal.token);
      staging_remove(to, journal.token);
    } catch (const Error& e) {
      left = e;
    }
    // The journal goes only when both places are cleared; otherwise it stays so that a later
    // recovery can try again.
    if (left)
      warn(hooks, fmt::format("收拾没删干净，下次换位置前再收拾：{}", left->alternate()));
    else
      remove_quietly(journal_path);
    throw;
  }
  at_step(hooks, "recorded");

  // The marker must last until the new place is recorded, since undoing after the rename depends
  // on it.
  remove_quietly(to / kMovingMarker);
  RelocateOutcome out{to, std::nullopt, journal.files, journal.bytes};
  bool same = false;
  try {
    // The old folder is surveyed once more before it is given up. If it changed or cannot be read
    // it stays where it is and is returned as the leftover.
    same = relocation_survey(from) == scan;
  } catch (const Error&) {
  }
  if (!same) {
    out.leftover = from;
  } else {
    try {
      if (hooks.trash) hooks.trash(from);
    } catch (const std::exception& e) {
      // The library already lives at the new place, so a failed hand-over of the old folder is a
      // warning and a leftover, not a failed move.
      warn(hooks, fmt::format("旧库 {} 放不进废纸篓，留在原处：{}", from.string(), e.what()));
      out.leftover = from;
    }
  }
  // Removed last: if the run is cut off before this, recovery finds the new place recorded and
  // reports the old folder if it still exists.
  remove_quietly(journal_path);
  return out;
}

Recovered relocate_recover(const fs::path& journal_path, const fs::path& recorded,
                           const std::function<void(const std::string&)>& warn_fn) {
  std::string text;
  try {
    text = platform::read_file(journal_path);
  } catch (const std::exception&) {
    return {};
  }
  const auto drop_journal = [&] {
    std::error_code ec;
    fs::remove(journal_path, ec);
    if (ec) throw Error(ec.message()).wrap(fmt::format("删 {} 失败", journal_path.string()));
  };
  RelocateJournal j;
  try {
    j = relocate_journal_parse(text);
  } catch (const Error& e) {
    // A journal that cannot be parsed names no folder to trust, so it is dropped and nothing else
    // is touched.
    if (warn_fn) warn_fn(fmt::format("搬家记录 {} 读不懂，丢掉：{}", journal_path.string(), e.alternate()));
    drop_journal();
    return {};
  }
  Recovered out;
  // The move had taken effect, so only the marker is cleared; an old folder that still exists is
  // reported, not deleted.
  if (same_path(recorded, j.to)) {
    remove_quietly(j.to / kMovingMarker);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(j.from, ec))) out = {Recovered::Kind::Leftover, j.from, j.to};
  } else if (same_path(recorded, j.from)) {
    // Before the copy is deleted, the old library must match the journal's file count and byte
    // total. If its disk is not mounted the survey fails, and nothing is removed, as the copy
    // might be the only complete library within reach.
    bool intact = false;
    try {
      auto scan = relocation_survey(j.from);
      intact = relocation_file_count(scan) == j.files && relocation_byte_total(scan) == j.bytes;
    } catch (const Error&) {
    }
    if (!intact)
      throw Error(
          fmt::format("上次换位置没收完尾。库原来的位置 {} "
                      "现在找不到，或里面已不是开搬时的样子（盘没插上？），先不收拾，插上之后再试。"
                      "确认 {} 是完整的库、不要了之后，删掉 {} 也可以",
                      j.from.string(), j.to.string(), journal_path.string()));
    staging_remove(j.staging, j.token);
    staging_remove(j.to, j.token);
    out = {Recovered::Kind::RolledBack, j.from, {}};
  } else {
    // The profile points to neither end of the move, so both folders and the journal stay as they
    // are and the user is told which paths to look at.
    throw Error(
        fmt::format("上次换位置（{} → {}）没收完尾，可库现在记在 "
                    "{}，不敢替你收拾。确认库在哪之后，自己看一眼 {} 与 {} 还要不要，再删掉 {} 重试",
                    j.from.string(), j.to.string(), recorded.string(), j.staging.string(), j.to.string(),
                    journal_path.string()));
  }
  // Reached only after the clean-up succeeded; the errors thrown above leave the journal in place
  // for the next attempt.
  drop_journal();
  return out;
}

}  // namespace varo::library
