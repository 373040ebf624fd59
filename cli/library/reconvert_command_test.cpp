#include "cli/library/reconvert_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/items/item_record.h"
#include "core/upgrade/update.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string page(const std::string& words) {
  return "<html><head><title>Hello Page</title></head><body><h1>Hello</h1><p>" + words +
         " and enough further words to make this a real document body.</p></body></html>";
}

// A signed-in profile whose library received one converted web page file.
struct Landed {
  testing::VaroEnv env;
  fs::path lib = env.work() / "lib";
  fs::path body;
  Landed() {
    put(lib / ".varo/library.json", "{\"id\":\"L1\"}");
    fs::create_directories(lib / "docs");
    put(env.root() / "profiles/default/config.toml",
        "[auth]\naccess_token = \"tok\"\n[account]\nvault_dir = \"" + lib.string() + "\"\n");
    const fs::path input = env.write("hello.html", page("Some text"));
    auto r = env.run({input.string(), "--json", "-y"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    body = testing::json_lines(r.out).at(0).at("output").get<std::string>();
  }
  fs::path kept_original() const {
    const std::string key = json::parse(platform::read_file(body.parent_path() / "item.json")).at("id");
    return lib / "originals" / key / "hello.html";
  }
  std::vector<json> results(const std::vector<std::string>& docs) const {
    std::vector<std::string> args{"library", "reconvert", lib.string()};
    args.insert(args.end(), docs.begin(), docs.end());
    args.push_back("--json");
    auto r = env.run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto lines = testing::json_lines(r.out);
    EXPECT_EQ(lines.size(), 1u) << r.out;
    return lines.empty() ? std::vector<json>{} : lines[0].at("results").get<std::vector<json>>();
  }
  size_t documents() const {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(lib / "docs")) n += e.path().extension() == ".md";
    return n;
  }
};

TEST(LibraryReconvert, DecidesByWhatChangedAndWhetherTheOldWasEdited) {
  Landed l;
  ASSERT_TRUE(fs::exists(l.kept_original()));
  const std::string first = platform::read_file(l.body);
  {
    // Nothing changed: the new copy goes, the old stays as it is.
    auto r = l.results({l.body.string()});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["outcome"], "identical");
    EXPECT_EQ(r[0]["output"], l.body.string());
    EXPECT_EQ(l.documents(), 1u);
    EXPECT_EQ(platform::read_file(l.body), first);
  }
  {
    // A better conversion of a document nobody edited: replaced in place.
    put(l.kept_original(), page("Other text"));
    auto r = l.results({l.body.string()});
    EXPECT_EQ(r[0]["outcome"], "updated");
    EXPECT_EQ(r[0]["output"], l.body.string());
    EXPECT_NE(platform::read_file(l.body).find("Other text"), std::string::npos);
    EXPECT_EQ(l.documents(), 1u);
  }
  {
    // Edited by the user: the new result is kept beside it, with the swap command.
    put(l.kept_original(), page("Third text"));
    std::ofstream(l.body, std::ios::app) << "\nmy note\n";
    const std::string edited = platform::read_file(l.body);
    auto r = l.results({l.body.string()});
    EXPECT_EQ(r[0]["outcome"], "saved");
    EXPECT_EQ(r[0]["note_reason"], "modified");
    EXPECT_EQ(platform::read_file(l.body), edited);
    const std::string fresh = r[0]["output"];
    EXPECT_NE(platform::read_file(fresh).find("Third text"), std::string::npos);
    EXPECT_EQ(r[0]["replace"], (json{"library", "replace", l.lib.string(), l.body.string(), fresh}));
    // The words it names do the swap.
    auto swap = l.env.run({"library", "replace", l.lib.string(), l.body.string(), fresh, "-y"});
    ASSERT_EQ(swap.exit_code, 0) << swap.err;
    EXPECT_NE(platform::read_file(l.body).find("Third text"), std::string::npos);
    EXPECT_EQ(l.documents(), 1u);
  }
}

