// The per-input result record of the convert command family.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/convert/conversion_task.h"

namespace varo::cli {

class RunEvents;

struct ResultWarning {
  std::string code;
  std::string message;
};

// What the output placement recorded for a landed output.
struct LandingFacts {
  // "copied", "referenced", "snapshot", "failed", "none"
  std::string original_state = "none";
  std::optional<std::string> original_path;
  std::optional<uint64_t> original_bytes;
  std::optional<std::string> original_message;
  std::optional<std::string> item_id;
  std::optional<std::string> not_landed;
  std::optional<std::string> refreshed;  // "updated" / "unchanged"
};

// Lookups the record builder makes for a landed output path; without its
// own it reads the process-wide table of parked results and the landing
// registry.
struct LandingLookups {
  std::function<std::optional<std::string>(const std::filesystem::path&)> placement_note;
  std::function<std::optional<LandingFacts>(const std::filesystem::path&)> landing_facts;
};

// Reason codes of inputs that were skipped, not failed: work the library
// already holds, and metered work left out by `--paid=skip`.
bool reason_is_skip(std::string_view code);

// The notice of recognised pages that failed.
std::string partial_ocr_notice(const convert::ConversionOutcome& outcome);

nlohmann::json convert_result_record(const std::string& input,
                                     const std::optional<std::filesystem::path>& output,
                                     const convert::ConversionOutcome& outcome, bool ocr_used,
                                     const std::vector<ResultWarning>& extra,
                                     const LandingLookups& lookups = {});

void emit_convert_result(RunEvents& ev, const std::string& input,
                         const std::optional<std::filesystem::path>& output,
                         const convert::ConversionOutcome& outcome, bool ocr_used,
                         const std::vector<ResultWarning>& extra, const LandingLookups& lookups = {});
void emit_resumed_result(RunEvents& ev, const std::string& input, const std::string& output);
void emit_no_output_result(RunEvents& ev, const std::string& input, const std::string& reason, bool resumed);
// {"input","output":null,"reason":"no_speech","placeholder","resumed"}: a
// recording without speech (the placeholder document's path, or null).
nlohmann::json no_speech_result(const std::string& input,
                                const std::optional<std::filesystem::path>& placeholder, bool resumed);
void emit_no_speech_result(RunEvents& ev, const std::string& input,
                           const std::optional<std::filesystem::path>& placeholder, bool resumed);

}  // namespace varo::cli
