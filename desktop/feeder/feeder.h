// The Feeder: the Import page's intake queue. Dropped files, folders and
// links are classified by `varo`, kept as queue entries, converted in
// batches through the bridge with `varo`'s progress events, and saved per
// library folder so a restart brings the queue back without converting
// anything twice. All state lives on the caller's (UI) thread; background
// runs only send reports, which `pump_tick` applies.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/cli/live.h"
#include "desktop/cli/run.h"
#include "desktop/feeder/queue_list.h"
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
// The local engine's latest note for a run: 0 busy with other work, 1 not
// reachable, 2 (or anything else) not answering and retried `attempt` times.
struct EngineWait {
  uint64_t kind = 2, attempt = 0, run = 0;
  std::optional<std::chrono::steady_clock::time_point> expires;  // a named retry delay + 3 s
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
  std::optional<EngineWait> engine_wait;
  Progress progress;
  std::optional<std::string> thumb, task_id, into;
  std::optional<std::filesystem::path> land_in;
  uint8_t paid = 255;  // 0 scan OCR, 1 image OCR, 2 transcription, 255 none
  // The engine decided for the paid work: 0 local, 1 cloud, 2 undecided.
  uint8_t priced_engine = 2;
  // Links picked together from one listing run in one batch.
  std::optional<std::string> block_group;
  bool no_fetch = false, stop_failed = false;
};
// A failed identifier whose failure lets it be added without its lookup.
bool entry_only_offered(const QueueEntry& e);
// The paid work an entry waits for: 0 scan OCR (needs recognition), 1 image
// OCR, 2 transcription; none when it waits for nothing paid.
std::optional<uint8_t> waiting_paid_kind(const QueueEntry& e);

// Components equal: "/" and "\" both separate; repeated and trailing
// separators and inner "." components do not count; case does.
bool path_equal(std::string_view a, std::string_view b);
// A fresh entry: Failed "bad_name" for a path that is not UTF-8 text,
// Waiting for what converts, AwaitingEngine for audio and pictures.
QueueEntry entry_new(const std::string& path, EntryKind kind);

// How a stop ended for the cloud, from a "stopped" event with its "tasks";
// none when the event carries no task list.
std::optional<records::SavedNoteValue> stop_note_from_event(const std::string& json_text);

// ---- status texts ----

struct EntryStatus {
  std::string text;
  std::optional<std::string> note, detail;
};
EntryStatus entry_status(const QueueEntry& e);
// A status of one text, without note or detail.
EntryStatus feeder_text_line(const std::string& text);
// The long texts of a conversion's warnings, after `first` when given, each
// distinct text once, one a line.
std::string feeder_warning_summary(const std::optional<std::string>& first,
                                   const std::vector<Warning>& warnings);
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
  std::vector<std::string> scanned;  // PDFs whose every page needs recognition
};
// The local PDFs of a classified intake that the pre-read asks about: the
// first 200 documents whose name ends in ".pdf" (any case).
std::vector<std::string> scan_candidates(const std::vector<IntakeEntry>& classified);
// The asked paths whose answer counts every page as needing recognition;
// throws std::runtime_error when the answer does not match the question.
std::vector<std::string> scans_from_answer(const std::vector<std::string>& asked,
                                           const std::string& json_text);
// Asks `program classify --json` about the files (200 a run) and
// `classify --json -r` about the folders; never fails: what could not be
// asked is a document, so the conversion decides.
IntakeResult intake_classify(const std::vector<std::string>& inputs, const std::filesystem::path& program);
// What varo takes one typed text for (an identifier such as a DOI, an ISBN
// or an arXiv number; a file; nothing it can import):
// `classify --json -- <text>`, 15 s; an answer about another number of
// inputs is a Shape error.
cli::Result<records::IntakeLane> classify_one(const std::string& text, const std::filesystem::path& program);

// ---- batches ----

