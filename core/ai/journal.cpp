/*
 * Keeps the per-job book of gateway requests in memory and on disk, so that a possibly charged
 * send is repeated at most once without a settled result. A send loop marks its send first, then
 * reports through its ticket that it was not charged, maybe charged or answered; lookups read the
 * answers back. Every change copies the book, edits the copy and hands it to commit, which writes
 * the file and then replaces the copy in memory. One mutex covers book, file and closed flag. The
 * sequence number stored in the ticket tells a late report from one about the latest send.
 */
#include "core/ai/journal.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "core/ai/job_context.h"
#include "core/error/kinds.h"
#include "core/landing/folders.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo {
using namespace std::chrono;
using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Times before 1970 become 0, since the cast to unsigned would turn a negative count into a huge
// one.
uint64_t epoch_secs(system_clock::time_point t) {
  auto s = duration_cast<seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}
uint64_t epoch_ms(system_clock::time_point t) {
  auto s = duration_cast<milliseconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

JournalRecorded recorded_of(const LlmAnswer& a) {
  JournalRecorded r;
  r.content = a.text;
  r.input_tokens = a.usage.input;
  r.output_tokens = a.usage.output;
  r.reasoning_tokens = a.usage.reasoning;
  r.usage_reported = a.usage.usage_reported;
  r.truncated = a.truncated;
  if (a.charge) {
    r.charged_mc = a.charge->charged_mc.value_or(0);
    r.balance_exhausted = a.charge->balance_exhausted;
    r.notice = a.charge->notice;
  }
  return r;
}

// The charge is always filled in, even if the answer was recorded without one: it then comes back
// as a charge of 0 rather than as no charge.
LlmAnswer answer_of(const JournalRecorded& r) {
  LlmAnswer a;
  a.text = r.content;
  a.usage = {r.input_tokens, r.output_tokens, r.reasoning_tokens, r.usage_reported};
  a.truncated = r.truncated;
  GatewayCharge g;
  g.charged_mc = r.charged_mc;
  g.balance_exhausted = r.balance_exhausted;
  g.notice = r.notice;
  a.charge = g;
  return a;
}

}  // namespace

