#include "core/upgrade/install.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "core/error/error.h"
#include "core/text/base64.h"
#include "core/upgrade/test_release.h"
#include "core/upgrade/update.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace {
namespace fs = std::filesystem;
using namespace varo::upgrade;
using namespace varo::upgrade::testing;

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const varo::Error& e) {
    return e.alternate();
  }
  return "";
}

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(UpdateInstall, BackupNames) {
  struct Case {
    std::string prefix, name;
    bool of;
  } cases[] = {
      {"varo", ".varo.old.123", true},
      {"varo", ".varo.old.", false},
      {"varo", ".varo.old.abc", false},
      {"varo", "varo.old.1", false},
      {"", "..old.1", false},
      {"libpdfium.so", ".libpdfium.so.old.7", true},
      {"varo", ".varo.exe.old.1", false},
      {"varo", ".varo.old.1x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_backup_of(c.prefix, c.name), c.of) << c.prefix << " " << c.name;
  EXPECT_TRUE(is_backup_name(".varo.exe.old.9"));
  EXPECT_TRUE(is_backup_name(".libpdfium.so.old.9"));
  EXPECT_FALSE(is_backup_name(".other.old.9"));
  EXPECT_EQ(backup_path_for("/opt/varo/varo"),
            fs::path("/opt/varo/.varo.old." + std::to_string(platform::current_pid())));
}

TEST(UpdateInstall, UnpacksTheProgramAndTheLibraryFromEitherFormat) {
  platform::TempDir t;
  const fs::path prog = t.path() / "p", lib = t.path() / "l";
  struct Case {
    std::string what;
    bool zip;
    std::vector<Entry> entries;
    std::string program;  // expected; empty: an error
    std::optional<std::string> library;
    std::string error;
  } cases[] = {
      {"tar with both", false, {{"README", "r"}, {"varo", "NEW"}, {"libpdfium.so", "LIB"}}, "NEW", "LIB", ""},
      {"zip with both", true, {{"varo.exe", "NEWX"}, {"libpdfium.so", "LIB"}}, "NEWX", "LIB", ""},
      {"first program wins", true, {{"varo", "A"}, {"varo.exe", "B"}, {"libpdfium.so", "L"}}, "A", "L", ""},
      {"zip without library", true, {{"varo", "NEW"}}, "NEW", std::nullopt, ""},
      {"tar, program in a folder",
       false,
       {{"bin", "", true}, {"bin/varo", "X"}},
       "",
       {},
       "tar.gz 中未找到 varo 二进制文件"},
      {"tar, ./ prefix", false, {{"./varo", "X"}}, "", {}, "tar.gz 中未找到 varo 二进制文件"},
      {"zip, program in a folder", true, {{"bin/varo.exe", "X"}}, "", {}, "zip 中未找到 varo / varo.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(prog);
    fs::remove(lib);
    const fs::path pkg = t.path() / "pkg";
    ASSERT_TRUE(pack(pkg, c.entries, c.zip));
    if (c.program.empty()) {
      EXPECT_EQ(error_of([&] { extract_update_archive(pkg, prog, lib); }), c.error);
      EXPECT_FALSE(fs::exists(prog));
      continue;
    }
    EXPECT_EQ(extract_update_archive(pkg, prog, lib), c.library.has_value());
    EXPECT_EQ(platform::read_file(prog), c.program);
    if (c.library) {
      EXPECT_EQ(platform::read_file(lib), *c.library);
    }
    EXPECT_TRUE((fs::status(prog).permissions() & fs::perms::owner_exec) != fs::perms::none);
  }
  write(t.path() / "small", "abc");
  EXPECT_EQ(error_of([&] { extract_update_archive(t.path() / "small", prog, lib); }),
            "archive 太小（< 4 字节），无法识别格式");
  write(t.path() / "png", "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(error_of([&] { extract_update_archive(t.path() / "png", prog, lib); }),
            "未知 archive 格式 (前 4 字节: 89 50 4E 47)");
}

TEST(UpdateInstall, InterruptedSwapIsRecoveredFromItsMarker) {
  platform::TempDir t;
  const fs::path dir = t.path();
  write(dir / "varo", "NEW PROGRAM");
  const std::string new_sha = file_sha256_hex(dir / "varo");
  {  // The program swap happened: only the marker goes.
    write(dir / kLibraryName, "NEW LIB");
    write(dir / ".libpdfium.so.old.5", "OLD LIB");
    write(dir / kSwapMarker, "target varo\nsha256 " + new_sha + "\nbackup .libpdfium.so.old.5\n");
    recover_interrupted_swap(dir);
    EXPECT_FALSE(fs::exists(dir / kSwapMarker));
    EXPECT_EQ(platform::read_file(dir / kLibraryName), "NEW LIB");
  }
  {  // It did not: the old library comes back.
    write(dir / kSwapMarker,
          "target varo\nsha256 " + std::string(64, 'f') + "\nbackup .libpdfium.so.old.5\n");
    recover_interrupted_swap(dir);
    EXPECT_FALSE(fs::exists(dir / kSwapMarker));
    EXPECT_EQ(platform::read_file(dir / kLibraryName), "OLD LIB");
    EXPECT_FALSE(fs::exists(dir / ".libpdfium.so.old.5"));
    EXPECT_FALSE(fs::exists(dir / kStagedLibrary));
  }
  struct Bad {
    std::string marker, error;
  } bad[] = {
      {"target varo\nsha256 00\nbackup ../x\n", "换装标记里的名字不是同目录文件：../x"},
      {"target varo\nsha256 00\nbackup notabackup\n", "换装标记格式不对：backup notabackup"},
      {"target varo\nnospace\n", "换装标记格式不对：nospace"},
      {"sha256 00\n", "换装标记缺 target"},
      {"target varo\n", "换装标记缺 sha256"},
  };
  for (const auto& b : bad) {
    write(dir / kSwapMarker, b.marker);
    EXPECT_EQ(error_of([&] { recover_interrupted_swap(dir); }), b.error) << b.marker;
    EXPECT_TRUE(fs::exists(dir / kSwapMarker));
  }
}

TEST(UpdateInstall, TidyRestoresTheNewestBackupAndDeletesLeftovers) {
  platform::TempDir t;
  const fs::path dir = t.path();
  auto lock = install_dir_lock(dir);
  ASSERT_TRUE(lock);
  EXPECT_FALSE(install_dir_lock(dir)) << "a second holder is refused";
  write(dir / ".varo.old.100", "one hundred");
  write(dir / ".varo.old.200", "two hundred");
  write(dir / ".varo.old.abc", "not a backup");
  write(dir / kStagedArchive, "partial");
  write(dir / ".varo-update.tar.gz", "older name");
  const auto when = fs::last_write_time(dir / ".varo.old.100");
  fs::last_write_time(dir / ".varo.old.200", when);
  install_dir_tidy(*lock, dir / "varo");
  EXPECT_EQ(platform::read_file(dir / "varo"), "two hundred");
  EXPECT_FALSE(fs::exists(dir / ".varo.old.100")) << "the other backup goes once the program is back";
  EXPECT_TRUE(fs::exists(dir / ".varo.old.abc"));
  EXPECT_FALSE(fs::exists(dir / kStagedArchive));
  EXPECT_FALSE(fs::exists(dir / ".varo-update.tar.gz"));
}

TEST(UpdateInstall, SignaturesAreCheckedAgainstThePublicKey) {
  const auto [priv, pub] = key_pair();
  const auto other = key_pair();
  const std::string text = release_signed_text("linux_x64", "2.0.0", std::string(64, 'a'));
  EXPECT_EQ(text, "varo-update\nlinux_x64\n2.0.0\n" + std::string(64, 'a') + "\n");
  const std::string good = sign(priv, text);
  EXPECT_EQ(error_of([&] { release_signature_verify(pub, text, good + "\n"); }), "");
  struct Case {
    std::string what, key, text, sig, error;
  } cases[] = {
      {"another key signed it", pub, text, sign(other.first, text), "升级包签名校验失败：签名与升级包不符"},
      {"another version", pub, release_signed_text("linux_x64", "2.0.1", std::string(64, 'a')), good,
       "升级包签名校验失败：签名与升级包不符"},
      {"not Base64", pub, text, "@@@", "升级包签名校验失败：签名不是合法的 Base64"},
      {"no key", "", text, good, "升级包签名校验失败：升级签名公钥不是 Ed25519 公钥（PEM）"},
      {"a private key as the key", priv, text, good,
       "升级包签名校验失败：升级签名公钥不是 Ed25519 公钥（PEM）"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of([&] { release_signature_verify(c.key, c.text, c.sig); }), c.error) << c.what;
}

// A program that answers `--version` with `version`, or fails with 3 when
// started under its final name and `fail_in_place` holds.
std::string script(const std::string& version, bool fail_in_place = false) {
  std::string s = "#!/bin/sh\n";
  if (fail_in_place) s += "case \"$0\" in *.varo.new.exe) ;; *) exit 3;; esac\n";
  return s + "echo \"varo " + version + "\"\n";
}

TEST(UpdateInstall, SwapPutsTheNewFilesInPlaceOrRollsBackWhenItDoesNotStart) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "new program fails in place" : "new program runs");
    platform::TempDir t;
    const fs::path dir = t.path();
    write(dir / "varo", script("1.0.0"));
    fs::permissions(dir / "varo", fs::perms::owner_all);
    write(dir / kLibraryName, "OLD LIB");
    write(dir / kStagedProgram, script("2.0.0", fails));
    fs::permissions(dir / kStagedProgram, fs::perms::owner_all);
    write(dir / kStagedLibrary, "NEW LIB");
    auto lock = install_dir_lock(dir);
    ASSERT_TRUE(lock);
    StagedUpdateFiles staged(dir / kStagedProgram, dir / kStagedLibrary);
    const std::string err = error_of([&] { swap_with_sidecar(*lock, staged, dir / "varo", "2.0.0"); });
    if (fails) {
      EXPECT_EQ(err.rfind("新版本 v2.0.0 换上后无法启动（", 0), 0u) << err;
      EXPECT_NE(err.find("已退回原版本"), std::string::npos) << err;
      EXPECT_EQ(platform::read_file(dir / "varo"), script("1.0.0"));
      EXPECT_EQ(platform::read_file(dir / kLibraryName), "OLD LIB");
    } else {
      EXPECT_EQ(err, "");
      EXPECT_EQ(binary_version(dir / "varo"), "2.0.0");
      EXPECT_EQ(platform::read_file(dir / kLibraryName), "NEW LIB");
      EXPECT_EQ(platform::read_file(backup_path_for(dir / "varo")), script("1.0.0")) << "kept for rollback";
    }
    EXPECT_FALSE(fs::exists(dir / kSwapMarker));
    EXPECT_FALSE(fs::exists(dir / kStagedProgram));
    EXPECT_FALSE(fs::exists(dir / kStagedLibrary));
    EXPECT_FALSE(fs::exists(backup_path_for(dir / kLibraryName)));
  }
  // A target outside the locked folder is refused and the staged files go.
  platform::TempDir t, elsewhere;
  write(t.path() / kStagedProgram, script("2.0.0"));
  auto lock = install_dir_lock(t.path());
  {
    StagedUpdateFiles staged(t.path() / kStagedProgram, std::nullopt);
    EXPECT_EQ(error_of([&] {
                swap_with_sidecar(*lock, staged, elsewhere.path() / "varo", "2.0.0");
              }).rfind("换装目标 ", 0),
              0u);
  }
  EXPECT_FALSE(fs::exists(t.path() / kStagedProgram));
}

TEST(UpdateInstall, BinaryVersionReadsTheLastWord) {
  platform::TempDir t;
  struct Case {
    std::string body, version, error;
  } cases[] = {
      {"echo 'varo 1.2.3'", "1.2.3", ""},
      {"printf 'varo\\n  4.5.6-beta  \\n'", "4.5.6-beta", ""},
      {"true", "", "无法解析 --version 输出"},
      {"exit 2", "", " --version 返回非 0"},
  };
  const fs::path p = t.path() / "prog";
  for (const auto& c : cases) {
    write(p, "#!/bin/sh\n" + c.body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    std::string got;
    const std::string err = error_of([&] { got = binary_version(p); });
    EXPECT_EQ(got, c.version) << c.body;
    if (c.error.empty())
      EXPECT_EQ(err, "");
    else
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
  }
}

}  // namespace
