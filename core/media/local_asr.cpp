/*
 * Turns a recording into a transcript through a speech engine reached over local HTTP.
 * transcribe_local drives the run: it decodes the input to a temporary PCM file of 32,000 bytes a
 * second, may have speakers separated over the whole of it, then sends it in chunks whose answers
 * pass through read_answer and sentences_from_chunk to transcript_build. Finished chunks are
 * stored in a folder keyed by content and options, so a rerun can reuse them. Chunk threads share
 * a cancel flag and queue their notices for the run's thread. EngineBusy and EngineFault marks on
 * errors decide whether the run goes on.
 */
#include "core/media/local_asr.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <variant>

#include "core/error/builders.h"
#include "core/error/error.h"
#include "core/items/text_util.h"
#include "core/lint/lint.h"
#include "core/media/audio_probe.h"
#include "core/media/transcode.h"
#include "core/media/wav.h"
#include "core/pdf/ocr_segment_cache.h"
#include "core/text/sha256.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/strata/utf8.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Chunk i starts at i * 200,000 ms in the transcript, so this must cover the same span as
// kLocalChunkBytes of PCM at 32 bytes a millisecond. Changing one without the other shifts the
// times of later chunks.
constexpr int64_t kChunkMs = 200000;
constexpr uint64_t kLocalAudioLimit = 524288000;   // 500 MiB
constexpr uint64_t kLocalVideoLimit = 2147483648;  // 2 GiB
constexpr uint64_t kPcmLimit = 2147483648;         // about 18.6 hours decoded

// Blank text counts as absent, so an option of spaces is neither sent to the engine nor made part
// of the resume key.
std::optional<std::string> trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  const auto t = items::trim_ws(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// ---- HTTP to the local service: never through a proxy ----

struct AsrHttpReply {
  // Empty when no complete answer came; `failure` then says why. An HTTP error such as 500 is
  // still an answer and has its status here.
  std::optional<long> status;
  std::string body;
  bool timed_out = false;  // the answer did not come in time (not a connect failure)
  std::string failure;     // transport error text
};

// A part with a file name is sent as a file upload, one without as a plain form field.
struct FormPartOut {
  std::string name, data;
  std::optional<std::string> file_name;
};

// curl may deliver the body in several pieces, so each is appended. Returning anything but the
// full size would make curl abort the transfer.
size_t on_body(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

CURL* local_handle(const std::string& url, std::chrono::milliseconds total) {
  // A static local is initialised once even when several threads arrive together, which happens
  // here because chunk threads and the progress poll open handles at the same time.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ready;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");  // the service is on this computer
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  // This limit covers the whole transfer, connecting included; the connect limit above makes an
  // absent service fail after five seconds instead.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  // Requests run on several threads, and without this option curl may use signals for its
  // timeouts, which act on the whole process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  return h;
}

// CURLE_OK means an answer arrived, whatever its status, so the callers judge the status
// themselves.
AsrHttpReply http_finish(CURL* h, CURLcode code, AsrHttpReply r) {
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    r.status = status;
    return r;
  }
  double connect = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME, &connect);
  // The connect time stays 0 when no connection was made. A timeout then counts as an unreachable
  // service, not as a slow answer.
  r.timed_out = code == CURLE_OPERATION_TIMEDOUT && connect > 0;
  r.failure = curl_easy_strerror(code);
  return r;
}

// A nonzero result makes curl abort the transfer. This is how setting the shared flag ends a
// request that would otherwise wait up to eleven minutes for its answer.
int on_progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return cancel && static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

// Blocks until the answer, a transport error, the time limit or the cancel flag ends it. The flag
// is read during the whole transfer, so it must outlive the call.
AsrHttpReply http_post_form(const std::string& url, const std::vector<FormPartOut>& parts,
                         std::chrono::milliseconds total = 660s, const std::atomic<bool>* cancel = nullptr) {
  std::unique_ptr<CURL, void (*)(CURL*)> h(local_handle(url, total), curl_easy_cleanup);
  if (cancel) {
    // curl skips the progress callback unless NOPROGRESS is turned off.
    curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
  }
  // Declared after the handle it was made from, so it is freed before that handle.
  std::unique_ptr<curl_mime, void (*)(curl_mime*)> mime(curl_mime_init(h.get()), curl_mime_free);
  for (const auto& p : parts) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, p.name.c_str());
    // curl copies the bytes into the form, so the same `parts` can be posted again on a retry.
    curl_mime_data(part, p.data.data(), p.data.size());
    if (p.file_name) curl_mime_filename(part, p.file_name->c_str());
  }
  AsrHttpReply r;
  curl_easy_setopt(h.get(), CURLOPT_MIMEPOST, mime.get());
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &r.body);
  const CURLcode code = curl_easy_perform(h.get());
  return http_finish(h.get(), code, std::move(r));
}

AsrHttpReply http_get(const std::string& url, std::chrono::milliseconds total) {
  std::unique_ptr<CURL, void (*)(CURL*)> h(local_handle(url, total), curl_easy_cleanup);
  AsrHttpReply r;
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &r.body);
  const CURLcode code = curl_easy_perform(h.get());
  return http_finish(h.get(), code, std::move(r));
}

// 404 gives "404 Not Found"; a status outside the table gives the bare number.
std::string status_phrase(long status) {
  static const std::map<long, const char*> phrases = {{400, "Bad Request"},
                                                      {401, "Unauthorized"},
                                                      {403, "Forbidden"},
                                                      {404, "Not Found"},
                                                      {405, "Method Not Allowed"},
                                                      {408, "Request Timeout"},
                                                      {409, "Conflict"},
                                                      {413, "Payload Too Large"},
                                                      {415, "Unsupported Media Type"},
                                                      {422, "Unprocessable Entity"},
                                                      {429, "Too Many Requests"},
                                                      {500, "Internal Server Error"},
                                                      {501, "Not Implemented"},
                                                      {502, "Bad Gateway"},
                                                      {503, "Service Unavailable"},
                                                      {504, "Gateway Timeout"}};
  auto it = phrases.find(status);
  return it == phrases.end() ? std::to_string(status) : fmt::format("{} {}", status, it->second);
}

// EngineFault marks the failures that fault_in looks for and that the run counts towards stopping.
// The text is cleaned first because it may come from the engine.
Error fault(const std::string& said, bool again) {
  return Error::of(EngineFault{engine_reason_text(said), again});
}
// Lays the same mark over an existing error as context and so keeps the cause. The mark is then
// not the error's main value, which is why fault_in also walks the chain.
Error fault_over(const std::string& said, bool again, Error source) {
  source.context_kind(EngineFault{engine_reason_text(said), again});
  return source;
}

const char* kTooDense =
    "此音频某片段语音过于密集，超出本地引擎单次识别窗口（已多次细分仍超限）。请改用云端识别（--engine "
    "cloud）。";

// The outcome of one attempt: pieces, or an error that may be retried.
struct Attempt {
  std::optional<std::vector<ChunkPiece>> pieces;
  std::optional<Error> error;
  bool retryable = false;
  // Set without pieces or error. The caller then splits the audio instead of retrying it.
  bool too_long = false;
};

