/*
 * Builds the identity string of an input from its recognition page count and a fingerprint. A
 * picture is measured again on every call, from its header through the strip plan. A comic archive
 * goes through a process-wide list guarded by one mutex, which answers while path, size and
 * modification time still match. The archive count throws on failure, whereas the identity turns a
 * varo Error into none.
 */
#include "core/convert/image_quote.h"

#include <fmt/format.h>

#include <fstream>
#include <mutex>
#include <variant>
#include <vector>

#include "core/cloud/quotes.h"
#include "core/convert/cbz.h"
#include "core/error/error.h"
#include "core/error/kinds.h"

namespace varo {

namespace fs = std::filesystem;

namespace {

struct CountEntry {
  fs::path path;
  std::uint64_t size = 0;
  std::optional<fs::file_time_type> mtime;
  ComicCount count;
};

std::mutex g_counts_mu;
std::vector<CountEntry> g_counts;

// The picture's header: a JPEG's frame header may follow large metadata, so the read grows until
// the size is found or the file ends.
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size(const fs::path& picture) {
  std::ifstream f(picture, std::ios::binary);
  if (!f) return std::nullopt;
  std::string head;
  // Reads up to 64 KiB, then 256 KiB, then 1 MiB in total; the bytes already held stay and only
  // the difference is read.
  for (std::size_t want = 65536;; want *= 4) {
    const std::size_t had = head.size();
    head.resize(want);
    f.read(head.data() + had, std::streamsize(want - had));
    head.resize(had + std::size_t(f.gcount()));
    if (auto dims = image_dimensions(head)) return dims;
    // A short read sets the stream's fail state. It is tested after the parse, so a file smaller
    // than the first step still gets its chance.
    if (!f) return std::nullopt;
  }
}

}  // namespace

std::optional<std::uint64_t> image_quote_pages(const fs::path& picture) {
  const auto dims = header_size(picture);
  if (!dims) return std::nullopt;
  const StripPlan plan = image_strip_plan(dims->first, dims->second);
  if (const auto* n = std::get_if<std::uint64_t>(&plan)) return *n;
  return std::nullopt;
}

ComicCount cbz_image_count_cached(const fs::path& archive) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(archive, ec);
  if (ec) throw Error(fmt::format("读取 CBZ 失败: {}", ec.message()));
  // Stays none when the time cannot be read; two such lookups compare equal, so the size alone
  // then decides.
  std::optional<fs::file_time_type> mtime;
  if (auto t = fs::last_write_time(archive, ec); !ec) mtime = t;
  {
    std::lock_guard lk(g_counts_mu);
    for (const auto& e : g_counts)
      if (e.path == archive && e.size == size && e.mtime == mtime) return e.count;
  }
  // Read outside the lock: two threads that miss at once both read, and the later one is kept.
  const CbzPlan plan = cbz_scan(archive);
  ComicCount count;
  for (const auto& p : plan.pages) count.pages += p.strips;
  count.fingerprint = plan.fingerprint;
  std::lock_guard lk(g_counts_mu);
  // Drops the path's stale entry, or one another thread has just added, so the list holds one
  // entry per path.
  std::erase_if(g_counts, [&](const CountEntry& e) { return e.path == archive; });
  g_counts.push_back({archive, size, mtime, count});
  return count;
}

std::optional<std::string> image_quote_identity(const fs::path& input, bool comic) {
  if (comic) {
    try {
      const ComicCount c = cbz_image_count_cached(input);
      return fmt::format("v1:{}:{:016x}", c.pages, c.fingerprint);
    } catch (const Error&) {
      return std::nullopt;
    }
  }
  const auto pages = image_quote_pages(input);
  const auto fingerprint = input_fingerprint(input);
  if (!pages || !fingerprint) return std::nullopt;
  return fmt::format("v1:{}:{}", *pages, *fingerprint);
}

void quote_changed_throw() { throw Error::of(QuoteChanged{}); }

}  // namespace varo
