#include "core/library/handle.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <unordered_set>

#include "core/library/layout.h"
#include "libs/platform/dir_handle.h"
#include "libs/platform/file_lock.h"

namespace varo::library {

struct LibraryWriteHandle::Lock {
  platform::FileLock lock;
};

struct LibraryWriteHandle::Resolved {
  std::mutex mu;
  // The resolved root, once it is known to be the innermost library of itself.
  std::optional<fs::path> root;
  std::unordered_set<std::string> real_folders;  // relative to the resolved root
};

LibraryWriteHandle::LibraryWriteHandle(std::optional<fs::path> root, std::shared_ptr<Lock> lock)
    : root_(std::move(root)), lock_(std::move(lock)), resolved_(std::make_shared<Resolved>()) {}

std::string TidyBusy::message() const {
  return kind == Kind::Running ? "这个库正在整理，整理完再试"
                               : "这个库上次整理没做完。先运行 `varo library tidy <库目录>` 把它做完，再试";
}

WriteHandle LibraryWriteHandle::outside() {
  return std::make_shared<LibraryWriteHandle>(std::nullopt, nullptr);
}

namespace {
bool exists_no_follow(const fs::path& p) {
  try {
    return platform::stat_no_follow(p).has_value();
  } catch (...) {
    // An entry that cannot be inspected is taken as absent.
    return false;
  }
}
}  // namespace

bool tidy_plan_exists(const fs::path& root) { return exists_no_follow(tidy_plan_path(root)); }
bool repath_pending_exists(const fs::path& root) {
  return exists_no_follow(varo_dir_of(root) / "repath.json");
}

std::shared_ptr<LibraryWriteHandle::Lock> tidy_lock_file_open(const fs::path& root) {
  fs::path varo = varo_dir_of(root);
  std::error_code ec;
  fs::create_directories(varo, ec);
  if (ec) throw std::system_error(ec);
  auto lock = platform::FileLock::try_acquire(tidy_lock_path(root), platform::FileLock::Mode::Shared);
  if (!lock) return nullptr;
  return std::make_shared<LibraryWriteHandle::Lock>(LibraryWriteHandle::Lock{std::move(*lock)});
}

std::shared_ptr<LibraryWriteHandle::Lock> tidy_lock_take(const fs::path& root, bool unfinished_on_error) {
  fs::path varo = varo_dir_of(root);
  std::optional<platform::EntryStat> st;
  try {
    st = platform::stat_no_follow(varo);
  } catch (const std::system_error&) {
    throw Error(fmt::format("{} 不是文件夹（软链不认），没有写", varo.string()));
  }
  if (!st) return nullptr;
  if (st->kind != platform::EntryKind::Folder)
    throw Error(fmt::format("{} 不是文件夹（软链不认），没有写", varo.string()));
  std::shared_ptr<LibraryWriteHandle::Lock> lock;
  try {
    lock = tidy_lock_file_open(root);
  } catch (const std::system_error& e) {
    if (unfinished_on_error && tidy_plan_exists(root)) throw Error::of(TidyBusy{TidyBusy::Kind::Unfinished});
    throw Error(e.code().message())
        .with(fmt::format("锁不住 {}，看不出这个库是不是正在整理，没有写", tidy_lock_path(root).string()));
  }
  if (!lock) throw Error::of(TidyBusy{TidyBusy::Kind::Running});
  return lock;
}

WriteHandle library_open_guarded(const fs::path& root) {
  auto lock = tidy_lock_take(root, true);
  if (!lock) return std::make_shared<LibraryWriteHandle>(root, nullptr);
  if (tidy_plan_exists(root)) throw Error::of(TidyBusy{TidyBusy::Kind::Unfinished});
  if (repath_pending_exists(root)) {
    // Free `repath.lock` means nobody is moving documents now: the move was
    // interrupted. A held one means a move is at work and will finish.
    try {
      auto probe = platform::FileLock::try_acquire(varo_dir_of(root) / "repath.lock",
                                                   platform::FileLock::Mode::Shared);
      if (probe) throw Error::of(TidyBusy{TidyBusy::Kind::Unfinished});
    } catch (const std::system_error&) {
    }
  }
  return std::make_shared<LibraryWriteHandle>(root, std::move(lock));
}

fs::path canonical_path_lenient(const fs::path& p) {
  if (p.empty()) return p;
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p;
  abs = abs.lexically_normal();
  std::vector<fs::path> stack;
  fs::path cur = abs;
  while (true) {
    fs::path c = fs::canonical(cur, ec);
    if (!ec) {
      for (auto it = stack.rbegin(); it != stack.rend(); ++it) c /= *it;
      return c;
    }
    if (!cur.has_filename() || cur == cur.parent_path()) break;
    stack.push_back(cur.filename());
    cur = cur.parent_path();
  }
  return abs;
}

std::optional<fs::path> enclosing_library_root(const fs::path& p) {
  fs::path cur = p;
  while (true) {
    std::error_code ec;
    bool varo = false;
    try {
      varo = platform::stat_no_follow(cur / ".varo").has_value();
    } catch (...) {
      // An entry that cannot be inspected is taken as absent.
    }
    if (varo && fs::is_directory(cur / "docs", ec)) return cur;
    if (!cur.has_parent_path() || cur.parent_path() == cur) return std::nullopt;
    cur = cur.parent_path();
  }
}

namespace {
bool starts_with_path(const fs::path& c, const fs::path& q) {
  auto ci = c.begin();
  for (auto qi = q.begin(); qi != q.end(); ++qi, ++ci) {
    if (qi->empty()) continue;
    if (ci == c.end() || *ci != *qi) return false;
  }
  return true;
}
}  // namespace

namespace {

bool is_library_root(const fs::path& dir) {
  try {
    if (!platform::stat_no_follow(dir / ".varo")) return false;
  } catch (...) {
    // An entry that cannot be inspected is taken as absent.
    return false;
  }
  std::error_code ec;
  return fs::is_directory(dir / "docs", ec);
}

enum class Walk { Inside, Unsure };

// Walks `p` below the handle's resolved root one component at a time without
// following anything, using what earlier walks found. Inside: `p` resolves to
// `*out` within the scope and no library lies between. Unsure: links, `..`,
// a non-folder on the way or a library inside: the full check decides.
Walk walk_inside(const LibraryWriteHandle& h, const fs::path& p, fs::path* out, bool* exists_as_folder) {
  if (!h.root() || !p.is_absolute()) return Walk::Unsure;
  for (const auto& part : p)
    if (part == "..") return Walk::Unsure;
  auto& r = h.resolved();
  fs::path root;
  {
    std::lock_guard<std::mutex> lock(r.mu);
    if (r.root) root = *r.root;
  }
  if (root.empty()) {
    fs::path c = canonical_path_lenient(*h.root());
    // Only a root that is its own innermost library is remembered: one that
    // becomes a library later is looked at again.
    if (enclosing_library_root(c) != c) return Walk::Unsure;
    std::lock_guard<std::mutex> lock(r.mu);
    r.root = c;
    root = c;
  }
  const fs::path a = p.lexically_normal();
  fs::path rel = a.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") {
    rel = a.lexically_relative(h.root()->lexically_normal());
    if (rel.empty() || *rel.begin() == "..") return Walk::Unsure;
  }
  if (rel == ".") rel.clear();
  fs::path cur = root;
  std::string key;
  bool missing = false;
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    cur /= part;
    if (missing) continue;
    key += key.empty() ? part.string() : "/" + part.string();
    {
      std::lock_guard<std::mutex> lock(r.mu);
      if (r.real_folders.count(key)) continue;
    }
    std::optional<platform::EntryStat> st;
    try {
      st = platform::stat_no_follow(cur);
    } catch (...) {
      // Reported as unsure to the caller.
      return Walk::Unsure;
    }
    if (!st) {
      missing = true;  // the rest is yet to be made: nothing there to follow
      continue;
    }
    if (st->kind == platform::EntryKind::Link) return Walk::Unsure;
    if (st->kind != platform::EntryKind::Folder) {
      // Only the last component may be a file.
      if (fs::path(key) != rel.lexically_normal()) return Walk::Unsure;
      continue;
    }
    if (is_library_root(cur)) return Walk::Unsure;
    std::lock_guard<std::mutex> lock(r.mu);
    r.real_folders.insert(key);
  }
  if (out) *out = cur;
  if (exists_as_folder) {
    std::lock_guard<std::mutex> lock(r.mu);
    *exists_as_folder = !missing && (key.empty() || r.real_folders.count(key));
  }
  return Walk::Inside;
}

}  // namespace

