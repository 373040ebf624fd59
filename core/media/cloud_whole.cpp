#include "core/media/cloud_whole.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/ai/llm.h"
#include "core/cloud/http_client.h"
#include "core/error/error.h"
#include "core/media/wav.h"
#include "core/text/utf8.h"
#include "libs/platform/clock.h"

namespace varo {

using json = nlohmann::json;
using std::chrono::milliseconds;

namespace {

constexpr const char* kStart = "/v1/internal/transcribe-whole";
constexpr const char* kRun = "/v1/internal/transcribe-whole/run";
constexpr const char* kStatus = "/v1/internal/transcribe-whole/status";

std::string text_of(const json& j, const char* key) {
  if (j.is_object() && j.contains(key) && j[key].is_string()) return j[key].get<std::string>();
  return {};
}

struct ReplyErr {
  std::string code, message;
  std::optional<int64_t> retry_after_ms;
};

std::optional<ReplyErr> reply_error_of(const std::string& body) {
  json j = json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("error") || !j["error"].is_object()) return std::nullopt;
  const json& e = j["error"];
  ReplyErr r{text_of(e, "code"), text_of(e, "message"), std::nullopt};
  if (e.contains("retry_after_ms") && e["retry_after_ms"].is_number_integer())
    r.retry_after_ms = e["retry_after_ms"].get<int64_t>();
  return r;
}

// The sign-in errors and the service's refusals of the recording; none for
// anything else.
std::optional<Error> whole_reply_error(const HttpReply& reply) {
  if (auto e = auth_status_error(reply.status, reply.body)) return e;
  auto err = reply_error_of(reply.body);
  if (!err) return std::nullopt;
  if (err->code == "ASR_CONTENT_BLOCKED") return Error::of(AsrContentBlockedError{err->message});
  if (err->code == "ASR_INPUT_REJECTED" || err->code == "ASR_REQUEST_THROTTLED" ||
      err->code == "PAYLOAD_TOO_LARGE")
    return Error::of(AsrClientRejectedError{err->code, err->message});
  return std::nullopt;
}

std::string step_text(const char* step, const HttpReply& reply) {
  auto err = reply_error_of(reply.body);
  return fmt::format("{} 回 {} {}", step, reply.status, err ? err->message : std::string());
}

struct Sent {
  std::optional<HttpReply> reply;
  std::string failure;
  bool late = false;  // the overall deadline passed
};

class WholeFlow {
 public:
  WholeFlow(const InternalServiceContext& ctx, const WholeTransport& t, platform::Clock& clock,
            const WholeSettings& s)
      : ctx_(ctx), transport_(t), clock_(clock), settings_(s), deadline_(clock.steady_now() + s.deadline) {}

  Sent send(const char* path, const json& body) {
    const auto left = left_ms();
    if (left <= milliseconds(0)) return Sent{std::nullopt, {}, true};
    HttpResult r =
        transport_.post(internal_service_request(ctx_, path, body), std::min(left, milliseconds(60000)));
    if (r.reply) return Sent{std::move(r.reply), {}, false};
    return Sent{std::nullopt, r.failure.text, left_ms() <= milliseconds(0)};
  }

  milliseconds left_ms() const {
    return std::chrono::duration_cast<milliseconds>(deadline_ - clock_.steady_now());
  }

  [[noreturn]] void too_late() const {
    const auto minutes = (settings_.deadline.count() + 59999) / 60000;
    throw Error(fmt::format("云端转写超过 {} 分钟还没完成，请稍后重试", minutes));
  }

  // The ticket of an accepted run, or the reason nothing was handed over.
  std::variant<std::string, NotHandedOver> run(const std::string& job) {
    std::string remembered;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt == 1) clock_.sleep_for(settings_.poll);
      Sent s = send(kRun, json{{"job", job}});
      if (s.late) too_late();
      if (!s.reply) {
        remembered = s.failure;
        continue;
      }
      const HttpReply& r = *s.reply;
      if (r.status == 200) {
        json j = json::parse(r.body, nullptr, false);
        const json data = j.is_object() && j.contains("data") ? j["data"] : json();
        if (text_of(data, "state") == "running" && data.contains("ticket") && data["ticket"].is_string())
          return data["ticket"].get<std::string>();
        remembered = "回包读不出";
        continue;
      }
      auto err = reply_error_of(r.body);
      if (attempt == 0 && err && (err->code == "WHOLE_NOT_UPLOADED" || err->code == "WHOLE_STAT_FAILED")) {
        remembered = step_text("run", r);
        continue;
      }
      if (auto judged = whole_reply_error(r)) throw *judged;
      return NotHandedOver{step_text("run", r)};
    }
    spdlog::warn("[整份转写] run 交没交上不清楚 {}", remembered);
    throw Error("云端转写暂时连不上，请稍后重试");
  }

 private:
  const InternalServiceContext& ctx_;
  const WholeTransport& transport_;
  platform::Clock& clock_;
  const WholeSettings& settings_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

