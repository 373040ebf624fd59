/*
 * Installs a program update together with its PDF library inside one locked folder.
 * install_release repairs what an interrupted run left, downloads and checks the archive, unpacks
 * it under staged names and tries the staged program. swap_with_sidecar then renames the library
 * into place, the program after it, and starts the result. A marker written before the first of
 * these renames records the new program's digest and the library's backup, which lets
 * recover_interrupted_swap tell a finished swap from a half-done one. Backups are named after the
 * process id, so a later step can work out their path again.
 */
#include "core/upgrade/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/cloud/http_client.h"
#include "core/error/error.h"
#include "core/fs/safe_files.h"
#include "core/library/text.h"
#include "core/text/base64.h"
#include "core/upgrade/update.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/run.h"

namespace varo::upgrade {

namespace fs = std::filesystem;

const char* const kInstallLock = ".varo.install.lock";
// The staged files lie in the install folder itself, so putting them in place is a rename within
// one folder and not a copy.
const char* const kStagedArchive = ".varo.update.archive";
const char* const kStagedProgram = ".varo.new.exe";
const char* const kStagedLibrary = ".varo.new.pdfiumlib";
const char* const kSwapMarker = ".varo.swap-pending";
const char* const kLibraryName = "libpdfium.so";
const char* const kReinstallCommand = "curl -fsSL https://varo.app/install.sh | sh";

namespace {

std::string path_text(const fs::path& p) { return library::utf8_lossy(p.string()); }

bool digits(const std::string& s) {
  // Nineteen decimal digits still fit in an unsigned 64-bit number.
  return !s.empty() && s.size() <= 19 && s.find_first_not_of("0123456789") == std::string::npos;
}

// Names of earlier staged files, only ever deleted.
bool leftover_name(const std::string& n) {
  return n == kStagedProgram || n == ".varo.new" || n == kStagedLibrary || n == kStagedArchive ||
         n == ".varo-update.tar.gz";
}

// A missing file and a failed delete are both ignored, so cleaning up does not replace the error
// that is being reported.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The error and its causes in one line.
std::string full_text(const Error& e) { return e.alternate(); }

// The library's name, or none when `name` is not a program name.
bool program_entry(const std::string& name) { return name == "varo" || name == "varo.exe"; }
bool library_entry(const std::string& name) { return name == kLibraryName || name == "pdfium.dll"; }

// Moves `file` to `aside` (any old `aside` goes first); a missing file is fine.
void move_aside(const fs::path& file, const fs::path& aside) {
  remove_quietly(aside);
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw Error(ec.message()).wrap("挪开新 pdfium 库失败");
}

// The marker file's content in memory. An empty library_backup means that there was no library
// before the swap, so going back means removing the new one.
struct SwapJournal {
  fs::path marker, library, target;
  std::string sha256;
  std::optional<fs::path> library_backup;
};

// Puts the library that was there before back; drops the marker when all went well.
void swap_rollback(const SwapJournal& j) {
  const fs::path aside = j.library.parent_path() / kStagedLibrary;
  std::error_code ec;
  if (!j.library_backup) {
    move_aside(j.library, aside);
  } else if (fs::exists(*j.library_backup, ec)) {
    // The backup exists, so the old library was moved away and has to return. If a backup is
    // recorded but not there, the library was not moved yet or is already back; the one in place
    // is then left alone.
    move_aside(j.library, aside);
    fs::rename(*j.library_backup, j.library, ec);
    if (ec) throw Error(ec.message()).wrap("放回旧 pdfium 库失败");
  }
  remove_quietly(aside);
  // Comes last: an error thrown above leaves the marker, and the next recovery tries again.
  remove_quietly(j.marker);
}

// Copies the current archive entry's data into `out`; throws Error.
void entry_copy(archive* a, const fs::path& out) {
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  if (!f) throw Error("创建 " + path_text(out) + " 失败");
  const void* buf;
  size_t size;
  la_int64_t offset;
  for (;;) {
    int r = archive_read_data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) throw Error(std::string("解包失败: ") + archive_error_string(a));
    f.write(static_cast<const char*>(buf), static_cast<std::streamsize>(size));
  }
  // Closing flushes the buffer, and an earlier failed write keeps the stream in its failed state,
  // so one test after it covers every block.
  f.close();
  if (!f) throw Error("写入 " + path_text(out) + " 失败");
}

// A name that is exactly one plain component ("./x", "a/x", "..", "/x" are not).
bool single_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string hex2(unsigned char b) {
  static const char* h = "0123456789ABCDEF";
  return {h[b >> 4], h[b & 15]};
}

}  // namespace

