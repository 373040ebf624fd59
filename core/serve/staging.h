// The service's staging area on the local disk: the check that a path named
// in a request lies in one of its trusted folders, the listing of a result
// folder's images, and the per-request work folders of the converting
// routes, which remove themselves unless their owner keeps them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/serve/envelope.h"

namespace varo::serve {

// "varo-images" in the system's temporary folder ("/tmp/varo-images").
std::filesystem::path staging_root();

// The canonical form of `path` when it lies inside the staging area's
// "ready", "incoming" or "upload" folder (links resolved, whole components
// compared); else throws ApiError BAD_REQUEST: "文件路径无效: <reason>" when
// it does not resolve, "非法文件路径" when it lies elsewhere.
std::filesystem::path staged_path_check(const std::string& path);

// Every regular file directly in `folder` (no links, no folders), in
// listing order; an unreadable folder gives what was read so far.
std::vector<ImageFile> list_staged_images(const std::filesystem::path& folder);

// A request's private folder under the staging root, with an "images"
// subfolder; removed with its content when dropped unless kept.
class ExtractDir {
 public:
  // Throws ApiError INTERNAL_ERROR "创建抽图目录失败: <reason>".
  static ExtractDir create(const std::filesystem::path& root = staging_root());
  ExtractDir(ExtractDir&& other) noexcept;
  ExtractDir& operator=(ExtractDir&&) = delete;
  ExtractDir(const ExtractDir&) = delete;
  ~ExtractDir();

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path images() const { return dir_ / "images"; }
  // Gives the folder up to the client: it stays on disk.
  std::filesystem::path keep();
  // Removes it now; the reason when that failed.
  std::optional<std::string> remove();

 private:
  explicit ExtractDir(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
  bool owned_ = true;
};

// The folder name of the n-th candidate made at `nanos` since the epoch:
// the time in hexadecimal, at least 16 digits, "-", the counter in hexadecimal.
std::string extract_dir_name(uint64_t nanos, uint64_t counter);

}  // namespace varo::serve