// One batch waiting on a lane: the fields a run needs, copied from the
// entries when it was packed.
struct QueuedBatch {
  std::vector<std::string> inputs;
  std::vector<uint8_t> paid_kinds;  // one byte for a priced single-input run
  std::optional<std::string> pages, into;
  std::optional<std::filesystem::path> retry_entry;
  std::optional<std::string> stop_on_block;
  uint64_t run_id = 0;
  bool consent_priced = false, consent_plain = false;
  uint8_t engine = 2;  // 0 local, 1 cloud, 2 varo decides
  uint8_t action = 2;  // 0 add without lookup, 1 add, 2 convert, 4 convert a block group
};
struct BatchJob {
  std::vector<std::string> inputs;
  std::vector<uint8_t> paid_kinds;
  std::vector<std::string> quotes;  // "input=credential"
  std::optional<std::filesystem::path> library;
  std::optional<std::string> pages, into;
  std::optional<std::filesystem::path> retry_entry;
  std::optional<std::string> stop_on_block;
  bool consent_priced = false, consent_plain = false;
  uint8_t engine = 2;
  uint8_t action = 2;  // 0 library add without lookup, 1 library add, above 1 convert
};
// The argument list, or none when the library (or the entry the result must
// land in) is unknown or not text: the batch is refused rather than run
// against a library nobody checked.
std::optional<std::vector<std::string>> batch_args(const BatchJob& job);
// Seconds a batch may take: priced conversions wait up to a day for the
// cloud, the rest four hours.
uint64_t batch_limit_secs(const BatchJob& job);
// Plain batches of the entries, in the order conversions, additions without
// lookup, additions with lookup, block groups; at most 200 inputs a batch,
// split by target folder, an entry with a landing place on its own. Run
// numbers are left 0.
std::vector<QueuedBatch> plain_batches(const std::vector<const QueueEntry*>& entries);

// ---- pricing ----

struct EstimateItem {
  std::string path;
  uint8_t paid_kind = 0;
};
struct EstimateGroup {
  std::vector<std::string> inputs;
  std::vector<uint8_t> paid_kinds;
  std::optional<std::string> into;
};
// Groups by the entries' target folder (in order of first use), 200 a run.
std::vector<EstimateGroup> estimate_groups(const std::vector<EstimateItem>& items,
                                           const std::vector<QueueEntry>& entries);
std::vector<std::string> estimate_args(const EstimateGroup& g, const std::optional<std::string>& pages);

// A file as it was when priced: a changed file is priced again before its
// points are spent.
struct InputStamp {
  std::string path;
  bool known = false;
  uint64_t size = 0, written = 0;
  bool operator==(const InputStamp&) const = default;
};
InputStamp stamp_input(const std::string& path);
// True when none of the files changed since its stamp.
bool stamps_unchanged(const std::vector<InputStamp>& stamps);

struct AccountSnapshot {
  uint64_t available = 0;  // credit units; 10000 make one point
  double pages_per_point = 0, minutes_per_point = 0;
};
// The available credit and rates of an `auth status --json` answer.
std::optional<AccountSnapshot> account_snapshot(const std::string& json_text);

struct ConsentRequest {
  std::vector<EstimateItem> items;
  std::vector<cli::Estimate> estimates;
  std::vector<InputStamp> stamps;
  std::optional<std::string> passthrough;  // the priced page range
  uint8_t choices[2] = {2, 2};             // non-audio, audio: 0 local, 1 cloud, 2 not chosen
  std::optional<uint64_t> account_read;    // the balance read it waits for
};
// The engine each item's work goes to (0 local, 1 cloud, 2 undecided), in
// item order; none while a class of work still needs the user's choice.
std::optional<std::vector<uint8_t>> consent_engines(const ConsentRequest& r);
// Which classes (0 non-audio, 1 audio) the user chooses an engine for, and
// which of them are not chosen yet.
std::vector<uint8_t> consent_choice_classes(const ConsentRequest& r);
std::vector<uint8_t> consent_needs_choice(const ConsentRequest& r);
// The credit units of the request's cloud work, none when not known.
std::optional<uint64_t> consent_cost(const ConsentRequest& r, const std::optional<AccountSnapshot>& account);

// When the balance does not cover the whole request: how many of its first
// items it does cover (at least one); none otherwise.
std::optional<size_t> consent_fit_count(const ConsentRequest& r,
                                        const std::optional<AccountSnapshot>& account);

// "1.24 点" for 12345 credit units (rounded up to the hundredth); empty for 0.
std::string points_text(uint64_t credits);

// ---- the page's texts ----

