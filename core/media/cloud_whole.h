// Whole-file cloud transcription: the recording goes to the internal
// transcription service as one WAV upload and one job, polled until the
// transcript is ready; speakers are then told apart over the whole
// recording. When it is certain nothing was handed over, the caller falls
// back to stretches (cloud_segment.h); after that point it never does, so
// one recording is not transcribed twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>

#include "core/ai/http_post.h"
#include "core/media/cloud_segment.h"

namespace platform {
class Clock;
}

namespace varo {

struct InternalServiceContext {
  std::string base;
  std::string token;  // sent as X-Internal-Token
  std::string user_id;
  std::optional<std::string> hotwords;  // the X-Hotwords value, already encoded
};

// A POST not yet sent: the address and its headers, the compact JSON body.
struct InternalRequest {
  std::string url;
  std::map<std::string, std::string> headers;
  std::string body;
};

// Base without trailing "/" followed by `path`; the token, user-id and
// (when given) hot-word headers; the JSON content type.
InternalRequest internal_service_request(const InternalServiceContext& ctx, const std::string& path,
                                         const nlohmann::json& body);

struct WholeSettings {
  std::chrono::milliseconds poll{3000};
  std::chrono::milliseconds deadline{720000};
  std::chrono::milliseconds longest_wait{60000};
  int reruns = 3;
};

// The longest recording handed over whole.
inline constexpr uint64_t kWholeLongestBytes = 7200ull * 32000;

// Whether the whole-file way applies: a user id that is not blank and at
// most two hours of PCM.
bool whole_applies(const std::string& user_id, uint64_t pcm_bytes);

struct WholeUpload {
  std::string url;
  std::string token, key;
  std::shared_ptr<const std::string> pcm;
};

// How the flow reaches the network; the default sends through the cloud
// client (10 s to connect; 60 s a call, 600 s the upload, each cut to what
// is left of the deadline).
struct WholeTransport {
  std::function<HttpResult(const InternalRequest&, std::chrono::milliseconds timeout)> post;
  std::function<HttpResult(const WholeUpload&, std::chrono::milliseconds timeout)> upload;
};
WholeTransport whole_transport_default(const std::string& base);

// Nothing reached the service's transcription: fall back to stretches.
struct NotHandedOver {
  std::string reason;
};
using WholeOutcome = std::variant<SegmentResult, NotHandedOver>;

// Start, upload, run and poll. A failure after the job may have been
// submitted is thrown (varo::Error; the refusals as AsrContentBlockedError
// and AsrClientRejectedError).
WholeOutcome transcribe_whole(std::shared_ptr<const std::string> pcm, const std::string& file_name,
                              const InternalServiceContext& ctx, const WholeTransport& transport,
                              platform::Clock& clock, const WholeSettings& settings = {});

// The PCM for the stretches after a fallback: the buffer itself once the
// abandoned upload let go of it (checked 50 times, 20 ms apart), else a copy.
std::shared_ptr<const std::string> pcm_take_back(std::shared_ptr<const std::string> pcm,
                                                 platform::Clock& clock);

}  // namespace varo
