// The hidden `doctor` command: the things in the user's own site rules that
// need fixing by hand. Reads only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/web/user_siterules.h"

namespace varo::cli {

// The issues found, in report order, each a JSON object with its `kind`.
nlohmann::json doctor_issues(const std::optional<siterules::MoveReport>& move,
                             const std::optional<std::filesystem::path>& user_dir);
// The human report of those issues.
std::string doctor_text(const nlohmann::json& issues);

void doctor_install();

}  // namespace varo::cli
