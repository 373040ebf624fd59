// The batch mode of the AI text tools (`batch --translate` / `--improve`):
// which Markdown files a run takes, the refusal of two inputs that would
// write one product, the resume ledger's entries as read back, and the plan
// that splits the inputs into those to run, those done before and those
// whose product was found without a record.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace varo::aitext {

// "md", "txt", "mdx", "markdown", in any letter case.
bool is_markdown_path(const std::filesystem::path& path);
// A Markdown file "{stem}.{ext}" lies in `folder` (false when not `present`).
bool markdown_sibling_exists(const std::filesystem::path& folder, const std::string& stem,
                             bool present = true);
// The folder lists at least one folder.
bool folder_has_subfolder(const std::filesystem::path& folder);
// A product of an earlier run of a text tool: "{stem}_{tag}" where the tag
// names a product ("improved", "summary", "lint", "t2s", a language code or
// the run's own tag) and "{stem}" is a Markdown file beside it.
bool is_derived_product(const std::filesystem::path& path, const std::string& own_tag);

// Absolute (against the current folder when possible), "." dropped, ".."
// taking back the previous component; no file system access beyond the
// current folder.
std::filesystem::path path_normalize_lexical(const std::filesystem::path& path);
std::filesystem::path path_parent_normalized(const std::filesystem::path& path);
// The canonical path (or the path as given) added to `seen`; false when it
// was there already.
bool input_seen_insert(std::set<std::string>& seen, const std::filesystem::path& path);
// The longest run of leading components shared by the inputs' folders.
std::filesystem::path common_folder(const std::vector<std::string>& inputs);

// "{stem}_{tag}.md" in the input's normalized folder.
std::filesystem::path batch_product_path(const std::filesystem::path& input, const std::string& tag);
// The first two inputs (existing Markdown files) whose products coincide.
std::optional<std::pair<std::string, std::string>> ai_text_product_clash(
    const std::vector<std::string>& inputs, const std::string& tag);

// "{data root}/ai-batch/{first 16 hex digits of SHA-256 of the folder's path}".
std::filesystem::path ai_text_ledger_dir(const std::filesystem::path& data_root,
                                         const std::filesystem::path& common);

// The run parameters a ledger entry carries.
std::string translate_params(const std::string& tag, const std::optional<std::string>& style);
std::string improve_params(const std::optional<std::string>& tag,
                           const std::optional<std::string>& inline_template);
inline constexpr const char* kAdoptedParams = "unknown-source";

struct AiLedgerEntry {
  std::string input;
  uint64_t size = 0;
  int64_t mtime = 0;
  uint32_t mtime_nanos = 0;
  uint64_t fp = 0;
  std::string output;
  std::string params;
};
// The "done" lines of a ledger, by normalized product path (a later line
// replaces an earlier one); lines that are not entries are passed over.
std::map<std::string, AiLedgerEntry> ai_text_ledger_read(const std::string& text);

// Whether an existing product is current for its input.
struct SkipDecision {
  enum Kind : uint8_t { Skip, Run, RunWarn } kind = Run;
  std::string text;
};
SkipDecision product_up_to_date(const std::filesystem::path& input, const std::filesystem::path& output,
                                bool force, std::chrono::system_clock::time_point now);

struct AiTextPlan {
  std::vector<std::string> run;
  std::vector<std::string> done;
  std::vector<std::string> adopted;  // skipped: product found and current, now recorded
  std::vector<std::string> warnings;
};
AiTextPlan ai_text_plan(const std::vector<std::string>& inputs, const std::string& tag,
                        const std::string& params, const std::map<std::string, AiLedgerEntry>& ledger,
                        std::chrono::system_clock::time_point now);

}  // namespace varo::aitext
