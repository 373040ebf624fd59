/*
 * Unpacks ZIP entries under limits that hold whatever the archive declares about itself. open()
 * scans the end of the file and turns down a directory that claims or spans too much; only then
 * does libzip parse it and are the name maps built. find() turns a name into an index, read()
 * unpacks one entry and charges it to the budget of the archive, and read_part() uses both to
 * return a part, even one stored in numbered pieces. The object owns the libzip handle, so it can
 * be moved but not copied.
 */
#include "core/convert/bounded_zip.h"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "core/items/text_util.h"

namespace varo {

namespace {

constexpr std::uint64_t kTailScan = 65633;
constexpr std::uint64_t kDirectoryLimit = 67108864;

// Goes from the highest byte down, so the bytes 50 4b 05 06 give 0x06054b50. The caller must keep
// off + bytes within b.
std::uint64_t le(const std::string& b, std::size_t off, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[off + i]);
  return v;
}

}  // namespace

// Assignment can do the work because the member initialisers have already set zip_ to null, so
// there is no old handle to discard.
BoundedZip::BoundedZip(BoundedZip&& o) noexcept { *this = std::move(o); }
BoundedZip& BoundedZip::operator=(BoundedZip&& o) noexcept {
  if (this != &o) {
    if (zip_) zip_discard(zip_);
    zip_ = o.zip_;
    // Without this the destructor of the source would discard the handle that now belongs here.
    o.zip_ = nullptr;
    count_ = o.count_;
    exact_ = std::move(o.exact_);
    lower_ = std::move(o.lower_);
    names_ = std::move(o.names_);
    budget_ = o.budget_;
    used_ = o.used_;
  }
  return *this;
}
BoundedZip::~BoundedZip() {
  if (zip_) zip_discard(zip_);
}

std::variant<BoundedZip, std::string> BoundedZip::open(const std::filesystem::path& path,
                                                       std::uint64_t budget) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::generic_category().message(errno ? errno : ENOENT);
  const char* no_end = "找不到压缩包的目录尾";
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::string(no_end);
  const std::uint64_t len = std::min(size, kTailScan);
  std::string tail(len, '\0');
  in.seekg(std::streamoff(size - len));
  if (!in.read(tail.data(), std::streamsize(len))) return std::string(no_end);
  std::uint64_t entries = 0, directory = 0;
  bool found = false;
  std::vector<std::uint64_t> candidates;
  // Each offset is tested, because an archive comment may contain the same four bytes. The largest
  // figures over all matches are kept, so a chance match can only make the check stricter.
  for (std::size_t p = 0; p + 4 <= tail.size(); ++p) {
    const std::uint64_t sig = le(tail, p, 4);
    const std::uint64_t at = size - len + p;
    if (sig == 0x06054b50 && p + 22 <= tail.size()) {
      entries = std::max(entries, le(tail, p + 10, 2));
      directory = std::max(directory, le(tail, p + 12, 4));
      found = true;
      std::uint64_t offset = le(tail, p + 16, 4);
      // 0xFFFFFFFF means that the offset is in the ZIP64 record. Otherwise the distance from
      // directory start to end record is a second measure beside the declared size: a record at
      // 1000 with offset 400 spans 600, even if the size field says 10. An offset at or past the
      // record counts as 0, the widest span.
      if (offset != 0xFFFFFFFF) {
        if (offset >= at) offset = 0;
        directory = std::max(directory, at - offset);
      }
    } else if (sig == 0x06064b50) {
      candidates.push_back(at);
    } else if (sig == 0x07064b50 && p + 20 <= tail.size()) {
      // The locator names a position that may lie before the scanned tail, so it is only noted
      // here and read below.
      candidates.push_back(le(tail, p + 8, 8));
    }
  }
  if (!found) return std::string(no_end);
  for (std::uint64_t c : candidates) {
    std::string rec(56, '\0');
    // A short read at an earlier candidate leaves the stream in a failed state, in which the next
    // seek and read would fail too.
    in.clear();
    in.seekg(std::streamoff(c));
    if (!in.read(rec.data(), 56) || le(rec, 0, 4) != 0x06064b50) continue;
    entries = std::max(entries, le(rec, 32, 8));
    directory = std::max(directory, le(rec, 40, 8));
    std::uint64_t offset = le(rec, 48, 8);
    if (offset >= c) offset = 0;
    directory = std::max(directory, c - offset);
  }
  if (entries > kBoundedZipEntryLimit) return std::string("条目太多");
  if (directory > kDirectoryLimit) return std::string("目录太大");
  in.close();

  int err = 0;
  ::zip* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, err);
    std::string msg = zip_error_strerror(&e);
    zip_error_fini(&e);
    return msg;
  }
  BoundedZip out;
  out.zip_ = z;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  out.count_ = n < 0 ? 0 : std::uint64_t(n);
  // Counts again what libzip found, which need not match the end records. Returning here destroys
  // `out`, and that discards the handle.
  if (out.count_ > kBoundedZipEntryLimit) return "条目太多（" + std::to_string(out.count_) + " 个）";
  out.budget_ = budget;
  for (std::uint64_t i = 0; i < out.count_; ++i) {
    // The reader gives UTF-8 names, or code page 437 ones converted to UTF-8.
    const char* name = zip_get_name(z, i, ZIP_FL_ENC_GUESS);
    if (!name) continue;
    out.names_.emplace_back(i, name);
    // For a repeated name exact_ keeps the last index, whereas emplace keeps the first one in
    // lower_. With "A.txt" at 0 and "a.txt" at 1, a search for "A.TXT" gives 0.
    out.exact_[name] = i;
    out.lower_.emplace(items::ascii_lower(name), i);
  }
  return out;
}

