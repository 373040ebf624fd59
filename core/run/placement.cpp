/*
 * Picks the path each converted result is written to and reserves it, so that parallel conversions
 * do not end up on one name. output_path_plan makes the choice in the order explicit output file,
 * item already in the library, new document folder, plain file; output_path_finish then does the
 * follow-up work for a new folder and falls back to a plain file if that fails. A plan that still
 * carries pending work has no final path until it has been finished. Claimed paths, paths
 * remembered for retries and landings kept for a later sweep are process-wide, each behind its own
 * mutex, and a Placement carries the settings of one run.
 */
#include "core/run/placement.h"

#include "core/items/time_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <tuple>
#include <variant>
#include <vector>

#include "core/error/kinds.h"
#include "core/items/dated_folders.h"
#include "core/items/item_load.h"
#include "core/items/item_record.h"
#include "core/items/location.h"
#include "core/landing/fingerprint.h"
#include "core/landing/folders.h"
#include "core/landing/landing.h"
#include "core/landing/registry.h"
#include "core/library/files.h"
#include "core/library/handle.h"
#include "core/library/layout.h"
#include "core/library/text.h"
#include "core/run/beside.h"
#include "core/run/earlier_copies.h"
#include "core/run/retry.h"
#include "core/text/utf8.h"
#include "core/work/console.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/textkit/utf8.h"

