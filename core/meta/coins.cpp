// COinS: an OpenURL ContextObject in the title of a span.Z3988.
#include "core/items/text_util.h"

#include <nlohmann/json.hpp>
#include "core/items/url_parts.h"
#include "core/meta/embedded.h"

namespace varo::meta {

using namespace varo::items;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The first value of the key that is not blank, returned untrimmed; later repeats are ignored.
std::optional<std::string> coins_value(const Pairs& p, std::string_view key) {
  for (const auto& [k, v] : p)
    if (k == key && !trim_ws(v).empty()) return v;
  return std::nullopt;
}

// Keeps repeats and blank values in their order; the writers that receive them do the filtering.
std::vector<std::string> coins_values(const Pairs& p, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& [k, v] : p)
    if (k == key) out.push_back(v);
  return out;
}

// Key a is preferred wherever it stands in the pairs; b counts only when a has no usable value.
std::optional<std::string> either(const Pairs& p, std::string_view a, std::string_view b) {
  if (auto v = coins_value(p, a)) return v;
  return coins_value(p, b);
}

}  // namespace

// Reads the page's single COinS record into a candidate. The format and genre choose the item type
// and which keys hold the title and its container; the remaining keys are read the same way for
// every kind. The result is empty when there is no span, more than one, or an oversized title.
MetaCandidate source_coins(const PageMetaTags& t) {
  MetaCandidate c;
  // Two results are enough to tell a single record from several; with several, none is picked.
  auto spans = t.doc->select("span.Z3988[title]", 2);
  if (spans.size() != 1) return c;
  // The selector demands the attribute, so there is a value to dereference.
  std::string_view title = *html_attr(spans[0], "title");
  if (title.size() > 8192) return c;
  Pairs p = form_decode(title, 2000);

  std::string format = ascii_lower(coins_value(p, "rft_val_fmt").value_or(""));
  std::string genre = ascii_lower(coins_value(p, "rft.genre").value_or(""));
  auto colon = format.rfind(':');
  // Takes what follows the last colon: "info:ofi/fmt:kev:mtx:journal" gives "journal". Without a
  // colon the whole text is the kind.
  std::string kind = colon == std::string::npos ? format : format.substr(colon + 1);
  if (kind == "journal") {
    if (genre == "proceeding" || genre == "conference") {
      candidate_set_type(c, "conferencePaper");
      candidate_set_field(c, "title", coins_value(p, "rft.atitle"));
      candidate_set_field(c, "container-title", either(p, "rft.jtitle", "rft.title"));
    } else if (genre != "issue" && genre != "journal") {
      candidate_set_type(c, "journalArticle");
      candidate_set_field(c, "title", coins_value(p, "rft.atitle"));
      candidate_set_field(c, "container-title", either(p, "rft.jtitle", "rft.title"));
    }
  } else if (kind == "book") {
    // For a chapter, atitle is its own title and btitle the book around it; in the other branch
    // btitle is the item itself.
    if (genre == "bookitem") {
      candidate_set_type(c, "bookSection");
      candidate_set_field(c, "title", coins_value(p, "rft.atitle"));
      candidate_set_field(c, "container-title", either(p, "rft.btitle", "rft.title"));
    } else {
      candidate_set_type(c, genre == "report" ? "report" : "book");
      candidate_set_field(c, "title", either(p, "rft.btitle", "rft.title"));
    }
  } else if (kind == "dissertation") {
    candidate_set_type(c, "thesis");
    candidate_set_field(c, "title", coins_value(p, "rft.title"));
    candidate_set_field(c, "publisher", coins_value(p, "rft.inst"));
  } else {
    // An unrecognised kind leaves the type unset and offers only the plain title.
    candidate_set_field(c, "title", coins_value(p, "rft.title"));
  }

  auto au = coins_values(p, "rft.au");
  if (!au.empty()) {
    candidate_set_authors(c, au);
  } else if (auto last = coins_value(p, "rft.aulast")) {
    std::string name = *last;
    // The comma form marks the family name for the parser: "Smith" and "John" become "Smith,
    // John".
    if (auto first = either(p, "rft.aufirst", "rft.auinit")) name = *last + ", " + *first;
    candidate_set_authors(c, {name});
  }
  // Takes effect only if the keys above gave no author.
  candidate_set_authors(c, coins_values(p, "rft.creator"));
  candidate_set_date(c, "issued", coins_value(p, "rft.date"));
  candidate_set_field(c, "volume", coins_value(p, "rft.volume"));
  candidate_set_field(c, "issue", coins_value(p, "rft.issue"));
  candidate_set_page(c, coins_value(p, "rft.spage"), coins_value(p, "rft.epage"));
  // A ready-made range is used only when no usable start page was stored.
  candidate_set_field(c, "page", coins_value(p, "rft.pages"));
  auto issn = coins_values(p, "rft.issn");
  // Print and electronic numbers go into one list because a second list_field_set on ISSN would do
  // nothing.
  for (auto& v : coins_values(p, "rft.eissn")) issn.push_back(std::move(v));
  list_field_set(c, "ISSN", issn);
  candidate_set_field(c, "publisher", either(p, "rft.pub", "rft.publisher"));
  candidate_set_field(c, "publisher-place", coins_value(p, "rft.place"));
  candidate_set_field(c, "edition", coins_value(p, "rft.edition"));
  candidate_set_language(c, coins_value(p, "rft.language"));
  for (const auto& v : coins_values(p, "rft.isbn")) ident_list_add(c.idents, IdentKind::Isbn, v);
  for (const auto& raw : coins_values(p, "rft_id")) {
    std::string v(trim_ws(raw));
    // Prefixes are matched in lower case, but the identifier is cut from v to keep its spelling:
    // "INFO:DOI/10.1000/ABC" gives "10.1000/ABC". The offsets 9, 9 and 11 are the prefix lengths.
    std::string low = ascii_lower(v);
    if (low.rfind("info:doi/", 0) == 0)
      ident_list_add(c.idents, IdentKind::Doi, v.substr(9));
    else if (low.rfind("urn:isbn:", 0) == 0)
      ident_list_add(c.idents, IdentKind::Isbn, v.substr(9));
    else if (low.rfind("info:arxiv/", 0) == 0)
      ident_list_add(c.idents, IdentKind::Arxiv, v.substr(11));
    else if (low.rfind("http://", 0) == 0 || low.rfind("https://", 0) == 0) {
      // A web address is offered as a DOI and also as the record's URL, where the first one stays.
      ident_list_add(c.idents, IdentKind::Doi, v);
      candidate_set_url(c, v);
    }
  }
  return c;
}

}  // namespace varo::meta
