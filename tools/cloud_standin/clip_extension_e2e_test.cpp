// `varo clip extension` against the stand-in's update server: the listed
// package is checked, unpacked and swapped in; a second run downloads
// nothing; an offline run keeps the installed copy; bad packages and bad
// manifest entries leave the installed copy untouched.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/text/sha256.h"
#include "libs/platform/files.h"
#include "testing/archive_builder.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varo::testing::Packing;

// Joins a local update server, a separate varo environment and a folder of releases. Its
// constructor makes the server serve that folder and points the command at the server; tests then
// publish a release and run the command, and a later publish replaces the earlier one.
struct ExtensionRig {
  standin::testing::StandIn cloud;
  varo::testing::VaroEnv env;
  platform::TempDir releases;

  ExtensionRig() {
    cloud.service->set_releases_dir(releases.path().string());
    env.env["ORAV_UPDATE_URL"] = cloud.stub.base_url();
    fs::create_directories(env.work());
  }
  fs::path dir() const { return env.root() / "browser-extension/chromium"; }

  // Lists `package` as the extension of `version` (`sha` overrides its digest).
  void publish(const std::string& version, const std::string& package, std::string url = "varo/clipper.zip",
               std::string sha = "") {
    // The package is always written to this name, whatever url is listed, so a test can pair a
    // sound file with a bad address.
    std::ofstream(releases.path() / "clipper.zip", std::ios::binary) << package;
    // Hashing by default keeps the digest right, so a damaged package is judged by its contents
    // and not stopped at the digest.
    if (sha.empty()) sha = varo::sha256_hex(package);
    json m = {{"version", "1.0.0"},
              {"linux_x64", {{"url", "varo/x.tar.gz"}, {"sha256", std::string(64, '0')}}},
              {"clipper_chromium", {{"version", version}, {"url", url}, {"sha256", sha}}}};
    std::ofstream(releases.path() / "version.json") << m.dump();
  }
  varo::testing::RunResult run() const { return env.run({"clip", "extension", "--json"}); }
};

// Builds a zip whose own manifest carries `version`, independent of the version that publish
// lists. Entries in `extra` come after the three regular files.
std::string package(const std::string& version, std::vector<std::pair<std::string, std::string>> extra = {}) {
  std::vector<std::pair<std::string, std::string>> entries = {
      {"manifest.json", json{{"manifest_version", 3}, {"name", "varo 收藏"}, {"version", version}}.dump()},
      {"background.js", "// worker\n"},
      {"icons/16.png", "PNG"}};
  entries.insert(entries.end(), extra.begin(), extra.end());
  return varo::testing::make_archive(Packing::Zip, entries);
}

