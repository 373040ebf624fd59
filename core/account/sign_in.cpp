/*
 * Signs this computer in with a device code: it requests a code, shows it, polls until the user
 * has approved, and trades the session token for an API key. The new key is then used to read the
 * account, choose_profile may pick the profile, and the key is written to that profile's
 * configuration. The session is revoked at the end on success and on failure alike once the key
 * exists, and a failure after minting also deletes the key.
 */
#include "core/account/sign_in.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/account/keys.h"
#include "core/ai/http_post.h"
#include "core/config/config_file.h"
#include "core/error/kinds.h"
#include "core/paths/paths.h"
#include "core/text/utf8.h"
#include "libs/platform/clock.h"
#include "libs/platform/env.h"

namespace varo {
using nlohmann::json;
using namespace std::chrono;

namespace {

// The limit holds for one request, not for the whole sign-in, which lasts as long as the device
// code.
const milliseconds kTimeout = seconds(20);

// Throws only when no reply arrived. A reply with an error status is returned as it is, so each
// caller has to check the status itself.
HttpReply send_or_fail(const std::string& method, const std::string& url,
                       const std::map<std::string, std::string>& headers, const std::string& body) {
  HttpResult r = http_send(method, url, headers, body, kTimeout);
  if (!r.reply) throw Error::of(Transient{r.failure.text}).wrap("连接服务器失败");
  return *r.reply;
}

}  // namespace

std::string device_label() {
  // Trimming comes first, so a host name of blanks counts as missing and gets the fallback label.
  std::string label = trim_ws(platform::get_env("HOSTNAME").value_or(""));
  if (label.empty()) label = "varo-cli";
  return utf8_prefix(label, 64);
}

SignedIn device_sign_in(const std::string& base, const std::function<void(const DeviceCode&)>& show_code,
                        platform::Clock* clock_in,
                        const std::function<std::string(const SignedIn&)>& choose_profile) {
  platform::Clock& clock = clock_in ? *clock_in : platform::system_clock();
  const std::map<std::string, std::string> json_ct = {{"Content-Type", "application/json"}};
  HttpReply r = send_or_fail("POST", base + "/auth/device/code", json_ct, R"({"client_id":"varo-cli"})");
  if (r.status < 200 || r.status >= 300)
    throw Error(fmt::format("请求授权码失败 (HTTP {}): {}", r.status, utf8_prefix(r.body, 200)));
  DeviceCode code;
  try {
    json j = json::parse(r.body);
    code.device_code = j.at("device_code").get<std::string>();
    code.user_code = j.at("user_code").get<std::string>();
    code.verification_uri = j.at("verification_uri").get<std::string>();
    code.verification_uri_complete = j.value("verification_uri_complete", "");
    code.expires_in = j.value("expires_in", uint64_t{600});
    // The lower bound of 1 keeps a server answer of 0 from turning the polling loop into one
    // without pauses.
    code.interval = std::max<uint64_t>(1, j.value("interval", uint64_t{5}));
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap("解析授权码响应失败");
  }
  show_code(code);

  std::string session;
  // The steady clock keeps a change of the wall clock from moving the deadline. With 600 s and an
  // interval of 5 s, and instant replies, polls go out at 0, 5, ... 595 s and the check at 600 s
  // throws.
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
    // Only 400 and 428 keep the loop polling. Any other status outside 2xx ends the sign-in at
    // once, as does a request without a reply.
    if (t.status != 400 && t.status != 428)
      throw Error(fmt::format("登录失败 (HTTP {}): {}", t.status, utf8_prefix(t.body, 200)));
    // The slower pace lasts for the rest of the loop: two such replies turn 5 s into 15 s.
    if (t.body.find("slow_down") != std::string::npos) interval += 5;
    clock.sleep_for(seconds(interval));
  }

  int64_t now = duration_cast<seconds>(clock.now().time_since_epoch()).count();
  MintedKey minted = api_key_mint(base, "Authorization", "Bearer " + session, now);
  const std::string& key = minted.key;
  const std::string& id = minted.id;
  auto undo = [&] {
    api_key_delete(base, key, id);
    session_revoke(base, session);
  };
  SignedIn out;
  out.key_id = id;
  try {
    // This request authenticates with the new key, so a key the service does not accept fails
    // here, before it is stored.
    HttpReply me = send_or_fail("GET", base + "/v1/me", {{"x-api-key", key}}, "");
    if (me.status < 200 || me.status >= 300)
      throw Error(fmt::format("读取账号信息失败 (HTTP {})", me.status));
    json j = json::parse(me.body);
    out.email = j.at("data").value("email", "");
    out.name = j.at("data").value("name", "");
    const std::string profile = choose_profile ? choose_profile(out) : active_profile_name();
    // The profile is chosen before this call, so a throwing choose_profile leaves the
    // configuration untouched. The four fields belong to one key and are written in one update.
    config_update(profile, [&](AppConfig& c) {
      c.auth.access_token = key;
      c.auth.key_id = id;
      c.auth.expires_at = minted.expires_at;
      c.auth.last_rotated_at = now;
    });
  } catch (...) {
    undo();
    throw;
  }
  // Only the key stays valid.
  session_revoke(base, session);
  return out;
}

}  // namespace varo
