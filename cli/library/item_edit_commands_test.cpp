/*
 * Tests the two argument parsers in process and the commands mostly end to end through VaroEnv,
 * comparing both the output and the files left on disk. ItemFixture gives a test its own library
 * with a paper that has a record and notes that have none; LookupStub answers the online lookups
 * and counts what was asked. Runs within one test build on each other, so a later expectation may
 * rest on an earlier edit. The refusal tests also compare file contents before and after.
 */
#include "cli/library/item_edit_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/dispatch/dispatch.h"
#include "cli/grammar/cli.h"
#include "core/error/error.h"
#include "core/landing/folders.h"
#include "core/library/test_library.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using library::sha256_hex;
using nlohmann::json;

// `custom` is there to show that an edit keeps members it does not deal with. In the check test
// this record gives warnings but no error.
const char* kPaper =
    R"({"schema":"varo.item/1","id":"AAAA2222","type":"journalArticle","csl":{"title":"A paper",)"
    R"("issued":{"date-parts":[[2021]]}},"custom":{"kept":1}})";

// The last JSON line of an output, turned back into text so that a message can be searched in it.
// No lines give an empty string, since back() on an empty vector is undefined.
std::string last_line(const std::string& out) {
  auto lines = testing::json_lines(out);
  return lines.empty() ? std::string() : lines.back().dump();
}

TEST(ItemSetArgs, YearsAndAuthors) {
  // The table sits on the edges: 1 and 9999 pass, 0 and 10000 do not. A blank text is valid and
  // means no year, eleven nines exceed 32 bits, and full-width digits are not ASCII digits.
  struct YearCase {
    const char* text;
    std::optional<int32_t> year;
    bool ok;
  } years[] = {
      {" 2019 ", 2019, true},     {"+2019", 2019, true},      {"1", 1, true},   {"9999", 9999, true},
      {"", std::nullopt, true},   {"  ", std::nullopt, true}, {"0", {}, false}, {"10000", {}, false},
      {"-5", {}, false},          {"+", {}, false},           {"-", {}, false}, {"20x9", {}, false},
      {"99999999999", {}, false}, {"２０１９", {}, false},
  };
  for (const auto& c : years) {
    SCOPED_TRACE(c.text);
    if (c.ok) {
      EXPECT_EQ(item_year_arg(c.text), c.year);
      continue;
    }
    try {
      item_year_arg(c.text);
      // Reached when nothing was thrown; without it a wrongly accepted year would pass unnoticed.
      ADD_FAILURE();
    } catch (const Error& e) {
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(e.message().rfind("年份要写成 1–9999 的数字：", 0), 0u) << e.message();
    }
  }
  // Both separators are mixed here. Five pieces give three names because the two blank ones are
  // dropped, and both spellings of Ann Smith parse to the same family and given name.
  EXPECT_EQ(
      item_authors_arg("王小明；Ann Smith；Smith, Ann; ；"),
      json::parse(
          R"([{"literal":"王小明"},{"family":"Smith","given":"Ann"},{"family":"Smith","given":"Ann"}])"));
  // Null, not an empty list: this is the value that makes `item set` remove the authors.
  EXPECT_TRUE(item_authors_arg("；；").is_null());
  EXPECT_TRUE(item_authors_arg("").is_null());
}

// Members are initialised in the order they are declared, so `lib` has to stay above the two
// documents that are created through it.
struct ItemFixture {
  library::testing::TestLibrary lib;
  testing::VaroEnv env;
  fs::path paper = lib.doc("2024-03-02", "Paper", "---\ntitle: A paper\n---\nbody", kPaper);
  fs::path notes = lib.doc("2024-03-01", "Notes", "---\ntitle: 田野笔记\n---\n正文");
  // Only builds the path beside the body; the file need not exist, which lets tests ask whether a
  // record was created.
  fs::path record(const fs::path& body) { return body.parent_path() / "item.json"; }
};