// The steps build on each other: the copy installed by the first successful run is what the later
// runs fall back on.
TEST(ClipExtensionEndToEnd, PreparesOnceAndKeepsTheCopyOffline) {
  ExtensionRig rig;
  // Nothing is published or installed yet, so there is no copy to fall back on and the command
  // must fail.
  auto none = rig.run();
  EXPECT_NE(none.exit_code, 0);
  EXPECT_NE((none.out + none.err).find("没取到插件"), std::string::npos) << none.out << none.err;

  rig.publish("1.2.0", package("1.2.0"));
  auto first = rig.run();
  // Stops the test here on failure, since the output parsed next would not be the expected JSON.
  ASSERT_EQ(first.exit_code, 0) << first.err << first.out;
  EXPECT_EQ(json::parse(first.out),
            (json{{"dir", rig.dir().string()}, {"previous", nullptr}, {"version", "1.2.0"}}));
  EXPECT_EQ(platform::read_file(rig.dir() / "icons/16.png"), "PNG");
  // The working folder of the download must not remain beside the installed copy.
  EXPECT_FALSE(fs::exists(rig.env.root() / "browser-extension/.chromium.download"));

  // The package gone from the server: the same version needs no download.
  fs::remove(rig.releases.path() / "clipper.zip");
  // version.json still lists 1.2.0, so success without the zip shows that nothing was fetched. The
  // previous version now equals the installed one.
  auto second = rig.run();
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(json::parse(second.out)["previous"], "1.2.0");

  // Offline, or a manifest entry that is refused: the installed copy serves.
  rig.publish("1.3.0", package("1.3.0"), "../clipper.zip");
  // The listed url climbs out of its folder with "..". The command still succeeds, but reports
  // 1.2.0 and not the listed 1.3.0.
  auto refused_entry = rig.run();
  ASSERT_EQ(refused_entry.exit_code, 0) << refused_entry.err;
  EXPECT_EQ(json::parse(refused_entry.out)["version"], "1.2.0");
  rig.env.env["ORAV_UPDATE_URL"] = "http://127.0.0.1:1";
  // Run without --json: standard output holds the folder path and a newline alone, and the hints
  // for the user go to standard error.
  auto offline = rig.env.run({"clip", "extension"});
  ASSERT_EQ(offline.exit_code, 0) << offline.err;
  EXPECT_EQ(offline.out, rig.dir().string() + "\n");
  EXPECT_NE(offline.err.find("手动安装插件 1.2.0"), std::string::npos) << offline.err;
  EXPECT_NE(offline.err.find("浏览器插件可以从商店安装：Chrome "), std::string::npos) << offline.err;
}

// Unlike a refused manifest entry, a package that fails its checks makes the command fail, even
// though an installed copy exists.
TEST(ClipExtensionEndToEnd, BadPackagesLeaveTheInstalledCopy) {
  ExtensionRig rig;
  rig.publish("1.2.0", package("1.2.0"));
  // Installs 1.2.0 first, so that every case has a copy it could damage.
  ASSERT_EQ(rig.run().exit_code, 0);
  // An empty sha lets publish compute the right digest, so those cases must fail on the package
  // itself. The digest case does the reverse, with a sound package and a wrong digest.
  struct Case {
    const char* name;
    std::string package;
    std::string sha;
    std::string message;
  } cases[] = {
      {"a subfolder", package("1.3.0", {{"lib/", ""}}), "", "插件包里不该有子目录：lib/"},
      {"a file in another folder", package("1.3.0", {{"lib/x.js", "x"}}), "",
       "插件包里的文件名不对：lib/x.js"},
      {"a dot file", package("1.3.0", {{".hidden", "x"}}), "", "插件包里的文件名不对：.hidden"},
      {"versions differ", package("1.4.0"), "", "插件包里的版本 1.4.0 与清单写的 1.3.0 不一致"},
      {"digest differs", package("1.3.0"), std::string(64, 'a'), "SHA256 校验失败"},
      {"not a zip", "plain bytes", "", "插件包不是 zip"},
  };
  for (const auto& c : cases) {
    rig.publish("1.3.0", c.package, "varo/clipper.zip", c.sha);
    auto r = rig.run();
    EXPECT_NE(r.exit_code, 0) << c.name;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.name << ": " << r.out << r.err;
    // Reads the manifest from disk, so the check does not depend on what the failed command
    // printed.
    auto installed = json::parse(platform::read_file(rig.dir() / "manifest.json"));
    EXPECT_EQ(installed["version"], "1.2.0") << c.name;
    // Shows that no entry of a refused package was left in the installed folder.
    EXPECT_FALSE(fs::exists(rig.dir() / "lib")) << c.name;
  }
  // A sound 1.3.0 after the failures must still install. It reports 1.2.0 as previous, which
  // confirms that no failed case was recorded as installed.
  rig.publish("1.3.0", package("1.3.0"));
  auto updated = rig.run();
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(json::parse(updated.out),
            (json{{"dir", rig.dir().string()}, {"previous", "1.2.0"}, {"version", "1.3.0"}}));
  // The replaced copy must be gone once the swap is done.
  EXPECT_FALSE(fs::exists(rig.env.root() / "browser-extension/.chromium.old"));
}

}  // namespace
