// Where the results of a convert run land outside the library: a fixed
// output folder (`-o <folder>`), one output file (`-o <file>.md`), or a new
// time-stamped folder beside each input (`--beside`).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varo::cli::convert {

class Placement {
 public:
  enum class Mode { OutputDir, OutputFile, Beside };

  // `-o` given: a path ending in ".md" with a single input is the output
  // file, anything else a folder. Otherwise beside mode with this run's stamp.
  static Placement prepare(const std::optional<std::string>& output, bool beside, size_t input_count,
                           std::chrono::system_clock::time_point now);

  Mode mode() const { return mode_; }
  // The fixed output folder that keeps the batch ledger; none in beside mode.
  std::optional<std::filesystem::path> output_dir() const;
  // Images go to a per-document folder under "images".
  bool doc_images() const { return mode_ == Mode::OutputDir; }

  // Plans (and reserves for this run) the output path of an input: never a
  // file that exists or that another input of the run planned.
  std::filesystem::path plan(const std::filesystem::path& input, const std::optional<std::string>& title,
                             const std::string& suffix);
  void release(const std::filesystem::path& planned);
  // Lands a written file; outside the library it stays where it was written.
  std::filesystem::path land(const std::filesystem::path& written) const { return written; }

 private:
  Mode mode_ = Mode::Beside;
  std::filesystem::path target_;
  std::string stamp_;
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::set<std::filesystem::path>> reserved_ =
      std::make_shared<std::set<std::filesystem::path>>();
};

// The name of a document's image folder: unsafe characters become '_', with
// a short hash of the original stem when anything changed; "doc" when empty.
std::string doc_image_folder_name(const std::filesystem::path& document);

}  // namespace varo::cli::convert
