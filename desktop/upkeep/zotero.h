// Moving a Zotero library in: the check (is there a Zotero library, what
// would come in, does it fit), the migration run with its progress, and
// the undo of an import batch. The command bodies the migration page runs;
// the early counts line reaches the page before the check ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/records/answers.h"

namespace varo_desktop::upkeep {

using ZoteroCounts = records::ZoteroCounts;
struct ZoteroFound {
  std::string data_dir;
  std::optional<std::string> linked_base;
  bool running = false;
  ZoteroCounts counts;
  uint64_t attachment_bytes = 0, attachments_not_downloaded = 0, already_imported = 0, free_bytes = 0;
  bool fits = true;
};
struct CheckOutcome {
  enum class Kind : uint8_t { Found, NotFound, Error };
  Kind kind = Kind::Error;
  ZoteroFound found;
  std::optional<cli::RunError> error;
};
// The newest counts line, taken by the page's relay.
struct CountsSlot {
  std::mutex mu;
  std::optional<ZoteroCounts> counts;
  std::atomic<bool> done{false};
  std::optional<ZoteroCounts> take();
};

std::vector<std::string> zotero_check_args(const std::filesystem::path& library,
                                           const std::optional<std::filesystem::path>& data_folder);
// The check's outcome from its result lines (JSON texts).
CheckOutcome zotero_check_read(const std::vector<std::string>& results);
CheckOutcome zotero_check_work(const std::filesystem::path& library,
                               const std::optional<std::filesystem::path>& data_folder,
                               const cli::CancelHandle& token, CountsSlot& slot,
                               const std::optional<std::filesystem::path>& program = {});

// ---- the migration run ----

struct MigrateProgress {
  std::mutex mu;
  uint64_t done = 0, total = 0;
  std::string stage;  // empty: no progress yet
};
struct MigrateReport {
  std::string batch;
  uint64_t created = 0, already_imported = 0, entries = 0;
  std::vector<std::string> failed;  // JSON texts
};
std::vector<std::string> migrate_run_args(const std::filesystem::path& data_folder,
                                          const std::filesystem::path& library,
                                          const std::optional<std::filesystem::path>& linked_base);
cli::Result<MigrateReport> migrate_report_read(const std::vector<std::string>& results);
cli::Result<MigrateReport> migrate_run_work(const std::filesystem::path& data_folder,
                                            const std::filesystem::path& library,
                                            const std::optional<std::filesystem::path>& linked_base,
                                            const cli::CancelHandle& token, MigrateProgress& progress,
                                            const std::optional<std::filesystem::path>& program = {});

// ---- undo ----

struct ImportBatch {
  std::string batch;
  uint64_t created = 0, undone = 0;
};
cli::Result<std::vector<ImportBatch>> undo_list(const std::filesystem::path& library,
                                                const std::optional<std::filesystem::path>& program = {});
// Without `confirm` varo only counts what the undo would move to the
// recycle bin and what it would keep (the inventory the user confirms).
std::vector<std::string> undo_args(const std::filesystem::path& library, const std::string& batch,
                                   bool confirm);
// The undo's answer (JSON text) on success.
cli::Result<std::string> undo_run(const std::filesystem::path& library, const std::string& batch,
                                  bool confirm, const cli::CancelHandle& token,
                                  const std::optional<std::filesystem::path>& program = {});

}  // namespace varo_desktop::upkeep
