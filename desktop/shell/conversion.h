// A conversion of files into the library, run as one `varo` child that
// reports event lines: which input started, how far it is, its result. The
// run's thread writes the state; the window reads it for the activity
// drawer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/shell/shell.h"

namespace varo_desktop::shell {

struct ConversionInput {
  enum class State : uint8_t { Waiting, Running, Done, Failed };
  std::string input;
  State state = State::Waiting;
  uint64_t done = 0, total = 0;  // pages or steps, when the engine tells
  std::string message;           // the failure's text
  std::string output;            // the written Markdown
  bool dismissed = false;        // a failure the user has seen
};

class ConversionRun {
 public:
  explicit ConversionRun(std::vector<std::string> inputs);
  // One event line of the run (its type and the whole line as JSON text).
  void on_event(const std::string& type, const std::string& line);
  // The run ended: its error, when it failed as a whole.
  void finish(std::optional<std::string> failure);
  bool finished() const;
  std::optional<std::string> failure() const;
  std::vector<ConversionInput> inputs() const;
  // Running inputs and failed ones (which wait for the user), as activity
  // items; done inputs have left the list.
  std::vector<ActivityItem> items() const;
  const cli::CancelHandle& token() const { return token_; }
  // The user has seen a failed input: it leaves the list.
  void dismiss(const std::string& key);
  // Bumped by every change, so the window redraws only on news.
  uint64_t version() const;

 private:
  ConversionInput* find(const std::string& input);
  mutable std::mutex mu_;
  std::vector<ConversionInput> inputs_;
  bool finished_ = false;
  std::optional<std::string> failure_;
  uint64_t version_ = 0;
  cli::CancelHandle token_ = cli::new_token();
};

std::vector<std::string> conversion_args(const std::vector<std::string>& files);
// Runs the conversion to its end on the calling thread (a background one).
// `program` none: the varo beside the desktop.
void conversion_run(const std::shared_ptr<ConversionRun>& run, const std::vector<std::string>& files,
                    const std::optional<std::filesystem::path>& program = std::nullopt);
// The notice at the end of a run.
std::string conversion_done_notice(const ConversionRun& run);

}  // namespace varo_desktop::shell
