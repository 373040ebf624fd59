/*
 * Turns a staged audio file into a Markdown transcript through the cloud service. The route reads
 * the body, refuses local-engine mode and defers the work until a permit is free. The work then
 * checks the library policy, decodes the audio into memory, and tries one whole upload where that
 * applies. If the whole upload is not handed over, or does not apply, the same audio goes up in
 * segments. Both ways end in a list of segment results, from which one transcript is built.
 */
#include "core/serve/transcribe_cloud.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "core/engine/policy.h"
#include "core/error/error.h"
#include "core/media/cloud_segment.h"
#include "core/media/transcode.h"
#include "core/serve/envelope.h"
#include "core/serve/staging.h"
#include "core/text/utf8.h"
#include "libs/platform/clock.h"

namespace varo::serve {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Gives either the request or the refusal text, stopping at the first bad member. Optional members
// may be absent or null; a null `path` or `filename` is refused as a wrong type.
std::variant<TranscribeRequest, std::string> transcribe_request_read(const nlohmann::json& body) {
  TranscribeRequest q;
  auto text = [&](const char* key, std::string& out) -> std::optional<std::string> {
    if (!body.contains(key)) return std::string("missing field `") + key + "`";
    if (!body[key].is_string()) return std::string(key) + ": invalid type, expected a string";
    out = body[key].get<std::string>();
    return std::nullopt;
  };
  // Must come before the first call of `text`, which indexes the body by key. Arrays are refused
  // here too.
  if (!body.is_object()) return std::string("invalid type: expected a struct TranscribeRequest");
  if (auto e = text("path", q.path)) return *e;
  if (auto e = text("filename", q.filename)) return *e;
  if (body.contains("hotwords") && !body["hotwords"].is_null()) {
    if (!body["hotwords"].is_array()) return std::string("hotwords: invalid type, expected a sequence");
    for (const auto& w : body["hotwords"]) {
      if (!w.is_string()) return std::string("hotwords: invalid type, expected a string");
      q.hotwords.push_back(w.get<std::string>());
    }
  }
  if (body.contains("user_id") && !body["user_id"].is_null()) {
    if (!body["user_id"].is_string()) return std::string("user_id: invalid type, expected a string");
    q.user_id = body["user_id"].get<std::string>();
  }
  if (body.contains("skip_lint") && !body["skip_lint"].is_null()) {
    if (!body["skip_lint"].is_boolean()) return std::string("skip_lint: invalid type, expected a boolean");
    q.skip_lint = body["skip_lint"].get<bool>();
  }
  return q;
}

namespace {

// A blocked-content error gets a fixed code, a client rejection keeps the code it carries, and
// anything else becomes TRANSCRIBE_FAILED with the error's message.
Response failure_of(const Error& e) {
  if (const auto* b = e.find<AsrContentBlockedError>()) return error_response("ASR_CONTENT_BLOCKED", b->text);
  if (const auto* c = e.find<AsrClientRejectedError>()) return error_response(c->code, c->text);
  return error_response("TRANSCRIBE_FAILED", e.message());
}

}  // namespace

Response service_transcribe(ServiceState& s, const TranscribeRequest& q, milliseconds permit_waited,
                            const TranscribeDeps& deps) {
  if (permit_waited > milliseconds(5000)) spdlog::warn("transcribe: permit 等待 {}ms", permit_waited.count());
  // A clock given in `deps` also drives the whole upload and the segment run, so all the timing
  // follows one source.
  platform::Clock& clock = deps.clock ? *deps.clock : platform::system_clock();
  const auto started = clock.steady_now();
  // Outside the try, so an error thrown here reaches the caller as it is and not through
  // failure_of.
  const fs::path file = staged_path_check(q.path);
  try {
    // Checked before decoding, so a refused library costs no work and none of its audio is sent.
    if (auto policy = engine::active_library_policy())
      if (auto refusal = engine::local_only_refusal(engine::Purpose::CloudTranscription, *policy))
        return error_response("TRANSCRIBE_FAILED", refusal->message());

    // Holds the entire decoded audio, since both upload ways need it complete, so memory use grows
    // with the length of the recording.
    auto pcm = std::make_shared<std::string>();
    DecodeStats stats;
    try {
      stats = audio_transcode_ffmpeg(file, [&](std::span<const uint8_t> bytes) {
        pcm->append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      });
    } catch (const Error&) {
      // An Error goes on unchanged. Other standard exceptions are turned into one, because the
      // outer catch takes only Error.
      throw;
    } catch (const std::exception& e) {
      throw Error(e.what()).wrap("解码线程异常");
    }
    if (stats.skipped_packets > 0)
      spdlog::warn("transcribe: 解码时跳过了音频 packets={} seconds={}", stats.skipped_packets,
                   stats.skipped_seconds ? std::to_string(*stats.skipped_seconds) : std::string("?"));

    const std::optional<std::string> hotwords = hotwords_header_value(q.hotwords);
    std::string user;
    // A blank user id ends up the same as none: `user` is empty, and the segment upload gets no
    // user.
    if (q.user_id) user = trim_ws(*q.user_id);

    std::shared_ptr<const std::string> audio = std::move(pcm);
    std::optional<SegmentResult> whole;
    if (whole_applies(user, audio->size())) {
      InternalServiceContext ctx{s.internal_api, s.internal_token, user, hotwords};
      const WholeTransport transport = deps.whole ? *deps.whole : whole_transport_default(s.internal_api);
      WholeOutcome out = transcribe_whole(audio, q.filename, ctx, transport, clock);
      if (auto* done = std::get_if<SegmentResult>(&out)) {
        whole = std::move(*done);
      } else {
        spdlog::warn("[语音识别] 整份没交上去，退回分段 {}", std::get<NotHandedOver>(out).reason);
        // The segment upload below needs the samples again, so `audio` must be set anew here after
        // having been shared with the whole upload.
        audio = pcm_take_back(std::move(audio), clock);
      }
    }
    std::vector<SegmentResult> results;
    if (whole) {
      results.push_back(std::move(*whole));
    } else {
      const UploadTarget target =
          segment_upload_target(s.internal_api, s.internal_token, q.filename, hotwords,
                                user.empty() ? std::nullopt : std::optional<std::string>(user));
      SegmentRun run;
      // Without a sender in `deps`, the run keeps its default one.
      if (deps.segment_send) run.send = *deps.segment_send;
      run.clock = &clock;
      results = transcribe_segments(*audio, target, run);
    }
    // The cloud's transcript is written as it came: this formatter has no
    // clean-up steps, so `skip_lint` changes nothing here.
    const Transcript t = segments_transcript(std::move(results));
    MarkdownResult result;
    result.markdown = t.markdown;
    result.elapsed_ms =
        static_cast<uint64_t>(std::chrono::duration_cast<milliseconds>(clock.steady_now() - started).count());
    // The duration is the end of the last segment, not the decoded length: a last end of 58200
    // gives 58200 even if silence follows. No segments, or a negative end, gives 0.
    const int64_t end = t.segments.empty() ? 0 : t.segments.back().end_ms;
    result.audio_duration_ms = static_cast<uint64_t>(std::max<int64_t>(end, 0));
    return success_response(to_json(result));
  } catch (const Error& e) {
    return failure_of(e);
  }
}

Answer transcribe_route(const nlohmann::json& body, const Request&, ServiceState& s) {
  auto read = transcribe_request_read(body);
  // The body is judged before the engine mode, so a malformed request gets the shape refusal in
  // local mode too.
  if (auto* refusal = std::get_if<std::string>(&read)) return json_shape_refusal(*refusal);
  auto q = std::make_shared<TranscribeRequest>(std::get<TranscribeRequest>(std::move(read)));
  if (s.local_engine)
    return error_response(
        "LOCAL_TRANSCRIBE_UNSUPPORTED",
        "此端点为云端转写代理，本地引擎模式不可用；本地音频转写请用 CLI `varo <音频> --engine local`");
  const auto asked = std::chrono::steady_clock::now();
  // The work runs later: `q` is shared to stay alive until then, and `s` is held by reference, so
  // the service state must outlive it. The wait is measured as the work begins and is not part of
  // elapsed_ms.
  return AfterPermits{s.heavy.get(), 1, [&s, q, asked] {
                        const auto waited = std::chrono::duration_cast<milliseconds>(
                            std::chrono::steady_clock::now() - asked);
                        return service_transcribe(s, *q, waited);
                      }};
}

}  // namespace varo::serve
