/*
 * Runs DOI, arXiv and ISBN lookups from request to result against a local stub that plays several
 * services and tells them apart by request path. A Fixture joins the stub, a fake clock and a
 * client whose bases point at the stub. Handlers check what is sent or choose a reply, and the
 * test bodies check what comes back. The ISBN tests also cover the disk cache, the completeness
 * score and a replaceable book source, which is global state and has to be reset after use.
 */
#include "core/lookup/identifier.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/lookup/isbn.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"

namespace varo::lookup {
namespace {

using nlohmann::json;
using testing::HttpStub;
using testing::StubRequest;
using testing::StubResponse;

// The line break in the title and the double blank in the summary test the collapsing of
// whitespace. The feed has a title of its own and a second entry, and neither may be taken. There
// is no DOI, so one has to be derived from the id.
constexpr const char* kAtom = R"(<?xml version="1.0"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:arxiv="http://arxiv.org/schemas/atom">
  <title>query</title>
  <entry>
    <title>  Attention Is
      All You Need </title>
    <summary> We propose  a model. </summary>
    <published>2021-01-05T10:00:00Z</published>
    <author><name>Ashish Vaswani</name></author>
    <author><name> Noam Shazeer </name></author>
    <arxiv:journal_ref>NeurIPS 2017</arxiv:journal_ref>
  </entry>
  <entry><title>Second</title></entry>
</feed>)";

struct Fixture {
  // The client is given the address of clock, so a Fixture must not be copied or moved.
  explicit Fixture(HttpStub::Handler h) : stub(std::move(h)) {
    pacing_reset_for_tests();
    // Has to wait until the stub is built, because base_url() is the address it serves.
    client.bases = lookup_bases_at(stub.base_url());
    client.allow_private = true;
    client.clock = &clock;
  }
  platform::FakeClock clock;
  HttpStub stub;
  LookupClient client;
};

LookupResult result(const IdentifierOutcome& o) {
  // ADD_FAILURE does not stop the test, so the failure's name is on record before std::get throws
  // on the line below.
  if (auto* f = std::get_if<LookupFailure>(&o)) ADD_FAILURE() << lookup_failure_name(*f);
  return std::get<LookupResult>(o);
}

TEST(LookupDoi, ResolverAnswerIsFiltered) {
  Fixture f([](const StubRequest& r) {
    EXPECT_EQ(r.target, "/10.1000/a%20b");
    EXPECT_EQ(r.headers.at("accept"), "application/vnd.citationstyles.csl+json");
    // Bad values are mixed with good ones: a number among the authors, an access date whose year
    // is text, an object under "custom" and an unknown key. Each must vanish without harming its
    // neighbours.
    return StubResponse{200, {{"Content-Type", "application/vnd.citationstyles.csl+json"}}, R"({
      "type": "book-chapter", "title": " A chapter ", "author": [{"family": "Li", "given": "Wei"}, {"name": "WHO"}, 7],
      "issued": {"date-parts": [[2020, 5]]}, "accessed": {"date-parts": [["x"]]},
      "abstract": "<jats:p>Text</jats:p>", "ISSN": ["1234-5678", "8765-4321"], "custom": {"a": 1},
      "unknown": "x", "page": 12, "language": "en"})"};
  });
  // The "." segment is left out of the request path only; the stored DOI stays as it was asked
  // for.
  const LookupResult r = result(lookup_identifier(f.client, {"10.1000/./a b", items::IdentKind::Doi}));
  EXPECT_EQ(r.type, "bookSection");
  // For a resolver answer via is the host of the resolver's base, here the stub's own.
  EXPECT_EQ(r.via, "127.0.0.1");
  const json& c = *r.csl;
  EXPECT_EQ(c["title"], "A chapter");
  EXPECT_EQ(c["author"], json::parse(R"([{"family":"Li","given":"Wei"},{"literal":"WHO"}])"));
  EXPECT_EQ(c["issued"], json::parse(R"({"date-parts":[[2020,5]]})"));
  EXPECT_FALSE(c.contains("accessed"));
  EXPECT_EQ(c["abstract"], "Text");
  EXPECT_EQ(c["ISSN"], "1234-5678, 8765-4321");
  // A number stays a number, unlike the ISSN list, which became text.
  EXPECT_EQ(c["page"], 12);
  EXPECT_FALSE(c.contains("custom"));
  EXPECT_FALSE(c.contains("unknown"));
  EXPECT_EQ(c["DOI"], "10.1000/./a b");
  EXPECT_TRUE(r.ids->empty());
}

