#include "core/media/cloud_segment.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/text/utf8.h"

namespace varo {

namespace {

constexpr const char* kRateLimited = "请求过于频繁，服务端暂时没有受理这次转写，请稍后再试";

}  // namespace

UploadTarget segment_upload_target(const std::string& base_url, const std::string& token,
                                   const std::string& file_name) {
  UploadTarget t;
  t.base_url = base_url;
  t.token = token;
  t.path = "/v1/internal/transcribe-segment";
  t.content_type = "audio/pcm;rate=16000;channels=1;bits=16";
  t.file_name = file_name;
  return t;
}

SegmentResult segment_transcribe(const UploadTarget& target, uint64_t index, std::string_view pcm,
                                 const UploadSender& send) {
  std::string body;
  try {
    body = zstd_compress(pcm, 3);
  } catch (Error& e) {
    throw std::move(e).wrap("zstd 压缩失败");
  }
  const HttpReply reply = upload_with_proxy_fallback(target, upload_url(target), body, pcm.size(), send);
  if (reply.status == 499 || reply.status == 502 || reply.status == 503 || reply.status == 504)
    throw Error(fmt::format("服务端返回 {}", reply.status));
  if (reply.body.empty()) {
    if (reply.status == 429) throw Error(kRateLimited);
    throw Error(fmt::format("转录服务返回空响应，请稍后重试（HTTP {}）", reply.status));
  }
  nlohmann::json j = nlohmann::json::parse(reply.body, nullptr, false);
  if (!j.is_object()) {
    spdlog::warn("[asr] 响应解析失败 status={} body={}", reply.status, utf8_prefix(reply.body, 300));
    throw Error(reply.status == 429 ? kRateLimited : "转录失败");
  }
  if (j.contains("error") && j["error"].is_object()) {
    const std::string code = j["error"].value("code", "");
    const std::string message = j["error"].value("message", "");
    spdlog::warn("[asr] 转录上游错误 code={} message={}", code, message);
    if (code == "ASR_CONTENT_BLOCKED" || code == "ASR_INPUT_REJECTED" || code == "ASR_REQUEST_THROTTLED" ||
        code == "PAYLOAD_TOO_LARGE")
      throw Error(message.empty() ? code : message);
    throw Error(reply.status == 429 ? kRateLimited : "转录失败");
  }
  if (!j.contains("data") || !j["data"].is_object()) {
    spdlog::warn("[asr] API 返回空响应");
    throw Error("转录失败");
  }
  SegmentResult out;
  out.index = index;
  const auto& data = j["data"];
  if (data.contains("filename") && data["filename"].is_string()) out.filename = data["filename"];
  if (data.contains("segments") && data["segments"].is_array())
    for (const auto& s : data["segments"]) {
      if (!s.is_object()) continue;
      out.sentences.push_back(
          {s.value("text", ""), s.value("start_ms", int64_t{0}), s.value("end_ms", int64_t{0})});
    }
  return out;
}

Transcript segments_transcript(std::vector<SegmentResult> results) {
  std::stable_sort(results.begin(), results.end(),
                   [](const SegmentResult& a, const SegmentResult& b) { return a.index < b.index; });
  std::vector<TimedText> all;
  for (const auto& r : results)
    for (const auto& s : r.sentences) {
      const int64_t shift = static_cast<int64_t>(r.index) * kSegmentMs;
      all.push_back({s.text, s.start_ms + shift, s.end_ms + shift});
    }
  return render_transcript(results.empty() ? std::string() : results.front().filename, all, "cloud");
}

}  // namespace varo
