/*
 * Builds the command lines for checking, importing and undoing a Zotero library, runs them through
 * the cli helpers and turns their JSON output into typed results. The argument builders and result
 * readers start no process; the two *_work functions join them. While such a run goes on, its
 * events fill a slot or progress record under a mutex for the caller to read, and the result lines
 * are parsed after it has ended. Output that lacks a required field comes back as a shape error.
 */
#include "desktop/upkeep/zotero.h"

#include <nlohmann/json.hpp>

#include "desktop/cli/live.h"

namespace varo_desktop::upkeep {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A missing or null field counts as 0, but a value of the wrong kind is an error: 5 is taken,
// while -1, 5.0 and "5" throw, and the callers turn that into a shape error.
uint64_t u64(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return 0;
  if (!it->is_number_unsigned()) throw std::runtime_error(std::string(key) + " 不是非负整数");
  return it->get<uint64_t>();
}

ZoteroCounts counts_read(const json& c) { return records::counts_from_value(c); }

}  // namespace

// Copies and empties the slot under one lock, so counts are handed out once; a second call gives
// none until another event fills it.
std::optional<ZoteroCounts> CountsSlot::take() {
  std::lock_guard lock(mu);
  auto c = counts;
  counts.reset();
  return c;
}

std::vector<std::string> zotero_check_args(const fs::path& library,
                                           const std::optional<fs::path>& data_folder) {
  std::vector<std::string> a{"import", "zotero", "--detect"};
  if (data_folder) a.push_back(data_folder->string());
  a.insert(a.end(), {"--into", library.string(), "--progress", "ndjson"});
  return a;
}

CheckOutcome zotero_check_read(const std::vector<std::string>& results) {
  CheckOutcome o;
  if (results.size() != 1) {
    o.error = cli::RunError::shape("检查没有给出恰好一行结果");
    return o;
  }
  // With exceptions off, text that is not JSON gives a discarded value, which fails the is_object
  // test below.
  auto j = json::parse(results[0], nullptr, false);
  if (!j.is_object() || !j.contains("found") || !j["found"].is_boolean()) {
    o.error = cli::RunError::shape("检查结果缺 found");
    return o;
  }
  if (!j["found"].get<bool>()) {
    o.kind = CheckOutcome::Kind::NotFound;
    return o;
  }
  try {
    ZoteroFound f;
    if (!j.contains("data_dir") || !j["data_dir"].is_string()) throw std::runtime_error("缺 data_dir");
    f.data_dir = j["data_dir"];
    // linked_base, running and fits are optional: absent or of another type, they keep their
    // defaults, whereas a missing data_dir or counts fails the check.
    if (auto l = j.find("linked_base"); l != j.end() && l->is_string()) f.linked_base = l->get<std::string>();
    if (auto r = j.find("running"); r != j.end() && r->is_boolean()) f.running = r->get<bool>();
    if (!j.contains("counts")) throw std::runtime_error("缺 counts");
    f.counts = counts_read(j["counts"]);
    f.attachment_bytes = u64(j, "attachment_bytes");
    f.attachments_not_downloaded = u64(j, "attachments_not_downloaded");
    f.already_imported = u64(j, "already_imported");
    f.free_bytes = u64(j, "free_bytes");
    if (auto fit = j.find("fits"); fit != j.end() && fit->is_boolean()) f.fits = fit->get<bool>();
    // Set after the reads that can throw, so a half-read result leaves no found data beside the
    // error.
    o.kind = CheckOutcome::Kind::Found;
    o.found = std::move(f);
  } catch (const std::exception& e) {
    o.error = cli::RunError::shape(e.what());
  }
  return o;
}

CheckOutcome zotero_check_work(const fs::path& library, const std::optional<fs::path>& data_folder,
                               const cli::CancelHandle& token, CountsSlot& slot,
                               const std::optional<fs::path>& program) {
  cli::EventRun run;
  run.collection.on_event = [&](const std::string& type, const std::string& event) {
    if (type != "counts") return;
    auto j = json::parse(event, nullptr, false);
    try {
      if (j.contains("counts")) {
        // Read before the lock is taken, so a caller in take() waits for the assignment alone.
        auto c = counts_read(j["counts"]);
        std::lock_guard lock(slot.mu);
        slot.counts = c;
      }
    } catch (const std::exception&) {
      // A counts line that does not read is only an early hint; the result decides.
    }
  };
  auto r = cli::cli_run_events(zotero_check_args(library, data_folder), 60, token, run, program);
  CheckOutcome o;
  if (!r.ok())
    o.error = r.error();
  else
    o = zotero_check_read(r.value());
  // Raised after a failed run as well as a good one, and not before the result has been read.
  slot.done.store(true);
  return o;
}

