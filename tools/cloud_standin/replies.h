// The small reply and request helpers every route group of the stand-in uses.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/cloud_standin/service.h"

namespace standin {

inline Response js(const nlohmann::json& j, int status = 200) {
  return {status, j.dump(), {{"Content-Type", "application/json"}}};
}

inline std::string header(const Request& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? "" : it->second;
}

}  // namespace standin
