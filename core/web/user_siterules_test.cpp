// The user's site-rule folder: the one-time move, where the rules are read
// from after it, and the YAML notice.
#include "core/web/user_siterules.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/error/error.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"

namespace {
namespace fs = std::filesystem;
using namespace varo::siterules;

// The temporary stream is destroyed at the end of its statement, so the file is complete on disk
// before the next step looks at it.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(UserSiteRules, MoveMergesFoldersAndLeavesConflictsAndLinks) {
  platform::TempDir root;
  const fs::path old = root.path() / "adapters", now = root.path() / "siterules";
  put(old / "a.toml", "a");
  // Both folders have an "s" of their own, so the move has to merge the two folders and cannot
  // simply rename the old one.
  put(old / "s" / "b.toml", "b");
  put(old / "same.toml", "old");
  // Expected in none of the report's lists: the file stays behind unmentioned.
  put(old / ".DS_Store", "x");
  put(now / "s" / "c.toml", "c");
  put(now / "same.toml", "new");
  put(root.path() / "elsewhere" / "l.toml", "l");
  fs::create_symlink(root.path() / "elsewhere" / "l.toml", old / "link.toml");

  auto r = siterules_folder_move_at(root.path());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->error);
  EXPECT_EQ(r->moved, (std::vector<std::string>{"a.toml", "s/b.toml"}));
  EXPECT_EQ(r->conflicts, (std::vector<std::string>{"same.toml"}));
  EXPECT_EQ(r->links, (std::vector<std::string>{"link.toml"}));
  EXPECT_TRUE(fs::exists(now / "a.toml"));
  EXPECT_TRUE(fs::exists(now / "s" / "b.toml"));
  // The old text proves that the conflicting file was neither overwritten nor dropped.
  EXPECT_EQ(platform::read_file(old / "same.toml"), "old");
  EXPECT_TRUE(fs::exists(old / ".DS_Store"));

  // The links stay where they are and are read from there.
  auto src = siterule_sources_for(now, r);
  ASSERT_TRUE(src);
  EXPECT_EQ(src->dir, now);
  EXPECT_EQ(src->extra_files, (std::vector<fs::path>{old / "link.toml"}));

  // Nothing left to move: no report.
  fs::remove(old / "link.toml");
  // With the link and the conflict gone, the old folder still holds .DS_Store, which alone is not
  // worth a report.
  fs::remove(old / "same.toml");
  EXPECT_FALSE(siterules_folder_move_at(root.path()));
}

TEST(UserSiteRules, MoveRefusals) {
  {  // The old folder is a link to a folder: nothing moves.
    platform::TempDir root;
    put(root.path() / "real" / "a.toml", "a");
    fs::create_directory_symlink(root.path() / "real", root.path() / "adapters");
    auto r = siterules_folder_move_at(root.path());
    ASSERT_TRUE(r && r->error);
    EXPECT_NE(r->error->find("是软链"), std::string::npos);
    // The message has to name the new folder too, not just say that the old one is a link.
    EXPECT_NE(r->error->find((root.path() / "siterules").string()), std::string::npos);
    EXPECT_TRUE(fs::exists(root.path() / "real" / "a.toml"));
    auto src = siterule_sources_for(root.path() / "siterules", r);
    // Since nothing moved, the rules are read through the link in place of the default folder, and
    // the user's rules stay in effect.
    EXPECT_EQ(src->dir, root.path() / "adapters");
  }
  {  // Another process is moving: this one does not.
    platform::TempDir root;
    put(root.path() / "adapters" / "a.toml", "a");
    // The holder is this same process, so the test relies on a second acquire failing even within
    // one process.
    auto held = platform::FileLock::try_acquire(root.path() / ".siterules-move.lock");
    ASSERT_TRUE(held);
    auto r = siterules_folder_move_at(root.path());
    ASSERT_TRUE(r && r->error);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(r->error->rfind("拿不到搬家用的锁，这次不搬：", 0), 0u);
    EXPECT_TRUE(fs::exists(root.path() / "adapters" / "a.toml"));
  }
  {  // No old folder: no report.
    platform::TempDir root;
    EXPECT_FALSE(siterules_folder_move_at(root.path()));
  }
}

TEST(UserSiteRules, LegacyYamlScanAndNotice) {
  platform::TempDir dir;
  put(dir.path() / "a.yaml", "name: A\ndomain: a.org\nselectors:\n  title: h1\nheaders:\n  X: y\n");
  put(dir.path() / "b.yml", "name: B\nselector:\n  title: h1\n");
  // Valid YAML, but its top level is a list and not a mapping, so it must count as unreadable.
  put(dir.path() / "c.yaml", "- a\n- b\n");
  // A well-formed mapping whose size alone, above 300,000 bytes, makes it unreadable.
  put(dir.path() / "d.yaml", "name: " + std::string(300'000, 'x') + "\n");
  put(dir.path() / "e.yml", "name: E\nversion: 2\n");
  // This file and the next must be passed over, one for its upper-case extension and one for its
  // leading dot: seven files are written and five are listed.
  put(dir.path() / "f.YML", "name: F\n");
  put(dir.path() / ".g.yaml", "name: G\n");
  auto files = site_rules_legacy_scan(dir.path());
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].name, "a.yaml");
  EXPECT_TRUE(files[0].readable);
  EXPECT_EQ(files[0].unsupported, (std::vector<std::string>{"headers"}));
  // The singular "selector" is reported, while "selectors" in a.yaml is accepted.
  EXPECT_EQ(files[1].unsupported, (std::vector<std::string>{"selector"}));
  EXPECT_FALSE(files[2].readable);
  EXPECT_FALSE(files[3].readable);
  EXPECT_TRUE(files[4].readable && files[4].unsupported.empty());

  const std::string report = site_rules_legacy_report(dir.path(), files);
  EXPECT_EQ(report.rfind("站点规则改用 TOML 格式了。" + dir.path().string() + " 里有 5 份旧的 YAML 规则", 0),
            0u);
  EXPECT_NE(report.find("  · a.yaml：用到了新格式不支持的写法——\n      "
                        "headers：自定义请求头：新格式不支持（规则不发请求），删掉这一项\n"),
            std::string::npos);
  EXPECT_NE(report.find("      selector：旧格式里也没有这一项（可能写错了），删掉或照新格式改写\n"),
            std::string::npos);
  EXPECT_NE(report.find("  · c.yaml：读不出来（不是有效的 YAML，或文件太大），请对照原文件内容改写\n"),
            std::string::npos);
  // e.yml sorts last, so its line runs straight into the instructions; this pins the order of the
  // two parts as well.
  EXPECT_NE(report.find("  · e.yml：没有新格式不支持的写法，照下面的改法改写即可\n怎么改："),
            std::string::npos);
  // Comparing the tail shows that the address ends the text, with no line feed after it.
  EXPECT_EQ(report.substr(report.size() - std::string(kSiteRulesDocsUrl).size()), kSiteRulesDocsUrl);
  EXPECT_EQ(site_rules_legacy_report(dir.path(), {}), "");
  EXPECT_THROW(site_rules_legacy_scan(dir.path() / "missing"), varo::Error);
}

}  // namespace
