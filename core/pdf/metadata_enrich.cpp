/*
 * Finds the arXiv identifier of a document and passes it with the front matter to the metadata
 * lookup. The source URL is tried first, then "arxiv:" mentions near the start of the body.
 * Without an identifier both ways in report false and no lookup is made.
 */
#include "core/pdf/metadata_enrich.h"

#include "core/convert/front_matter.h"
#include "core/items/ident.h"
#include "core/items/text_util.h"
#include "core/lookup/arxiv.h"

namespace varo {
namespace {

// The stamp sits on the first page; later mentions cite other papers.
constexpr size_t kStampWindow = 6000;

bool id_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '/' ||
         c == '-';
}

bool enrich_with(const lookup::LookupClient& client, DocFrontMatter& fm, std::string_view body,
                 const std::optional<std::string>& source, const std::filesystem::path& input) {
  auto id = arxiv_id_in_document(body, source);
  if (!id) return false;
  return lookup::arxiv_doc_metadata(client, fm, id, input);
}

}  // namespace

std::optional<std::string> arxiv_id_in_document(std::string_view body,
                                                const std::optional<std::string>& source) {
  if (source)
    if (auto id = items::arxiv_id_from_url(*source)) return items::arxiv_strip_version(*id);
  // Positions found in this lowered copy are used to index body, so lowering must keep the length
  // unchanged.
  std::string head = items::ascii_lower(body.substr(0, kStampWindow));
  for (size_t pos = head.find("arxiv:"); pos != std::string::npos; pos = head.find("arxiv:", pos + 1)) {
    // The 6 skips "arxiv:". The scan may run 64 characters past the window so that an identifier
    // starting near its edge is read whole.
    size_t start = pos + 6, end = start;
    while (end < body.size() && end < kStampWindow + 64 && id_char(body[end])) ++end;
    while (end > start && (body[end - 1] == '.' || body[end - 1] == '-' || body[end - 1] == '/')) --end;
    // A mention with no usable identifier does not end the search; the next one is tried.
    if (end == start) continue;
    if (auto id = items::ident_parse(items::IdentKind::Arxiv, body.substr(start, end - start)))
      return id->value;
  }
  return std::nullopt;
}

MetadataEnrich pdf_metadata_enricher(const lookup::LookupClient& client) {
  return
      [client](DocFrontMatter& fm, std::string_view body, const std::optional<std::string>& source,
               const std::filesystem::path& input) { return enrich_with(client, fm, body, source, input); };
}

bool pdf_metadata_enrich(DocFrontMatter& fm, std::string_view body, const std::optional<std::string>& source,
                         const std::filesystem::path& input) {
  // Checked first so that no client is created for a document without an identifier.
  if (!arxiv_id_in_document(body, source)) return false;
  return enrich_with(lookup::lookup_client_new(), fm, body, source, input);
}

}  // namespace varo
