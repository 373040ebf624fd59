#include "core/engine/discovery.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <sstream>

#include "core/config/config_file.h"
#include "core/paths/paths.h"
#include "core/pdf/kestrel_client.h"
#include "core/records/json_reader.h"
#include "core/text/utf8.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "libs/platform/folders.h"
#include "libs/platform/net.h"
#include "libs/platform/process.h"

namespace varo::engine {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

std::string read_or_empty(const fs::path& p) {
  try {
    return platform::read_file(p);
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<HandshakeEndpoint> handshake_at(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  try {
    return handshake_parse(platform::read_file(file));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  // Loopback answers here are small; a runaway peer is cut off.
  if (body->size() + size * n > (16u << 20)) return 0;
  body->append(data, size * n);
  return size * n;
}

}  // namespace

std::string LocalEngineKeyRejected::message() const {
  return "kestrel不认这把密钥。在装kestrel的电脑上运行 `kestrel config show`，把 api_key 那一行的密钥填进 "
         "`varo "
         "engine use kestrel --key <密钥>`（这条命令会同时把默认引擎设为本地）。";
}

Error engine_key_rejected_error() {
  return Error::of(LocalEngineError{1, LocalEngineKeyRejected{}.message()});
}

HandshakeEndpoint handshake_parse(const std::string& text) {
  using namespace varo::records;
  HandshakeEndpoint h;
  try {
    const JNode root = json_parse_strict(text);
    json_read_record(
        root, "HandshakeEndpoint",
        {
            {"schema", JPresence::Required, [&](const JNode& n) { h.schema = json_read_u32(n); }},
            {"base_url", JPresence::Required, [&](const JNode& n) { h.base_url = json_read_string(n); }},
            {"api_key", JPresence::Required, [&](const JNode& n) { h.api_key = json_read_string(n); }},
            {"pid", JPresence::Defaulted, [&](const JNode& n) { h.pid = json_read_u32(n); }},
            {"running", JPresence::Defaulted, [&](const JNode& n) { h.running = json_read_bool(n); }},
            {"profile", JPresence::Defaulted, [&](const JNode& n) { h.profile = json_read_string(n); }},
            {"expose_lan", JPresence::Defaulted, [&](const JNode& n) { h.expose_lan = json_read_bool(n); }},
            {"exe", JPresence::Optional,
             [&](const JNode& n) {
               if (n.kind == JNode::Kind::Null)
                 h.exe.reset();
               else
                 h.exe = json_read_string(n);
             }},
        });
  } catch (const JsonReadError& e) {
    throw Error(e.what());
  }
  return h;
}

std::optional<HandshakeEndpoint> handshake_read() {
  fs::path home;
  try {
    home = core_user_home();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return handshake_at(home / ".kestrel" / "endpoint.json");
}

std::optional<HandshakeEndpoint> handshake_fresh() {
  auto h = handshake_read();
  if (!h) return std::nullopt;
  if (h->pid != 0 && !platform::process_alive(static_cast<int>(h->pid))) return std::nullopt;
  return h;
}

std::string engine_url_normalise(const std::string& url) {
  std::string t = trim_ws(url);
  const size_t scheme = t.find("://");
  if (scheme == std::string::npos) return t;
  const size_t host_start = scheme + 3;
  size_t host_end = t.find_first_of(":/?#@", host_start);
  if (host_end == std::string::npos) host_end = t.size();
  if (t.compare(host_start, host_end - host_start, "localhost") != 0) return t;
  return t.substr(0, host_start) + "127.0.0.1" + t.substr(host_end);
}

bool engine_url_same(const std::string& a, const std::string& b) {
  return engine_base(engine_url_normalise(a)) == engine_base(engine_url_normalise(b));
}

std::optional<std::string> trimmed_nonempty(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = trim_ws(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> wsl_key_from(const std::string& osrelease, const std::string& wsl_conf,
                                        const fs::path& fs_root) {
  std::string lower = osrelease;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.find("microsoft") == std::string::npos) return std::nullopt;

  std::string root;
  bool in_automount = false;
  std::istringstream lines(wsl_conf);
  for (std::string line; root.empty() && std::getline(lines, line);) {
    line = trim_ws(line.substr(0, line.find('#')));
    if (!line.empty() && line.front() == '[') {
      in_automount = line == "[automount]";
      continue;
    }
    if (!in_automount) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos || trim_ws(line.substr(0, eq)) != "root") continue;
    std::string value = trim_ws(line.substr(eq + 1));
    if (!value.empty() && value.front() == '"') value.erase(0, 1);
    if (!value.empty() && value.back() == '"') value.pop_back();
    value = trim_ws(value);
    if (value.empty() || value.front() != '/') continue;
    root = engine_base(value) + "/";
  }
  if (root.empty()) root = "/mnt/";

  const fs::path users = fs_root / fs::path(root).relative_path() / "c" / "Users";
  std::vector<std::string> keys;
  std::error_code ec;
  for (fs::directory_iterator it(users, ec), end; !ec && it != end; it.increment(ec)) {
    auto h = handshake_at(it->path() / ".kestrel" / "endpoint.json");
    if (h && !trim_ws(h->api_key).empty()) keys.push_back(trim_ws(h->api_key));
  }
  if (keys.size() != 1) return std::nullopt;
  return keys.front();
}

std::string engine_key_resolve(const LocalEngineConfig& section) {
  if (auto k = wsl_key_from(read_or_empty("/proc/sys/kernel/osrelease"), read_or_empty("/etc/wsl.conf")))
    return *k;
  if (auto k = trimmed_nonempty(platform::get_env("ORAV_LOCAL_ENGINE_KEY"))) return *k;
  if (auto k = trimmed_nonempty(section.engine_key)) return *k;
  return kDefaultEngineKey;
}

std::optional<EngineEndpoint> engine_endpoint_from_config(const LocalEngineConfig& section,
                                                          const std::optional<HandshakeEndpoint>& fresh) {
  if (auto url = trimmed_nonempty(section.engine_url)) {
    EngineEndpoint e;
    e.url = engine_url_normalise(*url);
    e.key = fresh ? fresh->api_key : engine_key_resolve(section);
    return e;
  }
  if (fresh) {
    EngineEndpoint e;
    e.url = engine_url_normalise(fresh->base_url);
    e.key = fresh->api_key;
    return e;
  }
  return std::nullopt;
}

LoopbackReply loopback_get(const std::string& url, const std::map<std::string, std::string>& headers,
                           std::chrono::milliseconds total,
                           std::optional<std::chrono::milliseconds> connect) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  LoopbackReply out;
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    out.failure = "只能访问 http 或 https 地址";
    return out;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.failure = "构造回环探活 client 失败";
    return out;
  }
  curl_slist* list = nullptr;
  for (const auto& [k, v] : headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // Neither configured nor system proxies: these requests stay on this computer.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  if (connect) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect->count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  const CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    out.status = static_cast<int>(status);
  } else {
    out.connect_failed = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST;
    out.failure = curl_easy_strerror(rc);
    out.body.clear();
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return out;
}

bool engine_identity_check(const std::string& address) {
  auto r = loopback_get(engine_base(address) + "/health", {}, 1s);
  if (!r.status || *r.status < 200 || *r.status > 299) return false;
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  auto s = j.find("service");
  return s != j.end() && s->is_string() && s->get<std::string>() == "kestrel";
}

ProbeResult local_engine_probe(const std::string& address, const std::string& key,
                               std::chrono::milliseconds timeout) {
  ProbeResult out;
  auto r =
      loopback_get(engine_base(address) + "/v1/abilities", {{"Authorization", "Bearer " + key}}, timeout);
  if (!r.status) return out;
  if (*r.status == 401) {
    out.rejected = engine_identity_check(address);
    return out;
  }
  if (*r.status < 200 || *r.status > 299) return out;
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return out;
  auto list = j.find("abilities");
  if (list == j.end() || !list->is_array()) return out;
  bool any = false;
  for (const auto& e : *list)
    any = any || (e.is_object() && e.contains("ability") && e["ability"].is_string());
  if (!any) return out;
  out.usable = true;
  auto model_of = [&](const char* name) -> std::optional<std::string> {
    for (const auto& e : *list) {
      if (!e.is_object() || !e.contains("ability") || e["ability"] != name) continue;
      auto a = e.find("available");
      auto m = e.find("model");
      if (a != e.end() && a->is_boolean() && a->get<bool>() && m != e.end() && m->is_string())
        return m->get<std::string>();
      return std::nullopt;
    }
    return std::nullopt;
  };
  out.translate_model = model_of("translate");
  out.chat_model = model_of("chat");
  return out;
}

std::pair<std::optional<EngineEndpoint>, bool> engine_default_probe(const LocalEngineConfig& section) {
  const std::string key = engine_key_resolve(section);
  ProbeResult p = local_engine_probe(kDefaultEngineUrl, key, 3s);
  if (!p.usable) return {std::nullopt, p.rejected};
  EngineEndpoint e;
  e.url = kDefaultEngineUrl;
  e.key = key;
  e.translate_model = p.translate_model;
  e.chat_model = p.chat_model;
  return {e, false};
}

std::optional<EngineEndpoint> engine_endpoint_resolve() {
  LocalEngineConfig section;
  try {
    section = app_config_load().local_engine;
  } catch (const std::exception&) {
  }
  if (auto e = engine_endpoint_from_config(section, handshake_fresh())) return e;
  if (local_engine_url_env() || trimmed_nonempty(section.url)) return std::nullopt;
  auto [endpoint, rejected] = engine_default_probe(section);
  if (endpoint) return endpoint;
  if (rejected) throw engine_key_rejected_error();
  return std::nullopt;
}

bool port_is_free(uint16_t port) { return platform::loopback_port_bindable(port); }

std::string broker_url(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::optional<fs::path> engine_program_find() {
  std::error_code ec;
  if (auto h = handshake_read(); h && h->exe) {
    fs::path exe = *h->exe;
    if (fs::exists(exe, ec) && !fs::is_directory(exe, ec)) return exe;
  }
  if (auto p = platform::find_program("kestrel")) return fs::path(*p);
  try {
    for (const fs::path& candidate :
         {core_user_home() / ".kestrel" / "bin" / "kestrel", core_user_home() / ".local" / "bin" / "kestrel"})
      if (fs::is_regular_file(candidate, ec)) return candidate;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string engine_missing_message() {
  const std::string hint =
      "（连不上本机引擎 http://127.0.0.1:11520。kestrel在另一台电脑上、改过端口或换过密钥的话，运行：varo "
      "engine use "
      "kestrel --url <地址> --key <密钥>）";
  if (!engine_program_find())
    return "未检测到kestrel（kestrel）。请前往https://varo.app/"
           "kestrel下载安装；启动后在设置中开启「允许本机接入」，即可零配置"
           "接入。\n" +
           hint;
  return "未发现本地引擎接入端点。请启动kestrel（`kestrel "
         "serve`），并确认已在设置中开启「允许本机接入」（命令：`kestrel "
         "engine allow on`）。\n" +
         hint;
}

bool model_serves(const LocalModel& m, const std::string& task) {
  if (!m.tasks.empty()) return std::find(m.tasks.begin(), m.tasks.end(), task) != m.tasks.end();
  return m.category == task;
}

std::vector<LocalModel> engine_models_fetch(const std::string& address, const std::string& path,
                                            const std::optional<std::string>& key) {
  std::string base = address;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + path;
  std::map<std::string, std::string> headers;
  const bool keyed = key && !key->empty();
  if (keyed) headers["Authorization"] = "Bearer " + *key;
  const LoopbackReply r = loopback_get(url, headers, 8s, 2s);
  if (!r.status) throw Error(r.failure).with("连接本地引擎（kestrel）失败（" + url + "）");
  if (*r.status == 401 && keyed && engine_identity_check(base)) throw Error::of(LocalEngineKeyRejected{});
  if (*r.status < 200 || *r.status > 299)
    throw Error("本地引擎（kestrel）返回 " + std::to_string(*r.status) + "（模型列表）");
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(r.body);
  } catch (const std::exception& e) {
    throw Error(e.what()).with("解析模型列表失败");
  }
  const nlohmann::json* list = nullptr;
  const auto pointer = "/data/models"_json_pointer;
  if (body.contains(pointer))
    list = &body.at(pointer);
  else if (body.is_object() && body.contains("models"))
    list = &body["models"];
  else if (body.is_object() && body.contains("data"))
    list = &body["data"];
  if (!list || !list->is_array()) throw Error("模型列表格式异常（缺 models / data 数组）");
  std::vector<LocalModel> models;
  for (const auto& item : *list) {
    if (!item.is_object() || !item.contains("id") || !item["id"].is_string())
      throw Error("模型列表某项格式异常（缺 id？）");
    LocalModel m;
    m.id = item["id"].get<std::string>();
    if (item.contains("name") && item["name"].is_string()) m.name = item["name"].get<std::string>();
    if (item.contains("category") && item["category"].is_string())
      m.category = item["category"].get<std::string>();
    if (item.contains("tasks") && item["tasks"].is_array())
      for (const auto& t : item["tasks"])
        if (t.is_string()) m.tasks.push_back(t.get<std::string>());
    models.push_back(std::move(m));
  }
  return models;
}

}  // namespace varo::engine
