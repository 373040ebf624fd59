/*
 * Moves the active sign-in from one profile to another and settles which library the target gets.
 * A switch either uses the library the target has, gives it a new numbered folder, or leaves an
 * offer of vault001 in the default profile's configuration. An offer is answered later by a claim,
 * which checks the library again, or by a decline. Switch, claim and decline hold the
 * active-profile lock throughout and take the default profile's configuration lock inside it for
 * shorter steps.
 */
#include "core/account/profile_switch.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <set>

#include "core/config/config_file.h"
#include "core/error/error.h"
#include "core/error/work_kinds.h"
#include "core/paths/paths.h"

namespace varo {

namespace fs = std::filesystem;

// Does nothing for a profile that already records a library, so it can be called again. The
// default profile is refused.
void profile_library_assign(const std::string& profile) {
  if (profile == "default" || profile.empty()) throw Error(fmt::format("profile 名不合法：{}", profile));
  const AppConfig own = app_config_load_from(profile);
  if (own.account.vault || own.account.vault_dir) return;
  std::string name;
  // Whether an offer is waiting decides the folder. A claim therefore calls this while the offer
  // stands, and a decline clears the offer first.
  if (auto waiting = legacy_vault_pending(profile)) {
    name = "vault001";
  } else {
    // Names recorded by other profiles are reserved even when their folder is not on disk at the
    // moment.
    std::set<std::string> used;
    for (const auto& other : profile_names()) {
      if (other == profile) continue;
      try {
        if (auto v = vault_name_of(other, app_config_load_from(other))) used.insert(*v);
      } catch (const Error&) {
        spdlog::warn("分配库时跳过读不了的 profile");
      }
    }
    const fs::path parent = library_parent_dir();
    for (int n = 1; n <= 999 && name.empty(); ++n) {
      // Numbers are padded to three digits, so 1 gives vault001 and 12 gives vault012. A candidate
      // whose existence cannot be determined is passed over like one that exists.
      const std::string candidate = fmt::format("vault{:03}", n);
      std::error_code ec;
      if (!used.count(candidate) && !fs::exists(parent / candidate, ec) && !ec) name = candidate;
    }
    if (name.empty()) throw Error(fmt::format("{} 下的库编号已用满（{} 个）", parent.string(), 999));
    std::error_code ec;
    // The folder is made before its name is recorded, so a failure here leaves the profile without
    // a library instead of naming one that is not there.
    fs::create_directories(parent / name, ec);
    if (ec) throw Error(ec.message()).wrap(fmt::format("创建库目录 {}/{} 失败", parent.string(), name));
  }
  config_update(profile, [&](AppConfig& c) {
    // The configuration was first read before the search; testing again keeps a library recorded
    // in the meantime.
    if (!c.account.vault && !c.account.vault_dir) c.account.vault = name;
  });
}

SwitchOutcome profile_switch(const std::string& target, const LegacySnapshot& snapshot) {
  auto lock = active_profile_lock();
  const std::string active = active_profile_name();
  if (active == target) {
    const AppConfig a = app_config_load_from(active);
    // Switching to the signed-in active profile is an error, except for a default profile that
    // still offers the old library.
    if (a.auth.access_token && !(active == "default" && default_offers_legacy(active, a)))
      throw Error::of(AlreadyLoggedIn{});
  }
  SwitchOutcome outcome;
  bool made_offer = false;
  std::optional<std::string> remembered_vault;
  const AppConfig t = app_config_load_from(target);
  if (!t.account.vault) {
    std::optional<LegacySnapshot> offer;
    {
      // Held from reading the default configuration to writing it, so the decision to offer and
      // the record of it belong together.
      auto dlock = config_lock("default");
      AppConfig d = app_config_load_from("default");
      if (!d.account.legacy_pending) {
        if (default_offers_legacy("default", d) && !d.account.vault_dir && target != "default") {
          // With no offer pending, default_offers_legacy is true only when no vault is recorded,
          // so the value remembered here is empty and undoing the offer clears the vault again.
          remembered_vault = d.account.vault;
          d.account.vault = "vault001";
          d.account.legacy_pending = LegacyPending{target, snapshot.docs, snapshot.modified};
          offer = snapshot;
          made_offer = true;
        }
      } else if (d.account.legacy_pending->profile == target) {
        offer = legacy_pending_take(*d.account.legacy_pending);
      }
      config_write_locked("default", d);
    }
    if (offer) {
      // The target becomes active below without a library of its own; it gets one when the offer
      // is claimed or declined.
      outcome = *offer;
    } else {
      profile_library_assign(target);
      outcome = profile_library_required(target);
    }
  } else {
    outcome = profile_library_required(target);
  }
  try {
    active_profile_set(target);
  } catch (const Error&) {
    if (made_offer) {
      try {
        auto dlock = config_lock("default");
        AppConfig d = app_config_load_from("default");
        // The lock was released after the offer was written, so the offer is withdrawn only if it
        // still names this target.
        if (d.account.legacy_pending && d.account.legacy_pending->profile == target) {
          d.account.legacy_pending.reset();
          d.account.vault = remembered_vault;
        }
        try {
          config_write_locked("default", d);
        } catch (const Error& w) {
          spdlog::warn("登录没切过去，撤回 default 里等 {} 确认的记录失败：{}", target, w.alternate());
        }
      } catch (const Error&) {
      }
    }
    // Rethrows the failure to switch. Errors from undoing the offer are caught above, so they do
    // not replace it.
    throw;
  }
  return outcome;
}

namespace {

// Withdraws the offer made to `profile` and gives it a library of its own.
fs::path legacy_decline_locked(const std::string& profile) {
  {
    auto dlock = config_lock("default");
    AppConfig d = app_config_load_from("default");
    if (d.account.legacy_pending && d.account.legacy_pending->profile == profile) {
      d.account.legacy_pending.reset();
      config_write_locked("default", d);
    }
  }
  profile_library_assign(profile);
  return profile_library_required(profile);
}

}  // namespace

fs::path legacy_vault_claim() {
  auto lock = active_profile_lock();
  const std::string profile = active_profile_name();
  const auto pending = legacy_vault_pending(profile);
  if (!pending) throw Error::of(NoPendingLegacyVault{});
  std::optional<std::string> why;
  // Time has passed since the offer, so the whole check runs again and its snapshot must equal the
  // offered one.
  const auto check = legacy_library_check();
  if (const auto* refused = std::get_if<LegacyRefusal>(&check))
    why = refused->text;
  else if (std::get<LegacySnapshot>(check) != legacy_pending_take(*pending))
    why = "库里的素材在问过之后有了变化";
  if (why) {
    spdlog::warn("认领时重判没过，老库不交回：{}", *why);
    // The profile gets a library of its own before the error is thrown, so it can still work after
    // a failed claim.
    legacy_decline_locked(profile);
    throw Error::of(LegacyVaultChanged{});
  }
  // The profile takes the library (the offer still names it), then the
  // default profile records whose it is and stops offering it.
  profile_library_assign(profile);
  {
    auto dlock = config_lock("default");
    AppConfig d = app_config_load_from("default");
    d.account.legacy_pending.reset();
    d.account.legacy_owner = profile;
    // The library went with the account: the default profile keeps no
    // sign-in of it.
    d.auth = AuthConfig{};
    config_write_locked("default", d);
  }
  return profile_library_required(profile);
}

fs::path legacy_vault_decline() {
  auto lock = active_profile_lock();
  const std::string profile = active_profile_name();
  if (!legacy_vault_pending(profile)) throw Error::of(NoPendingLegacyVault{});
  return legacy_decline_locked(profile);
}

}  // namespace varo