// Judges in order: no answer, audio too long, other bad status, wrong shape, then the text and its
// word stamps. Each early return relies on the checks before it; bad word stamps do not fail the
// attempt, since the text is still usable.
Attempt read_answer(const AsrHttpReply& r, const std::string& url, uint64_t pcm_bytes,
                    std::chrono::steady_clock::duration took, uint32_t attempt,
                    const RetryObserver& observer) {
  Attempt a;
  if (!r.status) {
    if (r.timed_out) {
      // Slow, or busy with other work? The service says what the engine does.
      std::string base = url;
      const std::string suffix = "/api/transcribe-local";
      // Cuts the endpoint off the address to get the service's base, so the progress endpoint can
      // be asked.
      if (base.size() >= suffix.size() &&
          base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0)
        base.resize(base.size() - suffix.size());
      const AsrHttpReply p = http_get(base + "/api/engine-progress", 2s);
      std::string ability;
      if (p.status && *p.status >= 200 && *p.status <= 299) {
        auto j = nlohmann::json::parse(p.body, nullptr, false);
        const auto ptr = "/data/ability"_json_pointer;
        if (!j.is_discarded() && j.contains(ptr) && j.at(ptr).is_string())
          ability = std::string(items::trim_ws(j.at(ptr).get<std::string>()));
      }
      // The service did not name any work in progress, so the long silence is a fault. It is not
      // retried here, as another try could wait just as long.
      if (ability.empty()) {
        a.error = fault_over("本地引擎过久没有回话", true, Error(r.failure));
        return a;
      }
      // The engine is at work on something, so waiting and sending again can succeed.
      a.error = Error::of(EngineBusy{engine_reason_text("本地引擎正忙着别的活")});
      a.retryable = true;
      return a;
    }
    const std::string said =
        "连接本地引擎失败（" + url + "）。请先启动本地引擎：`varo serve --local-engine <地址>`";
    // Two marks are combined: the inner one says the engine is unreachable, the outer EngineFault
    // makes the run count it as a fault.
    Error e = Error::of(LocalEngineUnreachable{said}, Error(r.failure));
    a.error = fault_over(said, true, std::move(e));
    a.retryable = true;
    return a;
  }
  const long status = *r.status;
  // The same meaning as the ASR_INPUT_TOO_LARGE code below, but here the status alone decides and
  // the body is not read.
  if (status == 413) {
    a.too_long = true;
    return a;
  }
  if (status < 200 || status > 299) {
    std::string code, message;
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    if (!j.is_discarded() && j.is_object() && j.contains("error") && j["error"].is_object()) {
      const auto& e = j["error"];
      if (e.contains("code") && e["code"].is_string()) code = e["code"].get<std::string>();
      if (e.contains("message") && e["message"].is_string()) message = e["message"].get<std::string>();
    }
    if (code == "ASR_INPUT_TOO_LARGE") {
      a.too_long = true;
      return a;
    }
    const bool said = !items::trim_ws(message).empty();
    const std::string reason =
        said ? engine_reason_text(message) : "本地引擎转写返回 " + status_phrase(status);
    if (code == "ENGINE_BUSY") {
      a.error = Error::of(EngineBusy{engine_reason_text(reason)});
      a.retryable = true;
    } else if (code == "ASR_REQUEST_CRASHES_ENGINE") {
      // Of the failures in this function this is the one marked with `again` false, and it is not
      // retried, since the code says the request itself crashes the engine.
      a.error = fault(reason, false);
    } else if (code == "ASR_ENGINE_TIMEOUT") {
      a.error = fault(reason, true);
    } else if (status >= 500 && status <= 599) {
      a.error = fault(reason, true);
      // A quick server error is tried again. One that took 280 seconds or more is not, because a
      // repeat could cost that long again.
      a.retryable = took < 280s;
    } else {
      // Other statuses, such as 404, give an error without an engine mark. The run records the
      // chunk as failed and sets its streaks back to zero.
      a.error = Error(said ? "本地引擎转写返回 " + status_phrase(status) + "：" + reason : reason);
    }
    return a;
  }
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (j.is_discarded() || !(j.is_object() || j.is_array())) {
    a.error = fault_over("读不懂 varo serve 回的转写结果（它可能与这个 varo 版本不匹配）", true,
                         Error("not a JSON answer"));
    return a;
  }
  nlohmann::json success, data;
  // The answer may also be a plain array with `success` first and `data` second; missing items
  // stay null and are refused below.
  if (j.is_array()) {
    if (j.size() > 0) success = j[0];
    if (j.size() > 1) data = j[1];
  } else {
    success = j.value("success", nlohmann::json());
    data = j.value("data", nlohmann::json());
  }
  // The value must be the boolean true; a string "true" or the number 1 is refused.
  if (!(success.is_boolean() && success.get<bool>())) {
    a.error = fault("varo serve 回的转写结果格式不对（success 非 true；它可能与这个 varo 版本不匹配）", true);
    return a;
  }
  if (data.is_null() || !data.is_object()) {
    a.error = fault("varo serve 回的转写结果格式不对（缺 data；它可能与这个 varo 版本不匹配）", true);
    return a;
  }
  // The engine has answered properly again, so a notice from an earlier attempt is withdrawn. A
  // first attempt has shown none.
  if (attempt >= 1 && observer) observer(RetryNotice::Clear, attempt);
  if (!data.contains("text") || !data["text"].is_string()) {
    a.error = fault("varo serve 回的转写结果格式不对（缺 text；它可能与这个 varo 版本不匹配）", true);
    return a;
  }
  ChunkPiece piece;
  // The length comes from the audio sent, not from the answer: 6,400,000 bytes * 1000 / 32000 =
  // 200,000 ms.
  piece.duration_ms = static_cast<int64_t>(pcm_bytes * 1000 / 32000);
  if (data.contains("model") && data["model"].is_string())
    piece.model = trimmed(data["model"].get<std::string>());
  const bool no_output = data.contains("status") && data["status"] == "no_output";
  // The text stays empty in this case, so the piece counts as silence and yields no sentence.
  if (no_output) {
    piece.outcome = ChunkPiece::Outcome::NoWords;
  } else {
    piece.text = data["text"].get<std::string>();
    // The engine's own report of failed word stamps goes before whatever `words` holds.
    if (data.contains("words_error") && data["words_error"].is_string()) {
      piece.outcome = ChunkPiece::Outcome::WordsUnusable;
      piece.note = data["words_error"].get<std::string>();
    } else if (!data.contains("words") || data["words"].is_null()) {
      piece.outcome = ChunkPiece::Outcome::NoWords;
    } else {
      const auto& words = data["words"];
      std::string problem;
      if (!words.is_array())
        problem = "invalid type: " + std::string(words.type_name()) + ", expected a sequence";
      for (size_t i = 0; problem.empty() && i < words.size(); ++i) {
        const auto& w = words[i];
        WordStamp s;
        nlohmann::json start, end, surface;
        // A word may be an object with named fields or an array of start, end and optional
        // surface. A missing surface is accepted here and dealt with in sentences_from_chunk.
        if (w.is_object()) {
          start = w.value("start", nlohmann::json());
          end = w.value("end", nlohmann::json());
          surface = w.value("surface", nlohmann::json());
        } else if (w.is_array() && w.size() >= 2) {
          start = w[0], end = w[1];
          if (w.size() > 2) surface = w[2];
        } else {
          problem = fmt::format("element {}: invalid type", i);
          break;
        }
        if (!start.is_number() || !end.is_number()) {
          problem = fmt::format("element {}: start and end must be numbers", i);
          break;
        }
        s.start = start.get<double>();
        s.end = end.get<double>();
        if (surface.is_string()) s.surface = surface.get<std::string>();
        piece.words.push_back(std::move(s));
      }
      if (problem.empty()) {
        piece.outcome = ChunkPiece::Outcome::Words;
      } else {
        piece.outcome = ChunkPiece::Outcome::WordsUnusable;
        // Words read before the broken one are dropped too, since stamps for part of the text
        // cannot rebuild it.
        piece.words.clear();
        piece.note = "本机引擎返回的字级时间戳解析失败（" + problem + "）";
      }
    }
  }
  a.pieces = std::vector<ChunkPiece>{std::move(piece)};
  return a;
}

// ---- sentences ----

bool is_space(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0x3000 ||
         c == 0xA0 || (c >= 0x2000 && c <= 0x200A);
}

// Closing quotes and brackets. word_mode steps back over them, so a full stop inside a closing
// quote still ends the sentence.
bool closing_mark(char32_t c) {
  static const std::u32string marks = U"\u201D\u2019\"'\uFF09)\u300B\u300D\u300F\u3011\uFF3D]";
  return marks.find(c) != std::u32string::npos;
}
bool sentence_end(char32_t c) {
  static const std::u32string ends = U"\u3002\uFF01\uFF1F\uFF1B\u2026.!?;";
  return ends.find(c) != std::u32string::npos;
}

// Seconds to whole milliseconds, cut and not rounded: 1.2345 gives 1234. NaN and negative values
// give 0, and results above 864,000,000 ms (240 hours) are held at that value.
int64_t ms_of(double s) {
  if (std::isnan(s) || s < 0) return 0;
  const double ms = s * 1000;
  if (ms < 1) return 0;
  return std::min<int64_t>(static_cast<int64_t>(ms), 864000000);
}

// Blank text adds nothing. An end before its start is moved up to the start, so no sentence has a
// negative length.
void add_sentence(std::vector<TimedText>& out, std::u32string_view text, double start, double end,
                  int64_t offset) {
  std::string t(items::trim_ws(strata::encode_utf8(text)));
  if (t.empty()) return;
  int64_t s = ms_of(start), e = ms_of(end);
  if (e < s) e = s;
  out.push_back({std::move(t), s + offset, e + offset});
}

// Whether the surfaces, white space aside, spell the text exactly.
bool surfaces_spell(const std::vector<WordStamp>& words, const std::u32string& text) {
  // Walks the text once while the words' characters are matched against it, skipping blanks on
  // both sides. Surfaces "你好" and "吗" spell "你好 吗" but not "你好吗？", where the mark is left over.
  // Each word must have a surface, as it is dereferenced here; the caller checks that first.
  size_t p = 0;
  for (const auto& w : words)
    for (char32_t c : strata::decode_utf8(*w.surface)) {
      if (is_space(c)) continue;
      while (p < text.size() && is_space(text[p])) ++p;
      if (p >= text.size() || text[p] != c) return false;
      ++p;
    }
  for (; p < text.size(); ++p)
    if (!is_space(text[p])) return false;
  return true;
}

