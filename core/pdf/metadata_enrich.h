// Metadata of a converted document from identifiers found in it: an arXiv
// paper (known by its source address or the identifier stamped on its first
// page) gets its title, authors, journal, DOI and year from the arXiv query
// service.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varo {

struct DocFrontMatter;

namespace lookup {
struct LookupClient;
}

// Fills `fm` for the document whose Markdown body is `body`; true when the
// record changed. Never fails.
using MetadataEnrich =
    std::function<bool(DocFrontMatter& fm, std::string_view body, const std::optional<std::string>& source,
                       const std::filesystem::path& input)>;

// The arXiv identifier of a document: from an arXiv source address, else
// the first "arXiv:<id>" near the start of its text.
std::optional<std::string> arxiv_id_in_document(std::string_view body,
                                                const std::optional<std::string>& source);

// Enrichment through `client`; the default one builds the product's client
// only when an identifier is found.
MetadataEnrich pdf_metadata_enricher(const lookup::LookupClient& client);
bool pdf_metadata_enrich(DocFrontMatter& fm, std::string_view body, const std::optional<std::string>& source,
                         const std::filesystem::path& input);

}  // namespace varo