TEST(LibraryReconvert, DocumentsWithoutOriginalFailAlone) {
  Landed l;
  const fs::path plain = l.lib / "docs/x/plain/plain.md";
  put(plain, "---\ntitle: plain\n---\nhi\n");
  // Estimate: the child's lines pass through, the failure is one warning line.
  auto est =
      l.env.run({"library", "reconvert", l.lib.string(), l.body.string(), plain.string(), "--estimate"});
  ASSERT_EQ(est.exit_code, 0) << est.err;
  auto lines = testing::json_lines(est.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), (json{{"type", "warning"},
                                {"input", plain.string()},
                                {"reason", nullptr},
                                {"message", "这份没有记下原件，没法重新转换"}}));
  EXPECT_EQ(l.documents(), 2u);  // estimating writes nothing
  // JSON: the failure is an entry; human: the run fails at the end.
  auto r = l.results({plain.string(), l.body.string()});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["ok"], false);
  EXPECT_EQ(r[0]["error"], "这份没有记下原件，没法重新转换");
  EXPECT_EQ(r[1]["outcome"], "identical");
  auto human = l.env.run({"library", "reconvert", l.lib.string(), plain.string(), l.body.string()});
  EXPECT_NE(human.exit_code, 0);
  EXPECT_NE(human.err.find("✗ " + plain.string() + "：这份没有记下原件，没法重新转换"), std::string::npos);
  EXPECT_NE(human.err.find("1 份没有重新转换成"), std::string::npos) << human.err;
  EXPECT_NE(human.out.find("没有变化，旧稿就是最新结果：" + l.body.string()), std::string::npos) << human.out;
}

}  // namespace
}  // namespace varo::cli

namespace varo::cli {
namespace {

// An entry whose conversion failed, with its original kept: the reconverted
// result goes into that entry, not into a second one.
TEST(LibraryReconvert, AFailedEntryIsFilledFromItsKeptOriginal) {
  Landed f;
  // A library with a proper identity keeps its index, where failed items are
  // looked up.
  put(f.lib / ".varo/library.json", "{\"id\":\"b11391d0-8870-4a7b-ba39-319daeae8c8b\",\"format\":1}");
  const std::string key = "7KQ2M9XA";
  const fs::path original = f.lib / "originals" / key / "again.csv";
  put(original, "name,n\nretry,2\n");
  const fs::path entry = f.lib / "docs" / "2024-01-01" / "again";
  json record = items::item_record_new(key, "document", "2024-01-01T00:00:00Z");
  record["convert_failed"] = {{"at", "2024-01-01T00:00:00Z"},
                              {"size", fs::file_size(original)},
                              {"sha256", upgrade::file_sha256_hex(original)}};
  put(entry / "item.json", record.dump());
  const size_t before = f.documents();
  auto r = f.results({entry.string()});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["outcome"], "filled") << r[0].dump();
  EXPECT_EQ(r[0]["output"], (entry / "again.md").string());
  EXPECT_EQ(f.documents(), before + 1);
  EXPECT_EQ(json::parse(platform::read_file(entry / "item.json"))["id"], key);
}

// A child run that converts nothing hands its own error code on as the
// entry's reason, and its own words into the entry's error; a failure
// without a code keeps the reason null.
TEST(LibraryReconvert, AChildFailureKeepsItsCodeAndWords) {
  struct Case {
    std::string original;
    json reason;
    std::string words;
  };
  const Case cases[] = {
      {"", "empty", "文件为空"},
      {std::string("\x00\x01\x02\xff\xfe binary", 13), nullptr, "文字编码无法辨认"},
  };
  for (const auto& c : cases) {
    Landed l;
    put(l.kept_original(), c.original);
    const std::string old_text = platform::read_file(l.body);
    auto r = l.results({l.body.string()});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["ok"], false);
    EXPECT_EQ(r[0]["reason"], c.reason) << r[0].dump();
    const std::string error = r[0].value("error", "");
    EXPECT_EQ(error.rfind("没有转出新结果", 0), 0u) << error;
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
    EXPECT_EQ(platform::read_file(l.body), old_text);  // the old document stays
  }
}

}  // namespace
}  // namespace varo::cli
