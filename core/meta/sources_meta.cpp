// The sources that read the page's meta pairs: plain page signals, Highwire
// Press, PRISM, Dublin Core and Open Graph.
#include <array>
#include <nlohmann/json.hpp>

#include "core/items/names_dates.h"
#include "core/items/text_util.h"
#include "core/meta/embedded.h"

namespace varo::meta {

using namespace varo::items;

namespace {

// The order of the keys is their priority: the first key present on the page wins, wherever it
// stands in the page.
std::optional<std::string> first_of(const PageMetaTags& t, std::initializer_list<std::string_view> keys) {
  for (auto k : keys)
    if (auto v = meta_value(t, k)) return v;
  return std::nullopt;
}

// Decides whether a comma-separated piece is one Chinese personal name: two to four Han
// characters, beginning and ending with one, with spaces or middle dots allowed between. "张 三" has
// two Han characters and passes; "Smith" fails.
bool looks_like_chinese_name(std::string_view piece) {
  static constexpr std::array<std::string_view, 14> kInstitutions = {
      "大学", "学院",   "学校",   "医院",   "公司",   "中心",   "学会",
      "协会", "研究所", "研究院", "委员会", "编辑部", "杂志社", "出版社"};
  // Needed because short institution names fit the length rule: "北京大学" has four Han characters and
  // would otherwise pass as a person.
  for (auto w : kInstitutions)
    if (piece.find(w) != std::string_view::npos) return false;
  auto cps = utf8_decode(piece);
  if (cps.empty() || !is_han(cps.front()) || !is_han(cps.back())) return false;
  size_t han = 0;
  for (char32_t c : cps) {
    if (is_han(c))
      ++han;
    else if (!(is_unicode_space(c) || c == U'·' || c == U'•' || c == U'‧' || c == U'・'))
      return false;
  }
  return han >= 2 && han <= 4;
}

// Lets source_dc tell an address from a title. Leading space is skipped and the scheme may be in
// any case.
bool is_link(std::string_view v) {
  std::string_view t = trim_ws_start(v);
  return ascii_istarts_with(t, "http://") || ascii_istarts_with(t, "https://");
}

}  // namespace

// Reads general page signals that belong to no bibliographic vocabulary. It sets no type, since
// none of these signals tells what kind of work the page is.
MetaCandidate source_fallback(const PageMetaTags& t) {
  MetaCandidate c;
  candidate_set_names_from_meta(c, t, "author", "author");
  candidate_set_field(c, "abstract", meta_value(t, "description"));
  list_field_set(c, "keyword", split_values(meta_values(t, "keywords"), {",", ";", "，", "；"}));
  if (const HtmlNode* root = t.doc->root())
    if (auto lang = html_attr(root, "lang")) candidate_set_language(c, std::string(*lang));
  // Takes the first time element inside an article that has a datetime attribute. The selector
  // guarantees the attribute, so the dereference has a value.
  if (const HtmlNode* time = t.doc->first("article time[datetime]"))
    candidate_set_date(c, "issued", std::string(*html_attr(time, "datetime")));
  return c;
}

// Builds the candidate from citation_ pairs. A page without that prefix gets an empty candidate at
// once.
MetaCandidate source_highwire(const PageMetaTags& t) {
  MetaCandidate c;
  if (!meta_has_prefix(t, "citation_")) return c;
  // The type follows from which pairs exist, and the first match wins. ISBN comes last because
  // chapters and proceedings can carry one too: with both citation_inbook_title and citation_isbn
  // the type is bookSection, not book. With none of these pairs the type stays unset.
  auto has = [&](std::string_view k) { return meta_value(t, k).has_value(); };
  if (has("citation_journal_title"))
    candidate_set_type(c, "journalArticle");
  else if (has("citation_conference_title"))
    candidate_set_type(c, "conferencePaper");
  else if (has("citation_dissertation_institution"))
    candidate_set_type(c, "thesis");
  else if (has("citation_technical_report_institution"))
    candidate_set_type(c, "report");
  else if (has("citation_inbook_title") || has("citation_book_title"))
    candidate_set_type(c, "bookSection");
  else if (has("citation_arxiv_id"))
    candidate_set_type(c, "preprint");
  else if (has("citation_isbn"))
    candidate_set_type(c, "book");

  candidate_set_field(c, "title", meta_value(t, "citation_title"));
  // Repeated citation_author pairs already separate the people, so they are preferred. The
  // combined citation_authors text is split only when they are absent.
  auto authors = meta_values(t, "citation_author");
  if (!authors.empty()) {
    candidate_set_authors(c, authors);
  } else if (auto all = meta_value(t, "citation_authors")) {
    std::vector<std::string> names;
    // A semicolon is a clear separator, so "Smith, J; Doe, A" is cut into two names and their
    // commas stay inside them.
    if (all->find(';') != std::string::npos || all->find("；") != std::string::npos) {
      names = text_split_any(*all, {";", "；"});
    } else {
      // A comma is ambiguous: it may part two people or a family name from a given name. The split
      // is kept only if every piece looks like a Chinese name, so "张三,李四" gives two names, while
      // "Smith, John" stays one.
      auto pieces = text_split_any(*all, {",", "，"});
      bool chinese = !pieces.empty();
      for (const auto& p : pieces) chinese = chinese && looks_like_chinese_name(p);
      if (chinese)
        names = pieces;
      else
        names = {std::string(trim_ws(*all))};
    }
    candidate_set_authors(c, names);
  }
  candidate_set_names_from_meta(c, t, "citation_editor", "editor");
  // The publication date comes first and the bare year last, so a year is used only when no fuller
  // date pair exists.
  candidate_set_date(c, "issued",
                     first_of(t, {"citation_publication_date", "citation_date", "citation_cover_date",
                                  "citation_online_date", "citation_year"}));
  // Here the first title present wins, in the same order in which these pairs decide the type
  // above.
  candidate_set_field(c, "container-title",
                      first_of(t, {"citation_journal_title", "citation_conference_title",
                                   "citation_inbook_title", "citation_book_title"}));
  candidate_set_field(c, "container-title-short", meta_value(t, "citation_journal_abbrev"));
  candidate_set_field(c, "volume", meta_value(t, "citation_volume"));
  candidate_set_field(c, "issue", meta_value(t, "citation_issue"));
  candidate_set_page(c, meta_value(t, "citation_firstpage"), meta_value(t, "citation_lastpage"));
  // A thesis or report often names an institution and no publisher, so the institution stands in
  // when citation_publisher is absent.
  candidate_set_field(c, "publisher",
                      first_of(t, {"citation_publisher", "citation_dissertation_institution",
                                   "citation_technical_report_institution"}));
  candidate_set_field(c, "number", meta_value(t, "citation_technical_report_number"));
  candidate_set_language(c, meta_value(t, "citation_language"));
  candidate_set_field(c, "abstract", meta_value(t, "citation_abstract"));
  list_field_set(c, "keyword", split_values(meta_values(t, "citation_keywords"), {";", "；", ","}));
  list_field_from_metas(c, t, "ISSN", {"citation_issn", "citation_eissn"});
  candidate_set_field(c, "PMID", meta_value(t, "citation_pmid"));
  // DOI and ISBN pairs may repeat, so all their values are offered to the identifier list; for
  // arXiv one value is taken.
  for (const auto& v : meta_values(t, "citation_doi")) ident_list_add(c.idents, IdentKind::Doi, v);
  if (auto a = meta_value(t, "citation_arxiv_id")) ident_list_add(c.idents, IdentKind::Arxiv, *a);
  for (const auto& v : meta_values(t, "citation_isbn")) ident_list_add(c.idents, IdentKind::Isbn, v);
  // The abstract page is preferred to the full text as the work's address. The PDF address is kept
  // apart, through its own setter.
  candidate_set_url(
      c, first_of(t, {"citation_abstract_html_url", "citation_fulltext_html_url", "citation_public_url"}));
  candidate_set_pdf_url(c, meta_value(t, "citation_pdf_url"));
  return c;
}

// Builds the candidate from prism. pairs, or returns it empty when the page has none.
MetaCandidate source_prism(const PageMetaTags& t) {
  MetaCandidate c;
  if (!meta_has_prefix(t, "prism.")) return c;
  // A publication name alone does not prove a journal. It takes a volume or an ISSN beside it
  // before the type is set.
  if (meta_value(t, "prism.publicationname") &&
      (meta_value(t, "prism.volume") || meta_value(t, "prism.issn")))
    candidate_set_type(c, "journalArticle");
  candidate_set_field(c, "container-title", meta_value(t, "prism.publicationname"));
  candidate_set_field(c, "volume", meta_value(t, "prism.volume"));
  candidate_set_field(c, "issue", first_of(t, {"prism.number", "prism.issueidentifier"}));
  candidate_set_page(c, meta_value(t, "prism.startingpage"), meta_value(t, "prism.endingpage"));
  candidate_set_field(c, "page", meta_value(t, "prism.pagerange"));
  candidate_set_date(c, "issued", first_of(t, {"prism.publicationdate", "prism.coverdate"}));
  list_field_from_metas(c, t, "ISSN", {"prism.issn", "prism.eissn"});
  candidate_set_field(c, "publisher", meta_value(t, "prism.publisher"));
  if (auto d = meta_value(t, "prism.doi")) ident_list_add(c.idents, IdentKind::Doi, *d);
  if (auto i = meta_value(t, "prism.isbn")) ident_list_add(c.idents, IdentKind::Isbn, *i);
  candidate_set_url(c, meta_value(t, "prism.url"));
  return c;
}

// Accepts the three key spellings "dc.", "dc:" and "dcterms". From there on, terms are read
// through dc_value and dc_values, so the lines below name the bare term without a prefix.
MetaCandidate source_dc(const PageMetaTags& t) {
  MetaCandidate c;
  if (!meta_has_prefix(t, "dc.") && !meta_has_prefix(t, "dc:") && !meta_has_prefix(t, "dcterms")) return c;
  // Tries terms in order of preference, as first_of does for full keys.
  auto first_term = [&](std::initializer_list<std::string_view> terms) -> std::optional<std::string> {
    for (auto term : terms)
      if (auto v = dc_value(t, term)) return v;
    return std::nullopt;
  };
  // Only this one type value is mapped, in any letter case; other values leave the type unset.
  if (auto type = dc_value(t, "type"); type && ascii_iequals(*type, "text.serial.journal"))
    candidate_set_type(c, "journalArticle");
  candidate_set_field(c, "title", dc_value(t, "title"));
  candidate_set_authors(c, dc_values(t, "creator"));
  // Goes from the exact issue date to the vaguer terms, so "created" counts only when the others
  // are missing.
  candidate_set_date(c, "issued", first_term({"date.issued", "issued", "date", "created"}));
  candidate_set_field(c, "publisher", dc_value(t, "publisher"));
  candidate_set_language(c, dc_value(t, "language"));
  candidate_set_field(c, "abstract", first_term({"abstract", "description"}));
  list_field_set(c, "keyword", dc_values(t, "subject"));
  // The source term may hold an address instead of a name, and an address must not become the
  // container title.
  if (auto container = first_term({"source", "ispartof"}); container && !is_link(*container))
    candidate_set_field(c, "container-title", container);
  candidate_set_field(c, "volume", dc_value(t, "source.volume"));
  candidate_set_field(c, "issue", dc_value(t, "source.issue"));
  list_field_set(c, "ISSN", dc_values(t, "source.issn"));
  candidate_set_field(c, "page", dc_value(t, "identifier.pagenumber"));
  for (const auto& v : dc_values(t, "identifier.doi")) ident_list_add(c.idents, IdentKind::Doi, v);
  // A plain identifier does not say its kind, so each value is offered as a DOI and as an ISBN,
  // and ident_list_add has to judge whether it fits.
  for (const auto& v : dc_values(t, "identifier")) {
    ident_list_add(c.idents, IdentKind::Doi, v);
    ident_list_add(c.idents, IdentKind::Isbn, v);
  }
  candidate_set_url(c, first_term({"identifier.uri", "source.uri"}));
  return c;
}

// Reads Open Graph pairs together with their article: and book: companions. Only the type "book"
// is mapped, because "article" does not tell a news item from a blog post or a paper.
MetaCandidate source_og(const PageMetaTags& t) {
  MetaCandidate c;
  if (auto type = meta_value(t, "og:type"); type && ascii_iequals(trim_ws(*type), "book"))
    candidate_set_type(c, "book");
  if (auto title = meta_value(t, "og:title")) {
    std::string whole(trim_ws(*title));
    std::string chosen = whole;
    std::string site = std::string(trim_ws(meta_value(t, "og:site_name").value_or("")));
    // Removes a site name at the end of the title when a separator stands before it. With site
    // "Daily", "Big News - Daily" leaves "Big News -" and then "Big News". "About Daily" has no
    // separator and stays whole, because there the name is part of the title.
    if (!site.empty() && whole.size() >= site.size() &&
        whole.compare(whole.size() - site.size(), site.size(), site) == 0) {
      std::string rest(trim_ws_end(std::string_view(whole).substr(0, whole.size() - site.size())));
      // Several separators take more than one byte, hence the comparison by sep.size(). The loop
      // stops at the first match, so one separator is removed at most.
      for (std::string_view sep : {"|", "-", "–", "—", "·", "_", "｜"}) {
        if (rest.size() >= sep.size() && rest.compare(rest.size() - sep.size(), sep.size(), sep) == 0) {
          std::string head(trim_ws_end(std::string_view(rest).substr(0, rest.size() - sep.size())));
          // A title such as "- Daily" would leave nothing, so the whole title is kept.
          if (!head.empty()) chosen = head;
          break;
        }
      }
    }
    candidate_set_field(c, "title", chosen);
  }
  candidate_set_field(c, "container-title", meta_value(t, "og:site_name"));
  candidate_set_field(c, "abstract", meta_value(t, "og:description"));
  candidate_set_language(c, meta_value(t, "og:locale"));
  if (!c.has("author")) {
    // Article authors come before book authors, and both lists are handed over in one call.
    auto values = meta_values(t, "article:author");
    for (auto& v : meta_values(t, "book:author")) values.push_back(std::move(v));
    candidate_set_authors(c, values);
  }
  candidate_set_date(c, "issued", first_of(t, {"article:published_time", "book:release_date"}));
  candidate_set_field(c, "section", meta_value(t, "article:section"));
  list_field_from_metas(c, t, "keyword", {"article:tag", "book:tag"});
  for (const auto& v : meta_values(t, "book:isbn")) ident_list_add(c.idents, IdentKind::Isbn, v);
  candidate_set_url(c, meta_value(t, "og:url"));
  return c;
}

}  // namespace varo::meta
