/*
 * Walks a folder tree with several threads and turns the files it finds into entries with a kind
 * group, a size and a readable verdict. Workers share one queue of folders: each takes a folder,
 * classifies its files, queues its subfolders and ends once no folder is queued or being listed.
 * Classification goes from cheap to costly: first the kind and the filters, then the size, and
 * last a header check or a deeper read. After the workers are joined, the results are sorted by
 * size.
 */
#include "core/fs/folder_scan.h"

// The current (non-deprecated) qpdf pointer API.
#define POINTERHOLDER_TRANSITION 4
#include <zip.h>
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/assets/image_webp.h"
#include "core/error/error.h"
#include "core/input/input_kind.h"

namespace varo {

namespace fs = std::filesystem;
using K = InputKindCode;

namespace {

// A file shorter than the range gives fewer bytes, and one that cannot be opened gives an empty
// string, so the callers' signature tests simply fail instead of needing an error path.
std::string read_range(const fs::path& p, std::uint64_t offset, size_t n) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(offset));
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  return s;
}

bool zip_based(K k) {
  switch (k) {
    case K::Docx:
    case K::Xlsx:
    case K::Xlsb:
    case K::Pptx:
    case K::Odt:
    case K::Ods:
    case K::Odp:
    case K::Epub:
    case K::Cbz:
    case K::Xps:
    case K::Ofd:
    case K::Pages:
    case K::Numbers:
    case K::Keynote:
      return true;
    default:
      return false;
  }
}

bool legacy_office(K k) { return k == K::Doc || k == K::Xls || k == K::Ppt || k == K::Msg; }

// The two TIFF marks contain a zero byte, so their length is passed explicitly; as plain literals
// they would end early.
bool image_signature(std::string_view h) {
  auto starts = [&](std::string_view p) { return h.substr(0, p.size()) == p; };
  return starts("\x89PNG\r\n\x1a\n") || starts("\xFF\xD8\xFF") || starts("GIF87a") || starts("GIF89a") ||
         starts("BM") || starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)) ||
         starts("RIFF");
}

// The walk asks this about folders only, so a file such as .hidden.md is still listed. Case is
// ignored: NODE_MODULES matches node_modules.
bool never_walked(const std::string& name) {
  static const char* names[] = {"node_modules", ".git",         ".Trash",
                                "Caches",       "Containers",   "Library",
                                "AppData",      "$RECYCLE.BIN", "System Volume Information"};
  if (name.empty() || name[0] == '.') return true;
  for (const char* n : names) {
    if (std::strlen(n) != name.size()) continue;
    bool same = true;
    for (size_t i = 0; same && i < name.size(); ++i)
      same =
          std::tolower(static_cast<unsigned char>(name[i])) == std::tolower(static_cast<unsigned char>(n[i]));
    if (same) return true;
  }
  return false;
}

std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Extensions a folder scan leaves out although they convert when named
// directly (data files, drawings).
bool skipped_in_scan(const fs::path& p) {
  // extension() keeps the dot, so lengths 0 and 1 mean no extension; .XML becomes xml before the
  // table lookup.
  std::string ext = p.extension().string();
  if (ext.size() < 2) return false;
  ext = lower_ascii(ext.substr(1));
  for (const auto& row : supported_formats()) {
    if (!row.skip_in_folder_scan) continue;
    for (const auto& group : row.groups)
      for (const char* e : group)
        if (ext == e) return true;
  }
  return false;
}

constexpr std::uint64_t kDeepCheckFileLimit = 536870912;  // 512 MiB
constexpr std::uint64_t kZipReadBudget = 2147483648ull;   // 2 GiB

// Every entry of the archive decompresses to its end, up to the budget.
bool zip_reads_through(const fs::path& path) {
  int err = 0;
  zip_t* z = zip_open(path.string().c_str(), ZIP_RDONLY, &err);
  if (!z) return false;
  bool ok = true;
  std::uint64_t left = kZipReadBudget;
  std::vector<char> buf(1 << 16);
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; ok && i < n && left > 0; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!name) {
      ok = false;
      break;
    }
    std::string_view nm(name);
    if (!nm.empty() && (nm.back() == '/' || nm.back() == '\\')) continue;
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (!f) {
      ok = false;
      break;
    }
    for (;;) {
      // One byte past the budget is enough to know it ran out.
      const std::uint64_t want = std::min<std::uint64_t>(buf.size(), left + 1);
      zip_int64_t got = zip_fread(f, buf.data(), want);
      if (got < 0) {
        ok = false;
        break;
      }
      if (got == 0) break;
      // Running out of budget ends both loops with ok unchanged, so a huge archive passes on what
      // was read so far. With left at 100, at most 101 bytes are asked for; 100 or 101 received
      // sets left to 0, and anything less is subtracted without wrapping.
      if (static_cast<std::uint64_t>(got) >= left) {
        left = 0;
        break;
      }
      left -= static_cast<std::uint64_t>(got);
    }
    zip_fclose(f);
  }
  zip_discard(z);
  return ok;
}