// Gives none when the lock is not obtained and throws when the lock file cannot be opened. The
// folder travels with the lock, so the functions that take it work in the folder that was locked.
std::optional<InstallDirLock> install_dir_lock(const fs::path& folder) {
  const fs::path lock = folder / kInstallLock;
  std::optional<platform::FileLock> held;
  try {
    held = platform::FileLock::try_acquire(lock);
  } catch (const std::system_error&) {
    throw Error("没能锁定安装目录（打开 " + path_text(lock) + " 失败）");
  }
  if (!held) return std::nullopt;
  return InstallDirLock{folder, std::move(*held)};
}

void check_in_locked_dir(const fs::path& folder, const fs::path& target) {
  // The paths are compared as written, without resolving links, so the target must spell the
  // folder the same way as the lock does.
  if (target.parent_path() != folder)
    throw Error("换装目标 " + path_text(target) + " 不在已锁定的安装目录 " + path_text(folder) + " 里");
}

fs::path backup_path_for(const fs::path& target) {
  const std::string name = target.filename().string();
  if (name.empty()) throw Error("目标路径没有文件名");
  // In process 4711 the program varo gets ".varo.old.4711". The name is the same throughout a
  // process, which is how swap_with_sidecar finds the backup that swap_file made.
  return target.parent_path() / ("." + name + ".old." + std::to_string(platform::current_pid()));
}

bool is_backup_of(const std::string& prefix, const std::string& name) {
  const std::string head = "." + prefix + ".old.";
  // For the prefix varo, ".varo.old.4711" matches while ".varo.old.tmp" does not.
  return !prefix.empty() && name.rfind(head, 0) == 0 && digits(name.substr(head.size()));
}

bool is_backup_name(const std::string& name) {
  for (const char* p : {"varo", "varo.exe", kLibraryName, "pdfium.dll"})
    if (is_backup_of(p, name)) return true;
  return false;
}

// Moves the target to its backup name and the new file into its place. On success the backup
// stays, because the caller may still have to go back. Between the two renames no target exists;
// repair handles a stop at that point.
void swap_file(const fs::path& fresh, const fs::path& target) {
  const fs::path backup = backup_path_for(target);
  remove_quietly(backup);
  std::error_code ec;
  fs::rename(target, backup, ec);
  // Nothing was installed under this name, so there is nothing to back up or restore.
  if (ec == std::errc::no_such_file_or_directory) {
    fs::rename(fresh, target, ec);
    if (ec) throw Error(ec.message()).wrap("换装：放置新文件失败");
    return;
  }
  if (ec) throw Error(ec.message()).wrap("更新安装未完成：旧版本无法移开");
  fs::rename(fresh, target, ec);
  if (!ec) return;
  // Kept before the way back is tried, so the message names the rename that failed first.
  const Error cause(ec.message());
  for (int i = 0; i < 3; ++i) {
    std::error_code back;
    fs::rename(backup, target, back);
    if (!back) throw cause.with("更新安装未完成，已恢复原版本");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw cause.with("更新安装未完成，且未能恢复原版本，请重新安装 varo");
}

// Does nothing without a marker. With one, it either accepts the swap as complete and drops the
// marker, or puts the old library back.
void recover_interrupted_swap(const fs::path& folder) {
  const fs::path marker = folder / kSwapMarker;
  std::string text;
  {
    std::error_code ec;
    if (!fs::exists(marker, ec)) return;
    try {
      text = platform::read_file(marker);
    } catch (const std::exception& e) {
      throw Error(e.what()).wrap("读换装标记失败");
    }
  }
  SwapJournal j{marker, folder / kLibraryName, {}, {}, std::nullopt};
  bool have_target = false, have_sha = false;
  // The marker has one "key value" pair per line, such as "target varo", "sha256 ..." and "backup
  // .libpdfium.so.old.4711". The backup line is absent when there was no library before.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) throw Error("换装标记格式不对：" + line);
    const std::string key = line.substr(0, sp), value = line.substr(sp + 1);
    // Values are joined to the folder below, so one that is more than a plain file name could lead
    // out of it.
    if (!single_component(value)) throw Error("换装标记里的名字不是同目录文件：" + value);
    if (key == "target") {
      j.target = folder / value;
      have_target = true;
    } else if (key == "sha256") {
      j.sha256 = value;
      have_sha = true;
    } else if (key == "backup" && is_backup_name(value)) {
      j.library_backup = folder / value;
    } else {
      throw Error("换装标记格式不对：" + line);
    }
  }
  if (!have_target) throw Error("换装标记缺 target");
  if (!have_sha) throw Error("换装标记缺 sha256");
  std::string actual;
  try {
    // A missing or unreadable program leaves the digest empty. The recorded value cannot be empty,
    // so this counts as a swap that did not finish.
    actual = file_sha256_hex(j.target);
  } catch (const std::exception&) {
  }
  // The recorded digest is that of the new program. If the installed one has it, both renames took
  // place and the new library belongs there; otherwise the library goes back to match the old
  // program.
  if (actual == j.sha256) {
    remove_quietly(marker);  // the program swap happened too
    return;
  }
  swap_rollback(j);
}

