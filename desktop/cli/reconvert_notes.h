// The short notes shown after a reconversion, worded from the members of
// each material's result (or of an estimate's warning line).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varo_desktop::cli {

// Where lines the user does not need go; the desktop's standard error by
// default.
using DiagnosticSink = std::function<void(const std::string&)>;

// The note of a result saved beside the old body, or "".
std::string reconvert_note_message(const nlohmann::json& result, const DiagnosticSink& diag = {});
bool answer_has_reason(const nlohmann::json& result);
// Why a material was not reconverted; `free_member` names varo's own text
// ("error" in a result, "message" in a warning line).
std::string reconvert_error_message(const nlohmann::json& result, const std::string& free_member,
                                    const DiagnosticSink& diag = {});
// The item note, then the leftover note, each when present.
std::vector<std::string> reconvert_extra_notes(const nlohmann::json& result);

struct PartlyReplaced {
  std::string text;
  std::optional<std::filesystem::path> leftover;
};
std::optional<PartlyReplaced> partly_replaced_read(const nlohmann::json& result);

}  // namespace varo_desktop::cli
