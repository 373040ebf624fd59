// The per-job AI call journal: every gateway request of a job, keyed by its
// digest, with the marks that keep a possibly charged request from being
// paid for twice and the answers already received. Rewritten whole after
// every change; never read back by the program.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/ai/llm.h"

namespace platform {
class Clock;
}

namespace varo {

class AiStop;

struct JournalRecorded {
  std::string content;
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  uint64_t reasoning_tokens = 0;
  bool usage_reported = true;
  bool truncated = false;
  uint64_t charged_mc = 0;
  bool balance_exhausted = false;
  std::optional<std::string> notice;
  bool operator==(const JournalRecorded&) const = default;
};

struct JournalCall {
  std::optional<uint64_t> sent_at_ms;  // a send whose outcome is not settled
  bool unresolved = false;             // may have been charged without its answer kept
  bool paid_resend_used = false;
  std::map<uint32_t, JournalRecorded> results;  // by result slot
  uint64_t seq = 0;                             // sends made
};

struct JournalBook {
  uint32_t format = 1;
  std::string key;
  std::string job;
  uint64_t created_at = 0;
  uint64_t updated_at = 0;
  std::map<std::string, JournalCall> calls;  // by request key
};

// The journal file's text (compact JSON, keys in field order).
std::string journal_book_json(const JournalBook& book);
// A journal file's text read back (a rerun of the same work picks up the
// answers already paid for); none when it is not a journal.
std::optional<JournalBook> journal_book_parse(const std::string& text);

// The request key: SHA-256 over the purpose word, one 0 byte and the body,
// as 64 lower-case hexadecimal digits.
std::string request_digest(Purpose purpose, const std::string& body);

// One gateway send loop's hold on the journal.
struct JournalTicket {
  class AiCallJournal* journal = nullptr;
  std::string key;
  AiStop* stop = nullptr;
  std::atomic<uint64_t> seq{0};
  std::atomic<bool> free_resend{false};
};

struct JournalLookup {
  std::optional<LlmAnswer> answer;
  std::optional<uint32_t> slot;  // the slot that answered
  bool resend_spent = false;     // unresolved and the free resend used
  std::optional<std::chrono::system_clock::time_point> sent_at;
};

class AiCallJournal {
 public:
  // The file is `name` + ".json" in `folder` (which must exist); `clock` is
  // the wall clock and the random source of temporary names.
  AiCallJournal(std::filesystem::path folder, std::string name, JournalBook start, platform::Clock& clock);
  std::filesystem::path file() const;
  // After closing, every write is refused.
  void close();
  JournalBook book() const;

 private:
  friend void journal_mark_sent(JournalTicket& ticket);
  friend void journal_not_charged(const JournalTicket& ticket);
  friend void journal_maybe_charged(const JournalTicket& ticket, bool clear_sent_time);
  friend void journal_record_result(const JournalTicket& ticket, uint32_t slot, const LlmAnswer& answer);
  friend void journal_store_result(AiCallJournal& journal, const std::string& key, uint32_t slot,
                                   const LlmAnswer& answer);
  friend JournalLookup journal_lookup(const AiCallJournal& journal, const std::string& key, uint32_t slot);
  friend void journal_withdraw(AiCallJournal& journal, const AnsweredFrom& answered);

  // Writes `next` through a temporary file and makes it current; under mu_.
  void commit(JournalBook next, std::chrono::system_clock::time_point t0, bool time_limited);
  void refuse_if_closed() const;
  // A change after a send: the answer or error is in hand, so a failed write
  // only logs `failure_log`. `change` says whether anything changed.
  void update_logged(const char* failure_log, const std::function<bool(JournalBook&)>& change);

  std::filesystem::path folder_;
  std::string name_;
  platform::Clock& clock_;
  mutable std::mutex mu_;
  bool closed_ = false;
  JournalBook book_;
};

// Before every gateway send; an error stops the send.
void journal_mark_sent(JournalTicket& ticket);
// The send certainly cost nothing (failures only log).
void journal_not_charged(const JournalTicket& ticket);
// The send's cost is unknown (failures only log).
void journal_maybe_charged(const JournalTicket& ticket, bool clear_sent_time);
// The send succeeded (failures only log).
void journal_record_result(const JournalTicket& ticket, uint32_t slot, const LlmAnswer& answer);
// Keeps an answer that another call's send produced; throws on a failed write.
void journal_store_result(AiCallJournal& journal, const std::string& key, uint32_t slot,
                          const LlmAnswer& answer);
JournalLookup journal_lookup(const AiCallJournal& journal, const std::string& key, uint32_t slot);
// Drops the answer kept under `answered` (a rejected answer must not serve a
// rerun); the new state is kept only once written. Throws Error when the
// journal is closed or cannot be written; nothing kept there writes nothing.
void journal_withdraw(AiCallJournal& journal, const AnsweredFrom& answered);

}  // namespace varo
