/*
 * Builds a chat request, sends it, and turns the reply into an LlmAnswer or a thrown Error.
 * llm_chat calls llm_gateway_call, which serialises the body once and hands it to direct_loop for
 * a direct target, or to gateway_send or journalled_gateway_call for a gateway. A running
 * UsageTotals goes along with the sends, and call_failed copies it into the error, so tokens spent
 * on a failed call still reach the caller. The remaining functions build the address and headers,
 * decide how long to wait on a 429, and sort gateway refusals into typed errors.
 */
#include "core/ai/llm.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/ai/http_post.h"
#include "core/ai/job_context.h"
#include "core/aitext/chat_body.h"
#include "core/text/utf8.h"
#include "libs/platform/clock.h"
#include "libs/platform/env.h"

namespace varo {
using nlohmann::json;
using namespace std::chrono;

namespace {

// Prints the bytes in array order as lower-case 8-4-4-4-12 hexadecimal, so 0x12, 0x34, 0x56, 0x78
// at the front become "12345678".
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

// Records a send whose cost is unknown: no tokens, with the reported flag false, so the totals
// show that a figure is missing instead of looking complete.
void add_missing_usage(UsageTotals& totals) { llm_usage_add(totals, {0, 0, 0, false}); }

// The reply as a chat response: an object whose `choices` is an array of
// choices, each with a message holding text content. None when it is not.
std::optional<json> parse_chat_response(const std::string& body, std::string& why) {
  json r;
  try {
    r = json::parse(body);
  } catch (const json::exception& e) {
    why = e.what();
    return std::nullopt;
  }
  auto bad = [&](const char* what) {
    why = what;
    return std::nullopt;
  };
  if (!r.is_object()) return bad("not an object");
  if (!r.contains("choices") || !r["choices"].is_array()) return bad("missing field `choices`");
  // An empty array passes this loop on purpose of the split between the two steps: extract rejects
  // it later, with its own message and after the usage has been counted.
  for (const json& c : r["choices"]) {
    if (!c.is_object() || !c.contains("message") || !c["message"].is_object() ||
        !c["message"].contains("content") || !c["message"]["content"].is_string())
      return bad("a choice without message content");
  }
  return r;
}

// Expects a reply that parse_chat_response accepted, which is why message and content are read
// without checks. Usage goes into totals before the empty-answer checks, so the errors thrown
// there already include this reply's tokens. On a const json, operator[] needs an existing key,
// hence the contains test before each optional field.
LlmAnswer extract(const json& r, UsageTotals& totals) {
  LlmAnswer a;
  const json* usage = r.contains("usage") && r["usage"].is_object() ? &r["usage"] : nullptr;
  bool missing = true;
  if (usage) {
    auto num = [](const json& o, const char* k) {
      // A negative, fractional or non-numeric count is read as 0.
      return o.contains(k) && o[k].is_number_unsigned() ? o[k].get<uint64_t>() : uint64_t{0};
    };
    uint64_t p = num(*usage, "prompt_tokens");
    uint64_t c = num(*usage, "completion_tokens");
    std::optional<uint64_t> t;
    if (usage->contains("total_tokens") && (*usage)["total_tokens"].is_number_unsigned())
      t = (*usage)["total_tokens"].get<uint64_t>();
    uint64_t reasoning = 0;
    if (usage->contains("completion_tokens_details") && (*usage)["completion_tokens_details"].is_object())
      reasoning = num((*usage)["completion_tokens_details"], "reasoning_tokens");
    // Sums saturate, so that absurd figures cannot wrap around.
    auto sat_add = [](uint64_t x, uint64_t y) { return x > UINT64_MAX - y ? UINT64_MAX : x + y; };
    uint64_t out = c;
    // A total above prompt plus completion means that some output was left out of
    // completion_tokens, so the difference total - p is taken as output. The subtraction cannot
    // wrap, because the total is then larger than p.
    bool inflated = t && *t > sat_add(p, c);
    if (inflated) out = *t - p;
    uint64_t cr = sat_add(c, reasoning);
    uint64_t four_cr = cr > UINT64_MAX / 4 ? UINT64_MAX : 4 * cr;
    // The inferred output is believed only up to four times completion plus reasoning. With p=100,
    // c=20, reasoning=10 and total=150, output is 50 and the limit 4*30=120, so it counts. With
    // p=100, c=50 and total=1000, output would be 900 against a limit of 200, so the usage is
    // treated as missing. Zero prompt and zero output also count as missing.
    missing = (p == 0 && out == 0) || (inflated && four_cr < *t - p);
    if (!missing) llm_usage_add(totals, {p, out, reasoning, true});
  }
  if (missing) {
    add_missing_usage(totals);
    spdlog::warn("[llm-usage-missing] 上游未回 usage");
  }
  if (r.contains("xvaro") && (r["xvaro"].is_object() || r["xvaro"].is_array())) {
    json x = r["xvaro"];
    // The report may arrive as an object or as a bare array. An array is mapped to names by
    // position, so the order of keys matters; elements past the fifth are ignored and a short
    // array leaves the later names absent.
    if (x.is_array()) {
      // The charge report in field order.
      static const char* const keys[] = {"charged_mc", "charged_points", "replay", "balance_exhausted",
                                         "notice"};
      json o = json::object();
      for (size_t i = 0; i < x.size() && i < 5; ++i) o[keys[i]] = x[i];
      x = o;
    }
    // Each field is taken only when its JSON type fits; otherwise it keeps its default, and one
    // bad field does not spoil the others.
    GatewayCharge g;
    if (x.contains("charged_mc") && x["charged_mc"].is_number_unsigned())
      g.charged_mc = x["charged_mc"].get<uint64_t>();
    if (x.contains("charged_points") && x["charged_points"].is_number())
      g.charged_points = x["charged_points"].get<double>();
    if (x.contains("replay") && x["replay"].is_boolean()) g.replay = x["replay"].get<bool>();
    if (x.contains("balance_exhausted") && x["balance_exhausted"].is_boolean())
      g.balance_exhausted = x["balance_exhausted"].get<bool>();
    if (x.contains("notice") && x["notice"].is_string()) g.notice = x["notice"].get<std::string>();
    a.charge = g;
  }
  if (r["choices"].empty()) throw call_failed("LLM 返回空内容（choices 为空）", totals);
  const json& choice = r["choices"][0];
  // A cut-off answer is still returned; the caller has to look at truncated.
  if (choice.contains("finish_reason") && choice["finish_reason"] == "length") {
    a.truncated = true;
    spdlog::warn("[llm] 输出被 max_tokens 截断（finish_reason=length）");
  }
  std::string content = choice["message"]["content"].get<std::string>();
  if (content.find_first_not_of(" \t\r\n\f\v") == std::string::npos)
    throw call_failed("LLM 返回空内容（content 为空）", totals);
  a.text = std::move(content);
  // The usage is the running total of the call, so it also covers earlier sends that were recorded
  // in totals.
  a.usage = totals;
  return a;
}

// The attempt is zero-based: with the default list 2, 4, 8, attempt 0 waits 2 seconds and attempt
// 3 or later waits 10.
uint64_t wait_secs(const std::vector<uint64_t>& backoff, uint32_t attempt) {
  return attempt < backoff.size() ? backoff[attempt] : 10;
}

HttpResult transport_send(const AiCallContext& ctx, const std::string& url,
                          const std::map<std::string, std::string>& headers, const std::string& body,
                          milliseconds timeout) {
  if (ctx.transport) return ctx.transport("POST", url, headers, body, timeout);
  return http_send("POST", url, headers, body, timeout);
}

// Accepts only a plain number of seconds; the date form of the header gives none. At most 19
// digits are allowed, which always fits in 64 bits, so stoull cannot throw out_of_range.
std::optional<uint64_t> retry_after_header(const HttpReply& r) {
  auto it = r.headers.find("retry-after");
  if (it == r.headers.end() || it->second.empty() || it->second.size() > 19) return std::nullopt;
  if (!std::all_of(it->second.begin(), it->second.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoull(it->second);
}

void retry_log(uint32_t send, uint32_t allowed, milliseconds delay, const LlmTarget& t,
               const std::string& last_error) {
  spdlog::debug("AI 第 {}/{} 次重试（{}ms 后） host={} model={} 上次错误: {}", send, allowed, delay.count(),
                host_of(t.base_url), t.model.value_or("qwen3.5"), last_error);
}

// Sends until a reply settles the call or the resends run out. attempt counts resends, so
// max_attempts = 3 allows four sends. Rate limits and other failures share that one counter. A 2xx
// reply ends the loop either way: an unusable body is thrown at once and not sent again.
LlmAnswer direct_loop(const LlmTarget& t, const LlmCallOptions& o, const std::string& body,
                      const AiCallContext& ctx, platform::Clock& clock) {
  UsageTotals totals;
  std::string url = chat_endpoint_url(t);
  std::string last_error;
  milliseconds waited{0};
  for (uint32_t attempt = 0;; ++attempt) {
    HttpResult res = transport_send(ctx, url, gateway_headers(t), body, o.timeout);
    if (!res.reply) {
      // When no connection was made, no tokens can have been spent. After any other transport
      // failure the request may have been processed, so an unreported usage entry is added.
      if (!res.failure.connect) add_missing_usage(totals);
      last_error = res.failure.text;
      spdlog::debug("AI 请求异常: {}", last_error);
    } else if (res.reply->status >= 200 && res.reply->status < 300) {
      std::string why;
      auto parsed = parse_chat_response(res.reply->body, why);
      if (!parsed) {
        spdlog::debug("解析 LLM 响应失败: {}", why);
        add_missing_usage(totals);
        throw call_failed("解析 LLM 响应失败", totals);
      }
      return extract(*parsed, totals);
    } else {
      const HttpReply& r = *res.reply;
      std::optional<uint64_t> retry_after = retry_after_header(r);
      last_error = fmt::format("HTTP {} | {}", r.status, sanitize_reply_text(r.body));
      spdlog::debug("AI 请求失败 status={} body={}", r.status, sanitize_reply_text(r.body));
      // A 429 that reports an exhausted quota skips this branch and ends as an ordinary 4xx below,
      // since waiting would not help.
      if (r.status == 429 && !quota_in_reply(r.body, retry_after)) {
        milliseconds base = seconds(wait_secs(o.backoff, attempt));
        std::optional<milliseconds> wait;
        // wait stays empty when the resends are used up or when rate_limit_wait declines, and both
        // cases end the call with the busy message.
        if (attempt < o.max_attempts) wait = rate_limit_wait(retry_after, base, waited);
        if (!wait) {
          spdlog::warn("AI 服务限流（429），不再等：Retry-After={}，已等 {}ms",
                       retry_after ? std::to_string(*retry_after) : "无", waited.count());
          throw call_failed("AI 服务繁忙，请稍后再试", totals);
        }
        // Only rate-limit waits are added here; the backoff after other failures does not use up
        // the 60-second allowance.
        waited += *wait;
        retry_log(attempt + 1, o.max_attempts, *wait, t, last_error);
        clock.sleep_for(*wait);
        continue;
      }
      // Other 4xx replies are final. Statuses outside 2xx and 4xx, such as 500, fall through to
      // the backoff and are sent again.
      if (r.status >= 400 && r.status < 500) throw call_failed("AI 调用失败", totals);
    }
    // Tested before the sleep, so the last failure is reported without a pointless wait.
    if (attempt >= o.max_attempts) break;
    milliseconds w = seconds(wait_secs(o.backoff, attempt));
    retry_log(attempt + 1, o.max_attempts, w, t, last_error);
    clock.sleep_for(w);
  }
  spdlog::error("AI 重试 {} 次后最终失败，最后错误: {}", o.max_attempts, last_error);
  throw call_failed("AI 调用失败", totals);
}

}  // namespace

// The table is indexed by the enumerator's value without a range check, so its order and length
// must follow Purpose.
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
  // The value ends up inside a header comment, so only 1 to 32 letters, digits, '+', '-' or '.'
  // are accepted. A space, bracket or line break makes the function return the plain form without
  // the desktop part.
  bool ok = !v.empty() && v.size() <= 32 && std::all_of(v.begin(), v.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
  return ok ? fmt::format("varo-cli/{} (linux; desktop/{})", version, v) : ua;
}

// Works byte by byte. Bytes from 0x80 up pass unchanged, which keeps multi-byte UTF-8 text whole,
// except for the two-byte C1 controls C2 80 to C2 9F.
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
  // The cut comes after trimming and falls on a character boundary. The "…" is added on top of the
  // 300 characters, and only if something was removed.
  std::string cut = utf8_prefix(out, 300);
  if (cut.size() < out.size()) cut += "…";
  return cut;
}

namespace {
// Null fails the is_object tests of the callers, so an HTML page or an empty body takes the same
// path as JSON of the wrong shape.
json parse_or_null(const std::string& body) {
  try {
    return json::parse(body);
  } catch (const json::exception&) {
    return nullptr;
  }
}
}  // namespace

// Tells apart who answered a 401 or 403. A body whose numeric code repeats the status and that has
// a msg string means a rejected credential for 401, and none for 403. A body with an error object
// gives none, leaving it to gateway_error_body. Anything else, such as an empty body, becomes
// ServiceRefused.
std::optional<Error> auth_status_error(int status, const std::string& body) {
  if (status != 401 && status != 403) return std::nullopt;
  json j = parse_or_null(body);
  bool own = j.is_object() && j.contains("code") && j["code"].is_number_unsigned() &&
             j["code"].get<uint64_t>() == static_cast<uint64_t>(status) && j.contains("msg") &&
             j["msg"].is_string();
  if (own) return status == 401 ? std::optional<Error>(Error::of(CredentialRejected{})) : std::nullopt;
  if (j.is_object() && j.contains("error") && j["error"].is_object()) return std::nullopt;
  return Error::of(ServiceRefused{static_cast<uint16_t>(status)});
}

// Sorts a reply by status and error code together. Both must match a row: RATE_LIMITED with 429 is
// RateLimited, but with 503 it stays Other.
AiGatewayRejected gateway_error_body(int status, const std::string& body) {
  json j = parse_or_null(body);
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
  // True for any string code, including one that no row knows.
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
  // For BadRequest and InputTooLarge the fixed text wins even if the gateway sent a message. For
  // the other kinds, Other included, the cleaned message is preferred and the fixed text fills in
  // when it is empty.
  r.text = (r.kind == K::BadRequest || r.kind == K::InputTooLarge || msg.empty()) ? dflt : msg;
  if (err && err->contains("retry_after_ms") && (*err)["retry_after_ms"].is_number_unsigned())
    r.retry_after = milliseconds((*err)["retry_after_ms"].get<uint64_t>());
  return r;
}

// The account check must come first: a 401 body with a top-level code and msg has no error object,
// so gateway_error_body would file it under Other.
Error gateway_reply_error(int status, const std::string& body) {
  if (auto e = auth_status_error(status, body)) return *e;
  return Error::of(gateway_error_body(status, body));
}

std::string chat_endpoint_url(const LlmTarget& t) {
  if (!t.is_gateway) return t.base_url + "/v1/chat/completions";
  std::string base = t.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/v1/ai/chat/completions";
}

// The credential goes into exactly one header, chosen by key_header, and an empty one is not sent.
// Purpose and job are added whenever they are set; the capabilities and user agent belong to
// gateway targets alone.
std::map<std::string, std::string> gateway_headers(const LlmTarget& t) {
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

// spent is updated in place even when this throws, so a caller that goes on with the same total
// does not lose the usage of a rejected reply.
LlmAnswer chat_reply_extract(const std::string& body, UsageTotals& spent) {
  std::string why;
  auto parsed = parse_chat_response(body, why);
  if (!parsed) {
    add_missing_usage(spent);
    throw call_failed("解析 LLM 响应失败", spent);
  }
  return extract(*parsed, spent);
}

milliseconds rate_limit_backoff(milliseconds base, platform::Clock& clock) {
  uint64_t r = clock.random(201);
  // With base 2000 ms, a draw of 125 adds 2000*125/1000 = 250 ms, and the top draw of 200 adds 400
  // ms. The division rounds down to whole milliseconds.
  return base + milliseconds(static_cast<int64_t>(base.count() * r / 1000));
}

// Without a Retry-After the base is used, capped at 30 seconds. A given value of up to 30 is
// obeyed but raised to at least 1 second, so 0 cannot cause a tight loop. A larger value means no
// wait at all, and testing it before the conversion keeps huge numbers from overflowing.
std::optional<milliseconds> rate_limit_wait(std::optional<uint64_t> retry_after, milliseconds base,
                                            milliseconds waited) {
  milliseconds wait;
  if (!retry_after)
    wait = std::min(base, milliseconds(seconds(30)));
  else if (*retry_after <= 30)
    wait = std::max(milliseconds(seconds(*retry_after)), milliseconds(seconds(1)));
  else
    return std::nullopt;
  // All waits of a call may add up to exactly 60 seconds: 50 waited plus 10 is allowed, 50 plus 11
  // is not.
  if (waited + wait > seconds(60)) return std::nullopt;
  return wait;
}

bool quota_in_reply(const std::string& body, std::optional<uint64_t> retry_after) {
  // A server that names a time to come back is reporting a passing limit, so the body is not
  // examined.
  if (retry_after) return false;
  json j = parse_or_null(body);
  if (!j.is_object() || !j.contains("error") || !j["error"].is_object()) return false;
  for (const char* k : {"code", "type"}) {
    // The conditional yields a temporary copy, which the const reference keeps alive until the end
    // of this iteration.
    const json& v = j["error"].contains(k) ? j["error"][k] : json();
    if (!v.is_string()) continue;
    std::string w = v.get<std::string>();
    std::transform(w.begin(), w.end(), w.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (w.find("quota") != std::string::npos) return true;
  }
  return false;
}

// Kind Other does not count as proof, because it stands for replies that matched no known refusal.
bool gateway_refused_cleanly(const Error& e) {
  if (auto* r = e.find<AiGatewayRejected>()) return r->kind != AiGatewayRejected::Kind::Other;
  return e.find<QuotaExceeded>() || e.find<CredentialRejected>() || e.find<ServiceRefused>();
}

LlmAnswer llm_gateway_call(const LlmTarget& t, const LlmCallOptions& o, const std::string& system_prompt,
                           const std::string& user_text, LlmCallBudget& budget,
                           const std::optional<std::string>& response_format, const AiCallContext& ctx) {
  std::string model = t.model.value_or("qwen3.5");
  if (t.is_gateway) {
    // Both gateway checks throw before anything is sent, so these errors carry no usage.
    if (t.purpose == Purpose::None || !t.job) throw Error("AI 网关调用缺用途或单号");
    if (budget.failure_budget == 0) throw Error("AI 调用失败");
  }
  aitext::ChatRequest req;
  req.model = model;
  if (!system_prompt.empty()) req.messages.push_back({"system", system_prompt});
  req.messages.push_back({"user", user_text});
  req.max_tokens = o.max_tokens;
  req.temperature = o.temperature;
  req.response_format = response_format;
  // Set for direct targets only; a gateway request leaves the field out.
  if (!t.is_gateway) req.enable_thinking = o.thinking;
  // Text that is not valid UTF-8 (a mis-decoded file) is sent with the bad
  // bytes replaced rather than refused.
  const std::string body = aitext::chat_request_json(req);
  spdlog::debug("AI 调用 host={} model={}", host_of(t.base_url), model);
  if (t.is_gateway) {
    if (t.job_context) return journalled_gateway_call(t, body, o, budget, ctx);
    return gateway_send(t, body, o, budget, ctx);
  }
  platform::Clock& clock = ctx.clock ? *ctx.clock : platform::system_clock();
  return direct_loop(t, o, body, ctx, clock);
}

LlmAnswer llm_chat(const LlmTarget& t, const LlmCallOptions& o, const std::string& system_prompt,
                   const std::string& user_text, bool json_answer, const AiCallContext& ctx) {
  // Each call starts with a fresh budget. Callers that want several calls to share one use
  // llm_gateway_call directly.
  LlmCallBudget budget;
  return llm_gateway_call(t, o, system_prompt, user_text, budget,
                          json_answer ? std::optional<std::string>("json_object") : std::nullopt, ctx);
}

}  // namespace varo
