// The retrieval side of a make run (cards, a topic, a topic update): before
// a billed run starts its retrieval ticket is written, with the key of an
// earlier ticket of the same job when there is one, and marked submitted
// once the cloud took the job; a run that ended is crossed off; and a job
// that an earlier session of the desktop left unfinished is read back at
// library load, within a deadline, so that 取回 fetches it without a second
// charge.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/live.h"
#include "desktop/pending.h"
#include "desktop/shell/make/make.h"

namespace varo_desktop::shell::work {

// Tickets of at most this age are reused and offered (7 days less a second).
inline constexpr uint64_t kTicketMaxAge = 604799;

pending::MakeKind ticket_kind(make::MakeKind k);
std::vector<std::string> ticket_docs(const make::MakeRecord& r);
std::optional<pending::PendingTopic> ticket_topic(const make::MakeRecord& r);

struct LaunchRequest {
  make::MakeRecord record;  // its kind, materials and topic (the state is not read)
  bool retrieval = false;   // --fetch-only with the record's key
  std::vector<std::string> skip_keys;
  std::optional<std::filesystem::path> root, library;
};

struct KeyChoice {
  std::string key;
  bool submitted = false;
};
// The key a launch runs with: a retrieval's own; else the oldest live ticket
// of the same job (same kind, documents as paths in order, topic) no older
// than kTicketMaxAge; else a fresh one.
KeyChoice launch_key_choose(const LaunchRequest& r, uint64_t now);

struct LaunchAnswer {
  cli::EventLines lines;
  std::string key;
  bool submitted = false;
  bool not_recorded = false;  // the ticket could not be written: nothing ran
};
// Runs `varo` with these arguments; `on_event` gets each event's type as it
// comes.
using MakeRunner = std::function<cli::EventLines(
    const std::vector<std::string>& args, const std::function<void(const std::string& type)>& on_event)>;
// The background body of a launch or retrieval: key, ticket, run; the
// ticket is rewritten as submitted once, when the run reports the job.
LaunchAnswer make_launch_job(const LaunchRequest& r, uint64_t now, const MakeRunner& run);
// The bridge's runner of make runs (11,400 s).
MakeRunner make_runner(const cli::CancelHandle& token);

// The launch's answer on the make record: a run that could not be recorded
// fails (a retrieval stays to be fetched); a run submitted to the cloud that
// failed on the way stays to be fetched with the failure as its message.
// Gives the ticket to cross off once the job is over.
std::optional<pending::MakeForget> launch_settle(make::MakeFlow& f, uint64_t counter, const LaunchAnswer& a,
                                                 const LaunchRequest& r);
inline constexpr const char* kNotRecordedText = "这台电脑上没能记下这一单，没有开始，请重试";

// 取回 of a job left to fetch: the counter the run must carry, or none (the
// leftover read is still out, or the library is set to local processing,
// which says so in the record's message).
std::optional<uint64_t> retrieve_start(make::MakeFlow& f, bool reading, bool local_only);
inline constexpr const char* kLocalOnlyRetrieveText =
    "已设为仅本地处理，取回需连云端：关闭「仅本地处理」后再点「取回」";

// ---- the leftover of an earlier session ----

// The live, submitted ticket of the library most recently written, as a
// make record waiting for 取回 (none when there is none).
std::optional<make::MakeRecord> make_leftover_read(const std::optional<std::filesystem::path>& root,
                                                   const std::optional<std::filesystem::path>& library,
                                                   uint64_t now);

struct LeftoverState {
  uint64_t generation = 0;
  bool reading = false, slow = false;
};
// At library load: the generation the read and its watchdog carry, or none
// when a make is on the window already.
std::optional<uint64_t> leftover_begin(LeftoverState& s, bool make_exists);
// The read's answer: installs it when no make is there; true when the Cards
// page shows and 取回 starts at once.
bool leftover_settle(LeftoverState& s, make::MakeFlow& f, uint64_t generation,
                     std::optional<make::MakeRecord> answer, bool cards_page);
inline constexpr int kLeftoverSlowMs = 1000, kLeftoverGiveUpMs = 9000;
// After 1 s: true when the slow flag went up.
bool leftover_slow(LeftoverState& s, uint64_t generation);
// 9 s later: the diagnostic line when the read is abandoned.
std::optional<std::string> leftover_give_up(LeftoverState& s, uint64_t generation);

}  // namespace varo_desktop::shell::work