struct SummaryInput {
  const std::vector<QueueEntry>* entries = nullptr;
  const std::map<std::string, cli::Estimate>* estimates = nullptr;
  std::optional<AccountSnapshot> account;
  std::optional<std::pair<uint64_t, uint64_t>> limit;  // left out, limit
  uint64_t bad_names = 0, already = 0;
  bool unreadable = false;
};
// The queue header: counts by class, then the intake notices, " · " apart.
std::string summary_line(const SummaryInput& in);
// The metered group's cost in credit units, none when not known.
std::optional<uint64_t> metered_estimate(const std::vector<QueueEntry>& entries,
                                         const std::map<std::string, cli::Estimate>& estimates,
                                         const AccountSnapshot& account);
// The bulk buttons: "stop" shows, and the "paid-all" text when it shows.
bool stop_shows(const std::vector<QueueEntry>& entries);
std::optional<std::string> paid_all_text(const std::vector<QueueEntry>& entries);
// The engine line under the drop zone; choices first byte 255 = unknown.
std::string engine_line_text(bool local_only, uint8_t scans, uint8_t recordings);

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

struct EstimateOutcome {
  // The whole estimate failed: the last failed group's error and reason.
  std::optional<std::string> error, error_reason;
  std::vector<cli::Estimate> records;
  std::optional<AccountSnapshot> account;
  std::vector<cli::WarningEntry> failures;  // inputs that could not be priced
  std::vector<std::string> failed_inputs;   // inputs of the groups that failed
  std::vector<InputStamp> stamps;
  std::vector<std::string> inputs;
  std::optional<std::string> pages;
};
// Prices the groups with `varo --estimate`; never fails as a whole.
EstimateOutcome estimate_run(const std::vector<EstimateGroup>& groups,
                             const std::optional<std::string>& pages, const std::filesystem::path& program,
                             const cli::CancelHandle& token);

struct Report {
  enum class Kind : uint8_t {
    Intake,
    Event,
    Refused,
    Finished,
    Estimated,
    InputsChecked,
    TaskResumed,
    TaskCancelled,
    PreviewRendered,
    AccountStatus
  };
  Kind kind = Kind::Event;
  uint64_t id = 0;                         // the intake, batch, estimate or check number
  std::string event;                       // Event: the JSON line
  std::string type;                        // Event: its type
  IntakeResult intake;                     // Intake
  std::optional<std::string> failure;      // Finished: the run's error text
  std::optional<std::string> reason;       // Finished: its reason code
  bool no_exit_code = false;               // Finished: ended by a stop, not by a failure
  EstimateOutcome estimate;                // Estimated
  std::vector<EstimateItem> items;         // InputsChecked
  std::optional<std::string> pages;        // InputsChecked
  bool unchanged = false;                  // InputsChecked
  std::string path;                        // TaskResumed, TaskCancelled: the entry
  std::optional<std::string> answer;       // their JSON answer, none when the run failed
  std::optional<std::string> image;        // PreviewRendered: the first page's picture
  std::optional<AccountSnapshot> account;  // AccountStatus: the balance read
};
// The picture of the first page of a `render-pages --json` answer for pages
// 1 to 1; throws std::runtime_error when the answer is not of that shape.
std::string first_page_image(const std::string& json_text);
// The cloud task of an entry whose result may still be fetched: a stop not
// confirmed, or a transcription cut off with the program.
bool cloud_task_open(const QueueEntry& e);
std::vector<std::string> task_resume_args(const std::filesystem::path& library, const std::string& task_id,
                                          const std::string& input);
std::vector<std::string> task_cancel_args(const std::filesystem::path& library, const std::string& task_id);

// The question asked before an entry whose cloud task may still run is
// removed.
struct RemovalQuestion {
  std::string title, body;
};
inline constexpr const char* kRemovalBody = "云端还在转这一份。移除会同时停掉它，这一份不扣点数。";
RemovalQuestion removal_question(const std::string& path);

struct RestoreSlot;

struct Lane {
  bool busy = false;
  uint64_t run = 0;
  std::deque<QueuedBatch> queue;
};

