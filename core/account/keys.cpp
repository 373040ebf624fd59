/*
 * Makes the account service's HTTP calls and keeps the stored credential fresh.
 * `credential_upkeep` leads to `account_key_upkeep`, which mints a key, writes it to the profile's
 * configuration and then retires the old credential. That order matters: were the old one retired
 * first, a failed write would leave the profile with a dead credential. `account_info` stands
 * apart and merges two GET answers into one struct.
 */
#include "core/account/keys.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/account/sign_in.h"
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
const milliseconds kRequest = seconds(20);

int64_t now_of(platform::Clock& clock) {
  return duration_cast<seconds>(clock.now().time_since_epoch()).count();
}
}  // namespace

// The caller names the header because the two credentials travel differently: a session token as
// `Authorization: Bearer`, an API key as `x-api-key`.
MintedKey api_key_mint(const std::string& base, const std::string& header_name,
                       const std::string& header_value, int64_t now_secs) {
  std::string label = device_label();
  json body = {{"name", label}, {"metadata", {{"device", label}}}};
  HttpResult r =
      http_send("POST", base + "/auth/api-key/create",
                {{"Content-Type", "application/json"}, {header_name, header_value}}, body.dump(), kRequest);
  // No reply at all is marked `Transient`; a reply with a status outside 2xx is a plain error
  // quoting the start of its body.
  if (!r.reply) throw Error::of(Transient{r.failure.text}).wrap("连接服务器失败");
  if (r.reply->status < 200 || r.reply->status >= 300)
    throw Error(
        fmt::format("铸 API key 失败 (HTTP {}): {}", r.reply->status, utf8_prefix(r.reply->body, 200)));
  try {
    json j = json::parse(r.reply->body);
    // The expiry is reckoned here from the caller's clock, not read from the reply: 7,776,000 s is
    // 90 days.
    return {j.at("key").get<std::string>(), j.at("id").get<std::string>(), now_secs + 7'776'000};
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap("解析铸 key 响应失败");
  }
}

// The outcome is dropped, so a caller cannot tell from the return whether the key is gone.
void api_key_delete(const std::string& base, const std::string& key, const std::string& key_id) {
  http_send("POST", base + "/auth/api-key/delete", {{"Content-Type", "application/json"}, {"x-api-key", key}},
            json{{"keyId", key_id}}.dump(), kRequest);
}

