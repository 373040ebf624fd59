// How results are written and landed: beside inputs that lie inside a
// library, and library copies updated in place or kept when edited.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>

#include "core/library/layout.h"
#include "libs/parchy/testing/zip_builder.h"
#include "libs/platform/files.h"
#include "libs/strata/test_pdf.h"
#include "testing/fake_cloud.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varo::testing::json_lines;
using varo::testing::RunResult;
using varo::testing::signed_in_env;
using varo::testing::VaroEnv;

// The result lines of a run that name an output.
std::vector<json> results(const RunResult& r) {
  std::vector<json> out;
  for (const auto& l : json_lines(r.out))
    if (l.contains("output")) out.push_back(l);
  return out;
}

// Lands one document in the profile's library and gives the library root.
fs::path make_library(const VaroEnv& env) {
  env.write("seed.csv", "name,n\nx,1\n");
  auto r = env.run({"seed.csv", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  fs::path p = results(r).at(0)["output"].get<std::string>();
  while (p.filename() != "docs" && p != p.parent_path()) p = p.parent_path();
  return p.parent_path();
}

// Every regular file below `dir`, relative.
std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string text_pdf(const std::string& words) {
  strata::testing::TestPage page;
  for (int i = 0; i < 8; ++i) page.content += strata::testing::text_at("F1", 12, 72, 700 - 20 * i, words);
  return strata::testing::make_pdf({page});
}

// A Word document with one picture.
std::string docx_with_picture(const std::string& words) {
  using namespace parchy::testing;
  const std::string drawing =
      R"(<w:r><w:drawing><wp:inline><wp:docPr id="1" descr="pic"/><a:graphic><a:graphicData><pic:pic>)"
      R"(<pic:blipFill><a:blip r:embed="rIdImg"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>)"
      R"(</wp:inline></w:drawing></w:r>)";
  return make_docx("<w:p><w:r><w:t>" + words + "</w:t></w:r></w:p><w:p>" + drawing + "</w:p>",
                   {{"word/_rels/document.xml.rels", rels({{"rIdImg", "image", "media/image1.png", false}})},
                    {"word/media/image1.png", "\x89PNG\r\n\x1a\n" + words}});
}

TEST(LandingWrite, ResultsBesideInputsInsideALibraryGoBackIntoTheirFolder) {
  varo::testing::FakeCloud cloud;
  cloud.markdown = "# 扫描稿\n\n识别出的正文\n";
  auto env = signed_in_env();
  env.env["ORAV_CLOUD_URL"] = cloud.stub.base_url();
  const fs::path lib = make_library(env);
  const fs::path mine = lib / "docs" / "mine";
  fs::create_directories(mine);
  platform::write_replace(mine / "c.csv", "name,n\nc,3\n");
  platform::write_replace(mine / "t.pdf", text_pdf("Findings on the deep sea and its many inhabitants."));
  platform::write_replace(mine / "scan.pdf", strata::testing::make_pdf({strata::testing::TestPage{}}));
  platform::write_replace(mine / "my notes.docx", docx_with_picture("first"));
  platform::write_replace(mine / "other.docx", docx_with_picture("second"));

  struct Case {
    std::vector<std::string> inputs;  // in `mine`
    std::vector<std::string> extra;
    bool pictures;  // each result links a picture that has to come along
  } cases[] = {
      {{"c.csv"}, {}, false},
      {{"t.pdf"}, {}, false},
      {{"scan.pdf"}, {"--ocr=force", "--engine", "cloud", "--yes"}, false},
      // A batch keeps each document's pictures in a folder of its own.
      {{"my notes.docx", "other.docx"}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inputs[0]);
    std::vector<std::string> args{"batch"};
    for (const auto& in : c.inputs) args.push_back((mine / in).string());
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {"--beside", "--json"});
    auto r = env.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto lines = results(r);
    ASSERT_EQ(lines.size(), c.inputs.size()) << r.out;
    for (const auto& l : lines) {
      const fs::path out = l["output"].get<std::string>();
      SCOPED_TRACE(out.string());
      // <input folder>/_output/<stamp>/<name>.md, with the converted text.
      EXPECT_EQ(out.parent_path().parent_path(), mine / "_output");
      ASSERT_TRUE(fs::is_regular_file(out));
      EXPECT_GT(l["body_chars"].get<int>(), 0);
      EXPECT_TRUE(l["reason"].is_null());
      if (!c.pictures) continue;
      const std::string text = platform::read_file(out);
      const auto at = text.find("](images/");
      ASSERT_NE(at, std::string::npos) << text;
      const std::string link = text.substr(at + 2, text.find(')', at) - at - 2);
      EXPECT_TRUE(fs::is_regular_file(out.parent_path() / link))
          << link << "\n"
          << ::testing::PrintToString(files_below(out.parent_path()));
    }
    // Nothing stays staged.
    EXPECT_TRUE(files_below(lib / ".varo" / "beside").empty());
    fs::remove_all(mine / "_output");
  }
}

TEST(LandingWrite, AWebPageBesideAFolderInsideALibraryGoesBackIntoIt) {
  varo::testing::HttpStub stub([](const varo::testing::StubRequest&) {
    return varo::testing::StubResponse{
        200,
        {{"Content-Type", "text/html; charset=utf-8"}},
        "<html><head><title>Sea Notes</title></head><body><article><p>Findings on the deep sea and "
        "its many inhabitants, described at length.</p></article></body></html>"};
  });
  auto env = signed_in_env();
  env.env["http_proxy"] = stub.base_url();
  const fs::path mine = make_library(env) / "docs" / "mine";
  fs::create_directories(mine);
  auto r = env.run({"http://example.org/sea", "--beside", "--json", "-y"}, std::nullopt, mine);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = results(r);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  const fs::path out = lines[0]["output"].get<std::string>();
  // The path as written, with no "." steps from the working folder.
  EXPECT_EQ(out.parent_path().parent_path(), mine / "_output");
  EXPECT_EQ(out, out.lexically_normal());
  EXPECT_TRUE(fs::is_regular_file(out)) << out;
}

TEST(LandingWrite, AResultThatCannotGoBackIsParkedAndReportedSo) {
  auto env = signed_in_env();
  const fs::path lib = make_library(env);
  const fs::path mine = lib / "docs" / "mine";
  fs::create_directories(mine);
  platform::write_replace(mine / "c.csv", "name,n\nc,3\n");
  // A tidy that did not finish: nothing is put into the library's folders.
  platform::write_replace(varo::library::tidy_plan_path(lib), "{}");
  auto r = env.run({(mine / "c.csv").string(), "--beside", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = results(r);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  const fs::path out = lines[0]["output"].get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(out)) << out;
  EXPECT_EQ(out.parent_path().parent_path(), lib / ".varo" / "beside" / "没放回去的结果");
  EXPECT_EQ(lines[0]["reason"], "beside_unplaced") << lines[0].dump();
  EXPECT_EQ(lines[0]["warnings"], json::array({"原来的文件夹放不回去，这份结果放在：" + out.string()}));
  EXPECT_FALSE(fs::exists(mine / "_output"));
}

TEST(LandingWrite, ALibraryCopyIsUpdatedInPlaceUnlessEdited) {
  auto env = signed_in_env();
  const fs::path src = env.write("a.csv", "name,n\nx,1\n");
  auto first = env.run({"a.csv", "--json"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const fs::path body = results(first).at(0)["output"].get<std::string>();
  const std::string item = results(first).at(0)["item_id"];
  // What was landed carries its own fingerprint.
  EXPECT_NE(platform::read_file(body).find("\ncontent_sha256: \""), std::string::npos);
  auto touch = [&](const std::string& content) {
    const auto before = fs::last_write_time(src);
    platform::write_replace(src, content);
    fs::last_write_time(src, before + std::chrono::seconds(5));
  };

  struct Step {
    std::string source;     // the source's new content
    std::string edit;       // appended to the library copy first
    bool in_place;          // else a new item
    const char* refreshed;  // in place: "updated" / "unchanged"
    const char* line;       // on standard error
  } steps[] = {
      {"name,n\nx,1\ny,2\n", "", true, "updated", "  库里上次收的那份你没改过，原地更新："},
      {"name,n\nx,1\ny,2\n", "", true, "unchanged", "  库里这份已是最新："},
      {"name,n\nx,1\ny,2\nz,3\n", "\n我的批注\n", false, nullptr, "  库里上次收的那份你改过，没有覆盖（"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.line);
    touch(s.source);
    if (!s.edit.empty()) platform::write_replace(body, platform::read_file(body) + s.edit);
    const std::string copy_before = platform::read_file(body);
    auto r = env.run({"a.csv", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(s.line + body.string()), std::string::npos) << r.err;
    auto lines = results(r);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    const fs::path out = lines[0]["output"].get<std::string>();
    if (s.in_place) {
      EXPECT_EQ(out, body);
      EXPECT_EQ(lines[0]["item_id"], item);
      EXPECT_TRUE(lines[0]["not_landed"].is_null()) << lines[0].dump();
      EXPECT_EQ(lines[0].value("refreshed", ""), s.refreshed) << lines[0].dump();
      EXPECT_NE(platform::read_file(body).find("y | 2"), std::string::npos);
    } else {
      EXPECT_NE(out, body);
      EXPECT_NE(lines[0]["item_id"], item);
      EXPECT_FALSE(lines[0].contains("refreshed")) << lines[0].dump();
      EXPECT_NE(lines[0].value("not_landed", "").find("你改过"), std::string::npos) << lines[0].dump();
      EXPECT_EQ(platform::read_file(body), copy_before);
      EXPECT_NE(platform::read_file(out).find("z | 3"), std::string::npos);
    }
  }
}

}  // namespace
