// The answers about AI engines, a library's processing policy and the
// account's points: the engine settings, an engine check, the local
// engine's start, the policy read back, and the points summary that the
// cost checks use. Readers throw ReadError with the text the user sees.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varo_desktop::records {

enum class EngineChoice : uint8_t { Cloud, Local, Ask, PreferLocal };
enum class EngineState : uint8_t { Connected, Disconnected, Stopped, Absent };
enum class Known : uint8_t { No, Yes, Unknown };

struct EngineStatus {
  EngineChoice default_choice = EngineChoice::Cloud;  // Cloud or Local only
  EngineChoice recognize = EngineChoice::Cloud, transcribe = EngineChoice::Cloud;
  bool local_found = false;
  Known local_installed = Known::Unknown;
  std::optional<std::string> config_error;  // only when not blank
};

struct EngineStart {
  EngineState state = EngineState::Absent;
  std::optional<std::string> warning;
};

enum class Processing : uint8_t { AllowCloud, LocalOnly };
struct ProcessingPolicy {
  Processing processing = Processing::AllowCloud;
  std::optional<std::string> problem;
};

// "cloud", "kestrel", "ask", "prefer-local"; the last two only when allowed.
EngineChoice engine_choice_parse(std::string_view word, bool all_allowed);
const char* engine_choice_word(EngineChoice c);
EngineStatus engine_status_read(const nlohmann::json& answer);
// The answer of a check of the local engine (`local`) or of the cloud.
EngineState engine_check_read(const nlohmann::json& answer, bool local);
EngineStart engine_start_read(const nlohmann::json& answer);
ProcessingPolicy policy_answer_read(const nlohmann::json& answer);
// A change read back as another policy than the one asked fails.
void policy_change_check(const ProcessingPolicy& read_back, Processing asked);
const char* processing_set_word(Processing p);  // "allow-cloud", "local-only"

// The answer of `engine use`: that varo recorded `choice` (0 cloud,
// 1 kestrel, 2 ask, 3 prefer-local) for `kind` (0 scan, 1 audio, 2 ai,
// 255 all three at once). Gives its warning when it has one that is not
// blank; a choice recorded otherwise than asked throws.
std::optional<std::string> engine_use_answer_read(const nlohmann::json& answer, uint8_t kind, uint8_t choice);

struct PointsSummary {
  enum class Kind : uint8_t { NoBalance, Unpriced, Priced };
  Kind kind = Kind::NoBalance;
  uint64_t available = 0, usable = 0, pages_per_point = 0, minutes_per_point = 0;
};
// Never fails: a missing quota is no balance, a defective points section
// unpriced.
PointsSummary points_from_status(const nlohmann::json& answer);

}  // namespace varo_desktop::records
