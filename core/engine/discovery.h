// Finding the local AI engine `kestrel`: its address and key, whether it is
// installed, running and answering, and which models it offers. No state is
// kept between calls: every lookup reads the configuration, the engine's
// handshake file and the environment again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/config/app_config.h"
#include "core/error/error.h"

namespace varo::engine {

inline constexpr const char* kDefaultEngineUrl = "http://127.0.0.1:11520";

// Kind 0: the engine cannot be found (`local_engine_missing`); kind 1: the
// engine or its broker cannot be used (`local_engine_unreachable`).
struct LocalEngineError {
  uint8_t kind = 1;
  std::string text;
  std::string message() const { return text; }
  const char* code() const { return kind == 0 ? "local_engine_missing" : "local_engine_unreachable"; }
};
// The engine identified itself and refused the key.
struct LocalEngineKeyRejected {
  std::string message() const;
  const char* code() const { return "local_engine_unreachable"; }
};
Error engine_key_rejected_error();

// The engine's handshake file `~/.kestrel/endpoint.json`.
struct HandshakeEndpoint {
  uint32_t schema = 0;
  std::string base_url;
  std::string api_key;
  uint32_t pid = 0;
  bool running = false;
  std::string profile;
  bool expose_lan = false;
  std::optional<std::string> exe;
  bool operator==(const HandshakeEndpoint&) const = default;
};
// Throws varo::Error on any deviation from the record's form.
HandshakeEndpoint handshake_parse(const std::string& text);
// None when the home folder is unknown, the file is missing or unreadable.
std::optional<HandshakeEndpoint> handshake_read();
// handshake_read, dropping a record whose process (pid other than 0) is gone.
std::optional<HandshakeEndpoint> handshake_fresh();

// "localhost" hosts become 127.0.0.1; the text is trimmed.
std::string engine_url_normalise(const std::string& url);
// Same after normalising and stripping trailing "/".
bool engine_url_same(const std::string& a, const std::string& b);
std::optional<std::string> trimmed_nonempty(const std::optional<std::string>& s);

// The key a Windows-hosted Linux shares with the engine on the host: read
// from the single Windows user's handshake under the drive mount root.
// `osrelease` and `wsl_conf` are the kernel release and /etc/wsl.conf texts.
std::optional<std::string> wsl_key_from(const std::string& osrelease, const std::string& wsl_conf,
                                        const std::filesystem::path& fs_root = "/");
// WSL key, ORAV_LOCAL_ENGINE_KEY, `engine_key`, else the engine's default key.
std::string engine_key_resolve(const LocalEngineConfig& section);
inline constexpr const char* kDefaultEngineKey = "kestrel";

struct EngineEndpoint {
  std::string url;
  std::optional<std::string> key;
  std::optional<std::string> translate_model;
  std::optional<std::string> chat_model;
};
std::optional<EngineEndpoint> engine_endpoint_from_config(const LocalEngineConfig& section,
                                                          const std::optional<HandshakeEndpoint>& fresh);

// One loopback HTTP exchange: never through a proxy.
struct LoopbackReply {
  std::optional<int> status;  // none: nothing came back
  bool connect_failed = false;
  std::string body;
  std::string failure;
};
LoopbackReply loopback_get(const std::string& url, const std::map<std::string, std::string>& headers,
                           std::chrono::milliseconds total,
                           std::optional<std::chrono::milliseconds> connect = std::nullopt);

// GET {address}/health answers 2xx JSON with `service` "kestrel" (1 s).
bool engine_identity_check(const std::string& address);
struct ProbeResult {
  bool usable = false;
  bool rejected = false;  // the engine identified itself and refused the key
  std::optional<std::string> translate_model;
  std::optional<std::string> chat_model;
};
// GET {address}/v1/abilities with the key.
ProbeResult local_engine_probe(const std::string& address, const std::string& key,
                               std::chrono::milliseconds timeout);
// Probes the default address with the resolved key (3 s).
std::pair<std::optional<EngineEndpoint>, bool> engine_default_probe(const LocalEngineConfig& section);
// The full lookup; throws the key-rejected error only when the engine at the
// default address refused the key.
std::optional<EngineEndpoint> engine_endpoint_resolve();

// A listening socket can be bound on 127.0.0.1 at the port.
bool port_is_free(uint16_t port);
// "http://127.0.0.1:{port}".
std::string broker_url(uint16_t port);
// The handshake's `exe` when it names a file, else `kestrel` on the search path.
std::optional<std::filesystem::path> engine_program_find();
// What to tell a user when no engine was found (installed or not).
std::string engine_missing_message();
// Where the engine is downloaded.
inline constexpr const char* kEngineDownloadPage = "https://varo.app/kestrel";

// One model of the engine's (or a broker's) model list.
struct LocalModel {
  std::string id;
  std::optional<std::string> name, category;
  std::vector<std::string> tasks;
};
// The model lists the task, or lists none and its category is the task.
bool model_serves(const LocalModel& m, const std::string& task);
// GET {address}{path} ("/v1/models" on the engine, "/api/models" on a
// broker), with the bearer key when one is given; the list at
// "/data/models", else `models`, else `data`. A 401 from the engine itself
// throws the key-rejected error.
std::vector<LocalModel> engine_models_fetch(const std::string& address, const std::string& path,
                                            const std::optional<std::string>& key);

}  // namespace varo::engine
