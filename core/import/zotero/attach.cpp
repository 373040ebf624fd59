/*
 * Finds the file behind each Zotero attachment and brings it into the library as an original,
 * noting the outcome in the entry's JSON record. zotero_attachment_locate turns a row into a spot:
 * a usable file, a snapshot, a placeholder, a link or a reason for failure. entry_files_import
 * acts on the spots in one pass for ordinary files and another for snapshots, while
 * entry_files_estimate only counts them. An attachment element holds one state at a time, and one
 * that already has "file" is skipped, so an import can be repeated.
 */
#include "core/import/zotero/attach.h"

#include <fmt/format.h>
#include <zstd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <variant>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/import/zotero/snap.h"
#include "core/landing/folders.h"
#include "core/library/files.h"
#include "libs/platform/files.h"

namespace varo::zotero {

using json = nlohmann::json;

// The enum value is the index, so the order here must follow the order of Missing. The names also
// end up in the record as "file_missing" and as tally keys, so renaming one affects stored data.
const char* missing_name(Missing m) {
  static const char* names[] = {
      "no_path",        "bad_path",    "file_absent",      "linked_base_needed",  "copy_failed", "unreadable",
      "not_downloaded", "placeholder", "snapshot_refused", "snapshot_unreadable", "not_listed"};
  return names[static_cast<int>(m)];
}

namespace {

// Accepts a text only as a single path component. Without this, a name or key containing ".." or a
// separator could lead out of the storage folder.
bool plain_component(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\\') == std::string::npos;
}

AttachmentSpot failed(Missing m) { return AttachmentSpot{AttachmentSpot::Kind::Failed, {}, m}; }

bool is_storage_full(const std::error_code& ec) { return ec == std::errc::no_space_on_device; }

}  // namespace

// Works in two stages: the link mode decides how the stored path text becomes a file path, then
// the file system decides what is there. A path that breaks its format gives BadPath, a
// well-formed one without a file gives FileAbsent or a more exact reason.
AttachmentSpot zotero_attachment_locate(const fs::path& data_dir, const std::optional<fs::path>& linked_base,
                                        const ZoteroItemRow& row) {
  if (!row.attachment) return {};
  if (row.link_mode == items::kLinkedUrl)
    return AttachmentSpot{AttachmentSpot::Kind::Link, {}, Missing::NoPath};
  if (!row.attachment->path) return failed(Missing::NoPath);
  const std::string& p = *row.attachment->path;
  fs::path file;
  bool stored = false;
  if (row.link_mode == items::kImportedFile || row.link_mode == items::kImportedUrl ||
      row.link_mode == items::kEmbeddedImage) {
    constexpr std::string_view prefix = "storage:";
    if (p.rfind(prefix, 0) != 0) return failed(Missing::BadPath);
    const std::string name = p.substr(prefix.size());
    // The key is checked as well because it becomes a folder name: key "K1" with
    // "storage:paper.pdf" gives storage/K1/paper.pdf under the data folder.
    if (!plain_component(name) || !plain_component(row.key)) return failed(Missing::BadPath);
    file = data_dir / "storage" / row.key / name;
    stored = true;
  } else if (row.link_mode == items::kLinkedFile) {
    constexpr std::string_view prefix = "attachments:";
    if (p.rfind(prefix, 0) == 0) {
      std::string rest = p.substr(prefix.size());
      // Backslashes become slashes before the path is split, so "sub\..\a.pdf" is seen as three
      // parts and refused for its "..".
      for (auto& c : rest)
        if (c == '\\') c = '/';
      fs::path rel(rest);
      if (rest.empty() || rel.is_absolute() || rest[0] == '/') return failed(Missing::BadPath);
      for (const auto& part : rel)
        if (part == ".." || part == ".") return failed(Missing::BadPath);
      // Refuses a drive prefix such as "C:", which a POSIX path would take as an ordinary name.
      // The format checks precede the one for the base folder, so a bad path is reported as bad
      // even when no base is set.
      if (rest.size() >= 2 && rest[1] == ':') return failed(Missing::BadPath);
      if (!linked_base) return failed(Missing::LinkedBaseNeeded);
      file = *linked_base / rel;
    } else if (fs::path(p).is_absolute()) {
      file = fs::path(p);
    } else if (!p.empty() && (p[0] == '/' || p[0] == '\\')) {
      // This and the next branch catch paths that are absolute on another system, such as
      // "C:\docs\a.pdf" seen on Linux. They are well formed but cannot exist here, hence
      // FileAbsent and not BadPath.
      return failed(Missing::FileAbsent);
    } else if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
               (p[2] == '/' || p[2] == '\\')) {
      return failed(Missing::FileAbsent);
    } else {
      return failed(Missing::BadPath);
    }
  } else {
    return failed(Missing::BadPath);
  }
  std::error_code ec;
  // A link inside the storage folder is not followed and later fails the test for a regular file;
  // a linked file may itself be a symbolic link and is followed.
  auto st = stored ? fs::symlink_status(file, ec) : fs::status(file, ec);
  if (ec || st.type() == fs::file_type::not_found) {
    // A missing file or a missing parent folder counts as absent; other errors, such as denied
    // access, are Unreadable.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      return failed(Missing::Unreadable);
    if (!stored) return failed(Missing::FileAbsent);
    std::error_code le;
    // Tells a file not yet downloaded from a lost one. A key folder that is empty or holds only
    // ".zotero-" names means NotDownloaded; a missing folder or any other entry means FileAbsent.
    fs::directory_iterator it(data_dir / "storage" / row.key, le), end;
    if (le) return failed(Missing::FileAbsent);
    for (; it != end; it.increment(le)) {
      if (le) return failed(Missing::FileAbsent);
      if (it->path().filename().string().rfind(".zotero-", 0) != 0) return failed(Missing::FileAbsent);
    }
    return failed(Missing::NotDownloaded);
  }
  if (st.type() != fs::file_type::regular) return failed(Missing::FileAbsent);
  // The path is returned with the placeholder, because a reference-only import can record it
  // without needing the content.
  if (library::is_cloud_placeholder(file)) return AttachmentSpot{AttachmentSpot::Kind::Placeholder, file, {}};
  return AttachmentSpot{
      items::zotero_is_snapshot(row) ? AttachmentSpot::Kind::Snapshot : AttachmentSpot::Kind::File, file, {}};
}

