/*
 * Rewrites paths that lie under moved folders, in the window's state and in the pending records on
 * disk. The overloads for strings, picked documents, make jobs and AI runs all end in the fs::path
 * one, which asks pending::path_follow_moves for the new place. The records on disk are rewritten
 * by the pending functions that tidy_pending_follow calls. tidy_repath_pending comes before that
 * at a library load: it looks for a recorded document that is gone, and only then asks for the
 * moves.
 */
#include "desktop/shell/tidy_follow.h"

#include "desktop/cli/run_error.h"
#include "desktop/feeder/queue_list.h"
#include "libs/platform/files.h"

namespace fs = std::filesystem;

namespace varo_desktop::shell {

std::vector<pending::Move> tidy_move_pairs(const std::vector<records::MoveLine>& moves) {
  std::vector<pending::Move> out;
  out.reserve(moves.size());
  for (const auto& m : moves) out.emplace_back(m.from, m.to);
  return out;
}

// False means the path was left as it was, so callers can add the result straight to a count.
bool tidy_follow(fs::path& path, const std::vector<pending::Move>& moves) {
  if (path.empty()) return false;
  auto moved = pending::path_follow_moves(path, moves);
  if (!moved) return false;
  path = *moved;
  return true;
}

bool tidy_follow(std::string& path, const std::vector<pending::Move>& moves) {
  fs::path p = path;
  if (!tidy_follow(p, moves)) return false;
  path = p.string();
  return true;
}

size_t tidy_follow(std::vector<view::DocRef>& refs, const std::vector<pending::Move>& moves) {
  size_t n = 0;
  for (auto& r : refs) {
    n += tidy_follow(r.path, moves);
    if (r.body) n += tidy_follow(*r.body, moves);
  }
  return n;
}

size_t tidy_follow(make::MakeRecord& record, const std::vector<pending::Move>& moves) {
  size_t n = 0;
  for (auto& m : record.materials) n += tidy_follow(m.first, moves);
  for (auto& r : record.removing) n += tidy_follow(r, moves);
  return n;
}

// Map keys cannot be changed in place, so the runs are moved into a new map. The count covers keys
// alone: a run whose key, body and output all move adds 1, not 3.
size_t tidy_follow(std::map<std::string, AiRunState>& runs, const std::vector<pending::Move>& moves) {
  size_t n = 0;
  std::map<std::string, AiRunState> out;
  for (auto& [doc, run] : runs) {
    std::string key = doc;
    n += tidy_follow(key, moves);
    tidy_follow(run.ticket.body, moves);
    if (run.ticket.output) tidy_follow(*run.ticket.output, moves);
    // If two runs end up under one key, the later one in the old key order stays.
    out.insert_or_assign(std::move(key), std::move(run));
  }
  runs = std::move(out);
  return n;
}

PendingFollowed tidy_pending_follow(const fs::path& data_root, const fs::path& library,
                                    const std::vector<pending::Move>& moves) {
  PendingFollowed out;
  // Set before the early return, and not part of PendingFollowed's comparison.
  out.moves = moves;
  if (moves.empty()) return out;
  auto make = pending::pending_paths_follow_moves(data_root, library, moves);
  // The two records are handled apart: a failure here becomes a problem line and the AI tickets
  // are still tried.
  if (auto* n = std::get_if<size_t>(&make))
    out.make = *n;
  else
    out.problems.push_back("整理后加工的取回凭据没跟上新路径：" + std::get<std::string>(make));
  auto ai = pending::ai_paths_follow_moves(data_root, library, moves);
  if (auto* n = std::get_if<size_t>(&ai))
    out.ai = *n;
  else
    out.problems.push_back("整理后 AI 结果的取回凭据没跟上新路径：" + std::get<std::string>(ai));
  return out;
}

namespace {

// Compares whole components of the text, so /lib does not contain /library/x. Links and `..` are
// not resolved.
bool inside(const fs::path& p, const fs::path& library) {
  auto pi = p.begin();
  for (auto li = library.begin(); li != library.end(); ++li, ++pi) {
    if (li->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *li) return false;
  }
  return true;
}

// A document a pending record names that the tidy took away.
bool gone_from(const std::string& doc, const fs::path& library) {
  if (doc.empty()) return false;
  const fs::path p = doc;
  std::error_code ec;
  return p.is_absolute() && inside(p, library) && !fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

PendingFollowed tidy_repath_pending(const std::optional<fs::path>& data_root, const fs::path& library,
                                    const TidyMovesAsk& ask) {
  PendingFollowed out;
  if (!data_root) return out;
  bool stale = false;
  for (const auto& p : pending::pending_read(*data_root, library)) {
    for (const auto& d : p.docs) stale = stale || gone_from(d, library);
    if (p.topic)
      for (const auto& r : p.topic->remove) stale = stale || gone_from(r, library);
  }
  // One missing document is enough, so the AI tickets are read only when the make records showed
  // none.
  if (!stale) {
    const fs::path ai = pending::ticket_file(*data_root, library, "ai-pending");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(ai, ec))) {
      try {
        for (const auto& t : pending::ai_pending_list_from_json(platform::read_file(ai)))
          stale = stale || gone_from(t.body, library);
      } catch (const std::exception&) {
        // an unreadable ticket file has its own diagnostics where it is read
      }
    }
  }
  if (!stale || !feeder::tidy_record_present(library)) return out;
  auto moves = ask(library);
  if (!moves.ok()) {
    out.problems.push_back("没问到整理挪过的路径：" + cli::run_error_detail(moves.error()));
    return out;
  }
  return tidy_pending_follow(*data_root, library, moves.value());
}

}  // namespace varo_desktop::shell
