// The partial-output ledger: reading lines back, and settling earlier
// partial copies once a complete result arrives.
#include "core/run/partial_ledger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/run/placement.h"
#include "libs/platform/files.h"

namespace {
namespace fs = std::filesystem;
using namespace varo;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A line that is not valid JSON makes parse throw, which fails the test.
std::vector<nlohmann::json> lines_of(const fs::path& file) {
  std::vector<nlohmann::json> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

// Trash and ledger live in a temporary folder for the test's life.
class PartialLedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An optional tells an unset variable from an empty one, so TearDown can restore either state.
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    // Sends the trash to "data/Trash/files" in the temporary folder, where trashed() looks.
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    out_ = dir_.path() / "out";
    ledger_file_ = dir_.path() / "ledger" / "outputs.jsonl";
    input_ = dir_.path() / "a.pdf";
    put(input_, "%PDF scan");
  }
  void TearDown() override {
    if (saved_)
      setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }
  PartialLedger open(const std::string& params = "pdf-ocr|cloud=true") {
    return partial_ledger_open_at(ledger_file_, out_.string(), params, "识别");
  }
  // Opens the ledger afresh for each call, as a new run would, so what one call learns from
  // another comes through the file. Messages pile up in said_ until a test clears it.
  fs::path settle(const fs::path& output, bool partial) {
    PartialLedger l = open();
    return partial_settle(l, input_, source_stamp(input_), output, partial,
                          [this](const std::string& s) { said_.push_back(s); });
  }
  std::vector<std::string> trashed() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir_.path() / "data" / "Trash" / "files", ec), end; !ec && it != end;
         it.increment(ec))
      names.push_back(it->path().filename().string());
    // Directory order is unspecified; sorting makes the list comparable. Without a trash folder
    // the list is empty.
    std::sort(names.begin(), names.end());
    return names;
  }

  platform::TempDir dir_;
  std::optional<std::string> saved_;
  fs::path out_, ledger_file_, input_;
  std::vector<std::string> said_;
};

// Two partial runs leave a.md and a_2.md pending. The complete a_3.md then trashes both, but takes
// only the name of the first.
TEST_F(PartialLedgerTest, PartialRunsThenACompleteOneTakesBackTheFirstName) {
  put(out_ / "a.md", "甲\n[第 2 页没认出]\n");
  EXPECT_EQ(settle(out_ / "a.md", true), out_ / "a.md");
  ASSERT_EQ(lines_of(ledger_file_).size(), 1u);
  const auto first = lines_of(ledger_file_)[0];
  EXPECT_EQ(first["status"], "partial");
  EXPECT_EQ(first["scope"], out_.string());
  EXPECT_EQ(first["input"], input_.string());
  EXPECT_EQ(first["output"], (out_ / "a.md").string());
  EXPECT_EQ(first["output_size"], fs::file_size(out_ / "a.md"));
  // SHA-256 is 32 bytes, written as 64 hex digits.
  EXPECT_EQ(first["output_sha"].get<std::string>().size(), 64u);
  // The keys in their fixed order.
  std::string keys;
  // A plain json object would sort its keys and hide their order in the file. Parsing the whole
  // file works because it holds a single line at this point.
  const auto ordered = nlohmann::ordered_json::parse(platform::read_file(ledger_file_));
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys += it.key() + ",";
  EXPECT_EQ(keys, "kind,scope,input,size,mtime,mtime_nanos,fp,params,status,output,output_size,output_sha,");

  put(out_ / "a_2.md", "甲\n[第 2 页又没认出]\n");
  EXPECT_EQ(settle(out_ / "a_2.md", true), out_ / "a_2.md");
  // Only the earlier copy is reported, not the one just written.
  EXPECT_EQ(said_, (std::vector<std::string>{"  上次只识别了一部分的那份还在：" + (out_ / "a.md").string()}));
  EXPECT_EQ(lines_of(ledger_file_).size(), 2u);

  // The complete result, with a picture beside it.
  said_.clear();
  put(out_ / "a_3.md", "甲\n乙\n![](images/a_3/p.png)\n");
  put(out_ / "images" / "a_3" / "p.png", "PNG");
  EXPECT_EQ(settle(out_ / "a_3.md", false), out_ / "a.md");
  // The link in the text follows the folder, from images/a_3 to images/a.
  EXPECT_EQ(platform::read_file(out_ / "a.md"), "甲\n乙\n![](images/a/p.png)\n");
  EXPECT_TRUE(fs::exists(out_ / "images" / "a" / "p.png"));
  EXPECT_FALSE(fs::exists(out_ / "a_2.md"));
  EXPECT_FALSE(fs::exists(out_ / "a_3.md"));
  EXPECT_EQ(trashed(), (std::vector<std::string>{"a.md", "a_2.md"}));
  // No message about a name follows the second copy: one had been taken back already.
  EXPECT_EQ(said_, (std::vector<std::string>{
                       "  上次只识别了一部分的那份已移到回收站：" + (out_ / "a.md").string(),
                       "  新的这份用回了原来的名字：" + (out_ / "a.md").string(),
                       "  上次只识别了一部分的那份已移到回收站：" + (out_ / "a_2.md").string(),
                   }));
  auto lines = lines_of(ledger_file_);
  // Two partial lines and one settled line; the settled one carries the name taken back, not
  // a_3.md.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2]["status"], "settled");
  EXPECT_EQ(lines[2]["output"], (out_ / "a.md").string());

  // Settled: nothing pending for the input any more.
  said_.clear();
  EXPECT_TRUE(open().pending.empty());
  put(out_ / "a_4.md", "甲\n乙\n");
  EXPECT_EQ(settle(out_ / "a_4.md", false), out_ / "a_4.md");
  EXPECT_TRUE(said_.empty());
  // With nothing pending, a complete result adds no line.
  EXPECT_EQ(lines_of(ledger_file_).size(), 3u);
}

