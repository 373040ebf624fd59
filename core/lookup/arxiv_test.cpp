/*
 * Tests the Atom parser on literal XML, then the whole lookup against an HttpStub that plays the
 * arXiv service. The fixture gives each test its own folder and clears the pacing state, and
 * client_for directs the client to the stub. The lookup tests check both the record and the
 * returned Markdown, and where no request may go out they also check that the stub saw none.
 */
#include "core/lookup/arxiv.h"

#include <gtest/gtest.h>

#include "core/convert/front_matter.h"
#include "core/error/error.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"

namespace varo::lookup {
namespace {

using testing::HttpStub;
using testing::StubRequest;
using testing::StubResponse;

// The feed carries a title of its own, "q", so a parser that took the feed's title instead of the
// entry's would fail the cases below.
std::string atom(const std::string& entries) {
  return "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:arxiv=\"http://arxiv.org/schemas/atom\">"
         "<title>q</title>" +
         entries + "</feed>";
}

TEST(ArxivAtom, FirstEntryOnly) {
  struct Case {
    const char* name;
    std::string xml;
    std::optional<std::string> title;
    // Counts non-blank names only: the "full" case has two author elements, one holding just a
    // space, and expects 1.
    size_t authors;
    std::optional<int> year;
  };
  const Case cases[] = {
      {"full",
       atom("<entry><title> T </title><author><name>A B</name></author><author><name> </name></author>"
            "<published>2021-01-05T10:00:00Z</published><arxiv:doi> 10.1/x </arxiv:doi></entry>"),
       "T", 1, 2021},
      {"second entry ignored", atom("<entry><title>One</title></entry><entry><title>Two</title></entry>"),
       "One", 0, std::nullopt},
      {"short published", atom("<entry><title>T</title><published>202</published></entry>"), "T", 0,
       std::nullopt},
      {"no title", atom("<entry><summary>S</summary></entry>"), std::nullopt, 0, std::nullopt},
      {"first non-empty title", atom("<entry><title> </title><title>Real</title></entry>"), "Real", 0,
       std::nullopt},
      {"not xml", "<<<", std::nullopt, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = arxiv_atom_parse(c.xml);
    ASSERT_EQ(e.has_value(), c.title.has_value()) << c.name;
    // Where no entry is expected, the check above has already settled the case and there is
    // nothing to dereference.
    if (!e) continue;
    EXPECT_EQ(e->title, *c.title) << c.name;
    EXPECT_EQ(e->authors.size(), c.authors) << c.name;
    EXPECT_EQ(e->year, c.year) << c.name;
  }
  auto full = arxiv_atom_parse(cases[0].xml);
  // The source text is " 10.1/x ", so this also checks that surrounding spaces are trimmed.
  EXPECT_EQ(full->doi, "10.1/x");
}

// The environment and the pacing table belong to the whole process. SetUp therefore resets the
// pacing, and TearDown unsets ORAV_ROOT so that later tests do not inherit this test's folder.
class ArxivDocMetadata : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_env("ORAV_ROOT", (dir.path() / "root").string());
    pacing_reset_for_tests();
  }
  void TearDown() override { platform::unset_env("ORAV_ROOT"); }
  LookupClient client_for(const HttpStub& stub) {
    LookupClient c;
    c.bases = lookup_bases_at(stub.base_url());
    // outbound_refusal turns down loopback addresses by default, and a request to a stub on this
    // computer would then never be sent.
    c.allow_private = true;
    return c;
  }
  platform::TempDir dir;
};

// Follows one successful lookup from the request to the rewritten text. The identifier goes in as
// "2101.00001v2" and must reach the service as "2101.00001".
TEST_F(ArxivDocMetadata, FillsTheRecordAndRewritesFrontMatter) {
  HttpStub stub([](const StubRequest& r) {
    EXPECT_EQ(r.target, "/api/query?id_list=2101.00001&max_results=1") << "looked up without its version";
    return StubResponse{200,
                        {},
                        atom("<entry><title>Paper</title><author><name>A. Author</name></author>"
                             "<published>2021-01-05T10:00:00Z</published><arxiv:doi>10.1/d</arxiv:doi>"
                             "<arxiv:journal_ref>J 1</arxiv:journal_ref></entry>")};
  });
  DocFrontMatter fm;
  fm.title = "Old";
  fm.source = "paper.pdf";
  std::string md = front_matter_join("Body text\n", fm);
  std::string out = arxiv_front_matter_refresh(client_for(stub), md, fm, std::string("2101.00001v2"));
  EXPECT_EQ(fm.title, "Paper");
  EXPECT_EQ(fm.authors, std::vector<std::string>{"A. Author"});
  EXPECT_EQ(fm.journal, "J 1");
  EXPECT_EQ(fm.doi, "10.1/d");
  EXPECT_EQ(fm.year, 2021);
  EXPECT_NE(out.find("Paper"), std::string::npos) << out;
  EXPECT_NE(out.find("Body text"), std::string::npos);
  // Shows that the old front matter was replaced and not left standing beside the new one.
  EXPECT_EQ(out.find("Old"), std::string::npos);
}

// Each reply in the table reaches the client but gives no usable entry, so the Markdown must come
// back byte for byte and the title must stay.
TEST_F(ArxivDocMetadata, NothingChangesOnFailures) {
  struct Case {
    const char* name;
    StubResponse reply;
  };
  const Case cases[] = {
      {"non-2xx", StubResponse{503, {}, "busy"}},
      {"no entry", StubResponse{200, {}, atom("")}},
      {"entry without title", StubResponse{200, {}, atom("<entry><summary>x</summary></entry>")}},
  };
  for (const auto& c : cases) {
    HttpStub stub([&](const StubRequest&) { return c.reply; });
    DocFrontMatter fm;
    fm.title = "Old";
    std::string md = front_matter_join("Body\n", fm);
    EXPECT_EQ(arxiv_front_matter_refresh(client_for(stub), md, fm, std::string("2101.00001")), md) << c.name;
    EXPECT_EQ(fm.title, "Old") << c.name;
  }
  HttpStub stub([](const StubRequest&) {
    return StubResponse{200, {}, atom("<entry><title>New</title></entry>")};
  });
  DocFrontMatter fm;
  fm.authors = {"Kept"};
  // Without an identifier the function returns before it builds a request, which the empty request
  // list confirms.
  EXPECT_FALSE(arxiv_doc_metadata(client_for(stub), fm, std::nullopt));
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_TRUE(arxiv_doc_metadata(client_for(stub), fm, std::string("2101.00001")));
  EXPECT_EQ(fm.title, "New");
  EXPECT_EQ(fm.authors, std::vector<std::string>{"Kept"})
      << "no authors in the entry: only the title changes";
}

// A library whose policy says local_only must stop the lookup before anything is sent. Checking
// the title alone would not prove that, since a failed request leaves it unchanged too; the empty
// request list does.
TEST_F(ArxivDocMetadata, LocalOnlyLibraryIsNotLookedUp) {
  auto lib = dir.path() / "lib";
  std::filesystem::create_directories(lib / ".varo");
  platform::write_replace(lib / ".varo" / "library.json", "{}");
  platform::write_replace(lib / ".varo" / "policy.json", R"({"processing": "local_only"})");
  platform::write_replace(lib / "paper.md", "x");
  HttpStub stub([](const StubRequest&) {
    return StubResponse{200, {}, atom("<entry><title>New</title></entry>")};
  });
  DocFrontMatter fm;
  fm.title = "Old";
  // The policy is found from the path of a file inside the library.
  EXPECT_TRUE(arxiv_lookup_refusal(lib / "paper.md"));
  EXPECT_FALSE(arxiv_doc_metadata(client_for(stub), fm, std::string("2101.00001"), lib / "paper.md"));
  EXPECT_EQ(fm.title, "Old");
  EXPECT_TRUE(stub.requests().empty());
  // This path lies outside the library folder, so its policy does not apply and there is no
  // refusal.
  EXPECT_FALSE(arxiv_lookup_refusal(dir.path() / "elsewhere.md"));
}

}  // namespace
}  // namespace varo::lookup
