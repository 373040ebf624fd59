// `varo engine`: where AI work runs (the local engine `kestrel` or the
// metered cloud), per kind of work — status, checks, start, the engine's
// models, the choice itself and the clean-up of left-behind brokers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/config/app_config.h"

namespace varo::cli {

// The `--for` of `engine use`: scans and images, recordings, AI generation,
// or none (the default engine).
enum class EngineUseTarget : uint8_t { Scan = 0, Audio = 1, Ai = 2, Default = 3 };

// Applies a stored word ("local", "cloud", "ask", "prefer-local") to the
// section for the target; throws for ask or prefer-local with `--for ai`.
void engine_use_apply(LocalEngineConfig& section, EngineUseTarget target, const std::string& word);

// Checks and normalises `--key`: none clears the stored key; throws for a
// key with blanks or characters outside printable ASCII.
std::optional<std::string> engine_key_checked(const std::string& raw);

// What `engine reset` found, port by port.
struct ResetTally {
  uint32_t exited = 0;            // brokers that ended on their own
  std::vector<uint16_t> stuck;    // brokers that could not be stopped
  std::vector<uint16_t> foreign;  // ports held by other programs
  uint32_t stopped = 0;
};
std::string engine_reset_report(const ResetTally& t);

void engine_install();

}  // namespace varo::cli
