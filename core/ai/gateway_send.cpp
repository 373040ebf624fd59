// The gateway send loop. Every send may cost points, so replies are sorted
// into those that certainly cost nothing (resent freely within the budget),
// those whose cost is unknown (resent at most once, the free resend) and
// connections lost after the request left (never resent).
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/ai/http_post.h"
#include "core/ai/job_context.h"
#include "core/ai/journal.h"
#include "core/ai/llm.h"
#include "core/work/stop.h"
#include "libs/platform/clock.h"

namespace varo {
using namespace std::chrono;

namespace {

enum class Outcome : uint8_t { Success, RateLimited, Retry, RetryFree, Fail };
enum class Verdict : uint8_t { NotCharged, Maybe, MaybeCleared, Success };

uint64_t delay_secs(const std::vector<uint64_t>& delays, uint32_t i) {
  return i < delays.size() ? delays[i] : 10;
}

}  // namespace

LlmAnswer gateway_send(const LlmTarget& t, const std::string& body, const LlmCallOptions& o,
                       LlmCallBudget& budget, const AiCallContext& ctx, JournalTicket* ticket) {
  platform::Clock& clock = ctx.clock ? *ctx.clock : platform::system_clock();
  AiStop* stop = ticket ? ticket->stop : nullptr;
  const std::string url = chat_endpoint_url(t);
  const milliseconds timeout = std::max(o.timeout, milliseconds(seconds(305)));
  UsageTotals spent;
  uint32_t sends = 0;
  for (;;) {
    // A stop of the whole run ends gateway calls before the next send, with
    // or without a job (nothing is charged for a send not made).
    if (stop_requested()) throw Error::of(GatewayStopped{});
    if (ticket) {
      try {
        journal_mark_sent(*ticket);
      } catch (const Error& e) {
        if (auto* slow = e.find<JournalTooSlow>()) throw Error::of(JournalTooSlow{slow->secs, spent});
        throw;
      }
    }
    HttpResult res;
    if (ctx.transport) {
      res = ctx.transport("POST", url, gateway_headers(t), body, timeout);
    } else {
      // A stop (of the run or of the job) ends the send in flight too, not
      // only the next one.
      HttpSendOptions send;
      send.timeout = timeout;
      send.abort_when = [stop] { return stop_requested() || (stop && stop->stopped()); };
      res =
          http_request(url, gateway_headers(t), send, [&](void* curl) { http_body_set(curl, "POST", body); });
    }
    if (!res.reply && res.failure.aborted) {
      // The request may have reached the gateway: the journal keeps the
      // send as possibly charged, so a rerun never pays for it twice.
      spdlog::debug("AI 网关请求因停止而中止");
      if (ticket) journal_maybe_charged(*ticket, false);
      throw Error::of(GatewayStopped{});
    }
    Outcome outcome = Outcome::Fail;
    Verdict verdict = Verdict::Maybe;
    std::optional<Error> error;
    std::optional<LlmAnswer> answer;
    if (!res.reply) {
      spdlog::debug("AI 网关请求异常: {}", res.failure.text);
      if (!res.failure.connect) llm_usage_add(spent, {0, 0, 0, false});
      error = Error::of(LlmCallFailed{spent, "AI 调用失败"});
      if (res.failure.connect) {
        outcome = Outcome::Retry;
        verdict = Verdict::NotCharged;
      } else if (res.failure.timed_out) {
        outcome = Outcome::RetryFree;
      } else {
        spdlog::warn("AI 网关请求送出后断线，不重发: {}", res.failure.text);
      }
    } else if (res.reply->status < 200 || res.reply->status > 299) {
      const HttpReply& r = *res.reply;
      // A refusal body is small; a longer one counts as empty.
      static const std::string empty;
      const std::string& rb = r.body.size() > 16384 ? empty : r.body;
      spdlog::debug("AI 网关请求失败 status={} body={}", r.status, sanitize_reply_text(rb));
      error = gateway_reply_error(r.status, rb);
      verdict = gateway_refused_cleanly(*error) ? Verdict::NotCharged : Verdict::Maybe;
      using K = AiGatewayRejected::Kind;
      if (const auto* rej = error->find<AiGatewayRejected>()) {
        if (rej->kind == K::RateLimited)
          outcome = Outcome::RateLimited;
        else if (rej->kind == K::LlmFailed || rej->kind == K::TryLater ||
                 (rej->kind == K::Other && !rej->structured && r.status == 502))
          outcome = Outcome::Retry;
      }
    } else {
      verdict = Verdict::MaybeCleared;
      try {
        answer = chat_reply_extract(res.reply->body, spent);
        outcome = Outcome::Success;
        verdict = Verdict::Success;
      } catch (const Error& e) {
        error = e;
        // An unreadable reply may have been charged: the one free resend;
        // an answer that is read but unusable is the caller's to judge.
        bool unreadable = e.message() == "解析 LLM 响应失败";
        if (unreadable) spdlog::debug("AI 网关回应正文读不出: {}", sanitize_reply_text(res.reply->body));
        outcome = unreadable ? Outcome::RetryFree : Outcome::Fail;
      }
    }
    if (ticket) {
      if (verdict == Verdict::NotCharged)
        journal_not_charged(*ticket);
      else if (verdict != Verdict::Success)
        journal_maybe_charged(*ticket, verdict == Verdict::MaybeCleared);
    }
    if (outcome == Outcome::RateLimited) {
      const auto* rej = error->find<AiGatewayRejected>();
      milliseconds wait;
      if (rej->retry_after) {
        wait = std::clamp(*rej->retry_after, milliseconds(500), milliseconds(seconds(60)));
      } else {
        uint32_t n = std::min<uint32_t>(budget.rate_limit_count, 4);
        wait = rate_limit_backoff(seconds(std::min<uint64_t>(2ull << n, 30)), clock);
      }
      std::optional<system_clock::time_point> finish_by = stop ? stop->finish_by() : std::nullopt;
      if ((finish_by && clock.now() + wait > *finish_by) || budget.rate_limit_waited + wait > seconds(600)) {
        spdlog::warn("AI 网关一直限流，等满上限不再等: {}", error->alternate());
        throw *error;
      }
      budget.rate_limit_waited += wait;
      ++budget.rate_limit_count;
      sleep_or_stop(wait, stop, clock);
      continue;
    }
    if (budget.failure_budget > 0) --budget.failure_budget;
    ++sends;
    if (outcome == Outcome::Success) return std::move(*answer);
    if (outcome != Outcome::Fail) {
      bool give_up = sends > o.max_attempts || budget.failure_budget == 0 ||
                     (outcome == Outcome::RetryFree && budget.timeout_retried);
      if (!give_up) {
        if (outcome == Outcome::RetryFree) budget.timeout_retried = true;
        milliseconds w = seconds(delay_secs(o.backoff, sends - 1));
        spdlog::debug("AI 第 {}/{} 次重试（{}s 后） host={} model={}，上次错误: {}", sends, o.max_attempts,
                      duration_cast<seconds>(w).count(), t.base_url, t.model.value_or("qwen3.5"),
                      error->alternate());
        sleep_or_stop(w, stop, clock);
        continue;
      }
    }
    spdlog::warn("AI 网关调用失败（第 {} 发），不再重试: {}", sends, error->alternate());
    throw *error;
  }
}

}  // namespace varo
