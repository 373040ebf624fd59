/*
 * Reads comic archives through libarchive and takes title, writers and year from their
 * ComicInfo.xml. Both the reading and the listing function go through each_file, which opens the
 * archive, limits the number of entries and hands regular files to a callback in archive order.
 * Failures that spoil the whole archive leave as an Error through fail, while a single bad entry
 * only loses its bytes. The XML functions work on names and text alone, so a caller reads the
 * entry first and parses it afterwards.
 */
#include "core/convert/comic_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <pugixml.hpp>

#include "core/error/error.h"
#include "core/items/text_util.h"

namespace varo {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& why) { throw Error("读取漫画包失败: " + why); }

// Frees the handle on every way out, including an Error thrown from inside a callback. Pass it by
// reference: a copy would free the same handle a second time.
struct Reader {
  archive* a = archive_read_new();
  ~Reader() { archive_read_free(a); }
};

// libarchive may have no text for an error, and building a string from null is undefined, hence
// the fallback.
std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "压缩包已损坏";
}

// Opens the archive for every packing a comic comes in; the format is told by content.
void open(Reader& r, const fs::path& path) {
  if (!r.a) fail("内存不足");
  archive_read_support_format_zip(r.a);
  archive_read_support_format_rar(r.a);
  archive_read_support_format_rar5(r.a);
  archive_read_support_format_7zip(r.a);
  archive_read_support_format_tar(r.a);
  archive_read_support_filter_all(r.a);
  if (archive_read_open_filename(r.a, path.c_str(), 65536) != ARCHIVE_OK) fail(archive_text(r.a));
}

// The UTF-8 form is null when the stored name cannot be converted; the raw bytes come next, and an
// empty name last.
std::string entry_name(archive_entry* e) {
  if (const char* u = archive_entry_pathname_utf8(e)) return u;
  if (const char* p = archive_entry_pathname(e)) return p;
  return {};
}

// Walks the regular files of the archive; `visit` returns whether it read the entry's data.
template <class F>
void each_file(const fs::path& path, const ComicArchiveLimits& limits, F&& visit) {
  Reader r;
  open(r, path);
  std::uint64_t count = 0;
  while (true) {
    archive_entry* e = nullptr;
    const int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc == ARCHIVE_FATAL) fail(archive_text(r.a));
    // Counted before any filtering, so folders, links and headers that failed with ARCHIVE_RETRY
    // use up the limit too. This also bounds the loop when retries keep coming.
    if (++count > limits.max_entries) fail("条目超过 " + std::to_string(limits.max_entries) + " 个");
    if (rc == ARCHIVE_RETRY) continue;
    if (archive_entry_filetype(e) != AE_IFREG) continue;
    // Data the callback leaves unread is skipped by the next archive_read_next_header call.
    visit(r.a, e);
  }
}

}  // namespace

bool comic_archive_non_zip(const fs::path& archive) {
  const ComicPacking p = comic_archive_packing(archive);
  return p == ComicPacking::Rar || p == ComicPacking::SevenZip || p == ComicPacking::Tar;
}

std::vector<ComicArchiveEntry> comic_archive_read(const fs::path& archive,
                                                  const std::function<bool(std::string_view)>& wanted,
                                                  const ComicArchiveLimits& limits) {
  std::vector<ComicArchiveEntry> out;
  std::uint64_t total = 0;
  each_file(archive, limits, [&](struct archive* a, archive_entry* e) {
    std::string name = entry_name(e);
    // Unwanted entries are not unpacked here and add nothing to `total`.
    if (!wanted(name)) return;
    ComicArchiveEntry entry{std::move(name), std::nullopt};
    // A declared size over the cap is not unpacked; an undeclared or false one is caught while reading.
    if (!archive_entry_size_is_set(e) ||
        static_cast<std::uint64_t>(archive_entry_size(e)) <= limits.max_entry_bytes) {
      std::string bytes;
      char buf[65536];
      bool ok = true;
      while (true) {
        const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
          // After a fatal error the handle cannot be read further, so the whole archive fails.
          if (n == ARCHIVE_FATAL) fail(archive_text(a));
          ok = false;  // damaged or encrypted: this picture only
          break;
        }
        // Bytes of entries that are later dropped count as well, since they were unpacked all the
        // same.
        total += static_cast<std::uint64_t>(n);
        if (total > limits.max_total_bytes)
          fail("解压总量超过 " + std::to_string(limits.max_total_bytes >> 20) + "MB 上限");
        // Tested before appending, so `bytes` never grows past the one-entry cap.
        if (bytes.size() + static_cast<std::size_t>(n) > limits.max_entry_bytes) {
          ok = false;
          break;
        }
        bytes.append(buf, static_cast<std::size_t>(n));
      }
      if (ok) entry.bytes = std::move(bytes);
    }
    // A failed entry is still listed, by name and without bytes, so the caller can report it.
    out.push_back(std::move(entry));
  });
  return out;
}

std::vector<std::string> comic_archive_names(const fs::path& archive, const ComicArchiveLimits& limits) {
  std::vector<std::string> out;
  // Only max_entries matters here, as no data is read.
  each_file(archive, limits, [&](struct archive*, archive_entry* e) { out.push_back(entry_name(e)); });
  return out;
}

bool comic_info_name(std::string_view name) {
  const auto slash = name.rfind('/');
  return items::ascii_lower(slash == std::string_view::npos ? name : name.substr(slash + 1)) ==
         "comicinfo.xml";
}

std::optional<ComicInfo> comic_info_parse(std::string_view xml) {
  if (xml.size() > kComicInfoMaxBytes) return std::nullopt;
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto)) return std::nullopt;
  const pugi::xml_node root = doc.child("ComicInfo");
  if (!root) return std::nullopt;
  // A missing element yields an empty string, so absent and blank fields are treated alike.
  auto field = [&](const char* name) -> std::string {
    return std::string(items::trim_ws(root.child(name).text().as_string()));
  };
  ComicInfo info;
  if (std::string title = field("Title"); !title.empty()) {
    info.title = std::move(title);
  } else if (std::string series = field("Series"); !series.empty()) {
    const std::string number = field("Number");
    info.title = number.empty() ? series : series + " #" + number;
  }
  const std::string writers = field("Writer");
  std::size_t from = 0;
  // `from` equals the size after a trailing separator or for an empty field; that pass finds
  // nothing and ends the loop.
  while (from <= writers.size()) {
    // "，" and "、" are three bytes each, so they are looked for whole.
    const auto wide = std::min(writers.find("，", from), writers.find("、", from));
    const auto ascii = writers.find_first_of(",;", from);
    // npos is the largest value, so the minimum is the nearest separator that was found. In "A,
    // B、C" the cuts fall at 1 and 4, and the next starts are 2 and 7.
    const auto comma = std::min(wide, ascii);
    const std::string one(items::trim_ws(std::string_view(writers).substr(
        from, comma == std::string::npos ? std::string::npos : comma - from)));
    if (!one.empty()) info.writers.push_back(one);
    if (comma == std::string::npos) break;
    from = comma + (comma == ascii ? 1 : 3);
  }
  // Text that is no number reads as 0 and is dropped with the rest outside 1 to 9999.
  if (const int year = root.child("Year").text().as_int(0); year > 0 && year < 10000) info.year = year;
  if (!info.title && info.writers.empty() && !info.year) return std::nullopt;
  return info;
}

}  // namespace varo