// The claim set has to agree with the files after the rename, or later results of the run would
// avoid a name that is free.
TEST_F(PartialLedgerTest, TakingBackTheNameMovesTheClaim) {
  output_claims_reset_for_tests();
  put(out_ / "a.md", "甲\n[第 2 页没认出]\n");
  settle(out_ / "a.md", true);
  // The complete result was given a new name by the claim set.
  const fs::path fresh = output_path_claim(out_ / "a.md");
  // a.md is still on disk, so the claim must give another name.
  ASSERT_NE(fresh, out_ / "a.md");
  put(fresh, "甲\n乙\n");
  EXPECT_EQ(settle(fresh, false), out_ / "a.md");
  EXPECT_FALSE(fs::exists(fresh));
  // Its own name is free again for later results of this run.
  EXPECT_TRUE(output_path_free(fresh));
  output_claims_reset_for_tests();
}

TEST_F(PartialLedgerTest, EditedCopyStaysAndSettlingStillCompletes) {
  put(out_ / "a.md", "part");
  settle(out_ / "a.md", true);
  // Grows the copy from 4 to 22 bytes, so the size alone shows the edit.
  put(out_ / "a.md", "part, and my own notes");
  put(out_ / "a_2.md", "whole");
  EXPECT_EQ(settle(out_ / "a_2.md", false), out_ / "a_2.md");
  EXPECT_EQ(platform::read_file(out_ / "a.md"), "part, and my own notes");
  EXPECT_EQ(said_.back(),
            "  上次只识别了一部分的那份还在（之后改动过，这次没动它）：" + (out_ / "a.md").string());
  // An edited copy does not hold settling back: it stays on disk but is no longer pending.
  EXPECT_EQ(lines_of(ledger_file_).back()["status"], "settled");
  EXPECT_TRUE(trashed().empty());
}

TEST_F(PartialLedgerTest, ChangedInputOrOtherParamsDoNotMatch) {
  put(out_ / "a.md", "part");
  settle(out_ / "a.md", true);
  EXPECT_EQ(open().pending.size(), 1u);
  EXPECT_TRUE(open("pdf-ocr|cloud=false").pending.empty());
  // Same file and params but another scope: the lines of one output folder do not count for
  // another.
  EXPECT_TRUE(
      partial_ledger_open_at(ledger_file_, "/elsewhere", "pdf-ocr|cloud=true", "识别").pending.empty());

  // The new content changes the input's stamp, so the pending entry is not found and a.md is left
  // alone without a message.
  put(input_, "%PDF scan, changed");
  put(out_ / "a_2.md", "whole");
  EXPECT_EQ(settle(out_ / "a_2.md", false), out_ / "a_2.md");
  EXPECT_TRUE(fs::exists(out_ / "a.md"));
  EXPECT_TRUE(said_.empty());
  EXPECT_EQ(lines_of(ledger_file_).size(), 1u);

  // The input changing during the conversion: nothing recorded.
  PartialLedger l = open();
  auto before = source_stamp(input_);
  put(input_, "%PDF changed again");
  // `before` no longer matches the input, so settling returns before it appends, and the ledger
  // still has its one line.
  EXPECT_EQ(partial_settle(l, input_, before, out_ / "a_2.md", true, {}), out_ / "a_2.md");
  EXPECT_EQ(lines_of(ledger_file_).size(), 1u);
}

TEST_F(PartialLedgerTest, CorruptLinesAreSkippedAndAppendFailuresReported) {
  put(out_ / "a.md", "part");
  settle(out_ / "a.md", true);
  std::string text = platform::read_file(ledger_file_);
  // The first line is not JSON at all; the last one is, but lacks required keys. The good line
  // between them must still be read.
  put(ledger_file_, "{not json\n" + text + "{\"kind\":\"other\"}\n");
  EXPECT_EQ(open().pending.size(), 1u);

  // A line with a value its writer never writes is no record (a negative size once read as a huge
  // one, a wrapped count, a text where a number belongs).
  auto with = [&](const std::string& key, const std::string& value) {
    auto j = nlohmann::ordered_json::parse(text);
    std::string line = j.dump();
    const std::string from = "\"" + key + "\":" + j[key].dump();
    line.replace(line.find(from), from.size(), "\"" + key + "\":" + value);
    return line + "\n";
  };
  // 4294967296 is 2^32, one more than a 32-bit unsigned field can hold.
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"size", "-1"}, {"mtime_nanos", "4294967296"}, {"output_size", "\"12\""}, {"fp", "1.5"}}) {
    put(ledger_file_, with(key, value));
    EXPECT_TRUE(open().pending.empty()) << key << " " << value;
  }
  // Puts the good line back after the broken ones.
  put(ledger_file_, text);

  // a.md is a regular file, so no ledger folder can exist at that path and the append has to fail.
  PartialLedger l = partial_ledger_open_at(dir_.path() / "out" / "a.md" / "x.jsonl", "s", "p", "识别");
  std::string said;
  partial_ledger_append(l, *source_stamp(input_), "partial", out_ / "a.md",
                        [&](const std::string& s) { said = s; });
  // rfind with position 0 only tests the start of the text; the reason after it comes from the
  // system and may vary.
  EXPECT_EQ(said.rfind("⚠️  没能记下这份的转换情况（", 0), 0u) << said;
  EXPECT_NE(said.find("下次重跑不会自动替换 " + (out_ / "a.md").string()), std::string::npos);

  // The first 16 digits of the well-known SHA-256 test value for "abc".
  EXPECT_EQ(digest_hex("abc"), "ba7816bf8f01cfea");
}

}  // namespace
