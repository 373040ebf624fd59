/*
 * Cuts a recording's PCM into fixed-size stretches, posts each one for transcription and folds the
 * answers into one transcript. Workers in transcribe_segments take the next index under a mutex
 * and run segment_transcribe_retrying on it, which compresses once, sends, and hands a reply whose
 * status is not retryable to segment_reply_read. They share the result list, the first error and a
 * failed flag, which reaches stretches in flight through the abandoned callback. Results arrive in
 * completion order with times relative to their stretch, so segments_transcript has to sort and
 * shift them.
 */
#include "core/media/cloud_segment.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/ai/llm.h"
#include "core/error/error.h"
#include "core/text/base64.h"
#include "core/text/utf8.h"
#include "libs/platform/clock.h"
#include "libs/textkit/utf8.h"

namespace varo {

namespace {

std::string cloud_segment_lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Judges a failed send by its wording, as there is no status to go by. "Operation timed out after
// 10000 ms" matches "timed out"; "dns error: no such host" matches nothing and ends the stretch at
// once.
bool passing_trouble(const std::string& text) {
  const std::string t = cloud_segment_lower(text);
  for (const char* p : {"timed out", "timeout", "connection reset", "broken pipe", "connection refused"})
    if (t.find(p) != std::string::npos) return true;
  return false;
}

}  // namespace

// "ab中" is 5 bytes. With a limit of 3 the cut falls inside 中, which starts at byte 2, so "ab" is
// returned; with a limit of 5 the text comes back whole.
std::string utf8_bytes_cut(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t end = max_bytes;
  // Back to the start of the character the cut falls in.
  end = textkit::utf8_char_start(text, end);
  return std::string(text.substr(0, end));
}

namespace {

// 429 and 500 are not in the set: their replies go to segment_reply_read, which picks the error
// from the body.
bool retryable_status(int s) { return s == 499 || s == 502 || s == 503 || s == 504; }

}  // namespace

// Base64 keeps the header value ASCII even for Chinese words. The single word "a" becomes ["a"]
// and is sent as WyJhIl0=.
std::optional<std::string> hotwords_header_value(const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  return base64_encode(nlohmann::json(words).dump());
}

UploadTarget segment_upload_target(const std::string& base_url, const std::string& token,
                                   const std::string& file_name, const std::optional<std::string>& hotwords,
                                   const std::optional<std::string>& user_id) {
  UploadTarget t;
  t.base_url = base_url;
  t.token = token;
  t.path = "/v1/internal/transcribe-segment";
  t.content_type = "audio/pcm;rate=16000;channels=1;bits=16";
  t.file_name = file_name;
  if (hotwords) t.extra_headers.emplace_back("X-Hotwords", *hotwords);
  if (user_id && !trim_ws(*user_id).empty()) t.extra_headers.emplace_back("X-VARO-User-Id", *user_id);
  return t;
}

// The order of the checks decides which error wins: authorisation, empty body, unreadable body,
// error member, missing data. Past the first check the status does not decide success: a 500 with
// a valid data object is read as a result, and a 200 with an error object throws.
SegmentResult segment_reply_read(const HttpReply& reply, uint64_t index) {
  if (auto e = auth_status_error(reply.status, reply.body)) throw *e;
  if (reply.body.empty()) {
    if (reply.status == 429) throw Error(kAsrRateLimited);
    throw Error(fmt::format("转录服务返回空响应，请稍后重试（HTTP {}）", reply.status));
  }
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(reply.body);
    if (!j.is_object()) throw std::runtime_error("not an object");
    // A null data passes here so that an error object beside it can still be read; without one,
    // the later data check rejects the reply.
    if (j.contains("data") && !j["data"].is_null() && !j["data"].is_object())
      throw std::runtime_error("data is not an object");
  } catch (const std::exception& e) {
    spdlog::warn("[asr] 响应解析失败 status={} err={} body={}", reply.status, e.what(),
                 utf8_bytes_cut(reply.body, 300));
    throw Error(reply.status == 429 ? kAsrRateLimited : "转录失败");
  }
  if (j.contains("error") && j["error"].is_object()) {
    const std::string code = j["error"].value("code", "");
    const std::string message = j["error"].value("message", "");
    spdlog::warn("[asr] 转录上游错误 code={} message={}", code, message);
    if (code == "ASR_CONTENT_BLOCKED") throw Error::of(AsrContentBlockedError{message});
    if (code == "ASR_INPUT_REJECTED" || code == "ASR_REQUEST_THROTTLED" || code == "PAYLOAD_TOO_LARGE")
      throw Error::of(AsrClientRejectedError{code, message});
    throw Error(reply.status == 429 ? kAsrRateLimited : "转录失败");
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
      TranscriptSegment seg;
      seg.text = s.value("text", "");
      seg.start_ms = s.value("start_ms", int64_t{0});
      seg.end_ms = s.value("end_ms", int64_t{0});
      if (s.contains("speaker") && s["speaker"].is_number_integer())
        seg.speaker = s["speaker"].get<int32_t>();
      out.sentences.push_back(std::move(seg));
    }
  return out;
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
  // Checked before the body is read, because a 503 page that is not JSON would otherwise end as a
  // parse failure that hides the status.
  if (retryable_status(reply.status)) throw Error(fmt::format("服务端返回 {}", reply.status));
  return segment_reply_read(reply, index);
}

