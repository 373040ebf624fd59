/*
 * Transcribes a recording through the cloud service: creates a task, uploads the file in chunks
 * over the tus protocol, then polls until the task ends and returns its markdown.
 * cloud_audio_transcribe_task prepares the request and audio_task_run drives upload and polling.
 * The run keeps a registration for the task, which it settles when the task is known to have ended
 * or its upload could not be set up; on other exits it stays unsettled. Passing failures are
 * retried within limits, in the upload as well as in the polling.
 */
#include "core/media/cloud_audio.h"

#include "core/items/url_parts.h"

#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/ai/llm.h"
#include "core/cloud/http_client.h"
#include "core/error/kinds.h"
#include "core/lookup/client.h"
#include "core/media/video_sound.h"
#include "core/text/utf8.h"
#include "core/web/html_scan.h"
#include "core/work/cancel.h"
#include "core/work/inflight.h"
#include "core/work/stop.h"

namespace varo {
using nlohmann::json;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

std::string base64(const std::string& s) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes: 4 input bytes need 9, and the resize drops the NUL to leave 8.
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
  out.resize(size_t(n));
  return out;
}

// The name is looked up in lower case, so the reply's header map has to hold lower-case names. No
// value covers a missing header as well as one that cannot be trusted as a number.
std::optional<uint64_t> offset_header(const HttpReply& r) {
  auto it = r.headers.find("upload-offset");
  if (it == r.headers.end()) return std::nullopt;
  const std::string v = trim_ws(it->second);
  // std::stoull alone would read "12abc" as 12 and wrap a negative number round; only its overflow
  // is left to catch below.
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  try {
    return std::stoull(v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Builds "code: message", or whichever of the two is present as a string; an error that is not an
// object is shown as raw JSON.
std::string error_text(const json& e) {
  if (!e.is_object()) return e.dump();
  std::string code = e.contains("code") && e["code"].is_string() ? e["code"].get<std::string>() : "";
  std::string msg = e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>() : "";
  if (code.empty()) return msg;
  return msg.empty() ? code : code + ": " + msg;
}

// The envelope of a task reply; throws std::exception when unreadable.
struct Envelope {
  std::optional<json> data, error;
  bool rerun_expired = false;
};
// A null `data` or `error` is treated like an absent one. Data that is present must carry a string
// id, which lets audio_task_create read ["id"] without a further check.
Envelope envelope_read(const std::string& body) {
  json j = json::parse(body);
  if (!j.is_object()) throw std::runtime_error("回复不是 JSON 对象");
  Envelope e;
  if (j.contains("data") && !j["data"].is_null()) {
    if (!j["data"].is_object() || !j["data"].contains("id") || !j["data"]["id"].is_string())
      throw std::runtime_error("data 缺少 id");
    e.data = j["data"];
  }
  if (j.contains("error") && !j["error"].is_null()) e.error = j["error"];
  if (j.contains("rerunExpired") && j["rerunExpired"].is_boolean()) e.rerun_expired = j["rerunExpired"];
  return e;
}

// The string at j[a][b], or "" when any step is missing or of another type, so callers can probe a
// reply of any shape without an exception.
std::string text_at(const json& j, const char* a, const char* b) {
  if (!j.is_object() || !j.contains(a) || !j[a].is_object()) return "";
  const json& o = j[a];
  return o.contains(b) && o[b].is_string() ? o[b].get<std::string>() : "";
}

}  // namespace

std::string audio_upload_file_type(const std::string& file_name) {
  // The match is on the lower-cased extension, so "A.MP3" gives audio/mpeg; an unknown or missing
  // extension gets the generic type.
  const std::string ext = ascii_lower(fs::path(file_name).extension().string());
  static const std::pair<const char*, const char*> kTypes[] = {
      {".mp3", "audio/mpeg"},  {".m4a", "audio/mp4"},  {".m4b", "audio/mp4"},   {".mp4", "audio/mp4"},
      {".aac", "audio/mp4"},   {".wav", "audio/wav"},  {".flac", "audio/flac"}, {".ogg", "audio/ogg"},
      {".oga", "audio/ogg"},   {".opus", "audio/ogg"}, {".webm", "audio/webm"}, {".amr", "audio/amr"},
      {".aiff", "audio/aiff"}, {".aif", "audio/aiff"}, {".caf", "audio/x-caf"}, {".wma", "audio/x-ms-wma"},
      {".qta", "audio/mp4"}};
  for (const auto& [e, t] : kTypes)
    if (ext == e) return t;
  return "application/octet-stream";
}

std::string tus_upload_metadata(const std::string& task_id, const std::string& upload_name,
                                const std::string& file_type) {
  // The tus form is a comma-separated list of a key, a space and a base64 value; the encoding
  // keeps commas, spaces and non-ASCII names from breaking the list.
  return "task_id " + base64(task_id) + ",filename " + base64(upload_name) + ",filetype " + base64(file_type);
}

std::string server_text_excerpt(const std::string& text) {
  const std::string head = utf8_prefix(text, 200);
  // The dots are added only when something was cut off.
  return head.size() < text.size() ? head + "..." : head;
}

// A 404 by itself does not prove that the task is gone, as a proxy or a wrong path can answer so
// too. The body must carry the service's own NOT_FOUND code, and then the reason; the message text
// is consulted only when there is no reason field.
bool task_not_found_reply(int status, const std::string& body) {
  if (status != 404) return false;
  // Parsing without exceptions yields a discarded value on bad input, which fails the is_object()
  // test.
  json j = json::parse(body, nullptr, false);
  if (!j.is_object() || text_at(j, "error", "code") != "NOT_FOUND") return false;
  const json& e = j["error"];
  if (e.contains("reason")) return text_at(j, "error", "reason") == "TASK_NOT_FOUND";
  return text_at(j, "error", "message") == "任务不存在";
}

// Ends in one of three ways: a created task, a reply without a task whose flag says the service
// does not support the idempotency key, or an exception.
AudioTaskCreation audio_task_create(const CloudHttpClient& client, const std::string& base,
                                    const std::string& api_key, const std::string& upload_name,
                                    const std::optional<AudioTaskKey>& key,
                                    const std::vector<std::string>& hotwords) {
  json input = {{"filename", upload_name}};
  // The key goes out in two places, the content hash in the body and the idempotency key in a
  // header; without a key neither is sent.
  if (key) input["hash"] = key->content_hash;
  if (!hotwords.empty()) input["hotwords"] = hotwords;
  std::map<std::string, std::string> headers = {{"Content-Type", "application/json"}, {"x-api-key", api_key}};
  if (key) headers["Idempotency-Key"] = key->idempotency_key;
  HttpResult r = client.send("POST", base + "/v1/tasks", headers,
                             json{{"type", "audio-transcribe"}, {"input", input}}.dump());
  // No reply at all is marked Transient, which sets it apart from a refusal by the service.
  if (!r.reply) throw Error::of(Transient{r.failure.text}).wrap("创建转录任务请求失败");
  const int status = r.reply->status;
  const std::string& body = r.reply->body;
  if (status >= 200 && status < 300) {
    Envelope e;
    try {
      e = envelope_read(body);
    } catch (const std::exception& x) {
      throw Error(x.what()).wrap("解析任务创建响应失败");
    }
    // A 2xx status can still carry an error in its envelope, and the error wins over any data
    // beside it.
    if (e.error) throw Error("创建转录任务失败: " + error_text(*e.error));
    if (!e.data) throw Error("任务创建响应缺少 id");
    AudioTaskCreated t;
    t.id = (*e.data)["id"].get<std::string>();
    if (e.data->contains("status") && (*e.data)["status"].is_string()) t.status = (*e.data)["status"];
    t.rerun_expired = e.rerun_expired;
    return {t, false};
  }
  if (status == 429) throw Error("请求过于频繁，服务端暂时没有受理这次转写，请稍后再试");
  if (status == 400) {
    json j = json::parse(body, nullptr, false);
    // This one refusal is returned instead of thrown, so that the caller can decide what to do
    // without a key.
    if (text_at(j, "error", "code") == "IDEMPOTENCY_KEY_UNSUPPORTED") return {std::nullopt, true};
  }
  throw Error("创建转录任务失败 (HTTP " + std::to_string(status) + "): " + server_text_excerpt(body));
}

std::string audio_upload_create(const CloudHttpClient& client, const std::string& base,
                                const std::string& api_key, const std::string& task_id, const fs::path& file,
                                const std::string& upload_name) {
  std::error_code ec;
  const uint64_t size = fs::file_size(file, ec);
  // The length is announced up front as Upload-Length, so a file whose size cannot be read cannot
  // be started.
  if (ec) throw Error("打开音频文件失败: " + file.string());
  HttpResult r =
      client.send("POST", base + "/v1/upload",
                  {{"x-api-key", api_key},
                   {"Tus-Resumable", "1.0.0"},
                   {"Upload-Length", std::to_string(size)},
                   {"Upload-Metadata",
                    tus_upload_metadata(task_id, upload_name, audio_upload_file_type(file.string()))}});
  if (!r.reply) throw Error::of(Transient{r.failure.text}).wrap("创建 tus 上传请求失败");
  // 201 is the one status taken as success, and the Location it brings is where audio_upload_send
  // sends the chunks.
  if (r.reply->status == 201) {
    auto it = r.reply->headers.find("location");
    if (it == r.reply->headers.end() || trim_ws(it->second).empty()) throw Error("上传响应缺少 Location");
    const std::string loc = trim_ws(it->second);
    if (loc.rfind("http", 0) == 0) return loc;
    // A path from the root is joined to the base: "/u/1" becomes the base followed by "/u/1".
    // front() is valid because an empty Location was refused above.
    if (loc.front() == '/') return base + "/" + loc.substr(1);
    throw Error("上传响应 Location 格式异常: " + loc);
  }
  if (r.reply->status == 413) throw Error("音频文件过大：" + server_text_excerpt(r.reply->body));
  throw Error("创建上传失败 (HTTP " + std::to_string(r.reply->status) +
              "): " + server_text_excerpt(r.reply->body));
}

// Sends the file from offset 0 in PATCH requests, taking each next offset from the server's
// answer. Returns once the offset reaches the size; an empty file needs no request. Throws on a
// refusal, a local read error or exhausted retries.
void audio_upload_send(const CloudHttpClient& client, const std::string& api_key, const std::string& address,
                       const fs::path& file, platform::Clock& clock, const AudioTaskTiming& timing,
                       const AudioUploadProgress& progress) {
  std::ifstream in(file, std::ios::binary);
  std::error_code ec;
  const uint64_t size = fs::file_size(file, ec);
  if (!in || ec) throw Error("打开音频文件失败: " + file.string());
  uint64_t offset = 0;
  size_t retries = 0;
  std::string chunk;
  while (offset < size) {
    // With a chunk size of 4 and a file of 10 bytes, the lengths are 4, 4 and 2.
    const uint64_t len = std::min<uint64_t>(timing.chunk_size, size - offset);
    in.clear();
    // Sought anew in each round, because a resync may have moved the offset to somewhere other
    // than the end of the last chunk.
    if (!in.seekg(std::streamoff(offset))) throw Error("音频文件 seek 失败");
    chunk.assign(size_t(len), '\0');
    if (!in.read(chunk.data(), std::streamsize(len))) throw Error("读取音频分块失败");
    // Placed before the request, so a cancelled upload stops between chunks.
    cancel_point();
    HttpResult r = client.send("PATCH", address,
                               {{"x-api-key", api_key},
                                {"Tus-Resumable", "1.0.0"},
                                {"Upload-Offset", std::to_string(offset)},
                                {"Content-Type", "application/offset+octet-stream"}},
                               chunk);
    std::optional<Error> retryable;
    if (!r.reply) {
      retryable = Error::of(Transient{r.failure.text}).wrap("上传分块网络失败");
    } else if (r.reply->status == 204) {
      auto got = offset_header(*r.reply);
      // Going on from a guessed offset could leave a gap or a seam in the file.
      if (!got) throw Error("上传响应缺少有效 Upload-Offset，中止以防文件损坏");
      // The server's count is followed rather than offset + len: if it kept just part of the
      // chunk, the next round starts where it stopped.
      offset = *got;
      // The retry budget is for failures in a row; an accepted chunk refills it.
      retries = 0;
      if (progress) progress(offset, size);
      continue;
    } else if (r.reply->status == 401 || r.reply->status == 403 || r.reply->status == 413) {
      // Sending the same chunk again would not change these answers, so they end the upload
      // without a retry.
      throw Error("上传被拒绝 (HTTP " + std::to_string(r.reply->status) + ")");
    } else {
      retryable = Error("上传分块返回 HTTP " + std::to_string(r.reply->status));
    }
    // One delay is used up per failure, so a list of three allows four attempts at a chunk before
    // giving up.
    if (retries >= timing.retry_delays.size())
      throw Error(retryable->message()).wrap("音频上传重试耗尽，请检查网络后重新运行该命令");
    const milliseconds delay = timing.retry_delays[retries++];
    spdlog::warn("tus PATCH @{} 第 {} 次失败，{}ms 后重同步重试", offset, retries, delay.count());
    if (delay.count() > 0) clock.sleep_for(delay);
    // The chunk may have arrived although its reply was lost: ask the server.
    HttpResult h = client.send("HEAD", address, {{"x-api-key", api_key}, {"Tus-Resumable", "1.0.0"}});
    // Without a usable answer the offset stays and the same chunk is sent again. A reported offset
    // is capped at the file size, so the length computed next cannot wrap; if it equals the size,
    // the loop ends.
    if (!h.reply)
      spdlog::debug("HEAD 重同步请求失败: {}", h.failure.text);
    else if (auto held = offset_header(*h.reply))
      offset = std::min(*held, size);
    else
      spdlog::debug("HEAD 响应缺少 Upload-Offset");
  }
}

namespace {

// Tells the service that the client gave the task up, so that it is not left
// waiting for an upload; true when the service took it.
// The task closed at the service after the upload was given up, or (`video`)
// after the sound of a video could not be taken out.
bool audio_task_mark_failed(const CloudHttpClient& client, const std::string& base,
                            const std::string& api_key, const std::string& task_id, bool video = false) {
  json body = {
      {"status", "failed"},
      {"error", video ? json{{"code", "VIDEO_SOUND_FAILED"}, {"message", "没能从视频里取出声音"}}
                      : json{{"code", "UPLOAD_ABORTED"}, {"message", "上传中断（客户端放弃），请重新提交"}}}};
  // Limited to 10 seconds, since the caller is already on its way out with an error and waits for
  // this.
  HttpResult r =
      client.send("PATCH", base + "/v1/tasks/" + lookup::query_encode(task_id),
                  {{"Content-Type", "application/json"}, {"x-api-key", api_key}}, body.dump(), seconds(10));
  // Failures are logged and returned, not thrown, so that the exception being handled by the
  // caller is the one that gets out.
  if (!r.reply) {
    spdlog::warn("上传放弃回填 failed 请求失败: {}", r.failure.text);
    return false;
  }
  if (r.reply->status < 200 || r.reply->status >= 300) {
    spdlog::warn("上传放弃回填 failed 非 2xx: HTTP {}", r.reply->status);
    return false;
  }
  spdlog::info("上传放弃：task {} 已回填 failed", task_id);
  return true;
}

}  // namespace

// Takes a created task to its end and returns the transcript, never an empty one. Each other
// outcome is an exception, whose text or type tells whether the task may still be running at the
// service.
std::string audio_task_run(const CloudHttpClient& client, const AudioRunRequest& rq, platform::Clock& clock,
                           const AudioTaskTiming& timing, const AudioUploadProgress& progress) {
  const std::string& id = rq.task.id;
  CloudWorkInfo work;
  work.base = rq.base;
  work.api_key = rq.api_key;
  work.kind = CloudWorkKind::Transcribe;
  work.input = rq.input.string();
  work.retrievable = rq.created_with_key;
  // Checked before registering and uploading, both for a general stop and for one aimed at this
  // input.
  if (stop_requested() || stop_requested(work.input)) throw Error::of(CloudStopping{});
  auto reg = cloud_task_register(work, id, 0);
  // No registration means that no new cloud work is being taken on, so nothing is uploaded.
  if (!reg) throw Error::of(CloudStopping{});

  const std::string& st = rq.task.status;
  // In these states the service already holds the audio, and the run goes straight to polling. Any
  // other status, an empty one included, leads to an upload.
  const bool service_has_it = st == "queued" || st == "processing" || st == "completed";
  if (!service_has_it) {
    // A video uploads its sound only, as a canonical WAV removed after the run.
    std::unique_ptr<SoundFile> sound;
    if (rq.video) {
      try {
        sound = video_sound_extract(rq.input);
      } catch (const Error&) {
        // Settled only if the service accepted the failure; otherwise the task may still be open
        // there and the registration stays as it is. The extraction error is passed on in both
        // cases.
        if (audio_task_mark_failed(client, rq.base, rq.api_key, id, true)) reg->settle();
        throw;
      }
    }
    // `sound` lives to the end of this block, so the extracted file is still there while it is
    // being sent.
    const fs::path upload = sound ? sound->path() : rq.input;
    std::string address;
    try {
      address = audio_upload_create(client, rq.base, rq.api_key, id, upload, rq.upload_name);
    } catch (...) {
      // No upload address was obtained, so the registration is settled without a report to the
      // service.
      reg->settle();
      throw;
    }
    try {
      audio_upload_send(client, rq.api_key, address, upload, clock, timing, progress);
    } catch (...) {
      // Bytes may already have arrived here, so the service is told first, and its answer decides
      // whether to settle.
      if (audio_task_mark_failed(client, rq.base, rq.api_key, id)) reg->settle();
      throw;
    }
  }

  // Appended to the give-up messages: a task created without a key would be charged again on a
  // rerun.
  const std::string later = rq.created_with_key ? "" : "，重跑会再扣一次";
  int failures = 0;
  // Since when the service has been reporting "uploading", while it does.
  bool uploading_seen = false;
  steady_clock::time_point uploading_since{};
  // A stop ends a poll in flight too, not only the next one.
  const CloudHttpClient polling =
      client.stoppable([input = work.input] { return stop_requested() || stop_requested(input); });
  // Each round waits, looks for a stop or cancel, asks once and sorts the answer. Missing replies,
  // refusals by a gateway, odd statuses and unreadable bodies share the `failures` counter.
  for (;;) {
    clock.sleep_for(timing.poll_interval);
    if (stop_requested() || stop_requested(work.input)) throw Error::of(Stopped{});
    cancel_point();
    HttpResult r =
        polling.send("GET", rq.base + "/v1/tasks/" + lookup::query_encode(id), {{"x-api-key", rq.api_key}});
    if (!r.reply && r.failure.aborted) {
      // cancel_point() gets the first say, so a cancelled job can leave with its own error before
      // the abort is read as a stop.
      cancel_point();
      throw Error::of(Stopped{});
    }
    if (!r.reply) {
      // The limit itself is still tolerated; the failure after it throws. The registration is not
      // settled, as the task goes on at the service and can be fetched later.
      if (++failures > kAudioPollFailuresTolerated)
        throw Error::of(Transient{r.failure.text})
            .wrap("轮询转录结果失败（任务 " + id + " 仍在处理）。可稍后运行 `varo tasks resume " + id +
                  "` 取回" + later);
      spdlog::info("轮询请求失败: {}（第 {} 次），继续...", r.failure.text, failures);
      continue;
    }
    const int status = r.reply->status;
    const std::string& body = r.reply->body;
    if (status == 401 || status == 403) {
      // A 401 or 403 may come from a gateway rather than from the account check. When
      // auth_status_error marks it as ServiceRefused it counts as a passing failure; other causes
      // end the run at once.
      std::optional<Error> e = auth_status_error(status, body);
      if (e && e->find<ServiceRefused>()) {
        if (++failures > kAudioPollFailuresTolerated) throw *e;
        spdlog::info("轮询被网关拦下 HTTP {}（第 {} 次），继续...", status, failures);
        continue;
      }
      if (e) throw *e;
      json j = json::parse(body, nullptr, false);
      throw Error("查询转录任务被拒（HTTP " + std::to_string(status) + "，任务 " + id + "）：" +
                  text_at(j, "error", "message"));
    }
    // Has to come before the general status check below, which would go on polling for a task that
    // no longer exists.
    if (task_not_found_reply(status, body)) {
      reg->settle();
      throw Error("转录任务不存在或已被删除（任务 " + id + "）");
    }
    if (status < 200 || status >= 300) {
      if (++failures > kAudioPollFailuresTolerated)
        throw Error("轮询转录结果持续返回 HTTP " + std::to_string(status) + "（任务 " + id +
                    "）。可稍后 `varo tasks resume " + id + "`" + later);
      spdlog::info("轮询返回 HTTP {}（第 {} 次），继续...", status, failures);
      continue;
    }
    Envelope e;
    try {
      e = envelope_read(body);
    } catch (const std::exception& x) {
      if (++failures > kAudioPollFailuresTolerated)
        throw Error(x.what()).wrap("解析轮询响应持续失败（任务 " + id + "）");
      spdlog::info("解析轮询响应失败: {}（第 {} 次），继续...", x.what(), failures);
      continue;
    }
    // Reached only by a 2xx reply that could be read, so the limit applies to failures in a row.
    failures = 0;
    if (!e.data) continue;
    const json& d = *e.data;
    const std::string s =
        d.contains("status") && d["status"].is_string() ? d["status"].get<std::string>() : "";
    // Settled before the result is looked at: the task is over at the service even if the lines
    // below throw.
    if (s == "completed" || s == "failed" || s == "cancelled") reg->settle();
    if (s == "completed") {
      const std::string md = text_at(d, "result", "markdown");
      // An empty transcript is treated as a lost result, not as success.
      if (md.empty()) throw Error("转录已完成但结果未能取回，请联系支持");
      return md;
    }
    if (s == "failed") {
      if (d.contains("error") && d["error"].is_object()) {
        // The message is preferred, and the code is shown when there is none.
        const std::string msg = text_at(d, "error", "message");
        throw Error("音频转录失败：" + (msg.empty() ? text_at(d, "error", "code") : msg));
      }
      throw Error("音频转录失败");
    }
    if (s == "cancelled") throw Error("任务已取消");
    if (s == "uploading") {
      // The clock starts at the first "uploading" reply of an unbroken run, not at the end of the
      // upload. A steady clock keeps changes of the system time out of the measure.
      if (!uploading_seen) uploading_since = clock.steady_now();
      uploading_seen = true;
      if (clock.steady_now() - uploading_since > timing.uploading_limit)
        throw Error("上传已完成但服务端未开始处理（finalize 可能失败，任务 " + id +
                    "）。请重新运行该命令；旧任务稍后会被服务端自动清理");
      continue;
    }
    // Any other status shows that the service has moved on; a later "uploading" starts a fresh
    // count.
    uploading_seen = false;
    spdlog::info("任务 {} 处理中（status={}），继续轮询...", id, s);
  }
}

std::string cloud_audio_transcribe(const fs::path& input, const CloudAudioSettings& settings,
                                   platform::Clock& clock, const AudioTaskTiming& timing) {
  // The same run for callers that have no use for the task id.
  return cloud_audio_transcribe_task(input, settings, clock, timing).markdown;
}

CloudAudioTranscript cloud_audio_transcribe_task(const fs::path& input, const CloudAudioSettings& settings,
                                                 platform::Clock& clock, const AudioTaskTiming& timing) {
  // Paths are appended to the base with a leading slash, so its own trailing slashes go first.
  const std::string base = items::url_slashes_trim(settings.base_url);
  // The account key never travels in the clear, except to this computer.
  if (!key_transport_allowed(base)) throw Error("云端服务地址不是 https，没有发送账户密钥: " + base);
  std::string upload_name = input.filename().string();
  // The name goes into a JSON body, and nlohmann's dump() throws on invalid UTF-8, so an unusable
  // name is replaced by "audio" plus the extension.
  if (upload_name.empty() || !is_valid_utf8(upload_name)) upload_name = "audio" + input.extension().string();
  const bool video = is_video_container(input);
  // The service receives the extracted WAV, so "talk.mp4" is announced as "talk.wav".
  if (video) upload_name = fs::path(upload_name).replace_extension("wav").string();
  // Reply bodies are small; only the upload is large, and it goes in chunks.
  CloudHttpClient client =
      cloud_http_client_builder(base).connect_timeout(seconds(10)).timeout(seconds(3600)).build();
  // No key is passed, so the request carries neither a content hash nor an Idempotency-Key header.
  AudioTaskCreation c =
      audio_task_create(client, base, settings.api_key, upload_name, std::nullopt, settings.hotwords);
  // The task is absent only when the service answered that it does not support idempotency keys.
  // No key was sent, so there is nothing to retry without.
  if (!c.task) throw Error("创建转录任务失败: 服务端不接受这次请求");
  AudioRunRequest rq;
  rq.base = base;
  rq.api_key = settings.api_key;
  // The creation reply's status travels along with the id, and audio_task_run uses it to decide
  // whether to upload.
  rq.task = *c.task;
  rq.input = input;
  rq.upload_name = upload_name;
  rq.video = video;
  CloudAudioTranscript out;
  out.task_id = rq.task.id;
  out.markdown = audio_task_run(client, rq, clock, timing);
  return out;
}

}  // namespace varo
