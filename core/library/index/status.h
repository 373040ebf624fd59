// How far an index is from its library, and the guards every reader runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/library/index/schema.h"

namespace varo::library {

struct IndexStatus {
  std::string state;  // ready, building, stale, temporary
  uint64_t done = 0, total = 0;
  std::optional<int64_t> scanned_at;
  std::optional<std::string> problem;
  uint64_t body_done = 0, body_total = 0;
};

// Refuses an index built for the library at another place.
void index_root_guard(IndexHandle& h);
IndexStatus index_status(IndexHandle& h);
// Rows still waiting for their body, of items that still exist.
int64_t body_pending_count(Db& db);
std::pair<uint64_t, uint64_t> body_progress_counts(Db& db);
std::pair<uint64_t, uint64_t> body_progress(Db& db);
bool initials_ready(Db& db);
std::optional<int64_t> initials_cursor_read(Db& db);

// Plumbing of the listing, the search and the body loader: statements whose
// parameter count must match what is bound.
void sql_exec_one(Db& db, std::string_view sql, const SqlValue& param);
void sql_exec_params(Db& db, std::string_view sql, const std::vector<SqlValue>& params);
std::vector<std::pair<std::optional<std::string>, int64_t>> sql_rows_key_count(
    Db& db, std::string_view sql, const std::vector<SqlValue>& params);

}  // namespace varo::library
