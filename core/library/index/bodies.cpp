/*
 * Fills in two phases, creator initials and then full-text bodies, each in batches of at most
 * kBodyBatch rows. A round takes the writer lock, reads a batch of rows, releases the lock for the
 * slow parallel file reads, then takes it again to write. Since the index may change in that gap,
 * the build value and each row are checked again before anything is written. Progress lives in the
 * index itself: a cursor in meta for the initials, the remaining body_pending rows for the bodies.
 */
#include "core/library/index/bodies.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/items/front_matter.h"
#include "core/library/front_matter.h"
#include "core/library/index/batch_rows.h"
#include "core/library/index/scan.h"
#include "core/library/index/status.h"
#include "core/library/index/sync.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "core/library/text.h"
#include "core/records/record_file.h"
#include "libs/platform/clock.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"

namespace varo::library {
namespace {

std::mutex hook_mu;
// Callers hold hook_mu while they use the returned reference.
std::function<void(std::string_view)>& fill_hook() {
  static std::function<void(std::string_view)> value;
  return value;
}
// The hook is copied under the mutex and called outside it, so a hook that sets another hook does
// not deadlock.
void fault(std::string_view step) {
  std::function<void(std::string_view)> h;
  {
    std::lock_guard<std::mutex> g(hook_mu);
    h = fill_hook();
  }
  if (h) h(step);
}

// The writer lock, or a stand-in that always succeeds for an index that
// lives only in this process.
struct Writer {
  IndexHandle& h;
  platform::Clock& clock;
  std::optional<platform::FileLock> lock;
  bool take() {
    if (!h.lock_path) return true;
    lock = index_writer_lock(*h.lock_path, clock);
    return lock.has_value();
  }
  void release() { lock.reset(); }
};

// An index without a lock path is checked without a library id. Callers treat an empty result as
// busy, and otherwise compare the value before and after a batch's file reads.
std::optional<int64_t> built_of(IndexHandle& h) {
  std::optional<std::string> lib_id;
  if (h.lock_path) lib_id = h.library_id;
  return index_built_check(h.db, h.root, lib_id, &h.identity_seen);
}

// `IS` yields 0 or 1 even with NULL: one missing key gives 0, two missing keys compare equal and
// give 1.
bool initials_planned_now(Db& db) {
  return db.query_i64(
               "SELECT (SELECT value FROM meta WHERE key = ?1) IS (SELECT value FROM meta WHERE key = ?2)",
               {std::string("initials_rev3"), std::string("revision")})
             .value_or(0) != 0;
}

struct InitialsRow {
  ItemBatchRow row;
  std::vector<std::string> initials;
};

// Returns false when it stopped because the index was busy.
bool initials_backfill(IndexHandle& h, Writer& w) {
  Db& db = h.db;
  const fs::path docs = docs_dir_of(h.root);
  while (true) {
    if (!w.take()) return false;
    std::vector<InitialsRow> batch;
    int64_t cursor = 0;
    std::optional<int64_t> built;
    {
      Tx tx(db);
      auto c = meta_int_get(db, "initials_after3");
      // No cursor means there is no backfill to do. This return and the failing ones below can
      // leave the lock held; bodies_fill releases it after the call.
      if (!c) return true;
      cursor = *c;
      if (!initials_planned_now(db)) return false;
      Stmt st(db,
              "SELECT seq, rel, has_body, item_mtime_ns, item_size, item_placeholder FROM items "
              "WHERE seq > ?1 ORDER BY seq LIMIT ?2");
      st.bind(1, cursor).bind(2, static_cast<int64_t>(kBodyBatch));
      while (st.step()) batch.push_back(InitialsRow{item_batch_row_read(st), {}});
      if (batch.empty()) {
        // Nothing lies past the cursor: removing it marks the backfill as finished.
        Stmt(db, "DELETE FROM meta WHERE key = ?1").bind(1, "initials_after3").run();
        tx.commit();
        w.release();
        return true;
      }
      built = built_of(h);
      if (!built) return false;
    }
    w.release();
    parallel_for(batch.size(), [&](size_t k) {
      InitialsRow& r = batch[k];
      if (!r.row.has_item_record) return;
      const fs::path p = docs / r.row.rel;
      // With a body, `rel` names the body file, such as a/a.md, and the record's path is derived
      // from it. Without one, `rel` is the folder holding item.json.
      const fs::path record = r.row.has_body ? item_record_path_of_body(p) : p / "item.json";
      // An unreadable record gives no initials; the next sync reads it again.
      auto read = records::record_file_read(record);
      if (read.ok()) r.initials = creator_initials(read.record);
    });
    fault("initials_read");
    if (!w.take()) return false;
    Tx tx(db);
    // The lock was free during the reads, so the plan and the build must still be those the batch
    // was taken under.
    if (built_of(h) != built || !initials_planned_now(db)) return false;
    if (meta_int_get(db, "initials_after3") != cursor) {
      // Another process did this batch meanwhile: go on from its cursor.
      w.release();
      continue;
    }
    // Initials are stored only if the row still has the path and fingerprint it had when the batch
    // was taken; otherwise they may come from an older record.
    Stmt same(db,
              "SELECT 1 FROM items WHERE seq = ?1 AND rel = ?2 AND item_mtime_ns = ?3 AND item_size = ?4");
    Stmt ins(db, "INSERT OR IGNORE INTO item_creator_initials(seq, initial) VALUES (?1, ?2)");
    for (const auto& r : batch) {
      if (r.initials.empty()) continue;
      same.reset();
      same.bind(1, r.row.seq).bind(2, r.row.rel).bind(3, r.row.item_mtime_ns).bind(4, r.row.item_size);
      if (!same.step()) continue;
      for (const auto& i : r.initials) {
        ins.reset();
        ins.bind(1, r.row.seq).bind(2, i).run();
      }
    }
    // The cursor moves in the same transaction as the inserts, so a stop in between loses no
    // batch. It also passes rows that gave no initials.
    Stmt(db, "UPDATE meta SET value = ?1 WHERE key = ?2")
        .bind(1, batch.back().row.seq)
        .bind(2, "initials_after3")
        .run();
    tx.commit();
    w.release();
  }
}

// One pending body on its way from the index through the file read and back. Body carries text to
// write, Keep leaves the row pending, and Drop takes it off the pending list without touching
// items_fts.
struct BodyRow {
  int64_t seq;
  std::string rel, title;
  FileFingerprint fp;
  enum class Outcome { Body, Keep, Drop } outcome = Outcome::Drop;
  std::string body;
};

// Runs on parallel workers, each with its own row. The file must match the indexed fingerprint
// both before and after the read, so the text belongs to the version the index knows.
void body_read(const fs::path& docs, BodyRow& r) {
  const fs::path p = docs / r.rel;
  auto before = file_fingerprint(p);
  if (!before) {
    r.outcome = BodyRow::Outcome::Drop;
    return;
  }
  if (before->mtime_ns != r.fp.mtime_ns || before->size != r.fp.size) {
    r.outcome = BodyRow::Outcome::Keep;
    return;
  }
  std::string text;
  try {
    text = platform::read_file(p);
  } catch (...) {
    // An unreadable body is dropped from the text index, not from the library.
    r.outcome = BodyRow::Outcome::Drop;
    return;
  }
  if (!is_valid_utf8(text)) {
    r.outcome = BodyRow::Outcome::Drop;
    return;
  }
  // A write during the read could have mixed old and new text.
  auto after = file_fingerprint(p);
  if (!after || after->mtime_ns != r.fp.mtime_ns || after->size != r.fp.size) {
    r.outcome = BodyRow::Outcome::Keep;
    return;
  }
  r.body = items::front_matter_data(text).body;
  r.outcome = BodyRow::Outcome::Body;
}

}  // namespace

void set_bodies_fill_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard<std::mutex> g(hook_mu);
  fill_hook() = std::move(hook);
}