namespace {

// Steps that put an interrupted install right: a missing program back from
// its newest backup, then a half-done library swap. The first error wins.
std::optional<Error> repair(const fs::path& folder, const fs::path& program, bool recover_anyway) {
  // Errors are collected and returned, not thrown, so the caller decides: install_dir_tidy throws
  // the error after its cleaning, and install_release passes it on as a warning.
  std::optional<Error> first;
  bool checked = true;
  try {
    check_in_locked_dir(folder, program);
  } catch (const Error& e) {
    first = e;
    checked = false;
  }
  if (checked) {
    try {
      std::error_code ec;
      // Links are not followed, so a link whose target is gone still counts as a present program
      // and is not replaced by a backup.
      const auto st = fs::symlink_status(program, ec);
      if (ec && ec != std::errc::no_such_file_or_directory)
        throw Error(ec.message()).wrap("查看当前版本失败");
      if (st.type() == fs::file_type::not_found) {
        const std::string name = program.filename().string();
        if (name.empty()) throw Error("目标路径没有文件名：" + path_text(program));
        std::optional<std::pair<fs::file_time_type, fs::path>> newest;
        fs::directory_iterator it(folder, ec);
        if (ec) throw Error(ec.message()).wrap("读安装目录失败");
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
          if (ec) break;
          const std::string n = it->path().filename().string();
          if (!is_backup_of(name, n)) continue;
          std::error_code tec;
          const auto t = fs::last_write_time(it->path(), tec);
          if (tec) continue;
          // Equal times are settled by the larger path, so the choice does not depend on the order
          // in which the directory is read.
          if (!newest || t > newest->first || (t == newest->first && it->path() > newest->second))
            newest = {t, it->path()};
        }
        if (newest) {
          fs::rename(newest->second, program, ec);
          if (ec)
            throw Error(ec.message())
                .wrap("上次升级被打断，varo 本体还在备份 " + path_text(newest->second) + " 里，没能放回原处");
        }
      }
    } catch (const Error& e) {
      first = e;
    }
  }
  // Runs even when putting the program back failed. When the folder check itself failed, it runs
  // only if recover_anyway is set.
  if (checked || recover_anyway) {
    try {
      recover_interrupted_swap(folder);
    } catch (const Error& e) {
      if (!first) first = e;
    }
  }
  return first;
}

}  // namespace