std::vector<std::string> migrate_run_args(const fs::path& data_folder, const fs::path& library,
                                          const std::optional<fs::path>& linked_base) {
  std::vector<std::string> a{"import",         "zotero",     data_folder.string(),
                             library.string(), "--progress", "ndjson"};
  if (linked_base) a.insert(a.end(), {"--linked-base", linked_base->string()});
  return a;
}

cli::Result<MigrateReport> migrate_report_read(const std::vector<std::string>& results) {
  if (results.empty()) return cli::RunError::shape("搬家没有给出结果");
  // The last line is taken as the report and earlier ones are ignored, where the check insists on
  // exactly one.
  auto j = json::parse(results.back(), nullptr, false);
  if (!j.is_object() || !j.contains("batch") || !j["batch"].is_string())
    return cli::RunError::shape("搬家结果缺 batch");
  MigrateReport r;
  r.batch = j["batch"];
  try {
    r.created = u64(j, "created");
    r.already_imported = u64(j, "already_imported");
    r.entries = u64(j, "entries");
  } catch (const std::exception& e) {
    return cli::RunError::shape(e.what());
  }
  // A missing `failed` gives an empty list. Its items are kept as JSON text, so a string item is
  // stored with its quotes.
  if (auto f = j.find("failed"); f != j.end() && f->is_array())
    for (const auto& x : *f) r.failed.push_back(x.dump());
  return r;
}

cli::Result<MigrateReport> migrate_run_work(const fs::path& data_folder, const fs::path& library,
                                            const std::optional<fs::path>& linked_base,
                                            const cli::CancelHandle& token, MigrateProgress& progress,
                                            const std::optional<fs::path>& program) {
  cli::EventRun run;
  run.collection.on_event = [&](const std::string& type, const std::string& event) {
    if (type != "progress") return;
    auto j = json::parse(event, nullptr, false);
    auto d = j.find("done"), t = j.find("total");
    if (d == j.end() || t == j.end() || !d->is_number_unsigned() || !t->is_number_unsigned()) return;
    // The three fields change under one lock, so a reader holding it cannot pair a new done with
    // an old total.
    std::lock_guard lock(progress.mu);
    progress.done = d->get<uint64_t>();
    progress.total = t->get<uint64_t>();
    progress.stage = j.value("stage", "");
  };
  auto r =
      cli::cli_run_events(migrate_run_args(data_folder, library, linked_base), 86400, token, run, program);
  if (!r.ok()) return std::move(r.error());
  return migrate_report_read(r.value());
}

cli::Result<std::vector<ImportBatch>> undo_list(const fs::path& library,
                                                const std::optional<fs::path>& program) {
  // The token is made for this call and not handed out, so the caller has no way to cancel the
  // listing.
  auto r = cli::cli_json_text({"import", "zotero-undo", library.string(), "--list", "--json"}, 60,
                              cli::new_token(), program);
  if (!r.ok()) return std::move(r.error());
  auto j = json::parse(r.value(), nullptr, false);
  if (!j.is_object() || !j.contains("batches") || !j["batches"].is_array())
    return cli::RunError::shape("没有 batches");
  std::vector<ImportBatch> out;
  for (const auto& b : j["batches"]) {
    // One malformed batch fails the whole list, so the caller does not get a list with gaps.
    if (!b.is_object() || !b.contains("batch") || !b["batch"].is_string())
      return cli::RunError::shape("批次缺 batch");
    ImportBatch x;
    x.batch = b["batch"];
    try {
      x.created = u64(b, "created");
      x.undone = u64(b, "undone");
    } catch (const std::exception& e) {
      return cli::RunError::shape(e.what());
    }
    out.push_back(std::move(x));
  }
  return out;
}

// `confirm` adds -y and changes nothing else, so both forms name the same library and batch.
std::vector<std::string> undo_args(const fs::path& library, const std::string& batch, bool confirm) {
  std::vector<std::string> a{"import", "zotero-undo", library.string(), "--batch", batch, "--json"};
  if (confirm) a.push_back("-y");
  return a;
}

cli::Result<std::string> undo_run(const fs::path& library, const std::string& batch, bool confirm,
                                  const cli::CancelHandle& token, const std::optional<fs::path>& program) {
  return cli::cli_json_text(undo_args(library, batch, confirm), 86400, token, program);
}

}  // namespace varo_desktop::upkeep
