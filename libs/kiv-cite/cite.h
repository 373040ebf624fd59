// kiv-cite: citations and bibliographies under CSL styles, with the care that
// mixed Chinese and Western reference lists need. The CSL processing proper
// is done by the embedded engine (engine/csl_engine.h); this header holds the
// records that cross the library's boundary and the operations around them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "libs/kiv-cite/error.h"

namespace kiv::cite {

// ---- records and renderers ------------------------------------------------

struct CiteRun {
  std::string text;
  std::optional<std::string> link;
  bool italic = false;
  bool bold = false;
  bool superscript = false;
  bool operator==(const CiteRun&) const = default;
};

struct CiteEntry {
  std::string id;
  std::vector<CiteRun> runs;
  std::optional<std::string> label;
};

std::string cite_escape(std::string_view text);
std::string cite_entry_text(const CiteEntry& e);
std::string cite_entry_html(const CiteEntry& e);

// ---- script and language tests --------------------------------------------

bool has_cjk(std::string_view text);
bool has_latin_letter(std::string_view text);
bool is_latin_name(std::string_view text);
bool entry_is_western(const std::optional<std::string>& language, const std::optional<std::string>& name,
                      const std::optional<std::string>& title);
bool apa_names_equal(std::string_view a, std::string_view b);

// ---- year text as written ---------------------------------------------------

// The four-digit year inside a year text such as "2020a" or "[2019]"; none
// for the bare year and for texts that are not a single year.
std::optional<std::string> bib_year_from_text(std::string_view text);
using RawYearMap = std::map<std::string, std::string>;

// ---- engine output to runs ----------------------------------------------------

struct RunSwitches {
  bool western = false;
  bool apa = false;
  bool full_names = false;
};

// Persons of one name variable of an item, as (family, given) pairs.
using NameTable = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

struct RenderedEntry {
  std::optional<std::string> label;  // the text of a left-margin field
  std::vector<CiteRun> runs;
};

// Turns one rendered entry or citation of the engine (its HTML with our
// variable markers) into runs, applying the mixed-language clean-up.
RenderedEntry cite_runs_from_engine(std::string_view html, const RunSwitches& sw, const NameTable& names,
                                    const std::optional<std::string>& raw_year = std::nullopt);
// Merges look-alike neighbours, drops empty runs and finalises the et-al
// marker (when `western`).
std::vector<CiteRun> cite_runs_finish(std::vector<CiteRun> runs, bool western);

// ---- catalogue ------------------------------------------------------------------

enum class StyleGroup : std::uint8_t { national, social, humanities, engineering, medicine, other };
const char* style_group_key(StyleGroup g);
const char* style_group_label(StyleGroup g);

enum class StyleFormat : std::uint8_t { numeric, author_date, note, author, label };
const char* style_format_key(StyleFormat f);

struct BuiltinStyle {
  std::string id;
  std::string display_name;
  std::string csl_id;
  StyleGroup group;
};
const std::vector<BuiltinStyle>& builtin_styles();

struct CatalogStyle {
  bool builtin = false;
  std::filesystem::path file;  // the style's file, for catalogue rows
  std::string id, csl_id, default_locale, title, title_short;
  std::uint32_t journals = 0;
  StyleFormat format = StyleFormat::author_date;
  StyleGroup group = StyleGroup::other;
};

struct CatalogJournal {
  std::string id, issns, title, title_short;
  std::size_t parent = 0;
  StyleGroup group = StyleGroup::other;
};

struct Catalog {
  std::vector<CatalogStyle> styles;
  std::vector<CatalogJournal> journals;  // sorted by id
};

// Where the installed CSL styles are (independent styles, and journals under
// "dependent/").
std::filesystem::path default_styles_dir();
// The catalogue read from a styles folder; built once per folder per process.
const Catalog& catalog(const std::filesystem::path& styles_dir = default_styles_dir());

struct StyleLookup {
  enum Kind { none, style, journal } kind = none;
  std::size_t row = 0;  // index into styles or journals
};

std::optional<BuiltinStyle> builtin_style_by_name(std::string_view name);
StyleLookup style_resolve(const Catalog& c, std::string_view name);
const CatalogStyle& style_lookup_row(const Catalog& c, const StyleLookup& l);
std::string catalog_row_title(const CatalogStyle& row);
std::string catalog_style_text(const CatalogStyle& row);
std::string builtin_style_text(const BuiltinStyle& b);

struct CatalogHit {
  bool journal = false;
  std::size_t row = 0;
  int level = 0;
};
// Level of one candidate against a normalised query; none when it does not match.
std::optional<int> catalog_match_level(const std::string& query_norm, std::string_view candidate);
std::string catalog_normalise(std::string_view text);
std::vector<CatalogHit> catalog_search(const Catalog& c, std::string_view query);

// ---- style loading ------------------------------------------------------------

struct LoadedStyle {
  std::string text;  // the CSL text the engine runs (after our rewrites)
  std::optional<BuiltinStyle> builtin;
  std::optional<std::string> default_locale;
  bool has_bibliography = false;
  std::string title;
  // Locale "no date" terms the style itself defines: xml:lang (or "") -> term.
  std::map<std::string, std::string> no_date_terms;
};

LoadedStyle style_load_text(const std::string& csl_text);
LoadedStyle style_load_builtin(const BuiltinStyle& b);
std::optional<std::string> style_default_locale(const LoadedStyle& s);

// ---- libraries and the formatting run ---------------------------------------

// One CSL-JSON item: its id and its JSON text (an object).
struct CslItem {
  std::string id;
  std::string json;
};

struct CiteLibrary {
  std::vector<CslItem> items;
  // Set when the items were read from a BibTeX or YAML library: the edition
  // and volume rules of GB/T apply to them, and year texts are kept.
  bool from_entries = false;
  RawYearMap raw_years;
};

// Reads CSL-JSON text: an array of items, each with an id and a type.
CiteLibrary csl_json_read(const std::string& text);
// A DOI without its link or "doi:" prefixes; the input when none of it is a DOI.
std::string doi_normalize(const std::string& doi);

// Runs body(0) ... body(n - 1), possibly at the same time on other threads;
// returns once all have returned and rethrows what one of them threw.
using ParallelFor = std::function<void(std::size_t n, const std::function<void(std::size_t)>& body)>;

// How a long list may be formatted: in up to `ways` parts at once through
// `run`. Unset, everything runs on the calling thread.
struct Parallel {
  ParallelFor run;
  std::size_t ways = 1;
};

struct FormatOptions {
  std::optional<std::string> locale;
  std::set<std::string> western;
  bool print_article_urls = true;
  // Off when only the bibliography is wanted: the citations then cost nothing.
  bool citations = true;
  Parallel parallel;
  // Off: always the reference processor (citeproc-js), never the compiled one.
  bool native = true;
};

struct CiteOutput {
  std::vector<CiteEntry> bibliography;
  std::map<std::string, std::vector<CiteRun>> citations;
  bool native = false;  // formatted by the compiled processor
};

CiteOutput bibliography_format(const CiteLibrary& lib, const LoadedStyle& style,
                               const std::vector<std::string>& cited_keys, bool all_entries,
                               const FormatOptions& opts);

// Keys of the items written in a Western language.
std::set<std::string> western_ids(const CiteLibrary& lib);
// The GB/T edition and volume rules, for libraries read from entries.
std::optional<CiteLibrary> gbt_localize_entries(const CiteLibrary& lib);
void gbt_range_hyphens(std::vector<CiteEntry>& bib, const CiteLibrary& lib);
std::string english_ordinal(long n);

// ---- bibliography files ----------------------------------------------------------

// Reads a BibTeX library into CSL items, keeping year texts as written.
CiteLibrary bibtex_read(const std::string& text);
// One BibTeX entry as written: lower-case type and field names, values with
// string macros expanded, "#" joins made and braces kept.
struct BibtexRawEntry {
  std::string type, key;
  std::vector<std::pair<std::string, std::string>> fields;
};
// The entries of a BibTeX text in file order; throws CiteFailure on a syntax
// error.
std::vector<BibtexRawEntry> bibtex_entries(const std::string& text);
// Reads a YAML bibliography (one mapping of key to entry) into CSL items.
CiteLibrary yaml_bib_read(const std::string& text);
// The year pre-scan of a BibTeX text: entry key -> year text as written.
RawYearMap bibtex_raw_years(const std::string& text);

struct Bibliography {
  std::vector<CiteEntry> entries;
  std::map<std::string, std::vector<CiteRun>> citations;
  std::string heading;
  bool english = false;
};

struct BibStyleConfig {
  LoadedStyle style;
  std::optional<std::string> locale;
  bool english = false;
  bool skip_western_ids = false;
  Parallel parallel;
};

// The lower-case extension of a `--bib` file ("bib", "yml", "yaml").
std::string bib_path_check(const std::filesystem::path& path);
// Reads the file named by `--bib` and formats it for the cited keys.
Bibliography kiv_cite_bibliography(const std::filesystem::path& bib_file, const BibStyleConfig& config,
                                   const std::vector<std::string>& cited_keys, bool all_entries);

struct TypstBibliography {
  std::string markup;
  std::vector<std::string> cited;
  std::map<std::string, std::string> citations;
};
TypstBibliography typst_bibliography(const Bibliography& b, const std::vector<std::string>& cited);
std::string typst_escape_text(std::string_view text);
std::string typst_str_literal(std::string_view text);
std::string cite_runs_to_typst(const std::vector<CiteRun>& runs);
std::string typst_ref_anchor(std::size_t position);

// The line pass run over Markdown before it is typeset as PDF: the table of
// contents marker, headings kept out of the contents, and `html_tables` over
// every stretch outside fenced code.
std::string pdf_markdown_prepass(const std::string& markdown,
                                 std::string (*html_tables)(const std::string&) = nullptr);

}  // namespace kiv::cite
