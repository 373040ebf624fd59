// `varo log export`: every packed log is masked, file names too (but the
// desktop's own log), and an existing archive is never replaced.
#include "cli/commands/log_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/convert/bounded_zip.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace {
namespace fs = std::filesystem;

// Creates the parent folders first, so a test can name a deep path at once; binary mode keeps the
// bytes as given.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Part names mapped to their contents. An archive that will not open is recorded as a failure and
// gives an empty map, which the caller's size check then catches.
std::map<std::string, std::string> unpack(const fs::path& archive) {
  auto opened = varo::BoundedZip::open(archive, 1 << 20);
  auto* z = std::get_if<varo::BoundedZip>(&opened);
  EXPECT_TRUE(z);
  std::map<std::string, std::string> out;
  if (!z) return out;
  for (const auto& n : z->names()) {
    auto part = z->read_part(n);
    out[n] = std::get<std::string>(part);
  }
  return out;
}

TEST(LogExport, DesktopLogNames) {
  for (const char* n : {"desktop.log", "desktop.log.1", "desktop.log.old"})
    EXPECT_TRUE(varo::cli::log_file_is_desktop_log(n)) << n;
  // One suffix at most, and only ".1" or ".old": "desktop.log.1.old" carries two, so it is no
  // desktop log.
  for (const char* n : {"desktop.log.2", "desktop.old", "mydesktop.log", "desktop.log.1.old"})
    EXPECT_FALSE(varo::cli::log_file_is_desktop_log(n)) << n;
}

TEST(LogExport, BuiltProgramPacksMaskedLogs) {
  varo::testing::VaroEnv env;
  const std::string home = env.home().string();
  put(env.root() / "logs" / "desktop.log", "2026 [sync] token=abc123 saved " + home + "/notes/a.md\n");
  put(env.root() / "profiles" / "default" / "cache" / "update-worker.log",
      "1 [error] pid=3 mail bob@example.org\n");
  // Lies in a folder whose logs are packed but is no log itself, so the count below stays at 2.
  put(env.root() / "profiles" / "default" / "cache" / "other.txt", "not a log");
  const fs::path out_dir = env.work() / "out";
  fs::create_directories(out_dir);
  auto r = env.run({"log", "export", out_dir.string(), "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["files"], 2);
  EXPECT_EQ(j["secrets"], 1);
  EXPECT_EQ(j["emails"], 1);
  // Only a folder was given, so the program picked the archive's name and the test has to read it
  // from the JSON.
  const fs::path archive = j["path"].get<std::string>();
  EXPECT_EQ(archive.parent_path(), out_dir);
  auto files = unpack(archive);
  ASSERT_EQ(files.size(), 2u);
  ASSERT_TRUE(files.count("logs/desktop.log"));
  // A masked name shows its length in characters: "notes" becomes ‹5› and "a" becomes ‹1›, while
  // the home folder shrinks to "~". By the same count "update-worker" is ‹13› below.
  EXPECT_EQ(files["logs/desktop.log"], "2026 [sync] token=‹已打码› saved ~/‹5›/‹1›.md\n");
  ASSERT_TRUE(files.count("cache/‹13›.log")) << files.begin()->first;
  EXPECT_EQ(files["cache/‹13›.log"], "1 [error] pid=3 mail ‹邮箱›\n");

  // Asked to write over an existing file: refused, the file stays.
  put(out_dir / "taken.zip", "mine");
  auto again = env.run({"log", "export", (out_dir / "taken.zip").string()});
  EXPECT_NE(again.exit_code, 0);
  EXPECT_NE(again.err.find("已有同名文件"), std::string::npos) << again.err;
  EXPECT_EQ(platform::read_file(out_dir / "taken.zip"), "mine");
}

}  // namespace

namespace {

TEST(LogOpen, ShowsTheLogFolderThroughTheDesktopOpener) {
  struct Case {
    bool opener;
    int exit_code;
    const char* says;
  };
  for (const Case& c : {Case{true, 0, "已打开日志目录"}, Case{false, 1, "资源管理器没能打开"}}) {
    varo::testing::VaroEnv env;
    const fs::path bin = env.dir() / "bin";
    fs::create_directories(bin);
    const fs::path record = env.dir() / "opened.txt";
    if (c.opener) {
      // The fake opener stores its first argument without a line end, so the record can be
      // compared with the folder path exactly.
      put(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + "'\n");
      fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }
    // PATH holds this folder alone; otherwise an opener installed on the machine would be found in
    // the case that must fail.
    env.env["PATH"] = bin.string();
    auto r = env.run({"log", "open"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // Both streams are searched, since one text reports success and the other an error.
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    if (c.opener) {
      EXPECT_EQ(platform::read_file(record), (env.root() / "logs").string());
      auto j = env.run({"log", "open", "--json"});
      ASSERT_EQ(j.exit_code, 0) << j.err;
      EXPECT_EQ(nlohmann::json::parse(j.out)["path"], (env.root() / "logs").string());
    }
  }
}

}  // namespace
