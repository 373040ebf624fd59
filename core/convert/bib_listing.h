// Bibliography listings: the field list every bibliography reader fills while
// it reads an entry, and the Markdown listing the BibTeX, RIS and PubMed
// readers share (a count, then a heading and a field list per entry).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/kiv-doc-md/doc_node.h"

namespace varo {

struct BibField {
  std::string name;
  std::vector<std::string> values;
};
using BibFields = std::vector<BibField>;

struct BibEntry {
  std::string type;  // canonical lower-case type name
  std::string key;
  BibFields fields;
};

// Adds one value under `name`: a new field at the end, or one more value of
// the field of that name (a DOI already listed is not added again).
void bib_fields_add(BibFields& fields, std::string_view name, std::string value);

// Moves a non-empty pending value to the end of `values`.
void bib_pending_flush(std::string& pending, std::vector<std::string>& values);

// The label of a field: the name in strong text, then a full-width colon.
kiv::md::DocNodes bib_field_label(std::string_view name);

// A list item: a paragraph of the inlines, then the block if any.
kiv::md::DocNode bib_list_item(kiv::md::DocNodes inlines, std::optional<kiv::md::DocNode> block = {});

// One list item per field (per value for "doi" and "url"); blank values are
// dropped and a field left without values gives nothing.
kiv::md::DocNodes bib_field_items(const BibFields& fields);

// The listing: "共 N 条文献。" as a block quote, then per entry a level-2
// heading "[type] key" and a tight bullet list of its fields.
std::string bib_entries_to_markdown(std::vector<BibEntry> entries);

// Where DOI links point: the public resolver followed by the DOI.
inline constexpr std::string_view kDoiResolverBase = "https://doi.org/";

// Reads a BibTeX library into the listing; text that does not parse is shown
// as one "bibtex" code block. Throws a document error when the file cannot be
// read or holds no entry.
std::string bibtex_to_markdown(const std::filesystem::path& path);

// A field value as plain text: grouping braces dropped, math kept between
// "$" signs, line breaks in text turned into single spaces, trimmed.
std::string bib_value_text(std::string_view raw);

enum class CitationFlavour { Ris, Nbib };

// Reads a RIS or PubMed (MEDLINE) export into the shared listing. Throws a
// document error when the file cannot be read or holds no record.
std::string citation_to_markdown(const std::filesystem::path& path, CitationFlavour flavour);

}  // namespace varo
