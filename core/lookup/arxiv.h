// arXiv query answers (Atom) and the front matter of converted arXiv papers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lookup/client.h"

namespace varo {
struct DocFrontMatter;
class Error;
}  // namespace varo

namespace varo::lookup {

struct ArxivEntry {
  std::string title;
  std::vector<std::string> authors;
  std::optional<std::string> doi;
  std::optional<std::string> journal_ref;
  std::optional<std::string> published;
  std::optional<std::string> summary;
  std::optional<int> year;
};

// The first entry of an Atom answer; none without a title.
std::optional<ArxivEntry> arxiv_atom_parse(std::string_view xml);

// The query URL for one identifier: id_list and max_results=1.
std::string arxiv_query_url(const LookupClient& client, std::string_view id);

// Why the lookup must not leave the computer for `document` (its library or
// the active one is local only), or none.
std::optional<Error> arxiv_lookup_refusal(const std::optional<std::filesystem::path>& document);

// Fills title, authors, journal, DOI and year of `fm` from the arXiv query
// service; true when it changed something. Never fails: every failure
// leaves the record as it was.
bool arxiv_doc_metadata(const LookupClient& client, DocFrontMatter& fm, const std::optional<std::string>& id,
                        const std::optional<std::filesystem::path>& document = std::nullopt);

// The Markdown with its front matter written again from `fm` when the
// lookup changed it; otherwise the text as it was.
std::string arxiv_front_matter_refresh(const LookupClient& client, std::string markdown, DocFrontMatter& fm,
                                       const std::optional<std::string>& id,
                                       const std::optional<std::filesystem::path>& document = std::nullopt);

}  // namespace varo::lookup
