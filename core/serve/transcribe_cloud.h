// The service's cloud transcription of a staged audio or video file: the
// whole recording handed to the internal transcription service at once
// where that applies, else (and whenever nothing was handed over) by
// 200-second stretches; the transcript comes back as Markdown.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/media/cloud_whole.h"
#include "core/serve/router.h"

namespace platform {
class Clock;
}

namespace varo::serve {

struct TranscribeRequest {
  std::string path;
  std::string filename;
  std::vector<std::string> hotwords;
  std::optional<std::string> user_id;
  bool skip_lint = false;
};

// The request record, or the JSON body reader's refusal text.
std::variant<TranscribeRequest, std::string> transcribe_request_read(const nlohmann::json& body);

// What the work reaches the outside through; defaults for the service.
struct TranscribeDeps {
  platform::Clock* clock = nullptr;  // null: the system clock
  std::optional<WholeTransport> whole;
  std::optional<UploadSender> segment_send;
};

// Runs with the heavy-work permit already held; `permit_waited` is how long
// it took to get it.
Response service_transcribe(ServiceState& s, const TranscribeRequest& request,
                            std::chrono::milliseconds permit_waited, const TranscribeDeps& deps = {});

// POST /api/transcribe.
Answer transcribe_route(const nlohmann::json& body, const Request& r, ServiceState& s);

}  // namespace varo::serve
