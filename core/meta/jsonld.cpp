// JSON-LD: the node describing the page's main work, in schema.org terms.
#include <map>
#include <nlohmann/json.hpp>

#include "core/items/names_dates.h"
#include "core/items/text_util.h"
#include "core/meta/embedded.h"

namespace varo::meta {

using nlohmann::json;
using namespace varo::items;

namespace {

// A lower rank wins when several types compete.
struct TypeEntry {
  int rank;
  std::string_view item_type;
};

// Rank 0 marks specific works, rank 1 general articles and rank 2 pages that may merely wrap a
// work. Names are matched exactly, including case, and a name not in the table has no entry.
// source_jsonld depends on both the ranks and the absence of an entry.
std::optional<TypeEntry> schema_type_map(std::string_view name) {
  static const std::map<std::string_view, TypeEntry> kMap = {
      {"ScholarlyArticle", {0, "journalArticle"}},
      {"MedicalScholarlyArticle", {0, "journalArticle"}},
      {"NewsArticle", {0, "newspaperArticle"}},
      {"ReportageNewsArticle", {0, "newspaperArticle"}},
      {"AnalysisNewsArticle", {0, "newspaperArticle"}},
      {"OpinionNewsArticle", {0, "newspaperArticle"}},
      {"BackgroundNewsArticle", {0, "newspaperArticle"}},
      {"ReviewNewsArticle", {0, "newspaperArticle"}},
      {"AskPublicNewsArticle", {0, "newspaperArticle"}},
      {"BlogPosting", {0, "blogPost"}},
      {"LiveBlogPosting", {0, "blogPost"}},
      {"Book", {0, "book"}},
      {"Article", {1, "webpage"}},
      {"TechArticle", {1, "webpage"}},
      {"SocialMediaPosting", {1, "webpage"}},
      {"DiscussionForumPosting", {1, "webpage"}},
      {"WebPage", {2, "webpage"}},
      {"AboutPage", {2, "webpage"}},
      {"ItemPage", {2, "webpage"}},
      {"CollectionPage", {2, "webpage"}},
      {"FAQPage", {2, "webpage"}},
      {"QAPage", {2, "webpage"}},
      {"ProfilePage", {2, "webpage"}},
      {"MedicalWebPage", {2, "webpage"}},
  };
  auto it = kMap.find(name);
  if (it == kMap.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> jsonld_types(const json& node) {
  std::vector<std::string> out;
  if (!node.is_object()) return out;
  auto it = node.find("@type");
  if (it == node.end()) return out;
  std::vector<std::string> raw;
  if (it->is_string())
    raw.push_back(it->get<std::string>());
  else if (it->is_array())
    for (const auto& e : *it)
      if (e.is_string()) raw.push_back(e.get<std::string>());
  for (auto& r : raw) {
    std::string name(trim_ws(r));
    auto cut = name.find_last_of("/:");
    if (cut != std::string::npos && name.substr(0, cut).find("schema") != std::string::npos)
      name = name.substr(cut + 1);
    out.push_back(name);
  }
  return out;
}

// ["WebPage", "NewsArticle"] yields the NewsArticle entry, rank 0 against 2. On equal ranks the
// first name listed stays.
std::optional<TypeEntry> jsonld_best_type(const json& node) {
  std::optional<TypeEntry> best;
  for (const auto& name : jsonld_types(node))
    if (auto e = schema_type_map(name); e && (!best || e->rank < best->rank)) best = e;
  return best;
}

bool has_type(const json& node, std::initializer_list<std::string_view> names) {
  for (const auto& t : jsonld_types(node))
    for (auto n : names)
      if (t == n) return true;
  return false;
}

// Reads values out of JSON-LD nodes, whose properties may be plain strings, objects, arrays or
// references by "@id". The static methods look only at the value given; person and people also
// follow references through the index.
class Reader {
 public:
  // Stores pointers to the elements of nodes, so that vector must outlive the reader and must not
  // be changed meanwhile. If two nodes share an "@id", the later one is kept.
  explicit Reader(const std::vector<json>& nodes) {
    for (const auto& n : nodes)
      if (auto id = n.find("@id"); id != n.end() && id->is_string()) index_[id->get<std::string>()] = &n;
  }

  // Follows a reference only when the object has neither a name nor a type of its own, and only
  // for one hop. An unknown id gives the object back unchanged.
  json resolve(const json& v) const {
    if (v.is_object() && !v.contains("name") && !v.contains("@type")) {
      auto id = v.find("@id");
      if (id != v.end() && id->is_string())
        if (auto it = index_.find(id->get<std::string>()); it != index_.end()) return *it->second;
    }
    return v;
  }

  // Finds the first usable text: a trimmed, non-empty string, an object's "@value" or else its
  // "name", or the first array element that yields one. [" ", {"name": "Nature"}] gives "Nature".
  // Numbers give nothing, which is why number_text exists.
  static std::optional<std::string> text(const json& v) {
    if (v.is_string()) {
      std::string s(trim_ws(v.get<std::string>()));
      if (s.empty()) return std::nullopt;
      return s;
    }
    if (v.is_object()) {
      if (auto it = v.find("@value"); it != v.end()) return text(*it);
      if (auto it = v.find("name"); it != v.end() && !it->is_object()) return text(*it);
      return std::nullopt;
    }
    if (v.is_array()) {
      for (const auto& e : v)
        if (auto t = text(e)) return t;
    }
    return std::nullopt;
  }

  static std::optional<std::string> str(const json& node, std::string_view key) {
    auto it = node.find(std::string(key));
    return it == node.end() ? std::nullopt : text(*it);
  }

  // Volumes and page counts appear both as numbers and as strings; 12 and "12" both come out as
  // "12".
  static std::optional<std::string> number_text(const json& node, std::string_view key) {
    auto it = node.find(std::string(key));
    if (it == node.end()) return std::nullopt;
    if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
    if (it->is_number()) return it->dump();
    return text(*it);
  }

  // Collects every value of a property, whether it is one item or an array, of which at most the
  // first 50 elements are read.
  static std::vector<std::string> strings(const json& node, std::string_view key) {
    std::vector<std::string> out;
    auto it = node.find(std::string(key));
    if (it == node.end()) return out;
    auto item = [&](const json& e) {
      if (e.is_object()) {
        // The first of these keys that is present decides. {"value": "10.1/x", "url": "..."} gives
        // just "10.1/x", and if "value" is not a string the item is dropped rather than read from
        // "url". An object with none of the four keys falls through to its name.
        for (const char* k : {"value", "@value", "@id", "url"})
          if (auto m = e.find(k); m != e.end()) {
            if (m->is_string()) out.push_back(m->get<std::string>());
            return;
          }
      }
      if (auto t = text(e)) out.push_back(*t);
    };
    if (it->is_array()) {
      size_t n = 0;
      for (const auto& e : *it) {
        if (n++ >= 50) break;
        item(e);
      }
    } else {
      item(*it);
    }
    return out;
  }

  std::optional<json> person(const json& raw) const {
    json v = resolve(raw);
    if (v.is_string()) return person_name_parse(v.get<std::string>());
    if (!v.is_object()) return std::nullopt;
    // Must come before the name handling below, so that an organization's name is kept whole as a
    // literal instead of going through person_name_parse.
    if (has_type(v, {"Organization", "NewsMediaOrganization", "Corporation", "EducationalOrganization"})) {
      auto name = str(v, "name");
      if (!name) return std::nullopt;
      return json{{"literal", *name}};
    }
    // Separate name parts are preferred to parsing the full name, and one of them alone is enough.
    auto family = str(v, "familyName"), given = str(v, "givenName");
    if (family || given) {
      json o = json::object();
      if (family) o["family"] = *family;
      if (given) o["given"] = *given;
      return o;
    }
    if (auto name = str(v, "name")) return person_name_parse(*name);
    return std::nullopt;
  }

  std::vector<json> people(const json& node, std::string_view key) const {
    std::vector<json> out;
    auto it = node.find(std::string(key));
    if (it == node.end()) return out;
    if (it->is_array()) {
      size_t n = 0;
      for (const auto& e : *it) {
        // Counts the elements looked at, including those that yield no person.
        if (n++ >= 100) break;
        if (auto p = person(e)) out.push_back(*p);
      }
    } else if (auto p = person(*it)) {
      out.push_back(*p);
    }
    return out;
  }

 private:
  std::map<std::string, const json*> index_;
};

}  // namespace

// Picks the node that best describes the page, reads its fields into the candidate, then climbs
// its isPartOf chain for issue, volume and journal data. If no node has a type in the table, the
// candidate is returned as constructed.
MetaCandidate source_jsonld(const PageMetaTags& t) {
  MetaCandidate c;
  std::vector<json> nodes = html_jsonld_blocks(*t.doc);
  Reader r(nodes);
  const json* main = nullptr;
  // Higher than any rank in the table, so the first typed node is always accepted. The strict
  // comparison below then keeps the earliest node among equals.
  int best_rank = 99;
  for (const auto& n : nodes)
    if (auto b = jsonld_best_type(n); b && b->rank < best_rank) best_rank = b->rank, main = &n;
  if (!main) return c;
  json node = *main;
  // A plain page gives way to its mainEntity when that is a work of rank 0 or 1, such as a WebPage
  // whose main entity is a ScholarlyArticle. An entity of another kind, for example a Person,
  // leaves the page node in place.
  if (best_rank == 2)
    if (auto me = node.find("mainEntity"); me != node.end()) {
      json entity = r.resolve(*me);
      if (auto b = jsonld_best_type(entity); b && b->rank <= 1) node = entity;
    }
  // Computed again because node may have been replaced. It cannot be empty: both the main node and
  // an accepted entity have a type in the table.
  auto best = jsonld_best_type(node);
  candidate_set_type(c, best->item_type);
  auto title = Reader::str(node, "headline");
  candidate_set_field(c, "title", title ? title : Reader::str(node, "name"));
  auto authors = r.people(node, "author");
  // creator is consulted only when author gave no usable name.
  if (authors.empty()) authors = r.people(node, "creator");
  candidate_set_name_list(c, "author", authors);
  candidate_set_name_list(c, "editor", r.people(node, "editor"));
  // In order of preference; the first property that holds text is used and the rest are ignored.
  for (const char* k : {"datePublished", "dateCreated", "uploadDate"})
    if (auto d = Reader::str(node, k)) {
      candidate_set_date(c, "issued", d);
      break;
    }
  if (auto pub = node.find("publisher"); pub != node.end())
    candidate_set_field(c, "publisher", Reader::text(r.resolve(*pub)));
  candidate_set_language(c, Reader::str(node, "inLanguage"));
  auto abstract = Reader::str(node, "abstract");
  candidate_set_field(c, "abstract", abstract ? abstract : Reader::str(node, "description"));
  if (auto kw = node.find("keywords"); kw != node.end()) {
    // A single string is treated as a list with ASCII or full-width separators, while array
    // elements are taken as separate keywords and not split further.
    if (kw->is_string())
      list_field_set(c, "keyword", split_values({kw->get<std::string>()}, {",", ";", "，", "；"}));
    else
      list_field_set(c, "keyword", Reader::strings(node, "keywords"));
  }
  candidate_set_field(c, "number-of-pages", Reader::number_text(node, "numberOfPages"));
  candidate_set_field(c, "edition", Reader::str(node, "bookEdition"));
  candidate_set_field(c, "volume", Reader::number_text(node, "volumeNumber"));
  candidate_set_field(c, "issue", Reader::number_text(node, "issueNumber"));
  json parent_ref = node.contains("isPartOf") ? node["isPartOf"] : json();
  // Climbs from an article through, say, issue and volume to the periodical. The step limit also
  // ends chains whose references form a loop.
  for (int step = 0; step < 4 && !parent_ref.is_null(); ++step) {
    // When there are several parents, only the first is followed.
    json p = parent_ref.is_array() && !parent_ref.empty() ? parent_ref[0] : parent_ref;
    p = r.resolve(p);
    if (!p.is_object()) break;
    if (has_type(p, {"PublicationIssue"})) {
      candidate_set_field(c, "issue", Reader::number_text(p, "issueNumber"));
    } else if (has_type(p, {"PublicationVolume"})) {
      candidate_set_field(c, "volume", Reader::number_text(p, "volumeNumber"));
    } else if (!jsonld_best_type(p)) {
      candidate_set_field(c, "container-title", Reader::str(p, "name"));
      list_field_set(c, "ISSN", Reader::strings(p, "issn"));
    }
    parent_ref = p.contains("isPartOf") ? p["isPartOf"] : json();
  }
  list_field_set(c, "ISSN", Reader::strings(node, "issn"));
  candidate_set_page(c, Reader::number_text(node, "pageStart"), Reader::number_text(node, "pageEnd"));
  candidate_set_field(c, "page", Reader::str(node, "pagination"));
  // Distinct DOIs from identifier, sameAs and the node's own "@id". The same DOI found twice
  // counts once.
  std::vector<Ident> dois;
  auto consider = [&](const std::string& s) {
    if (auto d = ident_parse(IdentKind::Doi, s)) {
      for (const auto& e : dois)
        if (ident_eq(e, *d)) return;
      dois.push_back(*d);
    }
  };
  for (const auto& s : Reader::strings(node, "identifier")) consider(s);
  for (const auto& s : Reader::strings(node, "sameAs")) consider(s);
  if (auto id = node.find("@id"); id != node.end() && id->is_string()) consider(id->get<std::string>());
  // Two different DOIs leave it unclear which one names this work, so none is recorded. Types
  // other than journal article and book get none either.
  if (dois.size() == 1 && (best->item_type == "journalArticle" || best->item_type == "book"))
    ident_list_add(c.idents, IdentKind::Doi, dois[0].value);
  for (const auto& s : Reader::strings(node, "isbn")) ident_list_add(c.idents, IdentKind::Isbn, s);
  if (auto url = Reader::str(node, "url")) {
    candidate_set_url(c, url);
  } else if (auto mep = node.find("mainEntityOfPage"); mep != node.end()) {
    if (mep->is_object()) {
      if (auto id = mep->find("@id"); id != mep->end() && id->is_string())
        candidate_set_url(c, id->get<std::string>());
    } else {
      candidate_set_url(c, Reader::text(*mep));
    }
  }
  return c;
}

}  // namespace varo::meta
