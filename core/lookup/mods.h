// The Library of Congress catalogue answer (a MODS record) read into a book's
// catalogue facts, preferring native scripts over their romanised forms and
// dropping the ISBD punctuation catalogues leave at the end of fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo::lookup {

struct CatalogueCreator {
  std::string name;
  bool corporate = false;
  bool operator==(const CatalogueCreator&) const = default;
};

struct CatalogueRecord {
  std::string title;
  std::vector<CatalogueCreator> creators;
  std::optional<std::string> publisher;
  std::optional<std::string> place;
  std::optional<int> year;
  std::optional<std::string> language;  // as written in the record
};

// The first record of the answer; none without a usable title or on an XML
// error.
std::optional<CatalogueRecord> mods_record_read(std::string_view xml);

// Trailing "," ":" ";" "/" "=" and their full-width forms removed, blanks
// trimmed.
std::string text_trim_trailing_punct(std::string_view text);
// The same, and a closing period dropped unless it ends an initial or an
// abbreviation.
std::string text_clean_period(std::string_view text);

}  // namespace varo::lookup
