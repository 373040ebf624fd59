// How far an index is from its library, and the guards every reader runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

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
std::pair<uint64_t, uint64_t> body_progress_counts(Db& db);
std::pair<uint64_t, uint64_t> body_progress(Db& db);
bool initials_ready(Db& db);

}  // namespace varo::library
