// The Feeder: the Import page's intake queue. Dropped files, folders and
// links are classified by `varo`, kept as queue entries, converted in
// batches through the bridge with `varo`'s progress events, and saved per
// library folder so a restart brings the queue back without converting
// anything twice. All state lives on the caller's (UI) thread; background
// runs only send reports, which `pump_tick` applies.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/records/feeder_entry.h"

namespace varo_desktop::feeder {

enum class EntryKind : uint8_t { Audio, Image, Unsupported, Markdown, Identifier, Document };
// `varo`'s kind words; any other word is a document.
EntryKind kind_from_word(std::string_view w);

struct Warning {
  std::string code, message;
  bool operator==(const Warning&) const = default;
};
struct DoneInfo {
  std::optional<uint64_t> chars, pages;
  std::string output;
  std::vector<records::PageRange> failed_pages;
  std::vector<Warning> warnings;
  bool operator==(const DoneInfo&) const = default;
};
struct Progress {
  uint64_t done = 0, total = 0, run = 0;
  uint8_t unit = 255;  // 0 items, 1 pages, 2 segments, 255 none yet
};

struct EntryState {
  enum class Tag : uint8_t {
    Waiting,
    Running,
    Done,
    NeedsOcr,
    AwaitingEngine,
    AwaitingConsent,
    Failed,
    Stopping,
    StopUnconfirmed,
    Stopped,
    Unsupported
  };
  Tag tag = Tag::Waiting;
  std::optional<std::string> reason;            // Failed
  DoneInfo done;                                // Done
  std::optional<records::SavedNoteValue> note;  // Stopping, Stopped
};

struct QueueEntry {
  std::string path;  // the input as given; the entry's identity
  EntryKind kind = EntryKind::Document;
  EntryState state;
  std::optional<uint64_t> run_id;
  Progress progress;
  std::optional<std::string> thumb, task_id, into;
  std::optional<std::filesystem::path> land_in;
  uint8_t paid = 255;  // 0 scan OCR, 1 image OCR, 2 transcription, 255 none
  bool no_fetch = false, stop_failed = false;
};

// Components equal: "/" and "\" both separate; repeated and trailing
// separators and inner "." components do not count; case does.
bool path_equal(std::string_view a, std::string_view b);
// A fresh entry: Failed "bad_name" for a path that is not UTF-8 text,
// Waiting for what converts, AwaitingEngine for audio and pictures.
QueueEntry entry_new(const std::string& path, EntryKind kind);

// ---- status texts ----

struct EntryStatus {
  std::string text;
  std::optional<std::string> note, detail;
};
EntryStatus entry_status(const QueueEntry& e);
// "8,532 字", "1.2 万字".
std::string length_text(uint64_t chars);

// ---- intake ----

struct IntakeEntry {
  std::string path;
  EntryKind kind = EntryKind::Document;
  std::optional<std::string> folder;
};
struct FolderOutcome {
  enum class State : uint8_t { None, Failed, Done };
  State state = State::None;
  std::string error;                                       // Failed
  std::optional<std::pair<uint64_t, uint64_t>> truncated;  // omitted, limit
  uint64_t unreadable_names = 0, unreadable_dirs = 0;
};
struct IntakeResult {
  std::vector<IntakeEntry> classified;
  FolderOutcome folders;
};
// Asks `program classify --json` about the files (200 a run) and
// `classify --json -r` about the folders; never fails: what could not be
// asked is a document, so the conversion decides.
IntakeResult intake_classify(const std::vector<std::string>& inputs, const std::filesystem::path& program);

// ---- batches ----

struct BatchJob {
  std::vector<std::string> inputs;
  std::optional<std::filesystem::path> library;
  std::optional<std::string> into;
  uint8_t action = 2;  // 0 library add without lookup, 1 library add, 2 convert
};
// The argument list, or none when the library is unknown (the batch is
// refused rather than run against a library nobody checked).
std::optional<std::vector<std::string>> batch_args(const BatchJob& job);

// ---- the saved queue ----

// "path-" and 16 hex digits of the folder's SHA-256, ".json".
std::string list_file_name(const std::filesystem::path& library);
std::filesystem::path list_path(const std::filesystem::path& data_root, const std::filesystem::path& library);
// Entries that are saved, in queue order (finished and unsupported ones
// are not).
std::vector<records::SavedEntry> saved_entries(const std::vector<QueueEntry>& entries);
// A saved entry as the queue shows it after a restart: what was in flight
// has stopped (its run died with the old process) and is not run again.
QueueEntry restored_entry(const records::SavedEntry& s);
// Writes beside the target and renames over it; throws std::runtime_error.
void list_write(const std::filesystem::path& path, const std::filesystem::path& library,
                const std::vector<records::SavedEntry>& items);

// ---- the Feeder ----

struct Report {
  enum class Kind : uint8_t { Intake, Event, Refused, Finished };
  Kind kind = Kind::Event;
  uint64_t id = 0;                     // the intake or batch number
  std::string event;                   // Event: the JSON line
  std::string type;                    // Event: its type
  IntakeResult intake;                 // Intake
  std::optional<std::string> failure;  // Finished: the run's error text
  std::optional<std::string> reason;   // Finished: its reason code
};

class Feeder {
 public:
  // `program` none: the `varo` beside the desktop.
  Feeder(std::filesystem::path data_root, std::optional<std::filesystem::path> program = std::nullopt);
  ~Feeder();
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  // The library the runs go into; the first call restores its saved queue
  // (restored entries follow the live ones, a live path wins).
  void set_library(const std::filesystem::path& library);
  // Classifies the inputs in the background; entries appear at a later tick.
  uint64_t intake(const std::vector<std::string>& inputs);
  // Applies the reports that arrived, starts waiting work, saves when the
  // saved form changed. True when anything changed.
  bool pump_tick();
  // Starts a stopped, failed or needs-recognition entry again.
  bool retry(const std::string& path);
  // Removes an entry that is not in flight.
  bool remove(const std::string& path);
  size_t remove_finished();
  // Stops the entry's batch (the whole batch ends: one `varo` child).
  bool stop(const std::string& path);