// Cuts the piece's text into sentences at word borders. It copies from the text and uses the
// surfaces just for counting characters, so spacing and marks survive; surfaces_spell must have
// held, or the count would drift from the text.
void word_mode(const ChunkPiece& piece, const std::u32string& text, int64_t offset,
               std::vector<TimedText>& out) {
  size_t p = 0, s = 0, count = 0;
  bool has_word = false;
  double start = 0, end = 0;
  for (const auto& w : piece.words) {
    if (!has_word) {
      start = w.start, end = w.end, has_word = true;
    } else {
      // Taking the larger end keeps the sentence long enough when a later word ends before an
      // earlier one.
      end = std::max(end, w.end);
    }
    size_t n = 0;
    for (char32_t c : strata::decode_utf8(*w.surface)) n += !is_space(c);
    // Moves p past as many non-blank characters as the word has. Blanks of the text in between are
    // passed without counting, and p stops right behind the word's last character.
    for (size_t left = n; left > 0 && p < text.size(); ++p)
      if (!is_space(text[p])) --left;
    count += n;
    // Looks back from the word's end over blanks, then over closing marks, for a mark that ends a
    // sentence. At `好。”` the quote is stepped over and the full stop found.
    size_t e = p;
    while (e > s && is_space(text[e - 1])) --e;
    while (e > s && closing_mark(text[e - 1])) --e;
    // A run of 120 non-blank characters is cut even without a mark, so text without punctuation
    // does not become one huge sentence. The cut keeps to the end of a word, so a sentence can be
    // somewhat longer.
    if ((e > s && sentence_end(text[e - 1])) || count >= 120) {
      add_sentence(out, std::u32string_view(text).substr(s, p - s), start, end, offset);
      s = p, count = 0, has_word = false;
    }
  }
  // The rest after the last mark keeps its words' times. With no word pending, just blanks can be
  // left, and add_sentence drops them.
  if (has_word)
    add_sentence(out, std::u32string_view(text).substr(s), start, end, offset);
  else
    add_sentence(out, std::u32string_view(text).substr(s), 0, 0, offset);
}

}  // namespace