InternalRequest internal_service_request(const InternalServiceContext& ctx, const std::string& path,
                                         const json& body) {
  std::string base = ctx.base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  InternalRequest r;
  r.url = fmt::format("{}{}", base, path);
  r.headers["X-Internal-Token"] = ctx.token;
  r.headers["X-VARO-User-Id"] = ctx.user_id;
  r.headers["Content-Type"] = "application/json";
  r.body = body.dump();
  if (ctx.hotwords) r.headers["X-Hotwords"] = *ctx.hotwords;
  return r;
}

bool whole_applies(const std::string& user_id, uint64_t pcm_bytes) {
  return !trim_ws(user_id).empty() && pcm_bytes <= kWholeLongestBytes;
}

WholeTransport whole_transport_default(const std::string& base) {
  WholeTransport t;
  auto calls = std::make_shared<CloudHttpClient>(cloud_http_client_builder(base)
                                                     .connect_timeout(milliseconds(10000))
                                                     .timeout(milliseconds(60000))
                                                     .build());
  t.post = [calls](const InternalRequest& r, milliseconds timeout) {
    return calls->send("POST", r.url, r.headers, r.body, timeout);
  };
  t.upload = [](const WholeUpload& u, milliseconds timeout) {
    const CloudHttpClient client = cloud_http_client_builder(u.url)
                                       .connect_timeout(milliseconds(10000))
                                       .timeout(milliseconds(600000))
                                       .build();
    const auto header = wav_header_write(static_cast<uint32_t>(u.pcm->size()));
    StreamedForm form;
    form.fields = {{"token", u.token}, {"key", u.key}};
    form.file_field = "file";
    form.file_name = "audio.wav";
    form.content_type = "audio/wav";
    form.size = u.pcm->size() + header.size();
    const std::string* pcm = u.pcm.get();
    form.read = [pcm, header](uint64_t offset, char* out, size_t max) -> size_t {
      max = std::min<size_t>(max, 1048576);
      size_t n = 0;
      if (offset < header.size()) {
        n = std::min<size_t>(max, header.size() - offset);
        std::memcpy(out, header.data() + offset, n);
        return n;
      }
      const uint64_t at = offset - header.size();
      if (at >= pcm->size()) return 0;
      n = std::min<size_t>(max, pcm->size() - at);
      std::memcpy(out, pcm->data() + at, n);
      return n;
    };
    return client.send_form(u.url, {}, form, timeout);
  };
  return t;
}

