// Conversions without -o or --beside land in the profile's library.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>

#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varo::testing::json_lines;
using varo::testing::signed_in_env;
using varo::testing::VaroEnv;

// Every file and folder below `dir`, relative, sorted.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LibraryLanding, DocumentsLandInDatedFoldersWithTheirItems) {
  auto env = signed_in_env();
  env.write("a.csv", "name,n\nx,1\n");
  env.write("other/a.csv", "name,n\ny,2\n");

  auto first = env.run({"a.csv", "--json"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  auto lines = json_lines(first.out);
  ASSERT_EQ(lines.size(), 1u) << first.out;
  const fs::path body = lines[0]["output"].get<std::string>();

  // <library>/docs/<YYYY-MM-DD>/a/a.md with its item record.
  ASSERT_TRUE(fs::is_regular_file(body)) << body;
  EXPECT_EQ(body.filename(), "a.md");
  EXPECT_EQ(body.parent_path().filename(), "a");
  EXPECT_TRUE(std::regex_match(body.parent_path().parent_path().filename().string(),
                               std::regex(R"(\d{4}-\d{2}-\d{2})")));
  // The day folder sits directly in docs or, for a year kept as folders, under YYYY/YYYY-MM.
  fs::path docs = body.parent_path().parent_path();
  while (docs.has_parent_path() && docs.filename() != "docs" && docs != docs.parent_path())
    docs = docs.parent_path();
  ASSERT_EQ(docs.filename(), "docs") << body;
  EXPECT_EQ(docs.parent_path().parent_path(), env.home() / "varo");
  const json item = json::parse(platform::read_file(body.parent_path() / "item.json"));
  EXPECT_TRUE(item["id"].is_string());
  EXPECT_EQ(item["schema"], "varo.item/1");
  const std::string first_text = platform::read_file(body);
  EXPECT_NE(first_text.find("x"), std::string::npos);
  EXPECT_NE(first.err.find("已保存: " + body.string()), std::string::npos) << first.err;

  // A second file of the same name lands beside it; the first stays as it was.
  auto second = env.run({"other/a.csv", "--json"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  auto lines2 = json_lines(second.out);
  ASSERT_EQ(lines2.size(), 1u) << second.out;
  const fs::path body2 = lines2[0]["output"].get<std::string>();
  EXPECT_NE(body2, body);
  EXPECT_EQ(body2.parent_path().parent_path(), body.parent_path().parent_path());
  EXPECT_EQ(body2.stem(), body2.parent_path().filename());
  EXPECT_TRUE(fs::is_regular_file(body2.parent_path() / "item.json"));
  EXPECT_EQ(platform::read_file(body), first_text);
  EXPECT_NE(platform::read_file(body2).find("y"), std::string::npos);
  EXPECT_NE(json::parse(platform::read_file(body2.parent_path() / "item.json"))["id"], item["id"]);

  // No registration of a landing outlives the run.
  EXPECT_TRUE(tree(docs.parent_path() / ".varo" / "pending").empty());
}

TEST(LibraryLanding, AFailedConversionLeavesNoDocumentFolder) {
  auto env = signed_in_env();
  // A workbook whose archive is broken past its first bytes.
  env.write("broken.xlsx", std::string("PK\x03\x04", 4) + std::string(64, '\x01'));
  auto r = env.run({"broken.xlsx", "--json"});
  EXPECT_NE(r.exit_code, 0) << r.err;
  const fs::path lib_parent = env.home() / "varo";
  for (const auto& entry : tree(lib_parent)) {
    // Only the library's own folders remain; no document folder, no item.
    EXPECT_EQ(entry.find("item.json"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("broken"), std::string::npos) << entry;
  }
}

}  // namespace

#include "testing/http_stub.h"

namespace {

// One article page for every request.
varo::testing::StubResponse paper_page(const varo::testing::StubRequest&) {
  return varo::testing::StubResponse{
      200,
      {{"Content-Type", "text/html; charset=utf-8"}},
      "<html><head><title>A Paper</title></head><body><article><p>Findings on "
      "the deep sea and its many inhabitants, described at length.</p></article>"
      "</body></html>"};
}

TEST(LibraryLanding, TheSameWorkTwiceInOneBatchLandsOnce) {
  auto env = signed_in_env();
  varo::testing::HttpStub stub(paper_page);
  // The stand-in answers as the proxy of every request: nothing leaves this computer.
  env.env["http_proxy"] = stub.base_url();
  const std::string a = "http://doi.org/10.1000/xyz123", b = "http://doi.org/10.1000/XYZ123";
  auto r = env.run({a, b, "--json", "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(b + " — 这一批前面已有同一篇（DOI 相同），没有再收一份"), std::string::npos) << r.err;
  auto lines = json_lines(r.out);
  size_t results = 0;
  for (const auto& l : lines)
    if (l.contains("output")) {
      ++results;
      EXPECT_EQ(l["input"], a);
      EXPECT_TRUE(fs::is_regular_file(l["output"].get<std::string>())) << l.dump();
    }
  EXPECT_EQ(results, 1u) << r.out;
  for (const auto& q : stub.requests()) EXPECT_NE(q.target.find("doi.org/10.1000/xyz123"), std::string::npos);
}

TEST(LibraryLanding, WorkTheLibraryHoldsIsNotFetchedAgain) {
  auto env = signed_in_env();
  varo::testing::HttpStub stub(paper_page);
  env.env["http_proxy"] = stub.base_url();
  const std::string a = "http://doi.org/10.1000/held42";
  auto first = env.run({a, "--json", "-y"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const size_t fetched = stub.requests().size();
  ASSERT_GT(fetched, 0u);

  // Alone: the notice ends the run; among others: the input is listed and skipped.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {{{"http://doi.org/10.1000/HELD42", "--json", "-y"}, 1},
               {{"http://doi.org/10.1000/HELD42", "notes.csv", "--json", "-y"}, 0}};
  env.write("notes.csv", "name,n\nx,1\n");
  for (const auto& c : cases) {
    auto r = env.run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find("已在库中（DOI 相同），没有再收一份："), std::string::npos) << r.err;
    for (const auto& l : json_lines(r.out))
      if (l.contains("output")) EXPECT_NE(l["input"], c.args[0]) << l.dump();
  }
  EXPECT_EQ(stub.requests().size(), fetched);
}

}  // namespace