// Makes engine text fit for one line of a message. Control, zero-width and direction-changing
// characters become blanks, runs of blanks become one space, and long text is cut: "a\n\tb " gives
// "a b".
std::string engine_reason_text(std::string_view text) {
  std::u32string chars = strata::decode_utf8(text);
  for (auto& c : chars) {
    const bool blank = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
                       (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
                       (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
    if (blank) c = ' ';
  }
  std::u32string folded;
  bool gap = false;
  for (char32_t c : chars) {
    if (is_space(c)) {
      // A gap is remembered and written before the next visible character, so blanks at the start
      // and end leave no space.
      gap = !folded.empty();
      continue;
    }
    if (gap) folded.push_back(' ');
    gap = false;
    folded.push_back(c);
  }
  // The limit counts code points, not bytes, so the cut cannot fall inside a UTF-8 sequence.
  if (folded.size() > 200) {
    folded.resize(200);
    folded.push_back(U'\u2026');
  }
  if (folded.empty()) return "本地引擎没有说原因";
  return strata::encode_utf8(folded);
}

// The result serves twice, as the fields of each request and as the text of the resume key, so
// both follow from the same trimmed values.
LocalAsrFields local_request_options(const AsrOptions& o) {
  LocalAsrFields f;
  std::string joined;
  for (const auto& w : o.hotwords) {
    const auto t = items::trim_ws(w);
    if (t.empty()) continue;
    if (!joined.empty()) joined += "，";
    joined += t;
  }
  if (!joined.empty()) f.context = joined;
  f.language = trimmed(o.language);
  f.model = trimmed(o.model);
  f.timestamps = o.word_stamps;
  f.punctuate = o.punctuate;
  return f;
}

// Returns the pieces of one stretch of audio in time order: one piece, or several when the engine
// found it too long and it was split. It blocks through waits and retries and throws on final
// failure.
std::vector<ChunkPiece> transcribe_chunk_local(const std::string& url, std::string_view pcm,
                                               const LocalAsrFields& fields, uint32_t retries, uint32_t depth,
                                               const RetryObserver& observer, platform::Clock& clock,
                                               const std::atomic<bool>* cancel) {
  // Samples are two bytes wide, so an odd count would mean a cut sample.
  if (pcm.size() % 2)
    throw Error(fmt::format("音频 PCM 段字节数非偶（{} 字节，i16 样本未对齐），无法封 WAV", pcm.size()));
  // WAV stores its sizes in 32 bits. This check must come before the cast below, which would
  // silently drop the higher bits.
  if (pcm.size() >= (uint64_t(1) << 32))
    throw Error(fmt::format("音频 PCM 段有 {} 字节，超过 WAV 的 u32 chunk 上限，无法封成 WAV", pcm.size()));
  const auto header = wav_header_write(static_cast<uint32_t>(pcm.size()));
  std::string wav(reinterpret_cast<const char*>(header.data()), header.size());
  wav += pcm;
  std::vector<FormPartOut> parts{{"file", std::move(wav), std::string("chunk.wav")}};
  if (fields.context) parts.push_back({"context", *fields.context, {}});
  if (fields.timestamps) parts.push_back({"timestamps", "word", {}});
  if (fields.punctuate) parts.push_back({"punctuate", "true", {}});
  if (fields.language) parts.push_back({"language", *fields.language, {}});
  if (fields.model) parts.push_back({"model", *fields.model, {}});

  std::optional<Error> last;
  bool last_busy = false;
  for (uint32_t i = 0; i <= retries; ++i) {
    if (i >= 1) {
      if (observer) observer(last_busy ? RetryNotice::Busy : RetryNotice::Retrying, i);
      // Waits double from one second: 1 s before the first retry, 2 s before the second.
      clock.sleep_for(std::chrono::milliseconds(1000LL << (i - 1)));
    }
    if (cancel && cancel->load()) throw Error("本地转写已停下");
    const auto sent = std::chrono::steady_clock::now();
    const AsrHttpReply r = http_post_form(url, parts, 660s, cancel);
    // A cancelled transfer looks like a transport error. Without this check read_answer would
    // report the engine as unreachable.
    if (cancel && cancel->load()) throw Error("本地转写已停下");
    Attempt a = read_answer(r, url, pcm.size(), std::chrono::steady_clock::now() - sent, i, observer);
    if (a.pieces) return std::move(*a.pieces);
    if (a.too_long) {
      // Splitting happens at depths 0 and 1, so a 200-second chunk goes down to 100 and then 50
      // seconds at the least. Audio of one second or less (32,000 bytes) is not split at all.
      if (depth > 1 || pcm.size() <= 32000) throw Error(kTooDense);
      if (observer) observer(RetryNotice::Clear, i);
      // Clearing the lowest bit keeps the cut between two samples: 3,200,002 bytes would halve to
      // 1,600,001, so the first part gets 1,600,000.
      const size_t half = (pcm.size() / 2) & ~size_t(1);
      auto first =
          transcribe_chunk_local(url, pcm.substr(0, half), fields, retries, depth + 1, observer, clock);
      auto second =
          transcribe_chunk_local(url, pcm.substr(half), fields, retries, depth + 1, observer, clock);
      // The second half goes behind the first because sentences_from_chunk adds up durations in
      // this order to place each piece.
      first.insert(first.end(), std::make_move_iterator(second.begin()),
                   std::make_move_iterator(second.end()));
      return first;
    }
    if (!a.retryable) throw std::move(*a.error);
    // Decides whether the notice before the next attempt says busy or retrying.
    last_busy = a.error->find<EngineBusy>() != nullptr;
    last = std::move(a.error);
  }
  if (last) throw std::move(*last);
  throw fault("本地引擎转写重试耗尽", true);
}

// Turns the pieces of one chunk into sentences timed from the chunk's start. Each piece uses its
// word stamps when they are complete and spell the text; otherwise its text is kept as one
// sentence and the reason is recorded.
ChunkSentences sentences_from_chunk(const std::vector<ChunkPiece>& pieces, bool word_stamps) {
  ChunkSentences out;
  int64_t offset = 0;
  auto degrade = [&](const std::string& why) {
    out.degraded = true;
    // The first reason is kept, so one message stands for the whole chunk.
    if (!out.degrade_reason) out.degrade_reason = why;
  };
  for (const auto& piece : pieces) {
    const std::u32string text = strata::decode_utf8(piece.text);
    const bool blank = items::trim_ws(piece.text).empty();
    bool words = false;
    if (word_stamps) {
      using O = ChunkPiece::Outcome;
      if (piece.outcome == O::NoWords) {
        // Without text there was nothing to stamp, so silence does not count as a loss of quality.
        if (!blank)
          degrade("本机引擎这次没有返回字级时间戳（该 ASR 模型多半缺对齐档，装「增强版一键包」后可用）");
      } else if (piece.outcome == O::WordsUnusable) {
        degrade(piece.note);
      } else if (piece.words.empty()) {
        if (!blank) degrade("本机引擎给出了正文却没有对应的字级时间戳（对齐结果为空），已保留段级时间戳");
      } else if (std::any_of(piece.words.begin(), piece.words.end(), [](auto& w) { return !w.surface; })) {
        degrade("本机引擎返回的字级时间戳缺 surface 原文映射，无法无损重建正文，已保留段级时间戳");
      } else if (!surfaces_spell(piece.words, text)) {
        degrade("本机引擎返回的字级时间戳与正文对不上（surface 口径已变），已保留段级时间戳以免改写正文");
      } else {
        words = true;
      }
    }
    if (words) {
      const size_t before = out.sentences.size();
      word_mode(piece, text, offset, out.sentences);
      // All words can be there and still give no sentence; the piece then falls back to the plain
      // form.
      if (out.sentences.size() == before) {
        words = false;
        if (!blank) degrade("本机引擎给出了正文却没有对应的字级时间戳（对齐结果为空），已保留段级时间戳");
      } else {
        out.used_words = true;
      }
    }
    // The fallback sentence spans the whole piece, which is all that is known about its time.
    if (!words && !blank)
      out.sentences.push_back({std::string(items::trim_ws(piece.text)), offset, offset + piece.duration_ms});
    // Blank pieces move the offset as well. After a split of 200 seconds the second half starts at
    // 100,000 ms even if the first was silent.
    offset += piece.duration_ms;
  }
  return out;
}

// Merges the chunk results into one transcript: chunk times become recording times, speakers are
// assigned, neighbouring sentences are joined, the text is linted and the markdown is written
// last, so it shows the linted text.
Transcript transcript_build(const std::string& title, std::vector<LocalChunkResult> results,
                            const std::vector<SpeakerTurn>& turns, const std::string& engine,
                            bool keep_sentences, uint8_t lint_profile) {
  std::stable_sort(results.begin(), results.end(), [](auto& a, auto& b) { return a.index < b.index; });
  std::vector<std::vector<TranscriptSegment>> per_chunk;
  for (const auto& r : results) {
    auto& list = per_chunk.emplace_back();
    // The shift comes from the chunk's index and not its place in the list, so a failed chunk
    // leaves a gap and later times stay right: index 2 starts at 400,000 ms.
    const int64_t shift = static_cast<int64_t>(r.index) * kChunkMs;
    for (const auto& s : r.sentences)
      list.push_back({s.text, std::nullopt, s.start_ms + shift, s.end_ms + shift});
  }
  if (!turns.empty()) {
    std::map<uint32_t, int32_t> numbers;
    for (auto& list : per_chunk)
      for (auto& s : list) {
        // Each sentence goes to the turn it overlaps longest. One from 10 to 14 s, with turns of 8
        // to 11 s and 11 to 20 s, overlaps them by 1 and 3 s and takes the second. A sentence
        // without overlap, or of zero length, stays without a speaker.
        double best = 0;
        std::optional<uint32_t> who;
        for (const auto& t : turns) {
          const double overlap = std::min(s.end_ms / 1000.0, t.end) - std::max(s.start_ms / 1000.0, t.start);
          if (overlap > best) best = overlap, who = t.speaker;
        }
        if (!who) continue;
        // The size is read before the insertion, so speakers are numbered 0, 1, 2 in the order
        // they first speak in the transcript, whatever numbers the turns carry.
        auto [it, fresh] = numbers.try_emplace(*who, static_cast<int32_t>(numbers.size()));
        s.speaker = it->second;
      }
  }
  Transcript t;
  t.title = title;
  for (auto& list : per_chunk) {
    const size_t first = t.segments.size();
    for (auto& s : list) {
      // Joins a sentence to the one before it when both are in the same chunk, have the same
      // speaker and lie less than two seconds apart, and the joined text stays under 600 bytes.
      // `first` is where this chunk's segments begin, so nothing is joined across a chunk border.
      if (!keep_sentences && t.segments.size() > first) {
        auto& prev = t.segments.back();
        if (prev.speaker == s.speaker && s.start_ms >= prev.end_ms && s.start_ms - prev.end_ms <= 1999 &&
            prev.text.size() + s.text.size() < 600) {
          prev.text += s.text;
          prev.end_ms = s.end_ms;
          continue;
        }
      }
      t.segments.push_back(std::move(s));
    }
  }
  // A profile number above the last style turns linting off; the cast is valid within this check.
  if (lint_profile <= static_cast<uint8_t>(lint::LintStyle::Paper))
    for (auto& seg : t.segments)
      seg.text = lint::lint_fix_safe(seg.text, static_cast<lint::LintStyle>(lint_profile));
  t.markdown = transcript_markdown(title, t.segments, engine);
  return t;
}

// ---- speaker separation ----

uint64_t diarize_length_check(double seconds) {
  // Part seconds are rounded up, so 10,800 s (3 hours) passes and 10,800.2 s counts as 10,801 and
  // is refused.
  const uint64_t whole = static_cast<uint64_t>(std::ceil(seconds));
  if (whole <= 10800) return whole;
  throw Error(
      fmt::format("此音频时长 {:.1f} 小时超出本机说话人分离的上限（{} 小时）。\n  "
                  "分离必须整段一次跑（分片会让「说话人 N」跨片不是同一个人），这条上限绕不过去。\n  去掉 "
                  "--speaker 做纯转写（本机跑、零计费、不限时长），或改用云端（--engine cloud）。",
                  seconds / 3600.0, 3));
}

// Sends the whole recording in one request, so each speaker keeps one label throughout. There are
// no retries: any failure is thrown, and transcribe_local goes on without speakers.
DiarizeOutcome diarize_local(const std::string& base, std::string_view pcm,
                             const std::optional<std::string>& model, std::optional<uint32_t> speakers) {
  if (pcm.size() % 2)
    throw Error(fmt::format("音频 PCM 字节数非偶（{} 字节，i16 样本未对齐），无法封 WAV", pcm.size()));
  const auto header = wav_header_write(static_cast<uint32_t>(pcm.size()));
  std::string wav(reinterpret_cast<const char*>(header.data()), header.size());
  wav += pcm;
  std::vector<FormPartOut> parts{{"file", std::move(wav), std::string("audio.wav")}};
  if (model) parts.push_back({"model", *model, {}});
  if (speakers) parts.push_back({"speakers", std::to_string(*speakers), {}});
  const std::string url = base + "/api/diarize-local";
  const AsrHttpReply r = http_post_form(url, parts);
  if (!r.status) {
    const std::string said =
        "连接本地引擎失败（" + url + "）。请先启动本地引擎：`varo serve --local-engine <地址>`";
    Error e = Error::of(LocalEngineUnreachable{said}, Error(r.failure));
    throw fault_over("连接本地引擎失败（" + url + "）", true, std::move(e));
  }
  const long status = *r.status;
  // Parsed before the status is judged, because error answers carry their code and message in the
  // body. A body that is not JSON just leaves those fields empty.
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  auto error_field = [&](const char* key) {
    const auto ptr = nlohmann::json::json_pointer(std::string("/error/") + key);
    return !j.is_discarded() && j.contains(ptr) && j.at(ptr).is_string() ? j.at(ptr).get<std::string>()
                                                                         : std::string();
  };
  // Server errors are marked as engine faults and so count towards stopping the run. The other bad
  // statuses below get a plain error with advice.
  if (status >= 500 && status <= 599) {
    const std::string m = error_field("message");
    throw fault(m.empty() ? fmt::format("本机说话人分离失败（{}）", status_phrase(status))
                          : fmt::format("本机说话人分离失败（{}）：{}", status_phrase(status), m),
                true);
  }
  if (status < 200 || status > 299) {
    const std::string code = error_field("code"), m = error_field("message");
    std::string text = fmt::format("本机说话人分离失败（{}）", status_phrase(status));
    if (!m.empty()) text += "：" + m;
    if (code == "DIARIZE_UNSUPPORTED")
      text += "\n  这个语音模型不带说话人分离档——换成「增强版一键包」（如 Qwen3-ASR 增强版）即可。";
    else if (code == "DIARIZE_NOT_INSTALLED")
      text += "\n  分离档没装全——在kestrel里重新下载/修复这个模型即可。";
    throw Error(text);
  }
  if (j.is_discarded()) throw fault_over("解析本地引擎分离响应失败", true, Error("not a JSON answer"));
  if (!j.is_object() || !j.value("success", false))
    throw fault("本地引擎分离响应 success 非 true（响应格式异常）", true);
  if (!j.contains("data") || !j["data"].is_object()) throw fault("本地引擎分离返回格式异常（缺 data）", true);
  const auto& data = j["data"];
  // The engine may answer with success and still say that the separation fell short; that is
  // treated as a failure.
  if (data.contains("degraded_reason") && data["degraded_reason"].is_string())
    throw Error("本机说话人分离未能完成：" + data["degraded_reason"].get<std::string>());
  DiarizeOutcome out;
  std::map<std::string, uint32_t> labels;
  if (data.contains("speaker_segments") && data["speaker_segments"].is_array())
    for (const auto& seg : data["speaker_segments"]) {
      // One malformed segment refuses the whole answer, as leaving it out would give its sentences
      // to the wrong speaker or to none.
      if (!seg.is_object() || !seg.contains("start") || !seg["start"].is_number() || !seg.contains("end") ||
          !seg["end"].is_number() || !seg.contains("speaker") || !seg["speaker"].is_string())
        throw fault_over("解析本地引擎分离响应失败", true,
                         Error("a speaker segment without start, end or speaker"));
      // The engine's text labels become numbers in order of first appearance. The size is taken
      // before the insertion, so the first label gets 0.
      auto [it, fresh] =
          labels.try_emplace(seg["speaker"].get<std::string>(), static_cast<uint32_t>(labels.size()));
      out.turns.push_back({seg["start"].get<double>(), seg["end"].get<double>(), it->second});
    }
  if (data.contains("undiarized") && data["undiarized"].is_array())
    for (const auto& u : data["undiarized"]) {
      const bool ok = u.is_object() && u.contains("start") && u["start"].is_number() && u.contains("end") &&
                      u["end"].is_number();
      const double a = ok ? u["start"].get<double>() : 0, b = ok ? u["end"].get<double>() : 0;
      // Ranges that are not finite, start below zero or have no length are counted and not kept: 5
      // to 5 is dropped. The flag below is set in both cases, so a dropped range still marks the
      // separation as incomplete.
      if (ok && std::isfinite(a) && std::isfinite(b) && a >= 0 && a < b)
        out.undiarized.emplace_back(a, b);
      else
        ++out.undiarized_dropped;
      out.undiarized_present = true;
    }
  if (speakers) {
    const auto ptr = "/diarize_options/speakers"_json_pointer;
    // The engine must repeat the requested number of speakers. An answer that leaves it out counts
    // as not having followed the request.
    out.speakers_mismatch = !data.contains(ptr) || !data.at(ptr).is_number_unsigned() ||
                            data.at(ptr).get<uint64_t>() != *speakers;
  }
  return out;
}

// Gives none unless the engine says it is separating speakers and reports progress, so progress of
// other work is not shown as this one.
std::optional<SeparationSnapshot> separation_snapshot_of(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  const auto ability = "/data/ability"_json_pointer, progress = "/data/progress"_json_pointer;
  if (j.is_discarded() || !j.contains(ability) || !j.at(ability).is_string() ||
      j.at(ability).get<std::string>() != "diarize" || !j.contains(progress) || !j.at(progress).is_object())
    return std::nullopt;
  const auto& p = j.at(progress);
  // Reads a count that may come as a fraction: 12.6 becomes 13. A missing, negative or huge value
  // leaves just its own field empty.
  auto whole = [&](const char* key) -> std::optional<uint64_t> {
    if (!p.contains(key) || !p[key].is_number()) return std::nullopt;
    const double v = p[key].get<double>();
    if (!std::isfinite(v) || v < 0 || v > 1e18) return std::nullopt;
    return static_cast<uint64_t>(std::round(v));
  };
  return SeparationSnapshot{whole("done"), whole("total"), whole("audio_done_s"), whole("audio_total_s"),
                            whole("stage_eta_s")};
}

namespace {

// The separation, with the engine asked how far it is every `every` while
// it runs: each answer that reads becomes an EngineProgress event (with a
// snapshot only when the engine is separating and says how far); failed
// polls say nothing. The poll thread ends with the separation.
DiarizeOutcome diarize_watched(const std::string& base, std::string_view pcm,
                               const std::optional<std::string>& model, std::optional<uint32_t> speakers,
                               const AsrRunSink& sink, std::chrono::milliseconds every) {
  // Guards `done` alone. It is released during the request and the sink call, so stop can set the
  // flag while the poll thread is busy.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread poll([&] {
    std::unique_lock lock(mu);
    for (;;) {
      // Returns true as soon as stop sets the flag, without waiting out the interval; false means
      // the interval passed and it is time to poll.
      if (cv.wait_for(lock, every, [&] { return done; })) return;
      lock.unlock();
      const AsrHttpReply p = http_get(base + "/api/engine-progress", 2s);
      lock.lock();
      // The separation may have ended during the request, in which case its progress is no longer
      // of interest.
      if (done) return;
      if (!p.status || *p.status < 200 || *p.status > 299) continue;
      if (nlohmann::json::parse(p.body, nullptr, false).is_discarded()) continue;
      AsrRunEvent e{AsrRunEvent::Kind::EngineProgress};
      e.snapshot = separation_snapshot_of(p.body);
      lock.unlock();
      // Runs on the poll thread while the run's own thread waits in diarize_local. The join in
      // stop makes sure no such call happens after this function returns.
      sink(e);
      lock.lock();
    }
  });
  auto stop = [&] {
    {
      std::lock_guard g(mu);
      done = true;
    }
    cv.notify_all();
    // A std::thread destroyed without a join ends the program, so both the normal and the throwing
    // path go through stop. The join can take up to two seconds when a poll is under way.
    poll.join();
  };
  try {
    DiarizeOutcome d = diarize_local(base, pcm, model, speakers);
    stop();
    return d;
  } catch (...) {
    stop();  // the poll ends with the separation, whichever way it ended
    throw;
  }
}

}  // namespace