TEST(ItemSetEndToEnd, ChangesTheRecordAndPrintsItBack) {
  ItemFixture f;
  // A document without a record gets one, typed as asked.
  auto t = f.env.run({"item", "set", f.notes.string(), "--type", "thesis", "--json"});
  ASSERT_EQ(t.exit_code, 0) << t.err;
  auto tj = json::parse(t.out);
  EXPECT_EQ(tj["persisted"], true);
  EXPECT_EQ(tj["path"], f.record(f.notes).string());
  EXPECT_EQ(tj["type_label"], "学位论文");
  auto written = json::parse(platform::read_file(f.record(f.notes)));
  EXPECT_EQ(written["type"], "thesis");
  // The new record takes its title from the front matter of the document.
  EXPECT_EQ(written["csl"]["title"], "田野笔记");
  EXPECT_TRUE(written["modified"].is_string());

  // The second and third names are the same person in two spellings. Both stay in the result:
  // duplicates are not merged.
  auto a = f.env.run({"item", "set", f.paper.string(), "--authors", "王小明；Ann Smith；Smith, Ann", "--year",
                      " 2019 ", "--json"});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  auto aj = json::parse(a.out);
  EXPECT_EQ(aj["authors"], json::array({"王小明", "Ann Smith", "Ann Smith"}));
  EXPECT_EQ(aj["year"], 2019);
  EXPECT_EQ(aj["item"]["csl"]["issued"], json::parse(R"({"date-parts":[[2019]]})"));
  // A member that neither option touches survives the edit.
  EXPECT_EQ(aj["item"]["custom"]["kept"], 1);

  // --authors and --year win over what --merge says about them.
  auto m = f.env.run(
      {"item", "set", f.paper.string(), "--merge", "-", "--year", "2001"},
      R"({"csl":{"title":null,"issued":{"date-parts":[[1999]]},"language":"Chinese"},"tags":[{"tag":"a"}]})");
  // The patch says 1999 and the option 2001, so the stored date shows which one won.
  ASSERT_EQ(m.exit_code, 0) << m.err;
  EXPECT_EQ(m.out, "已保存：" + f.record(f.paper).string() + "\n");
  auto mj = json::parse(platform::read_file(f.record(f.paper)));
  // Null in the patch removes the member instead of storing a null.
  EXPECT_FALSE(mj["csl"].contains("title"));
  EXPECT_EQ(mj["csl"]["issued"], json::parse(R"({"date-parts":[[2001]]})"));
  // The language name is turned into its code when the record is saved.
  EXPECT_EQ(mj["csl"]["language"], "zh");
  EXPECT_EQ(mj["tags"], json::parse(R"([{"tag":"a"}])"));

  // Blank texts remove.
  auto r = f.env.run({"item", "set", f.paper.string(), "--authors", "；；", "--year", "", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto rj = json::parse(r.out);
  // A list of separators holds no names and a blank year holds no number; both members must be
  // gone, not null.
  EXPECT_FALSE(rj["item"]["csl"].contains("author"));
  EXPECT_FALSE(rj["item"]["csl"].contains("issued"));
  EXPECT_TRUE(rj["year"].is_null());

  // The index knows the change at once.
  auto listed = f.env.run({"library", "list", f.lib.root().string(), "--type", "thesis", "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(json::parse(listed.out)["docs"].size(), 1u) << listed.out;
}

// Each case runs in text and in JSON mode and must fail with its own message, leaving the record's
// bytes as they were.
TEST(ItemSetEndToEnd, RefusalsWriteNothing) {
  ItemFixture f;
  // A valid patch, so the case that uses it can fail only because of its type. "Book" is refused
  // where "book" is a type: the match depends on case.
  const fs::path patch = f.env.write("patch.json", R"({"csl":{"title":"x"}})");
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string message;
  } cases[] = {
      {{}, std::nullopt, "没有要改的：给 --type、--merge、--authors 或 --year"},
      {{"--year", "0"}, std::nullopt, "年份要写成 1–9999 的数字：0"},
      {{"--year", "10000"}, std::nullopt, "年份要写成 1–9999 的数字：10000"},
      {{"--year", "20x9"}, std::nullopt, "年份要写成 1–9999 的数字：20x9"},
      {{"--merge", "-"}, R"({"id":"X"})", "id、schema 不能改"},
      {{"--merge", "-"}, R"([1])", "--merge 要给一个 JSON 对象"},
      {{"--merge", "-", "--year", "2019"}, R"([1])", "--merge 要给一个 JSON 对象"},
      {{"--merge", "-", "--year", "2019"}, R"({"csl":"x"})", "--merge 里的 csl 要是一个 JSON 对象"},
      {{"--merge", "-"}, "{not json", "--merge 给的不是合法 JSON"},
      {{"--merge", "no-such.json"}, std::nullopt, "读不出 no-such.json"},
      {{"--type", "foo"}, std::nullopt, "没有「foo」这种条目类型。可用：artwork 艺术品、"},
      {{"--merge", patch.string(), "--type", "Book"}, std::nullopt, "没有「Book」这种条目类型"},
      {{"--merge", "-"}, R"({"added":"2024-01-01"})", "条目不合规，没有写"},
  };
  const std::string before = platform::read_file(f.record(f.paper));
  for (const auto& c : cases) {
    std::vector<std::string> args{"item", "set", f.paper.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The order matters: --json is appended to the same argument list, so the text run has to come
    // first.
    for (bool as_json : {false, true}) {
      if (as_json) args.push_back("--json");
      auto r = f.env.run(args, c.input);
      SCOPED_TRACE(c.message);
      EXPECT_NE(r.exit_code, 0) << c.message;
      // In JSON mode the message is looked for in the last line of standard output, in text mode
      // on the error stream.
      if (as_json)
        EXPECT_NE(last_line(r.out).find(c.message), std::string::npos) << r.out;
      else
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(platform::read_file(f.record(f.paper)), before);
    }
  }
  auto all = f.env.run({"item", "set", f.paper.string(), "--type", "foo"});
  // The case table looks for the first type in the message; this looks for the last, so the
  // message lists the table to its end.
  EXPECT_NE(all.err.find("、webpage 网页"), std::string::npos) << all.err;
  EXPECT_FALSE(fs::exists(f.record(f.notes)));
  // The year is valid, so the place of the file is the one thing left to refuse.
  auto outside = f.env.run({"item", "set", f.env.write("loose/loose.md", "x").string(), "--year", "2000"});
  EXPECT_NE(outside.exit_code, 0);
  EXPECT_NE(outside.err.find("不在任何 varo 库里"), std::string::npos) << outside.err;
}

// Six processes each add a key of their own to one record, for example {"zotero":{"k3":3}}. A lost
// update would show as a run that reports success while its key is missing.
TEST(ItemSetEndToEnd, ConcurrentEditsNeverLoseAChange) {
  ItemFixture f;
  std::vector<std::future<testing::RunResult>> runs;
  for (int i = 0; i < 6; ++i)
    runs.push_back(std::async(std::launch::async, [&f, i] {
      return f.env.run({"item", "set", f.paper.string(), "--merge", "-"},
                       json{{"zotero", {{"k" + std::to_string(i), i}}}}.dump());
    }));
  std::vector<testing::RunResult> results;
  // Waits for each run to end before the record is read, so the file is compared in its final
  // state.
  for (auto& r : runs) results.push_back(r.get());
  const auto rec = json::parse(platform::read_file(f.record(f.paper)));
  int saved = 0;
  for (int i = 0; i < 6; ++i) {
    const auto& r = results[static_cast<size_t>(i)];
    const bool kept = rec.contains("zotero") && rec["zotero"].contains("k" + std::to_string(i));
    // A run that says it saved is in the record; one that was refused says why.
    EXPECT_EQ(r.exit_code == 0, kept) << i << " " << r.err;
    if (r.exit_code == 0)
      ++saved;
    else
      EXPECT_NE(r.err.find("在这期间被改过了"), std::string::npos) << r.err;
  }
  // How many runs get through depends on timing, so only the lower bound is fixed.
  EXPECT_GE(saved, 1);
}

TEST(ItemWriteEndToEnd, ReplacesTheBodyOnlyFromWhatWasRead) {
  ItemFixture f;
  // `source_url` matters here: an edit may change the title in the front matter, but one case
  // below changes this address and is refused.
  const std::string old = "---\ntitle: 笔记\nsource_url: https://x.org/a\n---\n正文\n";
  const fs::path body = f.lib.doc("2024-03-03", "Web", old, kPaper);
  // Inside the library but not the body of a document, for the "not_a_doc_body" case.
  const fs::path topic = f.lib.file("topics/t/index.md", "# t\n");
  // Unless a case gives `fresh`, the new hash is that of the text really sent. A different one
  // plays the part of input that was cut short on its way.
  auto write = [&](const fs::path& p, const std::string& text, const std::string& expect,
                   std::optional<std::string> fresh = std::nullopt, bool as_json = true) {
    std::vector<std::string> args{"item",
                                  "write",
                                  p.string(),
                                  "--expect-sha256",
                                  expect,
                                  "--new-sha256",
                                  fresh.value_or(sha256_hex(text))};
    if (as_json) args.push_back("--json");
    return f.env.run(args, text);
  };

  const std::string edited = "---\ntitle: 新题\nsource_url: https://x.org/a\n---\n改过的正文\n";
  auto ok = write(body, edited, sha256_hex(old));
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  auto oj = json::parse(ok.out);
  EXPECT_EQ(oj["path"], body.string());
  EXPECT_EQ(oj["sha256"], sha256_hex(edited));
  EXPECT_GT(oj["mtime_secs"].get<int64_t>(), 0);
  EXPECT_EQ(platform::read_file(body), edited);
  // The record is not touched by a body edit.
  EXPECT_EQ(json::parse(platform::read_file(f.record(body)))["csl"]["title"], "A paper");

  // `expect` is the hash the caller claims to have read. After the save above the file holds
  // `edited`, so the hash of `old` is now stale, and the other cases on this body use the current
  // hash to get past that check.
  struct Case {
    fs::path path;
    std::string text, expect;
    std::optional<std::string> fresh;
    std::string reason;
  } cases[] = {
      {body, edited + "again", sha256_hex(old), std::nullopt, "changed_on_disk"},
      {body, edited, sha256_hex(edited), sha256_hex(edited + "more"), "input_truncated"},
      {body, "", sha256_hex(edited), std::nullopt, "input_empty"},
      {body, "正文\n", sha256_hex(edited), std::nullopt, "front_matter_missing"},
      {body, "---\ntitle: x\nsource_url: https://x.org/b\n---\n", sha256_hex(edited), std::nullopt,
       "front_matter_identity"},
      {body, "---\ntitle: [x\n---\n", sha256_hex(edited), std::nullopt, "bad_front_matter"},
      {body, std::string(2097153, 'a'), sha256_hex(edited), std::nullopt, "too_large"},
      {topic, "# u\n", sha256_hex("# t\n"), std::nullopt, "not_a_doc_body"},
      {f.lib.docs() / "2024-03-03/Web/nothing.md", "x", sha256_hex(""), std::nullopt, "not_found"},
      {f.lib.docs() / "2024-03-03/Web/item.json", "{}", sha256_hex(""), std::nullopt, "not_a_file"},
  };
  // The cases share the body and run in turn, so each needs the one before it to have written
  // nothing. The oversized text is 2097153 bytes, one more than the limit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto r = write(c.path, c.text, c.expect, c.fresh);
    EXPECT_NE(r.exit_code, 0);
    auto lines = testing::json_lines(r.out);
    ASSERT_FALSE(lines.empty()) << r.err;
    EXPECT_EQ(lines.back()["type"], "error");
    EXPECT_EQ(lines.back()["error"]["reason"], c.reason) << lines.back();
    // `line` is present but null, so a reader of the JSON can rely on the key.
    EXPECT_TRUE(lines.back()["error"]["line"].is_null());
    EXPECT_TRUE(lines.back()["error"]["message"].is_string());
  }
  EXPECT_EQ(platform::read_file(body), edited);
  EXPECT_EQ(platform::read_file(topic), "# t\n");

  // Exactly 2 MiB is taken; the body without a record gets one first.
  std::string big = "---\ntitle: 田野笔记\n---\n";
  // Pads after the front matter with "b" to the exact limit. The front matter has to stay whole,
  // or the save would be refused for another reason.
  big.resize(2097152, 'b');
  auto limit = write(f.notes, big, sha256_hex(platform::read_file(f.notes)), std::nullopt, false);
  ASSERT_EQ(limit.exit_code, 0) << limit.err;
  EXPECT_EQ(limit.out, "已保存：" + f.notes.string() + "\n");
  EXPECT_EQ(fs::file_size(f.notes), 2097152u);
  EXPECT_TRUE(fs::exists(f.record(f.notes)));

  // Without --json a refusal is the message with a non-zero exit.
  auto human = write(body, "x", sha256_hex("stale"), std::nullopt, false);
  EXPECT_NE(human.exit_code, 0);
  EXPECT_NE(human.err.find("已在别处改过，这次没有覆盖"), std::string::npos) << human.err;
}

TEST(ItemWriteInProcess, AnInteractiveConsoleIsAUsageError) {
  // This test calls dispatch directly, so the handlers must be registered first.
  item_edit_commands_install();
  // Both hashes are 64 characters, the length of a SHA-256 in hex, so the line parses; neither is
  // ever compared.
  auto parsed = parse_command_line({"varo", "item", "write", "x.md", "--expect-sha256", std::string(64, 'a'),
                                    "--new-sha256", std::string(64, 'b')});
  ASSERT_TRUE(parsed.cli) << parsed.err;
  std::ostringstream out, err;
  std::istringstream in("never read");
  DispatchEnv env;
  // Answers each variable as unset, which keeps the environment of the test process out of the
  // run.
  env.getenv = [](const std::string&) { return std::nullopt; };
  env.out = &out;
  env.err = &err;
  env.in = &in;
  env.stdin_terminal = true;
  EXPECT_EQ(dispatch(*parsed.cli, env), 2);
  EXPECT_EQ(err.str(), "item write 从标准输入读新正文，请用管道或重定向（如 `< 新正文.md`）\n");
  // Position 0 means that not one byte was taken from the input before the refusal.
  EXPECT_EQ(in.tellg(), 0);
  EXPECT_TRUE(out.str().empty());
}

// A local HTTP server for the lookups. It knows one DOI and one ISBN and answers 404 to the rest,
// which the failure test uses as an identifier that does not exist.
struct LookupStub {
  testing::HttpStub stub{[](const testing::StubRequest& r) {
    if (r.target.find("10.1000/fill.1") != std::string::npos)
      return testing::StubResponse{
          200,
          {{"Content-Type", "application/vnd.citationstyles.csl+json"}},
          R"({"type":"article-journal","title":"Fetched title","DOI":"10.1000/fill.1","container-title":"J. Tests",
              "author":[{"family":"LeCun","given":"Yann"}],"issued":{"date-parts":[[2015]]}})"};
    // The colon of the query arrives percent-encoded, so the match is on the encoded form.
    if (r.target.find("bibkeys=ISBN%3A9780262033848") != std::string::npos)
      return testing::StubResponse::json(
          R"({"ISBN:9780262033848":{"title":"Introduction to Algorithms","authors":[{"name":"Thomas H. Cormen"}],
              "publishers":[{"name":"MIT Press"}],"publish_date":"2009"}})");
    return testing::StubResponse::text("not here", 404);
  }};
  // Counts the requests whose target contains `part`; each comparison adds 0 or 1.
  size_t asked(const std::string& part) const {
    size_t n = 0;
    for (const auto& r : stub.requests()) n += r.target.find(part) != std::string::npos;
    return n;
  }
};