namespace varo {
namespace fs = std::filesystem;

namespace {

// Numbers the placements of this process. The number is part of MemoKey, so two placements that
// convert the same input do not pick up each other's remembered paths.
std::atomic<uint64_t> placement_counter{0};

// Guards the paths handed out so far. A claimed path may not be on disk yet, so a look at the disk
// alone would give two threads the same name. The mutex is not recursive: helpers ending in
// _locked expect it to be held, while claimed, claim_exact and claim_release take it themselves
// and must not be called under it.
std::mutex claims_mu;
std::set<fs::path>& claims() {
  static std::set<fs::path> value;
  return value;
}

using MemoKey = std::tuple<std::string, uint64_t, uint64_t, std::string, std::string>;
// Guards the remembered paths. The key holds, in order, the kind of decision, the placement id,
// the retry scope id, the input path and the suffix; the scope-end hook reads the scope id by its
// position, so a reordered tuple needs a change there too.
std::mutex memo_mu;
std::map<MemoKey, fs::path>& memo() {
  static std::map<MemoKey, fs::path> value;
  return value;
}

// The memo entries of a finished retry scope are dropped; set with the first
// entry, as no scope has entries to drop before.
void memo_hook_install() {
  // A function-local static is initialised once even when several threads arrive together, so the
  // hook is set a single time however often memo_store runs.
  static const bool installed = [] {
    retry_set_scope_end_hook([](uint64_t id) {
      std::lock_guard lk(memo_mu);
      for (auto it = memo().begin(); it != memo().end();)
        it = std::get<2>(it->first) == id ? memo().erase(it) : std::next(it);
    });
    return true;
  }();
  (void)installed;
}

// Without a retry scope there is no key, and both memo_find and memo_store then do nothing. The
// suffix is in the key so that two page selections of one input keep separate paths.
std::optional<MemoKey> memo_key_of(const char* kind, const Placement& p, const fs::path& input,
                                   const std::string& suffix) {
  auto scope = current_retry_scope_id();
  if (!scope) return std::nullopt;
  return MemoKey{kind, p.placement_id, *scope, library::utf8_lossy(input.string()), suffix};
}

// A stored path is handed back only while the retry marker is set. Without the marker the caller
// decides afresh even if an entry exists, and the new path replaces the old one in memo_store.
std::optional<fs::path> memo_find(const std::optional<MemoKey>& key) {
  if (!key || !retry_attempt_marker()) return std::nullopt;
  std::lock_guard lk(memo_mu);
  if (auto it = memo().find(*key); it != memo().end()) return it->second;
  return std::nullopt;
}

void memo_store(const std::optional<MemoKey>& key, const fs::path& out) {
  if (!key) return;
  memo_hook_install();
  std::lock_guard lk(memo_mu);
  memo()[*key] = out;
}

// Within a retry scope, a retried attempt gets the path its first attempt
// was given, so that it writes over its own earlier result.
template <class Decide>
fs::path memoized(const char* kind, const Placement& p, const fs::path& input, const std::string& suffix,
                  const Decide& decide) {
  // memo_mu is not held while decide runs, so decide may use the memo itself. The web case relies
  // on this: its decision can go through output_path_resolve, which remembers its own path under
  // the kind "file".
  const auto key = memo_key_of(kind, p, input, suffix);
  if (auto known = memo_find(key)) return *known;
  fs::path out = decide();
  memo_store(key, out);
  return out;
}

std::atomic<bool> depth_warned{false};

using platform::exists_nofollow;

// Needs claims_mu held. Both tests count: a file of an earlier run is on disk but unclaimed, and a
// path just handed out is claimed but perhaps not written.
bool taken_locked(const fs::path& p) { return exists_nofollow(p) || claims().count(p) > 0; }

// Needs claims_mu held from the test to the insert, or another thread could take the name in
// between. A free path is claimed as it is. If a.md is taken, a_<stamp>.md is tried, then
// a_<stamp>_1.md, a_<stamp>_2.md and so on until one is free.
fs::path claim_locked(const fs::path& path) {
  if (!taken_locked(path)) {
    claims().insert(path);
    return path;
  }
  fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string stem = path.stem().string();
  // The extension is kept without its dot, as the format strings add one. A taken path that has no
  // extension gets "md", whereas a free one is claimed above without any.
  std::string ext = path.has_extension() ? path.extension().string().substr(1) : "md";
  std::string t = stamp_utc8();
  fs::path candidate = parent / fmt::format("{}_{}.{}", stem, t, ext);
  for (int n = 1; taken_locked(candidate); ++n)
    candidate = parent / fmt::format("{}_{}_{}.{}", stem, t, n, ext);
  claims().insert(candidate);
  return candidate;
}

// Tests the shape only, four digits, two and two with dashes between; 9999-99-99 passes as well.
// into_folder_normalise uses it to keep such names off the first level.
bool is_day_folder_name(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty piece.
// The result therefore has at least one element, and into_folder_normalise can see a doubled slash
// as an empty name.
std::vector<std::string> split_segments(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t slash = text.find('/', start);
    out.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// The name of a new document folder for a page selection: the stem is cut
// so that the suffix always survives (80 characters, 200 bytes in all).
std::string range_document_name(const std::string& stem, const std::string& suffix) {
  // Control characters and characters that file names cannot hold on some platforms become "_", so
  // "1/3" turns into "1_3". Other characters are copied as their original bytes, from before to
  // the new i.
  std::string x;
  for (size_t i = 0; i < suffix.size();) {
    const size_t before = i;
    const char32_t c = items::utf8_next(suffix, i);
    const bool bad = c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == '"' || c == '*' || c == '/' || c == ':' ||
                     c == '<' || c == '>' || c == '?' || c == '\\' || c == '|';
    if (bad)
      x += '_';
    else
      x.append(suffix, before, i - before);
  }
  // The suffix is measured first and the stem gets what is left: a suffix of 10 characters leaves
  // 70. A suffix beyond either limit leaves nothing of the stem.
  const size_t x_chars = library::utf8_length(x);
  std::string cut = safe_file_stem(stem);
  cut = utf8_prefix(cut, x_chars > 80 ? 0 : 80 - x_chars);
  const size_t byte_limit = x.size() > 200 ? 0 : 200 - x.size();
  // Whole characters are dropped from the end, so no UTF-8 sequence is split. With a 10-byte
  // suffix the limit is 190 bytes: a stem of 70 three-byte characters, 210 bytes, shrinks to 63 of
  // them, 189 bytes.
  while (cut.size() > byte_limit) {
    size_t end = cut.size() - 1;
    end = textkit::utf8_char_start(cut, end);
    cut.resize(end);
  }
  // The cut may end the stem at any character, so the stem is cleaned again before the suffix goes
  // on, and the joined name once more. The result can be empty, which new_document_claim handles.
  return safe_file_stem(safe_file_stem(cut) + x);
}

// The answer holds only for the moment of the call. It serves as an early exit; claim_exact is
// what settles who gets the path.
bool claimed(const fs::path& p) {
  std::lock_guard lk(claims_mu);
  return claims().count(p) > 0;
}

// Claims the path itself; false when it was claimed already.
bool claim_exact(const fs::path& p) {
  // The disk is not looked at, unlike in output_path_claim, because the callers claim bodies that
  // may exist already and are to be written in place under their own name.
  std::lock_guard lk(claims_mu);
  return claims().insert(p).second;
}

void claim_release(const fs::path& p) {
  std::lock_guard lk(claims_mu);
  claims().erase(p);
}

// The source is looked up both as given and in the absolute form of placement_source_key, so a
// relative path still matches a mark stored under the full one.
bool source_marked(const Placement& p, const std::optional<fs::path>& source) {
  if (!source || !p.marked_sources) return false;
  return p.marked_sources->count(*source) > 0 || p.marked_sources->count(placement_source_key(*source)) > 0;
}

// Why the library will not take a new body into an existing item folder, as
// it reads after "可那一条".
std::string adopt_refusal_text(library::AdoptRefusal r) {
  switch (r) {
    case library::AdoptRefusal::NotAFolder:
      return "不是一文档一文件夹的条目";
    case library::AdoptRefusal::HoldsOtherThings:
      return "的文件夹里还有别的东西";
    case library::AdoptRefusal::NoItemRecord:
      return "没有条目信息（item.json）";
    case library::AdoptRefusal::OtherItem:
      return "已经换成了别的条目";
    case library::AdoptRefusal::InFlight:
      return "正被另一次转换占用";
    case library::AdoptRefusal::Listing:
      return "的文件夹读不了";
  }
  // Reached only by a value outside the cases above. The switch has no default label, so a
  // compiler that checks enum switches can point out a newly added refusal.
  return "放不进去";
}

// The item record of an item path, none when it cannot be located or read.
std::optional<items::ItemRecord> item_record_of(const fs::path& item_path) {
  // Locating and reading may both throw, and either failure becomes "no record". Callers that
  // compare ids take that as a different item and leave the item alone.
  try {
    return items::item_json_read(items::item_store_locate(item_path)).record;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> record_id(const items::ItemRecord& record) { return record.id; }

// Only the presence of the member counts; its value is not looked at.
bool record_convert_failed(const items::ItemRecord& record) {
  return record.extra_member("convert_failed") != nullptr;
}

// This process's temporary siblings of a body, left by an interrupted write.
void temp_siblings_remove(const fs::path& body) {
  // The process id keeps the temporary files of other running processes out of the match, and the
  // closing dot keeps process 12 from matching the files of process 123.
  const std::string prefix =
      body.filename().string() + ".varo.new." + std::to_string(platform::current_pid()) + ".";
  std::error_code ec;
  // The error-code overloads make this a best effort: an unreadable folder ends the loop, and a
  // file that cannot be removed stays, without failing the import.
  for (auto it = fs::directory_iterator(body.parent_path(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

// An item without a known body: its folder is adopted for the new body.
ItemLanding item_land_adopt(const Placement& p, const fs::path& docs, const library::WriteHandle& h,
                            const ItemTarget& t, const std::optional<fs::path>& source) {
  // Body and reason carry the outcome out of the try block. A refusal and an exception both end as
  // a reason without a body, which the caller can turn into a note or an error.
  std::optional<fs::path> body;
  std::string reason;
  try {
    library::library_path_inside(*h, docs);
    auto adopt = library::adoptable_item_folder(docs, t.item_path, t.item_key);
    if (auto* refusal = std::get_if<library::AdoptRefusal>(&adopt)) {
      reason = adopt_refusal_text(*refusal);
    } else {
      body = std::get<library::Adoptable>(adopt).body;
      library::registration_begin(docs, *body, true);
      temp_siblings_remove(*body);
    }
  } catch (const std::exception& e) {
    // The body is set before registration_begin and the clean-up, which may throw. Without the
    // reset, a failed registration would still look like a successful adoption below.
    body.reset();
    reason = std::string(e.what());
  }
  if (!body) {
    // A run bound to this one entry says so in its own failure.
    if (!p.only_entry)
      varo::console_stream() << fmt::format(
          "⚠️  "
          "库里已有这一篇，可那一条{}。为了不动你放的东西，这次的正文另存成新的一条（原来那条在 "
          "{}）\n",
          reason, t.item_path.string());
    return {std::nullopt, reason};
  }
  landing::LandingEntry e;
  e.original = landing::original_copy_in(h, *body, source, p.original_mode, false, varo::console_stream());
  // A record that cannot be read leaves item_sync off and does not stop the adoption, as the
  // folder has been accepted by now.
  auto record = item_record_of(t.item_path);
  e.item_sync = record && record_convert_failed(*record);
  e.adopted = true;
  // landing_keep_for_sweep passes over landings with an empty alloc_base, so this value makes an
  // adopted landing one that can be swept after its output is forgotten.
  e.alloc_base = docs;
  e.target_item_key = t.item_key;
  if (source) e.original_path = landing::original_regular_path(*source);
  e.original_by_reference = 2;
  e.library = h;
  landing::landing_registry_put(*body, std::move(e));
  // The result is ignored on purpose: existing_item_stages may have claimed this same path as the
  // candidate before calling.
  claim_exact(*body);
  varo::console_stream() << fmt::format("  正文导入库中已有的条目：{}\n", t.item_path.string());
  return {body, std::nullopt};
}

// An item with a known body: the body is updated in place when committed.
ItemLanding item_land_inplace(const Placement& p, const library::WriteHandle& h, const ItemTarget& t,
                              const std::optional<fs::path>& source) {
  // The record is read again here because the item at this path can have been replaced since the
  // target was made. An unreadable record and one without an id are refused like a foreign id, so
  // the body is not overwritten on a guess.
  auto record = item_record_of(t.item_path);
  std::optional<std::string> id = record ? record_id(*record) : std::nullopt;
  if (!id || *id != t.item_key) {
    varo::console_stream() << fmt::format(
        "⚠️  "
        "库里那一条已经换成了别的条目，这次的正文另存成新的一条（原来那份在 "
        "{}）\n",
        t.item_path.string());
    return {std::nullopt, "已经换成了别的条目"};
  }
  landing::LandingEntry e;
  e.item_sync = record_convert_failed(*record);
  std::optional<fs::path> original = source ? landing::original_regular_path(*source) : std::nullopt;
  // The original is copied in now when the source has no regular path, is marked, or belongs to an
  // item whose earlier conversion failed. In the remaining case only the mode is noted, and the
  // copying waits for the commit.
  if (!original || source_marked(p, source) || e.item_sync) {
    e.original =
        landing::original_copy_in(h, t.item_path, source, p.original_mode, false, varo::console_stream());
    e.original_by_reference = 2;
  } else {
    // Kept when the body is committed.
    e.original_by_reference = p.original_mode;
  }
  e.target_item_key = t.item_key;
  // The fingerprint the target was made with travels with the landing, so the state of the body
  // the decision was based on is still known later.
  e.baseline_fp = t.baseline_fp;
  e.original_path = original;
  e.library = h;
  landing::landing_registry_put(t.item_path, std::move(e));
  return {t.item_path, std::nullopt};
}

// The body a failed item's result would go to.
fs::path failed_item_candidate(const ItemTarget& t) {
  // A target with a fingerprint already names its body. Without one item_path is the folder, and
  // the body is expected under the folder's own name: docs/a/b gives docs/a/b/b.md.
  if (t.baseline_fp) return t.item_path;
  return t.item_path / (t.item_path.filename().string() + ".md");
}

// Stage of an earlier library copy of the source: the copy when it is
// still as landed (updated in place), else a note. Skipped silently when
// the copy is not one this library can update.
std::optional<fs::path> earlier_copy_stage(const Placement& p, const fs::path& source,
                                           std::optional<std::string>& note) {
  // Each check below ends in "no earlier copy", and the caller then makes a new document. The
  // cheap path checks come first; the fingerprint is taken last, once the item is known to be the
  // right one.
  auto open = placement_library_open(p);
  if (!open) return std::nullopt;
  auto copy = earlier_copy_of(source);
  if (!copy || !copy->item_key) return std::nullopt;
  const fs::path& docs = open->first;
  const fs::path& body = copy->body;
  // Compared as text, the body has to lie below docs: docs/a/a.md gives a/a.md, while a path that
  // climbs out starts with ".." and is dropped.
  const fs::path rel = body.lexically_normal().lexically_relative(docs.lexically_normal());
  if (rel.empty() || *rel.begin() == ".." || rel == ".") return std::nullopt;
  std::error_code ec;
  // With links resolved, the relative path must still be the same. A linked folder on the way
  // would make the two differ, and the update would land in another place than the path says.
  const fs::path canon_rel =
      fs::weakly_canonical(body, ec).lexically_relative(fs::weakly_canonical(docs, ec));
  if (ec || canon_rel != rel) return std::nullopt;
  // symlink_status looks at the entry itself, so a body that is a link is refused instead of being
  // followed to its target.
  auto st = fs::symlink_status(body, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st) || fs::is_symlink(st)) return std::nullopt;
  if (claimed(body)) return std::nullopt;
  auto record = item_record_of(body);
  std::optional<std::string> id = record ? record_id(*record) : std::nullopt;
  if (!id || *id != *copy->item_key) return std::nullopt;
  auto check = landing::body_fp_check(body);
  switch (check.state) {
    case landing::BodyCheck::State::Unchanged: {
      // Another thread can claim the body after the earlier look, so the claim itself decides. It
      // is taken before the landing is set up, and given back below if the item turns out to have
      // changed.
      if (!claim_exact(body)) return std::nullopt;
      ItemLanding landed = item_target_land(p, ItemTarget{body, *copy->item_key, check.current}, source);
      if (landed.body) {
        varo::console_stream() << fmt::format("  库里上次收的那份你没改过，原地更新：{}\n",
                                              landed.body->string());
        return landed.body;
      }
      claim_release(body);
      note = fmt::format("库里上次收的那份已经换成了别的条目（{}），这次另收成了新的一条", body.string());
      return std::nullopt;
    }
    // A body whose state cannot be told is treated like an edited one and left as it is. The note
    // goes with the new document, so the user learns why there are two.
    case landing::BodyCheck::State::Changed:
    case landing::BodyCheck::State::Unknown:
      note = fmt::format("库里上次收的那份{}，没有覆盖（{}），这次另收成了新的一条",
                         check.state == landing::BodyCheck::State::Changed ? "你改过" : "判断不了你改没改过",
                         body.string());
      varo::console_stream() << fmt::format("  {}\n", *note);
      return std::nullopt;
  }
  return std::nullopt;
}

// The stages that put a result into an item already in the library: the
// item the user named, the item whose earlier conversion failed, the copy
// an earlier run landed. A note says why none of them took it.
std::optional<fs::path> existing_item_stages(const Placement& p, const fs::path& source,
                                             std::optional<std::string>& note) {
  // named_targets is searched with the source path as given, while failed_items and
  // named_target_info below are searched with placement_source_key. Code that fills these maps has
  // to use the matching form.
  if (p.named_targets) {
    if (auto it = p.named_targets->find(source); it != p.named_targets->end()) {
      auto landed = item_target_land(p, it->second, source);
      if (landed.body) {
        landing::landing_mark(*landed.body);
        return landed.body;
      }
      // A run bound to one entry must not create another one, so a refusal ends in an error here
      // and does not go on to the later stages.
      if (p.only_entry)
        throw Error(fmt::format("没能收进指定的那一条（{}）{}，没有另收成新的一条", p.only_entry->string(),
                                landed.note ? "：那一条" + *landed.note : std::string()));
    }
  }
  // With only_entry set, each way through the block above has returned or thrown if the source was
  // named. Getting here means the input does not belong to that entry.
  if (p.only_entry)
    throw Error(fmt::format("这个输入不归指定的那一条（{}），没有转", p.only_entry->string()));
  const fs::path key = placement_source_key(source);
  std::optional<std::string> failure;
  const ItemTarget* failed = nullptr;
  if (p.failed_items)
    if (auto it = p.failed_items->find(key); it != p.failed_items->end()) failed = &it->second;
  // The candidate is claimed before the import, so that of two inputs that
  // resolve at the same time only one imports into the item.
  if (failed) {
    const fs::path candidate = failed_item_candidate(*failed);
    if (claim_exact(candidate)) {
      ItemLanding landed = item_target_land(p, *failed, source);
      if (landed.body) {
        // Adoption can yield a body with another name than the guessed candidate, so the real path
        // is claimed too. When both are the same, this changes nothing.
        claim_exact(*landed.body);
        return landed.body;
      }
      // The item was not used, so its claim is given back; otherwise the path would count as taken
      // for the rest of the process.
      claim_release(candidate);
      failure = landed.note;
    }
  }
  const NamedTargetInfo* info = nullptr;
  if (p.named_target_info)
    if (auto it = p.named_target_info->find(key); it != p.named_target_info->end()) info = &it->second;
  // An input found in both maps gets this note instead of the general one below. The stored reason
  // goes first, then the one from the failed import. Both notes end the search, so an earlier copy
  // is looked for only when neither map knows the input.
  if (info) {
    std::optional<std::string> why = info->reason ? info->reason : failure;
    note = fmt::format("没能收进库里点名的那一条只有文献信息的条目（{}）{}，这次另收成了新的一条",
                       info->item_path.string(), why ? fmt::format("：那一条{}", *why) : std::string());
    return std::nullopt;
  }
  if (failed) {
    note = fmt::format("没能收进库里原来那一条没转成的条目（{}），这次另收成了新的一条",
                       failed->item_path.string());
    return std::nullopt;
  }
  return earlier_copy_stage(p, source, note);
}

// The --into folder of an input, with the input's sub-folder below its scan
// root mirrored (16 levels at most).
std::optional<std::string> into_target(const Placement& p, const fs::path& input) {
  // A bare file name has the current folder as its parent: it goes into the
  // --into folder like any other input.
  if (!p.into_folder) return std::nullopt;
  // With "work" as the folder and /in as a scan root, /in/a/b/x.pdf goes to work/a/b: the part of
  // its parent below the root is appended.
  std::string t = *p.into_folder;
  fs::path parent = fs::absolute(input).parent_path().lexically_normal();
  std::optional<fs::path> best;
  for (const auto& root : p.scan_roots) {
    fs::path rel = parent.lexically_relative(fs::absolute(root).lexically_normal());
    if (rel.empty() || *rel.begin() == "..") continue;
    // The shortest relative path is kept, and the earlier root when two are equally long. For a
    // file in /in/a/b, roots /in and /in/a give "a/b" and "b", so "b" is used.
    if (!best || std::distance(rel.begin(), rel.end()) < std::distance(best->begin(), best->end()))
      best = rel;
  }
  // Levels of the given folder count towards the limit: "x/y" leaves room for 14 mirrored levels.
  // Deeper components are dropped, and the file goes into the folder at level 16.
  size_t depth = split_segments(t).size();
  if (best && *best != ".") {
    for (const auto& comp : *best) {
      if (depth >= 16) {
        // exchange returns the previous value, so of several threads that reach the limit only the
        // first prints the warning.
        if (!depth_warned.exchange(true))
          varo::console_stream() << fmt::format(
              "⚠️  库里的文件夹最多 {} 层，更深处的文件放进第 {} 层的文件夹里\n",
              16, 16);
        break;
      }
      t.push_back('/');
      // Mirrored names come from the input's disk and are cleaned to fit the library, whereas a
      // name typed for --into is refused if it would need cleaning.
      t.append(safe_file_stem(comp.string()));
      ++depth;
    }
  }
  return t;
}

// A new document folder for the result, made under its final name; its
// registration, item record and landing come later (`pending_finish`).
std::optional<landing::FolderClaim> new_document_claim(const Placement& p, const ResolveRequest& r,
                                                       const std::string& stem) {
  auto open = placement_library_open(p);
  if (!open) return std::nullopt;
  const fs::path& docs = open->first;
  std::optional<std::string> target = into_target(p, r.input);
  if (target) {
    // The --into folder was made when the run started; the mirrored
    // sub-folders are made here.
    std::error_code ec;
    fs::create_directories(docs / *target, ec);
  }
  std::string name = r.suffix.empty() ? safe_file_stem(stem) : range_document_name(stem, r.suffix);
  // An input without a usable stem still needs a folder name, so a fixed one stands in.
  if (name.empty()) name = "未命名";
  // Called in the turn that hands out names in input order: the folder's
  // registration is left to `pending_finish`, after the turn.
  auto claim = landing::folder_claim(open->second, docs, p.today_folder, target, name + ".md", r.source,
                                     p.original_mode, varo::console_stream(), true);
  // Also entered in the claims, so that claimed and output_path_free know of the body before it is
  // written. pending_finish gives it back if the folder cannot be seeded.
  if (claim) claim_exact(claim->body);
  return claim;
}

// The system temporary folder, for paths meant to fail when written.
fs::path temp_folder() {
  // The library call is tried first, then a non-empty TMPDIR, then /tmp, so a path comes back even
  // when no temporary folder can be found.
  std::error_code ec;
  fs::path t = fs::temp_directory_path(ec);
  if (!ec) return t;
  const char* env = std::getenv("TMPDIR");
  return env && *env ? fs::path(env) : fs::path("/tmp");
}

// The temporary staging area is swept once per process, and each library root once as well, which
// is why the roots that had their turn are kept in a set.
std::once_flag temp_sweep_once;
std::mutex swept_mu;
std::set<fs::path>& swept_roots() {
  static std::set<fs::path> value;
  return value;
}

// A result beside an input inside a library is staged outside the
// library's document folders and placed back under its work lock, so that
// nothing is written into the library while a tidy runs.
fs::path beside_in_library(const Placement& p, const fs::path& root, const fs::path& abs_d,
                           const std::string& sub, const std::string& name) {
  // The exception is caught inside the callable because call_once does not count a call that
  // throws as done; the next result would repeat the sweep, and this one would fail.
  std::call_once(temp_sweep_once, [] {
    try {
      landing::beside_stage_sweep(landing::beside_temp_parent());
    } catch (const std::exception&) {
    }
  });
  bool first = false;
  {
    std::lock_guard lk(swept_mu);
    // The insert tells whether this thread is the first for the root. The lock is dropped before
    // the sweep, so other results do not wait for it.
    first = swept_roots().insert(root).second;
  }
  if (first) {
    try {
      // The guard is held until the sweep has ended. If opening or sweeping throws, the root is
      // taken out of the set again and the next result for it makes another attempt.
      auto guard = library::library_open_guarded(root);
      landing::beside_stage_sweep(landing::beside_library_parent(root));
    } catch (const std::exception&) {
      std::lock_guard lk(swept_mu);
      swept_roots().erase(root);
    }
  }
  // Staging inside the library is tried first and the temporary folder second. Both messages are
  // kept, since the warning names both when neither place works.
  std::string lib_error, temp_error;
  try {
    return landing::beside_stage_begin(landing::beside_library_parent(root), root, abs_d, sub, name, p.batch);
  } catch (const std::exception& e) {
    lib_error = std::string(e.what());
  }
  try {
    return landing::beside_stage_begin(landing::beside_temp_parent(), root, abs_d, sub, name, p.batch);
  } catch (const std::exception& e) {
    temp_error = std::string(e.what());
  }
  // The folder in this path is not created here, so the write fails for this one result and
  // nothing lands beside the input without the library's lock.
  fs::path unwritable = temp_folder() / ("varo-beside-" + landing::beside_run_tag()) / name;
  varo::console_stream() << fmt::format(
      "⚠️  "
      "这份的结果找不到地方暂存（库里：{}；临时目录：{}）。为了不在整理时往库里写，不直接写到原文件旁，"
      "这份按写不进去处理：{}\n",
      lib_error, temp_error, unwritable.string());
  return unwritable;
}

// A result that gets a file of its own, not a library document folder.
fs::path flat_output(const ResolveRequest& r, const std::string& stem,
                     const std::optional<std::string>& note) {
  const Placement& p = *r.placement;
  // The name of a plain result file: never empty, within every platform's limits.
  const std::string file_name = library::export_file_name(stem, r.suffix, "md");
  if (note) varo::console_stream() << fmt::format("⚠️  {}\n", *note);
  // With an output folder the result goes straight into it. Otherwise it goes to _output/<run
  // stamp> beside the input, and since the stamp belongs to the placement, the results of one run
  // from one folder stay together.
  if (auto dir = placement_output_dir(p)) return output_path_claim(*dir / file_name);
  fs::path d = r.input.has_parent_path() ? r.input.parent_path() : fs::path(".");
  const fs::path sub = fs::path("_output") / p.run_stamp;
  // "." and ".." steps go (links stay as they are), so the paths shown and
  // recorded read as the folder itself.
  std::error_code ec;
  fs::path abs_d = fs::absolute(d, ec);
  if (ec) abs_d = d;
  abs_d = abs_d.lexically_normal();
  // A normalised path that ends in a separator has an empty last name: "/a/b/" becomes "/a/b"
  // here. The second test leaves the file system root as it is.
  if (!abs_d.has_filename() && abs_d.has_relative_path()) abs_d = abs_d.parent_path();
  // The destination is tested, not the input file. Inside a library the write has to go through
  // staging; elsewhere the path is built from d, so a relative input gives a relative result.
  if (auto root = library_root_containing(abs_d / sub))
    return beside_in_library(p, *root, abs_d, sub.generic_string(), file_name);
  return output_path_claim(d / sub / file_name);
}

std::string input_stem(const ResolveRequest& r) {
  return r.input.has_stem() ? library::utf8_lossy(r.input.stem().string()) : "";
}

}  // namespace

// What a plan hands on to its finish step: the choices made while names were given out, needed by
// the work that can wait until after that turn.
struct OutputPending {
  // The claimed document folder, still to be seeded; none: the result lands flat.
  std::optional<landing::FolderClaim> folder;
  // Kept for the fallback, where flat_output builds a plain file name from it.
  std::string stem;
  std::optional<std::string> note;
  bool marked = false;
  // Stored at the finish and not with the plan, because the path still changes when the folder
  // cannot be seeded.
  std::optional<MemoKey> memo_key;
};

namespace {

PlannedOutput decide_plan(const ResolveRequest& r) {
  const Placement& p = *r.placement;
  // An explicit output file outranks everything else. It still goes through output_path_claim, so
  // an existing file is not replaced and the result gets a stamped name.
  if (auto file = placement_output_file(p)) return {output_path_claim(*file), nullptr};
  const std::string stem = input_stem(r);
  std::optional<std::string> note;
  // Only a whole source may update an existing item. A request with a suffix covers a selection of
  // pages and would replace the full text with a part of it.
  if (r.source && r.suffix.empty())
    if (auto body = existing_item_stages(p, *r.source, note)) return {*body, nullptr};
  if (!placement_library_open(p)) return {flat_output(r, stem, note), nullptr};
  auto pending = std::make_shared<OutputPending>();
  pending->folder = new_document_claim(p, r, stem);
  pending->stem = stem;
  pending->note = note;
  pending->marked = source_marked(p, r.source);
  // Without a folder the plan has an empty path, and the real one comes from output_path_finish.
  // Braced initialisers are evaluated left to right, so pending is read before it is moved from.
  return {pending->folder ? pending->folder->body : fs::path(), std::move(pending)};
}

fs::path pending_finish(const ResolveRequest& r, OutputPending& pending,
                        const std::function<void()>& flat_turn) {
  const Placement& p = *r.placement;
  if (pending.folder) {
    auto open = placement_library_open(p);
    const fs::path& body = pending.folder->body;
    // The landing of a new folder exists only after seeding, so the mark, the page-part flag and
    // the note are set afterwards.
    if (open && landing::folder_seed(open->second, *pending.folder, varo::console_stream())) {
      if (pending.marked) landing::landing_mark(body);
      const bool range_part = !r.suffix.empty();
      if (range_part || pending.note)
        landing::landing_modify(body, [&](landing::LandingEntry& e) {
          if (range_part) e.range_part = true;
          if (pending.note) e.placement_note = *pending.note;
        });
      return body;
    }
    // The folder could not be used, so its body is released before a plain path is chosen.
    // flat_turn, if given, runs just before that path is claimed, which lets the caller put the
    // late naming in its place.
    claim_release(body);
  }
  if (flat_turn) flat_turn();
  return flat_output(r, pending.stem, pending.note);
}

}  // namespace

std::string safe_file_stem(const std::string& stem) { return library::safe_file_stem(stem); }

std::string stamp_utc8_at(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // The clock is shifted by 28800 seconds, 8 hours, so the machine's time zone plays no part.
  // Second 0 becomes 28800: day 0, remainder 28800, printed as 19700101_080000. Times before the
  // epoch are raised to 0, which keeps the day and the remainder from going negative.
  auto secs = duration_cast<seconds>(t.time_since_epoch()).count();
  if (secs < 0) secs = 0;
  secs += 28800;
  sys_days day{days{secs / 86400}};
  year_month_day ymd{day};
  long rest = secs % 86400;
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), rest / 3600, (rest % 3600) / 60, rest % 60);
}

std::string stamp_utc8() { return stamp_utc8_at(std::chrono::system_clock::now()); }

std::optional<fs::path> library_root_above_docs(const fs::path& p) {
  std::error_code ec;
  // Climbs from the path to the nearest folder named docs whose parent holds a .varo folder:
  // /lib/docs/a/x.md gives /lib if /lib/.varo exists. A docs folder without it is passed by. The
  // root is its own parent, so the break is what ends the loop there.
  for (fs::path a = p; !a.empty(); a = a.parent_path()) {
    if (a.filename() == "docs" && a.has_parent_path() && a.parent_path() != a &&
        fs::is_directory(a.parent_path() / ".varo", ec))
      return a.parent_path();
    if (a == a.parent_path()) break;
  }
  return std::nullopt;
}

std::optional<fs::path> library_root_containing(const fs::path& p) {
  std::error_code ec;
  fs::path canon = fs::weakly_canonical(fs::absolute(p), ec);
  if (ec) canon = fs::absolute(p).lexically_normal();
  // The path is first read as written, and that root is accepted only if the resolved path lies in
  // it, so a link leading out of the library does not count. The last line tries the resolved
  // path, which finds a library reached through a link from outside.
  if (auto r = library_root_above_docs(p)) {
    fs::path cr = fs::weakly_canonical(*r, ec);
    auto rel = canon.lexically_relative(cr);
    if (!rel.empty() && *rel.begin() != "..") return r;
  }
  return library_root_above_docs(canon);
}

Placement placement_new(std::optional<fs::path> output_root, bool dir_mode, bool library_mode, bool batch) {
  Placement p;
  p.run_stamp = stamp_utc8();
  p.output_root = std::move(output_root);
  p.placement_id = placement_counter.fetch_add(1);
  p.dir_mode = dir_mode;
  p.library_mode = library_mode;
  p.batch = batch;
  // These collections sit behind shared pointers, so copies of a placement see the same entries,
  // including ones added after the copy was made.
  p.web_targets = std::make_shared<std::map<std::string, ItemTarget>>();
  p.named_targets = std::make_shared<std::map<fs::path, ItemTarget>>();
  p.failed_items = std::make_shared<std::map<fs::path, ItemTarget>>();
  p.named_target_info = std::make_shared<std::map<fs::path, NamedTargetInfo>>();
  p.marked_sources = std::make_shared<std::set<fs::path>>();
  return p;
}

Placement placement_for_library(bool batch, const fs::path& docs, uint8_t original_mode) {
  std::error_code ec;
  fs::create_directories(docs, ec);
  if (ec)
    throw Error(
        fmt::format("本机库的 {} 建不了：{}（可用 `-o <目录>` 另选位置，或加 `--beside` 放到原文件旁）",
                    docs.string(), ec.message()));
  // The folder is created first and its kind checked afterwards without following links, since
  // create_directories accepts a link to a folder without complaint.
  auto st = fs::symlink_status(docs, ec);
  if (ec || fs::is_symlink(st) || !fs::is_directory(st))
    throw Error(
        fmt::format("本机库的 {} 是软链，不往里放（可用 `-o <目录>` 另选位置，或加 `--beside` 放到原文件旁）",
                    docs.string()));
  Placement p = placement_new(docs, true, true, batch);
  p.library = library::library_open_guarded(docs.has_parent_path() ? docs.parent_path() : docs);
  // Read once when the run starts, so a run that passes midnight keeps using the same day folder.
  p.today_folder = items::local_date_today();
  p.original_mode = original_mode;
  return p;
}

namespace {
// An -o path ending in a separator ("/", or a backslash as typed on Windows) names a
// folder, existing or not: the separators are dropped so that results go to
// <folder>/<name>.md rather than to a file called "dir/".
std::optional<fs::path> output_as_folder(const fs::path& output) {
  std::string text = output.string();
  const auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  // The loop below leaves at least one character: "out//" becomes "out", while "/" stays "/".
  if (text.empty() || !is_sep(text.back())) return std::nullopt;
  while (text.size() > 1 && is_sep(text.back())) text.pop_back();
  return fs::path(text);
}
}  // namespace

Placement placement_for_output(bool batch, const std::optional<fs::path>& given) {
  std::error_code ec;
  std::optional<fs::path> output = given;
  bool folder = false;
  if (output) {
    if (auto dir = output_as_folder(*output)) {
      output = *dir;
      folder = true;
    } else {
      // Without a closing separator the path is a folder in a batch or when it already is one on
      // disk; otherwise it names the single result file.
      folder = batch || fs::is_directory(*output, ec);
    }
  }
  std::shared_ptr<library::LibraryWriteHandle> lib;
  // An output inside a library needs that library's handle even though the run is not in library
  // mode. It is opened before the folder is created, so that change is made with the handle held.
  if (output)
    if (auto root = library_root_containing(*output)) lib = library::library_open_guarded(*root);
  if (output && folder) {
    fs::create_directories(*output, ec);
    if (ec || !fs::is_directory(*output))
      throw Error(fmt::format(
          "创建输出目录 {} 失败：{}（批量转换时 `-o` 按输出目录解释，不能是已存在的文件）", output->string(),
          ec ? ec.message() : std::make_error_code(std::errc::file_exists).message()));
  }
  Placement p = placement_new(output, folder, false, batch);
  p.library = lib;
  // Each output used to be flushed on its own and then its ledger line: two
  // waits for the disk per file, in the worker. A batch hands both to one
  // group that flushes them in steps (a resumed run redoes an output the
  // ledger names but the disk lost: its size is checked). File by file: an
  // output folder is often on a disk other programs write to as well, and a
  // flush of the whole file system would wait for their writes too.
  if (batch) p.writes = std::make_shared<platform::SyncGroup>(256, false);
  return p;
}

void placement_writes_settle(const Placement& p, std::ostream& err) {
  // Only batches have a write group, so other runs return at once. Call it after the last write. A
  // failed flush becomes a warning, since the files themselves have been written.
  if (!p.writes) return;
  try {
    p.writes->flush();
  } catch (const std::system_error& e) {
    err << "⚠️  这次写下的文件没能全部落盘（" << e.code().message()
        << "），断电可能丢掉其中一些\n";
  }
}

std::string into_folder_normalise(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.front() == '/') t.erase(0, 1);
  while (!t.empty() && t.back() == '/') t.pop_back();
  auto segs = split_segments(t);
  // Reading the first segment is fine even for an empty text, because split_segments gives at
  // least one piece. "/a/b/" has become "a/b" by now, while "a//b" fails on its empty middle name.
  bool ok = !t.empty() && segs.size() <= 16 && !is_day_folder_name(segs.front());
  // Names are compared with their cleaned form and refused if they differ, so the user's folder is
  // not silently renamed.
  for (const auto& s : segs)
    ok = ok && !s.empty() && s != ".." && s != "." && safe_file_stem(s) == s && s != "images";
  if (!ok)
    throw Error(
        fmt::format("`--into {}` 用不了：库内文件夹名不能为空、不能有「..」与各平台不认的字符、不能叫 "
                    "images，第一层不能像 `2026-10-31` 这样的日期，最多 {} 层",
                    text, 16));
  return t;
}

Placement placement_set_into(Placement p, const std::optional<std::string>& into,
                             std::vector<fs::path> scan_roots) {
  if (!into) return p;
  if (!p.library_mode || !p.library) throw Error("`--into` 只在进本机库时能用（现在没登录，没有本机库）");
  fs::path dir = *p.output_root / *into;
  // A folder on the way that belongs to a document would get a document
  // written inside another document.
  std::string position;
  // Each prefix is checked from the top: "a/b" tests "a", then "a/b". The first one that is not a
  // folder ends the loop, as nothing below it can exist.
  for (const auto& seg : split_segments(*into)) {
    if (!position.empty()) position.push_back('/');
    position += seg;
    std::error_code ec;
    fs::path at = *p.output_root / position;
    if (!fs::is_directory(at, ec)) break;
    if (items::is_item_folder_position(*p.output_root, position, fs::exists(at / "item.json", ec)))
      throw Error(fmt::format("库里的文件夹「{}」放不进去：「{}」是一篇文档的文件夹，文档里不能再放文档",
                              *into, position));
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    throw Error(fmt::format("库里的文件夹「{}」放不进去：{}", *into, ec ? ec.message() : "不是文件夹"));
  // Set only after the folder exists and has passed the checks. into_target relies on this and
  // does not check the folder again.
  p.into_folder = *into;
  p.scan_roots = std::move(scan_roots);
  return p;
}

// output_root changes its meaning with the mode: a folder with dir_mode, else a single file. A
// library placement has dir_mode set too, so this returns its docs folder, and a plain fallback
// result lands there.
std::optional<fs::path> placement_output_dir(const Placement& p) {
  return p.dir_mode ? p.output_root : std::nullopt;
}
std::optional<fs::path> placement_batch_dir(const Placement& p) {
  return p.batch ? placement_output_dir(p) : std::nullopt;
}
std::optional<fs::path> placement_output_file(const Placement& p) {
  return p.dir_mode ? std::nullopt : p.output_root;
}
std::optional<fs::path> placement_library(const Placement& p) {
  return p.library_mode ? p.output_root : std::nullopt;
}
std::optional<std::pair<fs::path, std::shared_ptr<library::LibraryWriteHandle>>> placement_library_open(
    const Placement& p) {
  // Mode, handle and root must all be there. A run with -o inside a library holds a handle but is
  // not in library mode, so it gets none here and makes no document folders.
  if (!p.library_mode || !p.library || !p.output_root) return std::nullopt;
  return std::make_pair(*p.output_root, p.library);
}

// Works on the text of the path and does not resolve links: from /w, "a/../b.pdf" gives /w/b.pdf,
// while two links to one file stay two keys. If the current folder cannot be found, the source is
// used unchanged.
fs::path placement_source_key(const fs::path& source) {
  std::error_code ec;
  fs::path abs = fs::absolute(source, ec);
  return ec ? source : abs.lexically_normal();
}

bool placement_per_doc_images(const Placement& p, const fs::path& output) {
  // A library body named after its folder, like x/x.md, has that folder to itself, so its images
  // need no separation by document. Other results in a batch or an output folder may sit next to
  // each other.
  if (p.library_mode && output.stem() == output.parent_path().filename()) return false;
  return p.batch ? true : p.dir_mode;
}

fs::path output_path_claim(const fs::path& path) {
  std::lock_guard lk(claims_mu);
  return claim_locked(path);
}

// Both changes happen under one lock, so no other thread sees a moment in which neither path is
// claimed.
void output_claim_swap(const fs::path& from, const fs::path& to) {
  std::lock_guard lk(claims_mu);
  claims().erase(from);
  claims().insert(to);
}

// The answer can be out of date as soon as the lock is dropped. To reserve a name use
// output_path_claim, which tests and claims in one step.
bool output_path_free(const fs::path& path) {
  std::lock_guard lk(claims_mu);
  return !taken_locked(path);
}

// A final path is remembered at once; a pending one takes its key along to the finish step. A
// remembered path comes back without pending work, so a retried attempt does not claim or seed a
// second folder.
PlannedOutput output_path_plan(const ResolveRequest& r) {
  auto key = memo_key_of("file", *r.placement, r.input, r.suffix);
  if (auto known = memo_find(key)) return {*known, nullptr};
  PlannedOutput out = decide_plan(r);
  if (out.pending)
    out.pending->memo_key = std::move(key);
  else
    memo_store(key, out.path);
  return out;
}

fs::path output_path_finish(const ResolveRequest& r, PlannedOutput planned,
                            const std::function<void()>& flat_turn) {
  // Plans without pending work pass straight through, so callers can finish any plan without
  // looking at its kind.
  if (!planned.pending) return planned.path;
  fs::path out = pending_finish(r, *planned.pending, flat_turn);
  memo_store(planned.pending->memo_key, out);
  return out;
}

fs::path output_path_resolve(const ResolveRequest& r) { return output_path_finish(r, output_path_plan(r)); }

fs::path output_path_for_source(const Placement& p, const fs::path& input) {
  return output_path_resolve(ResolveRequest{&p, input, "", input});
}

fs::path output_path_for_web(const Placement& p, const std::string& url, const fs::path& input) {
  auto decide_web = [&] {
    std::optional<fs::path> body;
    // An address tied to a library item goes into that item. If the item refuses or there is none,
    // the result is placed like another input but without a source, so the search for existing
    // items is skipped.
    if (p.web_targets)
      if (auto it = p.web_targets->find(url); it != p.web_targets->end())
        body = item_target_land(p, it->second, std::nullopt).body;
    fs::path out = body ? *body : output_path_resolve(ResolveRequest{&p, input, "", std::nullopt});
    landing::landing_mark(out);
    return out;
  };
  return memoized("web", p, input, "", decide_web);
}

ItemLanding item_target_land(const Placement& p, const ItemTarget& target,
                             const std::optional<fs::path>& source) {
  auto open = placement_library_open(p);
  if (!open) return {};
  // The fingerprint chooses the way: without one item_path is a folder to adopt, with one it is a
  // body to update in place. Outside library mode the empty result tells the caller to place the
  // output elsewhere.
  if (!target.baseline_fp) return item_land_adopt(p, open->first, open->second, target, source);
  return item_land_inplace(p, open->second, target, source);
}

std::optional<ItemTarget> item_target_from_entry(const fs::path& folder, const std::string& key,
                                                 const std::optional<fs::path>& body) {
  // An entry without a body can be filled, so the folder becomes the target. A body is accepted
  // only when it is unchanged; an edited or undecidable one gives no target, which keeps the
  // user's text from being overwritten.
  if (!body) return ItemTarget{folder, key, std::nullopt};
  auto check = landing::body_fp_check(*body);
  if (check.state != landing::BodyCheck::State::Unchanged) return std::nullopt;
  return ItemTarget{*body, key, check.current};
}

namespace {
// Holds the paths of outputs that were given up while their landings were kept, for
// forgotten_landings_release to settle at the end.
std::mutex forgotten_mu;
std::vector<fs::path> forgotten_landings;

void landing_keep_for_sweep(const fs::path& path) {
  auto entry = landing::landing_entry(path);
  if (!entry || entry->alloc_base.empty()) return;
  std::vector<fs::path> listed;
  {
    std::lock_guard lk(forgotten_mu);
    // The list is copied so that the landing registry is asked without this mutex held.
    listed = forgotten_landings;
  }
  std::vector<fs::path> earlier;
  for (const auto& p : listed) {
    // Without an original path there is nothing to match on, so no earlier landing is picked.
    // Otherwise those of the same original are replaced by the new path, and a source that fails
    // repeatedly keeps only its latest one.
    if (p == path || !entry->original_path) continue;
    auto other = landing::landing_entry(p);
    if (other && other->original_path == entry->original_path) earlier.push_back(p);
  }
  {
    std::lock_guard lk(forgotten_mu);
    std::erase_if(forgotten_landings, [&](const fs::path& p) {
      return std::find(earlier.begin(), earlier.end(), p) != earlier.end();
    });
    if (std::find(forgotten_landings.begin(), forgotten_landings.end(), path) == forgotten_landings.end())
      forgotten_landings.push_back(path);
  }
  // Released after the lock is dropped and after the paths have left the list, so the final sweep
  // does not release them a second time.
  for (const auto& p : earlier) landing::landing_release(p, varo::console_stream());
}
}  // namespace

// Undoes a planned path whose result will not be written. The remembered path goes first, so that
// a retry does not return to a path whose claim is gone. The memo is searched by value, as the
// caller knows only the path. The locks are taken one after another, not nested.
void planned_output_forget(const fs::path& path) {
  {
    std::lock_guard lk(memo_mu);
    for (auto it = memo().begin(); it != memo().end();)
      it = it->second == path ? memo().erase(it) : std::next(it);
  }
  {
    std::lock_guard lk(claims_mu);
    claims().erase(path);
  }
  landing::inplace_written_erase(path);
  landing_keep_for_sweep(path);
  landing::beside_stage_abandon(path);
}

void forgotten_landings_release(std::ostream& err) {
  std::vector<fs::path> left;
  {
    std::lock_guard lk(forgotten_mu);
    // Swapping empties the shared list in one step, so the releases run without the lock and a
    // second call finds nothing left to do.
    left.swap(forgotten_landings);
  }
  for (const auto& p : left) {
    std::error_code ec;
    // A body that exists by now was written after all, for example by a later attempt, so its
    // landing is kept.
    if (!fs::exists(p, ec)) landing::landing_release(p, err);
  }
}

void output_claims_reset_for_tests() {
  std::lock_guard lk(claims_mu);
  // Only the claims are cleared; remembered paths and forgotten landings stay as they are.
  claims().clear();
}

std::string output_place_label(const Placement& placement) {
  return placement_library(placement) ? "库" : "输出目录";
}

std::optional<LibraryLanding> library_landing(const Placement& placement,
                                              const std::filesystem::path& input) {
  if (!placement.library) return std::nullopt;
  // In library mode the docs folder is known. Otherwise the input's own position decides, and an
  // input outside a library's docs folder gives none even when a handle is held.
  if (auto docs = placement_library(placement)) return LibraryLanding{*docs, placement.library};
  if (auto root = library_root_containing(input)) return LibraryLanding{*root / "docs", placement.library};
  return std::nullopt;
}

}  // namespace varo