// A standalone attachment is its own entry, so the item itself may come first, followed by its
// child attachments. Linked URLs are left out as they have no file. The pointers refer to the
// plan's rows and are valid only as long as those are.
std::vector<const ZoteroItemRow*> zotero_entry_attachments(const PlanEntry& e) {
  std::vector<const ZoteroItemRow*> out;
  if (e.item->attachment && e.item->link_mode != items::kLinkedUrl) out.push_back(e.item);
  for (const auto* a : e.attachments)
    if (a->link_mode != items::kLinkedUrl) out.push_back(a);
  return out;
}

// Sorting makes the key independent of the order of the attachments: B2 and A1 give "A1,B2", with
// ";snapshots" appended if either is a snapshot.
std::string entry_files_key(const PlanEntry& e) {
  std::vector<std::string> keys;
  bool snap = false;
  for (const auto* a : zotero_entry_attachments(e)) {
    keys.push_back(a->key);
    snap = snap || items::zotero_is_snapshot(*a);
  }
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : ",") + k;
  if (snap) out += ";snapshots";
  return out;
}

std::string snapshot_stored_name(const fs::path& html) {
  std::string name = html.filename().string();
  if (name.empty()) return "snapshot.html.zst";
  // The last extension is replaced, so "page.htm" gives "page.html.zst". A leading dot is not
  // taken as an extension: ".page" gives ".page.html.zst".
  size_t dot = name.rfind('.');
  return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".html.zst";
}

// Looks for an original already stored under this name or a numbered variant, with the caller
// deciding what counts as the same. The plain name is tried first, then the variants in numeric
// order, so "a_2.pdf" comes before "a_10.pdf".
std::optional<fs::path> original_find_identical(const fs::path& originals, const std::string& name,
                                                const std::function<bool(const fs::path&)>& same) {
  std::error_code ec;
  if (same(originals / name)) return originals / name;
  const fs::path n(name);
  const std::string stem = n.stem().string(), ext = n.extension().string();
  std::vector<std::pair<uint64_t, fs::path>> numbered;
  fs::directory_iterator it(originals, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string f = it->path().filename().string();
    // The length test guarantees at least one character between "_" and the extension, which keeps
    // the substr below in range: for "a.pdf" a candidate needs more than 6 characters, as
    // "a_2.pdf" has.
    if (f.size() <= stem.size() + 1 + ext.size() || f.rfind(stem + "_", 0) != 0 ||
        f.compare(f.size() - ext.size(), ext.size(), ext) != 0)
      continue;
    const std::string digits = f.substr(stem.size() + 1, f.size() - stem.size() - 1 - ext.size());
    // At most nine digits, so stoull cannot overflow.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit) || digits.size() > 9)
      continue;
    uint64_t num = std::stoull(digits);
    // Variants count from 2, so "a_1.pdf" is taken as a name of its own.
    if (num >= 2) numbered.push_back({num, it->path()});
  }
  std::sort(numbered.begin(), numbered.end());
  for (const auto& [num, p] : numbered)
    if (same(p)) return p;
  return std::nullopt;
}

