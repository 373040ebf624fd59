// Tool products beside their inputs: names, whether an existing product is
// current, the JSON record of a product, and the atomic write of a
// converted Markdown document.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "libs/platform/file_sync.h"

namespace varo {

enum class SidecarKind : uint8_t { Translation, Improved, Summary };

// {"input","output","kind"[,"lang"][,"skipped":true]} with sorted keys.
nlohmann::json tool_result_record(const std::string& input, const std::string& output, SidecarKind kind,
                                  const std::optional<std::string>& lang, bool skipped);
// With estimate mode: an "estimate" event {"input","output","exists":true}.
void tool_exists_estimate(bool estimate_mode, const std::string& input, const std::string& output);

// "<stem>_<tag>.md" beside the input.
std::filesystem::path tool_product_path(const std::filesystem::path& input, const std::string& tag);
// "<stem><suffix>.<ext>" beside the input.
std::filesystem::path suffixed_product_path(const std::filesystem::path& input, const std::string& suffix,
                                            const std::string& ext);
// Creates the product's folder; ends the process with exit code 1 and a red
// message when it cannot.
void ensure_output_dir(const std::filesystem::path& product);
// Whether an existing, non-empty product at least as new as its input can be
// kept.
bool product_is_current(const std::filesystem::path& input, bool force, const std::filesystem::path& product,
                        bool rebuild);

// Writes a converted Markdown document atomically (folder created) and
// returns the text written. A path that the library registered as a landing
// place gets its content stamped and committed through the library's hook.
std::string write_markdown_output(const std::string& content, const std::filesystem::path& path);
// The same without handing the text back (a long body is not copied).
void write_markdown_file(const std::string& content, const std::filesystem::path& path);
// The same for a text given piece by piece (see platform::TextPieces): it
// never stands whole in memory, except to be stamped for the library.
void write_markdown_pieces(const platform::TextPieces& pieces, const std::filesystem::path& path);

// Installed by the library code: for a registered landing place, gives the
// content to write (stamped) and commits the written temporary file.
struct LandingHook {
  std::function<bool(const std::filesystem::path&)> is_landing;
  std::function<std::string(const std::string&)> stamp;
  std::function<void(const std::filesystem::path& tmp, const std::filesystem::path& target)> commit;
};
void set_markdown_landing_hook(LandingHook hook);

}  // namespace varo
