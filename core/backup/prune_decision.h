// Whether a prune is due and worth it: the automatic gate over the cloud's
// backup state and the tried marker, the size threshold, the engine's plan
// figures, and the outcome a prune prints.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace varo {

struct PruneOutcome {
  std::string result;
  std::optional<std::string> reason;
  std::map<std::string, uint64_t> bytes;  // reclaimable_bytes, repack_bytes, ...
  std::string text;
};

// The JSON object of an outcome (members in byte order of their names);
// `printed` adds "type": "result".
std::string prune_outcome_json(const PruneOutcome& o, bool printed);

PruneOutcome prune_not_due(const std::string& reason);

// Worth pruning: at least 50,000,000 bytes, or at least a twentieth of the
// used storage when that is known.
bool prune_worth(uint64_t reclaimable, uint64_t used);

// The cloud's used_bytes; 0 when missing or not an unsigned integer.
uint64_t used_bytes_of(const nlohmann::json& state);

inline const char* kPruneTriedName = "backup-prune-tried";

// None when an automatic prune is due; else the outcome that says why not.
std::optional<PruneOutcome> prune_auto_gate(const std::filesystem::path& marker_folder,
                                            const nlohmann::json& state,
                                            std::chrono::system_clock::time_point now);

struct PrunePlan {
  uint64_t reclaimable = 0, repack = 0;
};
// The plan figures of the engine's prune report; none when it holds none.
std::optional<PrunePlan> prune_plan_sizes(const std::string& report);

// "1.908 MiB" and the like, as the engine prints sizes; none when unreadable.
std::optional<uint64_t> engine_size_bytes(const std::string& text);

}  // namespace varo