// Waits 5 s at most, less than the other calls here, and ignores the result.
void session_revoke(const std::string& base, const std::string& token) {
  http_send("POST", base + "/auth/revoke-session",
            {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
            json{{"token", token}}.dump(), seconds(5));
}

void account_key_upkeep(const std::string& base, platform::Clock* clock_in) {
  platform::Clock& clock = clock_in ? *clock_in : platform::system_clock();
  try {
    std::string profile = active_profile_name();
    AppConfig c = app_config_load_from(profile);
    if (!c.auth.access_token) return;
    int64_t now = now_of(clock);
    // A token without a key id is a session token still to be exchanged.
    if (!c.auth.key_id) {
      auto guard = config_lock(profile);
      // Read again under the lock: another run may have made the exchange since the first read,
      // and a second key would then be minted for nothing.
      c = app_config_load_from(profile);
      if (c.auth.key_id || !c.auth.access_token) return;
      std::string session = *c.auth.access_token;
      MintedKey k = api_key_mint(base, "Authorization", "Bearer " + session, now);
      try {
        c.auth = {k.key, k.id, k.expires_at, now};
        config_write_locked(profile, c);
      } catch (const Error&) {
        // The new key could not be stored, so it is deleted again; the session stays unrevoked and
        // remains the stored credential.
        api_key_delete(base, k.key, k.id);
        return;
      }
      session_revoke(base, session);
      return;
    }
    // A key minted at day 0 expires at day 90 and falls due from day 60. One with 29 days left
    // that was replaced 2 hours ago waits until a full day has passed. Without a recorded expiry a
    // key is not replaced.
    auto due = [&](const AppConfig& cfg) {
      if (!cfg.auth.expires_at || !cfg.auth.access_token || !cfg.auth.key_id) return false;
      if (now < *cfg.auth.expires_at - 2'592'000) return false;
      return !cfg.auth.last_rotated_at || now - *cfg.auth.last_rotated_at >= 86'400;
    };
    if (!due(c)) return;
    auto guard = config_lock(profile);
    c = app_config_load_from(profile);
    // The same check again under the lock, since another run may just have replaced the key.
    if (!due(c)) return;
    // Copied before `c.auth` is overwritten: the old key authorises both the minting and, at the
    // end, its own deletion.
    std::string old_key = *c.auth.access_token, old_id = *c.auth.key_id;
    MintedKey k = api_key_mint(base, "x-api-key", old_key, now);
    c.auth = {k.key, k.id, k.expires_at, now};
    config_write_locked(profile, c);
    api_key_delete(base, old_key, old_id);
  } catch (const Error&) {
    // The stored credential stays as it was; the next run tries again.
  }
}

void credential_upkeep(const std::string& base) {
  // A variable set to the empty string counts as not set.
  if (auto v = platform::get_env("ORAV_NO_AUTO_UPDATE"); v && !v->empty()) return;
  account_key_upkeep(base);
}

AccountInfo account_info(const std::string& base, const std::string& key) {
  auto get = [&](const char* path) {
    HttpResult r = http_send("GET", base + path, {{"x-api-key", key}}, "", seconds(15));
    if (!r.reply) throw Error::of(Transient{r.failure.text}).wrap("连接服务器失败");
    // Kept apart from other failures so that callers can recognise a rejected credential.
    if (r.reply->status == 401) throw Error::of(CredentialRejected{});
    if (r.reply->status < 200 || r.reply->status >= 300)
      throw Error(fmt::format("账号服务暂时出了问题（HTTP {}），请稍后再试", r.reply->status));
    // Parses without exceptions; malformed text and valid JSON that is not an object give the same
    // error.
    json j = json::parse(r.reply->body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw Error("解析账号信息失败");
    return j;
  };
  json me = get("/v1/me");
  json quota = get("/v1/quota");
  AccountInfo info;
  try {
    const json& d = me.at("data");
    // `contains` comes first because `[]` on a const object requires the key to exist. A missing
    // or non-string name gets a placeholder.
    info.name = d.contains("name") && d["name"].is_string() ? d["name"].get<std::string>() : "用户";
    info.email = d.value("email", "");
    if (quota.contains("periodStart") && quota["periodStart"].is_string())
      info.period_start = quota["periodStart"].get<std::string>();
    // The usage counters are required: a missing one throws and the whole answer is refused.
    // Limits are optional and stay 0 when absent.
    const json& u = quota.at("usage");
    info.pdf_pages = u.at("pdfPages").get<uint64_t>();
    info.audio_minutes = u.at("audioMinutes").get<uint64_t>();
    info.generate_chars = u.at("generateChars").get<uint64_t>();
    if (auto l = quota.find("limits"); l != quota.end() && l->is_object()) {
      info.pdf_pages_limit = l->value("pdfPages", uint64_t{0});
      info.audio_minutes_limit = l->value("audioMinutes", uint64_t{0});
      info.generate_chars_limit = l->value("generateChars", uint64_t{0});
    }
    const json& p = quota.at("points");
    info.mc_per_point = p.at("mcPerPoint").get<uint64_t>();
    info.available_mc = p.at("availableMc").get<uint64_t>();
    info.monthly_mc = p.at("monthlyMc").get<uint64_t>();
    info.used_mc = p.at("usedMc").get<uint64_t>();
    info.topup_mc = p.at("topupMc").get<uint64_t>();
    info.topup_usable = p.at("topupUsable").get<bool>();
    if (auto r = p.find("rates"); r != p.end() && r->is_object()) {
      // A missing, zero, negative or fractional rate comes back as none, so users of the value
      // need not guard against dividing by 0.
      auto rate = [&](const char* name) -> std::optional<uint64_t> {
        auto v = r->find(name);
        if (v == r->end() || !v->is_number_unsigned() || v->get<uint64_t>() == 0) return std::nullopt;
        return v->get<uint64_t>();
      };
      info.pages_per_point = rate("pagesPerPoint");
      info.minutes_per_point = rate("minutesPerPoint");
      info.tokens_per_point = rate("tokensPerPoint");
    }
  } catch (const json::exception&) {
    throw Error("解析账号信息失败");
  }
  return info;
}

}  // namespace varo