std::optional<fs::path> library_folder_resolved(const LibraryWriteHandle& h, const fs::path& folder) {
  fs::path out;
  bool folder_exists = false;
  if (walk_inside(h, folder, &out, &folder_exists) != Walk::Inside || !folder_exists) return std::nullopt;
  return out;
}

void library_path_inside(const LibraryWriteHandle& h, const fs::path& p) {
  if (walk_inside(h, p, nullptr, nullptr) == Walk::Inside) return;
  fs::path c = canonical_path_lenient(p);
  auto x = enclosing_library_root(c);
  bool ok;
  if (!h.root()) {
    ok = !x;
  } else {
    fs::path q = canonical_path_lenient(*h.root());
    ok = starts_with_path(c, q) && (!x || *x == q);
  }
  if (!ok)
    throw Error(
        fmt::format("{} 不归这个写库句柄管（句柄是{}），没有写", c.string(),
                    h.root() ? fmt::format(" {} 的", h.root()->string()) : std::string("库外文件的")));
}

bool write_scope_allows(const LibraryWriteHandle& h, const fs::path& p) {
  try {
    library_path_inside(h, p);
    return true;
  } catch (const Error&) {
    return false;
  }
}

bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code e1, e2;
  fs::path ca = fs::canonical(a, e1), cb = fs::canonical(b, e2);
  if (!e1 && !e2) return ca == cb;
  auto strip = [](std::string s) {
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
  };
  return strip(a.string()) == strip(b.string());
}

}  // namespace varo::library
