/*
 * Asks the arXiv query service about one paper and puts the answer into the front matter of a
 * converted document. arxiv_front_matter_refresh calls arxiv_doc_metadata, which first checks the
 * document's policy and the outgoing address, then sends one GET and hands the body to
 * arxiv_atom_parse. The record is written only after the parse succeeds, so an earlier exit leaves
 * it untouched. The request goes straight to lookup_http_get, without the pacing and retry of
 * lookup_fetch.
 */
#include "core/lookup/arxiv.h"

#include <spdlog/spdlog.h>
#include <pugixml.hpp>

#include "core/convert/front_matter.h"
#include "core/engine/policy.h"
#include "core/error/error.h"
#include "core/items/ident.h"
#include "core/items/text_util.h"

namespace varo::lookup {
namespace {

std::string trimmed(std::string_view s) { return std::string(items::trim_ws(s)); }

// Local name compare: "arxiv:doi" matches the prefixed element; Atom's own
// elements come without a prefix.
bool named(const pugi::xml_node& n, const char* name) { return std::string_view(n.name()) == name; }

// Joins the text at any depth, so a title with inner markup such as "A <i>B</i>" reads "A B".
std::string all_text(const pugi::xml_node& n) {
  std::string out;
  for (auto d : n.select_nodes(".//text()")) out += d.node().value();
  return out;
}

}  // namespace

std::optional<ArxivEntry> arxiv_atom_parse(std::string_view xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return std::nullopt;
  pugi::xml_node entry;
  // Only direct children of the root count, and the first entry is final: if it has no title the
  // result is none, even when a later entry has one.
  for (pugi::xml_node n : doc.document_element().children()) {
    if (named(n, "entry")) {
      entry = n;
      break;
    }
  }
  if (!entry) return std::nullopt;
  ArxivEntry e;
  std::optional<std::string> title;
  // The first non-blank value wins. A blank element leaves the slot open, so " " followed by
  // "Real" gives "Real", and a later duplicate cannot replace it.
  auto first = [&](std::optional<std::string>& slot, const pugi::xml_node& n) {
    if (slot) return;
    std::string t = trimmed(all_text(n));
    if (!t.empty()) slot = std::move(t);
  };
  for (pugi::xml_node n : entry.children()) {
    if (named(n, "title"))
      first(title, n);
    else if (named(n, "summary"))
      first(e.summary, n);
    else if (named(n, "published"))
      first(e.published, n);
    else if (named(n, "arxiv:doi"))
      first(e.doi, n);
    else if (named(n, "arxiv:journal_ref"))
      first(e.journal_ref, n);
    else if (named(n, "author")) {
      for (pugi::xml_node a : n.children())
        if (named(a, "name")) {
          std::string name = trimmed(all_text(a));
          if (!name.empty()) e.authors.push_back(std::move(name));
        }
    }
  }
  if (!title) return std::nullopt;
  e.title = *title;
  if (e.published && e.published->size() >= 4) {
    const std::string& p = *e.published;
    // The cut after four bytes must not split a UTF-8 character, so a continuation byte in fifth
    // place rules the year out. "2021-01-05" passes and gives 2021; "202" is too short and gives
    // no year.
    bool boundary = p.size() == 4 || (static_cast<unsigned char>(p[4]) & 0xC0) != 0x80;
    std::string_view head(p.data(), 4);
    if (boundary && head.find_first_not_of("0123456789") == std::string_view::npos)
      e.year = std::stoi(std::string(head));
  }
  return e;
}

// The identifier is encoded because older ones contain a slash: "hep-th/9901001" is sent as
// "hep-th%2F9901001".
std::string arxiv_query_url(const LookupClient& client, std::string_view id) {
  return client.bases.arxiv_query + "?id_list=" + query_encode(id) + "&max_results=1";
}

std::optional<Error> arxiv_lookup_refusal(const std::optional<std::filesystem::path>& document) {
  std::vector<std::filesystem::path> inputs;
  if (document) inputs.push_back(*document);
  // A check that throws counts as a refusal, so a policy that cannot be decided keeps the lookup
  // from going out.
  try {
    return engine::cloud_allowed_check(engine::Purpose::LiteratureLookup, inputs);
  } catch (const Error& e) {
    return e;
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// Returns true once an entry with a title was parsed, even if its values equal those already in
// `fm`.
bool arxiv_doc_metadata(const LookupClient& client, DocFrontMatter& fm, const std::optional<std::string>& id,
                        const std::optional<std::filesystem::path>& document) {
  if (!id || id->empty()) return false;
  if (auto refusal = arxiv_lookup_refusal(document)) {
    spdlog::warn("不查 arXiv 元数据：{}", refusal->alternate());
    return false;
  }
  std::string bare = items::arxiv_strip_version(*id);
  LookupRequest req;
  req.url = arxiv_query_url(client, bare);
  req.handle = FetchHandle::Academic;
  req.accept = "application/atom+xml";
  req.timeout = client.long_timeout;
  if (auto refusal = outbound_refusal(client, req.url)) {
    spdlog::warn("文献信息查询被逐跳判据拒绝（{}）：{}", *refusal, req.url);
    return false;
  }
  HttpResult r = lookup_http_get(req.url, req.accept, req.timeout);
  if (!r.reply) return false;
  if (r.reply->status < 200 || r.reply->status > 299) {
    spdlog::warn("arxiv API 非 2xx（{}）: {}", r.reply->status, bare);
    return false;
  }
  auto entry = arxiv_atom_parse(r.reply->body);
  if (!entry) return false;
  // Only fields the entry has are copied; an entry without authors, journal, DOI or year keeps the
  // old values.
  if (!entry->title.empty()) fm.title = entry->title;
  if (!entry->authors.empty()) fm.authors = entry->authors;
  if (entry->journal_ref) fm.journal = entry->journal_ref;
  if (entry->doi) fm.doi = entry->doi;
  if (entry->year) fm.year = *entry->year;
  return true;
}

std::string arxiv_front_matter_refresh(const LookupClient& client, std::string markdown, DocFrontMatter& fm,
                                       const std::optional<std::string>& id,
                                       const std::optional<std::filesystem::path>& document) {
  if (!arxiv_doc_metadata(client, fm, id, document)) return markdown;
  return front_matter_join(front_matter_body(markdown), fm);
}

}  // namespace varo::lookup
