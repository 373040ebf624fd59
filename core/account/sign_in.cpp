#include "core/account/sign_in.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/ai/http_post.h"
#include "core/config/config_file.h"
#include "core/error/kinds.h"
#include "core/paths/paths.h"
#include "libs/platform/clock.h"
#include "libs/platform/env.h"

namespace varo {
using nlohmann::json;
using namespace std::chrono;

namespace {

const milliseconds kTimeout = seconds(20);

HttpReply send_or_fail(const std::string& method, const std::string& url,
                       const std::map<std::string, std::string>& headers, const std::string& body) {
  HttpResult r = http_send(method, url, headers, body, kTimeout);
  if (!r.reply) throw Error::of(Transient{r.failure.text}).wrap("连接服务器失败");
  return *r.reply;
}

std::string first_chars(const std::string& s, size_t n) {
  size_t i = 0, chars = 0;
  while (i < s.size() && chars < n) {
    unsigned char c = s[i];
    i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    ++chars;
  }
  return s.substr(0, std::min(i, s.size()));
}

}  // namespace

std::string device_label() {
  std::string label = platform::get_env("HOSTNAME").value_or("");
  auto b = label.find_first_not_of(" \t\r\n");
  auto e = label.find_last_not_of(" \t\r\n");
  label = b == std::string::npos ? "" : label.substr(b, e - b + 1);
  if (label.empty()) label = "varo-cli";
  return first_chars(label, 64);
}

SignedIn device_sign_in(const std::string& base, const std::function<void(const DeviceCode&)>& show_code,
                        platform::Clock* clock_in) {
  platform::Clock& clock = clock_in ? *clock_in : platform::system_clock();
  const std::map<std::string, std::string> json_ct = {{"Content-Type", "application/json"}};
  HttpReply r = send_or_fail("POST", base + "/auth/device/code", json_ct, R"({"client_id":"varo-cli"})");
  if (r.status < 200 || r.status >= 300)
    throw Error(fmt::format("请求授权码失败 (HTTP {}): {}", r.status, first_chars(r.body, 200)));
  DeviceCode code;
  try {
    json j = json::parse(r.body);
    code.device_code = j.at("device_code").get<std::string>();
    code.user_code = j.at("user_code").get<std::string>();
    code.verification_uri = j.at("verification_uri").get<std::string>();
    code.verification_uri_complete = j.value("verification_uri_complete", "");
    code.expires_in = j.value("expires_in", uint64_t{600});
    code.interval = std::max<uint64_t>(1, j.value("interval", uint64_t{5}));
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap("解析授权码响应失败");
  }
  show_code(code);

  std::string session;
  auto deadline = clock.steady_now() + seconds(code.expires_in);
  uint64_t interval = code.interval;
  for (;;) {
    if (clock.steady_now() >= deadline) throw Error("授权码已过期，请重新登录");
    json body = {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                 {"device_code", code.device_code},
                 {"client_id", "varo-cli"}};
    HttpReply t = send_or_fail("POST", base + "/auth/device/token", json_ct, body.dump());
    if (t.status >= 200 && t.status < 300) {
      try {
        session = json::parse(t.body).at("access_token").get<std::string>();
      } catch (const std::exception& e) {
        throw Error(e.what()).wrap("解析登录令牌失败");
      }
      break;
    }
    if (t.status != 400 && t.status != 428)
      throw Error(fmt::format("登录失败 (HTTP {}): {}", t.status, first_chars(t.body, 200)));
    if (t.body.find("slow_down") != std::string::npos) interval += 5;
    clock.sleep_for(seconds(interval));
  }

  std::string label = device_label();
  json mint = {{"name", label}, {"metadata", {{"device", label}}}};
  HttpReply m = send_or_fail("POST", base + "/auth/api-key/create",
                             {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + session}},
                             mint.dump());
  if (m.status < 200 || m.status >= 300)
    throw Error(fmt::format("铸 API key 失败 (HTTP {}): {}", m.status, first_chars(m.body, 200)));
  std::string key, id;
  try {
    json j = json::parse(m.body);
    key = j.at("key").get<std::string>();
    id = j.at("id").get<std::string>();
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap("解析铸 key 响应失败");
  }
  auto undo = [&] {
    http_send("POST", base + "/auth/api-key/delete",
              {{"Content-Type", "application/json"}, {"x-api-key", key}}, json{{"keyId", id}}.dump(),
              kTimeout);
    http_send("POST", base + "/auth/revoke-session",
              {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + session}},
              json{{"token", session}}.dump(), seconds(5));
  };
  SignedIn out;
  out.key_id = id;
  try {
    HttpReply me = send_or_fail("GET", base + "/v1/me", {{"x-api-key", key}}, "");
    if (me.status < 200 || me.status >= 300)
      throw Error(fmt::format("读取账号信息失败 (HTTP {})", me.status));
    json j = json::parse(me.body);
    out.email = j.at("data").value("email", "");
    out.name = j.at("data").value("name", "");
    int64_t now = duration_cast<seconds>(clock.now().time_since_epoch()).count();
    config_update(active_profile_name(), [&](AppConfig& c) {
      c.auth.access_token = key;
      c.auth.key_id = id;
      c.auth.expires_at = now + 7'776'000;
      c.auth.last_rotated_at = now;
    });
  } catch (...) {
    undo();
    throw;
  }
  // Only the key stays valid.
  http_send("POST", base + "/auth/revoke-session",
            {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + session}},
            json{{"token", session}}.dump(), seconds(5));
  return out;
}

}  // namespace varo