  const std::vector<QueueEntry>& entries() const { return entries_; }
  const QueueEntry* find(const std::string& path) const;
  size_t pending_intakes() const { return pending_.size(); }
  bool busy() const;
  // Notices of the last intake: inputs already queued, folders unreadable.
  uint64_t already_queued() const { return already_queued_; }
  // The page's lines about the last intake, in the order they show.
  std::vector<std::string> intake_notices() const;
  const std::optional<std::string>& save_error() const { return save_error_; }
  const std::optional<std::filesystem::path>& list_file() const { return list_file_; }
  // Bumped whenever a run settled an entry into the library.
  uint64_t library_changes() const { return library_changes_; }
  uint64_t version() const { return version_; }
  // Writes the queue once more (the quit hook).
  void save_now();
  // Waits for the background work to end (tests and quit).
  void join();

 private:
  void send(Report r);
  void settle_intake(Report& r);
  void apply_event(const Report& r);
  void finish_batch(const Report& r);
  void start_waiting();
  void save_if_changed();
  QueueEntry* find_mut(std::string_view input);
  std::filesystem::path program() const;
  void spawn(std::function<void()> work);

  std::filesystem::path data_root_;
  std::optional<std::filesystem::path> program_;
  std::optional<std::filesystem::path> library_, list_file_;
  std::vector<QueueEntry> entries_;
  std::vector<std::pair<std::string, uint64_t>> pending_;  // input, intake number
  FolderOutcome last_folders_;
  uint64_t run_counter_ = 0, library_changes_ = 0, version_ = 0, already_queued_ = 0;
  std::optional<uint64_t> batch_running_;
  std::map<uint64_t, std::vector<std::string>> batch_inputs_;
  std::map<uint64_t, cli::CancelHandle> tokens_;
  std::optional<std::vector<records::SavedEntry>> last_saved_;
  std::optional<std::string> save_error_;
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::deque<Report>> inbox_ = std::make_shared<std::deque<Report>>();
  std::mutex workers_mu_;
  std::vector<std::thread> workers_;
};

}  // namespace varo_desktop::feeder
