// Builders of failures that are reported from more than one place, so that
// their texts and shapes are fixed once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error/kinds.h"
#include "core/error/library_kinds.h"

namespace varo {

// Preference store and hot-word table.
Error pref_error_coded(const std::string& code, const std::string& message);
Error hotword_file_too_big(uint64_t limit_bytes);
Error hotword_lock_failed(const Error& lock_failure);
Error pref_io_error(const std::string& what, const Error& cause);
Error pref_unreadable(const std::string& message);
Error pref_too_long(const std::string& message, uint64_t limit, const std::string& rule);

// Configuration and citation styles.
// A configuration file that is not valid TOML: the parser's own words under
// "配置文件格式错误".
Error config_format_error(Error parse_error);
Error csl_style_unknown(const std::string& name);

// Speech, local engine and AI provider.
Error asr_rate_limited_error();
Error wav_format_unsupported(const std::string& encoding, uint16_t format_tag);
Error local_engine_unresponsive(const Error& detail);
// Lays the "本地引擎连续出错" context over `e` (which stays the cause).
Error local_engine_failure_context(Error e, const std::string& input);
Error engine_fault(const std::string& said);
Error engine_fault_over(Error transport, const std::string& said);
Error provider_route_unsupported();
Error error_llm_call_failed(const std::string& message, const UsageTotals& spent);

// Library and import.
Error import_disk_full(uint64_t built, const Error& cause);
Error io_error_other(const std::string& text);
Error library_refusal(RefusalReason why, std::string said, std::optional<Error> cause = std::nullopt);
Error batch_refusal(BatchRefusalReason why, std::string said);
Error outside_library(const std::filesystem::path& path, bool linked);
Error not_an_item(const std::filesystem::path& path, std::string what);
Error cannot_replace(std::string text);
Error style_rejected(const std::string& code, const std::string& message);

// Typesetting diagnostics of the Markdown to PDF export.
struct TypesetDiagnostic {
  std::string severity;
  std::string message;
  bool in_main = false;
  size_t span_start = 0;  // byte offset in the main source
};
Error typeset_diagnostics_error(const std::string& context, const std::vector<TypesetDiagnostic>& diags,
                                const std::string& main_source);

}  // namespace varo
