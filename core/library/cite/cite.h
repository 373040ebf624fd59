// Citing library items: CSL records per item, the terms language, missing
// author and year marks, the style list with the user's own style files, and
// the check and store of a new style file. The citation formatter itself is
// reached through `CiteFormatter`.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.h"

namespace varo::library {

namespace fs = std::filesystem;

// A parsed CSL style as the formatter holds it.
struct ParsedStyle {
  virtual ~ParsedStyle() = default;
  // The default locale the style declares, if any.
  virtual std::optional<std::string> default_locale() const = 0;
};

struct FormattedEntry {
  std::string id;  // the CSL "id" of its item
  std::string plain;
  std::string html;
};

struct BuiltinStyleRow {
  std::string id, name;
  int group = 0;  // index into the group names
};

struct CatalogStyleRef {
  std::string id, name, group;
  std::shared_ptr<const ParsedStyle> style;
};

// What citing needs of the citation formatter.
class CiteFormatter {
 public:
  virtual ~CiteFormatter() = default;
  virtual std::shared_ptr<const ParsedStyle> style_parse(const std::string& csl_text) = 0;
  // Whether the full style catalogue has a style with this id.
  virtual bool catalog_has(const std::string& id) = 0;
  virtual std::optional<BuiltinStyleRow> catalog_builtin(const std::string& id) = 0;
  // The built-in rows in list order.
  virtual std::vector<BuiltinStyleRow> builtin_rows() = 0;
  virtual std::shared_ptr<const ParsedStyle> builtin_style(const std::string& id) = 0;
  // A style of the full catalogue (a style or journal id), loaded.
  virtual std::optional<CatalogStyleRef> catalog_style(const std::string&) { return std::nullopt; }
  // Renders CSL-JSON items (an array) as bibliography entries in the
  // style's order. `custom` selects the library's default terms.
  virtual std::vector<FormattedEntry> render(const nlohmann::json& items, const ParsedStyle& style,
                                             bool custom, bool include_urls, const std::string& locale) = 0;
};

// A failure with a reason code: unreadable, bad_name, name_taken, no_bibliography.
struct CiteError {
  std::string code;
  std::string text;
  std::string message() const { return text; }
};

struct StyleEntry {
  std::string id, name;
  std::optional<std::string> group;
  bool custom = false;
};

struct ResolvedStyle {
  StyleEntry entry;
  std::shared_ptr<const ParsedStyle> style;
  std::optional<std::string> fixed_locale;
};

struct CiteResultEntry {
  std::string key;
  FormattedEntry entry;
  std::vector<std::string> missing;  // "author", "year"
};
struct CiteResult {
  std::string locale;
  std::vector<CiteResultEntry> entries;
};

nlohmann::json cite_item_csl(const nlohmann::json& record);
std::vector<std::string> csl_authors(const nlohmann::json& record);
bool csl_has_creator(const nlohmann::json& csl);
CiteResult cite_items(CiteFormatter& f, const std::vector<nlohmann::json>& items, const ResolvedStyle& style,
                      const std::optional<std::string>& locale, bool include_urls);
std::string cite_entries_plain(const std::vector<CiteResultEntry>& entries);
std::string cite_entries_html(const std::vector<CiteResultEntry>& entries);

std::optional<std::string> cite_locale_parse(const std::optional<std::string>& text);
std::string cite_style_default(const std::optional<std::string>& configured);
void cite_recent_push(std::vector<std::string>& recent, const std::string& id);

bool custom_style_name_ok(const std::string& id);
// 0 for the GB/T 7714—2025 name, 1 for its English-terms variant, 2 otherwise.
int gbt_alias_test(const std::string& name);
bool style_name_builtin(CiteFormatter& f, const std::string& id);
StyleEntry style_info_read(const fs::path& path, const std::string& text);
fs::path custom_styles_dir(const fs::path& data_root, const std::string& profile);
// The active profile's folder of custom styles.
fs::path custom_styles_dir();
fs::path zotero_styles_dir(const fs::path& zotero_data);

// Built-in rows (with the English-terms GB/T entry after the GB/T row), then
// the user's own styles; `warnings` collects the files that were skipped.
std::vector<StyleEntry> cite_styles_load_custom(CiteFormatter& f, const fs::path& custom_dir,
                                                std::vector<std::string>* warnings = nullptr);
ResolvedStyle style_by_name_in(CiteFormatter& f, const fs::path& custom_dir, const std::string& name);

struct AcceptedStyle {
  StyleEntry entry;
  std::string text;
};
AcceptedStyle cite_style_check(CiteFormatter& f, const fs::path& path);
StyleEntry custom_style_store(const fs::path& custom_dir, const AcceptedStyle& style);
struct StyleSkipRow {
  std::string file, message, code;
};
StyleSkipRow style_skip_row(const std::string& file, const Error& e);

// A custom style offered by a style search.
struct StylePick {
  std::string id, title;
  std::string kind = "style", source = "custom";
  bool active = false;
  bool operator==(const StylePick&) const = default;
};
// Text reduced to lower-case letters and digits, as style searches compare.
std::string style_search_form(std::string_view text);
// The custom styles among `styles` whose id or title, reduced, contains
// `query` (already reduced); `active` marks the current style.
std::vector<StylePick> custom_style_pick(const std::vector<StyleEntry>& styles, std::string_view query,
                                         std::string_view current);

nlohmann::json sample_item_zh();
nlohmann::json sample_item_en();

}  // namespace varo::library
