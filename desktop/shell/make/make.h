// The make flow of the Cards and Topics pages: one record carries a
// make-cards, make-topic or update-topic run from its estimate through the
// confirmation to the billed run and its outcome. Here also the reasons
// that keep a make from starting, and the topic choice dialog that
// collects additions to a topic and removals from it. Everything is plain
// state changed on the window thread; the window runs `varo` for the
// estimate and the run and hands their event lines back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/cli/run.h"

namespace varo_desktop::shell::make {

enum class MakeKind : uint8_t { Cards = 0, Topic = 1, UpdateTopic = 2 };
enum class MakeState : uint8_t {
  Estimating = 0,
  Confirming = 1,
  Running = 2,
  Stopping = 3,
  StoppedLeft = 4,  // stopped with cards left in the cloud
  Finished = 5,
  Failed = 6
};
// The AI batch over picked materials, as far as the make checks need it.
enum class BatchPhase : uint8_t { Estimating, Confirming, Running, Stopping, Done };

struct MakeTarget {
  std::string topic;
  std::vector<std::string> removals;
};
// A material handed to a make: its library path and its kind byte.
using DocRef = std::pair<std::string, uint8_t>;

struct MakeResult {
  // Unreadable: the result lacks what its kind must tell (the message says
  // what); the run counts as failed.
  enum class Kind : uint8_t { Message, Stopped, Other, Unreadable } kind = Kind::Other;
  std::string message;
  uint64_t cards = 0;  // made on the way, for a stopped run
  // A topic changed elsewhere is not replaced: its new version lands here.
  std::optional<std::string> new_version;
};

struct MakeRecord {
  MakeKind kind = MakeKind::Cards;
  std::vector<DocRef> materials;
  std::optional<MakeTarget> target;
  uint8_t placement = 0;  // 1 a list page's bottom panel, 0 the topic choice dialog
  MakeState state = MakeState::Estimating;
  bool run_started = false;
  std::string key;  // the run's idempotency key once started
  std::string estimate;
  std::vector<std::string> removing;
  std::string message;
  bool retryable = false;
  uint64_t counter = 0;
  cli::CancelHandle cancel;
  std::optional<MakeResult> result;
};

// What the checks read of the library and the engine settings.
struct Capabilities {
  bool loaded = false, checking = false;
  std::vector<std::string> names;
};
struct MakeFlow;
struct BlockContext {
  std::optional<bool> local_only;  // none while the engine settings are not known
  Capabilities caps;
  const MakeRecord* make = nullptr;
  std::optional<BatchPhase> batch;
  bool topic_switch = false, unfinished_order = false, tidy = false;
  bool leftover_reading = false;  // a job left by an earlier session is being read back
};

inline constexpr uint8_t kNoBlock = 255;
bool work_in_flight(const MakeRecord* make, std::optional<BatchPhase> batch);
// The block code 0-5, or kNoBlock.
uint8_t capability_state(const BlockContext& c, MakeKind kind, bool in_flight);
// The text of a block code; empty for kNoBlock.
std::string block_text(uint8_t code);

// A picked row as the pick bar's checks see it.
struct PickedRow {
  std::optional<std::string> path;
  uint8_t kind = 0;
  bool converting = false, busy = false;
};
// (path, kind) per picked row in order; none when a row is busy or lacks a path.
std::optional<std::vector<DocRef>> rows_doc_refs(const std::vector<PickedRow>& picked);
std::optional<std::string> pick_make_block(const BlockContext& c, MakeKind kind,
                                           const std::vector<PickedRow>& picked);
// The checks the topic actions run when clicked.
std::optional<std::string> topic_checks(const BlockContext& c);
// The reason the Topic page's update and removal controls are disabled.
std::optional<std::string> topic_action_block_reason(const BlockContext& c,
                                                     const std::optional<std::string>& new_version_of);
// A topic is not switched to another version while an update is unfinished.
std::optional<std::string> topic_switch_block(const MakeRecord* make);
// The block of one source's "移出" on the Topic page.
std::optional<std::string> source_remove_block(const BlockContext& c, size_t sources, const std::string& doc,
                                               const std::optional<std::string>& new_version_of);

// A document whose family (its own file or one of its sidecars, the other
// versions) another job works on: an AI run in flight on one of them
// (`ai_running`), or a make of any kind not yet over that holds one of
// them. Processing leaves such a document alone.
bool doc_family_busy(const MakeFlow& f, const std::optional<std::string>& ai_running, const std::string& doc,
                     const std::vector<std::string>& sidecars);

// The make-cards run that includes the document (its own file or one of
// its sidecars), if there is one.
const MakeRecord* card_job_for_doc(const MakeFlow& f, const std::string& doc,
                                   const std::vector<std::string>& sidecars);
// The list pages' pick button: "完成" while its own kind is picked.
std::string pick_toggle_label(uint8_t pick_kind, uint8_t page_kind);

// ---- the runs ----

std::vector<std::string> kb_make_args(MakeKind kind, const std::optional<MakeTarget>& target,
                                      const std::vector<DocRef>& materials);
// The synthesis of cards into a review, beside the make runs' builder: the
// estimate (no "-y", no engine), or the run on the cloud or the local engine.
enum class SynthMode : uint8_t { Estimate, Cloud, Local };
std::vector<std::string> kb_synthesize_args(const std::vector<std::string>& docs, const std::string& theme,
                                            SynthMode mode);
std::vector<std::string> make_estimate_args(const MakeRecord& r);
std::vector<std::string> make_run_args(const MakeRecord& r);

struct EstimateRead {
  std::optional<std::string> text;
  std::vector<std::string> removing;
  std::optional<std::string> error;
};
// The event lines of an estimate run; a line that does not read is passed over.
EstimateRead estimate_events_read(const std::vector<std::string>& events);
// The outcome of a finished run from its result event, as the job's
// answer reader words it (cards written, what the topic update did, the
// sources that changed meanwhile).
MakeResult make_result_read(MakeKind kind, const std::vector<std::string>& events);

// The Shell's share of the flow: the make record and the topic choice
// dialog's state.
struct TopicChoiceRow {
  std::string path, title;
  uint64_t chapters = 0;
};
struct RemovalRequest {
  std::string topic, doc, title;
};
struct Listing {
  enum class State : uint8_t { Listing, Listed, Failed } state = State::Listing;
  std::vector<TopicChoiceRow> rows;
  std::string error;
};
struct MakeFlow {
  std::optional<MakeRecord> make;
  uint64_t counter = 0;  // only grows
  std::optional<RemovalRequest> removal;
  std::optional<Listing> listing;
  uint64_t listing_token = 0;
  std::optional<std::string> chosen, notice;
  // References of stopped makes whose cards are still to be fetched.
  std::vector<std::string> to_fetch;
};

// Begins a make: the counter the estimate must carry, or none when refused
// (nothing changes then). The caller runs the estimate.
std::optional<uint64_t> make_begin(MakeFlow& f, const BlockContext& c, MakeKind kind,
                                   std::vector<DocRef> materials, std::optional<MakeTarget> target,
                                   uint8_t placement);
// The estimate's events or its failure; a superseded counter changes nothing.
void make_estimated(MakeFlow& f, uint64_t counter, const std::vector<std::string>& events,
                    const std::optional<std::string>& failure, bool retryable);
// 开始: the counter the run must carry, or none unless awaiting confirmation.
std::optional<uint64_t> make_start(MakeFlow& f, std::string key);
void make_settled(MakeFlow& f, uint64_t counter, const std::vector<std::string>& events,
                  const std::optional<std::string>& failure, bool retryable);
// 重试: a run that had started goes back to its confirmation (none is
// returned); one that never started estimates again (the new counter).
std::optional<uint64_t> make_retry(MakeFlow& f, const BlockContext& c);
// Takes a make that is not running off the Shell and cancels its work. A
// make stopped with cards in the cloud goes only once it carries a notice;
// its key is then kept among the keys set aside.
bool parked_request_take(MakeFlow& f);
// 停止 of the run the panel was drawn with: the run is asked to stop and
// given time to finish the piece in hand and report what it made.
inline constexpr uint64_t kMakeStopGraceMs = 660000;
bool make_stop(MakeFlow& f, uint64_t counter);

// ---- the topic choice dialog ----

enum class DialogMode : uint8_t { None, Removal, Add, Update };
// The make record shown by the dialog's update mode, for the topic open on
// the Topic page (none when another page shows).
const MakeRecord* topic_update_record(const MakeFlow& f, bool topic_page,
                                      const std::optional<std::string>& open_topic);
DialogMode topic_dialog_mode(const MakeFlow& f, bool topic_page,
                             const std::optional<std::string>& open_topic);

// Opening the add dialog: the listing token the listing must carry.
uint64_t topic_add_open(MakeFlow& f);
// The listing's answer (topics carrying `new_version_of` are left out by
// the caller's reader); an old token changes nothing.
void topic_choices_settle(MakeFlow& f, uint64_t token, std::optional<std::vector<TopicChoiceRow>> rows,
                          const std::string& error);
void topic_choose(MakeFlow& f, size_t row);
// "加进去": the make begun (its counter), or none with the reason kept as
// the notice.
std::optional<uint64_t> topic_add_confirm(MakeFlow& f, const BlockContext& c,
                                          const std::vector<PickedRow>& picked);
std::optional<uint64_t> topic_remove_confirm(MakeFlow& f, const BlockContext& c);
// The Topic page's "更新专题": the counter of the begun estimate, or the
// reason to show as a notice.
struct Remake {
  std::optional<uint64_t> counter;
  std::optional<std::string> notice;
};
Remake topic_remake(MakeFlow& f, const BlockContext& c, const std::optional<std::string>& open_topic);
void topic_dialog_close(MakeFlow& f, bool topic_page, const std::optional<std::string>& open_topic);
// Before the Shell moves to another page (or another topic).
void topic_dialog_navigate(MakeFlow& f, bool to_topic_page, bool to_materials,
                           const std::optional<std::string>& target_topic);

// The dialog as the window draws it.
struct DialogButton {
  std::string id, label;
  bool primary = false, enabled = true;
  std::string tooltip;
};
struct DialogView {
  std::string kind, title;
  std::vector<std::string> lines;                     // the body, one line each
  std::vector<std::pair<std::string, bool>> choices;  // label, chosen
  std::string notice;                                 // danger colour
  DialogButton cancel, ok;
};
DialogView topic_dialog_view(const MakeFlow& f, DialogMode mode, size_t picked,
                             std::optional<bool> local_only);

}  // namespace varo_desktop::shell::make