TEST(LookupDoi, FailuresAndTheCrossrefRoad) {
  struct Case {
    const char* name;
    int resolver_status;  // 0: connection refused (no resolver)
    std::string crossref_body;
    std::string expect;  // via, or failure name
    size_t crossref_requests;
  };
  const std::string crossref_ok =
      R"({"message": {"type": "posted-content", "title": ["T"], "DOI": "10.9/X"}})";
  // In the last two rows "unavailable" stems from the resolver's 503: Crossref was asked once but
  // gave nothing usable, so the first failure stands.
  const Case cases[] = {
      {"resolver 404", 404, crossref_ok, "not_found", 0},
      {"resolver 503 then Crossref", 503, crossref_ok, "crossref", 1},
      {"Crossref without message", 503, R"({"status": "ok"})", "unavailable", 1},
      {"Crossref without title", 503, R"({"message": {"type": "book"}})", "unavailable", 1},
  };
  for (const auto& c : cases) {
    // Atomic because the stub may call its handler on another thread, and declared before the
    // fixture so that it outlives that handler.
    std::atomic<size_t> crossref{0};
    Fixture f([&](const StubRequest& r) {
      // Paths under /works/ are Crossref's; anything else here is the resolver.
      if (r.target.rfind("/works/", 0) == 0) {
        ++crossref;
        return StubResponse::json(c.crossref_body);
      }
      return StubResponse{c.resolver_status, {}, "no"};
    });
    IdentifierOutcome o = lookup_identifier(f.client, {"10.9/x", items::IdentKind::Doi});
    std::string got = std::holds_alternative<LookupResult>(o)
                          ? std::get<LookupResult>(o).via
                          : lookup_failure_name(std::get<LookupFailure>(o));
    EXPECT_EQ(got, c.expect) << c.name;
    EXPECT_EQ(crossref.load(), c.crossref_requests) << c.name;
    if (auto* r = std::get_if<LookupResult>(&o)) {
      EXPECT_EQ(r->type, "preprint") << "posted-content is a CSL article";
      EXPECT_EQ((*r->csl)["title"], "T");
      EXPECT_EQ((*r->csl)["DOI"], "10.9/X") << "the answer's DOI is kept";
    }
  }
}

TEST(LookupDoi, OfflineResolverAsksCrossrefOnce) {
  Fixture f([](const StubRequest& r) {
    if (r.target.rfind("/works/", 0) == 0) return StubResponse{503, {}, ""};
    return StubResponse::json("{}");
  });
  // Only the copy's resolver is redirected, so Crossref requests still reach the stub. The copy
  // also shares the fixture's clock.
  LookupClient c = f.client;
  c.bases.doi_resolver = "http://127.0.0.1:1";  // nothing listens there
  IdentifierOutcome o = lookup_identifier(c, {"10.48550/arXiv.2101.00001", items::IdentKind::Doi});
  // Crossref's 503 alone would read as Unavailable; Offline shows that the resolver's failure is
  // the one reported.
  EXPECT_EQ(std::get<LookupFailure>(o), LookupFailure::Offline);
  EXPECT_EQ(f.stub.requests().size(), 1u) << "no retry after an offline resolver";
}

TEST(LookupDoi, ArxivDoiAddsTheArxivId) {
  Fixture f([](const StubRequest&) { return StubResponse::json(R"({"type": "article", "title": "P"})"); });
  const LookupResult r =
      result(lookup_identifier(f.client, {"10.48550/arXiv.2101.00001", items::IdentKind::Doi}));
  // The DOI is written with a capital X, so this also shows that the prefix is matched in either
  // case.
  EXPECT_EQ((*r.ids)["arxiv"], "2101.00001");
}

TEST(LookupArxiv, EntryBecomesAPreprint) {
  Fixture f([](const StubRequest& r) {
    EXPECT_EQ(r.target, "/api/query?id_list=2101.00001&max_results=1");
    return StubResponse{200, {{"Content-Type", "application/atom+xml"}}, kAtom};
  });
  const LookupResult r = result(lookup_identifier(f.client, {"2101.00001", items::IdentKind::Arxiv}));
  EXPECT_EQ(r.type, "preprint");
  EXPECT_EQ(r.via, "arxiv");
  const json& c = *r.csl;
  EXPECT_EQ(c["title"], "Attention Is All You Need");
  EXPECT_EQ(c["author"].size(), 2u);
  EXPECT_EQ(c["issued"]["date-parts"][0][0], 2021);
  EXPECT_EQ(c["abstract"], "We propose a model.");
  EXPECT_EQ(c["number"], "arXiv:2101.00001");
  EXPECT_EQ(c["URL"], f.stub.base_url() + "/abs/2101.00001");
  // The sample entry has no DOI, so this one is built from the id.
  EXPECT_EQ(c["DOI"], "10.48550/arXiv.2101.00001");
  EXPECT_EQ((*r.ids)["arxiv"], "2101.00001");
}