// ---- resume folder ----

std::string resume_options_text(const LocalAsrFields& f) {
  // Lists the same names and values as the request form of transcribe_chunk_local. A field added
  // there must be added here too, or records made with other options would be reused.
  nlohmann::json pairs = nlohmann::json::array();
  if (f.context) pairs.push_back({"context", *f.context});
  if (f.timestamps) pairs.push_back({"timestamps", "word"});
  if (f.punctuate) pairs.push_back({"punctuate", "true"});
  if (f.language) pairs.push_back({"language", *f.language});
  if (f.model) pairs.push_back({"model", *f.model});
  return pairs.dump();
}

// The folder name is a hash over options and file content, so a changed option or file leads to
// another folder and old records are not found.
fs::path resume_folder_path(const fs::path& root, const std::string& options_text,
                            const std::string& content_digest_hex) {
  std::string key("1\0", 2);
  for (const std::string& part :
       {std::string("asr"), std::string("1"), std::string("200"), std::string("2"), options_text}) {
    // The NUL behind each part keeps the borders apart: without it "ab" and "c" would give the
    // same key as "a" and "bc".
    key += part;
    key.push_back('\0');
  }
  // The digest goes in as raw bytes, two hex digits each: "0aff" adds 0x0A and 0xFF. std::stoi
  // throws on text that does not start with a hex digit.
  for (size_t i = 0; i + 1 < content_digest_hex.size(); i += 2)
    key.push_back(static_cast<char>(std::stoi(content_digest_hex.substr(i, 2), nullptr, 16)));
  return root / sha256_hex(key);
}

std::string seg_record_json(const SegRecord& r) {
  nlohmann::ordered_json j;
  j["model"] = r.model;
  j["stamps"] = nlohmann::json::array();
  for (const auto& s : r.stamps) {
    nlohmann::ordered_json st;
    st["text"] = s.text;
    st["start_ms"] = s.start_ms;
    st["end_ms"] = s.end_ms;
    j["stamps"].push_back(st);
  }
  j["used_words"] = r.used_words;
  j["degraded"] = r.degraded;
  j["degrade_reason"] = r.degrade_reason ? nlohmann::json(*r.degrade_reason) : nlohmann::json(nullptr);
  return j.dump();
}

// Accepts the object that seg_record_json writes and also an array in the same field order. Any
// other shape gives none, and the chunk is then sent again.
std::optional<SegRecord> seg_record_parse(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  try {
    nlohmann::json model, stamps, used, degraded, reason;
    if (j.is_array()) {
      if (j.size() < 4) return std::nullopt;
      model = j[0], stamps = j[1], used = j[2], degraded = j[3];
      if (j.size() > 4) reason = j[4];
    } else if (j.is_object()) {
      for (const char* k : {"model", "stamps", "used_words", "degraded"})
        if (!j.contains(k)) return std::nullopt;
      model = j["model"], stamps = j["stamps"], used = j["used_words"], degraded = j["degraded"];
      reason = j.value("degrade_reason", nlohmann::json());
    } else {
      return std::nullopt;
    }
    SegRecord r;
    // A value of the wrong type makes get throw, which the handler below turns into "not stored".
    r.model = model.get<std::string>();
    r.used_words = used.get<bool>();
    r.degraded = degraded.get<bool>();
    if (!reason.is_null()) r.degrade_reason = reason.get<std::string>();
    for (const auto& s : stamps) {
      if (s.is_array())
        r.stamps.push_back({s.at(0).get<std::string>(), s.at(1).get<int64_t>(), s.at(2).get<int64_t>()});
      else
        r.stamps.push_back({s.at("text").get<std::string>(), s.at("start_ms").get<int64_t>(),
                            s.at("end_ms").get<int64_t>()});
    }
    return r;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // a record of another shape counts as not stored
  }
}

// Collects the readable records by chunk index. A folder that does not exist sets the error code
// and gives an empty map, so a first run needs no special case.
std::map<uint64_t, SegRecord> resume_load(const fs::path& folder) {
  std::map<uint64_t, SegRecord> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto dash = name.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 >= name.size()) continue;
    const std::string a = name.substr(0, dash), b = name.substr(dash + 1);
    auto digits = [](const std::string& s) {
      // At most 18 digits, so std::stoull below cannot overflow.
      return s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // A record covers a single chunk, so both numbers of its name must agree: "12-12" is taken,
    // "3-4" is skipped.
    if (!digits(a) || !digits(b) || a != b) continue;
    auto body = platform::read_file_if_exists(it->path() / "body.md");
    if (!body) continue;
    if (auto r = seg_record_parse(*body)) out[std::stoull(a)] = std::move(*r);
  }
  return out;
}