class Feeder {
 public:
  // `program` none: the `varo` beside the desktop.
  Feeder(std::filesystem::path data_root, std::optional<std::filesystem::path> program = std::nullopt);
  ~Feeder();
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  // The library the runs go into; the first call starts the restore of its
  // saved queue in the background (restored entries follow the live ones,
  // a live path wins). Later calls change nothing.
  void set_library(const std::filesystem::path& library);
  void set_library(const LibraryPlace& place);
  // Takes the restored queue over once the restore is done, waiting at most
  // `limit` for it (none: until it is). True when this call took it over.
  bool await_restore(std::optional<std::chrono::milliseconds> limit);
  bool restore_pending() const { return restore_slot_ != nullptr; }
  // Files and folders of the library moved (a tidy, a renamed folder): the
  // entries follow, and the queue is saved at once. True when that write
  // failed.
  bool apply_tidy_moves(const std::filesystem::path& folders_base, const std::vector<PathMove>& moves);
  // The library itself moved: the entries follow and later runs go there.
  // The list stays the one of the old folder, which the next start at the
  // new folder carries over.
  bool library_moved(const std::filesystem::path& to);
  // Classifies the inputs in the background; entries appear at a later tick.
  uint64_t intake(const std::vector<std::string>& inputs);
  // Applies the reports that arrived, starts queued batches, saves when the
  // saved form changed. True when anything changed.
  bool pump_tick();

  // Queues the entries (by path) to run, each with its approved paid work
  // (255 none): priced ones one a run on the priced lane, the rest packed
  // on the batch lane.
  void start_entries(const std::vector<std::string>& paths, const std::vector<uint8_t>& paid,
                     const std::optional<std::string>& pages, bool consent, bool terms = false);
  // The user accepted the usage terms an entry waits for: it runs again
  // with `varo`'s confirmations answered.
  bool accept_terms(const std::string& path);
  // Starts an entry again; one with approved paid work is priced again first.
  bool retry(const std::string& path);
  // Removes an entry that is not in flight.
  bool remove(const std::string& path);
  // The remove control of a row: an entry whose cloud task may still run is
  // asked about first (the question below), any other is removed at once.
  bool remove_ask(const std::string& path);
  // The question's answers: remove, stopping the cloud task; or keep.
  bool removal_confirm();
  bool removal_keep();
  // The entry waiting for the user's word on its removal.
  const std::optional<std::string>& pending_removal() const { return pending_removal_; }
  // Escape: the priced-run question goes first, then the removal question.
  bool escape();
  size_t remove_finished();
  // Stops the entry: a batch still queued loses it at once, a running batch
  // is ended (the whole batch: one `varo` child).
  bool stop(const std::string& path);
  // Stops the batch lane and everything queued on it.
  void stop_lane();

  // Pricing: the items not already being priced are priced by `varo`;
  // caller 1 is the drop-time estimate (offers nothing by itself), 2 the
  // re-price of a pending consent, 0 a user's request.
  void estimate_request(const std::vector<EstimateItem>& items, uint8_t caller);
  bool price_entry(const std::string& path);
  void price_all();
  const std::optional<ConsentRequest>& consent() const { return consent_; }
  // The user's engine for a class (0 non-audio, 1 audio): 0 local, 1 cloud.
  void consent_choice(uint8_t cls, uint8_t engine);
  // Confirms the pending request; with `keep`, only its first `keep` items.
  void confirm_priced_run(std::optional<size_t> keep = std::nullopt);
  void dismiss_priced_run();
  // The window became active (or not): with a priced run waiting for the
  // user, the balance is read again, since it may have been topped up.
  void refresh_account_on_activation(bool active);
  void reprice();
  // An identifier whose lookup failed is added again, as an item without it.
  bool add_without_lookup(const std::string& path);
  // Asks `varo` for the result of the entry's open cloud task.
  bool fetch_cloud_result(const std::string& path);