namespace {

// Erases all four state members before setting one, so an element can never claim to be both
// stored and missing. A null member only clears.
void state_set(json& el, const char* member, const json& value) {
  for (const char* m : {"file", "file_ref", "file_pending", "file_missing"}) el.erase(m);
  if (member) el[member] = value;
}

bool same_bytes(const fs::path& p, std::string_view bytes) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec || st.type() != fs::file_type::regular) return false;
  // Comparing sizes first avoids reading a file that cannot match.
  if (fs::file_size(p, ec) != bytes.size() || ec) return false;
  try {
    return platform::read_file(p) == bytes;
  } catch (...) {
    // A file that cannot be read is not the same file.
    return false;
  }
}

bool same_file(const fs::path& p, const fs::path& source) {
  std::error_code ec;
  // Only a regular file counts as a stored original; a symbolic link to the same content does not.
  auto st = fs::symlink_status(p, ec);
  if (ec || st.type() != fs::file_type::regular) return false;
  return library::same_file_content(p, source);
}

const ZoteroItemRow* attachment_by_key(const PlanEntry& e, const std::string& key) {
  for (const auto* a : zotero_entry_attachments(e))
    if (a->key == key) return a;
  return nullptr;
}

}  // namespace

// Handles one kind of attachment per call: snapshots when snap is given, other files when it is
// null. Elements of the other kind only set other_kind, so the caller can tell that the other pass
// has work. The record is changed in memory only; changed reports that an element got a new state,
// pending that a later run may achieve more.
FilesResult entry_files_import(const library::LibraryWriteHandle& h, const fs::path& body, json& record,
                               const FilesOptions& opt, const PlanEntry& entry, FileTallies& t,
                               SnapshotTallies* snap) {
  FilesResult r;
  if (!record.is_object()) throw Error("item.json 不是对象");
  json& z = record["zotero"];
  if (!z.is_object()) z = json::object();
  if (!z.contains("attachments") || !z["attachments"].is_array()) z["attachments"] = json::array();
  std::set<std::string> listed;
  for (const auto& el : z["attachments"])
    if (el.is_object() && el.contains("key") && el["key"].is_string())
      listed.insert(el["key"].get<std::string>());
  // Attachments in the plan that have no element in the record cannot get a state, so they are
  // only counted as not listed and leave the entry pending.
  uint64_t unlisted = 0;
  const bool snapshot_pass = snap != nullptr;
  for (const auto* a : zotero_entry_attachments(entry))
    if (!listed.count(a->key) && items::zotero_is_snapshot(*a) == snapshot_pass) ++unlisted;
  if (unlisted) {
    t.missing[missing_name(Missing::NotListed)] += unlisted;
    r.pending = true;
  }
  const auto originals = library::originals_place(body, "x");
  for (auto& el : z["attachments"]) {
    if (!el.is_object() || !el.contains("key") || !el["key"].is_string()) continue;
    const ZoteroItemRow* a = attachment_by_key(entry, el["key"].get<std::string>());
    if (!a) {
      // A web link: nothing to bring in.
      continue;
    }
    if (items::zotero_is_snapshot(*a) != snapshot_pass) {
      r.other_kind = true;
      continue;
    }
    // Only "file" ends the work on an element; one with "file_ref" or "file_missing" is tried
    // again on each run.
    if (el.contains("file")) {
      ++t.already;
      continue;
    }
    AttachmentSpot spot = zotero_attachment_locate(opt.data_dir, opt.linked_base, *a);
    // Counts the failure every time but touches the record only when the reason is new, so
    // repeating a run with the same outcome does not set changed.
    auto fail = [&](Missing m) {
      ++t.missing[missing_name(m)];
      if (missing_may_pass(m)) r.pending = true;
      if (el.value("file_missing", json()) != missing_name(m)) {
        state_set(el, "file_missing", missing_name(m));
        r.changed = true;
      }
    };
    switch (spot.kind) {
      case AttachmentSpot::Kind::None:
      case AttachmentSpot::Kind::Link:
        break;
      case AttachmentSpot::Kind::Failed:
        fail(spot.code);
        break;
      case AttachmentSpot::Kind::Placeholder:
        // A reference needs just the path, so in that mode a placeholder is treated like a present
        // file.
        if (!opt.reference_only) {
          fail(Missing::Placeholder);
          break;
        }
        [[fallthrough]];
      case AttachmentSpot::Kind::File:
      case AttachmentSpot::Kind::Snapshot: {
        if (opt.reference_only) {
          ++t.referenced;
          // A reference keeps the entry pending, as the content is not in the library yet.
          r.pending = true;
          if (el.value("file_ref", json()) != spot.path.string()) {
            state_set(el, "file_ref", spot.path.string());
            r.changed = true;
          }
          break;
        }
        const bool snapshot = spot.kind == AttachmentSpot::Kind::Snapshot;
        std::optional<fs::path> stored;
        uint64_t size = 0;
        try {
          if (snapshot) {
            auto packed = snapshot_pack(spot.path, a->attachment ? a->attachment->charset : std::nullopt);
            if (auto* m = std::get_if<Missing>(&packed)) {
              // The break leaves the whole switch, so the code below that records "file" is not
              // reached.
              fail(*m);
              break;
            }
            const PackedSnapshot& ps = std::get<PackedSnapshot>(packed);
            const std::string& bytes = ps.packed;
            const std::string name = snapshot_stored_name(spot.path);
            // An identical original is reused before a new one is stored; otherwise a run whose
            // record lacks the "file" state would add a second copy of the same content.
            if (originals)
              stored = original_find_identical(*originals, name,
                                               [&](const fs::path& p) { return same_bytes(p, bytes); });
            if (!stored) stored = library::original_store_unique(h, body, name, std::string_view(bytes));
            size = bytes.size();
            // snap cannot be null here: a Snapshot spot comes from the same zotero_is_snapshot
            // test that was compared with snapshot_pass above.
            snap->add(ps.tallies);
            ++t.snapshots;
            if (el.value("snapshot", json()) != *ps.notes) el["snapshot"] = *ps.notes;
          } else {
            const std::string name = spot.path.filename().string();
            if (originals)
              stored = original_find_identical(*originals, name,
                                               [&](const fs::path& p) { return same_file(p, spot.path); });
            if (!stored) stored = library::original_store_file(h, body, spot.path, true);
            std::error_code ec;
            // The size serves the tally only, so failing to read it counts 0 bytes and does not
            // undo the import. A reused original is counted as copied too.
            size = fs::file_size(*stored, ec);
            if (ec) size = 0;
            ++t.copied;
            t.copied_bytes += size;
          }
        } catch (const std::system_error& e) {
          // A full disk is thrown to the caller and not noted as a missing file, since it says
          // nothing about this attachment. Other errors are noted on the element and the loop goes
          // on.
          if (is_storage_full(e.code()))
            throw Error::of(IoError::from(e.code(), e.what())).with("原件没复制进库");
          // Asked again because the file may have turned into a placeholder after it was located.
          fail(library::is_cloud_placeholder(spot.path) ? Missing::Placeholder : Missing::CopyFailed);
          break;
        } catch (const Error& e) {
          const auto* io = e.find<IoError>();
          if (io && io->kind == IoKind::StorageFull) throw e.with("原件没复制进库");
          fail(library::is_cloud_placeholder(spot.path) ? Missing::Placeholder : Missing::CopyFailed);
          break;
        }
        // Records the name actually stored, which may differ from the source's name, and drops any
        // earlier reference or failure.
        state_set(el, "file", stored->filename().string());
        if (!el.contains("kind")) el["kind"] = snapshot ? "snapshot" : "attachment";
        r.changed = true;
        break;
      }
    }
  }
  return r;
}