void install_dir_tidy(const InstallDirLock& lock, const fs::path& program) {
  // Must come before the deletions, since the backups removed below are what the repair works
  // with.
  const std::optional<Error> failed = repair(lock.folder, program, false);
  std::error_code ec;
  const bool program_there = fs::exists(program, ec);
  const std::string name = program.filename().string();
  for (fs::directory_iterator it(lock.folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    // Staged files can go at any time under the lock. Backups go only after a repair without
    // errors and with the program in place, because until then one of them may be the last working
    // copy.
    if (leftover_name(n) || (!failed && program_there && (is_backup_name(n) || is_backup_of(name, n))))
      remove_quietly(it->path());
  }
  if (failed) throw *failed;
}

bool extract_update_archive(const fs::path& package, const fs::path& program, const fs::path& library) {
  unsigned char head[4] = {0, 0, 0, 0};
  {
    std::ifstream in(package, std::ios::binary);
    in.read(reinterpret_cast<char*>(head), 4);
    if (in.gcount() < 4) throw Error("archive 太小（< 4 字节），无法识别格式");
  }
  // The format is told by the first bytes and not by the file name: 1F 8B for gzip, "PK" followed
  // by 3 and 4 for zip.
  const bool gzip = head[0] == 0x1F && head[1] == 0x8B;
  const bool zip = head[0] == 0x50 && head[1] == 0x4B && head[2] == 0x03 && head[3] == 0x04;
  if (!gzip && !zip)
    throw Error("未知 archive 格式 (前 4 字节: " + hex2(head[0]) + " " + hex2(head[1]) + " " + hex2(head[2]) +
                " " + hex2(head[3]) + ")");
  // The deleter frees the reader on every way out, including the throws below.
  std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
  if (gzip) {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  } else {
    archive_read_support_format_zip(a.get());
  }
  if (archive_read_open_filename(a.get(), package.c_str(), 65536) != ARCHIVE_OK) {
    // The library may have no message to give, and building a string from a null pointer is
    // undefined.
    const Error cause(archive_error_string(a.get()) ? archive_error_string(a.get()) : "open");
    throw zip ? cause.with("打开 zip 失败") : cause.with("打开 tar.gz 失败");
  }
  bool got_program = false, got_library = false;
  archive_entry* e;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      throw Error(std::string("解包失败: ") +
                  (archive_error_string(a.get()) ? archive_error_string(a.get()) : ""));
    // Directories, links and other special entries are passed over.
    if (archive_entry_filetype(e) != AE_IFREG) continue;
    const char* raw = archive_entry_pathname(e);
    const std::string name = raw ? raw : "";
    if (!library::is_valid_utf8(name)) throw Error("升级包里的文件名不是合法 UTF-8");
    // Entries in subfolders are skipped. The output paths come from the caller and not from the
    // archive, so an entry's name merely selects which of the two files it is.
    if (!single_component(name)) continue;
    if (!got_program && program_entry(name)) {
      entry_copy(a.get(), program);
      got_program = true;
    } else if (!got_library && library_entry(name)) {
      entry_copy(a.get(), library);
      got_library = true;
    }
    // The first match for each file counts, and reading stops once both are there.
    if (got_program && got_library) break;
  }
  if (!got_program) {
    // A library without its program is of no use, so the half result does not stay behind.
    if (got_library) remove_quietly(library);
    throw Error(gzip ? "tar.gz 中未找到 varo 二进制文件" : "zip 中未找到 varo / varo.exe");
  }
  std::error_code ec;
  // entry_copy writes the data without its mode, so the program gets 755 here. An error is ignored
  // at this point; install_release starts the program next and would notice.
  fs::permissions(program,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  return got_library;
}

std::string binary_version(const fs::path& program) {
  const auto run = platform::run_program({program.string(), "--version"}, std::chrono::seconds(30));
  if (!run.started) throw Error("exec --version 失败: " + path_text(program));
  if (run.exit_code != 0) throw Error(path_text(program) + " --version 返回非 0");
  std::string out = library::utf8_lossy(run.out);
  std::istringstream words(out);
  // The last word of the output is taken as the version: "varo 1.4.2" gives "1.4.2".
  std::string word, last;
  while (words >> word) last = word;
  if (last.empty()) throw Error("无法解析 --version 输出");
  return last;
}

std::string release_signed_text(const std::string& asset, const std::string& version,
                                const std::string& sha256) {
  // The signed message names asset, version and digest, each on its own line with a final line
  // break. A signature made for another version or platform therefore does not match. Any change
  // here must be made on the signing side as well, down to the last byte.
  return "varo-update\n" + asset + "\n" + version + "\n" + sha256 + "\n";
}

std::optional<std::string> update_public_key() {
  auto v = platform::get_env("ORAV_UPDATE_PUBLIC_KEY");
  if (!v || v->empty()) return std::nullopt;
  // The variable may hold the PEM text itself or the path of a file with it. Unset and empty both
  // count as no key.
  if (v->rfind("-----BEGIN", 0) == 0) return *v;
  try {
    return platform::read_file(*v);
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap("读不了升级签名公钥 " + *v);
  }
}

void release_signature_verify(const std::string& public_key_pem, const std::string& text,
                              const std::string& signature_b64) {
  std::string trimmed = signature_b64;
  // A signature stored as a text file often ends in a line break, which is not part of the Base64.
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
    trimmed.pop_back();
  const auto sig = base64_text_decode(trimmed);
  if (!sig) throw Error("升级包签名校验失败：签名不是合法的 Base64");
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(public_key_pem.data(), int(public_key_pem.size())),
                                          BIO_free);
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  // A readable key of another type is refused as well, since the call below is set up for Ed25519.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
    throw Error("升级包签名校验失败：升级签名公钥不是 Ed25519 公钥（PEM）");
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, hence the null argument, and verifies the whole message in
  // one call. Results are compared with 1 because failure may be zero or negative.
  const bool ok =
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  if (!ok) throw Error("升级包签名校验失败：签名与升级包不符");
}

