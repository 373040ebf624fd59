/*
 * Wraps Markdown in the JSON of a finished task `a1`, the answer polls give by default.
 */
#include "testing/fake_audio_cloud.h"

#include <nlohmann/json.hpp>

namespace varo::testing {

StubResponse FakeAudioCloud::completed(const std::string& md) {
  nlohmann::json d = {{"id", "a1"}, {"status", "completed"}, {"result", {{"markdown", md}}}};
  return StubResponse::json(nlohmann::json{{"data", d}}.dump());
}

}  // namespace varo::testing