std::string journal_book_json(const JournalBook& b) {
  ojson calls = ojson::object();
  for (const auto& [key, c] : b.calls) {
    ojson o = ojson::object();
    // Marks are written only when set. The parser's defaults for absent fields must stay equal to
    // the unset state, or a book would change by being read back.
    if (c.sent_at_ms) o["sent_at_ms"] = *c.sent_at_ms;
    if (c.unresolved) o["unresolved"] = true;
    if (c.paid_resend_used) o["paid_resend_used"] = true;
    if (!c.results.empty()) {
      ojson rs = ojson::object();
      for (const auto& [slot, r] : c.results) {
        ojson x = ojson::object();
        x["content"] = r.content;
        x["input_tokens"] = r.input_tokens;
        x["output_tokens"] = r.output_tokens;
        x["reasoning_tokens"] = r.reasoning_tokens;
        x["usage_reported"] = r.usage_reported;
        x["truncated"] = r.truncated;
        x["charged_mc"] = r.charged_mc;
        x["balance_exhausted"] = r.balance_exhausted;
        x["notice"] = r.notice ? ojson(*r.notice) : ojson(nullptr);
        rs[std::to_string(slot)] = std::move(x);
      }
      o["results"] = std::move(rs);
    }
    o["seq"] = c.seq;
    calls[key] = std::move(o);
  }
  ojson j = ojson::object();
  j["format"] = b.format;
  j["key"] = b.key;
  j["job"] = b.job;
  j["created_at"] = b.created_at;
  j["updated_at"] = b.updated_at;
  j["calls"] = std::move(calls);
  // Answers are model text: replace invalid UTF-8 rather than fail the write.
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::optional<JournalBook> journal_book_parse(const std::string& text) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so fails the next check.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || j.value("key", "") != "varo.ai-calls" || !j.contains("calls") ||
      !j["calls"].is_object())
    return std::nullopt;
  // A field of the wrong type or a slot name that is not a number throws in here, and the whole
  // book is then rejected; no half-read book is returned.
  try {
    JournalBook b;
    b.format = j.value("format", 1u);
    b.key = j.value("key", "");
    b.job = j.value("job", "");
    b.created_at = j.value("created_at", uint64_t{0});
    b.updated_at = j.value("updated_at", uint64_t{0});
    for (const auto& [key, o] : j["calls"].items()) {
      JournalCall c;
      if (o.contains("sent_at_ms")) c.sent_at_ms = o["sent_at_ms"].get<uint64_t>();
      c.unresolved = o.value("unresolved", false);
      c.paid_resend_used = o.value("paid_resend_used", false);
      c.seq = o.value("seq", uint64_t{0});
      if (o.contains("results"))
        for (const auto& [slot, x] : o["results"].items()) {
          JournalRecorded r;
          r.content = x.value("content", "");
          r.input_tokens = x.value("input_tokens", uint64_t{0});
          r.output_tokens = x.value("output_tokens", uint64_t{0});
          r.reasoning_tokens = x.value("reasoning_tokens", uint64_t{0});
          r.usage_reported = x.value("usage_reported", true);
          r.truncated = x.value("truncated", false);
          r.charged_mc = x.value("charged_mc", uint64_t{0});
          r.balance_exhausted = x.value("balance_exhausted", false);
          if (x.contains("notice") && x["notice"].is_string()) r.notice = x["notice"].get<std::string>();
          c.results[static_cast<uint32_t>(std::stoul(slot))] = std::move(r);
        }
      b.calls[key] = std::move(c);
    }
    return b;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string request_digest(Purpose purpose, const std::string& body) {
  std::string bytes = purpose_word(purpose);
  // The 0 byte marks where the purpose word ends. Without it, "ab" with body "c" and "a" with body
  // "bc" would hash the same bytes and share one key.
  bytes.push_back('\0');
  bytes += body;
  return library::sha256_hex(bytes);
}

AiCallJournal::AiCallJournal(fs::path folder, std::string name, JournalBook start, platform::Clock& clock)
    : folder_(std::move(folder)), name_(std::move(name)), clock_(clock), book_(std::move(start)) {}

fs::path AiCallJournal::file() const { return folder_ / (name_ + ".json"); }

// Takes the mutex, so a write in progress finishes before the flag is set. Lookups and book() do
// not check the flag and go on working.
void AiCallJournal::close() {
  std::lock_guard lk(mu_);
  closed_ = true;
}

JournalBook AiCallJournal::book() const {
  std::lock_guard lk(mu_);
  return book_;
}

// The caller must hold mu_, and keep it until its commit is done, so that the journal cannot be
// closed in between.
void AiCallJournal::refuse_if_closed() const {
  if (closed_) throw Error("这一单的本机调用账已经收尾，不再记");
}

// On any failure this throws with book_ and the journal file as they were. With time_limited, t0
// is when the marking began; otherwise t0 is not used.
void AiCallJournal::commit(JournalBook next, system_clock::time_point t0, bool time_limited) {
  // A send's mark is stamped with the time the marking began.
  next.updated_at = epoch_secs(time_limited ? t0 : clock_.now());
  std::string text = journal_book_json(next);
  static const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  fs::path tmp;
  for (int tries = 0;; ++tries) {
    std::string name = ".ai-calls-";
    for (int i = 0; i < 6; ++i) name += alnum[clock_.random(62)];
    tmp = folder_ / (name + ".tmp");
    try {
      platform::write_create_new(tmp, text, 0600);
      break;
    } catch (const std::system_error& e) {
      // A taken name is retried with a new random one, up to nine names in all (tries 0 to 8).
      if (e.code() == std::errc::file_exists && tries < 8) continue;
      std::error_code ec;
      // After a name clash the file belongs to another writer and must stay; after other errors it
      // may be our own partial file.
      if (e.code() != std::errc::file_exists) fs::remove(tmp, ec);
      throw io_error(e, "写本机调用账失败").context(fmt::format("建不了临时文件 {}", tmp.string()));
    }
  }
  // Checked before the rename, so a mark that took too long never reaches the journal file.
  // Exactly 5 s still passes; 5.9 s fails and is reported as 5, because the cast drops the
  // fraction.
  if (time_limited) {
    auto took = clock_.now() - t0;
    if (took > seconds(5)) {
      std::error_code ec;
      fs::remove(tmp, ec);
      if (ec) spdlog::warn("本机调用账的临时文件没能删掉（{}）：{}", tmp.string(), ec.message());
      throw Error::of(JournalTooSlow{static_cast<uint64_t>(duration_cast<seconds>(took).count()), {}});
    }
  }
  std::error_code ec;
  // The temporary file is in the journal's own folder, so the rename stays within one file system
  // and replaces the old journal in one step.
  fs::rename(tmp, file(), ec);
  if (ec) {
    std::error_code rm;
    fs::remove(tmp, rm);
    throw io_error(ec).context(fmt::format("写本机调用账失败 {}", file().string()));
  }
  // Last, so that memory never holds a state that was not written.
  book_ = std::move(next);
}

// Books the send before it happens. The start time is taken before the lock, so waiting for other
// writers counts towards the time limit.
void journal_mark_sent(JournalTicket& ticket) {
  stop_check(ticket.stop);
  AiCallJournal& j = *ticket.journal;
  auto t0 = j.clock_.now();
  std::lock_guard lk(j.mu_);
  j.refuse_if_closed();
  JournalBook next = j.book_;
  JournalCall& c = next.calls[ticket.key];
  bool free_resend = false;
  // An unresolved request gets one more send. Say send 1 may have been charged: marking send 2
  // sets paid_resend_used, and if send 2 ends the same way, marking send 3 throws here.
  if (c.unresolved) {
    if (c.paid_resend_used) throw Error::of(PaidResendSpent{});
    c.paid_resend_used = true;
    free_resend = true;
  }
  c.seq += 1;
  c.sent_at_ms = epoch_ms(t0);
  uint64_t seq = c.seq;
  j.commit(std::move(next), t0, true);
  // The ticket changes only after the commit succeeded; a failed mark leaves it with its earlier
  // number.
  ticket.seq = seq;
  ticket.free_resend = free_resend;
}

void AiCallJournal::update_logged(const char* failure_log, const std::function<bool(JournalBook&)>& change) {
  try {
    std::lock_guard lk(mu_);
    refuse_if_closed();
    JournalBook next = book_;
    // Returning false skips the write; the edited copy is dropped.
    if (!change(next)) return;
    commit(std::move(next), {}, false);
  } catch (const Error& e) {
    spdlog::warn(fmt::runtime(failure_log), e.alternate());
  }
}

void journal_not_charged(const JournalTicket& ticket) {
  ticket.journal->update_logged("本机调用账记「这一发没扣」失败：{}", [&](JournalBook& b) {
    auto it = b.calls.find(ticket.key);
    // If a newer send of this key was marked since, sent_at_ms belongs to that send and must not
    // be cleared by this ticket.
    if (it == b.calls.end() || it->second.seq != ticket.seq) return false;
    it->second.sent_at_ms.reset();
    // Gives the resend back only if this ticket's send took it, so a send that cost nothing does
    // not use up the allowance.
    if (ticket.free_resend) it->second.paid_resend_used = false;
    return true;
  });
}

void journal_maybe_charged(const JournalTicket& ticket, bool clear_sent_time) {
  ticket.journal->update_logged("本机调用账记「可能已扣」失败：{}", [&](JournalBook& b) {
    JournalCall& c = b.calls[ticket.key];
    // Set whatever the sequence number: an older send that may have been charged still makes the
    // request unresolved.
    c.unresolved = true;
    if (clear_sent_time && c.seq == ticket.seq) c.sent_at_ms.reset();
    return true;
  });
}

void journal_record_result(const JournalTicket& ticket, uint32_t slot, const LlmAnswer& answer) {
  ticket.journal->update_logged("本机调用账记结果失败：{}", [&](JournalBook& b) {
    JournalCall& c = b.calls[ticket.key];
    // A late answer, say from send 1 when send 2 is already marked, is still kept below but leaves
    // the marks of send 2 alone.
    if (c.seq == ticket.seq) {
      c.sent_at_ms.reset();
      c.unresolved = false;
      c.paid_resend_used = false;
    }
    // The first answer of a slot wins; a later one for the same slot is dropped.
    c.results.try_emplace(slot, recorded_of(answer));
    return true;
  });
}

void journal_store_result(AiCallJournal& j, const std::string& key, uint32_t slot, const LlmAnswer& answer) {
  std::lock_guard lk(j.mu_);
  j.refuse_if_closed();
  auto it = j.book_.calls.find(key);
  // A filled slot returns without a write. Storing touches no send marks, as this call made no
  // send of its own.
  if (it != j.book_.calls.end() && it->second.results.count(slot)) return;
  JournalBook next = j.book_;
  next.calls[key].results.emplace(slot, recorded_of(answer));
  j.commit(std::move(next), {}, false);
}

void journal_withdraw(AiCallJournal& j, const AnsweredFrom& answered) {
  std::lock_guard lk(j.mu_);
  j.refuse_if_closed();
  // Looked up first because operator[] on the copy would add an empty call for an unknown key.
  auto it = j.book_.calls.find(answered.key);
  if (it == j.book_.calls.end() || !it->second.results.count(answered.slot)) return;
  JournalBook next = j.book_;
  next.calls[answered.key].results.erase(answered.slot);
  j.commit(std::move(next), {}, false);
}

JournalLookup journal_lookup(const AiCallJournal& j, const std::string& key, uint32_t slot) {
  std::lock_guard lk(j.mu_);
  JournalLookup out;
  auto it = j.book_.calls.find(key);
  if (it == j.book_.calls.end()) return out;
  const JournalCall& c = it->second;
  auto r = c.results.find(slot);
  // Without an answer in the asked slot, the highest filled one serves: with slots 0 and 3 filled,
  // asking for 1 gives 3. out.slot tells the caller which slot it was.
  if (r == c.results.end() && !c.results.empty()) r = std::prev(c.results.end());
  if (r != c.results.end()) {
    out.answer = answer_of(r->second);
    out.slot = r->first;
  } else {
    // The same condition on which journal_mark_sent refuses, reported only when there is no answer
    // to give.
    out.resend_spent = c.unresolved && c.paid_resend_used;
  }
  if (c.sent_at_ms) out.sent_at = system_clock::time_point(milliseconds(*c.sent_at_ms));
  return out;
}

}  // namespace varo
