/*
 * Checks policy reading and cloud refusals against real library folders built in a temporary
 * directory. The first test runs a table of policy texts through library_policy_read; the second
 * passes inputs and an active library to cloud_allowed_check and compares the code and wording of
 * the refusal.
 */
#include "cli/dispatch/library_policy.h"

#include <gtest/gtest.h>

#include "core/error/error.h"
#include "libs/platform/files.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;

// Builds the least that library_root_of accepts as a library. Without a policy text no policy file
// is written, which is the case of an absent policy.
fs::path library(const fs::path& root, const std::optional<std::string>& policy) {
  fs::create_directories(root / ".varo");
  platform::write_replace(root / ".varo" / "library.json", "{}");
  if (policy) platform::write_replace(root / ".varo" / "policy.json", *policy);
  return root;
}

TEST(LibraryPolicyTest, ReadingThePolicyFile) {
  platform::TempDir dir;
  struct Case {
    std::optional<std::string> file;
    bool local_only;
    std::optional<std::string> note_part;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, std::nullopt},
      {R"({"format":1})", false, std::nullopt},
      {R"({"format":1,"processing":"allow_cloud"})", false, std::nullopt},
      {R"({"format":1,"processing":"local_only"})", true, std::nullopt},
      {R"({"format":2,"processing":"allow_cloud"})", true, "是新版 varo 写的（格式 2），请升级 varo"},
      {R"({"processing":"Local_Only"})", true, "里的 processing 值不认识：Local_Only"},
      {R"([1])", true, "读不懂：不是一个对象"},
      {"{", true, "读不懂："},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh numbered folder for each case keeps one case's policy file from being read by the
    // next.
    const fs::path lib = library(dir.path() / std::to_string(n++), c.file);
    const LibraryPolicy p = library_policy_read(lib);
    EXPECT_EQ(p.local_only, c.local_only) << c.file.value_or("-");
    // Compares presence both ways, so an unexpected note fails as well as a missing one.
    EXPECT_EQ(p.note.has_value(), c.note_part.has_value()) << c.file.value_or("-");
    if (c.note_part && p.note) EXPECT_NE(p.note->find(*c.note_part), std::string::npos) << *p.note;
  }
}

TEST(LibraryPolicyTest, CloudStepsOfLocalOnlyLibrariesAreRefused) {
  platform::TempDir dir;
  const fs::path active = library(dir.path() / "active", R"({"format":1,"processing":"allow_cloud"})");
  // The apostrophe in the folder name puts the shell quoting of the suggested command to the test.
  const fs::path kept = library(dir.path() / "it's kept", R"({"format":1,"processing":"local_only"})");
  fs::create_directories(kept / "docs");
  platform::write_replace(kept / "docs" / "scan.pdf", "x");
  platform::write_replace(dir.path() / "loose.pdf", "x");

  // The loose file lies beside the two libraries, not inside one, so only the active library's
  // policy counts.
  EXPECT_FALSE(cloud_allowed_check(CloudPurpose::Recognition, {dir.path() / "loose.pdf"}, active));
  // The active library allows the cloud, so this refusal can come only from the library found two
  // levels above the input.
  auto refusal = cloud_allowed_check(CloudPurpose::Transcription, {kept / "docs" / "scan.pdf"}, active);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code(), std::optional<std::string>("local_only"));
  // The expected paths are canonical because the root comes from library_root_of, and the
  // temporary directory may itself be reached through a link.
  EXPECT_EQ(refusal->message(),
            "这个库（" + fs::canonical(kept).string() +
                "）设为仅本地处理，这一步要云端转录，已暂停。要用云端，先在设置中关闭「仅本地处理」（或 "
                "`varo library policy '" +
                fs::canonical(dir.path()).string() + "/it'\\''s kept' --set allow-cloud`）。");
  // The caller's reason sits before the advice.
  auto image = cloud_allowed_check(CloudPurpose::Recognition, {}, kept,
                                   std::string("图片超出本机识别上限（25MB），本机做不了。"));
  // With no inputs at all, the active library alone is enough to refuse.
  ASSERT_TRUE(image);
  EXPECT_NE(image->message().find("已暂停。图片超出本机识别上限（25MB），本机做不了。要用云端"),
            std::string::npos);
}

}  // namespace
}  // namespace varo::cli
