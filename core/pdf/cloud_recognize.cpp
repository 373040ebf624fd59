#include "core/pdf/cloud_recognize.h"

#include "core/items/url_parts.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/ai/llm.h"
#include "core/cloud/http_client.h"
#include "core/cloud/replies.h"
#include "core/cloud/task_cancel.h"
#include "core/error/kinds.h"
#include "core/lookup/client.h"
#include "core/text/sha256.h"
#include "core/text/utf8.h"
#include "core/web/html_scan.h"
#include "core/work/cancel.h"
#include "core/work/inflight.h"
#include "core/work/stop.h"
#include "libs/platform/files.h"

namespace varo {
using nlohmann::json;
using namespace std::chrono;

namespace {

constexpr const char* kCapabilities = "local_image_preprocess";
constexpr size_t kDownloadsInFlight = 6;
constexpr int kDownloadAttempts = 3;

// A task id inside a URL path or query: unreserved bytes as they are.
std::string url_component(const std::string& s) { return lookup::query_encode(s); }

// ---- wire records ----

struct TaskError {
  std::string code;
  std::optional<std::string> message;
};
struct TaskFile {
  std::string name;
  std::optional<std::string> url, type;
};
struct TaskData {
  std::string id;
  std::optional<std::string> status;
  std::optional<json> progress;
  std::optional<std::string> markdown;
  std::vector<TaskFile> files;
  std::optional<TaskError> error;
  uint64_t stop_round = 0;
};

struct BadShape {
  std::string what;
};

const json* member(const json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> opt_text(const json& o, const char* key) {
  const json* v = member(o, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw BadShape{std::string(key) + " 不是文本"};
  return v->get<std::string>();
}

const json& object_of(const json& v, const char* what) {
  if (!v.is_object()) throw BadShape{std::string(what) + " 不是对象"};
  return v;
}

TaskError read_error(const json& v) {
  object_of(v, "error");
  auto code = opt_text(v, "code");
  if (!code) throw BadShape{"error 缺少 code"};
  return {*code, opt_text(v, "message")};
}

TaskData read_task(const json& v) {
  object_of(v, "data");
  TaskData t;
  auto id = opt_text(v, "id");
  if (!id) throw BadShape{"data 缺少 id"};
  t.id = *id;
  t.status = opt_text(v, "status");
  if (const json* p = member(v, "progress")) {
    if (!p->is_number()) throw BadShape{"progress 不是数"};
    t.progress = *p;
  }
  if (const json* r = member(v, "result")) {
    object_of(*r, "result");
    t.markdown = opt_text(*r, "markdown");
    if (const json* fs = member(*r, "files")) {
      if (!fs->is_array()) throw BadShape{"files 不是列表"};
      for (const auto& f : *fs) {
        object_of(f, "file");
        TaskFile tf;
        tf.name = opt_text(f, "name").value_or("");
        tf.url = opt_text(f, "url");
        tf.type = opt_text(f, "type");
        t.files.push_back(std::move(tf));
      }
    }
  }
  if (const json* e = member(v, "error")) t.error = read_error(*e);
  if (const json* o = member(v, "options")) {
    object_of(*o, "options");
    if (const json* s = member(*o, "stopRound")) {
      if (!s->is_number_unsigned()) throw BadShape{"stopRound 不是非负整数"};
      t.stop_round = s->get<uint64_t>();
    }
  }
  return t;
}

json parse_body(const std::string& body) {
  try {
    return json::parse(body);
  } catch (const json::exception& e) {
    throw BadShape{e.what()};
  }
}

Error failed() { return Error("PDF 转换失败"); }

// ---- downloads ----

struct Download {
  std::string name, url;
};

std::optional<RecognizedImage> download_one(const CloudHttpClient& client, const Download& d,
                                            const std::string& base, platform::Clock& clock,
                                            seconds timeout) {
  if (!image_url_allowed(d.url, base)) {
    spdlog::warn("图片 {} 下载失败: 地址不允许", d.name);
    return std::nullopt;
  }
  for (int k = 0; k < kDownloadAttempts; ++k) {
    HttpResult r = client.send("GET", d.url, {}, {}, duration_cast<milliseconds>(timeout));
    bool last = k == kDownloadAttempts - 1;
    if (r.reply) {
      int s = r.reply->status;
      if (s >= 200 && s < 300) {
        std::string path = d.name.rfind("images/", 0) == 0 ? d.name : "images/" + d.name;
        return RecognizedImage{path, std::move(r.reply->body)};
      }
      bool retriable = s == 408 || s == 425 || s == 429 || (s >= 500 && s < 600);
      if (!retriable) {
        spdlog::warn("图片 {} 下载失败: HTTP {}", d.name, s);
        return std::nullopt;
      }
      if (last) {
        spdlog::warn("图片 {} 下载失败（重试 {} 次后）: HTTP {}", d.name, k, s);
        return std::nullopt;
      }
    } else if (last) {
      spdlog::warn("图片 {} 下载失败（重试 {} 次后）: {}", d.name, k, r.failure.text);
      return std::nullopt;
    }
    clock.sleep_for(milliseconds(200 << k));
  }
  return std::nullopt;
}

std::vector<RecognizedImage> download_images(const CloudHttpClient& client,
                                             const std::vector<TaskFile>& files, const std::string& base,
                                             platform::Clock& clock, seconds timeout) {
  std::deque<Download> queue;
  for (const auto& f : files)
    if (f.type == "image" && f.url && !f.name.empty()) queue.push_back({f.name, *f.url});
  std::vector<RecognizedImage> done;
  if (queue.empty()) return done;
  size_t candidates = queue.size();
  spdlog::info("下载 {} 张图片（并发 {}）...", candidates, kDownloadsInFlight);
  std::mutex mu;
  auto worker = [&] {
    for (;;) {
      Download d;
      {
        std::lock_guard lk(mu);
        if (queue.empty()) return;
        d = std::move(queue.front());
        queue.pop_front();
      }
      auto img = download_one(client, d, base, clock, timeout);
      if (img) {
        std::lock_guard lk(mu);
        done.push_back(std::move(*img));
      }
    }
  };
  std::vector<std::thread> pool;
  for (size_t i = 0; i < std::min(kDownloadsInFlight, candidates); ++i) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  if (!done.empty()) spdlog::info("已下载 {}/{} 张图片", done.size(), candidates);
  return done;
}

bool private_ipv4_literal(const std::string& host) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
  return a == 10 || a == 127 || a == 0 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 169 && b == 254) || (a == 100 && b >= 64 && b <= 127);
}

std::string host_of(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return "";
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  std::string auth = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = auth.rfind('@'); at != std::string::npos) auth = auth.substr(at + 1);
  if (!auth.empty() && auth[0] == '[') return ascii_lower(auth.substr(0, auth.find(']') + 1));
  return ascii_lower(auth.substr(0, auth.find(':')));
}

}  // namespace

