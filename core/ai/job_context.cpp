/*
 * Runs the AI calls of one job so that equal requests in flight share a single send and answers
 * are kept in a journal. journalled_gateway_call derives a key from purpose and body; the first
 * caller to join under that key leads, and the others wait for the outcome it publishes. The
 * leader looks in the journal, lets an unsettled earlier send settle, takes a send permit and only
 * then sends. Stopping, outcomes and permits share the mutex and condition variable in AiStop, so
 * one stop wakes every kind of waiter. Whoever leads must publish, or the followers sleep until
 * the job is stopped.
 */
#include "core/ai/job_context.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/ai/journal.h"
#include "core/error/kinds.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo {
using namespace std::chrono;

void AiStop::stop() {
  {
    // Setting the flag under the lock keeps a waiter that has just tested it from falling asleep
    // after the notification has passed.
    std::lock_guard lk(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

bool AiStop::stopped() const {
  std::lock_guard lk(mu_);
  return stopped_;
}

// Only stores the time: the waits in this file do not look at it, and a change wakes nobody.
void AiStop::set_finish_by(std::optional<system_clock::time_point> t) {
  std::lock_guard lk(mu_);
  finish_by_ = t;
}

std::optional<system_clock::time_point> AiStop::finish_by() const {
  std::lock_guard lk(mu_);
  return finish_by_;
}

void stop_check(const AiStop* stop) {
  if (stop && stop->stopped()) throw Error::of(GatewayStopped{});
}

void sleep_or_stop(milliseconds d, AiStop* stop, platform::Clock& clock) {
  stop_check(stop);
  // Only the real clock can be matched by a timed wait that stop() interrupts. With a null stop
  // the full time is slept.
  if (stop && &clock == &platform::system_clock()) {
    std::unique_lock lk(stop->mu_);
    stop->cv_.wait_for(lk, d, [&] { return stop->stopped_; });
  } else {
    // An injected clock sleeps at once; the stop is checked right after.
    clock.sleep_for(d);
  }
  // The lock above ended with its block; holding it here would deadlock, as stopped() takes the
  // same mutex.
  stop_check(stop);
}

// Builds a fresh error from the first kind that matches, so callers who share a failure can still
// tell its kind. A kind not listed here travels as text only.
Error shared_error(const Error& e) {
  if (e.find<GatewayStopped>()) return Error::of(GatewayStopped{});
  if (e.find<PaidResendSpent>()) return Error::of(PaidResendSpent{});
  if (auto* k = e.find<JournalTooSlow>()) return Error::of(*k);
  if (auto* k = e.find<LlmCallFailed>()) return Error::of(*k);
  if (auto* k = e.find<AiGatewayRejected>()) return Error::of(*k);
  if (auto* k = e.find<QuotaExceeded>()) return Error::of(*k);
  if (e.find<CredentialRejected>()) return Error::of(CredentialRejected{});
  if (auto* k = e.find<ServiceRefused>()) return Error::of(*k);
  return Error(e.alternate());
}

// Zero permits are raised to one, as otherwise acquire_permit could never hand one out.
InFlightCalls::InFlightCalls(std::shared_ptr<AiStop> stop, uint32_t permits)
    : stop_(std::move(stop)), free_permits_(std::max<uint32_t>(permits, 1)) {}

// Returns the entry and whether the caller leads. Lookup and insertion happen under one lock, so
// two callers cannot both lead the same key. A leader owes the entry a publish.
std::pair<std::shared_ptr<InFlightCalls::Entry>, bool> InFlightCalls::join(const std::string& key) {
  std::lock_guard lk(stop_->mu_);
  if (stop_->stopped_) throw Error::of(GatewayStopped{});
  if (auto it = entries_.find(key); it != entries_.end()) return {it->second, false};
  auto e = std::make_shared<Entry>();
  entries_.emplace(key, e);
  return {e, true};
}

SharedOutcome InFlightCalls::wait(const std::shared_ptr<Entry>& entry) {
  std::unique_lock lk(stop_->mu_);
  ++waiting_;
  stop_->cv_.wait(lk,
                  [&] { return stop_->stopped_ || entry->outcome.state != SharedOutcome::State::Pending; });
  --waiting_;
  // An outcome that has already landed wins over a stop; only a pending entry turns into
  // GatewayStopped.
  if (entry->outcome.state == SharedOutcome::State::Pending) throw Error::of(GatewayStopped{});
  return entry->outcome;
}

void InFlightCalls::publish(const std::string& key, const std::shared_ptr<Entry>& entry,
                            SharedOutcome outcome) {
  {
    std::lock_guard lk(stop_->mu_);
    entry->outcome = std::move(outcome);
    // Removing the entry together with setting its outcome makes the next join start a new round,
    // while followers keep the old entry through their pointer. The comparison leaves a newer
    // entry under the same key alone.
    if (auto it = entries_.find(key); it != entries_.end() && it->second == entry) entries_.erase(it);
  }
  stop_->cv_.notify_all();
}

void InFlightCalls::acquire_permit() {
  std::unique_lock lk(stop_->mu_);
  stop_->cv_.wait(lk, [&] { return stop_->stopped_ || stop_->permits_closed_ || free_permits_ > 0; });
  // Stop and closure are tested before a permit is taken, so a free permit is not handed out after
  // either.
  if (stop_->stopped_) throw Error::of(GatewayStopped{});
  if (stop_->permits_closed_) throw Error::of(CallQueueClosed{}).wrap("AI 调用排队失败");
  --free_permits_;
}

void InFlightCalls::release_permit() {
  {
    std::lock_guard lk(stop_->mu_);
    ++free_permits_;
  }
  // Waiters with different conditions share cv_, so waking just one could pick a follower and
  // leave the permit unused.
  stop_->cv_.notify_all();
}

uint32_t InFlightCalls::waiting() const {
  std::lock_guard lk(stop_->mu_);
  return waiting_;
}

// Fails present and later acquire_permit calls; permits already held stay valid, and followers
// keep waiting for their outcomes.
void InFlightCalls::close_permits() {
  {
    std::lock_guard lk(stop_->mu_);
    stop_->permits_closed_ = true;
  }
  stop_->cv_.notify_all();
}

void ChargeTally::add(const std::string& key, uint64_t charged_mc) {
  std::pair<uint64_t, uint64_t> now;
  Observer observer;
  {
    std::lock_guard lk(mu_);
    auto& c = counts_[key];
    c.first += 1;
    c.second += charged_mc;
    now = c;
    // The observer gets the call count and total as of this add: charges of 30 and then 0 report
    // (1, 30) and (2, 30). With several threads the reports may arrive out of order.
    observer = observer_;
  }
  // Told outside the lock, so that an observer may read the tally.
  if (observer) observer(key, now.first, now.second);
}

std::pair<uint64_t, uint64_t> ChargeTally::get(const std::string& key) const {
  std::lock_guard lk(mu_);
  auto it = counts_.find(key);
  return it == counts_.end() ? std::pair<uint64_t, uint64_t>{0, 0} : it->second;
}

// in_flight_ is built from stop_, so stop_ has to be declared before it in the class.
AiJobContext::AiJobContext(std::shared_ptr<AiCallJournal> journal, uint32_t send_permits,
                           std::string tally_key, ChargeTally::Observer observer)
    : journal_(std::move(journal)),
      stop_(std::make_shared<AiStop>()),
      in_flight_(stop_, send_permits),
      tally_(std::move(observer)),
      tally_key_(std::move(tally_key)) {}

std::shared_ptr<AiJobContext> ai_job_context_open(const std::filesystem::path& folder,
                                                  const std::string& job_id, uint32_t send_permits,
                                                  platform::Clock& clock, ChargeTally::Observer observer) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw io_error(ec, fmt::format("建不出本机调用账的文件夹 {}", folder.string()));
  JournalBook book;
  book.key = "varo.ai-calls";
  book.job = job_id;
  auto secs = duration_cast<seconds>(clock.now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge number when cast.
  book.created_at = secs < 0 ? 0 : static_cast<uint64_t>(secs);
  auto journal = std::make_shared<AiCallJournal>(folder, "ai-calls-" + job_id, std::move(book), clock);
  return std::make_shared<AiJobContext>(std::move(journal), send_permits, job_id, std::move(observer));
}

// Continues the book stored under name, which need not match job_id: earlier contents and
// created_at are kept, and the book is relabelled with the new job. An unreadable book is logged
// and replaced by an empty one, not treated as a failure.
std::shared_ptr<AiJobContext> ai_job_context_resume(const std::filesystem::path& folder,
                                                    const std::string& name, const std::string& job_id,
                                                    uint32_t send_permits, platform::Clock& clock) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw io_error(ec, fmt::format("建不出本机调用账的文件夹 {}", folder.string()));
  const std::string file_name = "ai-calls-" + name;
  std::optional<JournalBook> earlier;
  const auto path = folder / (file_name + ".json");
  if (std::filesystem::exists(path, ec)) {
    try {
      earlier = journal_book_parse(platform::read_file(path));
    } catch (const std::exception& e) {
      spdlog::warn("读不了上次的本机调用账 {}：{}", path.string(), e.what());
    }
    if (!earlier) spdlog::warn("上次的本机调用账 {} 读不出来，这次从头记", path.string());
  }
  JournalBook book = earlier.value_or(JournalBook{});
  book.key = "varo.ai-calls";
  book.job = job_id;
  if (!earlier) {
    auto secs = duration_cast<seconds>(clock.now().time_since_epoch()).count();
    book.created_at = secs < 0 ? 0 : static_cast<uint64_t>(secs);
  }
  auto journal = std::make_shared<AiCallJournal>(folder, file_name, std::move(book), clock);
  return std::make_shared<AiJobContext>(std::move(journal), send_permits, job_id);
}

namespace {

// One journalled send: runs the send loop with a ticket, journals and
// shares the answer, and counts it in the tally; every failure is shared by
// its kind.
LlmAnswer gateway_send_task(const LlmTarget& t, const std::string& body, const LlmCallOptions& o,
                            LlmCallBudget& budget, const AiCallContext& ctx, AiJobContext& job,
                            const std::string& key, const std::shared_ptr<InFlightCalls::Entry>& entry,
                            uint32_t slot) {
  JournalTicket ticket;
  ticket.journal = &job.journal();
  ticket.key = key;
  ticket.stop = &job.stop();
  try {
    LlmAnswer a = gateway_send(t, body, o, budget, ctx, &ticket);
    // Recorded before publishing, because publish removes the entry and the next caller with this
    // key then relies on the journal.
    journal_record_result(ticket, slot, a);
    budget.answered_from = AnsweredFrom{key, slot};
    job.in_flight().publish(key, entry, {SharedOutcome::State::Success, a, std::nullopt});
    // Counts only real sends; followers and journal hits add nothing. An answer without a charge
    // counts as one call costing 0.
    job.tally().add(job.tally_key(), a.charge ? a.charge->charged_mc.value_or(0) : 0);
    return a;
  } catch (const Error& e) {
    job.in_flight().publish(key, entry, {SharedOutcome::State::Failed, std::nullopt, shared_error(e)});
    throw;
  } catch (const std::exception& e) {
    Error failed(fmt::format("AI 调用失败（后台发送任务异常结束：{}）", e.what()));
    job.in_flight().publish(key, entry, {SharedOutcome::State::Failed, std::nullopt, failed});
    throw failed;
  } catch (...) {
    Error failed("AI 调用失败（后台发送任务异常结束：未知异常）");
    job.in_flight().publish(key, entry, {SharedOutcome::State::Failed, std::nullopt, failed});
    throw failed;
  }
}

}  // namespace

// Needs a non-null t.job_context. The loop repeats only for a follower whose leader gave up; that
// follower then joins again and may lead the next round.
LlmAnswer journalled_gateway_call(const LlmTarget& t, const std::string& body, const LlmCallOptions& o,
                                  LlmCallBudget& budget, const AiCallContext& ctx) {
  AiJobContext& job = *t.job_context;
  platform::Clock& clock = ctx.clock ? *ctx.clock : platform::system_clock();
  const std::string key = request_digest(t.purpose, body);
  const uint32_t slot = budget.seq;
  // Cleared first, so that a failed call does not leave the source of an earlier answer behind.
  budget.answered_from.reset();
  for (;;) {
    auto [entry, leader] = job.in_flight().join(key);
    if (!leader) {
      SharedOutcome got = job.in_flight().wait(entry);
      if (got.state == SharedOutcome::State::GivenUp) continue;
      if (got.state == SharedOutcome::State::Failed) throw shared_error(*got.error);
      try {
        // The follower files the shared answer under its own slot. An Error here is only logged,
        // since the answer is already in hand.
        journal_store_result(job.journal(), key, slot, *got.answer);
      } catch (const Error& e) {
        spdlog::warn("本机调用账记同请求的结果失败：{}", e.alternate());
      }
      budget.answered_from = AnsweredFrom{key, slot};
      return *got.answer;
    }
    // The leader settles the entry on every road out, so that followers never
    // wait for an outcome that will not come.
    try {
      JournalLookup found = journal_lookup(job.journal(), key, slot);
      if (found.answer) {
        budget.answered_from = AnsweredFrom{key, *found.slot};
        job.in_flight().publish(key, entry, {SharedOutcome::State::Success, found.answer, std::nullopt});
        return *found.answer;
      }
      if (found.resend_spent) throw Error::of(PaidResendSpent{});
      if (found.sent_at) {
        // The gateway may still be working on an unsettled send: give its
        // answer time to land before asking again.
        auto ready = *found.sent_at + seconds(310);
        auto now = clock.now();
        // A send made 100 s ago leaves 210 s to wait, and one made 400 s ago leaves none. A send
        // time in the future, as after the clock was set back, waits 310 s and no longer.
        milliseconds wait = *found.sent_at > now ? milliseconds(seconds(310))
                            : ready > now        ? duration_cast<milliseconds>(ready - now)
                                                 : milliseconds(0);
        if (wait > milliseconds(0)) sleep_or_stop(wait, &job.stop(), clock);
      }
      // Taken after the wait, so a sleeping leader does not hold a permit that another call could
      // use.
      job.in_flight().acquire_permit();
    } catch (const Error& e) {
      job.in_flight().publish(key, entry, {SharedOutcome::State::Failed, std::nullopt, shared_error(e)});
      throw;
    } catch (...) {
      // GivenUp sends the followers back to join, where one of them takes over as leader.
      job.in_flight().publish(key, entry, {SharedOutcome::State::GivenUp, std::nullopt, std::nullopt});
      throw;
    }
    struct Permit {
      InFlightCalls& calls;
      ~Permit() { calls.release_permit(); }
    } permit{job.in_flight()};
    // A stop can arrive just after the permit was granted; nothing has been sent yet, so the entry
    // is given up.
    if (job.stop().stopped()) {
      job.in_flight().publish(key, entry, {SharedOutcome::State::GivenUp, std::nullopt, std::nullopt});
      throw Error::of(GatewayStopped{});
    }
    // The send task works on its own copy of the budget; the caller takes
    // the result back whatever the outcome.
    LlmCallBudget task_budget = budget;
    // The destructor copies the budget back on return and on exception alike, so what a failed
    // send used up still reaches the caller.
    struct CopyBack {
      LlmCallBudget& into;
      LlmCallBudget& from;
      ~CopyBack() { into = from; }
    } copy_back{budget, task_budget};
    return gateway_send_task(t, body, o, task_budget, ctx, job, key, entry, slot);
  }
}

}  // namespace varo
