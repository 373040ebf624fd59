// The batch progress ledger ".varo-batch.jsonl" of an output folder: one JSON
// line per finished input, so a rerun of the same command skips what is done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {
class FileLock;
}

namespace varo::cli::convert {

// The identity of a source file.
struct SourceStamp {
  std::string path;
  uint64_t size = 0;
  int64_t mtime = 0;
  uint32_t mtime_nanos = 0;
  uint64_t fp = 0;
  auto operator<=>(const SourceStamp&) const = default;
};

std::optional<SourceStamp> source_stamp(const std::filesystem::path& path);
uint64_t fnv1a_update(uint64_t state, const std::string& bytes);

struct DoneEntry {
  std::string output;
  uint64_t output_size = 0;
  std::optional<std::string> images_dir;
  uint32_t image_count = 0;
};

// A stamp taken when work on an input starts.
struct StartStamp {
  std::filesystem::path input;
  SourceStamp stamp;
};

class BatchLedger {
 public:
  // An off ledger: finds nothing, records nothing.
  BatchLedger();
  ~BatchLedger();
  BatchLedger(BatchLedger&&) noexcept;
  BatchLedger& operator=(BatchLedger&&) noexcept;

  // Opens the ledger of `folder` under its lock for the run's parameter text.
  // Throws varo::Error: the folder busy with another batch, or the files
  // cannot be created, opened or read.
  static BatchLedger open(const std::filesystem::path& folder, const std::string& params, std::ostream& err);
  static BatchLedger open_optional(const std::optional<std::filesystem::path>& folder,
                                   const std::string& params, std::ostream& err);

  bool on() const { return params_.has_value(); }
  bool same_kind() const { return same_kind_; }
  bool has_records() const { return !done_.empty() || !no_output_.empty(); }

  std::optional<StartStamp> stamp(const std::filesystem::path& input) const;
  void record_done(const std::optional<StartStamp>& start, const std::filesystem::path& output,
                   const std::optional<std::filesystem::path>& images_dir, uint32_t image_count);
  void record_no_output(const std::optional<StartStamp>& start, const std::string& reason);

  std::optional<std::string> lookup_done(const std::filesystem::path& input) const;
  std::optional<std::string> no_output_reason(const std::filesystem::path& input) const;
  bool is_no_output(const std::filesystem::path& input) const { return no_output_reason(input).has_value(); }
  std::optional<std::string> prior_output(const std::filesystem::path& input) const;

 private:
  void append(const std::string& line);

  std::optional<std::string> params_;
  std::filesystem::path file_path_;
  std::unique_ptr<platform::FileLock> lock_;
  std::unique_ptr<std::mutex> mu_;
  std::map<SourceStamp, DoneEntry> done_;
  std::map<std::string, std::string> prior_;
  std::map<SourceStamp, std::string> no_output_;
  bool same_kind_ = false;
  std::ostream* err_ = nullptr;
};

}  // namespace varo::cli::convert
