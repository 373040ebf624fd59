// Small readers over an item record (the JSON object of item.json): a year,
// a DOI, an ISBN or a text field. They never change the record and never
// fail: an absent or unusable value gives nothing. Also the patterns that
// find ISBNs in free text and the placeholders of search-link templates.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace varo::schema {

// csl[name] when csl is an object and the value a string that is not empty
// after trimming; trimmed.
std::optional<std::string> csl_str(const nlohmann::json& record, std::string_view name);
// csl.DOI, else ids.doi (a non-empty string, trimmed).
std::optional<std::string> item_doi(const nlohmann::json& record);
// csl.ISBN, else the first non-empty string of the list ids.isbn.
std::optional<std::string> item_isbn(const nlohmann::json& record);
// A member as text: a number's decimal text, a trimmed non-empty string, or
// the first non-empty string of a list.
std::optional<std::string> item_field_text(const nlohmann::json* object, std::string_view member);
// The first date part of csl.issued, else the first lone run of four digits
// in its "raw" or "literal" text.
std::optional<int32_t> item_year(const nlohmann::json& record);

// A digit, 8 to 15 digits, blanks or hyphens, then a digit or X.
const re2::RE2& isbn_candidate_pattern();
// "ISBN", "ISBN-13", "isbn 10:" and the like, full-width colon included.
const re2::RE2& isbn_label_pattern();
// {name}, {ns:name}, {name?}, {ns:name?}: groups namespace, name, "?".
const re2::RE2& template_placeholder_pattern();

}  // namespace varo::schema
