// Conversions without -o or --beside land in the profile's library.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <regex>
#include <set>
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

// A library whose documents were all taken out by hand, with or without the folders they were in,
// and whose index still lists them: the next landing goes in as into any library, and the index then
// lists what the library holds, not what it held.
TEST(LibraryLanding, ALibraryEmptiedByHandTakesTheNextLandingAndItsIndexForgetsTheRest) {
  for (bool day_folders_left : {true, false}) {
    SCOPED_TRACE(day_folders_left ? "day folders left" : "nothing left");
    auto env = signed_in_env();
    env.write("a.csv", "name,n\nx,1\n");
    env.write("b.csv", "name,n\ny,2\n");
    auto first = env.run({"a.csv", "--json"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const fs::path body = json_lines(first.out).at(0)["output"].get<std::string>();
    fs::path docs = body.parent_path();
    while (docs.filename() != "docs" && docs != docs.parent_path()) docs = docs.parent_path();
    const fs::path root = docs.parent_path();
    const fs::path day_folder = body.parent_path().parent_path();
    fs::remove_all(body.parent_path());
    if (!day_folders_left) fs::remove_all(docs / body.lexically_relative(docs).begin()->string());
    fs::remove_all(root / "originals");
    ASSERT_EQ(fs::exists(day_folder), day_folders_left);

    auto second = env.run({"b.csv", "--json"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    const fs::path body2 = json_lines(second.out).at(0)["output"].get<std::string>();
    ASSERT_TRUE(fs::is_regular_file(body2)) << body2;
    EXPECT_TRUE(fs::is_regular_file(body2.parent_path() / "item.json"));
    EXPECT_NE(platform::read_file(body2).find("y"), std::string::npos);

    // Read from the index alone, without looking at the folders first.
    auto cached = env.run({"library", "list", root.string(), "--cached", "--json"});
    ASSERT_EQ(cached.exit_code, 0) << cached.err;
    const json listed = json::parse(cached.out);
    ASSERT_EQ(listed["total"], 1) << cached.out;
    EXPECT_EQ(listed["docs"][0]["path"], body2.lexically_relative(docs).generic_string());
    EXPECT_TRUE(tree(root / ".varo" / "pending").empty());
  }
}

// Inputs of one name in a parallel batch get their document folders
// ("report", "report (2)", ...) in input order, run after run, however the
// workers reach them.
TEST(LibraryLanding, SameNamedInputsOfABatchGetTheirFoldersInInputOrder) {
  auto env = signed_in_env();
  const std::regex numbered(R"(report(?: \((\d+)\))?)");
  std::set<fs::path> seen;
  for (int run = 0; run < 4; ++run) {
    const std::string dir = "reports" + std::to_string(run);
    std::vector<std::string> years;
    for (int y = 2001; y <= 2012; ++y) {
      years.push_back(std::to_string(y));
      env.write(dir + "/" + years.back() + "/report.csv", "year,run\n" + years.back() + "," + dir + "\n");
    }
    auto r = env.run({"batch", dir, "-r", "--workers", "8", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // This run's folders by day folder, in the order of their numbers.
    std::map<fs::path, std::map<int, std::string>> by_day;
    for (const auto& line : json_lines(r.out)) {
      if (!line.contains("output") || !line["output"].is_string()) continue;
      const fs::path body = line["output"].get<std::string>();
      std::smatch m;
      const std::string folder = body.parent_path().filename().string();
      ASSERT_TRUE(std::regex_match(folder, m, numbered)) << body;
      ASSERT_TRUE(seen.insert(body).second) << body;
      const std::string text = platform::read_file(body);
      std::string year;
      for (const auto& y : years)
        if (text.find("| " + y + " |") != std::string::npos) year = y;
      by_day[body.parent_path().parent_path()][m[1].matched ? std::stoi(m[1].str()) : 1] = year;
    }
    std::vector<std::string> in_number_order;
    for (const auto& [day, folders] : by_day)
      for (const auto& [n, year] : folders) in_number_order.push_back(year);
    EXPECT_EQ(in_number_order, years) << "run " << run << "\n" << r.err;
  }
}

// A failed conversion keeps its entry, marked as not converted, so that a
// later conversion of the same file fills it; no body, nothing half written.
TEST(LibraryLanding, AFailedConversionLeavesOnlyItsEntryMarkedNotConverted) {
  auto env = signed_in_env();
  // A workbook whose archive is broken past its first bytes.
  const std::string bytes = std::string("PK\x03\x04", 4) + std::string(64, '\x01');
  env.write("broken.xlsx", bytes);
  auto r = env.run({"broken.xlsx", "--json"});
  EXPECT_NE(r.exit_code, 0) << r.err;
  const fs::path lib_parent = env.home() / "varo";
  std::vector<std::string> items;
  for (const auto& entry : tree(lib_parent)) {
    EXPECT_NE(fs::path(entry).extension(), ".md") << entry;
    if (fs::path(entry).filename() == "item.json") items.push_back(entry);
    if (entry.find("pending/") != std::string::npos)
      ADD_FAILURE() << "a registration outlived the run: " << entry;
  }
  ASSERT_EQ(items.size(), 1u) << r.err;
  const fs::path folder = (lib_parent / items[0]).parent_path();
  EXPECT_EQ(folder.filename(), "broken");
  const json mark = json::parse(platform::read_file(folder / "item.json"))["convert_failed"];
  ASSERT_TRUE(mark.is_object()) << r.err;
  EXPECT_EQ(mark["name"], "broken.xlsx");
  EXPECT_EQ(mark["size"], bytes.size());
  EXPECT_NE(r.err.find("这份没转成，条目留在库里，可以再转一次：" + folder.string()), std::string::npos)
      << r.err;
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
  // The second address is never asked for (the site's robots.txt and the
  // page's Markdown twins are asked besides the page itself).
  size_t page = 0;
  for (const auto& q : stub.requests()) {
    EXPECT_EQ(q.target.find("XYZ123"), std::string::npos) << q.target;
    page += q.method == "GET" && q.target == a;
  }
  EXPECT_EQ(page, 1u);
}

// A page whose findings the test changes between runs.
struct ChangingPaper {
  std::mutex mu;
  std::string findings = "Findings on the deep sea and its many inhabitants, described at length.";
  void set(std::string text) {
    std::lock_guard lk(mu);
    findings = std::move(text);
  }
  varo::testing::StubResponse operator()(const varo::testing::StubRequest&) {
    std::lock_guard lk(mu);
    return {200,
            {{"Content-Type", "text/html; charset=utf-8"}},
            "<html><head><title>A Paper</title></head><body><article><p>" + findings +
                "</p></article></body></html>"};
  }
};

// The Markdown documents of the library below `home`.
std::vector<fs::path> documents(const fs::path& home) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(home / "varo"))
    if (e.path().extension() == ".md") out.push_back(e.path());
  return out;
}

// The one result line of `input`, or null.
json result_of(const std::string& out, const std::string& input) {
  for (const auto& l : json_lines(out))
    if (l.contains("output") && l["input"] == input) return l;
  return nullptr;
}

TEST(LibraryLanding, WorkTheLibraryHoldsIsUpdatedOnlyWhileUnedited) {
  auto env = signed_in_env();
  ChangingPaper paper;
  varo::testing::HttpStub stub([&](const varo::testing::StubRequest& q) { return paper(q); });
  env.env["http_proxy"] = stub.base_url();
  const std::string a = "http://doi.org/10.1000/held42", again = "http://doi.org/10.1000/HELD42";
  auto first = env.run({a, "--json", "-y"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const json landed = result_of(first.out, a);
  ASSERT_TRUE(landed.is_object()) << first.out;
  const fs::path body = landed["output"].get<std::string>();
  ASSERT_EQ(documents(env.home()), std::vector<fs::path>{body});

  // Unedited: the new page replaces the copy in place, or finds it the latest.
  struct Refresh {
    const char* findings;
    const char* line;
    const char* refreshed;
  } refreshes[] = {
      {"New findings on the deep sea, after a second expedition to its floor.", "正文已更新为最新版：",
       "updated"},
      {"New findings on the deep sea, after a second expedition to its floor.", "库里这份已是最新：",
       "unchanged"},
  };
  for (const auto& c : refreshes) {
    paper.set(c.findings);
    auto r = env.run({again, "--json", "-y"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json line = result_of(r.out, again);
    ASSERT_TRUE(line.is_object()) << r.out;
    EXPECT_EQ(line["output"], body.string());
    EXPECT_EQ(line.value("refreshed", ""), c.refreshed) << line.dump();
    EXPECT_NE(r.err.find(c.line + body.string()), std::string::npos) << r.err;
    EXPECT_NE(platform::read_file(body).find(c.findings), std::string::npos);
    EXPECT_EQ(documents(env.home()), std::vector<fs::path>{body});
  }

  // Edited by the user: kept as it is and not fetched. Alone the notice ends
  // the run; among other inputs the input is listed and skipped.
  const std::string edited = platform::read_file(body) + "\nMy own note.\n";
  platform::write_replace(body, edited);
  env.write("notes.csv", "name,n\nx,1\n");
  const size_t fetched = stub.requests().size();
  struct Skip {
    std::vector<std::string> args;
    int exit_code;
  } skips[] = {{{again, "--json", "-y"}, 1}, {{again, "notes.csv", "--progress", "ndjson", "-y"}, 0}};
  for (const auto& c : skips) {
    auto r = env.run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find("库里那份你改过，没有覆盖：" + body.string()), std::string::npos) << r.err;
    EXPECT_FALSE(result_of(r.out, again).is_object()) << r.out;
    size_t summaries = 0;
    for (const auto& l : json_lines(r.out)) {
      if (l.value("type", "") == "warning" && l["input"] == again) {
        EXPECT_EQ(l["reason"], "kept_your_edits");
      }
      if (l.value("type", "") != "summary") continue;
      ++summaries;
      EXPECT_EQ(l.value("skipped", 0), 1) << l.dump();
      EXPECT_EQ(l.value("failed", 0), 0) << l.dump();
    }
    // The progress protocol ends with the run's totals.
    EXPECT_EQ(summaries, c.exit_code == 0 ? 1u : 0u) << r.out;
  }
  EXPECT_EQ(stub.requests().size(), fetched);
  EXPECT_EQ(platform::read_file(body), edited);

  // Whether it was edited cannot be told without its fingerprints (the
  // recorded one and the front-matter line): kept too.
  const fs::path record = body.parent_path() / "item.json";
  json item = json::parse(platform::read_file(record));
  ASSERT_TRUE(item.contains("body_sha256")) << item.dump();
  item.erase("body_sha256");
  platform::write_replace(record, item.dump());
  std::string unstamped = edited;
  const auto line = unstamped.find("\ncontent_sha256: ");
  ASSERT_NE(line, std::string::npos) << unstamped;
  unstamped.erase(line, unstamped.find('\n', line + 1) - line);
  platform::write_replace(body, unstamped);
  auto r = env.run({again, "--json", "-y"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("库里已有这一篇，没有覆盖原来那份：" + body.string()), std::string::npos) << r.err;
  EXPECT_EQ(platform::read_file(body), unstamped);
  EXPECT_EQ(stub.requests().size(), fetched);
}

}  // namespace