// Writes the record into a staging folder first and commits it when complete, so an interrupted
// write does not leave half a record under the final name.
void resume_store(const fs::path& folder, uint64_t index, const SegRecord& r) {
  const std::string json = seg_record_json(r);
  const fs::path staging = ocr_segment_stage(folder);
  {
    std::ofstream out(staging / "body.md", std::ios::binary);
    out << json;
    // Flushing before the check brings out errors of buffered writes, such as a full disk.
    out.flush();
    if (!out) {
      std::error_code ec;
      fs::remove_all(staging, ec);
      throw Error("写入续传记录失败：" + (staging / "body.md").string());
    }
  }
  const fs::path entry = ocr_segment_dir(folder, index, index);
  if (fs::exists(entry)) {
    auto body = platform::read_file_if_exists(entry / "body.md");
    // An unreadable entry is removed so the new record can take its place; a readable one is left
    // for the commit to handle.
    if (!body || !seg_record_parse(*body)) {
      std::error_code ec;
      fs::remove_all(entry, ec);
      if (ec) {
        fs::remove_all(staging, ec);
        throw Error("清掉残缺的识别缓存失败: " + entry.string());
      }
    }
  }
  ocr_segment_commit(staging, folder, index, index);
}

// ---- the run ----

namespace {

// Builds the argument for the "run it again" hints. A leading dash gets "./" so it is not read as
// an option, and anything beyond plain characters is quoted: `-a b.mp3` becomes `"./-a b.mp3"`.
std::string rerun_arg_text(const LocalRunInputs& in) {
  std::string s = in.rerun_arg.empty() ? in.path.string() : in.rerun_arg;
  if (!s.empty() && s[0] == '-') s = "./" + s;
  const bool plain = std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("-_./=:,+@").find(static_cast<char>(c)) != std::string_view::npos;
  });
  return plain ? s : "\"" + s + "\"";
}

Error fault_stop(const Error& e, const LocalRunInputs& in) {
  return local_engine_failure_context(e, in.rerun_arg.empty() ? in.path.string() : in.rerun_arg);
}

// Finds the mark whether the fault is the error itself (fault) or context laid over another cause
// (fault_over). The cast relies on the type check in the same line.
const EngineFault* fault_in(const Error& e) {
  if (auto* f = e.find<EngineFault>()) return f;
  for (const auto& el : e.chain())
    if (el.context_type == typeid(EngineFault)) return static_cast<const EngineFault*>(el.value.get());
  return nullptr;
}

bool video_container(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".mp4" || ext == ".mov" || ext == ".m4v";
}

// A chunk being transcribed on its own thread. The future comes from std::async, so destroying it
// waits for the thread to end.
struct Fresh {
  uint64_t index = 0;
  std::future<std::vector<ChunkPiece>> future;
  std::chrono::steady_clock::time_point started;
};

// Asks how many chunks the engine takes at once. Any failure or odd answer means 1, and larger
// numbers are held at 2.
uint32_t lanes_of(const std::string& base) {
  const AsrHttpReply r = http_get(base + "/api/asr-lanes", 2s);
  if (!r.status || *r.status < 200 || *r.status > 299) return 1;
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  const auto ptr = "/data/lanes"_json_pointer;
  if (j.is_discarded() || !j.contains(ptr) || !j.at(ptr).is_number_unsigned()) return 1;
  const uint64_t v = j.at(ptr).get<uint64_t>();
  return v == 0 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(v, 2));
}

}  // namespace

