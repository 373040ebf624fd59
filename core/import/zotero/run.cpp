/*
 * Carries out a Zotero import, either as a dry run that counts or as a batch that writes.
 * zotero_import_run reads the database, builds the plan and hands each entry to the shared Run,
 * which creates it or syncs it if the journal already knows it. Files are written first while
 * their journal lines wait in pending; commit flushes the files and then appends the lines. A
 * writing run goes in fixed order: lock, journal, interruption marker, leftovers, lists, entries,
 * web snapshots, then removal of the marker. Journal, caches and report live in the Run and are
 * shared by all these steps.
 */
#include "core/import/zotero/run.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <set>
#include <tuple>

#include "core/convert/html_local.h"
#include "core/error/builders.h"
#include "core/error/error.h"
#include "core/import/zotero/journal.h"
#include "core/import/zotero/sync.h"
#include "core/items/item_record.h"
#include "core/items/time_text.h"
#include "core/landing/folders.h"
#include "core/library/handle.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "core/library/list_files.h"
#include "core/library/safe_write.h"
#include "core/library/text.h"
#include "libs/platform/disk.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo::zotero {

using json = nlohmann::json;

namespace {

// A function-local static, so the hook exists from its first use whatever the order in which
// globals are set up.
std::function<void(std::string_view)>& fault_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}
// Calls the installed hook with the name of the step just reached; "entry-written", for example,
// falls between writing a record and queueing its journal line. With no hook set it does nothing.
void fault(std::string_view step) {
  if (fault_hook()) fault_hook()(step);
}

// The floor of 67,108,864 free bytes under which a writing run stops. The check before copying
// also adds it on top of the estimated need.
constexpr uint64_t kLowSpace = 64ull * 1024 * 1024;
// Counted in entries that queued at least one journal line, not in lines: an entry that queues a
// record, a body and a files line counts once.
constexpr size_t kCommitGroup = 256;
// Compared with >, so a body of exactly 2,097,152 bytes is still read and one byte more counts as
// no body.
constexpr uint64_t kBodyLimit = 2ull * 1024 * 1024;

json counts_json(const std::map<std::string, uint64_t>& m) {
  json o = json::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}

// Looks through the whole chain because the disk error may sit beneath context added by later
// layers. The exact typeid match is what makes the static_cast on the next step valid.
bool storage_full(const Error& e) {
  for (const auto& el : e.chain())
    if (el.type == typeid(IoError) &&
        static_cast<const IoError*>(el.value.get())->kind == IoKind::StorageFull)
      return true;
  return false;
}

// Compares component by component until the shorter path ends, so equal paths count as nested and
// argument order does not matter. /a/b and /a/b/c give true, while /a/b and /a/bc differ in the
// second name and give false, which a plain string prefix test would get wrong. Paths should be
// canonical first, since ".." and links are not resolved here.
bool nested(const fs::path& a, const fs::path& b) {
  auto ai = a.begin(), bi = b.begin();
  for (; ai != a.end() && bi != b.end(); ++ai, ++bi)
    if (*ai != *bi) return false;
  return true;
}

// State of one run, used for dry runs and writing runs alike. A dry run leaves guard, lock, index,
// group and merged_journal unset, so methods that use them belong to the writing run.
struct Run {
  Run(const LibrarySelection& s, fs::path d, const ZoteroImportOptions& o, const ImportProgress& p)
      : sel(s), data_dir(std::move(d)), opt(o), progress(p) {}
  // sel, opt and progress are references, so the caller's objects must outlive the Run; data_dir
  // is the Run's own copy.
  const LibrarySelection& sel;
  fs::path data_dir;
  const ZoteroImportOptions& opt;
  const ImportProgress& progress;
  ZoteroDb db;
  ImportPlan plan;
  CollectionNodes nodes;
  SavedSearchEntries searches;
  TagColorEntries colors;
  Report report;
  // Writing run.
  fs::path root, docs, imports;
  // Passed to the library's write and registration calls. The writing run opens it before it calls
  // any method that dereferences it.
  library::WriteHandle guard;
  std::optional<platform::FileLock> lock;
  ImportJournal journal;
  std::string batch;
  std::optional<library::IndexHandle> index;
  // keys_taken holds keys handed out in this batch, because the index is synced once before the
  // entries and not again here. years_noted holds years already listed for this batch, so each is
  // listed once.
  std::set<std::string> keys_taken, years_noted;
  // Unset until the entry loop is about to start; from then on commit flushes it before touching
  // the journal.
  std::optional<platform::SyncGroup> group;
  std::vector<std::string> pending;
  size_t pending_entries = 0;
  // Cache behind identities(): unset means the docs folder has not been walked yet, which differs
  // from a walk that found nothing.
  std::optional<std::map<std::string, fs::path>> by_identity;
  std::string now;
  // Earlier journal state of the entries this batch changes, and which of
  // them already have their state before the batch kept.
  std::optional<std::map<std::string, json>> merged_journal;
  // Per entry, the hashes of record and body and the originals' names from before the batch
  // touched it. note_after needs just these to see a difference; the full earlier text goes to the
  // batch's own file.
  std::map<std::string, json> before_noted;
  struct SnapshotTask {
    // Points into plan.entries, so the plan must stay unchanged while tasks wait.
    const PlanEntry* entry;
    std::string ref;
    fs::path record_path;
    // pending is the outcome of the first file pass: if it left something undone, packing the
    // snapshot later does not mark the entry's files as done. existing asks for the before and
    // after notes.
    bool pending, existing;
  };
  std::vector<SnapshotTask> snapshot_tasks;
  // Taken over from an interrupted run: finishing them is that run's work.
  std::set<std::string> adopted_refs;

  // Maps a Zotero identity to the item.json that carries it, walking docs on first use and
  // answering from the cache afterwards. Entries created later in the run are not added. If two
  // records share an identity, emplace keeps the one met first. docs must be set before the first
  // call.
  const std::map<std::string, fs::path>& identities() {
    if (!by_identity) {
      by_identity.emplace();
      items::item_json_walk(docs, [&](const fs::path& p, const json& rec) {
        if (auto id = items::zotero_identity(rec)) by_identity->emplace(*id, p);
      });
    }
    return *by_identity;
  }

  FilesOptions files_options() const { return FilesOptions{data_dir, opt.linked_base, opt.reference_only}; }

  // Makes the queued lines durable as one group. If the flush or the append throws, pending is not
  // cleared, and no line has been written for files whose flush failed.
  void commit() {
    if (pending.empty()) return;
    fault("commit");
    // The items' files reach the disk before the lines that name them.
    if (group) {
      try {
        group->flush();
      } catch (const std::system_error& e) {
        throw Error::of(IoError::from(e.code(), e.what()))
            .with(fmt::format("写不进导入清单 {}", journal_path(imports).string()));
      }
    }
    // Appending after the flush means an interruption between the two leaves records without
    // lines, which adopt_leftovers can pick up; the other order could leave lines naming files
    // that never reached the disk.
    jsonl_append(journal_path(imports), pending,
                 fmt::format("写不进导入清单 {}", journal_path(imports).string()));
    pending.clear();
    pending_entries = 0;
    fault("committed");
  }

