/*
 * File operations inside a library folder, reached step by step from a fixed root. A `LibraryDir`
 * is made from a path and its root; its methods check the names they are given, reopen the chain
 * of folders with `open_fd` and then act relative to that handle. A folder that was replaced
 * between two calls is therefore noticed by the next one. System failures leave as an `Error`
 * holding an `FsError`, whose code callers can test with `is_fs_error`.
 */
#include "core/library/dir.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "core/library/layout.h"
#include "core/library/text.h"
#include "libs/platform/dir_handle.h"

namespace varo::library {

// The code is ENOTDIR whatever went wrong, so a folder `open_fd` cannot open for lack of
// permission looks the same to callers as a missing one.
Error not_real_folder(const fs::path& p) {
  return Error::of(FsError{ENOTDIR, fmt::format("{} 不是文件夹（软链不认）", p.string())});
}

Error fs_error(const std::system_error& e, const std::string& text) {
  return Error::of(FsError{e.code().value(), text + "：" + e.code().message()});
}

// Also false for errors without an `FsError`, such as a bad name or content that changed
// meanwhile.
bool is_fs_error(const Error& e, int code) {
  const FsError* f = e.find<FsError>();
  return f && f->code == code;
}

namespace {
// Any other kind becomes `Missing`, which is why `list` tests the platform's own `Missing` before
// calling this.
EntryKind kind_of(platform::EntryKind k) {
  switch (k) {
    case platform::EntryKind::Folder:
      return EntryKind::Folder;
    case platform::EntryKind::Link:
      return EntryKind::Link;
    case platform::EntryKind::File:
      return EntryKind::File;
    default:
      return EntryKind::Missing;
  }
}
void check_segment(std::string_view name) {
  if (!segment_ok(name)) throw Error(fmt::format("「{}」不是合规的名字", name));
}
}  // namespace

// Checks each part between slashes, so "a/b" gives two names, while "/a", "a//b" and "a/" each
// hand an empty part to `segment_ok`. The result has at least one element, which `open_parent_rel`
// relies on when it takes the last.
std::vector<std::string> split_rel_checked(std::string_view rel) {
  std::vector<std::string> out;
  size_t b = 0;
  while (true) {
    size_t e = rel.find('/', b);
    std::string_view seg = rel.substr(b, e == std::string_view::npos ? rel.npos : e - b);
    if (!segment_ok(seg)) throw Error(fmt::format("「{}」不是合规的名字", rel));
    out.emplace_back(seg);
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  return out;
}

// The path becomes its own root, so later calls start their walk here and do not check the folders
// above it.
LibraryDir LibraryDir::require_real_dir(const fs::path& path) {
  try {
    auto st = platform::stat_no_follow(path);
    if (!st || st->kind != platform::EntryKind::Folder) throw not_real_folder(path);
  } catch (const std::system_error& e) {
    throw fs_error(e, path.string());
  }
  return LibraryDir(path, path);
}

// Replaces `fd` with its child at each step. `cur` follows along so that the error names the step
// that failed: for /lib/a/b with a bad `a`, it names /lib/a.
platform::DirFd LibraryDir::open_fd() const {
  fs::path cur = root_;
  try {
    auto fd = platform::DirFd::open(root_);
    // A comparison of text only. For the root itself it gives ".", which the loop skips, so the
    // root's handle is returned.
    fs::path rel = dir_.lexically_relative(root_);
    // An empty result, or one that climbs with "..", means the folder is not below the root; it is
    // refused unless the two paths are equal.
    if (rel.empty() || rel.string().starts_with("..")) {
      if (dir_ != root_) throw not_real_folder(dir_);
      return fd;
    }
    for (const auto& part : rel) {
      if (part == ".") continue;
      cur /= part;
      try {
        fd = fd.child(part.string());
      } catch (const std::system_error&) {
        throw not_real_folder(cur);
      }
    }
    return fd;
  } catch (const std::system_error&) {
    // A root that cannot be opened ends here, with `cur` still naming the root.
    throw not_real_folder(cur);
  }
}

// The handle only proves that the path opens now and is not kept. The result has the same root, so
// its later calls walk the whole chain again.
LibraryDir LibraryDir::open_rel(std::string_view rel) const {
  auto parts = split_rel_checked(rel);
  auto fd = open_fd();
  fs::path cur = dir_;
  for (const auto& p : parts) {
    cur /= p;
    try {
      fd = fd.child(p);
    } catch (const std::system_error&) {
      throw not_real_folder(cur);
    }
  }
  return LibraryDir(cur, root_);
}

// Splits "a/b/c" into the opened folder a/b and the name "c". The last name is checked for form
// only and need not exist.
std::pair<LibraryDir, std::string> LibraryDir::open_parent_rel(std::string_view rel) const {
  auto parts = split_rel_checked(rel);
  std::string last = parts.back();
  size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) {
    // Called just for its check, so that a name without a slash also fails when this folder no
    // longer opens.
    open_fd();
    return {*this, last};
  }
  return {open_rel(rel.substr(0, slash)), last};
}

LibraryDir LibraryDir::child_ensure(std::string_view name) const {
  check_segment(name);
  auto fd = open_fd();
  try {
    // Mostly there already: no exception for that.
    (void)fd.mkdir_new(name);
  } catch (const std::system_error& e) {
    throw fs_error(e, (dir_ / std::string(name)).string());
  }
  // Opening decides whether what is there can be used: if a file already has this name, the call
  // fails here.
  return open_rel(name);
}

EntryKind LibraryDir::entry_kind(std::string_view name) const {
  check_segment(name);
  auto fd = open_fd();
  try {
    return kind_of(fd.stat(name).kind);
  } catch (const std::system_error& e) {
    throw fs_error(e, (dir_ / std::string(name)).string());
  }
}

std::vector<std::pair<std::string, EntryKind>> LibraryDir::list() const {
  auto fd = open_fd();
  std::vector<std::pair<std::string, EntryKind>> out;
  try {
    for (auto& n : fd.names()) {
      // One such name fails the whole listing instead of being left out unnoticed.
      if (!is_valid_utf8(n)) throw Error("名字不是 UTF-8");
      EntryKind k;
      try {
        auto st = fd.stat(n);
        // An entry can vanish between reading the names and this `stat`. It is then listed as
        // `Gone`, as is one whose `stat` fails, and the listing continues.
        k = st.kind == platform::EntryKind::Missing ? EntryKind::Gone : kind_of(st.kind);
      } catch (const std::system_error&) {
        k = EntryKind::Gone;
      }
      out.emplace_back(std::move(n), k);
    }
  } catch (const std::system_error& e) {
    throw fs_error(e, dir_.string());
  }
  return out;
}

std::string LibraryDir::read_file(std::string_view name) const {
  check_segment(name);
  auto fd = open_fd();
  std::string text;
  try {
    text = fd.read(name);
  } catch (const std::system_error& e) {
    throw fs_error(e, (dir_ / std::string(name)).string());
  }
  if (!is_valid_utf8(text))
    throw Error(fmt::format("{} 不是 UTF-8 文本", (dir_ / std::string(name)).string()));
  return text;
}

void LibraryDir::remove_file(std::string_view name) const {
  check_segment(name);
  auto fd = open_fd();
  try {
    fd.unlink(name);
  } catch (const std::system_error& e) {
    throw fs_error(e, (dir_ / std::string(name)).string());
  }
}

void LibraryDir::remove_dir(std::string_view name) const {
  check_segment(name);
  auto fd = open_fd();
  try {
    fd.rmdir(name);
  } catch (const std::system_error& e) {
    throw fs_error(e, (dir_ / std::string(name)).string());
  }
}

void LibraryDir::make_dir(std::string_view name) const {
  check_segment(name);
  auto fd = open_fd();
  try {
    fd.mkdir(name);
  } catch (const std::system_error& e) {
    throw fs_error(e, (dir_ / std::string(name)).string());
  }
}

// Both folders are opened before the rename, so trouble with either leaves the entry where it was.
// A taken target comes back as false and is reported as EEXIST; other failures keep their own
// code.
void LibraryDir::move(std::string_view name, const LibraryDir& to, std::string_view new_name) const {
  check_segment(name);
  check_segment(new_name);
  auto a = open_fd();
  auto b = to.open_fd();
  bool ok;
  try {
    ok = a.rename_no_replace(name, b, new_name);
  } catch (const std::system_error& e) {
    throw Error::of(FsError{
        e.code().value(),
        fmt::format("{} 不覆盖地挪不了（{}）", (dir_ / std::string(name)).string(), e.code().message())});
  }
  if (!ok)
    throw Error::of(
        FsError{EEXIST, fmt::format("{} 不覆盖地挪不了（{}）", (dir_ / std::string(name)).string(),
                                    (to.dir_ / std::string(new_name)).string() + " 已存在")});
}

// Writes to a temporary name in the same folder and then renames it to the target, so readers do
// not meet a half-written file. `expected` matters only for `ReplaceIfUnchanged`.
void LibraryDir::write(std::string_view name, std::string_view content, WriteMode mode,
                       std::string_view temp_name, std::string_view expected) const {
  check_segment(name);
  check_segment(temp_name);
  auto fd = open_fd();
  fs::path target = dir_ / std::string(name);
  // Kept apart from the block below: if this fails, the cleanup there must not unlink a file of
  // that name which this call did not create.
  try {
    fd.write_new(temp_name, content);
  } catch (const std::system_error& e) {
    throw fs_error(e, (dir_ / std::string(temp_name)).string());
  }
  try {
    switch (mode) {
      case WriteMode::CreateNew:
        if (!fd.rename_no_replace(temp_name, fd, name))
          throw Error::of(FsError{EEXIST, fmt::format("{} 已经有了，没有覆盖", target.string())});
        break;
      case WriteMode::Replace:
        fd.rename_replace(temp_name, fd, name);
        break;
      // Compares after the new content is on disk, which keeps the gap before the rename short. A
      // target that cannot be read, such as a deleted one, counts as changed. Neither conflict
      // carries an `FsError`, unlike the EEXIST of `CreateNew`.
      case WriteMode::ReplaceIfUnchanged: {
        std::string now;
        try {
          now = fd.read(name);
        } catch (const std::system_error&) {
          throw Error("这期间被改过了，没有覆盖");
        }
        if (now != expected) throw Error("这期间被改过了，没有覆盖");
        fd.rename_replace(temp_name, fd, name);
        break;
      }
    }
  } catch (const std::system_error& e) {
    try {
      fd.unlink(temp_name);
    } catch (...) {
      // Best effort: a failed cleanup must not hide the outcome already decided.
    }
    throw fs_error(e, target.string());
  } catch (...) {
    try {
      fd.unlink(temp_name);
    } catch (...) {
      // Best effort: a failed cleanup must not hide the outcome already decided.
    }
    // The inner handler has ended, so this rethrows the original conflict error with its type
    // intact.
    throw;
  }
}

// Derives the temporary name from the target: "a.md" uses ".a.md.varo.tmp". The name is fixed, so
// a leftover from an interrupted write is removed first; otherwise it would be in the way of the
// new temporary file.
void LibraryDir::write_named(std::string_view name, std::string_view content, WriteMode mode,
                             std::string_view expected) const {
  // Checked here as well as in `write`, because the unlink below already uses a name built from
  // it.
  check_segment(name);
  std::string temp(".");
  temp += name;
  temp += ".varo.tmp";
  {
    auto fd = open_fd();
    try {
      (void)fd.unlink_if_present(temp);
    } catch (const std::system_error& e) {
      throw fs_error(e, (dir_ / temp).string());
    }
  }
  write(name, content, mode, temp, expected);
}

// `folder` becomes the root, so the parts of `rel` are checked and opened one by one beneath it.
// The text returned is valid UTF-8, or the call throws.
std::string dir_read_text_rel(const fs::path& folder, std::string_view rel) {
  auto d = LibraryDir::require_real_dir(folder);
  auto [parent, name] = d.open_parent_rel(rel);
  return parent.read_file(name);
}

}  // namespace varo::library