SegmentResult segment_transcribe_retrying(const UploadTarget& target, uint64_t index, uint64_t total,
                                          std::string_view pcm, const SegmentRun& run) {
  platform::Clock& clock = run.clock ? *run.clock : platform::system_clock();
  const auto started = clock.steady_now();
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - started);
  };
  if (run.progress) run.progress(index, total, SegmentStage::started, std::chrono::milliseconds(0));
  try {
    std::string body;
    try {
      body = zstd_compress(pcm, 3);  // once, for every attempt and the direct resend
    } catch (Error& e) {
      throw std::move(e).wrap("zstd 压缩失败");
    }
    const std::string url = upload_url(target);
    constexpr int kAttempts = 3;
    std::optional<Error> last;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      // Asked before the wait, so a stretch given up after a 503 neither sleeps nor sends again.
      if (run.abandoned && run.abandoned()) throw Error("分段转写已放弃：另一段失败了");
      if (attempt > 0) {
        // Attempt 1 waits 5 << 0 = 5 s and attempt 2 waits 5 << 1 = 10 s.
        const int delay_s = 5 << (attempt - 1);
        spdlog::info("[语音识别] 分段重试中 seg_idx={} attempt={} delay_s={}", index, attempt, delay_s);
        clock.sleep_for(std::chrono::seconds(delay_s));
      }
      HttpReply reply;
      try {
        reply = upload_with_proxy_fallback(target, url, body, pcm.size(), run.send);
      } catch (const Error& e) {
        if (attempt == kAttempts - 1 || !passing_trouble(e.alternate())) throw;
        spdlog::warn("[语音识别] 分段上传失败（可重试） seg_idx={} attempt={} err={}", index, attempt,
                     e.alternate());
        last = e;
        continue;
      }
      if (retryable_status(reply.status)) {
        if (attempt == kAttempts - 1)
          throw Error(
              fmt::format("分段 {} 重试 {} 次后仍失败（HTTP {}）", index, kAttempts - 1, reply.status));
        spdlog::warn("[语音识别] 分段收到可重试状态 seg_idx={} status={} body={}", index, reply.status,
                     utf8_prefix(reply.body, 200));
        last = Error(fmt::format("服务端返回 {}", reply.status));
        continue;
      }
      // Outside the try block around the send: a reply that arrived but is refused ends the
      // stretch without another attempt.
      SegmentResult r = segment_reply_read(reply, index);
      if (run.progress) run.progress(index, total, SegmentStage::done, elapsed());
      return r;
    }
    throw last ? *last : Error("重试耗尽");
  } catch (...) {
    // Reported, then passed on unchanged.
    if (run.progress) run.progress(index, total, SegmentStage::failed, elapsed());
    throw;
  }
}

std::vector<SegmentResult> transcribe_segments(std::string_view pcm, const UploadTarget& target,
                                               const SegmentRun& run) {
  // Rounds up: 6400000 bytes give 1 stretch, 6400001 give 2, the second of 1 byte.
  const uint64_t total = pcm.empty() ? 0 : (pcm.size() + kSegmentBytes - 1) / kSegmentBytes;
  std::vector<SegmentResult> results;
  std::mutex mu;
  std::optional<Error> first_error;
  std::atomic<bool> failed{false};
  uint64_t next = 0;
  // Stretches in flight give up at their next attempt once one has failed.
  SegmentRun own = run;
  // Captures the flag by reference, which holds because the workers are joined before this frame
  // ends. The flag is atomic since it is polled without the mutex.
  own.abandoned = [&failed, outer = run.abandoned] { return failed.load() || (outer && outer()); };
  // Each worker takes the next stretch in index order until none is left
  // or one has failed; the workers are joined before returning.
  auto work = [&] {
    for (;;) {
      uint64_t i;
      {
        std::lock_guard lk(mu);
        if (first_error || next >= total) return;
        i = next++;
      }
      const std::string_view bytes = pcm.substr(i * kSegmentBytes, kSegmentBytes);
      try {
        SegmentResult r = segment_transcribe_retrying(target, i, total, bytes, own);
        std::lock_guard lk(mu);
        results.push_back(std::move(r));
      } catch (const Error& e) {
        std::lock_guard lk(mu);
        // The error is stored before the flag is raised, so the give-up errors that the flag
        // causes in other stretches come later and cannot displace the cause.
        if (!first_error) first_error = e;
        failed = true;
        return;
      } catch (const std::exception& e) {
        std::lock_guard lk(mu);
        // Covers other exception types, such as nlohmann's type_error for a text member that is
        // not a string. One escaping a jthread would terminate the process.
        if (!first_error) first_error = Error(e.what());
        failed = true;
        return;
      }
    }
  };
  // An in_flight of 0 counts as 1. The calling thread is one of the workers: 10 stretches with
  // in_flight 4 start 3 threads.
  const uint64_t workers = std::min<uint64_t>(std::max<uint32_t>(run.in_flight, 1), total);
  {
    std::vector<std::jthread> pool;
    for (uint64_t w = 1; w < workers; ++w) pool.emplace_back(work);
    if (workers > 0) work();
  }
  if (first_error) throw *first_error;
  return results;
}

Transcript segments_transcript(std::vector<SegmentResult> results) {
  std::stable_sort(results.begin(), results.end(),
                   [](const SegmentResult& a, const SegmentResult& b) { return a.index < b.index; });
  std::vector<TranscriptSegment> all;
  for (const auto& r : results)
    for (const auto& s : r.sentences) {
      if (s.text.empty()) continue;
      // Stretch 9 is shifted by 9 × 200000 = 1800000 ms, so its sentence at 0–900 moves to
      // 1800000–1800900.
      const int64_t shift = static_cast<int64_t>(r.index) * kSegmentMs;
      all.push_back({s.text, s.speaker, s.start_ms + shift, s.end_ms + shift});
    }
  Transcript t;
  t.title = results.empty() ? std::string() : results.front().filename;
  // Has to run before the move below, which empties the vector.
  t.markdown = transcript_markdown(t.title, all, "cloud");
  t.segments = std::move(all);
  return t;
}

}  // namespace varo
