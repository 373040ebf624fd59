/*
 * Copies out the web page that was kept with a clipped note. The export first decides whether the
 * note is a web page at all, then picks one saved file, unpacks it if its name ends in .zst, and
 * writes the bytes in one go. Both "nothing to export" cases leave as OriginalPageSkip, so callers
 * can tell them from a varo::Error, which means a read, unpack or write went wrong.
 */
#include "core/export/original_page.h"

#include <zstd.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

#include "core/error/error.h"
#include "core/fs/safe_files.h"
#include "core/items/front_matter.h"
#include "core/landing/folders.h"
#include "libs/platform/files.h"

namespace varo::exporting {

namespace fs = std::filesystem;

namespace {

// A saved page never grows past this when unpacked; a bigger one is damaged
// or not a page.
constexpr std::uint64_t kMaxPage = 512ull << 20;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Error(std::strerror(errno)).wrap("读不出 " + p.string());
  std::string s((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) throw Error("读不出 " + p.string());
  return s;
}

// The note's own front matter is asked first, and item.json beside it only when that gives no
// match. An unreadable note throws, because that read is outside the try.
bool is_web_note(const fs::path& input) {
  auto doc = items::front_matter_read(read_all(input));
  auto source = items::front_matter_str(doc, "source");
  if (source && (*source == "url" || *source == "clip")) return true;
  std::error_code ec;
  fs::path record = input.parent_path() / "item.json";
  if (!fs::is_regular_file(record, ec)) return false;
  try {
    auto j = nlohmann::json::parse(read_all(record));
    return j.is_object() && j.value("type", std::string()) == "webpage";
  } catch (...) {
    // A missing or corrupt record is no web page.
    return false;
  }
}

bool page_name(const std::string& n) {
  return n.ends_with(".html.zst") || n.ends_with(".html") || n.ends_with(".htm");
}

// The newest saved page among the note's originals.
std::optional<fs::path> saved_page(const fs::path& input) {
  std::vector<fs::path> places;
  if (auto p = library::originals_place(input, "page.html.zst")) places.push_back(*p);
  fs::path beside = input.parent_path() / "source";
  if (places.empty() || places.front() != beside) places.push_back(beside);
  std::optional<fs::path> best;
  std::tuple<fs::file_time_type, std::string> best_key;
  for (const auto& place : places) {
    std::error_code ec;
    for (fs::directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec)) {
      std::string n = it->path().filename().string();
      if (n.starts_with(".") || !page_name(n)) continue;
      std::error_code ec2;
      if (!it->is_regular_file(ec2) || it->is_symlink(ec2)) continue;
      // The name breaks a tie in time: with equal times page.html.zst beats page.html, since the
      // longer string compares greater.
      auto key = std::make_tuple(it->last_write_time(ec2), n);
      if (!best || key > best_key) {
        best = it->path();
        best_key = key;
      }
    }
  }
  return best;
}

std::string unpack(const std::string& packed, const fs::path& from) {
  ZSTD_DStream* z = ZSTD_createDStream();
  if (!z) throw Error("内存不够").wrap("解不开 " + from.string());
  std::string out;
  ZSTD_inBuffer in{packed.data(), packed.size(), 0};
  std::string chunk(ZSTD_DStreamOutSize(), '\0');
  // Starts nonzero so that empty input, which skips the loop, is reported as incomplete. zstd
  // returns 0 only once a frame is fully decoded and flushed, so a cut-off file also ends nonzero.
  size_t ret = 1;
  while (in.pos < in.size) {
    ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
    ret = ZSTD_decompressStream(z, &o, &in);
    if (ZSTD_isError(ret)) {
      std::string why = ZSTD_getErrorName(ret);
      ZSTD_freeDStream(z);
      throw Error(why).wrap("解不开 " + from.string());
    }
    out.append(chunk.data(), o.pos);
    // Checked after each chunk, so a small file that unpacks hugely stops at most one chunk past
    // the limit.
    if (out.size() > kMaxPage) {
      ZSTD_freeDStream(z);
      throw Error("解开后超过 512 MB").wrap("解不开 " + from.string());
    }
  }
  ZSTD_freeDStream(z);
  if (ret != 0) throw Error("文件不完整").wrap("解不开 " + from.string());
  return out;
}

}  // namespace

// The base class is initialised before reason_, so the text is made before reason is moved from.
OriginalPageSkip::OriginalPageSkip(std::string reason)
    : std::runtime_error(original_skip_text(reason)), reason_(std::move(reason)) {}

std::string original_skip_text(const std::string& reason) {
  return reason == "not_web" ? "这一条不是网页，没有可导出的原件" : "这一条没有存原件";
}

ExportResult original_page_export(const fs::path& input, const fs::path& output) {
  if (!is_web_note(input)) throw OriginalPageSkip("not_web");
  auto page = saved_page(input);
  if (!page) throw OriginalPageSkip("no_snapshot");
  std::string bytes = read_all(*page);
  if (page->filename().string().ends_with(".zst")) bytes = unpack(bytes, *page);
  write_atomic(output, bytes);
  ExportResult r;
  r.output = output;
  r.size = bytes.size();
  return r;
}

}  // namespace varo::exporting