StagedUpdateFiles::StagedUpdateFiles(StagedUpdateFiles&& o) noexcept
    : program_(std::move(o.program_)), library_(std::move(o.library_)), committed_(o.committed_) {
  // Marks the moved-from object as done, so its destructor does not delete files that now belong
  // to the new one.
  o.committed_ = true;
}

StagedUpdateFiles::~StagedUpdateFiles() {
  // Until committed_ is set, this object owns the staged files and removes them, which covers
  // errors between staging and swapping.
  if (committed_) return;
  remove_quietly(program_);
  if (library_) remove_quietly(*library_);
}

// Downloads, checks and unpacks a release without touching the installed program or library, apart
// from the repair at the start. The result owns the staged files that swap_with_sidecar will put
// in place.
StagedUpdateFiles install_release(const InstallDirLock& lock, const fs::path& program,
                                  const UpdateRelease& release, const InstallHooks& hooks) {
  const fs::path archive = lock.folder / kStagedArchive, staged = lock.folder / kStagedProgram,
                 library = lock.folder / kStagedLibrary;
  // The repair runs whether or not there is a warn hook. Its failure does not stop the update,
  // which is going to replace both files anyway.
  if (auto e = repair(lock.folder, program, true); e && hooks.warn)
    hooks.warn("上次升级没收拾完，本次照常升级：" + full_text(*e));
  for (const auto& p : {archive, staged, library}) remove_quietly(p);
  // Nothing is downloaded that could not be checked afterwards.
  const std::optional<std::string> key = update_public_key();
  if (!key) throw Error("没有设置升级签名公钥（ORAV_UPDATE_PUBLIC_KEY），不安装无法核对签名的升级包");
  if (hooks.progress) hooks.progress("下载 v" + release.version + "...");
  upgrade_download(release.url, archive);
  if (hooks.progress) hooks.progress("校验完整性...");
  // Ties the downloaded bytes to release.sha256. The signature below covers that same digest, so
  // the two checks together tie the bytes to the key.
  archive_sha256_verify(archive, release.sha256);
  {
    // The reply should be one short signature, so its size is capped at 16 KiB and the wait at 30
    // seconds.
    const CloudHttpClient client =
        cloud_http_client_builder(release.url).timeout(std::chrono::seconds(30)).max_body(16 * 1024).build();
    HttpResult r = client.send("GET", release.url + ".sig", {});
    if (!r.reply) throw Error(r.failure.text).wrap("下载升级包签名失败");
    if (r.reply->status < 200 || r.reply->status > 299)
      throw Error("下载升级包签名失败 (" + std::to_string(r.reply->status) + ")");
    try {
      release_signature_verify(*key, release_signed_text(kPlatformAsset, release.version, release.sha256),
                               r.reply->body);
    } catch (...) {
      remove_quietly(archive);
      throw;
    }
  }
  bool have_library = false;
  if (hooks.progress) hooks.progress("解压...");
  try {
    have_library = extract_update_archive(archive, staged, library);
  } catch (...) {
    for (const auto& p : {archive, staged, library}) remove_quietly(p);
    throw;
  }
  remove_quietly(archive);
  // Installing the program alone would leave local PDF recognition without its library, so such an
  // archive is refused while the current version is untouched.
  if (!have_library) {
    remove_quietly(staged);
    throw Error(
        std::string("这次下载的升级包缺少本地 PDF 识别要用的组件。为免装上后本地识别用不了，这次没有升级，"
                    "当前版本照常可用。请稍后再试，或重装：") +
        kReinstallCommand);
  }
  // From here on the object removes both staged files if anything below throws.
  StagedUpdateFiles files(staged, library);
  // A trial run while the old version is still in place. It looks at the exit code; the reported
  // version is compared after the swap.
  const auto run = platform::run_program({staged.string(), "--version"}, std::chrono::seconds(30));
  if (!run.started) throw Error(run.start_error).wrap("验证新版本失败");
  if (run.exit_code != 0) throw Error("新版本无法运行");
  return files;
}

