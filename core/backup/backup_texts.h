// Short Chinese forms of times and storage figures for the backup commands,
// in the computer's local time zone, and the human lines of the status.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace varo {

// "12月19日 08:05"; empty outside the years -9999..9999.
std::string time_label(int64_t ms);
// "2026年12月19日".
std::string date_label(int64_t seconds);
// An RFC 3339 text as `date_label`; the text itself when it does not parse.
std::string date_label_from_text(const std::string& text);
std::optional<int64_t> rfc3339_ms(const std::string& text);
// "已用 1.2 GB / 共 5 GB", with " · 新内容暂停备份" once the quota is reached.
std::string usage_line(uint64_t used, uint64_t quota);

// The human lines of `backup status` from its JSON answer; `now_ms` decides
// whether a running record is fresh. Throws when the byte counts are missing.
std::vector<std::string> status_human_lines(const nlohmann::json& answer, int64_t now_ms);

}  // namespace varo