// Predicts the tallies of an import without writing anything. It does not see the record, so
// attachments already stored are counted again, and one call covers both files and snapshots.
void entry_files_estimate(const FilesOptions& opt, const PlanEntry& entry, FileTallies& t,
                          bool examine_snapshots) {
  for (const auto* a : zotero_entry_attachments(entry)) {
    AttachmentSpot spot = zotero_attachment_locate(opt.data_dir, opt.linked_base, *a);
    switch (spot.kind) {
      case AttachmentSpot::Kind::File: {
        if (opt.reference_only) {
          ++t.referenced;
          break;
        }
        // Opening the file shows whether it could be read for a copy; no content is read.
        std::ifstream in(spot.path, std::ios::binary);
        if (!in) {
          ++t.missing[missing_name(Missing::CopyFailed)];
          break;
        }
        std::error_code ec;
        auto n = fs::file_size(spot.path, ec);
        ++t.copied;
        t.copied_bytes += ec ? 0 : n;
        break;
      }
      case AttachmentSpot::Kind::Snapshot:
        // Without examine_snapshots every located snapshot counts as importable; with it, those
        // that snapshot_check refuses are counted under their reason.
        if (opt.reference_only) {
          ++t.referenced;
        } else if (auto m =
                       examine_snapshots
                           ? snapshot_check(spot.path, a->attachment ? a->attachment->charset : std::nullopt)
                           : std::nullopt) {
          ++t.missing[missing_name(*m)];
        } else {
          ++t.snapshots;
        }
        break;
      case AttachmentSpot::Kind::Placeholder:
        if (opt.reference_only)
          ++t.referenced;
        else
          ++t.missing[missing_name(Missing::Placeholder)];
        break;
      case AttachmentSpot::Kind::Failed:
        ++t.missing[missing_name(spot.code)];
        break;
      default:
        break;
    }
  }
}

}  // namespace varo::zotero
