// The batch progress ledger: ".varo-batch.jsonl" in a batch's output folder,
// one line per finished input, so that a rerun skips what is already done;
// ".varo-batch.lock" keeps two batches out of one folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo {

struct SourceStamp {
  std::string path;
  uint64_t size = 0;
  int64_t mtime = 0;
  uint32_t mtime_nanos = 0;
  uint64_t fp = 0;
  auto operator<=>(const SourceStamp&) const = default;
};

// The ledger's file name, in a batch's output folder and in a library's documents folder, and the
// name of the lock beside it that keeps two batches out of one folder.
inline constexpr const char* kBatchLedgerName = ".varo-batch.jsonl";
inline constexpr const char* kBatchLockName = ".varo-batch.lock";

// FNV-1a over `bytes`, from `state` (kFnv1aBasis to start).
inline constexpr uint64_t kFnv1aBasis = 0xcbf29ce484222325ULL;
uint64_t fnv1a_update(uint64_t state, std::string_view bytes);
std::optional<SourceStamp> source_stamp(const std::filesystem::path& path);

// The output a ledger line names ("" on the line of an input that gave none); none for a line the
// ledger's own reader refuses (one cut short by a crash, or no record).
std::optional<std::string> ledger_line_output(std::string_view line);

// Another batch holds the folder.
struct DirBusy {
  std::filesystem::path folder;
  std::string os_text;
  std::string message() const;
  const char* code() const { return "dir_busy"; }
};

class BatchLedger {
 public:
  struct Done {
    std::string output;
    uint64_t output_size = 0;
    std::optional<std::string> images_dir;
    uint32_t image_count = 0;
  };
  // The stamp taken when work on an input starts.
  using Start = std::pair<std::filesystem::path, SourceStamp>;

  // An off ledger: every operation is a no-op or "nothing".
  BatchLedger();
  ~BatchLedger();
  BatchLedger(BatchLedger&&) noexcept;
  BatchLedger& operator=(BatchLedger&&) noexcept;

  // Without `on_wait`, a folder another batch holds fails with `DirBusy`;
  // with it, `on_wait` is told once and the open waits for the other batch.
  // With `inputs`, the stamps those inputs are looked up by are taken once,
  // side by side, and a long ledger is read in full only for the lines about
  // them; a lookup of another input reads every line first.
  static BatchLedger open(const std::filesystem::path& folder, const std::string& params,
                          const std::function<void()>& on_wait = {},
                          const std::vector<std::filesystem::path>* inputs = nullptr);
  static BatchLedger open_optional(const std::optional<std::filesystem::path>& folder,
                                   const std::string& params, const std::function<void()>& on_wait = {},
                                   const std::vector<std::filesystem::path>* inputs = nullptr);

  // A view of the same open ledger under other parameters, for a group
  // whose inputs are recorded under different signatures; it shares this
  // ledger's lock and must not outlive it. Off when this one is off. It
  // serves the same inputs as this one.
  BatchLedger sibling(const std::string& params) const;

  bool on() const;
  bool same_kind() const;
  bool maps_empty() const;
  std::optional<Start> stamp(const std::filesystem::path& input) const;
  // Without an `item_id`, the item key of the output's landing (if any).
  void record_done(const std::optional<Start>& start, const std::filesystem::path& output,
                   const std::optional<std::filesystem::path>& images_dir = std::nullopt,
                   uint32_t image_count = 0, const std::optional<std::string>& item_id = std::nullopt);
  void record_no_output(const std::optional<Start>& start, const std::string& reason);
  std::optional<std::filesystem::path> lookup_done(const std::filesystem::path& input) const;
  std::optional<std::string> no_output_reason(const std::filesystem::path& input) const;
  bool is_no_output(const std::filesystem::path& input) const;
  std::optional<std::pair<std::string, std::optional<std::string>>> prior_output(
      const std::filesystem::path& input) const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Removes the lock files of the ledgers this process holds: for a process
// that is about to end at once, without running destructors.
void ledger_locks_drop_for_exit();

// The inputs a run would skip, read without the lock (for the estimate).
std::set<std::string> ledger_done_set(const std::filesystem::path& folder, const std::string& params,
                                      const std::vector<std::string>& inputs);

// The inputs that a paid run's confirmed estimate counted as skipped; none
// when the run confirmed nothing or the check does not apply. While set,
// `ledger_split` refuses to start when one of them is to do after all.
void ledger_confirmed_skips_set(std::optional<std::set<std::string>> skipped);
// Throws the refusal for the first input to do that the confirmed cost
// counted as skipped (`confirmed`): converting it now would bill what nobody
// agreed to.
void confirmed_skips_check(const std::set<std::string>& confirmed, const std::vector<std::string>& todo);

// The split at the start of a batch: inputs already known to give no
// content, done inputs with their outputs, and the rest. Prints the resume
// notices on standard error.
struct LedgerSplit {
  std::vector<std::string> no_content;
  std::vector<std::pair<std::string, std::filesystem::path>> done;
  std::vector<std::string> todo;
};
LedgerSplit ledger_split(const BatchLedger& ledger, const std::vector<std::string>& inputs);

}  // namespace varo
