/*
 * Builds the JSON of a finished task, with image addresses that lead back to the stub's own
 * `/files/` route.
 */
#include "testing/fake_cloud.h"

#include <nlohmann/json.hpp>

namespace varo::testing {

nlohmann::json FakeCloud::files() const {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& name : images)
    out.push_back({{"name", name}, {"url", stub.base_url() + "/files/" + name}, {"type", "image"}});
  return out;
}

StubResponse FakeCloud::completed(const std::string& md, const nlohmann::json& files) {
  nlohmann::json d = {
      {"id", "t1"}, {"status", "completed"}, {"result", {{"markdown", md}, {"files", files}}}};
  return StubResponse::json(nlohmann::json{{"data", d}}.dump());
}

// Reads both members at call time, so a poll reflects what the test has set by then.
StubResponse FakeCloud::completed_now() const { return completed(markdown, files()); }

}  // namespace varo::testing
