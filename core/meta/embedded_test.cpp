/*
 * Exercises page metadata reading at two levels, with HTML pages assembled from strings by small
 * builders. The lower level calls one source reader, detector or value helper and looks at its raw
 * candidate. The upper level runs the whole merge, where precedence between sources, site rules
 * and the filter by item type come into play. Detector results are picked by array position, so
 * the tests depend on the order in which the detectors are returned.
 */
#include "core/meta/embedded.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varo::meta {
namespace {

using nlohmann::json;

// Leaves meta_hook at the inherited version. It is the default in extract, so those tests see what
// the page and the site rule produce without a site-specific adapter taking part.
class NoAdapter : public SiteAdapter {
 public:
  std::string_view name() const override { return "generic"; }
};

class TypingAdapter : public SiteAdapter {
 public:
  std::string_view name() const override { return "typing"; }
  void meta_hook(const PageMetaTags&, const items::UrlParts&, MetaCandidate& c) const override {
    candidate_set_type(c, "magazineArticle");
  }
};

// Joins the parts without escaping anything. A non-empty html_attrs needs its own leading space,
// because it lands directly after "<html".
std::string page(const std::string& head, const std::string& body = "", const std::string& html_attrs = "") {
  return "<!doctype html><html" + html_attrs + "><head>" + head + "</head><body>" + body + "</body></html>";
}

// The content goes in raw, so a caller must write entities itself and avoid double quotes. Open
// Graph tags pass "property" as attr; the other vocabularies use the default.
std::string meta(const std::string& name, const std::string& content, const char* attr = "name") {
  return "<meta " + std::string(attr) + "=\"" + name + "\" content=\"" + content + "\">";
}

// Runs the full merge. The URL must parse, since the result is dereferenced unchecked. The default
// run has no capture, which skips all rule handling, and the fresh FakeClock makes captured times
// repeatable. The default adapter is a temporary that lives until the calling expression ends.
EmbeddedMeta extract(const std::string& html, const std::string& url = "https://www.example.com/a/b",
                     const SiteRuleRun& run = {}, const SiteAdapter& adapter = NoAdapter()) {
  auto tags = html_meta_tags(html);
  platform::FakeClock clock;
  return embedded_meta_extract(tags, *items::url_parse(url), adapter, run, clock);
}

// Runs one reader alone through a function pointer, so the candidate is seen before any
// precedence, same-site check or type filter applies.
MetaCandidate from(MetaCandidate (*source)(const PageMetaTags&), const std::string& html) {
  return source(html_meta_tags(html));
}

TEST(MetaTags, PairsAreLowerCasedAndTrimmed) {
  // Three meta elements give two pairs. The first has both name and property and yields one pair
  // for each, name first; the second has only blanks as content, and the third has no key, so both
  // are dropped.
  auto t =
      html_meta_tags(page("<meta name=\" DC.Title \" property=\"og:title\" content=\" T \">"
                          "<meta name=\"empty\" content=\"  \"><meta content=\"x\">"));
  ASSERT_EQ(t.pairs.size(), 2u);
  EXPECT_EQ(t.pairs[0].key, "dc.title");
  EXPECT_EQ(t.pairs[0].value, "T");
  EXPECT_EQ(t.pairs[1].key, "og:title");
  // The product name must end at a boundary: a space or a slash may follow it, but "WordPressX"
  // fails although it starts with the name. A value shorter than the name fails as well.
  EXPECT_TRUE(generator_is(html_meta_tags(page(meta("generator", "WordPress 6.4"))), "WordPress"));
  EXPECT_TRUE(generator_is(html_meta_tags(page(meta("generator", " Hexo/7.0"))), "Hexo"));
  EXPECT_FALSE(generator_is(html_meta_tags(page(meta("generator", "WordPressX"))), "WordPress"));
  EXPECT_FALSE(generator_is(html_meta_tags(page(meta("generator", "Word"))), "WordPress"));
}

TEST(Highwire, TypesAuthorsAndDates) {
  // A title alone fills the field but claims no item type, which leaves the choice of type to
  // other sources. A page with no Highwire tags gives an empty candidate.
  auto bare = from(source_highwire, page(meta("citation_title", "T")));
  EXPECT_FALSE(bare.item_type);
  EXPECT_EQ(bare.csl["title"], "T");
  EXPECT_TRUE(from(source_highwire, page(meta("description", "x"))).csl.empty());

  struct Case {
    std::string authors;
    std::string want;
  };
  // A comma can divide people or the two halves of one name. Three Chinese parts become three
  // literal names, while "Smith, John" stays one person. A semicolon settles the question, so in
  // "张三; Smith, John" the comma remains inside the second name.
  const Case cases[] = {
      {"张三,李四,王五", R"([{"literal":"张三"},{"literal":"李四"},{"literal":"王五"}])"},
      // The whole text is one name, read by the name rules.
      {"北京大学,张三", R"([{"family":"北京大学","given":"张三"}])"},
      {"张三; Smith, John", R"([{"literal":"张三"},{"family":"Smith","given":"John"}])"},
      {"Smith, John", R"([{"family":"Smith","given":"John"}])"},
  };
  for (const auto& c : cases) {
    auto cand = from(source_highwire, page(meta("citation_authors", c.authors)));
    EXPECT_EQ(cand.csl["author"], json::parse(c.want)) << c.authors;
  }
  // The publication date is present but unreadable, and the valid citation_date beside it does not
  // step in: the result has no issued date at all.
  auto dates = from(source_highwire,
                    page(meta("citation_publication_date", "someday") + meta("citation_date", "2020-01-02")));
  EXPECT_FALSE(dates.has("issued"));
  // The journal title is enough to decide on journalArticle here, and first and last page are
  // joined to "3-9". The PDF link is trimmed but still relative; only the merge resolves it
  // against the page URL.
  auto full =
      from(source_highwire, page(meta("citation_journal_title", "J") + meta("citation_doi", "10.1000/x") +
                                 meta("citation_firstpage", "3") + meta("citation_lastpage", "9") +
                                 meta("citation_issn", "1234-5678") + meta("citation_pdf_url", " /a.pdf ")));
  EXPECT_EQ(full.item_type, std::optional<std::string>("journalArticle"));
  EXPECT_EQ(full.csl["container-title"], "J");
  EXPECT_EQ(full.csl["page"], "3-9");
  EXPECT_EQ(full.csl["ISSN"], "1234-5678");
  ASSERT_EQ(full.idents.size(), 1u);
  EXPECT_EQ(full.pdf_url, std::optional<std::string>("/a.pdf"));
}

TEST(OpenGraphAndDublinCore, Titles) {
  // The tail " | Site" is cut because it repeats og:site_name. When the whole title equals the
  // site name, as in the next case, it is kept, so the cut never leaves an empty title there.
  auto og = from(source_og, page(meta("og:title", "Headline | Site", "property") +
                                 meta("og:site_name", "Site", "property")));
  EXPECT_EQ(og.csl["title"], "Headline");
  auto same =
      from(source_og, page(meta("og:title", "Site", "property") + meta("og:site_name", "Site", "property")));
  EXPECT_EQ(same.csl["title"], "Site");
  // The padded, capitalised " Book " still counts as book, so og:type is compared after trimming
  // and without regard to case. The ISBN-10 has a valid check digit and becomes an identifier.
  auto book = from(source_og,
                   page(meta("og:type", " Book ", "property") + meta("book:isbn", "0306406152", "property")));
  EXPECT_EQ(book.item_type, std::optional<std::string>("book"));
  ASSERT_EQ(book.idents.size(), 1u);

  // Neither the URL in dc.source nor the dcterms.isPartOf text ends up as container title. The
  // dotted type value "Text.Serial.Journal" is nevertheless understood as a journal article.
  auto dc =
      from(source_dc, page(meta("DC.Title", "D") + meta("dc.source", "https://j.example.org") +
                           meta("dcterms.isPartOf", "Journal") + meta("DC.type", "Text.Serial.Journal")));
  EXPECT_EQ(dc.csl["title"], "D");
  EXPECT_FALSE(dc.has("container-title"));
  EXPECT_EQ(dc.item_type, std::optional<std::string>("journalArticle"));
}

// The title lands in an HTML attribute, so callers write the separators between the keys as &amp;.
std::string coins_span(const std::string& title) {
  return "<span class=\"Z3988\" title=\"" + title + "\"></span>";
}

TEST(Coins, Spans) {
  // Values pass two decodings: first the HTML entities, then the query encoding, where "A+Title"
  // becomes "A Title" and %3A a colon. The upper-case INFO:DOI prefix is still recognised, while
  // the DOI behind it keeps its own case, "10.1000/AbC".
  auto article = from(
      source_coins,
      page("", coins_span("rft_val_fmt=info%3Aofi%2Ffmt%3Akev%3Amtx%3Ajournal&amp;rft.atitle=A+Title&amp;"
                          "rft.jtitle=Journal&amp;rft.aulast=Doe&amp;rft.auinit=J.&amp;"
                          "rft_id=INFO%3ADOI%2F10.1000%2FAbC")));
  EXPECT_EQ(article.item_type, std::optional<std::string>("journalArticle"));
  EXPECT_EQ(article.csl["title"], "A Title");
  EXPECT_EQ(article.csl["container-title"], "Journal");
  EXPECT_EQ(article.csl["author"], json::parse(R"([{"family":"Doe","given":"J."}])"));
  ASSERT_EQ(article.idents.size(), 1u);
  EXPECT_EQ(article.idents[0].value, "10.1000/AbC");

  // The format says book, but the genre bookitem narrows it to a section, and the book title then
  // serves as the container.
  auto chapter = from(source_coins,
                      page("", coins_span("rft_val_fmt=info:ofi/fmt:kev:mtx:book&amp;rft.genre=bookitem&amp;"
                                          "rft.atitle=Ch&amp;rft.btitle=Book")));
  EXPECT_EQ(chapter.item_type, std::optional<std::string>("bookSection"));
  EXPECT_EQ(chapter.csl["container-title"], "Book");
  // For a dissertation the institution wins over rft.pub as publisher.
  auto thesis = from(source_coins,
                     page("", coins_span("rft_val_fmt=info:ofi/fmt:kev:mtx:dissertation&amp;rft.title=T&amp;"
                                         "rft.pub=P&amp;rft.inst=U")));
  EXPECT_EQ(thesis.csl["publisher"], "U");
  // Two spans on one page leave open which of them describes the page, so neither is used.
  auto two = from(source_coins, page("", coins_span("rft.title=A") + coins_span("rft.title=B")));
  EXPECT_TRUE(two.csl.empty());
  // "rft.title=" takes 10 characters, so the text is 8193 long, one more than 8192. A span of that
  // length contributes nothing.
  auto big = from(source_coins, page("", coins_span("rft.title=" + std::string(8193 - 10, 'a'))));
  EXPECT_TRUE(big.csl.empty());
}

// Each call makes a separate script block, so joining two calls tests how nodes from different
// blocks compete.
std::string ld(const std::string& json_text) {
  return "<script type=\"application/ld+json\">" + json_text + "</script>";
}

TEST(JsonLd, MainNodeAndReaders) {
  // The WebPage comes first in the graph but points to "#a" as its main entity, so the NewsArticle
  // is read instead. The author is a reference too: "#me" must be looked up in the same graph to
  // find the name.
  auto news =
      from(source_jsonld, page(ld(R"({"@graph":[{"@type":"WebPage","@id":"#p","mainEntity":{"@id":"#a"}},
    {"@type":"NewsArticle","@id":"#a","headline":"H","author":{"@id":"#me"}},
    {"@type":"Person","@id":"#me","name":"Jane Roe"}]})")));
  EXPECT_EQ(news.item_type, std::optional<std::string>("newspaperArticle"));
  EXPECT_EQ(news.csl["title"], "H");
  EXPECT_EQ(news.csl["author"], json::parse(R"([{"family":"Roe","given":"Jane"}])"));

  // The more specific BlogPosting beats the general Article, although its block comes later in the
  // page.
  auto blog = from(source_jsonld, page(ld(R"({"@type":"Article","headline":"A"})") +
                                       ld(R"({"@type":"BlogPosting","headline":"B"})")));
  EXPECT_EQ(blog.item_type, std::optional<std::string>("blogPost"));
  EXPECT_EQ(blog.csl["title"], "B");

  // A type may be a full schema.org IRI or carry the "schema:" prefix. With a foreign prefix such
  // as "ex:" the matching local name Book is not enough, and no type is set.
  auto iri = from(source_jsonld, page(ld(R"({"@type":"http://schema.org/Book","name":"N"})")));
  EXPECT_EQ(iri.item_type, std::optional<std::string>("book"));
  auto prefixed = from(source_jsonld, page(ld(R"({"@type":"schema:Book","name":"N"})")));
  EXPECT_EQ(prefixed.item_type, std::optional<std::string>("book"));
  auto other = from(source_jsonld, page(ld(R"({"@type":"ex:Book","name":"N"})")));
  EXPECT_FALSE(other.item_type);

  // Issue, volume and journal sit on three nested isPartOf levels, and the reader has to walk all
  // of them. The numeric issueNumber 3 becomes the string "3", the ISSN comes out of its array,
  // and an Organization stays a literal name instead of being split into family and given.
  auto org = from(
      source_jsonld,
      page(ld(R"({"@type":"ScholarlyArticle","name":"S","author":{"@type":"Organization","name":"ACME Lab"},
    "isPartOf":{"@type":"PublicationIssue","issueNumber":3,"isPartOf":{"@type":"PublicationVolume","volumeNumber":"7",
    "isPartOf":{"@type":"Periodical","name":"Journal of X","issn":["1234-5678"]}}},
    "sameAs":["https://doi.org/10.1000/one"]})")));
  EXPECT_EQ(org.csl["author"], json::parse(R"([{"literal":"ACME Lab"}])"));
  EXPECT_EQ(org.csl["issue"], "3");
  EXPECT_EQ(org.csl["volume"], "7");
  EXPECT_EQ(org.csl["container-title"], "Journal of X");
  EXPECT_EQ(org.csl["ISSN"], "1234-5678");
  ASSERT_EQ(org.idents.size(), 1u);

  // Two different DOIs in sameAs contradict each other, so none is taken.
  auto two_dois =
      from(source_jsonld,
           page(ld(R"({"@type":"NewsArticle","headline":"N","sameAs":["10.1000/a","10.1000/b"]})")));
  EXPECT_TRUE(two_dois.idents.empty());
  // A DOI on a plain WebPage node is not taken as the identifier of the item.
  auto webpage_doi =
      from(source_jsonld, page(ld(R"({"@type":"WebPage","name":"W","identifier":"10.1000/a"})")));
  EXPECT_TRUE(webpage_doi.idents.empty());

  // Builds 80 keywords, k0 to k79, of which the first 50 survive: k49 is the last one kept and k50
  // the first one cut.
  std::string many = "[";
  for (int i = 0; i < 80; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\"";
  many += "]";
  auto kw =
      from(source_jsonld, page(ld(R"({"@type":"BlogPosting","headline":"K","keywords":)" + many + "}")));
  EXPECT_EQ(kw.csl["keyword"].get<std::string>().find("k50"), std::string::npos);
  EXPECT_NE(kw.csl["keyword"].get<std::string>().find("k49"), std::string::npos);
}

// A page's script block can nest arrays far deeper than any real data;
// reading it must not exhaust the stack.
TEST(JsonLd, DeeplyNestedBlocksAreSkipped) {
  const std::string deep = std::string(150000, '[') + "\"T\"" + std::string(150000, ']');
  // The nested block is tried with and without the class attribute. Its BlogPosting would outrank
  // the Article if it were read, so the title "Kept" shows both that the deep block was dropped
  // and that the block after it was still read.
  for (const char* cls : {"", " class=\"yoast-schema-graph\""}) {
    SCOPED_TRACE(cls);
    const std::string html = page("<script type=\"application/ld+json\"" + std::string(cls) +
                                  R"(>{"@type":"BlogPosting","headline":)" + deep + "}</script>" +
                                  ld(R"({"@type":"Article","headline":"Kept"})"));
    auto c = from(source_jsonld, html);
    EXPECT_EQ(c.csl["title"], "Kept");
  }
}

// The index picks the detector, and the merge stores detector i in slot 8 + i under label i.
// Changing the order of the detectors therefore means changing the indexes here and the fixed slot
// numbers in the merge.
TEST(Platforms, Detectors) {
  auto wp_head = meta("og:type", "article", "property") +
                 meta("article:published_time", "2024-01-01", "property") +
                 meta("generator", "WordPress 6.4");
  // The three head tags alone do not make a blog post: without the single-post body class the
  // detector stays silent. It also stays silent on a wordpress.org host, even when all the page
  // signals are there.
  auto wp =
      html_meta_tags("<html><head>" + wp_head + "</head><body class=\"post single-post\"></body></html>");
  EXPECT_EQ(platform_detectors(wp, *items::url_parse("https://blog.example.com/p"))[1].item_type,
            std::optional<std::string>("blogPost"));
  EXPECT_FALSE(platform_detectors(wp, *items::url_parse("https://news.wordpress.org/p"))[1].item_type);
  auto no_class = html_meta_tags("<html><head>" + wp_head + "</head><body></body></html>");
  EXPECT_FALSE(platform_detectors(no_class, *items::url_parse("https://blog.example.com/p"))[1].item_type);

  // The Halo generator and og:type article do not suffice when the theme path is
  // /themes/theme-walker/.
  auto halo = html_meta_tags(page(meta("og:type", "article", "property") + meta("generator", "Halo 2") +
                                  "<link rel=\"stylesheet\" href=\"/themes/theme-walker/a.css\">"));
  EXPECT_FALSE(platform_detectors(halo, *items::url_parse("https://x.example/p"))[3].item_type);

  // The markup stays the same and only the URL varies. The path has to be year, month and a named
  // .html page: month 13, the three-digit month 005, an empty name and an extra path segment each
  // prevent the match.
  auto blogger = html_meta_tags(
      page(meta("generator", "Blogger"), "<div class=\"post\"><div class=\"post-body\"></div></div>"));
  struct Case {
    const char* url;
    bool match;
  };
  for (auto c :
       {Case{"https://b.example/2024/05/a-post.html", true}, Case{"https://b.example/2024/13/a.html", false},
        Case{"https://b.example/2024/005/a.html", false}, Case{"https://b.example/2024/05/.html", false},
        Case{"https://b.example/2024/05/x/a.html", false}})
    EXPECT_EQ(platform_detectors(blogger, *items::url_parse(c.url))[8].item_type.has_value(), c.match)
        << c.url;

  // A topic path may go on with a post number and a trailing slash. An empty slug, as in /t//123,
  // is rejected although the topic number is there.
  auto disc = html_meta_tags(
      page(meta("generator", "Discourse 3") + meta("article:published_time", "2024", "property")));
  EXPECT_TRUE(platform_detectors(disc, *items::url_parse("https://f.example/t/slug/123/4/"))[9].item_type);
  EXPECT_FALSE(platform_detectors(disc, *items::url_parse("https://f.example/t//123"))[9].item_type);

  struct Gov {
    const char* code;
    const char* type;
  };
  // The two ten-character codes give newspaperArticle; the nine-character lower-case one still
  // gets a type, but only webpage.
  for (auto g : {Gov{"BM12345678", "newspaperArticle"}, Gov{"1234567890", "newspaperArticle"},
                 Gov{"bm1234567", "webpage"}}) {
    // The escaped <br> is decoded and turned into a space, while the lone "<" in "a < b" survives,
    // so the title is not simply cut at the first angle bracket. The time of day is dropped from
    // the date.
    auto gov = html_meta_tags(page(meta("ArticleTitle", "第一行&lt;br&gt;第二行 a < b") +
                                   meta("PubDate", "2024-03-05 10:30") + meta("SiteIDCode", g.code)));
    auto c = platform_detectors(gov, *items::url_parse("https://gov.example/a"))[5];
    EXPECT_EQ(c.item_type, std::optional<std::string>(g.type)) << g.code;
    EXPECT_EQ(c.csl["title"], "第一行 第二行 a < b");
    EXPECT_EQ(c.csl["issued"]["date-parts"], json::parse("[[2024,3,5]]"));
  }

  // Two labelled dates compete. The one inside the vsb_content element belongs to the article text
  // and must be ignored in favour of the publication line outside it.
  std::string vsb_body =
      "<form name=\"_newscontent_fromname\"><div>发布时间：2024年03月05日 10:30</div>"
      "<div id=\"vsb_content_2\">日期：2020-01-01</div></form>";
  auto vsb = html_meta_tags(page(meta("pagetype", "3") + meta("pagetitle", "校园新闻") +
                                     "<script src=\"/system/resource/js/a.js\"></script>",
                                 vsb_body));
  auto v = platform_detectors(vsb, *items::url_parse("https://www.campus.example/info/1.htm"))[10];
  EXPECT_EQ(v.item_type, std::optional<std::string>("webpage"));
  EXPECT_EQ(v.csl["issued"]["date-parts"], json::parse("[[2024,3,5]]"));
  // Without a colon after the label, the date in the form is not trusted and issued stays unset.
  auto vsb_no_colon = html_meta_tags(
      page(meta("pagetype", "3") + meta("pagetitle", "T") + "<script src=\"/system/resource/a.js\"></script>",
           "<form name=\"_newscontent_fromname\">日期 2024-01-01</form>"));
  EXPECT_FALSE(platform_detectors(vsb_no_colon, *items::url_parse("https://c.example/x"))[10].has("issued"));
}

TEST(EmbeddedMetaExtract, MergeOrder) {
  // JSON-LD in slot 3 says webpage, and the Blogger detector in slot 16 says blogPost. A webpage
  // type gives way to a later, more specific one, so blogPost wins.
  auto blogger = extract(page(ld(R"({"@type":"WebPage","name":"W"})") + meta("generator", "Blogger"),
                              "<div class=\"post\"><div class=\"post-body\"></div></div>"),
                         "https://b.example/2024/05/a-post.html");
  EXPECT_EQ(blogger.item_type, std::optional<std::string>("blogPost"));

  // Highwire comes before Open Graph, so its type stands against "book". Both give the same title,
  // and the credit goes to the earlier source.
  auto journal = extract(page(meta("citation_journal_title", "J") + meta("citation_title", "Same") +
                              meta("og:type", "book", "property") + meta("og:title", "Same", "property")));
  EXPECT_EQ(journal.item_type, std::optional<std::string>("journalArticle"));
  EXPECT_EQ(journal.sources["title"], "highwire");

  // An empty page produces no type, no fields and no PDF, and without a capture rule_value keeps
  // its marker for "no rule".
  auto empty = extract(page(""));
  EXPECT_FALSE(empty.item_type);
  EXPECT_TRUE(empty.csl.empty());
  EXPECT_FALSE(empty.pdf_url);
  EXPECT_EQ(empty.rule_value, kNoRuleValue);

  // Findings made before the merge are carried over, even when the rule captured nothing.
  SiteRuleRun run;
  run.findings.push_back(Finding{"x", "m", "value_unparsed", true});
  EXPECT_EQ(extract(page(""), "https://e.example/", run).findings, run.findings);
}

TEST(EmbeddedMetaExtract, IdentifiersUrlsAndFilters) {
  // Three vocabularies give three different DOIs. The identifiers are added in slot order, so the
  // Highwire one is the DOI of the record.
  std::string head = meta("citation_doi", "10.1000/first") + meta("prism.doi", "10.1000/second") +
                     meta("dc.identifier.doi", "10.1000/third");
  for (int i = 0; i < 12; ++i) {
    // Distinct valid ISBN-13s: vary the ninth digit and recompute the check digit.
    std::string body = "97803064" + std::to_string(i % 10) + std::to_string(i / 10) + "15";
    // For i = 0 the digits 978030640015, weighted 1, 3, 1, 3 and so on, sum to 75, which gives the
    // check digit 5. The outer % 10 turns a result of 10 into 0 when the sum already ends in 0.
    int sum = 0;
    for (size_t k = 0; k < 12; ++k) sum += (body[k] - '0') * (k % 2 ? 3 : 1);
    body += static_cast<char>('0' + (10 - sum % 10) % 10);
    head += meta("citation_isbn", body);
  }
  head += "<link rel=\"Canonical\" href=\"https://other.example/x\">";
  head += meta("og:url", "https://example.com/real#frag", "property");
  auto m = extract(page(head), "https://www.example.com/a");
  EXPECT_EQ((*m.ids)["doi"], "10.1000/first");
  EXPECT_EQ(*m.csl["DOI"], "10.1000/first");
  EXPECT_EQ(m.sources["DOI"], "highwire");
  // Twelve ISBNs go in and ten are kept; the ISBN field itself holds just the first of them.
  ASSERT_EQ((*m.ids)["isbn"].size(), 10u);
  EXPECT_EQ(*m.csl["ISBN"], (*m.ids)["isbn"][0]);
  EXPECT_EQ(m.item_type, std::optional<std::string>("book"));
  EXPECT_EQ(*m.csl["URL"], "https://example.com/real");
  EXPECT_EQ(m.sources["URL"], "og");

  // From /a/b the link "../c" resolves to /c. The query stays and the fragment goes.
  auto rel = extract(page("<link rel=\"canonical\" href=\"../c?q=1#top\">"), "https://example.com/a/b");
  EXPECT_EQ(*rel.csl["URL"], "https://example.com/c?q=1");
  EXPECT_EQ(rel.sources["URL"], "canonical");

  // The name reader splits the repeated title into family "Title" and given "A Long", so the
  // cleanup has to put the parts together again before it can recognise the title.
  auto authors =
      extract(page(meta("citation_title", "A Long Title") + meta("citation_author", "A Long Title") +
                   meta("citation_author", "Real Person")));
  EXPECT_EQ(*authors.csl["author"], json::parse(R"([{"family":"Person","given":"Real"}])"));

  // A webpage has no ISBN field. The value is removed together with its source entry, and a
  // finding records the loss.
  auto web =
      extract(page(ld(R"({"@type":"WebPage","name":"W"})") + meta("book:isbn", "0306406152", "property")));
  EXPECT_EQ(web.item_type, std::optional<std::string>("webpage"));
  EXPECT_FALSE(web.csl.count("ISBN"));
  EXPECT_FALSE(web.sources.count("ISBN"));
  ASSERT_EQ(web.findings.size(), 1u);
  EXPECT_EQ(web.findings[0], (Finding{"ISBN", "ISBN 不属于 webpage，没收", "field_not_in_type", true}));
}

TEST(EmbeddedMetaExtract, SiteRules) {
  // A type set by the rule silences the types of all page sources, so neither the journal title
  // nor the generator can change it. Their fields still fill gaps, which is how the Highwire title
  // gets in.
  SiteRuleRun run;
  run.rule.id = "mag";
  run.rule.pass_through = 1;
  run.capture = RuleCapture{};
  run.capture->type_name = "magazineArticle";
  auto typed = extract(page(meta("citation_title", "From Highwire") + meta("citation_journal_title", "J") +
                            meta("generator", "Hexo") + meta("og:type", "article", "property")),
                       "https://m.example/a", run);
  EXPECT_EQ(typed.item_type, std::optional<std::string>("magazineArticle"));
  EXPECT_EQ(*typed.csl["title"], "From Highwire");
  EXPECT_EQ(typed.rule_value, 1);

  // A fallback type applies only if no source supplied one. The first page already says book; the
  // second has a bare description, so there the rule's type is what counts.
  SiteRuleRun fb;
  fb.rule.id = "books";
  fb.capture = RuleCapture{};
  fb.capture->type_name = "book";
  fb.capture->fallback = true;
  EXPECT_EQ(extract(page(ld(R"({"@type":"Book","name":"B"})")), "https://b.example/", fb).item_type,
            std::optional<std::string>("book"));
  auto only = extract(page(meta("description", "d")), "https://b.example/", fb);
  EXPECT_EQ(only.item_type, std::optional<std::string>("book"));

  // A field listed in site_only may come from the rule alone. The rule captured no author, so the
  // page's author is removed. Its URL lies on another site, so the field is emptied instead of
  // falling back to og:url. The title is not listed and stays.
  SiteRuleRun so;
  so.rule.id = "so";
  so.rule.site_only = {"author", "URL"};
  so.capture = RuleCapture{};
  so.capture->fields["URL"] = {"https://elsewhere.example/x"};
  auto site_only = extract(page(meta("citation_title", "T") + meta("citation_author", "Jane Doe") +
                                meta("og:url", "https://s.example/page", "property")),
                           "https://s.example/page", so);
  EXPECT_FALSE(site_only.csl.count("author"));
  EXPECT_FALSE(site_only.csl.count("URL"));
  EXPECT_EQ(*site_only.csl["title"], "T");

  // Only the raw price is captured; amount and currency are read out of "128.00元". A rating of 6
  // on a scale of 5 fails as a whole and leaves a finding, without harming the other fields.
  SiteRuleRun ext;
  ext.rule.id = "shop";
  ext.capture = RuleCapture{};
  ext.capture->type_name = "book";
  ext.capture->fields["title"] = {"Book"};
  ext.capture->fields["committee"] = {"TC 1"};
  ext.capture->structs["price"] = {{"raw", "128.00元"}};
  ext.capture->structs["rating"] = {{"value", "6"}, {"scale", "5"}};
  auto e = extract(page(""), "https://shop.example/b", ext);
  EXPECT_EQ(*e.ext["price"], json::parse(R"({"amount":"128.00","currency":"CNY","raw":"128.00元"})"));
  EXPECT_FALSE(e.ext.count("rating"));
  EXPECT_EQ(*e.ext["committee"], "TC 1");
  EXPECT_EQ(e.sources["price"], "rule:shop");
  ASSERT_EQ(e.findings.size(), 1u);
  EXPECT_EQ(e.findings[0].message, "rating 认不出，没收：评分 6 不在 0 到 5 之间");

  // The value stays the string "4.5", while scale and count become integers. The rule id and the
  // clock time are added by the merge, not captured.
  SiteRuleRun rating;
  rating.rule.id = "r";
  rating.capture = RuleCapture{};
  rating.capture->structs["rating"] = {{"value", "4.5"}, {"scale", "5"}, {"count", "12"}};
  auto r = extract(page(""), "https://r.example/", rating);
  EXPECT_EQ(
      *r.ext["rating"],
      json::parse(R"({"value":"4.5","scale":5,"count":12,"source":"r","captured":"2023-11-14T22:13:20Z"})"));
}

TEST(RuleValues, CurrencyAndStructs) {
  // A currency is reported only if the text points to exactly one. Two marks for the same
  // currency, as in "US$9 (USD)", agree; dollars and euros together give nothing, and neither does
  // a bare number.
  EXPECT_EQ(currency_detect("128.00元"), std::optional<std::string>("CNY"));
  EXPECT_EQ(currency_detect("港币 50"), std::optional<std::string>("HKD"));
  EXPECT_EQ(currency_detect("10 美元 或 9 欧元"), std::nullopt);
  EXPECT_EQ(currency_detect("HK$ 40"), std::optional<std::string>("HKD"));
  EXPECT_EQ(currency_detect("US$9 (USD)"), std::optional<std::string>("USD"));
  EXPECT_EQ(currency_detect("12"), std::nullopt);
  // The result is a message when the struct is unacceptable, and nothing otherwise. Nothing also
  // comes back when the check does not apply: for a value that is no number, or for a struct other
  // than rating with the same members.
  EXPECT_EQ(struct_check("rating", json{{"value", 9}, {"scale", 0}}),
            std::optional<std::string>("评分的满分要大于 0"));
  EXPECT_EQ(struct_check("rating", json{{"value", 3}, {"scale", 5}, {"count", -1}}),
            std::optional<std::string>("评价人数不能是负数"));
  EXPECT_EQ(struct_check("rating", json{{"value", "x"}, {"scale", 5}}), std::nullopt);
  EXPECT_EQ(struct_check("money", json{{"value", 9}, {"scale", 0}}), std::nullopt);
  std::vector<Finding> f;
  rule_value_finding(f, "pages", "abc（不是一个整数）");
  EXPECT_EQ(f[0], (Finding{"pages", "pages 认不出，没收：abc（不是一个整数）", "value_unparsed", true}));
  // A Chinese date is returned as written, and a time of day after an ISO date is cut off. Text
  // without a date gives nothing.
  EXPECT_EQ(govmeta_date("2024年5月6日"), std::optional<std::string>("2024年5月6日"));
  EXPECT_EQ(govmeta_date("2024-05-06 10:30:00"), std::optional<std::string>("2024-05-06"));
  EXPECT_EQ(govmeta_date("nonsense"), std::nullopt);
}

}  // namespace
}  // namespace varo::meta
