// The client side of the cloud knowledge service: requests with the account
// key, uploads of a run's documents as materials, the content match against
// an earlier job, the lookup by idempotency key, the estimate and its
// confirmation, the job start, polling with the stop on Ctrl+C, and the card
// list and content requests. Messages name the caller's step label.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/cloud/http_client.h"

namespace platform {
class Clock;
}

namespace varo::knowledge {

namespace fs = std::filesystem;

// The errors of a job's life cycle.
struct CloudJobError {
  enum class Variant : uint8_t { JobFailed, FetchUnavailable, FetchExpired, VersionConflict, QuoteChanged };
  Variant variant = Variant::JobFailed;
  std::string message() const;
  const char* code() const;
};
struct DocTooLong {
  std::string message() const { return "这份文档太长，一次处理不了，没有扣点数；可以拆成几份再试"; }
  const char* code() const { return "doc_too_long"; }
};
struct MatchDocTooLong {
  std::string rel;
  std::string message() const;
  const char* code() const { return "match_doc_too_long"; }
};
struct LegacyKbDisabled {
  std::string message() const { return "云端暂时不接收生成卡片与专题的素材，这一单没做、没扣点数"; }
  const char* code() const { return "legacy_kb_disabled"; }
};
// A refusal with the cloud's own code.
struct CloudRefused {
  std::string code_text, text;
  std::string message() const { return text; }
};
// Nobody is signed in for a feature (code "auth").
struct SignInRequired {
  std::string feature;
  std::string message() const;
  const char* code() const { return "auth"; }
};

// Where the run's lines go: JSON lines and results on `out`, progress,
// prompts and warnings on `err`.
struct KbSinks {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  bool json = false;
  bool colors = false;
};

// The stop watch as a run sees it. `held`: the run claimed it, so the first
// Ctrl+C is the run's to handle. `pause` waits and answers true when a stop
// cut the wait short; `hand_back` arms the second Ctrl+C to end the process
// with the message.
struct StopWatchState {
  bool held = false;
  bool stop_pending = false;  // a stop was asked for before polling began
  std::function<bool(std::chrono::milliseconds)> pause;
  std::function<void(const std::string&)> hand_back;
};

struct CloudContext {
  CloudHttpClient http;
  std::string base, token;
  KbSinks sinks;
  platform::Clock* clock = nullptr;
};

struct ExtraHeader {
  std::string name, value;
};

struct CloudRequest {
  const CloudContext* context = nullptr;
  std::string path;  // begins with "/"
  std::string body;  // JSON text (POST only)
  std::string label;
  std::optional<ExtraHeader> extra;
};

std::string cloud_api_url(const std::string& base, const std::string& path);
// One path segment, percent-escaped.
std::string url_segment(std::string_view text);

// Writes one compact JSON line when the run prints JSON.
void event_emit(const KbSinks& sinks, const nlohmann::json& object);

// --- Request primitives ---------------------------------------------------
std::pair<int, std::string> cloud_get(const CloudContext& c, const std::string& url, const std::string& label,
                                      const std::optional<ExtraHeader>& extra = std::nullopt);
std::string cloud_get_ok(const CloudContext& c, const std::string& url, const std::string& label,
                         const std::optional<ExtraHeader>& extra = std::nullopt);
nlohmann::json cloud_post_json(const CloudRequest& r);
std::pair<int, std::string> cloud_upload_markdown(const CloudContext& c, const std::string& url,
                                                  const std::string& label, const fs::path& file);

// --- Operations -------------------------------------------------------------
struct Capabilities {
  std::vector<std::string> names;
  std::string limits;  // JSON text of `limits`, "null" when absent
};
Capabilities cloud_capabilities(const CloudContext& c);
bool names_contain(const std::vector<std::string>& names, std::string_view word);
std::optional<uint64_t> limits_topic_docs(const std::string& limits_json);

// One checked document of a run.
struct DocEntry {
  fs::path path;                      // absolute, links not resolved
  std::string rel;                    // below the library root, "/" separated
  std::optional<std::string> digest;  // source digest at the check
};
// The source digest of a file now; none when it cannot be read.
using DigestOf = std::function<std::optional<std::string>(const fs::path&)>;

struct UploadOutcome {
  std::vector<std::string> item_ids;
  std::map<std::string, std::vector<std::string>> item_map;
  std::vector<std::string> unmatched;
  std::map<std::string, std::string> digest_map;
};
UploadOutcome docs_upload(const CloudContext& c, std::vector<DocEntry>& docs, const DigestOf& digest_of);
UploadOutcome docs_match_job(const CloudContext& c, const std::string& path, const std::string& job_id,
                             const std::string& label, std::vector<DocEntry>& docs,
                             const DigestOf& digest_of);

// The job id and the whole reply.
std::pair<std::string, std::string> job_lookup_by_key(const CloudContext& c, const std::string& path,
                                                      const std::string& key, const std::string& label,
                                                      const std::optional<ExtraHeader>& extra);
// The job record's JSON text with job_id, idempotency_key and item_ids.
std::string job_resume_by_key(const CloudContext& c, const std::string& path, const std::string& key,
                              const std::string& label);

struct ConfirmIo {
  std::function<bool(const std::string& prompt)> ask;  // throws when nobody can be asked
};
// Whether to go on; writes the estimate line or the declined result.
bool estimate_confirm(const CloudContext& c, const std::string& estimate_reply, const std::string& label,
                      const std::string& count_text,
                      const std::optional<std::pair<std::string, std::string>>& extra, bool estimate_only,
                      bool yes, const ConfirmIo& io);
std::string estimate_cost_text(const std::string& data_json, const std::string& label);

// The reply's job record (JSON text) with idempotency_key added.
std::string job_start(const CloudRequest& r, const std::optional<std::string>& user_key,
                      const std::function<std::string()>& new_key);

enum class PollOutcome { Completed, Cancelled, Partial };
struct PollResult {
  PollOutcome outcome = PollOutcome::Completed;
  std::string record;  // the last job record (JSON text)
};
PollResult job_poll(const CloudContext& c, const std::string& path, const std::string& label,
                    const std::string& key, StopWatchState& stop, bool accept_partial);
void job_stop(const CloudContext& c, const std::string& job_url, const std::string& label,
              const std::string& key, StopWatchState& stop);
std::string abandon_hint(const std::string& key);

std::vector<std::string> job_item_ids(const std::string& record, const std::vector<std::string>& uploaded,
                                      bool user_gave_key, const std::string& label);
std::vector<std::string> skipped_item_names(const std::string& record);

// The card objects (JSON text each) of one material, all pages.
std::vector<std::string> cards_of_item(const CloudContext& c, const std::string& item_id);
std::string card_markdown(const CloudContext& c, const std::string& card_id);

}  // namespace varo::knowledge
