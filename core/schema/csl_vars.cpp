/*
 * Sorts CSL variable names into classes and decides which of them may be written, by plain lookups
 * in fixed lists. Names, dates and standard variables are the lists that drive both decisions; the
 * number list answers a separate question, since number variables also count as standard ones. All
 * lookups go through find_in, which hands back the list's own text. The lists are constant and no
 * function here changes shared state, so the order of calls does not matter. message_push_at
 * stands apart and just formats a message for a caller's list.
 */
#include "core/schema/csl_vars.h"

#include <array>

namespace varo::schema {
namespace {

// The size is written by hand and must match the number of names. Too many names fail to compile,
// but too few compile and leave empty views at the end; an empty variable name would then be found
// here and classed as Name. The same holds for the other lists. Entries are compared for equality,
// so their order has no effect on the result.
constexpr std::array<std::string_view, 26> kNameVars = {"author",
                                                        "chair",
                                                        "collection-editor",
                                                        "compiler",
                                                        "composer",
                                                        "container-author",
                                                        "contributor",
                                                        "curator",
                                                        "director",
                                                        "editor",
                                                        "editorial-director",
                                                        "executive-producer",
                                                        "guest",
                                                        "host",
                                                        "illustrator",
                                                        "interviewer",
                                                        "narrator",
                                                        "organizer",
                                                        "original-author",
                                                        "performer",
                                                        "producer",
                                                        "recipient",
                                                        "reviewed-author",
                                                        "script-writer",
                                                        "series-creator",
                                                        "translator"};

// Being listed here makes a name a Date but does not by itself make it writable: `accessed` is
// turned away in csl_variable_writable before this list is searched. A new date that rules must
// not write needs an exception there too.
constexpr std::array<std::string_view, 6> kDateVars = {"accessed", "available-date", "event-date",
                                                       "issued",   "original-date",  "submitted"};

// These 18 names appear a second time at the tail of kStandardVars, after its 47 other entries (47
// + 18 = 65), and both copies must be kept in step. A name added here alone would be a number
// variable that is classed as Other and cannot be written; one added to that tail alone would be
// writable but not recognised as a number.
constexpr std::array<std::string_view, 18> kNumberVars = {"chapter-number",
                                                          "citation-number",
                                                          "collection-number",
                                                          "edition",
                                                          "first-reference-note-number",
                                                          "issue",
                                                          "locator",
                                                          "number",
                                                          "number-of-pages",
                                                          "number-of-volumes",
                                                          "page",
                                                          "page-first",
                                                          "part-number",
                                                          "printing-number",
                                                          "section",
                                                          "supplement-number",
                                                          "version",
                                                          "volume"};

// Standard variables first, then the number variables, as one list.
constexpr std::array<std::string_view, 65> kStandardVars = {"abstract",
                                                            "annote",
                                                            "archive",
                                                            "archive_collection",
                                                            "archive_location",
                                                            "archive-place",
                                                            "authority",
                                                            "call-number",
                                                            "citation-key",
                                                            "citation-label",
                                                            "collection-title",
                                                            "container-title",
                                                            "container-title-short",
                                                            "dimensions",
                                                            "division",
                                                            "DOI",
                                                            "event",
                                                            "event-title",
                                                            "event-place",
                                                            "genre",
                                                            "ISBN",
                                                            "ISSN",
                                                            "jurisdiction",
                                                            "keyword",
                                                            "language",
                                                            "license",
                                                            "medium",
                                                            "note",
                                                            "original-publisher",
                                                            "original-publisher-place",
                                                            "original-title",
                                                            "part-title",
                                                            "PMCID",
                                                            "PMID",
                                                            "publisher",
                                                            "publisher-place",
                                                            "references",
                                                            "reviewed-genre",
                                                            "reviewed-title",
                                                            "scale",
                                                            "source",
                                                            "status",
                                                            "title",
                                                            "title-short",
                                                            "URL",
                                                            "volume-title",
                                                            "year-suffix",
                                                            "chapter-number",
                                                            "citation-number",
                                                            "collection-number",
                                                            "edition",
                                                            "first-reference-note-number",
                                                            "issue",
                                                            "locator",
                                                            "number",
                                                            "number-of-pages",
                                                            "number-of-volumes",
                                                            "page",
                                                            "page-first",
                                                            "part-number",
                                                            "printing-number",
                                                            "section",
                                                            "supplement-number",
                                                            "version",
                                                            "volume"};

// A template because arrays of different lengths are different types. The result views the string
// literal in the list, not the caller's `name`, so it stays valid after the caller's buffer is
// gone. The comparison is exact: "doi" does not find "DOI", and "archive-location" does not find
// "archive_location".
template <class A>
std::optional<std::string_view> find_in(const A& list, std::string_view name) {
  for (auto v : list)
    if (v == name) return v;
  return std::nullopt;
}

}  // namespace

// The three lists share no name at present, so the order of the lookups does not change a result;
// a name added to two of them would take the class of the one searched first. Number variables
// have no class of their own: "volume" is in neither of the first two lists, is found in
// kStandardVars and gives Standard. An unknown name costs 26 + 6 + 65 = 97 comparisons, then falls
// through to Other.
CslClass csl_variable_class(std::string_view name) {
  if (find_in(kNameVars, name)) return CslClass::Name;
  if (find_in(kDateVars, name)) return CslClass::Date;
  if (find_in(kStandardVars, name)) return CslClass::Standard;
  // Tested by itself because it is in none of the lists, which is also what keeps it from being
  // writable.
  if (name == "custom") return CslClass::Custom;
  return CslClass::Other;
}

// Independent of the class: "page" is true here and still Standard, while "title" is Standard and
// false.
bool csl_is_number_variable(std::string_view name) { return find_in(kNumberVars, name).has_value(); }

std::optional<std::string_view> csl_variable_writable(std::string_view name) {
  // Must come before the date lookup, which would otherwise find `accessed` and return it as
  // writable.
  if (name == "accessed") return std::nullopt;
  if (auto v = find_in(kNameVars, name)) return v;
  if (auto v = find_in(kDateVars, name)) return v;
  // Covers the number variables too, through their copies in this list. "type" and "custom" are in
  // no list, so they end here with nothing and need no test of their own.
  return find_in(kStandardVars, name);
}

void message_push_at(std::vector<std::string>& list, std::string_view place, std::string message) {
  // `place` is copied first, so the caller's view need not outlive the call. The separator is the
  // full-width colon, several bytes in UTF-8, so code that splits such a message must search for
  // that whole character and not for an ASCII colon. Existing entries stay as they are, and equal
  // messages are not merged.
  std::string s(place);
  s += "：";
  s += message;
  list.push_back(std::move(s));
}

}  // namespace varo::schema
