/*
 * Turns a DOI, arXiv id or ISBN into CSL variables with an item type, or into a LookupFailure.
 * lookup_identifier chooses the road by kind. The DOI road asks the resolver and, after some
 * failures, Crossref, and sends either answer through doi_result and csl_from_answer, which keep
 * only known variables in a usable shape. The arXiv road builds its CSL object field by field from
 * an Atom entry, and ISBNs go to lookup_isbn. Nothing is kept between calls; service addresses
 * come from the client passed in.
 */
#include "core/lookup/identifier.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "core/items/item_types.h"
#include "core/items/names_dates.h"
#include "core/items/normalize.h"
#include "core/items/text_util.h"
#include "core/items/url_parts.h"
#include "core/lookup/arxiv.h"
#include "core/schema/csl_vars.h"

namespace varo::lookup {
namespace {

using nlohmann::json;

// A tag becomes a blank, not nothing, so words on either side do not run together: "a<br>b" gives
// "a b". A '<' with no '>' after it is kept as text. The extra blanks are left for the caller to
// collapse.
std::string strip_tags(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') {
      size_t close = s.find('>', i);
      if (close != std::string_view::npos) {
        out += ' ';
        i = close;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Brings one plain variable to a number or a trimmed text; nullopt means the variable is dropped.
// A language must be a string that normalises to a tag, so a number is not accepted there.
std::optional<json> standard_value(const std::string& key, const json& v) {
  if (key == "language") {
    if (!v.is_string()) return std::nullopt;
    auto tag = items::language_tag_normalize(v.get<std::string>());
    if (!tag) return std::nullopt;
    return json(*tag);
  }
  if (v.is_number()) return v;
  std::string text;
  if (v.is_string()) {
    text = v.get<std::string>();
  } else if (v.is_array()) {
    std::vector<std::string> texts;
    for (const auto& e : v)
      if (e.is_string()) texts.push_back(e.get<std::string>());
    if (texts.empty()) return std::nullopt;
    // Serial and book numbers keep all their strings, as in "1234-5678, 8765-4321".
    if (key == "ISSN" || key == "ISBN") {
      for (size_t i = 0; i < texts.size(); ++i) text += (i ? ", " : "") + texts[i];
    } else {
      // Only the first string counts: ["T"] gives "T", and if the first is blank the variable is
      // dropped even when a later one has text.
      text = texts.front();
    }
  } else {
    return std::nullopt;
  }
  if (key == "abstract") text = items::collapse_whitespace(strip_tags(text));
  std::string t(items::trim_ws(text));
  if (t.empty()) return std::nullopt;
  return json(t);
}

// Encodes each segment on its own so that the slashes stay separators: "10.1000/./a b" gives
// "/10.1000/a%20b". Segments "." and ".." are left out because URL handling would resolve them and
// change the path.
std::string doi_path(std::string_view doi) {
  std::string out;
  size_t pos = 0;
  // The <= lets a trailing slash produce its empty last segment, so "10.1/a/" keeps that slash.
  while (pos <= doi.size()) {
    size_t slash = doi.find('/', pos);
    std::string_view seg = doi.substr(pos, slash == std::string_view::npos ? doi.size() - pos : slash - pos);
    if (seg != "." && seg != "..") out += "/" + path_segment_encode(seg);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

std::optional<json> parse_json_answer(const LookupAnswer& a) {
  if (!json_content_type(a.content_type)) return std::nullopt;
  // With exceptions switched off, a malformed body gives a discarded value instead of a throw.
  json v = json::parse(a.body, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

LookupResult make_result(std::string type, std::string via, json csl, json ids) {
  return {std::move(type), std::move(via), std::make_shared<const json>(std::move(csl)),
          std::make_shared<const json>(std::move(ids))};
}

// Steps 5 to 8 of the DOI road over one answer object.
IdentifierOutcome doi_result(const json& value, const std::string& doi, const std::string& via,
                             LookupFailure failure) {
  // The failure passed in is what an unusable answer turns into: NotFound after the resolver, the
  // resolver's own failure after Crossref.
  if (!value.is_object()) return failure;
  std::string type = "document";
  if (auto t = value.find("type"); t != value.end() && t->is_string())
    type = item_type_for_csl(crossref_type_to_csl(t->get<std::string>()));
  json csl = csl_from_answer(value);
  // A blank title was already dropped by csl_from_answer, so it ends here like a missing one.
  if (!csl.contains("title")) return failure;
  if (!csl.contains("DOI")) csl["DOI"] = doi;
  json ids = json::object();
  // The prefix is 15 characters long and matched in either case, so "10.48550/arXiv.2101.00001"
  // leaves "2101.00001".
  if (items::ascii_istarts_with(doi, "10.48550/arxiv.")) ids["arxiv"] = doi.substr(15);
  return make_result(type, via, std::move(csl), std::move(ids));
}

IdentifierOutcome doi_road(const LookupClient& client, const std::string& doi) {
  LookupRequest req;
  req.url = client.bases.doi_resolver + doi_path(doi);
  req.accept = "application/vnd.citationstyles.csl+json";
  req.retry = true;
  LookupOutcome first = lookup_fetch_long(client, req);
  if (auto* a = std::get_if<LookupAnswer>(&first)) {
    auto v = parse_json_answer(*a);
    // A reply that is not JSON settles the matter as NotFound; Crossref is not asked.
    if (!v) return LookupFailure::NotFound;
    auto parts = items::url_parse(client.bases.doi_resolver);
    return doi_result(*v, doi, parts ? parts->host : std::string(), LookupFailure::NotFound);
  }
  LookupFailure resolver = std::get<LookupFailure>(first);
  // NotFound is final. Other failures say nothing about the DOI, so Crossref gets a turn.
  if (resolver == LookupFailure::NotFound) return resolver;
  LookupRequest cr;
  cr.url = client.bases.crossref + "/works" + doi_path(doi);
  cr.accept = "application/json";
  // After an offline resolver the network itself may be down, so Crossref gets a single try.
  cr.retry = resolver != LookupFailure::Offline;
  LookupOutcome second = lookup_fetch_long(client, cr);
  auto* a = std::get_if<LookupAnswer>(&second);
  // When Crossref fails as well, the resolver's failure is reported, not Crossref's.
  if (!a) return resolver;
  auto v = parse_json_answer(*a);
  if (!v || !v->is_object() || !v->contains("message")) return resolver;
  return doi_result((*v)["message"], doi, "crossref", resolver);
}

IdentifierOutcome arxiv_road(const LookupClient& client, const std::string& id) {
  LookupRequest req;
  req.url = arxiv_query_url(client, id);
  req.handle = FetchHandle::Academic;
  req.accept = "application/atom+xml";
  req.retry = true;
  LookupOutcome got = lookup_fetch_long(client, req);
  auto* a = std::get_if<LookupAnswer>(&got);
  if (!a) return std::get<LookupFailure>(got);
  auto entry = arxiv_atom_parse(a->body);
  // arXiv reports a bad id as a normal entry titled "Error" with a success status, so the title
  // has to be checked.
  if (!entry || items::trim_ws(entry->title) == "Error") return LookupFailure::NotFound;
  json csl = json::object();
  csl["title"] = items::collapse_whitespace(entry->title);
  json authors = json::array();
  for (const auto& name : entry->authors)
    if (auto n = items::person_name_parse(name)) authors.push_back(*n);
  if (!authors.empty()) csl["author"] = authors;
  // The year stands in only when the published text cannot be parsed; without that text no date is
  // set.
  if (entry->published) {
    if (auto d = items::csl_date_parse(*entry->published)) {
      csl["issued"] = *d;
    } else if (entry->year) {
      csl["issued"] = json{{"date-parts", json::array({json::array({*entry->year})})}};
    }
  }
  if (entry->summary) {
    std::string s = items::collapse_whitespace(*entry->summary);
    if (!s.empty()) csl["abstract"] = s;
  }
  csl["publisher"] = "arXiv";
  csl["number"] = "arXiv:" + id;
  csl["URL"] = client.bases.arxiv_site + "/abs/" + id;
  // A DOI given in the entry wins over the one derived from the id.
  csl["DOI"] = entry->doi ? *entry->doi : "10.48550/arXiv." + id;
  return make_result("preprint", "arxiv", std::move(csl), json{{"arxiv", id}});
}

}  // namespace

bool json_content_type(const std::optional<std::string>& content_type) {
  return content_type && items::ascii_lower(*content_type).find("json") != std::string::npos;
}

std::string crossref_type_to_csl(const std::string& type) {
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"journal-article", "article-journal"},
      {"book-chapter", "chapter"},
      {"book-section", "chapter"},
      {"book-part", "chapter"},
      {"proceedings-article", "paper-conference"},
      {"posted-content", "article"},
      {"dissertation", "thesis"},
      {"monograph", "book"},
      {"edited-book", "book"},
      {"reference-book", "book"},
      {"book-set", "book"},
      {"book-series", "book"},
      {"reference-entry", "entry-encyclopedia"},
      {"report-component", "report"},
      {"report-series", "report"},
      {"dataset", "dataset"},
      {"component", "dataset"},
  };
  for (auto [from, to] : table)
    if (from == type) return std::string(to);
  return type;
}

std::string item_type_for_csl(const std::string& csl_type) {
  // These three types are settled before the table is searched, so its rows cannot decide them.
  // For other types the first matching row wins.
  if (csl_type == "personal_communication") return "letter";
  if (csl_type == "motion_picture") return "film";
  if (csl_type == "broadcast") return "tvBroadcast";
  for (const auto& row : items::item_type_table())
    if (row.csl == csl_type) return std::string(row.zotero);
  return "document";
}

json csl_from_answer(const json& answer) {
  json out = json::object();
  if (!answer.is_object()) return out;
  for (auto it = answer.begin(); it != answer.end(); ++it) {
    const std::string& key = it.key();
    const json& v = it.value();
    schema::CslClass kind = schema::csl_variable_class(key);
    // Number variables classed as Other would be dropped below, so they are handled as standard
    // ones.
    if (kind == schema::CslClass::Other && schema::csl_is_number_variable(key))
      kind = schema::CslClass::Standard;
    if (kind == schema::CslClass::Name) {
      if (!v.is_array()) continue;
      json names = json::array();
      for (const auto& n : v) {
        // Works on a copy because the answer is const. {"name": "WHO"} gains a "literal" with the
        // same text, while an existing "literal" is left alone.
        json copy = n;
        if (copy.is_object() && !copy.contains("literal") && copy.contains("name"))
          copy["literal"] = copy["name"];
        if (auto kept = items::csl_names_copy(copy)) names.push_back(*kept);
      }
      if (!names.empty()) out[key] = names;
    } else if (kind == schema::CslClass::Date) {
      if (!v.is_object()) continue;
      // Needs an integer first part in the first date; later parts are copied unchecked, and other
      // keys of the date object are left behind. The order of the tests matters, since each one
      // makes the indexing in the next valid.
      auto dp = v.find("date-parts");
      if (dp == v.end() || !dp->is_array() || dp->empty() || !(*dp)[0].is_array() || (*dp)[0].empty() ||
          !(*dp)[0][0].is_number_integer())
        continue;
      out[key] = json{{"date-parts", *dp}};
    } else if (kind == schema::CslClass::Standard) {
      if (auto kept = standard_value(key, v)) out[key] = *kept;
    }
  }
  return out;
}

IdentifierOutcome lookup_identifier(const LookupClient& client, const items::Ident& id) {
  switch (id.kind) {
    case items::IdentKind::Doi:
      return doi_road(client, id.value);
    case items::IdentKind::Arxiv:
      return arxiv_road(client, id.value);
    case items::IdentKind::Isbn:
      return lookup_isbn(client, id.value);
  }
  return LookupFailure::NotFound;
}

}  // namespace varo::lookup