bool kind_readable_deep(const fs::path& path, K k) {
  std::error_code ec;
  if (zip_based(k)) {
    if (fs::is_directory(path, ec)) return true;
    return zip_reads_through(path);
  }
  if (k == K::Msg) return read_range(path, 0, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (k == K::Image) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto dims = image_dimensions(bytes);
    if (!dims || dims->first == 0 || dims->second == 0) return false;
    // Pictures too large to decode safely keep the verdict of their header.
    if (static_cast<std::uint64_t>(dims->first) * dims->second > 100000000ull) return true;
    return image_decode(bytes).has_value();
  }
  if (k == K::Pdf) {
    try {
      QPDF q;
      q.setSuppressWarnings(true);
      // qpdf throws on input it cannot parse; the catch below turns that into an unreadable
      // verdict. A document that opens but has no pages also fails.
      q.processFile(path.string().c_str());
      return q.getRoot().isDictionary() && q.getAllPages().size() > 0;
    } catch (const std::exception&) {
      return false;
    }
  }
  (void)fs::symlink_status(path, ec);
  return !ec;
}

// queue_mutex guards folders and pending, result_mutex guards results. No worker holds both at
// once, so the two cannot deadlock each other.
struct ScanState {
  std::mutex queue_mutex;
  std::condition_variable wake;
  std::vector<std::pair<fs::path, std::uint64_t>> folders;
  // Folders queued or still being listed. It starts at 1 for the root, which folder_scan queues
  // before any worker runs.
  std::uint64_t pending = 1;
  std::mutex result_mutex;
  std::vector<ScanEntry> results;
  std::atomic<std::uint64_t> unlistable{0};
  const ScanOptions* options = nullptr;
};

void scan_worker(ScanState& s) {
  const ScanOptions& o = *s.options;
  for (;;) {
    std::pair<fs::path, std::uint64_t> job;
    {
      std::unique_lock lock(s.queue_mutex);
      // An empty queue alone does not mean the end, as another worker may be about to add
      // subfolders; only pending at 0 does. The loop also rechecks after a spurious wake-up.
      while (s.folders.empty()) {
        if (s.pending == 0) return;
        s.wake.wait(lock);
      }
      job = std::move(s.folders.back());
      s.folders.pop_back();
    }
    const auto& [dir, level] = job;
    // A folder deeper than the limit is still taken and counted off at the end, it is just not
    // opened. With max_depth 0 the root's files are listed and its subfolders, at level 1, are
    // dropped here.
    if (!o.max_depth || level <= *o.max_depth) {
      std::error_code ec;
      fs::directory_iterator it(dir, ec), end;
      if (ec) {
        ++s.unlistable;
      } else {
        // Gathered without a lock and handed over once per folder, so workers do not contend for
        // every file.
        std::vector<ScanEntry> found;
        std::vector<std::pair<fs::path, std::uint64_t>> subfolders;
        for (; it != end; it.increment(ec)) {
          if (ec) break;
          const fs::path p = it->path();
          std::error_code e;
          const fs::file_status st = it->symlink_status(e);
          if (e) continue;
          std::optional<ScanEntry> entry;
          if (fs::is_symlink(st)) {
            if (o.follow_file_links && fs::is_regular_file(fs::status(p, e)) && !e)
              entry = classify_file(p, o);
          } else if (fs::is_regular_file(st)) {
            entry = classify_file(p, o);
          } else if (fs::is_directory(st)) {
            // Packages are tested first, so Project.pages becomes one entry and its inner files
            // are not queued.
            if (is_package_ext(p))
              entry = classify_file(p, o);
            else if (!never_walked(p.filename().string()))
              subfolders.emplace_back(p, level + 1);
          }
          if (entry) found.push_back(std::move(*entry));
        }
        if (!found.empty()) {
          std::lock_guard lock(s.result_mutex);
          for (auto& f : found) s.results.push_back(std::move(f));
        }
        if (!subfolders.empty()) {
          std::lock_guard lock(s.queue_mutex);
          // Must happen before this folder's own decrement: a root with two subfolders takes
          // pending from 1 to 3 and then to 2. The other order would show 0 with work left, and
          // idle workers would quit.
          s.pending += subfolders.size();
          for (auto& f : subfolders) s.folders.push_back(std::move(f));
          s.wake.notify_all();
        }
      }
    }
    std::lock_guard lock(s.queue_mutex);
    --s.pending;
    // At 0 every sleeping worker has to wake and return, otherwise the joins in folder_scan would
    // wait forever.
    if (s.pending == 0 || !s.folders.empty()) s.wake.notify_all();
  }
}

}  // namespace

