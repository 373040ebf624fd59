// Bibliographic identifiers: DOI, ISBN and arXiv identifier, recognised in
// user input, item fields, page metadata and links, in one canonical form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo::items {

enum class IdentKind : uint8_t { Doi = 0, Isbn = 1, Arxiv = 2 };

struct Ident {
  std::string value;
  IdentKind kind = IdentKind::Doi;
  bool operator==(const Ident&) const = default;
};

// Canonical identifier of `kind` in `text`, or nothing.
std::optional<Ident> ident_parse(IdentKind kind, std::string_view text);
// Tries DOI, then arXiv, then ISBN.
std::optional<Ident> ident_parse_any(std::string_view text);

// "doi", "isbn" or "arxiv": the scheme names the index keys identifiers by.
const char* ident_scheme(IdentKind k);

// Comparison key: the ISBN as is, DOI and arXiv lower-cased.
std::string ident_key(const Ident& id);
bool ident_eq(const Ident& a, const Ident& b);

// A list of at most 20 identifiers, no two equal, in insertion order.
constexpr size_t kIdentListMax = 20;
void ident_list_add(std::vector<Ident>& list, IdentKind kind, std::string_view text);

// 13 digits, or nothing.
std::optional<std::string> isbn_normalize(std::string_view text);
// An arXiv identifier with its version, from an arXiv link.
std::optional<std::string> arxiv_id_from_url(std::string_view url);
std::string arxiv_strip_version(std::string_view id);
bool arxiv_pattern_match(std::string_view s);

}  // namespace varo::items
