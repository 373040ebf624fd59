// The partial-output ledger "outputs.jsonl": results that only partly
// succeeded (some recognised pages failed), so that a later complete run of
// the same unchanged input tidies the unedited partial copies away and takes
// back the first one's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tasks/batch_ledger.h"

namespace varo {
struct Placement;
namespace library {
class LibraryWriteHandle;
}

struct PartialLedger {
  struct Pending {
    std::string output;
    std::string output_sha;
    uint64_t output_size = 0;
  };
  std::string scope;
  std::string params;
  std::optional<std::filesystem::path> ledger_path;
  std::map<SourceStamp, std::vector<Pending>> pending;
  std::string verb;  // "识别" or "转录"
  std::shared_ptr<library::LibraryWriteHandle> library;
};

// Where the ledger lives and what it covers for a placement: the library's
// ".varo/outputs.jsonl", or "outputs/<digest>.jsonl" under the data root for
// an output folder; none for output-file and beside modes. Never fails.
PartialLedger partial_ledger_open(const Placement& placement, const std::string& params,
                                  const std::string& verb);
// The same over an explicit file and scope (none: no ledger).
PartialLedger partial_ledger_open_at(const std::optional<std::filesystem::path>& ledger_path,
                                     const std::string& scope, const std::string& params,
                                     const std::string& verb);

// Appends one line; a failure is reported through `err` and otherwise ignored.
void partial_ledger_append(const PartialLedger& ledger, const SourceStamp& stamp, const std::string& status,
                           const std::filesystem::path& output,
                           const std::function<void(const std::string&)>& err);

// After a result of `input` was written to `output`: records a partial
// result, or settles the earlier partial copies of a complete one. Returns
// the output to report (the new one, or the earlier name it took back).
std::filesystem::path partial_settle(PartialLedger& ledger, const std::optional<std::filesystem::path>& input,
                                     const std::optional<SourceStamp>& start,
                                     const std::filesystem::path& output, bool partial,
                                     const std::function<void(const std::string&)>& err);

std::string path_abs_text(const std::filesystem::path& path);
std::optional<std::string> output_sha256_hex(const std::filesystem::path& path);
std::string hex_byte(uint8_t byte);
// The first 8 bytes of the text's SHA-256 as 16 lower-case hex digits.
std::string digest_hex(std::string_view text);

}  // namespace varo