std::string upload_mime_type(const std::string& file_name) {
  auto dot = file_name.rfind('.');
  auto slash = file_name.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "application/octet-stream";
  std::string ext = ascii_lower(file_name.substr(dot + 1));
  static const std::pair<const char*, const char*> table[] = {
      {"pdf", "application/pdf"}, {"png", "image/png"},   {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},       {"webp", "image/webp"}, {"bmp", "image/bmp"},   {"tiff", "image/tiff"},
      {"tif", "image/tiff"},      {"heic", "image/heic"}, {"heif", "image/heif"}, {"avif", "image/avif"},
      {"jp2", "image/jp2"},       {"j2k", "image/jp2"},   {"jpf", "image/jp2"},   {"jpm", "image/jp2"},
  };
  for (const auto& [e, m] : table)
    if (ext == e) return m;
  return "application/octet-stream";
}

std::string pages_query_append(std::string url, const std::optional<std::string>& pages) {
  if (!pages) return url;
  url += "&pages=";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : *pages) {
    if (c == 9 || c == 10 || c == 12 || c == 13 || c == 32) continue;
    if (std::isdigit(c) || c == ',' || c == '-') {
      url += char(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

std::string recognition_idempotency_key(const std::string& file_digest, const std::string& mode,
                                        const std::optional<std::string>& pages) {
  std::string buf = file_digest;
  buf.push_back('\0');
  buf += mode;
  buf.push_back('\0');
  if (pages) buf += trim_ws(*pages);
  buf.push_back('\0');
  return "pdf-ocr.v1." + sha256_hex(buf);
}

std::optional<Error> cloud_refusal_error(int status, const std::string& body) {
  if (status == 401 || status == 403) {
    spdlog::warn("[PDF 转换] 请求被拒 status={} body={}", status, utf8_prefix(body, 300));
    return auth_status_error(status, body);
  }
  if (status == 429) {
    if (auto q = quota_reply_reader(status, body)) return error_from_quota_exceeded(*q);
    spdlog::warn("[PDF 转换] 请求被限流 body={}", utf8_prefix(body, 300));
    return Error("请求过于频繁，服务端暂时没有受理这次识别，请稍后再试");
  }
  return std::nullopt;
}

bool image_url_allowed(const std::string& url, const std::string& base_url) {
  std::string l = ascii_lower(url.substr(0, 8));
  bool https = l.rfind("https://", 0) == 0, http = l.rfind("http://", 0) == 0;
  if (!https && !http) return false;
  if (base_url_is_own_machine(base_url)) return true;
  if (!https) return false;
  std::string host = host_of(url);
  if (host.empty() || base_url_is_own_machine(url) || private_ipv4_literal(host)) return false;
  // Literal IPv6 hosts other than public ones are not worth telling apart.
  return host[0] != '[';
}

RecognitionResult cloud_pdf_recognize(const std::filesystem::path& input,
                                      const CloudRecognitionSettings& settings, platform::Clock& clock,
                                      const CloudPollTiming& timing) {
  const std::string base = items::url_slashes_trim(settings.base_url);
  // The account key never travels in the clear, except to this computer.
  if (!key_transport_allowed(base)) throw Error("云端服务地址不是 https，没有发送账户密钥: " + base);

  // 1. The file, its name and the client.
  std::string bytes;
  try {
    bytes = platform::read_file(input);
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap("无法读取文件: " + input.string());
  }
  std::string file_name = input.filename().string();
  if (file_name.empty() || !is_valid_utf8(file_name)) file_name = "document.pdf";
  CloudHttpClient client = cloud_http_client_builder(base).timeout(timing.request_timeout).build();

  // 2. Identity of the upload.
  const std::string digest = sha256_hex(bytes);
  const std::string idem = recognition_idempotency_key(digest, settings.mode, settings.pages);

  // 3. Create the task. The submission is registered before it is sent, so
  // that a stop meanwhile can call it off by its key. The key is the same on
  // a rerun, which then fetches a finished result again without a charge.
  CloudWorkInfo work;
  work.base = base;
  work.api_key = settings.api_key;
  work.kind = CloudWorkKind::Ocr;
  work.input = input.string();
  work.idempotency_key = idem;
  work.retrievable = true;
  if (stop_requested(work.input)) throw Error::of(CloudStopping{});
  auto submission = cloud_submission_begin(work, "pdf-ocr");
  if (!submission) throw Error::of(CloudStopping{});
  json create = {{"type", "pdf-ocr"}, {"input", {{"filename", file_name}, {"hash", digest}}}};
  HttpResult cr = client.send("POST", base + "/v1/tasks",
                              {{"Content-Type", "application/json"},
                               {"x-api-key", settings.api_key},
                               {"X-varo-Capabilities", kCapabilities},
                               {"Idempotency-Key", idem}},
                              create.dump());
  if (!cr.reply) throw Error::of(Transient{cr.failure.text}).wrap("创建任务请求失败");
  if (cr.reply->status < 200 || cr.reply->status >= 300) {
    if (auto e = cloud_refusal_error(cr.reply->status, cr.reply->body)) throw *e;
    throw Error("创建任务失败 (HTTP " + std::to_string(cr.reply->status) +
                "): " + utf8_prefix(cr.reply->body, 200));
  }
  TaskData created;
  try {
    json j = object_of(parse_body(cr.reply->body), "reply");
    if (const json* e = member(j, "error")) {
      TaskError te = read_error(*e);
      spdlog::error("[PDF 转换] 创建任务上游错误 code={} message={}", te.code, te.message.value_or("-"));
      throw failed();
    }
    const json* d = member(j, "data");
    if (!d) {
      spdlog::error("[PDF 转换] 任务创建响应缺少 id");
      throw failed();
    }
    created = read_task(*d);
  } catch (const BadShape& b) {
    spdlog::error("[PDF 转换] 解析任务创建响应失败: {}", b.what);
    throw failed();
  }

  // 4. The task is in flight from the answer on, even when a stop came
  // meanwhile: it exists at the cloud and the stop cancels it there.
  CloudTaskRegistration reg = submission->answered(created.id, created.stop_round);
  if (stop_requested() || stop_requested(work.input)) throw Error::of(CloudStopping{});
  // An attempt cancelled while its task is at the cloud calls the task off,
  // so that a repeat is not charged for the same pages again.
  struct CallOffWhenCancelled {
    CancelByIdTarget target;
    CloudTaskRegistration& reg;
    ~CallOffWhenCancelled() {
      if (!cancel_requested() || reg.settled()) return;
      CancelScope outside(nullptr);
      auto receipt = cloud_task_cancel_by_id_within(target, std::chrono::seconds(10));
      if (receipt.outcome.kind != CancelOutcome::Kind::Failed) reg.settle();
    }
  } call_off{{base, settings.api_key, created.id, created.stop_round, {}}, reg};

  // 5. Upload the file.
  std::string url = pages_query_append(
      base + "/v1/convert?task_id=" + url_component(created.id) + "&mode=" + url_component(settings.mode),
      settings.pages);
  HttpResult ur =
      client.send_multipart(url, {{"x-api-key", settings.api_key}, {"X-varo-Capabilities", kCapabilities}},
                            {"file", file_name, upload_mime_type(file_name), &bytes});
  if (!ur.reply) throw Error::of(Transient{ur.failure.text}).wrap("提交转换请求失败");
  if (ur.reply->status < 200 || ur.reply->status >= 300) {
    if (ur.reply->status >= 400 && ur.reply->status < 500) reg.settle();
    if (auto e = cloud_refusal_error(ur.reply->status, ur.reply->body)) throw *e;
    spdlog::error("[PDF 转换] 提交转换失败 status={} body={}", ur.reply->status,
                  utf8_prefix(ur.reply->body, 300));
    throw failed();
  }

  // 6. Follow the task.
  const auto run_start = clock.steady_now();
  auto stall_start = run_start;
  std::optional<json> last_progress;
  TaskData done;
  // A stop ends a poll in flight too, not only the next one.
  const CloudHttpClient polling =
      client.stoppable([key = input.string()] { return stop_requested() || stop_requested(key); });
  for (;;) {
    clock.sleep_for(timing.poll_interval);
    if (stop_requested() || stop_requested(input.string())) throw Error::of(Stopped{});
    cancel_point();
    HttpResult pr = polling.send("GET", base + "/v1/tasks/" + url_component(created.id),
                                 {{"x-api-key", settings.api_key}});
    if (!pr.reply && pr.failure.aborted) {
      cancel_point();
      throw Error::of(Stopped{});
    }
    if (!pr.reply) {
      spdlog::debug("轮询请求失败: {}，继续重试...", pr.failure.text);
      continue;
    }
    if (pr.reply->status < 200 || pr.reply->status >= 300) {
      spdlog::debug("轮询返回 HTTP {}，继续重试...", pr.reply->status);
      continue;
    }
    std::optional<TaskData> task;
    try {
      json j = object_of(parse_body(pr.reply->body), "reply");
      if (const json* d = member(j, "data")) task = read_task(*d);
    } catch (const BadShape& b) {
      spdlog::debug("解析轮询响应失败: {}，继续重试...", b.what);
      continue;
    }
    if (!task) continue;
    const std::string status = task->status.value_or("");
    if (status == "completed" || status == "failed" || status == "cancelled") reg.settle();
    if (status == "completed") {
      if (!task->markdown || task->markdown->empty()) {
        spdlog::error("[PDF 转换] 任务完成但 markdown 为空");
        throw failed();
      }
      spdlog::info("AI 识别完成 ({}s)", duration_cast<seconds>(clock.steady_now() - run_start).count());
      done = std::move(*task);
      break;
    }
    if (status == "failed") {
      if (!task->error) throw failed();
      spdlog::error("[PDF 转换] AI 识别失败 code={} message={}", task->error->code,
                    task->error->message.value_or("-"));
      throw Error("PDF 转换失败：" + task->error->code);
    }
    if (status == "cancelled") {
      spdlog::info("[PDF 转换] 任务已取消");
      throw Error("任务已取消");
    }
    if (task->progress != last_progress) {
      last_progress = task->progress;
      stall_start = clock.steady_now();
    }
    auto stalled = duration_cast<seconds>(clock.steady_now() - stall_start);
    if (stalled > timing.stall_limit)
      throw Error("AI 识别超时（进度停滞 " + std::to_string(stalled.count()) + "s 无变化）");
    auto ran = duration_cast<seconds>(clock.steady_now() - run_start).count();
    if (ran > 0 && ran % 60 == 0)
      spdlog::info("AI 识别中... ({}s, progress: {})", ran, last_progress ? last_progress->dump() : "0");
  }

  // 7. Images.
  RecognitionResult result;
  result.markdown = std::move(*done.markdown);
  result.images = download_images(client, done.files, base, clock, timing.download_timeout);
  // 8. The registration is released when `reg` goes.
  return result;
}

}  // namespace varo