  const std::vector<QueueEntry>& entries() const { return entries_; }
  const QueueEntry* find(const std::string& path) const;
  size_t pending_intakes() const { return pending_.size(); }
  // The inputs taken in and not classified yet (input, intake number).
  const std::vector<std::pair<std::string, uint64_t>>& pending_inputs() const { return pending_; }
  const std::vector<std::pair<std::string, uint64_t>>& pending() const { return pending_; }
  bool busy() const;
  const Lane& batch_lane() const { return batch_lane_; }
  const Lane& priced_lane() const { return priced_lane_; }
  const std::map<std::string, cli::Estimate>& estimates() const { return estimates_; }
  bool pricing() const { return !pricing_.empty(); }
  const std::optional<AccountSnapshot>& account() const { return account_; }
  // The queue header line of the Import page.
  std::string summary() const;
  // Notices of the last intake: inputs already queued, folders unreadable.
  uint64_t already_queued() const { return already_queued_; }
  // The page's lines about the last intake, in the order they show.
  std::vector<std::string> intake_notices() const;
  // Why the last save of the queue failed; none once one went through.
  std::optional<std::string> save_error() const;
  const std::optional<std::filesystem::path>& list_file() const { return list_file_; }
  // Bumped whenever a run settled an entry into the library.
  uint64_t library_changes() const { return library_changes_; }
  uint64_t version() const { return version_; }
  uint64_t run_counter() const { return run_counter_; }
  // Writes the queue once more (the quit hook).
  void save_now();
  // Waits for the background work to end (tests and quit).
  void join();
  // Tests: queued batches stay queued while paused.
  void set_paused(bool paused);
  // The clock engine notes expire by (tests set their own).
  void set_clock(std::function<std::chrono::steady_clock::time_point()> now) { now_ = std::move(now); }
  // Hands a report to the next tick, as the background runs do.
  void report(Report r) { send(std::move(r)); }

 private:
  void send(Report r);
  void settle_intake(Report& r);
  void apply_event(const Report& r);
  void finish_batch(const Report& r);
  void settle_estimate(Report& r);
  void settle_check(const Report& r);
  void settle_task(const Report& r);
  void task_run(const std::string& path, bool cancel);
  void preview_start(const std::string& path);
  void pump_lanes();
  void forget_run(uint64_t id);
  void start_lane(Lane& lane);
  void save_if_changed();
  void token_put(uint64_t id, cli::CancelHandle t);
  QueueEntry* find_mut(std::string_view input);
  std::filesystem::path program() const;
  void spawn(std::function<void()> work);

  std::filesystem::path data_root_;
  std::optional<std::filesystem::path> program_;
  std::optional<std::filesystem::path> library_, list_file_;
  std::optional<LibraryPlace> place_, saved_place_;
  std::shared_ptr<RestoreSlot> restore_slot_;
  cli::CancelHandle restore_token_ = cli::new_token();
  std::vector<QueueEntry> entries_;
  std::vector<std::pair<std::string, uint64_t>> pending_;  // input, intake number
  FolderOutcome last_folders_;
  uint64_t run_counter_ = 0, library_changes_ = 0, version_ = 0, already_queued_ = 0;
  Lane batch_lane_, priced_lane_;
  bool paused_ = false;
  std::function<std::chrono::steady_clock::time_point()> now_ = [] {
    return std::chrono::steady_clock::now();
  };
  std::map<uint64_t, std::vector<std::string>> batch_inputs_;
  std::map<uint64_t, cli::CancelHandle> tokens_;
  // Pricing side tables, by path text.
  std::map<std::string, uint64_t> pricing_, converting_, cancelling_, preview_runs_;
  std::filesystem::path thumbs_dir_;
  std::map<std::string, cli::Estimate> estimates_;
  std::map<std::string, std::string> quote_map_;
  std::set<std::string> price_requested_, auto_priced_;
  std::set<uint64_t> drop_estimates_, reprice_estimates_;
  std::optional<ConsentRequest> consent_;
  std::optional<std::string> pending_removal_;
  void removal_prune();
  std::optional<AccountSnapshot> account_;
  std::optional<std::vector<records::SavedEntry>> last_saved_;
  // Shared with the background save jobs.
  struct SaveShared {
    std::atomic<bool> failed{false};
    std::mutex mu;
    std::optional<std::string> error;
  };
  std::shared_ptr<SaveShared> save_ = std::make_shared<SaveShared>();
  bool save_sync();
  static SaveOutcome save_told(SaveShared& shared, const std::filesystem::path& path,
                               const LibraryPlace& place, const std::vector<records::SavedEntry>& items,
                               uint64_t seq);
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::deque<Report>> inbox_ = std::make_shared<std::deque<Report>>();
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex workers_mu_;
  std::vector<Worker> workers_;
};

}  // namespace varo_desktop::feeder