  // Runs before each entry. Queued lines are committed before the throw, so entries already
  // written are known to the next run. If the free space cannot be told, the check is passed over.
  void space_check() {
    if (auto free = platform::disk_free_bytes(root); free && *free < kLowSpace) {
      commit();
      throw import_disk_full(report.created, Error("low space"));
    }
  }

  // Sorts errors into two kinds: a full disk would hit the following entries as well, so it
  // commits what is queued and ends the run, while anything else becomes one line in the report
  // and the import goes on. In a dry run pending is empty, so the commit writes nothing.
  void fail(const ZoteroItemRow& item, const Error& e, const char* context) {
    if (storage_full(e)) {
      commit();
      throw import_disk_full(report.created, e);
    }
    report.failed.push_back({items::zotero_library_label(db.libraries, item.library_id), item.key,
                             context ? fmt::format("{}：{}", context, e.alternate()) : e.alternate()});
  }

  void stats_add(const PlanEntry& e, const PlannedItem& p) {
    if (p.unknown_type) ++report.unknown_types[*p.unknown_type];
    for (const auto& f : p.leftover_fields) ++report.leftover_fields[f];
    for (const auto& r : p.leftover_creator_roles) ++report.leftover_creator_roles[r];
    // An item that is itself an attachment is counted by its own link mode, and the attachments
    // listed under an entry are counted one by one in addition.
    if (e.item->attachment) ++report.link_modes[items::zotero_link_mode_name(e.item->link_mode)];
    for (const auto* a : e.attachments) ++report.link_modes[items::zotero_link_mode_name(a->link_mode)];
  }

  // Keeps the planned id when it is well formed and free, and otherwise draws new keys until one
  // is free. Free means neither handed out in this batch nor taken according to the library check.
  // The caller must still store the returned key in the record.
  std::string fresh_key(json& record, const std::string& uri) {
    std::string key = record.value("id", std::string());
    auto free = [&](const std::string& k) {
      return !keys_taken.count(k) && library::item_key_free(root, index ? &index->db : nullptr, k);
    };
    if (library::is_item_key(key) && free(key)) return key;
    do key = library::item_key_new();
    while (!free(key));
    ++report.key_reissued;
    // A reissued key no longer matches Zotero's, so the item's URI is added under owl:sameAs to
    // keep the link. operator[] creates a missing "relations" as null, which the next test turns
    // into an object.
    json& rel = record["relations"];
    if (!rel.is_object()) rel = json::object();
    if (!rel.contains("owl:sameAs") || !rel["owl:sameAs"].is_array()) rel["owl:sameAs"] = json::array();
    rel["owl:sameAs"].push_back(uri);
    return key;
  }

  // The body is named after its folder: .../Vol. 2/item.json gives .../Vol. 2/Vol. 2.md. The
  // suffix is appended rather than swapped in, so a dot in the folder name does not cut it short.
  static fs::path body_of(const fs::path& record_path) {
    const fs::path folder = record_path.parent_path();
    return folder / (folder.filename().string() + ".md");
  }

  // The body as a note's sync reads it: none when missing or over 2 MiB.
  static std::optional<std::string> body_read(const fs::path& body) {
    std::error_code ec;
    auto st = fs::symlink_status(body, ec);
    // Tested before ec, because a missing path may set ec as well and must read as "no body", not
    // as an error. symlink_status does not follow links, so a link in the body's place is refused
    // below as not a regular file.
    if (st.type() == fs::file_type::not_found) return std::nullopt;
    if (ec) throw Error(fmt::format("看不了 {}", body.string()));
    if (st.type() != fs::file_type::regular)
      throw Error(fmt::format("笔记正文的位置被别的东西占着（不是普通文件）：{}", body.string()));
    auto size = fs::file_size(body, ec);
    if (ec) throw Error(fmt::format("看不了 {}", body.string()));
    if (size > kBodyLimit) return std::nullopt;
    std::string text;
    try {
      text = platform::read_file(body);
    } catch (const std::exception& e) {
      throw Error(e.what()).with(fmt::format("读不出笔记正文 {}", body.string()));
    }
    // The text goes on into JSON lines and is compared with text from Zotero, so bytes that are
    // not UTF-8 are an error here and not an empty body.
    if (!library::is_valid_utf8(text)) throw Error(fmt::format("读不出笔记正文 {}", body.string()));
    return text;
  }

  // The body as it stands, or none when it cannot be read: the undo notes
  // record what was there and must not stop a batch over it.
  static std::optional<std::string> body_read_quiet(const fs::path& record_path) {
    try {
      return body_read(body_of(record_path));
    } catch (const Error&) {
      return std::nullopt;
    }
  }