TEST(ItemFillEndToEnd, FillsBlankFieldsFromTheLookup) {
  ItemFixture f;
  LookupStub s;
  f.env.env["VARO_LOOKUP_BASE_URL"] = s.stub.base_url();
  // The title is filled in and the DOI is present but blank, which separates the two rules: a
  // value is kept, and a blank text counts as a field to fill.
  const fs::path page = f.lib.doc(
      "2024-03-04", "Page", "# p\n",
      R"({"schema":"varo.item/1","id":"AAAA2223","type":"webpage","csl":{"title":"My own title","DOI":""}})");
  const fs::path book =
      f.lib.doc("2024-03-04", "Book", "# b\n",
                R"({"schema":"varo.item/1","id":"AAAA2224","type":"book","csl":{"title":"B"}})");

  auto r = f.env.run({"item", "fill", page.string(), "https://doi.org/10.1000/fill.1", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto rj = json::parse(r.out);
  EXPECT_EQ(rj["identifier"], "doi 10.1000/fill.1");
  EXPECT_TRUE(rj["reason"].is_null());
  // "title" is not listed because the page had one, while "DOI" is, although its key existed.
  // "type" is listed because webpage gave way to the fetched type.
  EXPECT_EQ(rj["filled"], json::parse(R"(["DOI","author","container-title","issued","type","ids"])"));
  auto rec = json::parse(platform::read_file(f.record(page)));
  EXPECT_EQ(rec["csl"]["title"], "My own title");
  EXPECT_EQ(rec["type"], "journalArticle");
  EXPECT_EQ(rec["ids"]["doi"], "10.1000/fill.1");
  EXPECT_TRUE(rec["provenance"]["via"].is_string());
  EXPECT_TRUE(rec["provenance"]["fetched"].is_string());
  // One moment is written to both members, so the fill and the change it made carry the same time.
  EXPECT_EQ(rec["modified"], rec["provenance"]["fetched"]);

  // The bare DOI is recognised like the address used before, and with nothing blank left the run
  // succeeds without filling a field.
  auto again = f.env.run({"item", "fill", page.string(), "10.1000/fill.1"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "doi 10.1000/fill.1：文献信息都已填好，没有要补的\n");

  auto b = f.env.run({"item", "fill", book.string(), "doi:10.1000/fill.1"});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  // No "type" in this list: book stays, where webpage was replaced.
  EXPECT_EQ(b.out, "doi 10.1000/fill.1：补上了 DOI、author、container-title、issued、ids\n");
  EXPECT_EQ(json::parse(platform::read_file(f.record(book)))["type"], "book");

  // An ISBN into a document without a record; the second time the book
  // cache answers without asking the catalogue again.
  auto i = f.env.run({"item", "fill", f.notes.string(), "978-0-262-03384-8", "--json"});
  ASSERT_EQ(i.exit_code, 0) << i.err;
  auto ij = json::parse(i.out);
  // The hyphens of the input are gone from the identifier, and the stub matches on this plain
  // form.
  EXPECT_EQ(ij["identifier"], "isbn 9780262033848");
  auto irec = json::parse(platform::read_file(f.record(f.notes)));
  // The title comes from the document, not from the catalogue, even though there was no record
  // before the fill.
  EXPECT_EQ(irec["csl"]["title"], "田野笔记");
  EXPECT_EQ(irec["csl"]["publisher"], "MIT Press");
  EXPECT_EQ(irec["type"], "book");
  EXPECT_EQ(irec["ids"]["isbn"], json::array({"9780262033848"}));
  EXPECT_EQ(irec["provenance"]["via"], "openlibrary");
  // The number is remembered instead of being taken as one, so the test holds however many
  // requests a first lookup needs.
  const size_t catalogue = s.asked("bibkeys");
  ASSERT_GE(catalogue, 1u);
  const fs::path other = f.lib.doc("2024-03-04", "Other", "# o\n");
  auto cached = f.env.run({"item", "fill", other.string(), "9780262033848", "--json"});
  ASSERT_EQ(cached.exit_code, 0) << cached.err;
  // The count has not moved, so the second document was filled from the cache.
  EXPECT_EQ(s.asked("bibkeys"), catalogue);
  EXPECT_EQ(json::parse(platform::read_file(f.record(other)))["csl"]["publisher"], "MIT Press");
}

TEST(ItemFillEndToEnd, NothingToLookUpAndFailedLookups) {
  ItemFixture f;
  LookupStub s;
  f.env.env["VARO_LOOKUP_BASE_URL"] = s.stub.base_url();
  const std::string before = platform::read_file(f.record(f.paper));

  // A web address without an identifier ends the command before a lookup, with exit code 0.
  auto none = f.env.run({"item", "fill", f.paper.string(), "https://publisher.example/article/5", "--json"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "{\"filled\":[],\"identifier\":null,\"reason\":\"not_identifier\"}\n");
  auto none_h = f.env.run({"item", "fill", f.paper.string(), "https://publisher.example/article/5"});
  EXPECT_EQ(none_h.out, "没认出 DOI / arXiv 号 / ISBN，没有补\n");

  auto missing = f.env.run({"item", "fill", f.paper.string(), "10.1000/missing.9", "--json"});
  EXPECT_NE(missing.exit_code, 0);
  auto lines = testing::json_lines(missing.out);
  // `item fill` prints its result line first and the rethrown error may add more, so these checks
  // read the first line and not the last.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["reason"], "not_found");
  EXPECT_EQ(lines[0]["filled"], json::array());
  EXPECT_NE(lines[0]["error"].get<std::string>().find("没查到 doi 10.1000/missing.9 的文献信息"),
            std::string::npos);

  f.lib.file(".varo/policy.json", R"({"format":1,"processing":"local_only"})");
  const size_t asked = s.stub.requests().size();
  auto local = f.env.run({"item", "fill", f.paper.string(), "10.1000/fill.1", "--json"});
  EXPECT_NE(local.exit_code, 0);
  EXPECT_EQ(testing::json_lines(local.out)[0]["reason"], "local_only");
  // The refusal comes before the lookup: the stub has seen no further request.
  EXPECT_EQ(s.stub.requests().size(), asked);
  // Removed so that the next run is not stopped by the policy and gets as far as the network.
  fs::remove(f.lib.root() / ".varo/policy.json");

  // A loopback port where nothing listens, so the connection is refused at once instead of timing
  // out.
  f.env.env["VARO_LOOKUP_BASE_URL"] = "http://127.0.0.1:1";
  auto offline = f.env.run({"item", "fill", f.paper.string(), "10.1000/fill.1", "--json"});
  EXPECT_NE(offline.exit_code, 0);
  EXPECT_EQ(testing::json_lines(offline.out)[0]["reason"], "offline") << offline.out;
  // Compared once at the end, covering all the runs above: none of them changed the record.
  EXPECT_EQ(platform::read_file(f.record(f.paper)), before);
}

TEST(ItemCheckEndToEnd, ReportsFindingsAndGatesOnErrors) {
  ItemFixture f;
  // The title is a single space, which counts as missing and gives the one error. The other absent
  // fields and the unknown `ext` member can give no more than warnings.
  f.lib.doc("2024-03-05", "Broken", "# b\n",
            R"({"schema":"varo.item/1","id":"AAAA2225","type":"journalArticle","csl":{"title":" "},)"
            R"("ext":{"mystery":1}})");
  f.lib.doc("2024-03-05", "Letter", "# l\n",
            R"({"schema":"varo.item/1","id":"AAAA2226","type":"letter","csl":{"title":"L"}})");
  f.lib.doc("2024-03-05", "Bad", "# x\n", "{not json");
  const std::string root = f.lib.root().string();

  auto j = f.env.run({"item", "check", "--library", root, "--json"});
  EXPECT_EQ(j.exit_code, 1) << j.err;
  auto report = json::parse(j.out);
  EXPECT_FALSE(report["schema_version"].get<std::string>().empty());
  // The paper, Broken and Letter. The notes have no record and are passed over, and Bad is listed
  // as unreadable.
  ASSERT_EQ(report["items"].size(), 3u) << report;
  ASSERT_EQ(report["unreadable"].size(), 1u);
  EXPECT_NE(report["unreadable"][0]["error"].get<std::string>().find("读不懂"), std::string::npos);
  // Picked out by name, so the test does not depend on the order in which the folders are walked.
  json broken, letter;
  for (const auto& it : report["items"]) {
    if (it["path"].get<std::string>().find("Broken") != std::string::npos) broken = it;
    if (it["path"].get<std::string>().find("Letter") != std::string::npos) letter = it;
  }
  EXPECT_EQ(broken["errors"], 1);
  EXPECT_EQ(broken["warnings"], 4);
  // The first finding is the error, ahead of the four warnings.
  EXPECT_EQ(broken["findings"][0], (json{{"level", "error"},
                                         {"code", "missing_hard"},
                                         {"field", "title"},
                                         {"message", "期刊论文必须有「标题」"}}));
  // Empty findings with `covered` false mean that the type has no field table, not that the record
  // passed.
  EXPECT_EQ(letter["covered"], false);
  EXPECT_EQ(letter["findings"], json::array());

  auto h = f.env.run({"item", "check", "--library", root});
  EXPECT_EQ(h.exit_code, 1);
  EXPECT_NE(h.out.find("Letter.md\n  · 信件 还没有字段表，没判\n"), std::string::npos) << h.out;
  EXPECT_NE(
      h.out.find(
          "Broken.md\n  ✗ 期刊论文必须有「标题」\n  ⚠️  期刊论文缺「期刊」\n"),
      std::string::npos)
      << h.out;
  EXPECT_NE(h.out.find("  ✗ 读不出来："), std::string::npos) << h.out;
  // Broken has warnings too but counts only under errors, so the one record with warnings is the
  // paper.
  EXPECT_NE(h.out.find("共查 3 份：1 份有错，1 份有提示，1 份读不出来\n"), std::string::npos) << h.out;

  // Paths: a document without a record cannot be checked; warnings alone pass.
  auto p = f.env.run({"item", "check", f.notes.string(), "--json"});
  EXPECT_EQ(p.exit_code, 1);
  EXPECT_EQ(json::parse(p.out)["unreadable"][0]["error"], "还没有 item.json（用 varo item set 建一份）");
  auto warn = f.env.run({"item", "check", f.paper.string()});
  EXPECT_EQ(warn.exit_code, 0) << warn.out;
  EXPECT_NE(warn.out.find("共查 1 份：0 份有错，1 份有提示\n"), std::string::npos) << warn.out;

  // A second library, because the records in the first would add lines to the output compared
  // below.
  library::testing::TestLibrary clean;
  clean.doc(
      "2024-03-05", "Fine", "# f\n",
      R"({"schema":"varo.item/1","id":"AAAA2227","type":"webpage","csl":{"title":"F","URL":"https://x.org/"}})");
  auto c = f.env.run({"item", "check", "--library", clean.root().string()});
  EXPECT_EQ(c.exit_code, 0) << c.out;
  // The whole output is compared, so a record without findings must add no line of its own.
  EXPECT_EQ(c.out, "共查 1 份：0 份有错，0 份有提示\n");

  // The working folder exists but has no docs folder, which is what the refusal is about.
  auto notlib = f.env.run({"item", "check", "--library", f.env.work().string()});
  EXPECT_NE(notlib.exit_code, 0);
  EXPECT_NE(notlib.err.find(f.env.work().string() + " 不是 varo 库目录（里面没有 docs/）"), std::string::npos)
      << notlib.err;
}

}  // namespace
}  // namespace varo::cli
