// Local redaction of personal data: detection of phone, identity-card,
// e-mail, bank-card numbers and web addresses (plus the user's own
// patterns), the occurrences of mapped real names, and the reconciliation of
// the two. Everything works on byte offsets into UTF-8 text.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace re2 {
class RE2;
}

namespace varo::redact {

// Built-in detectors; the numbers are the rule ids of the command line.
enum BuiltinRule : int { kPhone = 0, kIdCard = 1, kEmail = 2, kBankCard = 3, kUrl = 4 };

// "phone", "id-card", "email", "bank-card", "url".
const char* rule_label(int rule);

struct CustomRule {
  std::string name;
  std::shared_ptr<const re2::RE2> pattern;
};

struct Finding {
  std::string rule;  // a built-in label or the custom rule's name
  std::string text;
  size_t start = 0, end = 0;  // bytes, end exclusive
};

// The mapping table: (real name, code) pairs, longest name first, each name
// once; names in `keep` are never replaced.
struct RedactTable {
  std::vector<std::pair<std::string, std::string>> entries;
  std::set<std::string> keep;
};

struct MapHit {
  std::string name, code;
  size_t start = 0, end = 0;
};

struct NameOverlap {
  std::string first, second;  // the accepted name, the one that crossed it
  size_t start = 0;
};

struct MapSpans {
  std::vector<MapHit> hits;  // by start
  std::vector<NameOverlap> overlaps;
};

// GB 11643 check character over 18 characters (the last may be x or X).
bool id_card_valid(std::string_view chars);
bool luhn_valid(std::string_view digits);

// Findings by start, without overlaps among themselves. Never fails.
std::vector<Finding> detect(std::string_view text, const std::set<int>& rules,
                            const std::vector<CustomRule>& custom);

// Case-insensitive occurrences of a term; an ASCII term that starts and ends
// with a word character matches whole words only.
std::vector<std::pair<size_t, size_t>> term_find(std::string_view text, std::string_view term);
inline size_t count_name(std::string_view text, std::string_view name) {
  return term_find(text, name).size();
}

// Occurrences of the table's names (longest first wins; a partial crossing
// of two names is reported, not replaced).
MapSpans map_spans(std::string_view text, const RedactTable& table);

// Drops findings that lie inside a mapped name, then mapped names that cross
// a remaining finding (the detected number or address wins).
void reconcile(std::vector<MapHit>& hits, std::vector<Finding>& findings);

// Byte offsets where lines start; 1-based line and column (in characters).
std::vector<size_t> line_starts(std::string_view text);
std::pair<size_t, size_t> line_col_of(const std::vector<size_t>& starts, std::string_view text,
                                      size_t offset);

// Reads a mapping table. `form`: 0 Markdown table, 1 YAML, 2 decide. Throws
// varo::Error with the table's message.
RedactTable map_parse(std::string_view text, int form);

// Reads the YAML rules file and compiles its patterns. Throws varo::Error.
std::vector<CustomRule> rules_load(std::string_view text);

}  // namespace varo::redact
