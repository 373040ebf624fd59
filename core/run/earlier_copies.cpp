/*
 * Keeps a process-wide map from a source's placement key to the copy an earlier run landed,
 * guarded by one mutex. The ledger's entries are added through the same lookup and register calls
 * as any other.
 */
#include "core/run/earlier_copies.h"

#include <map>
#include <mutex>

#include "core/run/placement.h"
#include "core/tasks/batch_ledger.h"

namespace varo {
namespace fs = std::filesystem;

namespace {
std::mutex g_mu;
std::map<fs::path, EarlierCopy>& table() {
  static std::map<fs::path, EarlierCopy> t;
  return t;
}
}  // namespace

void earlier_copy_register(const fs::path& source, EarlierCopy copy) {
  fs::path key = placement_source_key(source);
  // A source without a key is dropped silently.
  if (key.empty()) return;
  std::lock_guard lk(g_mu);
  table()[key] = std::move(copy);
}

std::optional<EarlierCopy> earlier_copy_of(const fs::path& source) {
  fs::path key = placement_source_key(source);
  std::lock_guard lk(g_mu);
  auto it = table().find(key);
  if (it == table().end()) return std::nullopt;
  return it->second;
}

void ledger_prior_register(const Placement& p, const BatchLedger& ledger, const std::vector<fs::path>& todo) {
  if (!placement_library(p)) return;
  // Don't hold g_mu around this loop: both calls below lock it themselves, and std::mutex is not
  // recursive.
  for (const auto& input : todo) {
    auto prior = ledger.prior_output(input);
    if (!prior || prior->first.empty()) continue;
    // A body a dead run landed after the ledger's line is newer than it.
    if (earlier_copy_of(input)) continue;
    earlier_copy_register(input, EarlierCopy{fs::path(prior->first), prior->second});
  }
}

void earlier_copies_reset_for_tests() {
  std::lock_guard lk(g_mu);
  table().clear();
}

}  // namespace varo