TEST(LookupArxiv, ErrorEntryIsNotFound) {
  Fixture f([](const StubRequest&) {
    // The status is 200 and no Content-Type is sent, so only the entry's title reveals the error.
    return StubResponse{
        200, {}, "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title>Error</title></entry></feed>"};
  });
  EXPECT_EQ(std::get<LookupFailure>(lookup_identifier(f.client, {"2101.99999", items::IdentKind::Arxiv})),
            LookupFailure::NotFound);
}

TEST(LookupIsbn, OpenLibraryAndCatalogue) {
  const std::string isbn = "9780262033848";
  Fixture f([&](const StubRequest& r) {
    if (r.target.rfind("/api/books", 0) == 0) {
      EXPECT_EQ(r.target, "/api/books?bibkeys=ISBN%3A9780262033848&format=json&jscmd=data");
      // The first publisher has no name and must be passed over for the second. The other values
      // test the joining of title and subtitle, and finding a year in a written-out date.
      return StubResponse::json(R"({"ISBN:9780262033848": {"title": "Algorithms", "subtitle": "Third",
        "authors": [{"name": "Thomas H. Cormen"}], "publishers": [{"x": 1}, {"name": "MIT Press"}],
        "publish_places": [{"name": "Cambridge"}], "publish_date": "May 12, 1998", "number_of_pages": 1292}})");
    }
    // The library catalogue reports no records, which leaves Open Library as the source that
    // answers.
    return StubResponse{
        200, {{"Content-Type", "application/xml"}}, "<r><numberOfRecords>0</numberOfRecords></r>"};
  });
  platform::TempDir cache;
  // This subdirectory does not exist yet, so the lookup has to create it before it can store the
  // entry.
  f.client.isbn_cache = cache.path() / "isbn";
  const LookupResult r = result(lookup_isbn(f.client, isbn));
  EXPECT_EQ(r.via, "openlibrary");
  EXPECT_EQ(r.type, "book");
  const json& c = *r.csl;
  EXPECT_EQ(c["title"], "Algorithms: Third");
  EXPECT_EQ(c["publisher"], "MIT Press");
  EXPECT_EQ(c["publisher-place"], "Cambridge");
  EXPECT_EQ(c["issued"]["date-parts"][0][0], 1998);
  // The page count arrives as the number 1292 and is stored as text.
  EXPECT_EQ(c["number-of-pages"], "1292");
  EXPECT_EQ(c["ISBN"], isbn);
  EXPECT_EQ((*r.ids)["isbn"][0], isbn);
  // Complete and not East Asian: cached, and the next lookup asks nobody.
  ASSERT_TRUE(std::filesystem::exists(cache.path() / "isbn" / (isbn + ".json")));
  size_t before = f.stub.requests().size();
  EXPECT_EQ(result(lookup_isbn(f.client, isbn)).via, "openlibrary");
  EXPECT_EQ(f.stub.requests().size(), before);
  // 31 days later the entry is stale.
  f.clock.advance(std::chrono::hours(24 * 31));
  // The limit is 30 days, so the entry is now too old and the sources are asked again.
  lookup_isbn(f.client, isbn);
  EXPECT_GT(f.stub.requests().size(), before);
}