  // The sorted file names in the entry's originals folder.
  json originals_names(const json& record) const {
    // A missing folder or a record without a string id gives an empty array. Directory order is
    // unspecified, so the names are sorted; otherwise the comparison in note_after could see a
    // change where there is none.
    json names = json::array();
    if (record.contains("id") && record["id"].is_string()) {
      std::error_code ec;
      for (fs::directory_iterator it(root / "originals" / record["id"].get<std::string>(), ec), end;
           !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Written straight to the batch's own file and not queued in pending, so a before-note is
  // already there when the change it covers is made. A failure to create the folder is not
  // reported here; the append then fails with the path in its message.
  void synced_append(const json& line) {
    const fs::path p = batch_synced_path(imports, batch);
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    // With the replace handler, text that is not valid UTF-8 is written with substitute
    // characters; the default handler would throw and stop the note.
    jsonl_append(p, {line.dump(-1, ' ', false, json::error_handler_t::replace)},
                 fmt::format("写不进 {}", p.string()));
  }

  // Before the batch first changes an entry imported earlier, its record,
  // body, originals and journal state are kept so the batch can be undone.
  void note_before(const std::string& ref, const fs::path& record_path, const std::string& record_text,
                   const json& record) {
    // Several steps may touch the same entry, and the first call wins. A second note would record
    // a state this batch had already changed.
    if (before_noted.count(ref)) return;
    json line{{"zotero", ref},
              {"record", record_path.lexically_relative(root).generic_string()},
              {"before", record_text}};
    auto j = merged_journal->find(ref);
    // null stands for an entry with no line in the journal when the batch began. body_before is
    // likewise null when the body is missing, over the limit or unreadable.
    line["journal"] = j == merged_journal->end() ? json(nullptr) : j->second;
    const std::optional<std::string> body = body_read_quiet(record_path);
    line["body_before"] = body ? json(*body) : json(nullptr);
    const json names = originals_names(record);
    line["originals_before"] = names;
    synced_append(line);
    before_noted[ref] = json{{"sha", library::sha256_hex(record_text)},
                             {"body", body ? json(library::sha256_hex(*body)) : json(nullptr)},
                             {"originals", names}};
  }

  // Once the batch is done with an entry imported earlier: what it left,
  // when that differs from what was there before.
  void note_after(const std::string& ref, const fs::path& record_path, const json& record) {
    // No before-note means the batch did not change this entry, so there is nothing to close.
    auto b = before_noted.find(ref);
    if (b == before_noted.end()) return;
    json line{{"zotero", ref}};
    try {
      line["after"] = library::sha256_hex(platform::read_file(record_path));
    } catch (...) {
      // Without an after-hash undo treats the entry as edited and keeps it.
      return;
    }
    const std::optional<std::string> body = body_read_quiet(record_path);
    line["body_after"] = body ? json(library::sha256_hex(*body)) : json(nullptr);
    const json names = originals_names(record);
    // All three parts must match for the entry to count as untouched. The comparison is with the
    // state before the batch, not with the last call, so a later snapshot pass is measured against
    // the same starting point.
    if (line["after"] == b->second["sha"] && line["body_after"] == b->second["body"] &&
        names == b->second["originals"])
      return;
    synced_append(line);
  }

  // Zotero's change of a standalone note brought into its body, unless the
  // body was edited here. True when the body's journal line is settled.
  bool note_body_write(const std::string& ref, const fs::path& body, const std::string& before_text,
                       const std::string& merged_text, const std::optional<std::string>& recorded,
                       const std::function<void()>& keep_before) {
    // recorded is the body hash from the journal, or none if there is no such hash. Together with
    // the note's HTML before and after the merge it lets note_body_decide tell a change in Zotero
    // from an edit made here.
    const std::optional<std::string> current = body_read(body);
    const auto prev = note_html_recorded(before_text);
    const BodyDecision d = note_body_decide(current, recorded, prev, note_html_recorded(merged_text));
    auto body_line = [&](const std::string& sha) {
      pending.push_back(json{{"zotero", ref}, {"body", "done"}, {"sha", sha}}.dump());
    };
    switch (d.kind) {
      case BodyDecision::Kind::Write:
        // Called just before the write, so the cases that leave the body alone produce no
        // before-note from here.
        keep_before();
        library::library_write(*guard, body, body.string(), d.text, *current);
        body_line(d.new_hash);
        ++report.note_bodies_synced;
        return true;
      case BodyDecision::Kind::Unchanged:
        // A matching hash is already in the journal, so repeating the line would only make the
        // journal longer.
        if (!recorded || *recorded != d.hash) body_line(d.hash);
        return true;
      case BodyDecision::Kind::Keep:
        ++report.kept_local["正文"];
        break;
      case BodyDecision::Kind::Cleared:
        ++report.notes_cleared_in_zotero;
        break;
      case BodyDecision::Kind::Nothing:
        break;
    }
    // Without a recorded hash, the hash of the text Zotero's earlier HTML yields is stored, not
    // that of the file. An edited body therefore differs from the recorded hash at the next sync
    // and can still be recognised as edited.
    if (!recorded && prev)
      if (auto norm = note_text_normalise(*prev)) {
        body_line(library::sha256_hex(*norm));
        return true;
      }
    // False means no line was queued for the body. One caller then queues a bare "done" line; the
    // other already has a recorded hash and ignores the result.
    return false;
  }

  // Attachments, then the body of a standalone note, for an item at hand.
  // `synced`: the record text before this run's sync step, when it ran.
  void item_work(const PlanEntry& e, const std::string& ref, const fs::path& record_path, json& record,
                 std::string& record_text, bool files_pending, bool body_pending,
                 const std::optional<std::string>& synced = std::nullopt, bool existing = false) {
    const fs::path body = body_of(record_path);
    // After a sync, record_text already holds the merged record, so the undo note and the old HTML
    // must come from synced. Without a sync the two texts are the same.
    const std::string before_text = synced.value_or(record_text);
    // New and adopted entries pass existing as false and get no undo notes from here. note_before
    // drops repeats, so each step below may call this freely.
    auto keep_before = [&] {
      if (existing) note_before(ref, record_path, before_text, record);
    };
    if (body_pending) {
      try {
        // The HTML kept in the record comes first and the item's own note is the fallback. An
        // empty optional means there is no text to write.
        std::optional<std::string> text =
            note_text_normalise(note_html_recorded(record_text).value_or(e.item->note.value_or("")));
        std::error_code ec;
        auto st = fs::symlink_status(body, ec);
        if (st.type() == fs::file_type::not_found) {
          // An empty note gets neither a file nor a journal line, so its body stays pending for
          // later runs.
          if (text) {
            keep_before();
            library::library_write(*guard, body, body.string(), *text, std::nullopt);
            ++report.note_bodies;
            pending.push_back(
                json{{"zotero", ref}, {"body", "done"}, {"sha", library::sha256_hex(*text)}}.dump());
          }
        } else if (ec) {
          throw Error(fmt::format("看不了 {}", body.string()));
        } else if (st.type() != fs::file_type::regular) {
          throw Error(fmt::format("笔记正文的位置被别的东西占着（不是普通文件）：{}", body.string()));
        } else if (synced) {
          // Has its own handler so that a failed update is reported as such and not under the
          // outer message about a body that could not be written.
          try {
            if (!note_body_write(ref, body, before_text, record_text, std::nullopt, keep_before))
              pending.push_back(json{{"zotero", ref}, {"body", "done"}}.dump());
          } catch (const Error& err) {
            fail(*e.item, err, "笔记正文没跟着 Zotero 更新");
          }
        } else {
          // A body file is already in place and no sync ran, so the file is left alone. The hash
          // is that of the text Zotero gives, so a body that differs from it will not match the
          // recorded value later.
          json line{{"zotero", ref}, {"body", "done"}};
          if (text) line["sha"] = library::sha256_hex(*text);
          pending.push_back(line.dump());
        }
      } catch (const Error& err) {
        fail(*e.item, err, "笔记正文没写成");
      }
    } else if (synced && journal.bodies.count(ref)) {
      // The body was settled by an earlier run; it is looked at again just because the record was
      // synced, this time against its recorded hash.
      try {
        note_body_write(ref, body, before_text, record_text, journal.bodies.at(ref), keep_before);
      } catch (const Error& err) {
        fail(*e.item, err, "笔记正文没跟着 Zotero 更新");
      }
    }
    if (files_pending) {
      try {
        // Noted ahead of the import because that call may add originals and alter the record;
        // afterwards the earlier state could no longer be read.
        keep_before();
        FilesResult fr = entry_files_import(*guard, body, record, files_options(), e, report.files);
        if (fr.changed) {
          // Writing back needs the old text as well as the new record, so record_text moves on to
          // the new text after the write has succeeded.
          const std::string text = library::item_record_render(record);
          library::item_record_write(*guard, record_path, record, record_text);
          record_text = text;
        }
        fault("files-copied");
        // Three outcomes: other_kind queues the entry for snapshot_pass with no files line yet, a
        // finished entry gets its files line now, and one still pending gets no line, so the next
        // run finds its files pending again.
        if (fr.other_kind)
          snapshot_tasks.push_back(SnapshotTask{&e, ref, record_path, fr.pending, existing});
        else if (!fr.pending)
          pending.push_back(files_done_record(ref, entry_files_key(e)));
      } catch (const Error& err) {
        fail(*e.item, err, "附件没记进条目");
      }
    }
    if (existing) note_after(ref, record_path, record);
  }

  // What the sync of an entry imported earlier would change, counted only.
  void estimate_existing(const PlanEntry& e, const std::string& ref, const PlannedItem& p,
                         const std::string& fp, const ImportJournal& j, bool changed, bool files_pending,
                         bool body_pending) {
    // Works from the same decisions as the writing run but stops short of writing: it reads the
    // record, computes the merge in memory and adds to the counters.
    const auto& ids = identities();
    auto at = ids.find(ref);
    if (at == ids.end()) {
      ++report.files.entries_not_found;
      return;
    }
    std::string text;
    try {
      text = platform::read_file(at->second);
    } catch (...) {
      // Counted as unreadable in the report.
      ++report.files.entries_unreadable;
      return;
    }
    if (changed) {
      try {
        std::optional<json> baseline;
        if (auto s = j.synced.find(ref); s != j.synced.end()) baseline = *s->second.base;
        // Without a journalled state there is no baseline, and the merge runs on the record's text
        // and the new plan alone. The merged record is used for counting and then dropped.
        EntrySyncResult res = zotero_entry_sync(baseline, ref, fp, (*p.record), text);
        if (res.changed) ++report.synced;
        for (const auto& k : res.kept_local) ++report.kept_local[k];
        report.legacy_kept += res.legacy_kept;
        if (auto b = j.bodies.find(ref); b != j.bodies.end()) {
          const std::string merged = library::item_record_render(*res.merged);
          // Compares the note's HTML in the record as it stands with the HTML the merge would
          // leave, as the writing run does with the texts before and after its sync.
          const BodyDecision d = note_body_decide(body_read(body_of(at->second)), b->second,
                                                  note_html_recorded(text), note_html_recorded(merged));
          if (d.kind == BodyDecision::Kind::Write) ++report.note_bodies_synced;
          if (d.kind == BodyDecision::Kind::Keep) ++report.kept_local["正文"];
          if (d.kind == BodyDecision::Kind::Cleared) ++report.notes_cleared_in_zotero;
        }
      } catch (const Error& err) {
        fail(*e.item, err, "Zotero 里的改动没同步进条目");
      }
    }
    if (body_pending) {
      std::error_code ec;
      const auto st = fs::symlink_status(body_of(at->second), ec);
      if (ec && st.type() != fs::file_type::not_found)
        fail(*e.item, Error(fmt::format("看不了 {}", body_of(at->second).string())), "笔记正文没写成");
      else if (st.type() == fs::file_type::not_found && note_text_normalise(e.item->note.value_or("")))
        ++report.note_bodies;
    }
    if (files_pending) entry_files_estimate(files_options(), e, report.files, !opt.probe);
  }

  // An entry imported earlier: Zotero's changes merged in, then its files
  // and body as for a new one.
  void existing_work(const PlanEntry& e, const std::string& ref, const fs::path& record_path, json& record,
                     std::string& text, const PlannedItem& p, const std::string& fp, bool changed,
                     bool files_pending, bool body_pending) {
    // Stays unset when no sync ran or the sync failed. item_work then handles files and body from
    // the record as it was, so a failed merge does not hold back attachments.
    std::optional<std::string> synced;
    if (changed) {
      try {
        std::optional<json> baseline;
        if (auto s = journal.synced.find(ref); s != journal.synced.end()) baseline = *s->second.base;
        EntrySyncResult res = zotero_entry_sync(baseline, ref, fp, (*p.record), text);
        // Copied now because text is overwritten with the merged record below, while item_work
        // needs the earlier text for the undo note and the old note HTML.
        const std::string before = text;
        json line = *res.journal_line;
        if (res.changed) {
          // Must come before the write: it records the text and body that the write may replace,
          // and undo depends on it.
          note_before(ref, record_path, text, record);
          const std::string merged_text = library::item_record_render(*res.merged);
          library::item_record_write(*guard, record_path, (*res.merged), text);
          line["sync_batch"] = batch;
          record = (*res.merged);
          text = merged_text;
          ++report.synced;
        }
        // Queued even when the record did not change, so the new fingerprint is stored and the
        // next run does not compare the same entry again. sync_batch is present just when this
        // batch rewrote the record.
        pending.push_back(line.dump());
        for (const auto& k : res.kept_local) ++report.kept_local[k];
        report.legacy_kept += res.legacy_kept;
        synced = before;
      } catch (const Error& err) {
        fail(*e.item, err, "Zotero 里的改动没同步进条目");
      }
    }
    // An adopted entry was begun by the interrupted run, so item_work is told to treat it like a
    // new one and keeps no undo notes of its own.
    item_work(e, ref, record_path, record, text, files_pending, body_pending, synced,
              !adopted_refs.count(ref));
  }

  void create_entry(const PlanEntry& e, const std::string& ref, PlannedItem& p, const std::string& fp) {
    const std::string uri = zotero_item_uri(db, *e.item);
    // A year marker this batch brings into the library is noted, so that
    // taking the batch back leaves the library as it was.
    const std::string year = p.date.substr(0, 4);
    // The marker is looked up before the folder is placed and again afterwards. Absent before and
    // present after means this batch brought it in. A date of 2021-05-03 gives the marker name
    // 2021.
    const fs::path mark = library::varo_dir_of(root) / "archive-years" / year;
    std::error_code mec;
    const bool marked = years_noted.count(year) || fs::exists(fs::symlink_status(mark, mec));
    fs::path body;
    try {
      // Creates the entry's folder and returns the path of the body to be. Until the record is
      // written the folder stays registered, which lets sweep_empty_folders find it if the process
      // dies here.
      body = library::doc_folder_place(*guard, docs, p.date,
                                       library::doc_folder_stem(p.title.empty() ? "未命名" : p.title));
    } catch (const Error& err) {
      fail(*e.item, err, "库里建不出条目文件夹");
      return;
    } catch (const std::exception& err) {
      fail(*e.item, Error(err.what()), "库里建不出条目文件夹");
      return;
    }
    // Noted at once rather than with the queued lines, and once per year and batch: the second
    // entry of the same year finds years_noted filled.
    if (!marked && fs::exists(fs::symlink_status(mark, mec))) {
      import_batches_append(imports, json{{"batch", batch}, {"years", json::array({year})}});
      years_noted.insert(year);
    }
    const fs::path folder = body.parent_path();
    const std::string key = fresh_key((*p.record), uri);
    (*p.record)["id"] = key;
    const fs::path record_path = folder / "item.json";
    try {
      library::item_record_write(*guard, record_path, (*p.record), std::nullopt);
      // Removed after the record exists. In the opposite order, a kill between the two calls would
      // leave an empty folder that nothing points to.
      library::registration_entry_remove(*guard, docs, body);
    } catch (const Error& err) {
      std::error_code ec;
      // Nothing but this failed entry lives in the new folder, so the whole folder goes. The error
      // code is dropped so that the first error is the one reported.
      fs::remove_all(folder, ec);
      try {
        library::registration_entry_remove(*guard, docs, body);
      } catch (...) {
        // The import error is reported below; the stale entry is swept by the next landing.
      }
      fail(*e.item, err, nullptr);
      return;
    }
    fault("entry-written");
    ++report.created;
    ++report.by_type[(*p.record).value("type", std::string("document"))];
    // From here the key is refused to later entries of the batch, which the index synced before
    // the loop would not do.
    keys_taken.insert(key);
    // Becomes durable at the next commit. synced is the fingerprint the next run compares with,
    // fp0 repeats it as the value at creation, and base holds the fields a later merge starts
    // from.
    pending.push_back(json{
        {"zotero", ref},
        {"uri", uri},
        {"id", key},
        {"version", e.item->version},
        {"synced", fp},
        {"base", record_base((*p.record))},
        {"batch", batch},
        {"fp0", fp}}.dump());
    std::string text = library::item_record_render((*p.record));
    const bool has_files = !zotero_entry_attachments(e).empty();
    const bool note = items::note_kind_of(*e.item) == items::ZoteroRecordKind::Note;
    // existing keeps its default of false: the entry did not exist before the batch, so there is
    // no earlier state to note.
    item_work(e, ref, record_path, (*p.record), text, has_files, note);
  }

  // Web snapshots are packed after every entry has its record: the slow
  // part of an import comes last and can be stopped on its own.
  void snapshot_pass() {
    const uint64_t total = snapshot_tasks.size();
    uint64_t done = 0;
    for (const auto& task : snapshot_tasks) {
      if (opt.stop && opt.stop()) {
        // If 10 tasks wait and the stop comes after 3, remaining is 7. The tasks left over have no
        // files line, so the next run takes their files up again.
        report.stopped = Report::Stopped{"snapshots", total - done};
        break;
      }
      // No commit is needed before this throw: the caller has committed the entries, and this pass
      // appends its own lines directly.
      if (auto free = platform::disk_free_bytes(root); free && *free < kLowSpace)
        throw import_disk_full(report.created, Error("low space"));
      const PlanEntry& e = *task.entry;
      bool files_done = false;
      try {
        std::string text = platform::read_file(task.record_path);
        // Parsing without exceptions yields a discarded value for broken JSON. That is not an
        // object either, so the next test covers both cases.
        json record = json::parse(text, nullptr, false);
        if (!record.is_object()) throw Error("item.json 不是对象");
        if (task.existing) note_before(task.ref, task.record_path, text, record);
        // Passing snapshot_notes is what sets this second call apart from the one in item_work,
        // which leaves snapshots for later. The record was read again from disk, so it includes
        // what the first pass wrote.
        FilesResult fr = entry_files_import(*guard, body_of(task.record_path), record, files_options(), e,
                                            report.files, &report.snapshot_notes);
        if (fr.changed) library::item_record_write(*guard, task.record_path, record, text);
        if (task.existing) note_after(task.ref, task.record_path, record);
        // Both passes must have finished: a packed snapshot does not make up for an attachment the
        // first pass could not settle.
        files_done = !task.pending && !fr.pending;
      } catch (const Error& err) {
        fail(*e.item, err, "网页快照没记进条目");
      } catch (const std::exception& err) {
        fail(*e.item, Error(err.what()), "网页快照没记进条目");
      }
      fault("snapshot-packed");
      // Appended one at a time and not in groups, so a stop or a kill during this slow pass loses
      // no snapshot already marked done.
      if (files_done)
        jsonl_append(journal_path(imports), {files_done_record(task.ref, entry_files_key(e))},
                     fmt::format("写不进导入清单 {}", journal_path(imports).string()));
      ++done;
      if (progress && (done % 20 == 0 || done == total)) progress(done, total, true);
    }
  }

  // Items an interrupted run wrote without their journal lines are taken
  // over, so nothing is made twice.
  void adopt_leftovers(const std::optional<std::string>& interrupted) {
    // Runs before the entry loop. It matches records in docs with planned entries the journal does
    // not list, then adds them to the in-memory journal so the loop treats them as imported.
    std::map<std::string, const PlanEntry*> planned;
    for (const auto& e : plan.entries) planned[zotero_item_ref(db, *e.item)] = &e;
    for (const auto& [identity, path] : identities()) {
      if (!planned.count(identity) || journal.ids.count(identity)) continue;
      json rec;
      try {
        rec = json::parse(platform::read_file(path));
      } catch (...) {
        // A corrupt record is not one of ours to match; it stays as it is.
        continue;
      }
      if (!rec.contains("id") || !rec["id"].is_string()) continue;
      json line{{"zotero", identity}, {"id", rec["id"]}, {"base", record_base(rec)}};
      // With the earlier batch id at hand, the entry is credited to that batch and given a
      // fingerprint, so the loop finds it unchanged and goes on to its files and body. Without the
      // id no fingerprint is set, so the loop syncs it without a baseline.
      if (interrupted) {
        line["batch"] = *interrupted;
        line["recovered"] = true;
        // The run that wrote it had planned it from the same Zotero data.
        const std::string fp =
            entry_fingerprint(*zotero_import_plan(db, *planned.at(identity), nodes.keys, now).record);
        line["fp0"] = fp;
        line["synced"] = fp;
        journal.synced[identity] = ImportJournal::Synced{fp, line["base"]};
      }
      pending.push_back(line.dump());
      journal.ids[identity] = rec["id"];
      adopted_refs.insert(identity);
      ++report.adopted;
      // Adopted entries count towards the commit group. The lines wait until the entry loop's
      // commits, although the in-memory journal changes at once.
      ++pending_entries;
    }
  }

  // Empty document folders a killed run registered and never filled.
  void sweep_empty_folders() {
    for (const auto& s : library::stale_registrations(docs)) {
      // A live process may still be about to fill its folder, so its registration is left alone. A
      // pid of 0 names no process and is treated as dead.
      if (s.entry.pid != 0 && platform::process_alive(s.entry.pid)) continue;
      const fs::path folder = s.body.parent_path();
      std::error_code ec;
      // A folder with anything in it stays, and only its registration is removed. fs::remove
      // deletes an empty directory and nothing more, so a file that turns up after the test is not
      // lost.
      if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec) && !ec) {
        fs::remove(folder, ec);
        if (!ec) ++report.empty_folders_swept;
      }
      library::registration_file_remove(*guard, docs, s.entry_path);
    }
  }
};

}  // namespace

