// Where earlier runs landed each source in the library, taken from the batch
// progress ledger before conversions start, so that an unedited library copy
// is updated in place instead of landing the same document twice.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varo {

class BatchLedger;
struct Placement;

struct EarlierCopy {
  std::filesystem::path body;
  std::optional<std::string> item_key;
};

// Records the body an earlier run landed `source` at (keyed by
// `placement_source_key`), replacing an older entry.
void earlier_copy_register(const std::filesystem::path& source, EarlierCopy copy);
std::optional<EarlierCopy> earlier_copy_of(const std::filesystem::path& source);

// In library mode, registers the last "done" output the ledger holds for
// each input still to do, whatever became of that output since.
void ledger_prior_register(const Placement& p, const BatchLedger& ledger,
                           const std::vector<std::filesystem::path>& todo);

void earlier_copies_reset_for_tests();

}  // namespace varo
