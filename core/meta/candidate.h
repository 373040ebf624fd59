// One source's proposal for a page's bibliographic record, and the field
// writers every source uses: the first writer of a field wins, texts are
// cleaned and capped the same way, lists are de-duplicated and joined.
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/items/ident.h"
#include "core/meta/page.h"

namespace varo::meta {

struct MetaCandidate {
  std::vector<items::Ident> idents;
  std::optional<std::string> url;
  std::optional<std::string> pdf_url;
  std::optional<std::string> item_type;
  std::map<std::string, nlohmann::json> csl;  // keys in byte order

  bool has(std::string_view field) const;
};

inline constexpr size_t kFieldMaxBytes = 4096;
inline constexpr size_t kAbstractMaxBytes = 16384;
inline constexpr size_t kListMaxItems = 50;
inline constexpr size_t kNameListMax = 100;

std::optional<std::string> field_text_clean(std::string_view field, std::string_view text);
std::string html_tags_strip(std::string_view text);

void candidate_set_type(MetaCandidate& c, std::string_view name);
void candidate_set_field(MetaCandidate& c, std::string_view field, const std::optional<std::string>& text);
void candidate_set_date(MetaCandidate& c, std::string_view field, const std::optional<std::string>& text);
void candidate_set_url(MetaCandidate& c, const std::optional<std::string>& text);
void candidate_set_pdf_url(MetaCandidate& c, const std::optional<std::string>& text);
void candidate_set_language(MetaCandidate& c, const std::optional<std::string>& text);
void candidate_set_page(MetaCandidate& c, const std::optional<std::string>& first,
                        const std::optional<std::string>& last);
std::vector<nlohmann::json> names_from_values(const std::vector<std::string>& values);
// Stores a list of name objects (copied to family/given/literal) unless empty.
void candidate_set_name_list(MetaCandidate& c, std::string_view field,
                             const std::vector<nlohmann::json>& names);
void candidate_set_names(MetaCandidate& c, std::string_view field, const std::vector<std::string>& values);
void candidate_set_authors(MetaCandidate& c, const std::vector<std::string>& values);
void candidate_set_names_from_meta(MetaCandidate& c, const PageMetaTags& t, std::string_view key,
                                   std::string_view field);
void list_field_set(MetaCandidate& c, std::string_view field, const std::vector<std::string>& values);
void list_field_from_metas(MetaCandidate& c, const PageMetaTags& t, std::string_view field,
                           const std::vector<std::string_view>& keys);
// Every value cut at each of the separators; pieces trimmed, empty ones dropped.
std::vector<std::string> split_values(const std::vector<std::string>& values,
                                      const std::vector<std::string_view>& separators);
bool issn_is_valid(std::string_view text);

bool digits_of_length(std::string_view s, size_t n);
// Pieces between separators, trimmed; empty pieces and "等" dropped.
std::vector<std::string> text_split_any(std::string_view s, const std::vector<std::string_view>& separators);
// White space removed, then lower-cased; none for none.
std::optional<std::string> title_compare_key(const std::optional<std::string>& text);
// A JSON array of name objects keeping family, given and literal ("name" as
// literal), or none.
std::optional<nlohmann::json> csl_names_value(const nlohmann::json& v);

}  // namespace varo::meta
