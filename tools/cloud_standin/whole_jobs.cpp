/*
 * Plays a transcription service entirely in memory: the transcript is computed from the byte count
 * of the uploaded audio, and nothing listens to it. A job goes from a start request through a
 * multipart upload to a run and then to status requests, while its object key, upload token and
 * ticket are all built from the one job id. Jobs and counters are shared by the requests and
 * guarded by one mutex.
 */
#include "tools/cloud_standin/whole_jobs.h"
#include "tools/cloud_standin/replies.h"

#include <nlohmann/json.hpp>

namespace standin {

using json = nlohmann::json;

namespace {

// Nests code and message under "error"; the upload path answers its failures with a plain string
// there instead.
Response fail(int status, const char* code, const std::string& message) {
  return js({{"error", {{"code", code}, {"message", message}}}}, status);
}

// The parts of a multipart/form-data body: name -> content.
std::map<std::string, std::string> form_parts(const Request& r) {
  std::map<std::string, std::string> parts;
  const std::string type = header(r, "content-type");
  const size_t b = type.find("boundary=");
  if (b == std::string::npos) return parts;
  std::string boundary = type.substr(b + 9);
  // A quoted boundary is cut at its closing quote: "ab" with quotes has that quote at index 3, so
  // two characters are kept.
  if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
  const std::string delim = "--" + boundary;
  size_t at = r.body.find(delim);
  while (at != std::string::npos) {
    at += delim.size();
    if (r.body.compare(at, 2, "--") == 0) break;
    const size_t head_end = r.body.find("\r\n\r\n", at);
    if (head_end == std::string::npos) break;
    const std::string head = r.body.substr(at, head_end - at);
    // The line break before a delimiter belongs to the delimiter, so it stays out of the content.
    // A part with no delimiter after it is dropped.
    const size_t next = r.body.find("\r\n" + delim, head_end + 4);
    if (next == std::string::npos) break;
    const size_t n = head.find("name=\"");
    if (n != std::string::npos) {
      const std::string name = head.substr(n + 6, head.find('"', n + 6) - n - 6);
      parts[name] = r.body.substr(head_end + 4, next - head_end - 4);
    }
    // Skips only the line break, leaving the position on the delimiter that the loop's first step
    // jumps over.
    at = next + 2;
  }
  return parts;
}

// Going through unsigned char keeps bytes above 127 from sign-extending: 80 3E 00 00 in hex gives
// 128 + 62 * 256 = 16000. The caller must ensure four bytes exist at the offset.
uint32_t le32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

}  // namespace

unsigned long WholeJobs::transcribed() const {
  std::lock_guard lk(mu_);
  return transcribed_;
}

unsigned long WholeJobs::uploads() const {
  std::lock_guard lk(mu_);
  return uploads_;
}

Response WholeJobs::upload(const Request& r) {
  auto parts = form_parts(r);
  std::lock_guard lk(mu_);
  const std::string key = parts["key"];
  const std::string id = key.rfind("audio/", 0) == 0 ? key.substr(6) : "";
  auto it = jobs_.find(id);
  // A missing form field reads as an empty string here, so an absent token fails like a wrong one.
  if (it == jobs_.end() || parts["token"] != "up-" + id) return js({{"error", "bad token"}}, 401);
  Job& job = it->second;
  if (job.uploaded) return js({{"error", "file exists"}}, 614);
  const std::string& wav = parts["file"];
  // The length test must come before the header reads, which reach byte 43. A 32044-byte file has
  // to be announced as 32044 and carry 32000 at offset 40 and 16000 at offset 24.
  if (wav.size() != job.wav_bytes || wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0 ||
      wav.compare(8, 4, "WAVE") != 0 || le32(wav, 40) != wav.size() - 44 || le32(wav, 24) != 16000)
    return js({{"error", "not the announced WAV"}}, 400);
  job.uploaded = true;
  job.pcm_bytes = wav.size() - 44;
  ++uploads_;
  return js({{"key", key}});
}

std::optional<Response> WholeJobs::handle(const Request& r, const std::string& path) {
  // Must run before the lock below, because upload takes the same non-recursive mutex itself.
  if (r.method == "POST" && path == "/object-store/upload") return upload(r);
  if (path.rfind("/v1/internal/transcribe-whole", 0) != 0) return std::nullopt;
  if (header(r, "x-internal-token") != "it-standin") return fail(401, "UNAUTHORIZED", "bad internal token");
  // With exceptions off, malformed text becomes a discarded value, which the object test then
  // refuses.
  json b = json::parse(r.body, nullptr, false);
  if (!b.is_object()) return fail(400, "BAD_REQUEST", "请求不是 JSON");
  const std::string user = header(r, "x-varo-user-id");
  std::lock_guard lk(mu_);
  if (path == "/v1/internal/transcribe-whole") {
    if (user.empty()) return fail(400, "BAD_REQUEST", "缺少用户");
    if (user == "no-whole") return fail(503, "WHOLE_UNAVAILABLE", "整份转写暂停");
    if (!b.contains("wav_bytes") || !b["wav_bytes"].is_number_unsigned())
      return fail(400, "BAD_REQUEST", "缺少 wav_bytes");
    const std::string id = "job-" + std::to_string(++next_);
    Job job;
    job.filename = b.value("filename", "");
    job.user = user;
    job.hotwords = header(r, "x-hotwords");
    job.wav_bytes = b["wav_bytes"].get<unsigned long long>();
    jobs_[id] = job;
    return js(
        {{"data",
          {{"job", id},
           {"upload",
            {{"key", "audio/" + id}, {"host", base_ + "/object-store/upload"}, {"token", "up-" + id}}}}}});
  }
  if (path == "/v1/internal/transcribe-whole/run") {
    auto it = jobs_.find(b.value("job", ""));
    if (it == jobs_.end()) return fail(404, "NOT_FOUND", "没有这个任务");
    if (!it->second.uploaded) return fail(409, "WHOLE_NOT_UPLOADED", "音频还没传完");
    // Restarting the count makes a repeated run report "running" once more.
    it->second.polls = 0;
    return js({{"data", {{"state", "running"}, {"ticket", "tk-" + it->first}}}});
  }
  if (path == "/v1/internal/transcribe-whole/status") {
    const std::string ticket = b.value("ticket", "");
    auto it = ticket.rfind("tk-", 0) == 0 ? jobs_.find(ticket.substr(3)) : jobs_.end();
    if (it == jobs_.end()) return fail(404, "NOT_FOUND", "没有这个票据");
    Job& job = it->second;
    // Tested before the poll is counted, so this user never sees "running".
    if (job.user == "lost") return fail(409, "WHOLE_NOT_SUBMITTED", "任务没交上去");
    if (job.polls++ == 0) return js({{"data", {{"state", "running"}}}});
    if (job.user == "blocked") return fail(422, "ASR_CONTENT_BLOCKED", "内容不合规，无法转写");
    // One sentence per started second, at most three, speakers 1 and 2
    // taking turns; each names the recording's length so tests can tell
    // the upload arrived whole.
    const unsigned long long ms = job.pcm_bytes * 1000 / 32000;
    json sents = json::array();
    // For 2500 ms the sentences span 0-1000, 1000-2000 and 2000-2500. Raising the length to at
    // least 1 ms gives even empty audio one sentence.
    for (unsigned long long s = 0; s * 1000 < std::max<unsigned long long>(ms, 1) && s < 3; ++s)
      sents.push_back(
          {{"text", "整份第" + std::to_string(s + 1) + "句（" + std::to_string(job.pcm_bytes) + " 字节）"},
           {"start_ms", s * 1000},
           {"end_ms", std::min<unsigned long long>((s + 1) * 1000, std::max<unsigned long long>(ms, 1))},
           {"speaker", s % 2 + 1}});
    ++transcribed_;
    return js(
        {{"data", {{"state", "done"}, {"filename", job.filename}, {"segments", sents}, {"diarized", true}}}});
  }
  // Reached by unknown paths that share the prefix, after they pass the token and JSON checks.
  return std::nullopt;
}

}  // namespace standin