// Each batch has its own file, for example imports/zotero/<batch>/synced.jsonl, so its undo notes
// do not mix with another batch's.
fs::path batch_synced_path(const fs::path& imports, const std::string& batch) {
  return imports / "zotero" / batch / "synced.jsonl";
}

void set_import_fault_hook(std::function<void(std::string_view)> hook) { fault_hook() = std::move(hook); }

// Flattens the parts of a record that a later merge compares. Five members are copied whole, and
// csl and ext are split by field: {"csl":{"title":"A"}} becomes {"csl.title":"A"}. Absent members
// are left out rather than set to null, and a record that is not an object gives {}.
json record_base(const json& record) {
  json base = json::object();
  if (!record.is_object()) return base;
  for (const char* whole : {"type", "tags", "collections", "relations", "ids"})
    if (record.contains(whole)) base[whole] = record[whole];
  for (const char* obj : {"csl", "ext"})
    if (record.contains(obj) && record[obj].is_object())
      for (const auto& [k, v] : record[obj].items()) base[std::string(obj) + "." + k] = v;
  return base;
}

// Turns the report into JSON with a fixed set of members: zero counts and empty maps are still
// written, and an unset optional becomes null.
json report_json(const Report& r) {
  json o = json::object();
  o["dry_run"] = r.dry_run;
  o["batch"] = r.batch ? json(*r.batch) : json(nullptr);
  o["schema_version"] = r.schema_version ? json(*r.schema_version) : json(nullptr);
  o["zotero_items"] = r.zotero_items;
  o["group_libraries"] = r.group_libraries;
  o["entries"] = r.entries;
  o["created"] = r.created;
  o["readded"] = r.readded;
  o["already_imported"] = r.already_imported;
  o["key_reissued"] = r.key_reissued;
  o["by_type"] = counts_json(r.by_type);
  o["unknown_types"] = counts_json(r.unknown_types);
  o["parts"] = counts_json(r.parts);
  o["link_modes"] = counts_json(r.link_modes);
  o["leftover_fields"] = counts_json(r.leftover_fields);
  o["leftover_creator_roles"] = counts_json(r.leftover_creator_roles);
  o["collections"] = r.collections;
  o["saved_searches"] = r.saved_searches;
  o["tag_color_libraries"] = r.tag_color_libraries;
  o["trashed_items"] = r.trashed_items;
  o["trashed_collections"] = r.trashed_collections;
  o["trashed_searches"] = r.trashed_searches;
  o["foreign_items"] = r.foreign_items;
  o["orphans"] = r.orphans;
  o["not_imported"] = r.not_imported;
  json failed = json::array();
  for (const auto& f : r.failed)
    failed.push_back({{"library", f.library}, {"key", f.key}, {"error", f.error}});
  o["failed"] = failed;
  o["files"] = json{{"copied", r.files.copied},
                    {"copied_bytes", r.files.copied_bytes},
                    {"referenced", r.files.referenced},
                    {"already", r.files.already},
                    {"snapshots", r.files.snapshots},
                    {"missing", counts_json(r.files.missing)},
                    {"entries_not_found", r.files.entries_not_found},
                    {"entries_unreadable", r.files.entries_unreadable}};
  o["note_bodies"] = r.note_bodies;
  const auto& sn = r.snapshot_notes;
  o["snapshot_notes"] =
      json{{"fell_back", sn.fell_back},           {"charset_conflicts", sn.charset_conflicts},
           {"charset_dirty", sn.charset_dirty},   {"inlined", sn.inlined},
           {"images_skipped", sn.images_skipped}, {"packed_bytes", sn.packed_bytes}};
  o["empty_folders_swept"] = r.empty_folders_swept;
  o["synced"] = r.synced;
  o["kept_local"] = counts_json(r.kept_local);
  o["legacy_kept"] = r.legacy_kept;
  o["gone_in_zotero"] = json{{"deleted", r.gone_deleted}, {"trashed", r.gone_trashed}};
  o["notes_cleared_in_zotero"] = r.notes_cleared_in_zotero;
  o["note_bodies_synced"] = r.note_bodies_synced;
  // null means the run was not stopped. Otherwise stage is "items" or "snapshots", and remaining
  // counts what that stage had not reached.
  o["stopped"] =
      r.stopped ? json{{"stage", r.stopped->stage}, {"remaining", r.stopped->remaining}} : json(nullptr);
  return o;
}