const char* scan_kind_name(int kind) {
  static const char* names[] = {"keynote", "pdf",      "image", "audio", "office",
                                "ebook",   "markdown", "web",   "other"};
  return kind >= 0 && kind <= 8 ? names[kind] : "other";
}

bool is_valid_image(std::string_view bytes) {
  if (!image_signature(bytes.substr(0, 16))) return false;
  auto dims = image_dimensions(bytes);
  return dims && dims->first > 0 && dims->second > 0;
}

bool scan_header_check(const fs::path& path, int kind_code) {
  K k = static_cast<K>(kind_code);
  std::error_code ec;
  if (fs::is_directory(path, ec)) return true;  // a package folder
  auto size = fs::file_size(path, ec);
  if (ec) return false;
  std::string head = read_range(path, 0, 16);
  if (k == K::Pdf) return head.rfind("%PDF-", 0) == 0;
  if (k == K::Image) return image_signature(head);
  if (legacy_office(k)) return head.rfind("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 0) == 0;
  if (zip_based(k)) {
    if (size <= 3) return false;
    const std::uint64_t window = 65558;
    // The record that closes a ZIP lies near the end of the file, so only a tail is searched: a
    // file of 1,000,000 bytes is read from offset 934442, one of 500 bytes from 0.
    std::uint64_t from = size > window ? size - window : 0;
    std::string tail = read_range(path, from, static_cast<size_t>(size - from));
    return tail.find(std::string_view("PK\x05\x06", 4)) != std::string::npos;
  }
  return true;
}

std::uint64_t path_total_size(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    auto n = fs::file_size(path, ec);
    return ec ? 0 : n;
  }
  std::uint64_t total = 0;
  std::vector<fs::path> stack{path};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    fs::directory_iterator it(dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code e;
      auto st = it->symlink_status(e);
      if (e || fs::is_symlink(st)) continue;
      if (fs::is_directory(st)) {
        stack.push_back(it->path());
      } else if (fs::is_regular_file(st)) {
        auto n = it->file_size(e);
        // Saturates instead of wrapping, so an enormous sum cannot appear small and fall below
        // min_size.
        if (!e) total = n > UINT64_MAX - total ? UINT64_MAX : total + n;
      }
    }
  }
  return total;
}

std::optional<ScanEntry> classify_file(const fs::path& path, const ScanOptions& o) {
  const InputKind kind = detect_input_kind(path.string());
  if (kind.code == K::Unknown) {
    if (o.include_unknown && !o.groups) return ScanEntry{path, path_total_size(path), false, 8};
    return std::nullopt;
  }
  if (skipped_in_scan(path)) return std::nullopt;
  const int group = kind_group(kind);
  if (o.groups && std::find(o.groups->begin(), o.groups->end(), group) == o.groups->end())
    return std::nullopt;
  const std::uint64_t size = path_total_size(path);
  if (size < o.min_size) return std::nullopt;
  bool readable;
  std::error_code ec;
  const bool regular = fs::is_regular_file(path, ec);
  std::uint64_t length = regular ? fs::file_size(path, ec) : 0;
  if (ec) length = 0;
  // The limit applies to regular files only: a package folder goes to the deep check, and a file
  // over 512 MiB falls back to its header.
  if (!o.deep_check || (regular && length > kDeepCheckFileLimit))
    readable = scan_header_check(path, static_cast<int>(kind.code));
  else
    readable = kind_readable_deep(path, kind.code);
  return ScanEntry{path, size, readable, group};
}

FolderScan folder_scan(const fs::path& root, const ScanOptions& o) {
  ScanState s;
  s.options = &o;
  s.folders.emplace_back(root, 0);
  unsigned lanes = std::thread::hardware_concurrency();
  if (lanes == 0) lanes = 4;
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread is a lane too.
  for (unsigned t = 1; t < lanes; ++t) threads.emplace_back([&s] { scan_worker(s); });
  scan_worker(s);
  for (auto& t : threads) t.join();
  FolderScan out;
  out.entries = std::move(s.results);
  out.unlistable = s.unlistable.load();
  // Entries of equal size keep the order in which the workers delivered them, which may differ
  // between runs.
  std::stable_sort(out.entries.begin(), out.entries.end(),
                   [](const ScanEntry& a, const ScanEntry& b) { return a.size > b.size; });
  return out;
}

std::vector<ScanEntry> scan_folder(const fs::path& root, const ScanOptions& o) {
  std::error_code ec;
  // folder_scan would merely count an unlistable root and return no entries, so the root is opened
  // once up front to get an error to throw.
  fs::directory_iterator probe(root, ec);
  if (ec) throw Error("无法读取目录 " + root.string() + ": " + ec.message());
  return folder_scan(root, o).entries;
}

}  // namespace varo