BodyFillResult bodies_fill(IndexHandle& h, const BodyProgress& progress, platform::Clock* clock_in) {
  platform::Clock& clock = clock_in ? *clock_in : platform::system_clock();
  Db& db = h.db;
  Writer w{h, clock, std::nullopt};
  BodyFillResult res;
  // A busy first phase does not stop the bodies, but the flag stays set in the result even if they
  // all go in.
  if (!initials_backfill(h, w)) res.busy = true;
  w.release();

  const int64_t pending = body_pending_count(db);
  if (pending == 0) {
    res.nothing_pending = true;
    return res;
  }

  const fs::path docs = docs_dir_of(h.root);
  // Below 0, so that a row with seq 0 would be taken too.
  int64_t cursor = -1;
  bool removed_any = false;
  bool bulk_on = false;
  while (true) {
    if (!w.take()) {
      res.busy = true;
      break;
    }
    const auto built = built_of(h);
    if (!built) {
      res.busy = true;
      break;
    }
    std::vector<BodyRow> batch;
    {
      Tx tx(db);
      // The join below never returns rows whose item is gone, so they would stay pending for good.
      db.exec("DELETE FROM body_pending WHERE seq NOT IN (SELECT seq FROM items)");
      Stmt st(db,
              "SELECT p.seq, i.rel, i.title, i.mtime_ns, i.size FROM body_pending p JOIN items i ON "
              "i.seq = p.seq WHERE p.seq > ?1 ORDER BY p.seq LIMIT ?2");
      st.bind(1, cursor).bind(2, static_cast<int64_t>(kBodyBatch));
      while (st.step()) {
        PendingBodyRow p = pending_body_row_read(st);
        batch.push_back(BodyRow{p.seq,
                                std::move(p.rel),
                                p.title.value_or(""),
                                {p.mtime_ns, p.size, false},
                                BodyRow::Outcome::Drop,
                                {}});
      }
      tx.commit();
    }
    if (batch.empty()) {
      auto [done, total] = body_progress_counts(db);
      // Another pass needs at least one removal in the last one, so files that merely stay changed
      // cannot keep the loop going.
      if (removed_any && done < total) {
        // Rows skipped in this pass may be writable now: one more pass.
        w.release();
        removed_any = false;
        cursor = -1;
        continue;
      }
      if (done == total) {
        Stmt(db, "DELETE FROM meta WHERE key = ?1").bind(1, "body_total").run();
        try {
          fts_finish(db);
          // Reached only when the finish did not throw; otherwise the flag stays on and the end of
          // the function restores the settings.
          bulk_on = false;
        } catch (const Error& e) {
          spdlog::warn("全文表收尾合并没做完（下次对账再设）：{}", e.alternate());
        }
      }
      // Rows still pending belong to files changed since the last sync: they
      // wait for it.
      w.release();
      break;
    }
    fts_tune(db, true);
    bulk_on = true;
    w.release();
    // Moves on whatever becomes of the batch, so a row left pending is not met again in this pass.
    cursor = batch.back().seq;

    parallel_for(batch.size(), [&](size_t k) { body_read(docs, batch[k]); });
    fault("bodies_read");

    if (!w.take()) {
      res.busy = true;
      break;
    }
    Tx tx(db);
    // The break destroys `tx` first, which rolls it back, while `w` still holds the lock.
    if (built_of(h) != built) {
      // Rebuilt meanwhile: the batch's rows mean something else now.
      res.busy = true;
      break;
    }
    // Finds the row only if it is still pending under the same path.
    Stmt cur(
        db,
        "SELECT i.mtime_ns, i.size FROM body_pending p JOIN items i ON i.seq = p.seq WHERE p.seq = ?1 AND "
        "i.rel = ?2");
    Stmt del_pending(db, "DELETE FROM body_pending WHERE seq = ?1");
    Stmt del_fts(db, "DELETE FROM items_fts WHERE rowid = ?1");
    Stmt ins_fts(db, "INSERT INTO items_fts(rowid, title, body) VALUES (?1, ?2, ?3)");
    for (const auto& r : batch) {
      cur.reset();
      cur.bind(1, r.seq).bind(2, r.rel);
      if (!cur.step()) continue;
      const FileFingerprint now{cur.i64(0), cur.i64(1), false};
      if (r.outcome == BodyRow::Outcome::Keep) continue;
      if (r.outcome == BodyRow::Outcome::Body) {
        // A sync during the read may have recorded a newer file, for which this text is stale. The
        // row stays pending.
        if (now.mtime_ns != r.fp.mtime_ns || now.size != r.fp.size) continue;
        // The rowid may already have an entry, such as one with the title alone, so it is deleted
        // and written again with title and body.
        del_fts.reset();
        del_fts.bind(1, r.seq).run();
        ins_fts.reset();
        ins_fts.bind(1, r.seq).bind(2, search_form(r.title)).bind(3, search_form(r.body)).run();
      }
      // Drop arrives here as well. The removal commits together with the new text, so a row never
      // leaves the list without it.
      del_pending.reset();
      del_pending.bind(1, r.seq).run();
      removed_any = true;
    }
    tx.commit();
    std::tie(res.done, res.total) = body_progress_counts(db);
    // The callback runs with the writer lock still held, so a slow one keeps other writers
    // waiting.
    if (progress) progress(res.done, res.total);
    w.release();
  }
  if (bulk_on) {
    // Stopped before the closing merge: the tables go back to their normal settings.
    try {
      fts_tune(db, false);
    } catch (...) {
      // The settings go back on the next open as well.
    }
  }
  return res;
}

}  // namespace varo::library