std::vector<std::string> BoundedZip::names() const {
  std::vector<std::string> out;
  for (const auto& [i, n] : names_) out.push_back(n);
  return out;
}

std::optional<std::uint64_t> BoundedZip::find(std::string_view name) const {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (auto it = exact_.find(name); it != exact_.end()) return it->second;
  if (auto it = lower_.find(items::ascii_lower(name)); it != lower_.end()) return it->second;
  return std::nullopt;
}

// The buffer may already hold earlier pieces; they count towards the buffer limit but are not
// charged to the budget again. After an error it keeps what was read so far, so the caller must
// not use it.
std::optional<BoundedZipError> BoundedZip::read(std::uint64_t index, std::string& buffer) {
  zip_file_t* f = zip_fopen_index(zip_, index, 0);
  if (!f) return BoundedZipError{BoundedZipError::Kind::Other, 0, zip_strerror(zip_)};
  const std::uint64_t remaining = used_ > budget_ ? 0 : budget_ - used_;
  const std::uint64_t room =
      buffer.size() > kBoundedZipBufferLimit ? 0 : kBoundedZipBufferLimit - buffer.size();
  const std::uint64_t limit = std::min(remaining, room);
  const std::size_t before = buffer.size();
  char chunk[65536];
  while (buffer.size() - before <= limit) {
    // Asks for one byte more than allowed, which tells an entry that ends at the limit from a
    // longer one: with a limit of 10, ten bytes pass and an eleventh is the proof of excess.
    const std::uint64_t want = std::min<std::uint64_t>(sizeof chunk, limit + 1 - (buffer.size() - before));
    const zip_int64_t got = zip_fread(f, chunk, want);
    if (got < 0) {
      BoundedZipError e{BoundedZipError::Kind::Other, 0, zip_file_strerror(f)};
      zip_fclose(f);
      return e;
    }
    if (got == 0) break;
    buffer.append(chunk, std::size_t(got));
  }
  zip_fclose(f);
  const std::uint64_t grew = buffer.size() - before;
  if (grew > limit) {
    if (remaining < room) return BoundedZipError{BoundedZipError::Kind::TotalTooLarge, budget_, {}};
    return BoundedZipError{BoundedZipError::Kind::EntryTooLarge, kBoundedZipBufferLimit, {}};
  }
  used_ += grew;
  return std::nullopt;
}

std::variant<std::string, BoundedZipError> BoundedZip::read_part(std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (auto idx = find(name)) {
    std::string buf;
    if (auto e = read(*idx, buf)) return *e;
    return buf;
  }
  // Interleaved pieces: "name/[0].piece", "name/[1].piece", ..., "name/[n].last.piece".
  const std::string prefix = items::ascii_lower(name) + "/[";
  struct Piece {
    std::uint64_t number;
    bool last;
    std::uint64_t index;
  };
  std::vector<Piece> pieces;
  // The map is sorted, so the keys with this prefix stand together and the loop can end at the
  // first one without it.
  for (auto it = lower_.lower_bound(prefix); it != lower_.end() && it->first.starts_with(prefix); ++it) {
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    const auto close = rest.find(']');
    // Nineteen digits always fit in 64 bits; longer numbers are passed over.
    if (close == std::string_view::npos || close == 0 || close > 19) continue;
    const std::string_view digits = rest.substr(0, close);
    if (!items::is_ascii_digits(digits)) continue;
    const std::string_view tail = rest.substr(close + 1);
    if (tail != ".piece" && tail != ".last.piece") continue;
    std::uint64_t n = 0;
    bool overflow = false;
    for (char c : digits) {
      if (n > (UINT64_MAX - 9) / 10) overflow = true;
      n = n * 10 + std::uint64_t(c - '0');
    }
    if (overflow) continue;
    pieces.push_back({n, tail == ".last.piece", it->second});
  }
  // Map order is text order, which puts "[10]" before "[2]"; the pieces must be joined by number.
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    if (a.number != b.number) return a.number < b.number;
    if (a.last != b.last) return !a.last;
    return a.index < b.index;
  });
  // The numbers must run from 0 without a gap or repeat, and only the final piece may be marked
  // last. So 0, 1, 2.last is complete, while 0, 2.last is reported as not found.
  const bool complete =
      !pieces.empty() && pieces.back().last &&
      std::count_if(pieces.begin(), pieces.end(), [](const Piece& p) { return p.last; }) == 1 && [&] {
        for (std::size_t i = 0; i < pieces.size(); ++i)
          if (pieces[i].number != i) return false;
        return true;
      }();
  if (!complete) return BoundedZipError{BoundedZipError::Kind::NotFound, 0, {}};
  std::string buf;
  // All pieces go into one buffer, so the buffer limit applies to the joined part.
  for (const auto& p : pieces)
    if (auto e = read(p.index, buf)) return *e;
  return buf;
}

}  // namespace varo
