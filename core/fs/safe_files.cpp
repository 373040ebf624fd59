/*
 * Builds whole-file replacement, exclusive creation, moving and output naming on the platform
 * layer. The atomic writers put a synced temporary file in the target's own folder and rename it,
 * so a reader sees either the old or the new content. New files and moves rely on operations that
 * refuse an existing target, not on a check made beforehand. move_no_overwrite tries a rename
 * first and turns to move_by_copy only for a regular file on a file system that lacks the
 * operation. The writers report system errors as Error, while replace_through_temp returns the
 * message as a value.
 */
#include "core/fs/safe_files.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "core/error/kinds.h"
#include "core/work/notice.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo {
namespace fs = std::filesystem;

std::vector<std::filesystem::path> dir_entry_paths(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // With an error code the constructor does not throw: a folder that cannot be opened sets ec, the
  // loop never starts and the result is empty.
  std::filesystem::directory_iterator it(folder, ec), end;
  // A listing that fails part way keeps what it read.
  for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

bool is_slug(std::string_view text) {
  if (text.empty()) return false;
  // The comparison is by byte, so the bytes of a multi-byte UTF-8 character fall outside both
  // ranges and the text is refused.
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// The temporary name depends only on the target and the process id, so two threads of one process
// must not replace the same target at once. Callers that need this have write_atomic, whose name
// also carries the time.
void write_atomic_pid_temp(const fs::path& target, std::string_view bytes, int mode) {
  if (!target.has_parent_path() && !target.has_filename()) throw Error("配置文件路径无父目录");
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string name = target.has_filename() ? target.filename().string() : "config.toml";
  // The temporary file sits in the target's folder because a rename is atomic only within one file
  // system.
  fs::path tmp = dir / fmt::format("{}.tmp.{}", name, platform::current_pid());
  try {
    platform::write_truncate_synced(tmp, bytes, mode);
  } catch (const std::system_error& e) {
    // The temporary file stays: the next replace by this process id reuses it.
    bool created = fs::exists(tmp);
    // Whether the temporary file exists tells a failed write from a failed creation. The format
    // string is picked at run time, hence fmt::runtime.
    throw io_error(e, fmt::format(fmt::runtime(created ? "写入临时配置失败: {}" : "无法创建临时配置文件: {}"),
                                  tmp.string()));
  }
  // Busy targets get short waits of 15 ms doubling up to 480 ms.
  std::error_code ec;
  int wait_ms = 15;
  // Up to seven renames with six waits between them: 15, 30, 60, 120, 240 and 480 ms, 945 ms in
  // all. An error other than a busy target ends the loop at once.
  for (int attempt = 0;; ++attempt) {
    fs::rename(tmp, target, ec);
    if (!ec) return;
    bool busy = ec == std::errc::device_or_resource_busy || ec == std::errc::text_file_busy;
    if (!busy || attempt >= 6) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    wait_ms *= 2;
  }
  // The removal gets its own error code, so that ec still holds the rename's failure for the
  // exception below.
  std::error_code ignore;
  fs::remove(tmp, ignore);
  throw io_error(ec, fmt::format("无法替换配置文件: {}", target.string()));
}

void write_atomic(const fs::path& target, std::string_view bytes) {
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  std::string name = target.has_filename() ? target.filename().string() : "out";
  // Process id and clock reading keep concurrent writers of one target apart, and the target's
  // name at the end shows what a leftover belonged to.
  fs::path tmp =
      dir / fmt::format(".varo.tmp.{}.{}.{}", platform::current_pid(), nanos < 0 ? 0 : nanos, name);
  // Remembers which step was running, for the warning about a temporary file that could not be
  // removed.
  const char* step = "write";
  try {
    platform::write_truncate_synced(tmp, bytes);
    step = "rename";
    fs::rename(tmp, target);
  } catch (const std::system_error& e) {
    std::error_code rm;
    // remove also returns false, without an error, when there was no file, as after a failed
    // creation; only a real removal error is worth a warning.
    if (!fs::remove(tmp, rm) && rm && rm != std::errc::no_such_file_or_directory)
      notice_warn(fmt::format("atomic_write {} 失败后清理 {} 也失败：{}", step, tmp.string(), rm.message()));
    throw io_error(e, fmt::format("写入 {} 失败", target.string()));
  }
}

void atomic_write_json(const fs::path& target, std::string_view json_text) {
  write_atomic(target, json_text);
}

void write_new_file(const fs::path& path, std::string_view bytes) {
  try {
    platform::write_create_new(path, bytes);
  } catch (const std::system_error& e) {
    // An existing file gets its own error type, so callers can tell a taken name from an I/O
    // failure.
    if (e.code() == std::errc::file_exists) throw Error::of(OutputExists{path});
    throw io_error(e, fmt::format("写入 {} 失败", path.string()));
  }
}

std::optional<std::string> replace_through_temp(const fs::path& tmp, const fs::path& target,
                                                std::string_view bytes) {
  std::error_code ec;
  try {
    platform::write_create_new(tmp, bytes);
  } catch (const std::system_error& e) {
    // Not ours to remove when it was already there.
    if (e.code() != std::errc::file_exists) fs::remove(tmp, ec);
    return e.code().message();
  }
  // From here on the temporary file was created by this call, so it may be removed whenever the
  // rename fails.
  fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return ec.message();
  }
  return std::nullopt;
}

namespace {

// A rename or link refused because the file system cannot do it at all
// (EPERM is what Linux answers for a file system without hard links).
bool unsupported_here(const std::error_code& ec) {
  return ec == std::errc::operation_not_supported || ec == std::errc::not_supported ||
         ec == std::errc::function_not_supported || ec == std::errc::operation_not_permitted;
}

Error already_there(const fs::path& to) {
  return Error::of(
      IoError::from(std::make_error_code(std::errc::file_exists), fmt::format("{} 已经有了", to.string())));
}

}  // namespace

void move_by_copy(const fs::path& from, const fs::path& to, const CopyFaults* faults) {
  // "x": created new or not at all, so nothing that appeared meanwhile is
  // replaced.
  std::FILE* out = std::fopen(to.c_str(), "wbx");
  // errno is read first, before another call can change it. The target is also looked up, so that
  // an open refused for a different reason still reports an existing target as such.
  if (!out) {
    std::error_code ec(errno, std::generic_category());
    std::error_code ex;
    if (ec == std::errc::file_exists || fs::exists(to, ex)) throw already_there(to);
    throw io_error(ec, fmt::format("建不了 {}", to.string()));
  }
  std::FILE* in = nullptr;
  try {
    in = std::fopen(from.c_str(), "rb");
    if (!in)
      throw io_error(std::error_code(errno, std::generic_category()),
                     fmt::format("打不开 {}", from.string()));
    std::vector<char> buf(8192);
    size_t written = 0;
    for (;;) {
      // A short read means end of file or an error, and ferror tells which. A 20000-byte file
      // gives chunks of 8192, 8192 and 3616 bytes; one of exactly 8192 bytes needs a second read
      // that returns 0.
      size_t n = std::fread(buf.data(), 1, buf.size(), in);
      if (n > 0 && std::fwrite(buf.data(), 1, n, out) != n)
        throw io_error(std::error_code(errno, std::generic_category()),
                       fmt::format("写 {} 失败", to.string()));
      written += n;
      if (n > 0 && faults && faults->after_chunk) faults->after_chunk(written);
      if (n < buf.size()) {
        if (std::ferror(in))
          throw io_error(std::error_code(errno, std::generic_category()),
                         fmt::format("读 {} 失败", from.string()));
        break;
      }
    }
    std::fclose(in);
    in = nullptr;
    // out is cleared before the close, so the handler below cannot close the stream twice. The
    // close is checked because buffered bytes may be written, and fail, only then.
    std::FILE* done = out;
    out = nullptr;
    if (std::fclose(done) != 0)
      throw io_error(std::error_code(errno, std::generic_category()), fmt::format("写 {} 失败", to.string()));
    // Onto the disk before the source goes.
    platform::append_synced(to, "");
  } catch (const std::exception& caught) {
    if (in) std::fclose(in);
    if (out) std::fclose(out);
    // The exception is copied into an Error before the clean-up, so the original cause survives
    // whatever the removal does.
    Error failure = [&] {
      if (auto* e = dynamic_cast<const Error*>(&caught)) return *e;
      if (auto* e = dynamic_cast<const std::system_error*>(&caught)) return io_error(*e);
      return Error(caught.what());
    }();
    std::error_code rm;
    bool removed = faults && faults->remove_target ? faults->remove_target(to) : fs::remove(to, rm);
    if (removed) throw failure;
    // The copied IoError keeps the kind, so a full disk is still recognisable as one, while the
    // text becomes the whole earlier message plus the place of the leftover file.
    IoError left;
    if (const auto* io = failure.find<IoError>()) left = *io;
    left.inner.reset();
    left.inner_type = typeid(void);
    left.text = fmt::format("{}；没拷完的半截文件留在 {}，不是完整的内容，可以删掉", failure.alternate(),
                            to.string());
    throw Error::of(std::move(left));
  }
  std::error_code ec;
  // The complete copy is already in place, so a source that cannot be deleted does not turn the
  // move into a failure; both files then exist.
  fs::remove(from, ec);
}

// The order of the checks in the handler matters: an existing target is reported first, whatever
// the error code, and only then is copying considered.
void move_no_overwrite(const fs::path& from, const fs::path& to) {
  bool moved = false;
  try {
    moved = platform::rename_no_replace(from, to);
  } catch (const std::system_error& e) {
    std::error_code ec;
    if (fs::exists(to, ec)) throw already_there(to);
    // symlink_status does not follow links, so a symbolic link is never replaced by a copy of what
    // it points to; folders are excluded too.
    if (unsupported_here(e.code()) && fs::is_regular_file(fs::symlink_status(from, ec))) {
      move_by_copy(from, to);
      return;
    }
    if (e.code() == std::errc::cross_device_link)
      throw Error::of(IoError::from(std::make_error_code(std::errc::not_supported),
                                    fmt::format("{} 所在的盘不支持不覆盖地挪文件，没有挪", from.string())));
    throw io_error(e);
  }
  if (!moved) throw already_there(to);
}

platform::FileLock file_lock_exclusive(const fs::path& lock_path, const std::string& message) {
  try {
    return platform::FileLock::acquire(lock_path);
  } catch (const std::system_error& e) {
    // An existing lock file after the failure is taken to mean that opening worked and locking
    // failed; this only selects the message.
    bool opened = fs::exists(lock_path);
    throw io_error(e, fmt::format(fmt::runtime(opened ? "{}（锁定 {} 失败）" : "{}（打开 {} 失败）"), message,
                                  lock_path.string()));
  }
}

std::optional<std::string> read_text_if_exists(const fs::path& path) {
  try {
    return platform::read_file_if_exists(path);
  } catch (const std::system_error& e) {
    throw io_error(e, fmt::format("读取 {} 失败", path.string()));
  }
}

std::string now_rfc3339_text() {
  using namespace std::chrono;
  auto now = system_clock::now();
  // Rounds to the nearest second instead of cutting off: 08:15:29.7 becomes 08:15:30.
  auto secs = round<seconds>(now.time_since_epoch());
  std::time_t t = secs.count();
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

fs::path output_path_with_tag(const fs::path& input, std::string_view tag, std::string_view ext) {
  // Only the last extension is dropped: "a.tar.gz" with tag "lint" and extension "md" gives
  // "a.tar_lint.md".
  std::string stem = input.has_stem() ? input.stem().string() : "";
  return input.parent_path() / fmt::format("{}_{}.{}", stem, tag, ext);
}

fs::path unique_output_path(const fs::path& path) {
  std::error_code ec;
  // Looks at the entry itself, so a dangling symbolic link counts as taken. The name is found free
  // but not reserved, so the later write must still refuse an existing file.
  if (!fs::exists(fs::symlink_status(path, ec))) return path;
  std::string stem = path.stem().string();
  std::string ext = path.extension().string();
  for (int n = 1;; ++n) {
    fs::path p = path.parent_path() / fmt::format("{}_{}{}", stem, n, ext);
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
  }
}

fs::path tagged_output_path(const fs::path& input, std::string_view tag, std::string_view ext) {
  return unique_output_path(output_path_with_tag(input, tag, ext));
}

}  // namespace varo
