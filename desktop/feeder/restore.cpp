/*
 * Reads the saved queue back and turns it into live entries, checking which of the files still
 * exist. `queue_restore` loads the list, lets `follow_tidy` rewrite the paths a tidy changed, and
 * only then builds and checks the entries. The two query functions ask the varo program through
 * the cli layer; the moves reach `queue_restore` through a callback, not a direct call.
 * `RestoreSlot::put` hands a finished value to whoever waits on the slot.
 */
#include "desktop/feeder/restore.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"
#include "desktop/records/answers.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace varo_desktop::feeder {

void RestoreSlot::put(RestoreValue v) {
  {
    std::lock_guard lk(mu);
    value = std::move(v);
  }
  // Notified after the lock is dropped, so a woken waiter does not run straight into `mu` still
  // held here.
  cv.notify_all();
}

cli::Result<std::vector<PathMove>> tidy_moves_query(const fs::path& program, const fs::path& library,
                                                    const cli::CancelHandle& token) {
  std::vector<PathMove> moves;
  // One unreadable move line fails the whole query below, so no path is remapped from a partial
  // list.
  std::optional<std::string> unreadable;
  cli::EventRun run;
  run.collection.on_event = [&](const std::string& type, const std::string& line) {
    if (type != "move") return;
    try {
      auto m = records::move_line_read(json::parse(line));
      moves.emplace_back(m.from, m.to);
    } catch (const std::exception& e) {
      unreadable = e.what();
    }
  };
  auto r = cli::cli_event_run(program, {"library", "tidy", library.string(), "--moves", "--json"}, 120, token,
                              run);
  if (!r.ok()) return r.error();
  if (r.value().size() != 1) return cli::RunError::shape("整理没有给出恰好一行结果");
  if (unreadable) return cli::RunError::shape(*unreadable);
  return moves;
}

std::optional<std::string> library_id_query(const fs::path& program, const fs::path& folder,
                                            const cli::CancelHandle& token) {
  auto r = cli::cli_answer_run(program, {"config", "paths", "--json"}, 30, token);
  if (!r.ok()) return std::nullopt;
  // With exceptions off, broken JSON parses to a discarded value, which is not an object and so
  // ends as nullopt on the next line.
  json v = json::parse(r.value().json, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  auto vault = v.find("vault");
  auto id = v.find("library_id");
  if (vault == v.end() || !vault->is_string() || id == v.end() || !id->is_string()) return std::nullopt;
  if (!paths_same(vault->get<std::string>(), folder)) return std::nullopt;
  return id->get<std::string>();
}

namespace {

// Mapping the folder onto itself makes this the same path test that the remapping uses.
bool inside(const fs::path& p, const fs::path& folder) {
  return tidy_remap_path(p, {{folder, folder}}).has_value();
}

bool web_or_id(const QueueEntry& e) {
  return e.kind == EntryKind::Identifier || e.path.rfind("http://", 0) == 0 ||
         e.path.rfind("https://", 0) == 0;
}

// Follows the tidy's moves when the first saved path inside the library
// that is gone may have been moved by it.
void follow_tidy(std::vector<records::SavedEntry>& items, const LibraryPlace& place,
                 const TidyMovesQuery& tidy, const DiagSink& diag) {
  std::optional<fs::path> missing;
  for (const auto& s : items) {
    std::vector<fs::path> paths;
    if (s.state.tag == records::SavedState::Tag::Partial) paths.push_back(s.state.output);
    if (s.into) paths.push_back(place.folders_base / *s.into);
    paths.push_back(s.path);
    if (s.land_in) paths.push_back(*s.land_in);
    for (const auto& p : paths) {
      if (!inside(p, place.folder)) continue;
      std::error_code ec;
      auto st = fs::status(p, ec);
      // `exists` is also false for a status that could not be read, so without this check a
      // permission error would look like a missing file.
      if (ec && ec != std::errc::no_such_file_or_directory) continue;  // a failed check is not an answer
      if (fs::exists(st)) continue;
      missing = p;
      break;
    }
    if (missing) break;
  }
  // The question to the program comes last, after a missing path, the tidy's own record and a set
  // callback have all been confirmed.
  if (!missing || !tidy_record_present(place.folder) || !tidy) return;
  auto moves = tidy(place.folder);
  if (!moves.ok()) {
    diag("没问到整理挪过的路径：" + cli::run_error_detail(moves.error()));
    return;
  }
  if (moves.value().empty()) return;
  const auto& m = moves.value();
  // One missing path decides whether to ask, but the answer is applied to every item. `into` is
  // relative to `folders_base`, so it has its own remap.
  for (auto& s : items) {
    if (s.into)
      if (auto n = tidy_remap_into(*s.into, place.folders_base, m)) s.into = *n;
    if (auto n = tidy_remap_path(s.path, m)) s.path = *n;
    if (s.land_in)
      if (auto n = tidy_remap_path(*s.land_in, m)) s.land_in = *n;
    if (s.state.tag == records::SavedState::Tag::Partial)
      if (auto n = tidy_remap_path(s.state.output, m)) s.state.output = *n;
  }
}

}  // namespace

RestoreValue queue_restore(const fs::path& data_root, const LibraryPlace& place, const TidyMovesQuery& tidy,
                           const DiagSink& diag) {
  RestoreValue out;
  out.place = place;
  auto load = queue_list_load(data_root, place, diag);
  if (!load) {
    out.state = RestoreValue::State::NoList;
    return out;
  }
  // Must run before the loop below: the entries are built from these paths, and a moved file would
  // otherwise be marked as gone.
  follow_tidy(load->items, place, tidy, diag);
  out.state = RestoreValue::State::List;
  out.list = load->list;
  for (const auto& s : load->items) {
    QueueEntry e = restored_entry(s);
    if (!web_or_id(e)) {
      std::error_code ec;
      auto st = fs::status(e.path, ec);
      bool gone = (!ec || ec == std::errc::no_such_file_or_directory) && !fs::exists(st);
      if (gone) {
        // Clears whatever the saved state carried before marking the failure. The entry still goes
        // into the list, so no saved item is dropped.
        e.state = {};
        e.state.tag = EntryState::Tag::Failed;
        e.state.reason = "not_found";
      }
    }
    out.entries.push_back(std::move(e));
  }
  return out;
}

}  // namespace varo_desktop::feeder
