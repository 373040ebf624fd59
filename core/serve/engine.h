// The service's requests to the local AI engine: its lists (models,
// abilities), its lanes, the model of one ability and its scheduler state.
// All go through a loopback client that never uses a proxy.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/discovery.h"
#include "core/serve/state.h"

namespace varo::serve {

// Throws SERVICE_UNAVAILABLE "未启用本地引擎" when the service has no local engine.
void local_engine_required(const ServiceState& s);

// The engine's base address without trailing "/", followed by `path`.
std::string engine_url(const ServiceState& s, const std::string& path);
// GET engine_url(path) with the engine's bearer token (none when empty).
engine::LoopbackReply engine_get(const ServiceState& s, const std::string& path, std::chrono::milliseconds t);

// One POST to the engine, never through a proxy.
struct EnginePost {
  std::string path;  // "/v1/ocr"
  std::string content_type;
  std::string body;
  std::chrono::milliseconds timeout{120000};
  // A refusal's body is read for at most this long and this many bytes, so
  // a stuck engine cannot hold the request on its error path.
  std::chrono::milliseconds error_body_time{3000};
  size_t error_body_limit = 16384;
};
struct EngineReply {
  std::optional<int> status;  // none: no answer
  std::string body;
  std::optional<uint64_t> retry_after;  // the Retry-After header in seconds
  std::string failure;                  // why there is no answer, or why a 2xx body is incomplete
  bool timed_out = false;
  // A refused, reset or aborted connection, a broken pipe or a failed
  // connect: the engine is not there (restarting); never a time-out.
  bool unreachable = false;
};
EngineReply engine_post(const ServiceState& s, const EnginePost& p);

struct EngineListQuery {
  std::chrono::milliseconds timeout{3000};
  std::string path;                    // "/v1/models"
  std::vector<std::string> list_keys;  // members that may hold the list, in order
  std::string answer_key;              // member of the answer
  std::string label;                   // "模型列表"
};
// {answer_key: [...]}: the engine's list unchanged, or an empty list when
// the service has no local engine. Throws Error::of(ApiError) with
// SERVICE_UNAVAILABLE.
nlohmann::json engine_list_proxy(const ServiceState& s, const EngineListQuery& q);

// The engine's /v1/engine/lanes answer, or none on any failure (2 s).
std::optional<nlohmann::json> engine_lanes(const ServiceState& s);
// Parallel chat requests 1..4 and speech requests 1..2; never fail.
uint32_t chat_lanes(const ServiceState& s);
uint32_t asr_lanes(const ServiceState& s);
uint32_t chat_lanes_of(const std::optional<nlohmann::json>& answer);
uint32_t asr_lanes_of(const std::optional<nlohmann::json>& answer);

// The model the engine's ability matrix names for `ability`; none on any
// failure (3 s). The answer's status is not looked at.
std::optional<std::string> engine_model(const ServiceState& s, const std::string& ability);

}  // namespace varo::serve
