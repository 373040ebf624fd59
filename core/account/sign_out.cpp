/*
 * Signs the active profile out and tests whether the cloud still accepts its token. Signing out
 * first records the legacy library's owner if needed, then deletes the cloud key, clears the local
 * credential, and may fall back to the default profile. The stale check ends in that same sign-out
 * unless the legacy library is still on offer. Network requests run outside the configuration
 * locks, so the configuration is read again after each lock is taken.
 */
#include "core/account/sign_out.h"

#include <spdlog/spdlog.h>

#include "core/account/keys.h"
#include "core/config/config_file.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/error/work_kinds.h"
#include "core/paths/paths.h"

namespace varo {

void auth_sign_out(const std::string& base) {
  // The name is read once, so a profile switch during the requests cannot redirect the sign-out.
  const std::string profile = active_profile_name();
  const AppConfig cfg = app_config_load_from(profile);

  // The legacy library's owner must be known before its sign-in goes.
  if (default_offers_legacy(profile, cfg)) {
    AccountInfo who;
    try {
      who = account_info(base, *cfg.auth.access_token);
    } catch (const Error& e) {
      if (e.find<CredentialRejected>()) throw Error::of(LegacyOwnerUnknown{});
      throw Error("连不上服务器，请联网后再退出登录。");
    }
    const std::string name = who.name.empty() ? who.email : who.name;
    if (name.empty()) throw Error("连不上服务器，请联网后再退出登录。");
    auto lock = config_lock("default");
    AppConfig d = app_config_load_from("default");
    // The profile may have changed during the request, so an owner recorded meanwhile is kept.
    if (d.auth.access_token && !d.account.legacy_owner) {
      d.account.legacy_owner = account_slug(name);
      config_write_locked("default", d);
    }
  }

  std::optional<std::string> deleted;
  if (cfg.auth.access_token && cfg.auth.key_id) {
    try {
      api_key_delete(base, *cfg.auth.access_token, *cfg.auth.key_id);
    } catch (const Error& e) {
      spdlog::info("退出登录时没删掉云端的密钥：{}", e.alternate());
    }
    // Set even when the deletion failed, so the same key is not tried again below.
    deleted = cfg.auth.key_id;
  }

  AuthConfig fresh;
  {
    auto lock = config_lock(profile);
    AppConfig c = app_config_load_from(profile);
    // Copied before the reset: if k1 was rotated to k2 since the first read, this holds k2, which
    // is then deleted as well.
    fresh = c.auth;
    c.auth.access_token.reset();
    c.auth.key_id.reset();
    c.auth.expires_at.reset();
    c.auth.last_rotated_at.reset();
    config_write_locked(profile, c);
  }
  // A key rotated meanwhile goes too.
  if (fresh.key_id && fresh.key_id != deleted && fresh.access_token) {
    try {
      api_key_delete(base, *fresh.access_token, *fresh.key_id);
    } catch (const Error&) {
    }
  }

  auto lock = active_profile_lock();
  if (profile != "default" && active_profile_name() == profile) {
    if (!app_config_load_from("default").auth.access_token) active_profile_set("default");
  }
}

// Any failure other than a rejected credential, such as a lost connection, counts as still valid.
StaleOutcome auth_stale_check(const std::string& base) {
  const std::string profile = active_profile_name();
  const AppConfig cfg = app_config_load_from(profile);
  if (!cfg.auth.access_token) return StillValid{};
  try {
    account_info(base, *cfg.auth.access_token);
    return StillValid{};
  } catch (const Error& e) {
    if (!e.find<CredentialRejected>()) return StillValid{};
  }
  if (!default_offers_legacy(profile, cfg)) {
    auth_sign_out(base);
    return SignedOutStale{};
  }
  // A rejected token cannot name the owner, so the credential stays in place and the snapshot is
  // returned instead.
  if (cfg.account.legacy_pending) return legacy_pending_take(*cfg.account.legacy_pending);
  auto check = legacy_library_check();
  if (auto* refusal = std::get_if<LegacyRefusal>(&check)) {
    spdlog::info("老账号的库认不出主人，登录照旧挡着：{}", refusal->text);
    throw Error::of(LegacyOwnerUnknown{});
  }
  return std::get<LegacySnapshot>(check);
}

}  // namespace varo