WholeOutcome transcribe_whole(std::shared_ptr<const std::string> pcm, const std::string& file_name,
                              const InternalServiceContext& ctx, const WholeTransport& transport,
                              platform::Clock& clock, const WholeSettings& settings) {
  WholeFlow flow(ctx, transport, clock, settings);

  // Start.
  Sent started = flow.send(kStart, json{{"filename", file_name}, {"wav_bytes", pcm->size() + 44}});
  if (!started.reply)
    return NotHandedOver{fmt::format("start 没连上：{}", started.late ? "超过时限" : started.failure)};
  if (started.reply->status != 200) {
    if (auto judged = whole_reply_error(*started.reply)) throw *judged;
    return NotHandedOver{step_text("start", *started.reply)};
  }
  std::string job, key, host, token;
  {
    json j = json::parse(started.reply->body, nullptr, false);
    const json data = j.is_object() && j.contains("data") ? j["data"] : json();
    const json grant = data.is_object() && data.contains("upload") ? data["upload"] : json();
    const bool ok = data.is_object() && data.contains("job") && data["job"].is_string() &&
                    grant.is_object() && grant.contains("key") && grant["key"].is_string() &&
                    grant.contains("host") && grant["host"].is_string() && grant.contains("token") &&
                    grant["token"].is_string();
    if (!ok) return NotHandedOver{"start 回包读不出"};
    job = data["job"];
    key = grant["key"];
    host = grant["host"];
    token = grant["token"];
  }

  // Direct upload.
  if (pcm->size() >= (uint64_t{1} << 32)) throw Error("录音太长，写不进一个 WAV 文件（超过 4 GiB）");
  WholeUpload up;
  up.url = host.starts_with("http://") || host.starts_with("https://") ? host : "https://" + host;
  up.token = token;
  up.key = key;
  up.pcm = pcm;
  {
    const auto left = flow.left_ms();
    HttpResult r = left > milliseconds(0) ? transport.upload(up, std::min(left, milliseconds(600000)))
                                          : HttpResult{std::nullopt, HttpFailure::not_sent("超过时限")};
    up.pcm.reset();  // the upload lets go of the buffer
    if (!r.reply) return NotHandedOver{fmt::format("直传没成：{}", r.failure.text)};
    if (r.reply->status != 200 && r.reply->status != 614)
      return NotHandedOver{
          fmt::format("直传没成：\n七牛回 {}：{}", r.reply->status, utf8_prefix(r.reply->body, 200))};
  }

  // Run.
  auto ran = flow.run(job);
  if (auto* n = std::get_if<NotHandedOver>(&ran)) return *n;
  std::string ticket = std::get<std::string>(ran);

  // Poll.
  milliseconds wait = settings.poll;
  int reruns = 0;
  for (;;) {
    clock.sleep_for(wait);
    wait = settings.poll;
    if (flow.left_ms() <= milliseconds(0)) flow.too_late();
    Sent s = flow.send(kStatus, json{{"ticket", ticket}});
    if (s.late) flow.too_late();
    if (!s.reply) {
      spdlog::warn("[整份转写] status 没连上，稍后再查 {}", s.failure);
      continue;
    }
    const HttpReply& r = *s.reply;
    if (r.status != 200) {
      auto err = reply_error_of(r.body);
      const std::string code = err ? err->code : std::string();
      if (r.status == 409 && code == "WHOLE_NOT_SUBMITTED") {
        if (++reruns > settings.reruns) return NotHandedOver{"再 run 几次仍没交上去"};
        auto again = flow.run(job);
        if (auto* n = std::get_if<NotHandedOver>(&again)) return *n;
        ticket = std::get<std::string>(again);
        continue;
      }
      if (r.status == 429 && code == "RATE_LIMITED") {
        wait =
            std::clamp(milliseconds(err->retry_after_ms.value_or(0)), settings.poll, settings.longest_wait);
        continue;
      }
      if (r.status == 502 && code == "WHOLE_RESULT_UNAVAILABLE") continue;
      if (auto judged = whole_reply_error(r)) throw *judged;
      const std::string message = err ? err->message : std::string();
      spdlog::error("[整份转写] 没成 status={} code={} message={}", r.status, code, message);
      if (!message.empty()) throw Error(fmt::format("云端转写没成：{}", message));
      throw Error(fmt::format("云端转写没成（HTTP {}），请稍后重试", r.status));
    }
    json j = json::parse(r.body, nullptr, false);
    const json data = j.is_object() && j.contains("data") ? j["data"] : json();
    if (!data.is_object() || !data.contains("state") || !data["state"].is_string() ||
        (data.contains("segments") && !data["segments"].is_array()))
      throw Error("云端转写回包读不出（HTTP 200）");
    const std::string state = data["state"];
    if (state == "running") continue;
    if (state != "done") throw Error(fmt::format("云端转写回了认不得的状态：{}", state));
    SegmentResult out;
    out.index = 0;
    out.filename = data.contains("filename") && data["filename"].is_string()
                       ? data["filename"].get<std::string>()
                       : file_name;
    if (data.contains("segments"))
      for (const auto& sent : data["segments"]) {
        if (!sent.is_object()) continue;
        TranscriptSegment seg;
        seg.text = text_of(sent, "text");
        if (seg.text.empty()) continue;
        seg.start_ms = sent.value("start_ms", int64_t{0});
        seg.end_ms = sent.value("end_ms", int64_t{0});
        if (sent.contains("speaker") && sent["speaker"].is_number_integer())
          seg.speaker = sent["speaker"].get<int32_t>();
        out.sentences.push_back(std::move(seg));
      }
    const bool diarized =
        data.contains("diarized") && data["diarized"].is_boolean() && data["diarized"].get<bool>();
    if (!diarized && !out.sentences.empty()) spdlog::info("[整份转写] 供应商这一份没分出说话人");
    return out;
  }
}

std::shared_ptr<const std::string> pcm_take_back(std::shared_ptr<const std::string> pcm,
                                                 platform::Clock& clock) {
  for (int i = 0; i < 50; ++i) {
    if (pcm.use_count() == 1) return pcm;
    clock.sleep_for(milliseconds(20));
  }
  spdlog::warn("[整份转写] 直传的请求体没及时放下，拷一份 PCM 给分段");
  return std::make_shared<const std::string>(*pcm);
}

}  // namespace varo
