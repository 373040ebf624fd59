// The tests' private world for the engine module: a temporary home and data
// root, no engine variables, and none of the process-wide answers, addresses
// or cached matrices of an earlier test.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/config/config_file.h"
#include "core/engine/abilities.h"
#include "core/engine/broker.h"
#include "core/engine/choice.h"
#include "core/error/error.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"

namespace varo::engine::test {

// The message of what `fn` throws, or "no error".
inline std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.message();
  }
  return "no error";
}

class EngineEnv {
 public:
  EngineEnv() {
    for (const char* name : {"HOME", "ORAV_ROOT", "ORAV_LOCAL_ENGINE_URL", "ORAV_LOCAL_ENGINE_KEY", "PATH",
                             "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
      saved_[name] = platform::get_env(name);
    std::filesystem::create_directories(home());
    platform::set_env("HOME", home().string());
    platform::set_env("ORAV_ROOT", (dir_.path() / "root").string());
    platform::set_env("XDG_CACHE_HOME", (home() / ".cache").string());
    platform::set_env("XDG_CONFIG_HOME", (home() / ".config").string());
    // No real `kestrel` program is ever found.
    platform::set_env("PATH", (dir_.path() / "bin").string());
    platform::unset_env("ORAV_LOCAL_ENGINE_URL");
    platform::unset_env("ORAV_LOCAL_ENGINE_KEY");
    reset();
  }
  ~EngineEnv() {
    reset();
    broker_seams() = saved_seams_;
    for (const auto& [name, value] : saved_) {
      if (value)
        platform::set_env(name, *value);
      else
        platform::unset_env(name);
    }
  }
  EngineEnv(const EngineEnv&) = delete;
  EngineEnv& operator=(const EngineEnv&) = delete;

  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path home() const { return dir_.path() / "home"; }

  void local_engine(const LocalEngineConfig& section) {
    config_update("default", [&](AppConfig& c) { c.local_engine = section; });
  }
  // Makes `folder` a library and the active profile's library.
  std::filesystem::path active_library(const std::string& name) {
    auto folder = library(name);
    config_update("default", [&](AppConfig& c) {
      c.auth.access_token = "token";
      c.account.vault_dir = folder;
    });
    return folder;
  }
  // A library folder (not active); `policy` is written as its policy.json.
  std::filesystem::path library(const std::string& name,
                                const std::optional<std::string>& policy = std::nullopt) {
    auto folder = dir_.path() / name;
    std::filesystem::create_directories(folder / ".varo");
    platform::write_replace(folder / ".varo" / "library.json", "{}");
    if (policy) platform::write_replace(folder / ".varo" / "policy.json", *policy);
    return std::filesystem::canonical(folder);
  }
  void handshake(const std::string& json) {
    std::filesystem::create_directories(home() / ".kestrel");
    platform::write_replace(home() / ".kestrel" / "endpoint.json", json);
  }

 private:
  static void reset() {
    engine_answers_clear();
    local_engine_process_url_reset();
    abilities_cache_clear();
    prefer_local_attempt_reset();
    pdf_recognition_usable_override({});
  }
  platform::TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_;
  BrokerSeams saved_seams_ = broker_seams();
};

}  // namespace varo::engine::test
