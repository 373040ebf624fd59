#include "core/ai/llm.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/ai/http_post.h"
#include "core/run/stop.h"
#include "core/text/utf8.h"
#include "libs/platform/clock.h"
#include "libs/platform/env.h"

namespace varo {
using nlohmann::json;
using namespace std::chrono;

namespace {

std::string job_uuid(const std::array<uint8_t, 16>& b) {
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::string host_of(const std::string& url) {
  auto s = url.find("://");
  if (s == std::string::npos) return "unknown";
  auto rest = url.substr(s + 3);
  auto h = rest.substr(0, rest.find_first_of("/?#"));
  return h.empty() ? "unknown" : h;
}

Error call_failed(const std::string& text, const UsageTotals& spent) {
  return Error::of(LlmCallFailed{spent, text});
}

void add_missing_usage(UsageTotals& totals) { llm_usage_add(totals, {0, 0, 0, false}); }

// Reads the answer of a 2xx reply into the result; failures carry the totals.
LlmAnswer read_answer(const std::string& body, UsageTotals& totals) {
  json r;
  try {
    r = json::parse(body);
  } catch (const json::exception& e) {
    add_missing_usage(totals);
    spdlog::debug("解析 LLM 响应失败: {}", e.what());
    throw call_failed("解析 LLM 响应失败", totals);
  }
  if (!r.is_object()) {
    add_missing_usage(totals);
    throw call_failed("解析 LLM 响应失败", totals);
  }
  LlmAnswer a;
  const json* usage = r.contains("usage") && r["usage"].is_object() ? &r["usage"] : nullptr;
  bool missing = true;
  if (usage) {
    uint64_t p = usage->value("prompt_tokens", uint64_t{0});
    uint64_t c = usage->value("completion_tokens", uint64_t{0});
    std::optional<uint64_t> t;
    if (usage->contains("total_tokens") && (*usage)["total_tokens"].is_number_unsigned())
      t = (*usage)["total_tokens"].get<uint64_t>();
    uint64_t reasoning = 0;
    if (usage->contains("completion_tokens_details") && (*usage)["completion_tokens_details"].is_object())
      reasoning = (*usage)["completion_tokens_details"].value("reasoning_tokens", uint64_t{0});
    uint64_t out = c;
    bool inflated = t && *t > p + c;
    if (inflated) out = *t - p;
    missing = (p == 0 && out == 0) || (inflated && 4 * (c + reasoning) < *t - p);
    if (!missing) llm_usage_add(totals, {p, out, reasoning, true});
  }
  if (missing) {
    add_missing_usage(totals);
    spdlog::warn("[llm-usage-missing] 上游未回 usage");
  }
  if (r.contains("xvaro") && r["xvaro"].is_object()) {
    const json& x = r["xvaro"];
    GatewayCharge g;
    if (x.contains("charged_mc") && x["charged_mc"].is_number_unsigned())
      g.charged_mc = x["charged_mc"].get<uint64_t>();
    if (x.contains("charged_points") && x["charged_points"].is_number())
      g.charged_points = x["charged_points"].get<double>();
    g.replay = x.value("replay", false);
    g.balance_exhausted = x.value("balance_exhausted", false);
    if (x.contains("notice") && x["notice"].is_string()) g.notice = x["notice"].get<std::string>();
    a.charge = g;
  }
  if (!r.contains("choices") || !r["choices"].is_array() || r["choices"].empty())
    throw call_failed("LLM 返回空内容（choices 为空）", totals);
  const json& choice = r["choices"][0];
  std::string content;
  if (choice.contains("message") && choice["message"].is_object() && choice["message"].contains("content") &&
      choice["message"]["content"].is_string())
    content = choice["message"]["content"].get<std::string>();
  if (content.find_first_not_of(" \t\r\n") == std::string::npos)
    throw call_failed("LLM 返回空内容（content 为空）", totals);
  if (choice.contains("finish_reason") && choice["finish_reason"] == "length") {
    a.truncated = true;
    spdlog::warn("[llm] 输出被 max_tokens 截断（finish_reason=length）");
  }
  a.text = std::move(content);
  a.usage = totals;
  return a;
}

std::map<std::string, std::string> headers_for(const LlmTarget& t) {
  std::map<std::string, std::string> h = {{"Content-Type", "application/json"}};
  if (!t.credential.empty()) {
    if (t.key_header)
      h["x-api-key"] = t.credential;
    else
      h["Authorization"] = "Bearer " + t.credential;
  }
  if (t.purpose != Purpose::None) h["X-varo-Purpose"] = purpose_word(t.purpose);
  if (t.job) h["X-varo-Job"] = job_uuid(*t.job);
  if (t.is_gateway) {
    h["X-varo-Capabilities"] = "ai_gateway";
    h["User-Agent"] = ai_user_agent(VARO_CORE_VERSION);
  }
  return h;
}

uint64_t wait_secs(const std::vector<uint64_t>& backoff, uint32_t attempt) {
  return attempt < backoff.size() ? backoff[attempt] : 10;
}

LlmAnswer direct_loop(const LlmTarget& t, const LlmCallOptions& o, const std::string& body,
                      platform::Clock& clock) {
  UsageTotals totals;
  std::string url = t.base_url + "/v1/chat/completions";
  std::string last_error;
  milliseconds waited{0};
  for (uint32_t attempt = 0;; ++attempt) {
    HttpResult res = http_send("POST", url, headers_for(t), body, o.timeout);
    if (!res.reply) {
      if (!res.failure.connect) add_missing_usage(totals);
      last_error = res.failure.text;
      spdlog::debug("AI 请求异常: {}", last_error);
    } else if (res.reply->status >= 200 && res.reply->status < 300) {
      return read_answer(res.reply->body, totals);
    } else {
      const HttpReply& r = *res.reply;
      std::optional<uint64_t> retry_after;
      if (auto it = r.headers.find("retry-after"); it != r.headers.end()) {
        try {
          retry_after = std::stoull(it->second);
        } catch (const std::exception&) {
        }
      }
      last_error = fmt::format("HTTP {} | {}", r.status, sanitize_reply_text(r.body));
      spdlog::debug("AI 请求失败 status={} body={}", r.status, sanitize_reply_text(r.body));
      if (r.status == 429) {
        bool quota = false;
        try {
          json j = json::parse(r.body);
          if (j.contains("error") && j["error"].is_object())
            quota = j["error"].value("code", "") == "quota" || j["error"].value("type", "") == "quota";
        } catch (const json::exception&) {
        }
        if (!quota || retry_after) {
          milliseconds base = seconds(wait_secs(o.backoff, attempt));
          std::optional<milliseconds> wait;
          if (attempt < o.max_attempts) {
            if (!retry_after)
              wait = std::min(base, milliseconds(seconds(30)));
            else if (*retry_after <= 30)
              wait = std::max(milliseconds(seconds(*retry_after)), milliseconds(seconds(1)));
          }
          if (!wait || waited + *wait > seconds(60)) {
            spdlog::warn("AI 服务限流（429），不再等：Retry-After={}，已等 {}ms",
                         retry_after ? std::to_string(*retry_after) : "无", waited.count());
            throw call_failed("AI 服务繁忙，请稍后再试", totals);
          }
          waited += *wait;
          spdlog::debug("AI 第 {}/{} 次重试（{}s 后），上次错误: {}", attempt + 1, o.max_attempts,
                        duration_cast<seconds>(*wait).count(), last_error);
          clock.sleep_for(*wait);
          continue;
        }
        throw call_failed("AI 调用失败", totals);
      }
      if (r.status >= 400 && r.status < 500) throw call_failed("AI 调用失败", totals);
    }
    if (attempt >= o.max_attempts) break;
    uint64_t w = wait_secs(o.backoff, attempt);
    spdlog::debug("AI 第 {}/{} 次重试（{}s 后），上次错误: {}", attempt + 1, o.max_attempts, w, last_error);
    clock.sleep_for(seconds(w));
  }
  spdlog::error("AI 重试 {} 次后最终失败，最后错误: {}", o.max_attempts, last_error);
  throw call_failed("AI 调用失败", totals);
}

// The gateway send: refusals that prove nothing was charged end the call;
// rate limits wait (600 s at most per call); other failures use up the
// call's failure budget.
LlmAnswer gateway_loop(const LlmTarget& t, const LlmCallOptions& o, const std::string& body,
                       LlmCallBudget& budget, platform::Clock& clock) {
  UsageTotals totals;
  std::string base = t.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string url = base + "/v1/ai/chat/completions";
  milliseconds timeout = std::max(o.timeout, milliseconds(seconds(305)));
  if (o.timeout <= seconds(305)) timeout = seconds(305);
  for (uint32_t sends = 0;; ++sends) {
    if (stop_requested()) throw Error::of(GatewayStopped{});
    HttpResult res = http_send("POST", url, headers_for(t), body, timeout);
    if (res.reply && res.reply->status >= 200 && res.reply->status < 300)
      return read_answer(res.reply->body, totals);
    if (res.reply) {
      Error e = gateway_reply_error(res.reply->status, res.reply->body);
      spdlog::debug("AI 网关请求失败 status={} body={}", res.reply->status,
                    sanitize_reply_text(res.reply->body));
      auto* rej = e.find<AiGatewayRejected>();
      if (rej && rej->kind == AiGatewayRejected::Kind::RateLimited) {
        milliseconds wait = rej->retry_after.value_or(
            milliseconds(seconds(uint64_t{1} << std::min<uint32_t>(budget.rate_limit_count, 6))));
        if (budget.rate_limit_waited + wait > seconds(600)) throw e;
        budget.rate_limit_waited += wait;
        ++budget.rate_limit_count;
        clock.sleep_for(wait);
        continue;
      }
      bool retryable = rej && (rej->kind == AiGatewayRejected::Kind::LlmFailed ||
                               rej->kind == AiGatewayRejected::Kind::TryLater ||
                               (rej->kind == AiGatewayRejected::Kind::Other && res.reply->status >= 500));
      if (!retryable) throw e;
      if (budget.failure_budget > 0) --budget.failure_budget;
      if (budget.failure_budget == 0) throw e;
    } else {
      if (!res.failure.connect) add_missing_usage(totals);
      if (budget.failure_budget > 0) --budget.failure_budget;
      if (budget.failure_budget == 0) throw Error::of(Transient{res.failure.text}).wrap("AI 调用失败");
    }
    clock.sleep_for(seconds(wait_secs(o.backoff, sends)));
  }
}

}  // namespace

const char* purpose_word(Purpose p) {
  static const char* const words[] = {"compile", "card-dedup", "card-synthesize", "curate",
                                      "improve", "summarize",  "translate",       ""};
  return words[static_cast<int>(p)];
}

std::string ai_user_agent(const std::string& version) {
  std::string ua = fmt::format("varo-cli/{} (linux)", version);
  auto d = platform::get_env("ORAV_DESKTOP_VERSION");
  if (!d) return ua;
  std::string v = trim_ws(*d);
  bool ok = !v.empty() && v.size() <= 32 && std::all_of(v.begin(), v.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
  return ok ? fmt::format("varo-cli/{} (linux; desktop/{})", version, v) : ua;
}

std::string sanitize_reply_text(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
    } else if (c < 0x20 || c == 0x7f) {
      continue;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;  // C1 control characters
    } else {
      out += static_cast<char>(c);
    }
  }
  out = trim_ws(out);
  std::string cut = utf8_prefix(out, 300);
  if (cut.size() < out.size()) cut += "…";
  return cut;
}

Error gateway_reply_error(int status, const std::string& body) {
  json j;
  try {
    j = json::parse(body);
  } catch (const json::exception&) {
    j = nullptr;
  }
  if (status == 401 || status == 403) {
    bool own = j.is_object() && j.contains("code") && j["code"].is_number_unsigned() &&
               j["code"].get<uint64_t>() == static_cast<uint64_t>(status) && j.contains("msg") &&
               j["msg"].is_string();
    if (own && status == 401) return Error::of(CredentialRejected{});
    if (!own && !(j.is_object() && j.contains("error") && j["error"].is_object()))
      return Error::of(ServiceRefused{static_cast<uint16_t>(status)});
  }
  using K = AiGatewayRejected::Kind;
  std::optional<std::string> code;
  const json* err = j.is_object() && j.contains("error") && j["error"].is_object() ? &j["error"] : nullptr;
  if (err && err->contains("code") && (*err)["code"].is_string()) code = (*err)["code"].get<std::string>();
  struct Row {
    K kind;
    int status;
    std::vector<const char*> codes;
    const char* dflt;
  };
  static const Row rows[] = {
      {K::RateLimited, 429, {"RATE_LIMITED"}, "AI 调用太频繁，请稍后再试"},
      {K::UpgradeRequired, 400, {"CLIENT_UPGRADE_REQUIRED"}, "当前版本过旧，请升级 varo 后再试"},
      {K::LlmFailed, 502, {"LLM_FAILED"}, "AI 服务这次没有成功，请稍后再试"},
      {K::LlmUnavailable, 503, {"LLM_UNAVAILABLE"}, "AI 服务暂未开通这一用途"},
      {K::TryLater, 503, {"SHUTTING_DOWN", "BILLING_UNAVAILABLE"}, "AI 服务暂时忙，请稍后再试"},
      {K::BadRequest, 400, {"BAD_PURPOSE", "BAD_REQUEST"}, "这次 AI 请求未被受理，请更新 varo 后再试"},
      {K::InputTooLarge, 413, {"INPUT_TOO_LARGE"}, "这次交给 AI 的内容太长，请分成几段再试"},
      {K::Disabled, 503, {"AI_GATEWAY_DISABLED"}, "AI 服务暂未开通"},
  };
  AiGatewayRejected r;
  r.status = static_cast<uint16_t>(status);
  r.structured = code.has_value();
  r.kind = K::Other;
  std::string dflt = "AI 调用失败";
  if (code)
    for (const auto& row : rows)
      if (row.status == status && std::find_if(row.codes.begin(), row.codes.end(), [&](const char* c) {
                                    return *code == c;
                                  }) != row.codes.end()) {
        r.kind = row.kind;
        dflt = row.dflt;
      }
  std::string msg;
  if (err && err->contains("message") && (*err)["message"].is_string())
    msg = sanitize_reply_text((*err)["message"].get<std::string>());
  r.text = (r.kind == K::BadRequest || r.kind == K::InputTooLarge || msg.empty()) ? dflt : msg;
  if (err && err->contains("retry_after_ms") && (*err)["retry_after_ms"].is_number_unsigned())
    r.retry_after = milliseconds((*err)["retry_after_ms"].get<uint64_t>());
  return Error::of(r);
}

bool gateway_refused_cleanly(const Error& e) {
  if (auto* r = e.find<AiGatewayRejected>()) return r->kind != AiGatewayRejected::Kind::Other;
  return e.find<QuotaExceeded>() || e.find<CredentialRejected>() || e.find<ServiceRefused>();
}

LlmAnswer llm_gateway_call(const LlmTarget& t, const LlmCallOptions& o, const std::string& system_prompt,
                           const std::string& user_text, LlmCallBudget& budget,
                           const std::optional<std::string>& response_format, const AiCallContext& ctx) {
  std::string model = t.model.value_or("qwen3.5");
  json messages = json::array();
  if (!system_prompt.empty()) messages.push_back({{"role", "system"}, {"content", system_prompt}});
  messages.push_back({{"role", "user"}, {"content", user_text}});
  if (t.is_gateway && (t.purpose == Purpose::None || !t.job)) throw Error("AI 网关调用缺用途或单号");
  json req = {
      {"model", model}, {"messages", messages}, {"max_tokens", o.max_tokens}, {"temperature", o.temperature}};
  if (response_format) req["response_format"] = {{"type", *response_format}};
  if (!t.is_gateway) req["enable_thinking"] = o.thinking;
  std::string body;
  try {
    body = req.dump();
  } catch (const json::exception& e) {
    throw Error(e.what()).wrap("AI 请求体序列化失败");
  }
  platform::Clock& clock = ctx.clock ? *ctx.clock : platform::system_clock();
  spdlog::debug("AI 调用 host={} model={}", host_of(t.base_url), model);
  if (t.is_gateway) return gateway_loop(t, o, body, budget, clock);
  return direct_loop(t, o, body, clock);
}

LlmAnswer llm_chat(const LlmTarget& t, const LlmCallOptions& o, const std::string& system_prompt,
                   const std::string& user_text, bool json_answer, const AiCallContext& ctx) {
  LlmCallBudget budget;
  return llm_gateway_call(t, o, system_prompt, user_text, budget,
                          json_answer ? std::optional<std::string>("json_object") : std::nullopt, ctx);
}

}  // namespace varo
