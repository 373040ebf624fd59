#include "core/fs/folder_scan.h"

// The current (non-deprecated) qpdf pointer API.
#define POINTERHOLDER_TRANSITION 4
#include <zip.h>
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "core/assets/image_webp.h"
#include "core/error/error.h"
#include "core/input/input_kind.h"

namespace varo {

namespace fs = std::filesystem;
using K = InputKindCode;

namespace {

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

bool image_signature(std::string_view h) {
  auto starts = [&](std::string_view p) { return h.substr(0, p.size()) == p; };
  return starts("\x89PNG\r\n\x1a\n") || starts("\xFF\xD8\xFF") || starts("GIF87a") || starts("GIF89a") ||
         starts("BM") || starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)) ||
         starts("RIFF");
}

bool skipped_folder(const std::string& name) {
  static const std::set<std::string> names = {"node_modules", ".git",         ".Trash",
                                              "Caches",       "Containers",   "Library",
                                              "AppData",      "$RECYCLE.BIN", "System Volume Information"};
  return name.empty() || name[0] == '.' || names.count(name) != 0;
}

std::uint64_t folder_bytes(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_regular_file(e)) total += it->file_size(e);
  }
  return total;
}

int group_of(const fs::path& p, K* code) {
  InputKind k = detect_input_kind(p.string());
  *code = k.code;
  if (k.code == K::Unknown) return 8;
  return kind_group(k);
}

struct Candidate {
  fs::path path;
  std::uint64_t size;
  int kind;
  K code;
  bool package;
};

void walk(const fs::path& dir, std::uint64_t level, const ScanOptions& o, std::vector<Candidate>& out,
          bool root) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  if (ec) {
    if (root) throw Error("无法读取目录 " + dir.string() + ": " + ec.message());
    return;
  }
  std::vector<fs::path> subdirs;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    std::error_code e;
    bool is_dir = it->is_directory(e);
    bool package = is_dir && is_package_ext(p);
    if (is_dir && !package) {
      if (!skipped_folder(p.filename().string())) subdirs.push_back(p);
      continue;
    }
    if (!package && !it->is_regular_file(e)) continue;
    K code;
    int kind = group_of(p, &code);
    if (o.kinds && std::find(o.kinds->begin(), o.kinds->end(), kind) == o.kinds->end()) continue;
    std::uint64_t size = package ? folder_bytes(p) : it->file_size(e);
    if (e) continue;
    if (size < o.min_size) continue;
    out.push_back({p, size, kind, code, package});
  }
  if (o.depth && level >= *o.depth) return;
  std::sort(subdirs.begin(), subdirs.end());
  for (const auto& d : subdirs) walk(d, level + 1, o, out, false);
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
    std::uint64_t from = size > window ? size - window : 0;
    std::string tail = read_range(path, from, static_cast<size_t>(size - from));
    return tail.find(std::string_view("PK\x05\x06", 4)) != std::string::npos;
  }
  return true;
}

bool scan_deep_check(const fs::path& path, int kind_code) {
  if (!scan_header_check(path, kind_code)) return false;
  K k = static_cast<K>(kind_code);
  std::error_code ec;
  if (fs::is_directory(path, ec)) return true;
  if (k == K::Pdf) {
    try {
      QPDF q;
      q.setSuppressWarnings(true);
      q.processFile(path.string().c_str());
      return q.getRoot().isDictionary() && q.getAllPages().size() > 0;
    } catch (const std::exception&) {
      return false;
    }
  }
  if (k == K::Image) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto dims = image_dimensions(bytes);
    if (!dims || dims->first == 0 || dims->second == 0) return false;
    // Pictures too large to decode safely keep the verdict of their header.
    if (static_cast<std::uint64_t>(dims->first) * dims->second > kMaxDecodePixels) return true;
    return image_decode(bytes).has_value();
  }
  if (zip_based(k)) {
    int err = 0;
    zip_t* z = zip_open(path.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) return false;
    bool ok = zip_get_num_entries(z, 0) > 0;
    zip_discard(z);
    return ok;
  }
  return true;
}

std::vector<ScanEntry> scan_folder(const fs::path& root, const ScanOptions& o) {
  std::vector<Candidate> found;
  walk(root, 0, o, found, true);
  std::vector<ScanEntry> entries(found.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next++) < found.size();) {
      const auto& c = found[i];
      bool valid = o.strict ? scan_deep_check(c.path, static_cast<int>(c.code))
                            : scan_header_check(c.path, static_cast<int>(c.code));
      entries[i] = {c.path, c.size, valid, c.kind};
    }
  };
  unsigned lanes = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 4);
  lanes = static_cast<unsigned>(std::min<size_t>(lanes, std::max<size_t>(found.size(), 1)));
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < lanes; ++t) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ScanEntry& a, const ScanEntry& b) { return a.size > b.size; });
  return entries;
}

}  // namespace varo
