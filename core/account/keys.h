// The account's per-device API key (minted, rotated, deleted) and the
// account information.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {
class Clock;
}

namespace varo {

struct MintedKey {
  std::string key;
  std::string id;
  int64_t expires_at = 0;
};

// POST {base}/auth/api-key/create with the given credential header.
MintedKey api_key_mint(const std::string& base, const std::string& header_name,
                       const std::string& header_value, int64_t now_secs);
void api_key_delete(const std::string& base, const std::string& key, const std::string& key_id);
void session_revoke(const std::string& base, const std::string& token);

// Keeps the active profile's credential current: a session token becomes an
// API key; a key in its last 30 days is replaced (at most once a day). Never
// fails the caller.
void account_key_upkeep(const std::string& base, platform::Clock* clock = nullptr);
// The upkeep of ordinary runs; nothing when ORAV_NO_AUTO_UPDATE is set.
void credential_upkeep(const std::string& base);

struct AccountInfo {
  std::string name;
  std::string email;
  std::optional<std::string> period_start;
  uint64_t pdf_pages = 0, audio_minutes = 0, generate_chars = 0;  // used this period
  uint64_t pdf_pages_limit = 0, audio_minutes_limit = 0, generate_chars_limit = 0;
  uint64_t mc_per_point = 0, available_mc = 0, monthly_mc = 0, used_mc = 0, topup_mc = 0;
  bool topup_usable = false;
  // Units one point buys, when the account answer gives them (0 counts as not given).
  std::optional<uint64_t> pages_per_point, minutes_per_point, tokens_per_point;
};
AccountInfo account_info(const std::string& base, const std::string& key);

}  // namespace varo
