// Putting a downloaded release in place of the running program: the
// install-folder lock, repair of an interrupted install, download with
// digest and signature checks, unpacking, a test run, the swap of the
// program and its PDF engine library with a rollback, and the start check
// that rolls back a new program that does not run.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "libs/platform/file_lock.h"

namespace varo::upgrade {

// File names in the install folder.
extern const char* const kInstallLock;    // ".varo.install.lock"
extern const char* const kStagedArchive;  // ".varo.update.archive"
extern const char* const kStagedProgram;  // ".varo.new.exe"
extern const char* const kStagedLibrary;  // ".varo.new.pdfiumlib"
extern const char* const kSwapMarker;     // ".varo.swap-pending"
extern const char* const kLibraryName;    // the PDF engine library beside the program

// The one-line command that reinstalls the program, named in messages.
extern const char* const kReinstallCommand;

// The folder's lock, held while the handle lives.
struct InstallDirLock {
  std::filesystem::path folder;
  platform::FileLock handle;
};
// None when another process holds it; throws Error "没能锁定安装目录（…）".
std::optional<InstallDirLock> install_dir_lock(const std::filesystem::path& folder);
// Throws Error when `target` does not lie directly in `folder`.
void check_in_locked_dir(const std::filesystem::path& folder, const std::filesystem::path& target);

// "." + name + ".old." + the process id, beside `target`.
std::filesystem::path backup_path_for(const std::filesystem::path& target);
bool is_backup_of(const std::string& prefix, const std::string& name);
bool is_backup_name(const std::string& name);

// Repairs an interrupted install (a program missing beside its backup, a
// library swap left half done) and deletes leftovers. Throws the first
// repair error after the clean-up it allows.
void install_dir_tidy(const InstallDirLock& lock, const std::filesystem::path& program);
// Rolls a half-done library swap back, or drops the marker of one that
// completed. Throws Error.
void recover_interrupted_swap(const std::filesystem::path& folder);

// Replaces `target` by `fresh`, keeping the old file under its backup name.
// Throws Error, after putting the old file back when it can.
void swap_file(const std::filesystem::path& fresh, const std::filesystem::path& target);

// Unpacks the program and the library from a gzip'd tar or a ZIP; whether a
// library was found. Throws Error.
bool extract_update_archive(const std::filesystem::path& package, const std::filesystem::path& program,
                            const std::filesystem::path& library);

// The last word `program --version` prints. Throws Error.
std::string binary_version(const std::filesystem::path& program);

// The text a release's signature covers: what it is, for which machine,
// which version and which bytes.
std::string release_signed_text(const std::string& asset, const std::string& version,
                                const std::string& sha256);
// The public key that update signatures are checked against: ORAV_UPDATE_PUBLIC_KEY,
// a PEM text or the path of a PEM file. None when unset.
std::optional<std::string> update_public_key();
// Checks a Base64 Ed25519 signature of `text` against the PEM public key.
// Throws Error "升级包签名校验失败…".
void release_signature_verify(const std::string& public_key_pem, const std::string& text,
                              const std::string& signature_b64);

struct UpdateRelease {
  std::string current, version, url, sha256;
};

// The staged program and library; deleted when dropped uncommitted.
class StagedUpdateFiles {
 public:
  StagedUpdateFiles(std::filesystem::path program, std::optional<std::filesystem::path> library)
      : program_(std::move(program)), library_(std::move(library)) {}
  StagedUpdateFiles(StagedUpdateFiles&& o) noexcept;
  StagedUpdateFiles(const StagedUpdateFiles&) = delete;
  StagedUpdateFiles& operator=(const StagedUpdateFiles&) = delete;
  StagedUpdateFiles& operator=(StagedUpdateFiles&&) = delete;
  ~StagedUpdateFiles();
  const std::filesystem::path& program() const { return program_; }
  const std::optional<std::filesystem::path>& library() const { return library_; }
  void commit() { committed_ = true; }

 private:
  std::filesystem::path program_;
  std::optional<std::filesystem::path> library_;
  bool committed_ = false;
};

struct InstallHooks {
  std::function<void(const std::string&)> progress;  // "下载 v{}...", "校验完整性...", "解压..."
  std::function<void(const std::string&)> warn;      // repair trouble that does not stop the install
};

// Repairs, downloads, checks the digest and the signature (`<url>.sig`
// against update_public_key()), unpacks and test-runs a release. Throws Error;
// nothing unchecked is ever run.
StagedUpdateFiles install_release(const InstallDirLock& lock, const std::filesystem::path& program,
                                  const UpdateRelease& release, const InstallHooks& hooks = {});

// Puts the staged program (and library) in place of `target`; then the new
// program must answer `--version` with `version`, or both files go back to
// the old ones. Throws Error.
void swap_with_sidecar(const InstallDirLock& lock, StagedUpdateFiles& staged,
                       const std::filesystem::path& target, const std::string& version);

}  // namespace varo::upgrade