TEST(LookupIsbn, CatalogueRecordAndFailureClasses) {
  // Covers several choices at once: the date part must not get into the personal name, the
  // corporate name becomes a literal, the coded place "cc" gives way to the text "Beijing", and
  // "c1982." is read as 1982.
  const std::string mods = R"(<zs:searchRetrieveResponse xmlns:zs="http://www.loc.gov/zing/srw/">
    <zs:numberOfRecords>1</zs:numberOfRecords><zs:records><zs:record><zs:recordData>
    <mods xmlns="http://www.loc.gov/mods/v3"><titleInfo><title>红楼梦</title></titleInfo>
    <name type="personal"><namePart>Cao, Xueqin</namePart><namePart type="date">1715-1763</namePart></name>
    <name type="corporate" usage="primary"><namePart>Some Press</namePart></name>
    <originInfo><place><placeTerm type="code">cc</placeTerm></place><place><placeTerm type="text">Beijing</placeTerm></place>
    <publisher>人民文学出版社</publisher><dateIssued>c1982.</dateIssued></originInfo>
    <language><languageTerm>chi</languageTerm></language></mods></zs:recordData></zs:record></zs:records>
    </zs:searchRetrieveResponse>)";
  Fixture f([&](const StubRequest& r) {
    // An empty object means Open Library does not know the book, so the catalogue has to supply
    // it.
    if (r.target.rfind("/api/books", 0) == 0) return StubResponse::json("{}");
    // %3D is an encoded equals sign: the inner query must not be split as a URL parameter.
    EXPECT_NE(r.target.find("query=bath.isbn%3D9787020002207"), std::string::npos) << r.target;
    return StubResponse{200, {{"Content-Type", "application/xml"}}, mods};
  });
  const LookupResult r = result(lookup_isbn(f.client, "9787020002207"));
  EXPECT_EQ(r.via, "loc");
  const json& c = *r.csl;
  EXPECT_EQ(c["title"], "红楼梦");
  ASSERT_EQ(c["author"].size(), 2u);
  EXPECT_EQ(c["author"][1]["literal"], "Some Press");
  EXPECT_EQ(c["publisher-place"], "Beijing");
  EXPECT_EQ(c["issued"]["date-parts"][0][0], 1982);

  struct Case {
    std::string loc_body;
    LookupFailure expect;
  };
  // The second row claims three records but holds none; the combined lookup reports NotFound all
  // the same.
  const Case cases[] = {
      {"<r><numberOfRecords>0</numberOfRecords></r>", LookupFailure::NotFound},
      {"<r><numberOfRecords>3</numberOfRecords></r>", LookupFailure::NotFound},  // Open Library: not_found
  };
  for (const auto& c2 : cases) {
    Fixture g([&](const StubRequest& r2) {
      if (r2.target.rfind("/api/books", 0) == 0) return StubResponse::json("{}");
      return StubResponse{200, {}, c2.loc_body};
    });
    EXPECT_EQ(std::get<LookupFailure>(lookup_isbn(g.client, "9780262033848")), c2.expect);
  }
  Fixture h([](const StubRequest&) { return StubResponse{200, {}, "<r/>"}; });
  // Asks the catalogue directly, because lookup_isbn would merge in Open Library's outcome and
  // hide this failure.
  EXPECT_EQ(std::get<LookupFailure>(isbn_from_loc(h.client, "9780262033848")), LookupFailure::Unavailable)
      << "a record-less answer without numberOfRecords";
}

TEST(LookupIsbn, CompletenessAndCaching) {
  auto make = [](std::string via, json csl) {
    return LookupResult{"book", std::move(via), std::make_shared<const json>(std::move(csl)),
                        std::make_shared<const json>(json::object())};
  };
  // The author list and the date are empty and still score, so 4 counts the presence of these
  // fields, not their content.
  json full = {{"title", "Title"}, {"author", json::array()}, {"publisher", "P"}, {"issued", json::object()}};
  EXPECT_EQ(book_completeness(make("loc", full)), 4);
  json cjk = full;
  cjk["ISBN"] = "9787020002207";
  // The ISBN prefix 978-7 marks a book from China, for which an ASCII title earns no point, so 4
  // drops to 3. The same record via "douban" keeps all four.
  EXPECT_EQ(book_completeness(make("openlibrary", cjk)), 3) << "an ASCII title for a Chinese book";
  EXPECT_EQ(book_completeness(make("douban", cjk)), 4);
  // The ISBN argument decides here: the same Open Library record may be cached for 9780262033848
  // but not for a Chinese book.
  EXPECT_FALSE(book_cacheable(make("openlibrary", full), "9787020002207"));
  EXPECT_TRUE(book_cacheable(make("openlibrary", full), "9780262033848"));
  // 978-957 is a Taiwan prefix and counts as East Asian as well.
  EXPECT_TRUE(isbn_is_cjk("9789571234567"));
  EXPECT_FALSE(isbn_is_cjk("9780262033848"));
}

TEST(LookupIsbn, EastAsianSourceWinsTies) {
  // Installs the source for the whole process, not for one client. The explicit return type is
  // needed so that the lambda's LookupResult converts to the outcome variant.
  isbn_set_douban_source([](const LookupClient&, const std::string& isbn) -> IdentifierOutcome {
    json csl = {{"title", "书"},
                {"author", json::array({json{{"literal", "作者"}}})},
                {"publisher", "P"},
                {"issued", json{{"date-parts", json::array({json::array({2001})})}}},
                {"ISBN", isbn}};
    return LookupResult{"book", "douban", std::make_shared<const json>(csl),
                        std::make_shared<const json>(json{{"isbn", json::array({isbn})}})};
  });
  // Each request to the stub gets 404, so the result can come only from the installed source.
  Fixture f([](const StubRequest&) { return StubResponse{404, {}, ""}; });
  platform::TempDir cache;
  f.client.isbn_cache = cache.path();
  const LookupResult r = result(lookup_isbn(f.client, "9787020002207"));
  EXPECT_EQ(r.via, "douban");
  // For an East Asian ISBN this source's record may be cached, unlike the Open Library one in the
  // test above.
  EXPECT_TRUE(std::filesystem::exists(cache.path() / "9787020002207.json"));
  // An empty function removes the source again, so later tests do not call it.
  isbn_set_douban_source({});
}

}  // namespace
}  // namespace varo::lookup
