// Which engine does one AI ability of a run: the local engine (at a local
// address) or the metered cloud. Combines the command line's explicit
// choice, the answers given to the engine question in this process, the
// environment, the address this process found for itself and the
// `[local_engine]` section of the configuration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/app_config.h"

namespace varo::engine {

// The group of work an ability belongs to; each group has its own engine mode.
enum class Target : uint8_t { Scans = 0, Recordings = 1, Generation = 2 };
// The run's choice: the `--engine` option, or an answer to the engine question.
enum class Choice : uint8_t { None = 0, Local = 1, Cloud = 2 };
// A group's configured mode.
enum class EngineMode : uint8_t { Local = 0, Cloud = 1, Ask = 2, PreferLocal = 3 };

// "扫描件与图片", "录音", "AI 生成".
const char* target_name(Target t);
// `ocr` → scans and images, `asr` → recordings, everything else → generation.
Target ability_target_group(std::string_view ability);
// The ability's name in every message ("图片 / 文档识别", "翻译", ...; an
// unknown id is shown as it is).
std::string ability_label(std::string_view ability);
// The ability's key in the local engine's ability matrix.
std::string ability_matrix_key(std::string_view ability);

// The group set to "ask" has no answer yet: the caller asks the user.
// Stable code `engine_choice_required`.
struct EngineChoiceRequired {
  Target target = Target::Scans;
  std::string message() const;
  const char* code() const { return "engine_choice_required"; }
};

// The explicit choice when given, else this process's answer for the group.
Choice engine_choice_for(Target t, Choice explicit_choice);
// Records the user's answer to the engine question for a group (replaces an
// earlier answer of the same group).
void engine_answer_record(Target t, Choice c);
std::optional<Choice> engine_answer_for(Target t);
// Forgets every answer (tests only).
void engine_answers_clear();

// The configured mode of a group; throws the invalid-value error.
EngineMode engine_mode_parse(const LocalEngineConfig& section, Target t);
// True for `local`, or `ask` answered local (or, unanswered, a local-only
// active library); false otherwise, parse failures included.
bool engine_mode_is_local(const LocalEngineConfig& section, Target t);

// The address of a local engine this process found or started itself, set
// once for the life of the process.
struct ProcessEngine {
  std::string url;
  bool on_this_computer = false;
};
void local_engine_process_url_set(const std::string& url, bool on_this_computer);
std::optional<ProcessEngine> local_engine_process_url();
// Forgets the address (tests only).
void local_engine_process_url_reset();

// The local engine address under a choice, none for the cloud; throws for a
// forced local choice without any address, a `local` mode without one, an
// invalid mode, an unreadable configuration, and `ask` without an answer.
std::optional<std::string> engine_mode_from_config(Target t, Choice c);
// Explicit choice none, no `ORAV_LOCAL_ENGINE_URL`, and the group's mode is
// prefer-local; any failure on the way gives false.
bool prefers_local(Target t, Choice explicit_choice);
// engine_mode_from_config, then the library policy check of a local address
// (the refusal is thrown).
std::optional<std::string> engine_url_for_ability(Target t, Choice c,
                                                  const std::vector<std::filesystem::path>& inputs = {});

}  // namespace varo::engine