// Entry point for dry and writing runs. With sel.write set, sel.library must be set too, since it
// is dereferenced without a further test. Errors tied to one entry end up in the report; the rest
// are thrown.
Report zotero_import_run(const LibrarySelection& sel, const fs::path& data_dir,
                         const ZoteroImportOptions& opt, const ImportProgress& progress) {
  Run run(sel, data_dir, opt, progress);
  std::error_code ec;
  if (sel.library) {
    if (!fs::is_directory(*sel.library, ec))
      throw Error(fmt::format("库目录不存在：{}", sel.library->string()));
    std::error_code e1, e2;
    // Links are resolved first, so an overlap hidden behind a link is still found. If either path
    // cannot be resolved, the overlap test is passed over.
    fs::path a = fs::canonical(*sel.library, e1), b = fs::canonical(data_dir, e2);
    if (!e1 && !e2 && (nested(a, b) || nested(b, a)))
      throw Error(fmt::format("库目录与 Zotero 数据目录重叠（{} / {}）：库要另放一处", sel.library->string(),
                              data_dir.string()));
  }
  // The plan's entries refer to item rows by pointer, so the database is read first and left
  // unchanged from here on.
  run.db = zotero_db_read(data_dir, true);
  run.plan = plan_build(run.db);
  run.nodes = collection_nodes(run.db);
  run.searches = saved_search_entries(run.db);
  run.colors = tag_color_entries(run.db);
  Report& rep = run.report;
  rep.dry_run = !sel.write;
  rep.schema_version = run.db.userdata_version;
  rep.zotero_items = run.db.items.size();
  for (const auto& [id, lib] : run.db.libraries) rep.group_libraries += lib.group ? 1 : 0;
  rep.entries = run.plan.entries.size();
  rep.parts = part_counts(run.plan);
  rep.trashed_items = run.plan.trashed.size();
  rep.foreign_items = run.plan.foreign.size();
  rep.orphans = run.plan.orphans;
  rep.collections = run.nodes.nodes.size();
  rep.trashed_collections = run.nodes.trashed.size();
  rep.saved_searches = run.searches.entries.size();
  rep.trashed_searches = run.searches.trashed.size();
  rep.tag_color_libraries = run.colors.libraries;
  rep.not_imported = not_imported_records(run.db, run.plan, run.nodes, run.searches);
  // One timestamp for the whole run, so planning the same entry twice, in adopt_leftovers and in
  // the loop, works from identical input.
  run.now = items::now_rfc3339_text();
  const std::string started = run.now;

  if (opt.linked_base && !fs::is_directory(*opt.linked_base, ec))
    throw Error(fmt::format("链接附件根目录不存在或不是文件夹：{}", opt.linked_base->string()));

  if (!sel.write) {
    // Counting only: what an import would make, nothing written.
    ImportJournal journal;
    // Without a library the journal stays empty and every planned entry is counted as new.
    if (sel.library) {
      journal = import_journal_load(journal_path(imports_dir_of(*sel.library)));
      run.docs = *sel.library / "docs";
    }
    uint64_t done = 0;
    for (const auto& e : run.plan.entries) {
      const std::string ref = zotero_item_ref(run.db, *e.item);
      PlannedItem p = zotero_import_plan(run.db, e, run.nodes.keys, run.now);
      run.stats_add(e, p);
      const bool note = items::note_kind_of(*e.item) == items::ZoteroRecordKind::Note;
      if (journal.ids.count(ref)) {
        ++rep.already_imported;
        const std::string fp = entry_fingerprint((*p.record));
        auto syn = journal.synced.find(ref);
        // Counts as changed when there is no recorded fingerprint or a different one. The writing
        // loop applies the same three tests, so the two must be altered together or the dry run's
        // figures will drift from what an import does.
        const bool changed = syn == journal.synced.end() || syn->second.fingerprint != fp;
        auto f = journal.files.find(ref);
        const bool files_pending = !zotero_entry_attachments(e).empty() &&
                                   (f == journal.files.end() || f->second != entry_files_key(e));
        const bool body_pending = note && !journal.bodies.count(ref);
        if (sel.library && (changed || files_pending || body_pending))
          run.estimate_existing(e, ref, p, fp, journal, changed, files_pending, body_pending);
      } else {
        entry_files_estimate(run.files_options(), e, rep.files, !opt.probe);
        if (note && note_text_normalise(e.item->note.value_or(""))) ++rep.note_bodies;
      }
      ++done;
      if (progress && (done % 200 == 0 || done == rep.entries)) progress(done, rep.entries, false);
    }
    std::tie(rep.gone_deleted, rep.gone_trashed) = zotero_gone_count(run.db, run.plan, journal);
    return rep;
  }

  run.root = *sel.library;
  run.docs = run.root / "docs";
  // Space is checked before anything is written. The journal is not loaded yet, so the estimate
  // covers every planned entry, including those imported earlier. Keeping references only copies
  // no originals, so the check is skipped.
  if (!opt.reference_only) {
    FileTallies est;
    for (const auto& e : run.plan.entries) entry_files_estimate(run.files_options(), e, est);
    const uint64_t b = est.copied_bytes + est.snapshots * 0;
    // The copies plus a tenth and the 64 MiB floor: 1,000 MiB to copy needs 1,000 + 100 + 64 =
    // 1,164 MiB free.
    const uint64_t need = b + b / 10 + kLowSpace;
    if (auto free = platform::disk_free_bytes(run.root); free && *free < need)
      throw library_refusal(
          RefusalReason::NoSpace,
          fmt::format("库所在的盘空间不够，没有导入：这次要复制约 {} 的原件，盘上只剩 {}。腾出空间，"
                      "或把「保存原件」改成只记位置，再导入",
                      size_mb_text(b), size_mb_text(*free)));
  }
  ensure_real_dir(library::varo_dir_of(run.root));
  run.guard = library::library_open_guarded(run.root);
  run.imports = imports_dir_of(run.root);
  ensure_real_dir(run.imports);
  // Taken before the journal and the marker are read. With the lock held, a marker found below
  // comes from a run that ended early and not from one still at work.
  run.lock.emplace(zotero_import_lock(lock_path(run.imports)));
  fs::create_directories(run.docs, ec);
  run.journal = import_journal_load(journal_path(run.imports));
  std::optional<std::string> interrupted;
  const bool marker = fs::exists(running_path(run.imports), ec);
  if (marker) {
    std::string t;
    try {
      t = platform::read_file(running_path(run.imports));
    } catch (...) {
      // An unreadable marker still says a run was interrupted.
    }
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    if (!t.empty()) interrupted = t;
  }
  // Damaged journal lines hint at a broken-off run as much as the marker does, so either one is
  // enough to sweep.
  if (marker || run.journal.bad_lines > 0) run.sweep_empty_folders();

  // Batch start.
  run.batch = batch_id_new();
  try {
    // Overwrites the old marker, whose batch id has been read by now. It is removed at the end
    // alone, so a run that throws leaves it for the next one to find.
    platform::write_truncate_synced(running_path(run.imports), run.batch);
  } catch (const std::system_error& e) {
    throw Error(e.what()).with(fmt::format("写不进 {}", running_path(run.imports).string()));
  }
  import_batches_append(run.imports,
                        json{{"batch", run.batch}, {"started", started}, {"data_dir", data_dir.string()}});
  // Zotero's search-engine settings are kept as they were; a failure here
  // never stops the import.
  try {
    if (auto warn = raw_copy(run.imports, run.batch, data_dir)) spdlog::warn("{}", *warn);
  } catch (const Error& e) {
    spdlog::warn("Zotero 的配置没能原样留一份：{}", e.alternate());
  } catch (const std::exception& e) {
    spdlog::warn("Zotero 的配置没能原样留一份：{}", e.what());
  }
  // Must precede the two steps below: otherwise leftovers would look like new entries and be
  // created a second time.
  run.adopt_leftovers(interrupted);

  // Entries the journal knows but docs no longer holds are dropped from the in-memory journal, so
  // the loop creates them again. The journal file is not touched here. Without this option they
  // are counted as not found and left alone.
  if (opt.readd_deleted) {
    const auto& present = run.identities();
    for (auto it = run.journal.ids.begin(); it != run.journal.ids.end();) {
      if (!present.count(it->first)) {
        run.journal.files.erase(it->first);
        run.journal.bodies.erase(it->first);
        it = run.journal.ids.erase(it);
        ++rep.readded;
      } else {
        ++it;
      }
    }
  }

  bool any_new = false;
  for (const auto& e : run.plan.entries)
    if (!run.journal.ids.count(zotero_item_ref(run.db, *e.item))) {
      any_new = true;
      break;
    }
  // The index serves fresh_key alone, so a run that creates nothing does not need it and cannot be
  // refused over it.
  if (any_new) {
    try {
      run.index.emplace(library::index_open(run.root));
    } catch (const Error& e) {
      throw e.with("打不开这间库的索引，没有导入（可先运行 `varo library index`）");
    }
    // If another process is busy with the index, its list of taken keys may be out of date, so the
    // import stops before it issues any.
    if (library::index_sync(*run.index, false).busy)
      throw library_refusal(RefusalReason::IndexBusy,
                            "这间库的索引正被另一个 varo 对账，没有导入；稍后再运行");
  }

  // The collection, saved-search and tag-colour lists.
  const fs::path varo = library::varo_dir_of(run.root);
  json added = json::object();
  json created_files = json::array();
  auto merge = [&](const char* file, const char* schema, const char* member, const std::vector<json>& entries,
                   const library::EntryKeyRule& key, const std::vector<std::string>& carried,
                   const char* name) {
    // Looked up before the merge, since afterwards a file this batch created could not be told
    // from one that was there already.
    const bool existed = fs::exists(varo / file, ec);
    auto fresh = library::list_file_merge(*run.guard, varo / file, schema, member, entries, key, carried);
    json ids = json::array();
    for (const auto& f : fresh)
      if (auto k = key(f)) ids.push_back(*k);
    added[name] = ids;
    if (!existed && fs::exists(varo / file, ec)) created_files.push_back(file);
    return !fresh.empty();
  };
  bool any = merge("collections.json", "varo.collections/1", "collections", run.nodes.nodes,
                   library::entry_key_member, {}, "collections");
  // The merge call stands to the left of || on purpose: with any first, an earlier true would
  // short-circuit and this list would not be merged.
  any = merge("saved-searches.json", "varo.saved-searches/1", "searches", run.searches.entries,
              library::entry_key_member, {"trashed", "local_name"}, "searches") ||
        any;
  any = merge("tag-colors.json", "varo.tag-colors/1", "colors", run.colors.entries, library::tag_color_key,
              {}, "colors") ||
        any;
  // Records which list entries and files came from this batch; if none were added, no line is
  // written.
  if (any)
    import_batches_append(run.imports,
                          json{{"batch", run.batch}, {"added", added}, {"created_files", created_files}});

  // The journal as it stood before this batch, for the entries it changes.
  run.merged_journal.emplace();
  // Read from the file, so it leaves out lines still queued for adopted entries. note_before
  // dereferences it, hence it is filled before the loop.
  for (auto& m : journal_merged(journal_path(run.imports))) (*run.merged_journal)[m["zotero"]] = m;

  // Entries: the disk is waited for once per group, not file by file.
  run.group.emplace();
  uint64_t done = 0;
  for (const auto& e : run.plan.entries) {
    if (opt.stop && opt.stop()) {
      // Leaving the loop here still commits the finished entries and closes the batch; just the
      // snapshot pass is skipped. With 500 entries and 120 done, remaining is 380.
      rep.stopped = Report::Stopped{"items", rep.entries - done};
      break;
    }
    run.space_check();
    const std::string ref = zotero_item_ref(run.db, *e.item);
    PlannedItem p = zotero_import_plan(run.db, e, run.nodes.keys, run.now);
    run.stats_add(e, p);
    const std::string fp = entry_fingerprint((*p.record));
    // Compared after the entry's work to see whether it queued anything, so an entry with several
    // lines raises the group count by one.
    const size_t before = run.pending.size();
    if (!run.journal.ids.count(ref)) {
      run.create_entry(e, ref, p, fp);
    } else {
      ++rep.already_imported;
      const bool has_files = !zotero_entry_attachments(e).empty();
      auto f = run.journal.files.find(ref);
      const bool files_pending =
          has_files && (f == run.journal.files.end() || f->second != entry_files_key(e));
      const bool body_pending =
          items::note_kind_of(*e.item) == items::ZoteroRecordKind::Note && !run.journal.bodies.count(ref);
      auto syn = run.journal.synced.find(ref);
      const bool changed = syn == run.journal.synced.end() || syn->second.fingerprint != fp;
      // An entry with nothing pending and the same fingerprint is skipped without opening its
      // record, which keeps a repeated import cheap.
      if (files_pending || body_pending || changed) {
        const auto& ids = run.identities();
        auto at = ids.find(ref);
        if (at == ids.end()) {
          ++rep.files.entries_not_found;
        } else {
          std::string text;
          json record;
          try {
            text = platform::read_file(at->second);
            record = json::parse(text);
          } catch (...) {
            // Counted as unreadable in the report.
            ++rep.files.entries_unreadable;
            // null marks a record already counted as unreadable, so the tests below do not report
            // it a second time as a failure.
            record = nullptr;
          }
          if (record.is_object())
            run.existing_work(e, ref, at->second, record, text, p, fp, changed, files_pending, body_pending);
          else if (!record.is_null())
            run.fail(*e.item, Error("item.json 不是一个对象"), "Zotero 里的改动没同步进条目");
        }
      }
    }
    if (run.pending.size() > before) ++run.pending_entries;
    // Once 256 entries are reached, everything queued is committed at the end of the current
    // entry, so the lines of one entry are not split between two commits.
    if (run.pending_entries >= kCommitGroup) run.commit();
    ++done;
    if (progress && (done % 200 == 0 || done == rep.entries)) progress(done, rep.entries, false);
  }
  // Covers the last, partly filled group. It must come before snapshot_pass, which appends to the
  // journal directly: its files lines would otherwise precede the lines of the entries they belong
  // to.
  run.commit();
  if (!rep.stopped) run.snapshot_pass();

  // Finish: what was imported before and is gone from Zotero since.
  std::tie(rep.gone_deleted, rep.gone_trashed) = zotero_gone_count(run.db, run.plan, run.journal);
  fault("finish");
  try {
    journal_compact(journal_path(run.imports), run.journal.bad_lines);
  } catch (...) {
    // Compaction only shortens the journal; the next run tries again.
  }
  // Removing a file that is not there sets no error, so ec reports a real failure. The error ends
  // the run, because a marker left behind would make the next run treat this batch as interrupted.
  fs::remove(running_path(run.imports), ec);
  if (ec)
    throw Error(ec.message())
        .with(fmt::format("撤不掉导入进行中的标记 {}", running_path(run.imports).string()));
  // The batch list and undo read this line: a run that cannot write it
  // fails, rather than reporting a success that cannot be taken back.
  import_batches_append(run.imports, json{{"batch", run.batch},
                                          {"finished", items::now_rfc3339_text()},
                                          {"created", rep.created},
                                          {"stopped", rep.stopped.has_value()}});
  // Set at the very end, so a dry run reports null for the batch.
  rep.batch = run.batch;
  return rep;
}

}  // namespace varo::zotero