void swap_with_sidecar(const InstallDirLock& lock, StagedUpdateFiles& staged, const fs::path& target,
                       const std::string& version) {
  check_in_locked_dir(lock.folder, target);  // the staged files go with `staged`
  // From here the destructor no longer cleans up, so each failure path below has to remove the
  // staged files itself.
  staged.commit();
  const fs::path staged_program = staged.program();
  const std::optional<fs::path> staged_library = staged.library();
  auto drop_staged = [&] {
    remove_quietly(staged_program);
    if (staged_library) remove_quietly(*staged_library);
  };
  std::optional<SwapJournal> journal;
  if (staged_library) {
    const fs::path lib = lock.folder / kLibraryName;
    // The same path that swap_file will work out for its backup. It has to be known now because
    // the marker is written before the library moves.
    const fs::path lib_backup = backup_path_for(lib);
    remove_quietly(lib_backup);
    std::error_code ec;
    const bool old_library = fs::exists(lib, ec);
    if (ec) {
      drop_staged();
      throw Error(ec.message()).wrap("查看旧 pdfium 库失败");
    }
    std::string sha;
    try {
      // Taken while the program still has its staged name; a rename does not change the content,
      // so the digest also identifies it once installed.
      sha = file_sha256_hex(staged_program);
    } catch (const std::exception& e) {
      drop_staged();
      throw Error(e.what()).wrap("读取新版本失败");
    }
    journal = SwapJournal{lock.folder / kSwapMarker, lib, target, sha,
                          old_library ? std::optional<fs::path>(lib_backup) : std::nullopt};
    std::string marker = "target " + target.filename().string() + "\nsha256 " + sha + "\n";
    if (old_library) marker += "backup " + lib_backup.filename().string() + "\n";
    try {
      // Written before the first rename. If the process stops anywhere after this, the next
      // recovery finds out how far the swap got.
      write_atomic_pid_temp(journal->marker, marker);
    } catch (const std::exception& e) {
      drop_staged();
      throw Error(e.what()).wrap("写换装标记失败");
    }
    try {
      // The library goes first and the program second. A stop in between leaves the old program,
      // whose digest differs from the marker's, so recovery brings the old library back.
      swap_file(*staged_library, lib);
    } catch (const Error& e) {
      Error out = e;
      try {
        // Also fits when swap_file has already restored the library: the backup is gone then, so
        // the rollback just clears the marker and staged copy.
        swap_rollback(*journal);
      } catch (const Error& r) {
        out.context("且 pdfium 库没能退回旧版（" + full_text(r) + "）");
      }
      drop_staged();
      throw out.with("替换 pdfium sidecar 库失败");
    }
  }
  try {
    swap_file(staged_program, target);
  } catch (const Error& e) {
    remove_quietly(staged_program);
    // Without a library there is nothing else to undo, and the original error goes on unchanged.
    if (!journal) throw;
    try {
      // If this fails, the marker stays on disk, and that is what makes the later retry promised
      // in the message possible.
      swap_rollback(*journal);
    } catch (const Error& r) {
      throw e.with("新版本没换上，pdfium 库也没能退回旧版（" + full_text(r) +
                   "）；下次启动会再试，也可重装：" + kReinstallCommand);
    }
    throw e.with("新版本没换上，pdfium 库已退回旧版");
  }
  // The new program must start in its place; one that does not goes back.
  std::optional<std::string> started;
  std::string why;
  try {
    // Started from its final place, with the new library beside it. A wrong version counts as a
    // failure just like a program that does not start.
    started = binary_version(target);
    if (semver_compare(*started, version) != 0) why = "报告的版本是 v" + *started;
  } catch (const Error& e) {
    why = full_text(e);
  }
  if (!why.empty()) {
    // swap_file leaves the old program under this name after a successful swap. The rename back
    // replaces the new program.
    const fs::path old_program = backup_path_for(target);
    std::error_code ec;
    fs::rename(old_program, target, ec);
    std::string restored =
        ec ? "，旧版本也没能放回（" + ec.message() + "）：请重装：" + kReinstallCommand : "，已退回原版本";
    // The library goes back even if the program could not, and both outcomes end up in the one
    // message.
    if (journal) {
      try {
        swap_rollback(*journal);
      } catch (const Error& r) {
        restored += "；pdfium 库没能退回旧版（" + full_text(r) + "）";
      }
    }
    throw Error("新版本 v" + version + " 换上后无法启动（" + why + "）" + restored);
  }
  if (journal) {
    // The marker goes before the backup it names. The old program's own backup is left here;
    // install_dir_tidy removes it later.
    remove_quietly(journal->marker);
    if (journal->library_backup) remove_quietly(*journal->library_backup);
  }
}

}  // namespace varo::upgrade