// Runs the whole job on the caller's thread and throws when no transcript can be made. With a sink
// and at least one finished chunk, a failing engine ends the run early with a partial transcript;
// without a sink the same failure throws, as nobody would learn that the text is incomplete.
Transcript transcribe_local(const LocalRunInputs& in) {
  platform::Clock& clock = in.clock ? *in.clock : platform::system_clock();
  auto send = [&](AsrRunEvent e) {
    if (in.sink) in.sink(e);
  };
  // 1. Hot words.
  const LocalAsrFields fields = local_request_options(in.options);
  // The limit is on the joined bytes, not on the number of words, and is checked before the file
  // is touched.
  if (fields.context && fields.context->size() > kHotwordJoinLimit) {
    size_t n = 0;
    for (const auto& w : in.options.hotwords) n += !items::trim_ws(w).empty();
    throw Error(
        fmt::format("`--hotwords` 的词表过长（{} 个词约 {} 字节，上限 {} 字节）。\n  "
                    "热词是给专名加权、不是词典——挑最容易错转的那几十个词效果最好。\n  用 `varo tools "
                    "hotwords --export words.txt --limit 200` 导出一份短的。",
                    n, fields.context->size(), kHotwordJoinLimit));
  }
  // 2. Title.
  std::string title = in.name.value_or(in.path.filename().string());
  if (title.empty()) title = "audio";
  // 3. Size.
  std::error_code ec;
  const uint64_t size = fs::file_size(in.path, ec);
  if (ec) throw Error("读取音频文件失败：" + ec.message());
  if (video_container(in.path)) {
    if (size > kLocalVideoLimit)
      throw Error(fmt::format("这段视频 {:.0f}MB，超出 {}MB 的上限。请先把视频切成几段再转。",
                              size / 1048576.0, 2048));
  } else if (size > kLocalAudioLimit) {
    throw Error(fmt::format(
        "此文件体积 {:.0f}MB 超出本地引擎处理上限（{}MB）。请改用云端识别（--engine cloud），或先裁剪。",
        size / 1048576.0, 500));
  }
  // Endpoints are appended with their own slash, so trailing ones are removed to avoid "//api".
  std::string base = in.base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // 4. A recording too long for speaker separation stops before it is decoded.
  if (in.speaker_step) {
    std::optional<uint64_t> probed;
    try {
      probed = audio_duration_probe(in.path);
    } catch (const Error&) {
      // no length in the container: the decoded length is checked instead
    }
    // Stands outside the try block, whose handler would otherwise swallow the refusal together
    // with probing errors.
    if (probed) diarize_length_check(*probed / 1000.0);
  }

  // 5-6. Decode into a temporary PCM file; the content digest alongside.
  send({AsrRunEvent::Kind::DecodeStarted});
  const auto t0 = std::chrono::steady_clock::now();
  auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  // Size and change time serve as a cheap mark of the file's state. It is taken before hashing and
  // compared later, so a file changed meanwhile gets no resume folder under a digest that may not
  // match the decoded audio.
  auto stamp_of = [](const fs::path& p) -> std::optional<std::pair<uint64_t, fs::file_time_type>> {
    std::error_code e;
    const auto s = fs::file_size(p, e);
    if (e) return std::nullopt;
    const auto t = fs::last_write_time(p, e);
    if (e) return std::nullopt;
    return std::pair{s, t};
  };
  const auto identity = stamp_of(in.path);
  // The hash is computed beside the decoding to save time. If the run throws before `get`,
  // destroying the future still waits for the hashing thread.
  std::future<std::optional<std::string>> digest;
  if (in.resume_root)
    digest = std::async(std::launch::async, [p = in.path]() -> std::optional<std::string> {
      try {
        return file_sha256_hex(p);
      } catch (const std::exception&) {
        return std::nullopt;  // an unreadable file goes without a resume folder
      }
    });
  platform::TempDir temp({}, "varo-asr-");
  const fs::path pcm_path = temp.path() / "audio.pcm";
  uint64_t pcm_bytes = 0;
  {
    std::ofstream out(pcm_path, std::ios::binary);
    if (!out) throw Error("打开音频解码临时文件失败：" + pcm_path.string());
    audio_transcode_ffmpeg(in.path, CancelFlag{}, [&](std::span<const uint8_t> bytes) {
      // Checked before each write, so the temporary file does not grow past the limit, whatever
      // length the container claims.
      if (pcm_bytes + bytes.size() > kPcmLimit)
        throw Error(
            fmt::format("这段音频解码后超过本机转写的处理上限（约 {:.0f} 小时）。\n  "
                        "请先切成几段，或改用云端识别（--engine cloud）。",
                        kPcmLimit / 32000.0 / 3600.0));
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out) throw Error("写入解码临时文件失败");
      pcm_bytes += bytes.size();
    });
    out.flush();
    if (!out) throw Error("刷新解码临时文件失败");
  }
  {
    AsrRunEvent e{AsrRunEvent::Kind::Decoded};
    e.bytes = pcm_bytes;
    e.seconds = pcm_bytes / 32000.0;
    e.elapsed = since();
    send(e);
  }

  // 8. Speaker separation over the whole recording; only its length limit ends the run.
  std::vector<SpeakerTurn> turns;
  bool speaker_step_incomplete = false, diarize_fault = false;
  if (in.speaker_step) {
    // The decoded length is checked even after a good probe, and outside the try block below, so
    // this refusal ends the run while other separation failures do not.
    diarize_length_check(pcm_bytes / 32000.0);
    send({AsrRunEvent::Kind::DiarizeStarted});
    std::string whole;
    try {
      whole = platform::read_file(pcm_path);
    } catch (const std::exception& e) {
      throw Error(e.what()).with("读取解码临时文件失败");
    }
    try {
      DiarizeOutcome d = in.sink ? diarize_watched(base, whole, trimmed(in.options.model),
                                                   in.options.speakers, in.sink, in.separation_poll)
                                 : diarize_local(base, whole, trimmed(in.options.model), in.options.speakers);
      // Frees the whole recording, which can be hundreds of megabytes, before the chunks are sent.
      whole = std::string();
      std::set<uint32_t> distinct;
      for (const auto& t : d.turns) distinct.insert(t.speaker);
      AsrRunEvent found{AsrRunEvent::Kind::SpeakersFound};
      found.done = distinct.size();
      send(found);
      if (d.speakers_mismatch) {
        AsrRunEvent ignored{AsrRunEvent::Kind::SpeakerCountIgnored};
        ignored.done = in.options.speakers.value_or(0);
        send(ignored);
      }
      if (d.undiarized_present) {
        AsrRunEvent u{AsrRunEvent::Kind::Undiarized};
        u.done = d.undiarized.size();
        u.ranges = d.undiarized;
        u.index = d.undiarized_dropped;
        send(u);
      }
      speaker_step_incomplete = d.speakers_mismatch || d.undiarized_present;
      // With fewer than two speakers the turns stay empty, so the transcript carries no speaker
      // labels.
      if (distinct.size() >= 2) turns = std::move(d.turns);
    } catch (const Error& e) {
      speaker_step_incomplete = true;
      // An engine fault here counts as the first of a streak: the first chunk is then sent without
      // retries, and a fault on it ends the run.
      diarize_fault = fault_in(e) != nullptr;
      AsrRunEvent failed{AsrRunEvent::Kind::DiarizeFailed};
      failed.text = e.alternate();
      send(failed);
    }
  }

  // 9. Chunk plan.
  const uint64_t chunks = (pcm_bytes + kLocalChunkBytes - 1) / kLocalChunkBytes;
  if (chunks == 0)
    throw Error(
        "音频解码后无可转写内容（文件可能为空或损坏）。请确认文件完好，或改用云端识别（--engine cloud）。");
  {
    AsrRunEvent e{AsrRunEvent::Kind::ChunksPlanned};
    e.total = chunks;
    send(e);
  }
  const std::string url = base + "/api/transcribe-local";

  // 11. Resume folder.
  std::optional<fs::path> folder;
  std::map<uint64_t, SegRecord> stored;
  if (in.resume_root) {
    auto hex = digest.get();
    // A folder is used when the hash could be computed and the file still has the size and change
    // time from before decoding.
    if (hex && identity && stamp_of(in.path) == identity) {
      try {
        ocr_cache_cleanup_expired(*in.resume_root, clock);
      } catch (const std::exception&) {
        // housekeeping only; a folder left over is removed next time
      }
      folder = resume_folder_path(*in.resume_root, resume_options_text(fields), *hex);
      stored = resume_load(*folder);
    }
  }
  // Even when all chunks are stored, the last one is sent again, because an answer is the one way
  // to learn which model the engine runs now.
  bool all_stored = folder && stored.size() >= chunks;
  // With stored records, their model must first be compared with that of a fresh chunk; with none
  // there is nothing to compare.
  bool checked = stored.empty();
  if (folder) {
    const uint64_t reused = std::min<uint64_t>(stored.size(), all_stored ? chunks - 1 : chunks);
    if (reused > 0) {
      AsrRunEvent e{AsrRunEvent::Kind::Resumed};
      e.done = reused;
      e.total = chunks;
      send(e);
    }
  }

  // The chunk loop.
  std::ifstream pcm(pcm_path, std::ios::binary);
  if (!pcm) throw Error("打开解码临时文件失败：" + pcm_path.string());
  // Called on the run's thread alone, since the stream has a single read position. The last chunk
  // is shorter than the others when the audio does not divide evenly.
  auto read_chunk = [&](uint64_t i) {
    const uint64_t from = i * kLocalChunkBytes, want = std::min(kLocalChunkBytes, pcm_bytes - from);
    std::string bytes(want, '\0');
    // Clears the end-of-file and error flags, which would make the following read fail.
    pcm.clear();
    pcm.seekg(static_cast<std::streamoff>(from));
    pcm.read(bytes.data(), static_cast<std::streamsize>(want));
    if (static_cast<uint64_t>(pcm.gcount()) != want)
      throw Error(fmt::format("解码临时文件被截断（期望 {} 字节，读到 {}）", want, pcm.gcount()));
    return bytes;
  };

  std::atomic<bool> notice_showing{false};
  std::mutex notices_mu;
  std::vector<AsrRunEvent> notices;  // handed over by the chunk threads, sent by the run
  RetryObserver observer = [&](RetryNotice n, uint32_t attempt) {
    // Chunk threads may call this at the same time; the exchange lets one Clear through for a
    // notice that is showing and drops the rest.
    const bool was = notice_showing.exchange(n != RetryNotice::Clear);
    if (n == RetryNotice::Clear && !was) return;
    AsrRunEvent e{AsrRunEvent::Kind::EngineNotice};
    e.notice = n;
    e.attempt = attempt;
    std::lock_guard g(notices_mu);
    notices.push_back(e);
  };
  // Takes the list under the lock and sends without it, so a slow sink does not hold up the chunk
  // threads, and the sink gets these events on the run's thread.
  auto flush_notices = [&] {
    std::vector<AsrRunEvent> out;
    {
      std::lock_guard g(notices_mu);
      out.swap(notices);
    }
    for (const auto& e : out) send(e);
  };

  uint64_t next = 0, failed = 0, degraded = 0;
  uint32_t busy_streak = 0, fault_streak = diarize_fault ? 1 : 0;
  std::optional<Error> last_error;
  std::optional<std::string> stop_reason, degrade_reason;
  // Two levels: the outer one is empty until a chunk has succeeded, the inner one when the engine
  // named no model. A run without model names is thereby consistent too.
  std::optional<std::optional<std::string>> run_model;
  bool model_changed = false, words_used = false;
  std::vector<LocalChunkResult> results;
  // Whatever ends the run, requests still in flight end at once: the flag
  // outlives the queue and is set before the queue's futures are joined.
  std::atomic<bool> cancelled{false};
  std::deque<std::variant<uint64_t, Fresh>> queue;  // stored index or a running chunk
  size_t in_flight = 0;
  // Declared after the queue, so it is destroyed first: the flag is set and then the futures are
  // waited for.
  struct CancelOnExit {
    std::atomic<bool>& flag;
    ~CancelOnExit() { flag = true; }
  } cancel_on_exit{cancelled};

  auto start_chunk = [&](uint64_t i) {
    // Read before the thread starts, because the stream is not shared with chunk threads.
    std::string bytes = read_chunk(i);
    AsrRunEvent e{AsrRunEvent::Kind::ChunkStarted};
    e.index = i + 1;
    e.total = chunks;
    send(e);
    // Two retries make three attempts. After an engine fault the next chunk gets a single attempt,
    // so a dead engine is noticed quickly.
    const uint32_t retries = fault_streak == 0 ? 2 : 0;
    Fresh f;
    f.index = i;
    f.started = std::chrono::steady_clock::now();
    // The thread refers to url, fields, observer, clock and the flag, all declared before the
    // queue and so still alive when its futures are joined. The audio is moved in, so each thread
    // owns its bytes.
    f.future = std::async(std::launch::async, [&, bytes = std::move(bytes), retries] {
      return transcribe_chunk_local(url, bytes, fields, retries, 0, observer, clock, &cancelled);
    });
    queue.push_back(std::move(f));
    ++in_flight;
  };
  // Cancels what is running and waits for each thread. The flag is cleared at the end, since the
  // run may start new chunks after a reset.
  auto drop_all = [&] {
    cancelled = true;
    for (auto& q : queue)
      if (auto* f = std::get_if<Fresh>(&q)) try {
          f->future.get();
        } catch (const std::exception&) {
          // dropped on purpose: the run stops or starts over
        }
    queue.clear();
    in_flight = 0;
    cancelled = false;
  };
  // Starts the chunk loop over from the first chunk. model_changed is left as it is, so a second
  // change of model is noticed and ends the run.
  auto reset = [&] {
    drop_all();
    next = failed = degraded = 0;
    busy_streak = fault_streak = 0;
    last_error.reset();
    stop_reason.reset();
    degrade_reason.reset();
    run_model.reset();
    words_used = false;
    results.clear();
  };

  bool stop = false;
  // Each pass either adds one item to the queue or handles the item at its front. Items are
  // handled in the order of their chunks even when a later one finishes first.
  while (!stop && (next < chunks || !queue.empty())) {
    flush_notices();
    if (next < chunks) {
      // A stored chunk is queued by its index without a request. The exception is the last chunk
      // when all are stored, which is sent again.
      if (stored.count(next) && !(all_stored && next == chunks - 1)) {
        queue.push_back(next++);
        continue;
      }
      if (in_flight == 0) {
        start_chunk(next++);
        continue;
      }
      // A second chunk is started beside the first when nothing has gone wrong lately and the
      // engine has a free lane. The engine is asked last, after the cheap checks, so at most two
      // chunks run.
      if (in_flight == 1 && busy_streak == 0 && fault_streak == 0 && lanes_of(base) > in_flight) {
        start_chunk(next++);
        continue;
      }
    }
    auto item = std::move(queue.front());
    queue.pop_front();
    if (auto* idx = std::get_if<uint64_t>(&item)) {
      // The record is still there: records are cleared just before reset empties the queue, so no
      // queued index outlives its record.
      const SegRecord& r = stored.at(*idx);
      if (r.degraded) {
        ++degraded;
        if (!degrade_reason && r.degrade_reason) degrade_reason = r.degrade_reason;
      }
      words_used = words_used || r.used_words;
      results.push_back({*idx, r.stamps});
      AsrRunEvent d{AsrRunEvent::Kind::ChunkDone};
      d.index = *idx + 1;
      d.total = chunks;
      d.cached = true;
      send(d);
      AsrRunEvent p{AsrRunEvent::Kind::ChunkProgress};
      p.done = results.size();
      p.total = chunks;
      send(p);
      continue;
    }
    Fresh f = std::move(std::get<Fresh>(item));
    --in_flight;
    std::vector<ChunkPiece> pieces;
    try {
      pieces = f.future.get();
    } catch (const Error& raw) {
      flush_notices();
      // A failed chunk may leave its retry notice showing; this withdraws it before the failure is
      // reported.
      observer(RetryNotice::Clear, 0);
      flush_notices();
      ++failed;
      const Error e = raw.with(fmt::format("此音频第 {} 段本地转写失败", f.index + 1));
      AsrRunEvent ev{AsrRunEvent::Kind::ChunkFailed};
      ev.index = f.index + 1;
      ev.total = chunks;
      ev.text = e.alternate();
      send(ev);
      if (e.find<EngineBusy>()) {
        // The first busy failure skips the chunk and goes on; the second in a row ends the run.
        // Chunks already done are then kept as a partial transcript if a sink can report it,
        // otherwise the error is thrown.
        if (busy_streak++ >= 1) {
          if (!results.empty() && in.sink) {
            stop_reason = "本地引擎一直在忙别的";
            stop = true;
            break;
          }
          throw e.with(fmt::format("本地引擎一直在忙别的，已停下这一篇。等它空出来再跑一次：`varo {}`",
                                   rerun_arg_text(in)));
        }
        last_error = e;
      } else if (const auto* fl = fault_in(e)) {
        busy_streak = 0;
        // The same rule for engine faults, with a count of its own. A fault sets the busy count to
        // zero, while a busy failure leaves the fault count as it is.
        if (fault_streak++ >= 1) {
          if (!results.empty() && in.sink) {
            stop_reason = fl->said;
            stop = true;
            break;
          }
          throw fault_stop(e, in);
        }
        last_error = e;
      } else {
        // An error without an engine mark concerns this chunk alone, so both counts start again.
        busy_streak = fault_streak = 0;
        last_error = e;
      }
      continue;
    }
    flush_notices();
    busy_streak = fault_streak = 0;
    ChunkSentences cs = sentences_from_chunk(pieces, fields.timestamps);
    if (cs.degraded) {
      ++degraded;
      if (!degrade_reason) degrade_reason = cs.degrade_reason;
    }
    words_used = words_used || cs.used_words;
    // The chunk's model: the one all its pieces name.
    std::optional<std::string> model = pieces.front().model;
    bool disagree = false;
    // A chunk that was split has several answers, and the model may have been switched between
    // them. Mixed pieces leave the chunk without a model.
    for (const auto& p : pieces) disagree = disagree || p.model != model;
    if (disagree) model.reset();
    if (!run_model) run_model = model;
    bool change = disagree || *run_model != model;
    if (!checked) {
      // Stored records need a named model to be compared with, so an answer without one counts as
      // a change.
      if (!model) change = true;
      // All records are compared, since a single one from another model would mix two models in
      // one transcript.
      for (const auto& [i, r] : stored)
        if (r.model != model.value_or("")) change = true;
    }
    if (!change) checked = true;
    auto store = [&] {
      // A chunk without a model name is not stored, as a later run could not tell whether it fits.
      if (!folder || !model) return;
      SegRecord r{*model, cs.sentences, cs.used_words, cs.degraded, cs.degrade_reason};
      try {
        resume_store(*folder, f.index, r);
        // Entered after the write succeeded, so `stored` counts what is on disk.
        stored[f.index] = std::move(r);
      } catch (const std::exception& e) {
        // Not stored: a rerun simply sends the chunk again.
        spdlog::warn("本地转录第 {} 段存不进续传缓存: {}", f.index + 1, e.what());
      }
    };
    // Results of two models must not be mixed: the old records are deleted and the run starts over
    // once. A second change throws, or a model switched again and again would keep the run going
    // without end.
    if (change) {
      if (model_changed)
        throw Error(
            fmt::format("本地转录途中语音模型一再变换，转出来的稿子会混着几个模型，已停下这一篇。转录期间别在"
                        "kestrel里切换语音模型，再跑一次：`varo {}`",
                        rerun_arg_text(in)));
      model_changed = true;
      all_stored = false;
      if (folder) {
        std::error_code rm;
        fs::remove_all(*folder, rm);
      }
      stored.clear();
      checked = true;
      // Stored before the reset, so the new pass can reuse this chunk, provided its pieces named a
      // single model.
      store();
      AsrRunEvent e{AsrRunEvent::Kind::ResumeDiscarded};
      e.total = chunks;
      send(e);
      reset();
      continue;
    }
    store();
    // The sentences are moved out here; store, called before, has made its own copy.
    results.push_back({f.index, std::move(cs.sentences)});
    AsrRunEvent d{AsrRunEvent::Kind::ChunkDone};
    d.index = f.index + 1;
    d.total = chunks;
    d.elapsed_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - f.started)
            .count());
    send(d);
    AsrRunEvent p{AsrRunEvent::Kind::ChunkProgress};
    p.done = results.size();
    p.total = chunks;
    send(p);
  }
  // After an early stop a second chunk may still be running. It is cancelled and counts neither as
  // done nor as failed.
  drop_all();
  flush_notices();

  // End.
  if (!stop_reason && failed == 0 && !speaker_step_incomplete && folder) {
    std::error_code rm;
    fs::remove_all(*folder, rm);  // complete: nothing to resume
  }
  // The chunks are stored but the speakers are missing, so the folder is kept and a rerun can
  // repeat the separation without transcribing all chunks again.
  if (speaker_step_incomplete && !stop_reason && folder && !stored.empty()) {
    AsrRunEvent e{AsrRunEvent::Kind::ResumeKept};
    e.done = stored.size();
    e.total = chunks;
    send(e);
  }
  if (results.empty()) {
    if (last_error) {
      // An engine fault gets the advice on how to run the file again; other errors are thrown as
      // they are.
      if (fault_in(*last_error)) throw fault_stop(*last_error, in);
      throw *last_error;
    }
    throw Error("此音频所有分段本地转写均失败（请改用 --engine cloud）");
  }
  // A result without sentences is a chunk that was transcribed and held no speech.
  const bool heard =
      std::any_of(results.begin(), results.end(), [](auto& r) { return !r.sentences.empty(); });
  if (!heard) {
    // "No speech" may be said about the whole recording when all chunks were heard. With chunks
    // missing the message says so instead, as speech could be in those.
    if (failed > 0 || stop_reason) {
      if (last_error && fault_in(*last_error)) throw fault_stop(*last_error, in);
      if (last_error)
        throw last_error->with(
            fmt::format("转好的 {} 段里没有听到人声，其余的没转成，没有写出文稿", results.size()));
      throw Error(fmt::format(
          "转好的 {} 段里没有听到人声，其余的没转成，没有写出文稿。请改用云端识别（--engine cloud）再试。",
          results.size()));
    }
    throw Error::of(NoSpeech{results.size()});
  }
  if (stop_reason) {
    AsrRunEvent e{AsrRunEvent::Kind::Stopped};
    e.text = *stop_reason;
    e.done = results.size();
    e.total = chunks;
    // The number of stored chunks tells the receiver how much a rerun can reuse; without a resume
    // folder it is 0.
    e.index = folder ? stored.size() : 0;
    send(e);
  } else if (failed > 0) {
    AsrRunEvent e{AsrRunEvent::Kind::ChunksFailed};
    e.done = failed;
    e.total = chunks;
    send(e);
  }
  // One event covers the run: the first reason found and the number of chunks it or another reason
  // affected.
  if (degrade_reason) {
    AsrRunEvent e{AsrRunEvent::Kind::WordStampsDegraded};
    e.text = *degrade_reason;
    e.done = degraded;
    e.total = chunks;
    send(e);
  }
  if (!stop_reason) {
    AsrRunEvent e{AsrRunEvent::Kind::Finished};
    e.total = chunks;
    e.elapsed = since();
    send(e);
  }
  // words_used decides whether sentences stay separate: with word stamps each has its own exact
  // time, and without them neighbouring ones may be joined.
  return transcript_build(title, std::move(results), turns, "local", words_used, in.lint_profile);
}

}  // namespace varo
