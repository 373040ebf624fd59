/*
 * Checks the paths that requests name, lists the images of a result folder and makes work folders
 * for conversions. A path is resolved first and then compared by components with the resolved
 * staging folders, so links and ".." cannot lead outside them. Work folders get their names from
 * the time and a counter shared by the whole process, and an ownership flag decides whether the
 * destructor removes them.
 */
#include "core/serve/staging.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <spdlog/spdlog.h>

#include "core/error/error.h"
#include "core/text/utf8.h"

namespace varo::serve {
namespace fs = std::filesystem;

namespace {

// Paths as text for answers; bytes that are not UTF-8 are replaced.
std::string path_text(const fs::path& p) { return utf8_lossy(p.string()); }

// Whether `inner` is `outer` or lies below it, whole components compared.
bool within(const fs::path& inner, const fs::path& outer) {
  // Comparing components keeps "ready2" from passing as part of "ready", which a plain text prefix
  // would allow.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Atomic, so that two requests in the same nanosecond still get different names.
std::atomic<uint64_t> name_counter{0};

}  // namespace

fs::path staging_root() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "varo-images";
}

fs::path staged_path_check(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) throw Error::of(api_error("BAD_REQUEST", "文件路径无效: " + ec.message()));
  for (const char* name : {"ready", "incoming", "upload"}) {
    fs::path root = staging_root() / name;
    std::error_code rec;
    fs::path resolved = fs::canonical(root, rec);
    // The root is resolved too, because a linked temporary folder would not match a canonical
    // path. If it cannot be resolved, it is compared as written.
    if (within(canonical, rec ? root : resolved)) return canonical;
  }
  throw Error::of(api_error("BAD_REQUEST", "非法文件路径"));
}

std::vector<ImageFile> list_staged_images(const fs::path& folder) {
  std::vector<ImageFile> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    const auto st = it->symlink_status(sec);
    // symlink_status does not follow links, so a link to a regular file is left out as well.
    if (sec || !fs::is_regular_file(st)) continue;
    const auto size = it->file_size(sec);
    if (sec) continue;
    const std::string name = path_text(it->path().filename());
    out.push_back({"images/" + name, path_text(it->path()), static_cast<uint64_t>(size)});
  }
  return out;
}

std::string extract_dir_name(uint64_t nanos, uint64_t counter) {
  char buf[64];
  // 255 and 10 give "00000000000000ff-a".
  std::snprintf(buf, sizeof buf, "%016llx-%llx", static_cast<unsigned long long>(nanos),
                static_cast<unsigned long long>(counter));
  return buf;
}

ExtractDir ExtractDir::create(const fs::path& root) {
  auto fail = [](const std::string& reason) {
    return Error::of(api_error("INTERNAL_ERROR", "创建抽图目录失败: " + reason));
  };
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec || !fs::is_directory(root)) throw fail(ec ? ec.message() : std::string("File exists"));
  constexpr int kAttempts = 16;
  for (int i = 0; i < kAttempts; ++i) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos =
        since.count() < 0
            ? 0
            : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    const fs::path dir = root / extract_dir_name(nanos, name_counter.fetch_add(1));
    // create_directory does not tell a folder from a file already there:
    // anything of that name counts as taken.
    if (fs::exists(fs::symlink_status(dir, ec))) continue;
    if (!fs::create_directory(dir, ec)) {
      // No error and no new folder means that the name was taken after the check above, so the
      // next candidate is tried.
      if (!ec) continue;  // made by someone else meanwhile
      throw fail(ec.message());
    }
    fs::create_directories(dir / "images", ec);  // the converter makes it again if this failed
    return ExtractDir(dir);
  }
  throw fail("连续 " + std::to_string(kAttempts) + " 个候选目录名都已被占用");
}

ExtractDir::ExtractDir(ExtractDir&& other) noexcept : dir_(std::move(other.dir_)), owned_(other.owned_) {
  // Without this, both objects would remove the same folder.
  other.owned_ = false;
}

ExtractDir::~ExtractDir() {
  // A destructor must not throw, so a failed removal is only logged.
  if (auto failed = remove()) spdlog::warn("清理抽图目录失败（{}）: {}", dir_.string(), *failed);
}

fs::path ExtractDir::keep() {
  owned_ = false;
  return dir_;
}

std::optional<std::string> ExtractDir::remove() {
  if (!owned_) return std::nullopt;
  // Cleared before the removal, so the destructor does not try again after a failure.
  owned_ = false;
  std::error_code ec;
  fs::remove_all(dir_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return ec.message();
  return std::nullopt;
}

}  // namespace varo::serve
