/*
 * Plans how a ZIP of page images is cut into strips, and later does the cutting. cbz_scan() sorts
 * the pages, reads the head of each, or the whole page if need be, to learn its size, and records
 * strip counts and a fingerprint. cbz_page_recheck() then reads a page again if its directory
 * entry still matches the plan, and cbz_split_page() decodes it, turns it upright and cuts it;
 * both throw QuoteChanged when the plan no longer fits. Scan and split must agree on size,
 * orientation and strip rules, so a change to one side has to be made on the other. Reads through
 * one CbzArchive share a single budget of unpacked bytes.
 */
#include "core/convert/cbz.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/convert/long_image.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "libs/textkit/utf8.h"

namespace varo {

namespace {

// This and the next three readers work byte by byte, so neither alignment nor the byte order of
// the host matters. The caller must keep the bytes within b.
std::uint16_t be16(std::string_view b, std::size_t o) {
  return std::uint16_t(static_cast<unsigned char>(b[o]) << 8 | static_cast<unsigned char>(b[o + 1]));
}
std::uint32_t be32(std::string_view b, std::size_t o) {
  return std::uint32_t(be16(b, o)) << 16 | be16(b, o + 2);
}
std::uint16_t le16(std::string_view b, std::size_t o) {
  return std::uint16_t(static_cast<unsigned char>(b[o]) | static_cast<unsigned char>(b[o + 1]) << 8);
}
std::uint32_t le32(std::string_view b, std::size_t o) {
  return std::uint32_t(le16(b, o)) | std::uint32_t(le16(b, o + 2)) << 16;
}

// The orientation tag of a TIFF structure (the body of an EXIF block).
std::optional<std::uint16_t> tiff_orientation(std::string_view t) {
  if (t.size() < 8) return std::nullopt;
  const bool le = t.substr(0, 2) == "II";
  if (!le && t.substr(0, 2) != "MM") return std::nullopt;
  auto u16 = [&](std::size_t o) { return le ? le16(t, o) : be16(t, o); };
  auto u32 = [&](std::size_t o) { return le ? le32(t, o) : be32(t, o); };
  const std::uint32_t ifd = u32(4);
  // The offset comes from the file. Comparing it with the size first keeps the subtraction from
  // wrapping when it points past the end.
  if (ifd > t.size() || t.size() - ifd < 2) return std::nullopt;
  const std::uint16_t count = u16(ifd);
  for (std::size_t i = 0; i < count; ++i) {
    // Entries of 12 bytes follow the two-byte count: with the directory at 8, entry 0 is at 10 and
    // entry 1 at 22. A count larger than the data ends the loop early.
    const std::size_t e = ifd + 2 + 12 * i;
    if (e + 12 > t.size()) break;
    if (u16(e) == 0x0112) {
      // The value field starts 8 bytes into the entry, and a 16-bit value fills its first two
      // bytes in either byte order.
      const std::uint16_t v = u16(e + 8);
      if (v >= 1 && v <= 8) return v;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Only the last path component is searched for a dot, so "a.b/page" has no extension. The cast to
// unsigned char is needed because tolower is undefined for negative values.
std::string lower_ext(std::string_view name) {
  const auto slash = name.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(file.substr(dot + 1));
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Both the scan and the split ask this before they apply an orientation. If they differed, the
// planned and the actual sides could be swapped and the strip counts would no longer match.
bool orientable(std::string_view name) {
  const std::string ext = lower_ext(name);
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp";
}

// Orientations 5 to 8 include a quarter turn, so width and height trade places.
bool swaps_sides(std::optional<std::uint16_t> o) { return o && *o >= 5; }

// Lower case of a code point (Unicode case mapping).
char32_t lower(char32_t c) { return char32_t(u_tolower(UChar32(c))); }

std::pair<char32_t, std::size_t> next_char(std::string_view s, std::size_t i) {
  const textkit::Utf8Char c = textkit::utf8_char_or_byte(s, i);
  return {c.cp, c.len};
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The pixels turned upright as the EXIF orientation says.
RasterImage oriented(RasterImage img, std::uint16_t o) {
  if (o <= 1 || o > 8) return img;
  const std::size_t ch = img.alpha ? 4 : 3;
  const std::uint32_t w = img.width, h = img.height;
  const bool swap = o >= 5;
  RasterImage out;
  out.alpha = img.alpha;
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.pixels.resize(img.pixels.size());
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // Works from the target back to the source, so each output pixel is written once.
      // Orientation 6 on a picture 3 wide and 2 high gives one 2 wide and 3 high, whose pixel (0,
      // 0) comes from source (0, 1), the bottom left corner.
      std::uint32_t sx = 0, sy = 0;
      switch (o) {
        case 2:
          sx = w - 1 - x, sy = y;
          break;
        case 3:
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case 4:
          sx = x, sy = h - 1 - y;
          break;
        case 5:
          sx = y, sy = x;
          break;
        case 6:
          sx = y, sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y, sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y, sy = x;
          break;
        default:
          break;
      }
      std::memcpy(&out.pixels[(std::size_t(y) * out.width + x) * ch],
                  &img.pixels[(std::size_t(sy) * w + sx) * ch], ch);
    }
  return out;
}

// Errors of the bounded reader.
enum class ReadFault { Missing, Budget, EntryLimit, Other };

std::string read_fault_message(ReadFault f) {
  switch (f) {
    case ReadFault::Missing:
      return "CBZ 包里少了一张图，可能已经损坏";
    case ReadFault::Budget:
      return fmt::format("CBZ 包解压后超过 {}MB，不转。", kCbzArchiveBudget >> 20);
    case ReadFault::EntryLimit:
      return fmt::format("CBZ 包里有一张图超过 {}MB，不转。", kCbzMaxPageBytes >> 20);
    case ReadFault::Other:
      break;
  }
  return "CBZ 包有一部分无法读取，可能已经损坏";
}

}  // namespace

// Holds the libzip handle and the unpacked bytes this archive may still deliver; a newly opened
// archive starts with the full budget.
struct CbzArchive::Impl {
  zip_t* zip = nullptr;
  std::uint64_t remaining = kCbzArchiveBudget;
  ~Impl() {
    if (zip) zip_discard(zip);
  }
  // A size or checksum that the archive does not give stays 0. These values go into the plan and
  // are compared again by cbz_page_recheck().
  struct Dir {
    bool found = false;
    std::uint32_t crc32 = 0;
    std::uint64_t size = 0;
    zip_uint64_t index = 0;
  };
  Dir lookup(const std::string& name) const {
    Dir d;
    // The scan collects raw names, so the lookup must be raw too; a name converted to another
    // encoding might not be found.
    const zip_int64_t i = zip_name_locate(zip, name.c_str(), ZIP_FL_ENC_RAW);
    zip_stat_t st;
    zip_stat_init(&st);
    if (i < 0 || zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0) return d;
    d.found = true;
    d.index = zip_uint64_t(i);
    if (st.valid & ZIP_STAT_CRC) d.crc32 = st.crc;
    if (st.valid & ZIP_STAT_SIZE) d.size = st.size;
    return d;
  }
  // At most `limit` bytes of the entry, charged to the budget; a fault, or the bytes.
  std::variant<std::string, ReadFault> read(const std::string& name, std::uint64_t limit, bool whole) {
    const Dir d = lookup(name);
    if (!d.found) return ReadFault::Missing;
    zip_file_t* f = zip_fopen_index(zip, d.index, 0);
    if (!f) return ReadFault::Other;
    std::string out;
    char buf[65536];
    bool fault = false;
    while (out.size() < limit) {
      const zip_int64_t got = zip_fread(f, buf, std::min<std::uint64_t>(sizeof buf, limit - out.size()));
      if (got < 0) {
        fault = true;
        break;
      }
      if (got == 0) break;
      out.append(buf, std::size_t(got));
    }
    // A whole read that fills its limit may hide more bytes: one more tells.
    bool longer = false;
    if (!fault && whole && out.size() >= limit) longer = zip_fread(f, buf, 1) > 0;
    zip_fclose(f);
    // The budget is charged before the other faults are reported, so a page that turns out damaged
    // or too long still uses up what it unpacked. Running over the budget takes precedence over
    // both.
    if (out.size() > remaining) return ReadFault::Budget;
    remaining -= out.size();
    if (fault) return ReadFault::Other;
    if (longer) return ReadFault::EntryLimit;
    return out;
  }
};

CbzArchive::CbzArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CbzArchive::~CbzArchive() = default;
CbzArchive::CbzArchive(CbzArchive&&) noexcept = default;

StripLimit decoded_size_limit(std::uint64_t decoded_bytes) {
  return {
      StripLimit::Kind::DecodedTooLarge,
      fmt::format(
          "图片解码字节数超限（{}MB，最大 {}MB）。高 bit-depth 或 float 像素的图片，请先转换为 8-bit PNG/JPG",
          decoded_bytes / 1000000, kImageMaxDecodedBytes / 1000000)};
}

StripPlan image_strip_plan(std::uint64_t width, std::uint64_t height) {
  // Height is tested first, so a picture over both limits is reported as too tall.
  if (height > kImageMaxHeight)
    return StripLimit{StripLimit::Kind::TooTall,
                      fmt::format("图片高度超限（{}px，最大 {}px）", height, kImageMaxHeight)};
  if (width * height > kImageMaxPixels)
    return StripLimit{
        StripLimit::Kind::TooManyPixels,
        fmt::format("图片像素数超限（{}M，最大 {}M）", width * height / 1000000, kImageMaxPixels / 1000000)};
  // Rounds up to one strip per 1100 rows: a height of 1100 gives 1, 1101 gives 2.
  std::uint64_t strips = (height + 1099) / 1100;
  if (width > 0) {
    // The second bound counts strips 1.414 times as high as wide, and the smaller bound wins.
    // Taking off 0.1 forgives a slight excess: 1000 x 1480 gives 1.05 - 0.1, rounded up to 1,
    // where the row rule alone says 2.
    const double a4 = std::ceil(double(height) / (double(width) * 1.414) - 0.1);
    strips = std::min<std::uint64_t>(strips, a4 < 0 ? 0 : std::uint64_t(a4));
  }
  // A flat picture such as 1000 x 100 comes out at 0 above, but a page has at least one strip.
  return std::max<std::uint64_t>(strips, 1);
}

bool cbz_page_name(std::string_view name) {
  if (name.empty() || name.back() == '/') return false;
  for (std::size_t at = 0; at <= name.size();) {
    const auto slash = name.find('/', at);
    const std::string_view part =
        name.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    // Components are compared whole and at any depth: "a/__MACOSX/1.jpg" is refused,
    // "my__MACOSX/1.jpg" is not.
    if (part == "__MACOSX") return false;
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  const auto slash = name.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (file.empty() || file[0] == '.') return false;
  const std::string ext = lower_ext(name);
  return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif" || ext == "webp" || ext == "bmp";
}

// Orders names as a reader counts pages: runs of digits compare as numbers and letters without
// case, so "p2.jpg" comes before "P10.jpg".
bool cbz_name_less(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (true) {
    // When both names end together they are equal by these rules, and the plain byte order
    // decides, so "p01" and "p1" still have a fixed order. If only b has ended, a is the longer
    // name and not less.
    if (j >= b.size()) return i >= a.size() && a < b;
    if (i >= a.size()) return true;
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      std::string_view x = a.substr(i, ie - i), y = b.substr(j, je - j);
      while (!x.empty() && x[0] == '0') x.remove_prefix(1);
      while (!y.empty() && y[0] == '0') y.remove_prefix(1);
      // The numbers stay text, so a run of digits cannot overflow however long it is. With leading
      // zeros gone the longer run is the larger number, as 10 from "010" against 9; at equal
      // length text order is number order.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = ie;
      j = je;
      continue;
    }
    auto [ca, na] = next_char(a, i);
    auto [cb, nb] = next_char(b, j);
    const char32_t la = lower(ca), lb = lower(cb);
    if (la != lb) return la < lb;
    // Each side advances by its own length, since characters with the same lower case can differ
    // in bytes: the Kelvin sign takes three, the letter k one.
    i += na;
    j += nb;
  }
}

std::optional<std::uint16_t> image_exif_orientation(std::string_view b) {
  if (b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8) {
    // JPEG: the APP1 segment that starts with "Exif\0\0".
    for (std::size_t at = 2; at + 4 <= b.size();) {
      if (static_cast<unsigned char>(b[at]) != 0xFF) return std::nullopt;
      const unsigned char marker = static_cast<unsigned char>(b[at + 1]);
      // After the end marker or the start of the scan data there are no more segments to step over
      // by length.
      if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
      const std::size_t len = be16(b, at + 2);
      // The segment length includes its own two bytes, so less than 2 is broken. For the same
      // reason the TIFF data is len - 8 long: two length bytes and the six of the Exif header are
      // taken off.
      if (len < 2 || at + 2 + len > b.size()) return std::nullopt;
      if (marker == 0xE1 && len >= 8 && b.substr(at + 4, 6) == std::string_view("Exif\0\0", 6))
        return tiff_orientation(b.substr(at + 10, len - 8));
      at += 2 + len;
    }
    return std::nullopt;
  }
  if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1A\n") {
    for (std::size_t at = 8; at + 12 <= b.size();) {
      const std::uint32_t len = be32(b, at);
      // A chunk has 12 bytes around its data: length, type and checksum. The loop condition
      // guarantees those 12, so the subtraction cannot wrap.
      if (len > b.size() - at - 12) return std::nullopt;
      if (b.substr(at + 4, 4) == "eXIf") return tiff_orientation(b.substr(at + 8, len));
      // The search stops at the image data; an eXIf chunk behind it is not looked for.
      if (b.substr(at + 4, 4) == "IDAT") return std::nullopt;
      at += 12 + std::size_t(len);
    }
    return std::nullopt;
  }
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") {
    for (std::size_t at = 12; at + 8 <= b.size();) {
      const std::uint32_t len = le32(b, at + 4);
      if (len > b.size() - at - 8) return std::nullopt;
      if (b.substr(at, 4) == "EXIF") {
        std::string_view t = b.substr(at + 8, len);
        // The Exif header is optional here; the TIFF data has to start at its byte order mark.
        if (t.substr(0, 6) == std::string_view("Exif\0\0", 6)) t.remove_prefix(6);
        return tiff_orientation(t);
      }
      // RIFF pads chunks to an even length: 5 bytes of data move the position by 8 + 5 + 1 = 14.
      at += 8 + std::size_t(len) + (len & 1);
    }
  }
  return std::nullopt;
}

// SipHash with one round per 8-byte word and three to finish. Words are put together byte by byte,
// so equal input gives an equal result on hosts of either byte order.
std::uint64_t siphash13(std::string_view data) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  auto round = [&] {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  };
  const std::size_t full = data.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = m << 8 | static_cast<unsigned char>(data[i + std::size_t(k)]);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The last word holds the up to seven leftover bytes and, in its top byte, the length modulo
  // 256. For 10 bytes that is two leftovers and the number 10; the length tells trailing zero
  // bytes from none.
  std::uint64_t last = std::uint64_t(data.size() & 0xFF) << 56;
  for (std::size_t k = 0; k < data.size() - full; ++k)
    last |= std::uint64_t(static_cast<unsigned char>(data[full + k])) << (8 * k);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

CbzArchive cbz_open(const std::filesystem::path& archive) {
  int err = 0;
  zip_t* z = zip_open(archive.string().c_str(), ZIP_RDONLY, &err);
  if (!z) throw Error("不是 CBZ 漫画包：打不开它的压缩包");
  auto impl = std::make_unique<CbzArchive::Impl>();
  // From here on the Impl destructor discards the handle.
  impl->zip = z;
  return CbzArchive(std::move(impl));
}

// A page that cannot be used goes to plan.skipped and the scan goes on. A used-up budget ends it
// instead, because the pages after it could not be read either.
CbzPlan cbz_scan(const std::filesystem::path& path) {
  CbzArchive archive = cbz_open(path);
  auto& a = archive.impl();
  std::vector<std::string> names;
  const zip_int64_t n = zip_get_num_entries(a.zip, 0);
  for (zip_int64_t i = 0; i < n; ++i)
    if (const char* name = zip_get_name(a.zip, zip_uint64_t(i), ZIP_FL_ENC_RAW); name && cbz_page_name(name))
      names.emplace_back(name);
  if (names.empty()) throw Error("这个 CBZ 包里没有图片（只认 JPG、PNG、GIF、WebP、BMP）");
  if (names.size() > kCbzMaxPages)
    throw Error(
        fmt::format("这个 CBZ 包有 {} 张图，超出 {} 张的上限。请拆成几本再转。", names.size(), kCbzMaxPages));
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& x, const std::string& y) { return cbz_name_less(x, y); });

  CbzPlan plan;
  // Gives the size after turning, because the strips are cut from the upright picture: 4000 x 3000
  // with orientation 6 becomes 3000 x 4000. Four bytes per pixel is also what cbz_split_page()
  // reckons with.
  auto size_of = [&](const std::string& name,
                     std::string_view bytes) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
    auto dims = image_dimensions(bytes);
    if (!dims) return std::nullopt;
    std::uint64_t w = dims->first, h = dims->second;
    if (w * h * 4 > kImageMaxDecodedBytes) return std::nullopt;
    if (orientable(name) && swaps_sides(image_exif_orientation(bytes))) std::swap(w, h);
    return std::pair{w, h};
  };
  for (const auto& name : names) {
    const auto dir = a.lookup(name);
    // A declared size over the limit is reason enough to skip the page without unpacking it. A
    // size that is not given reads as 0 and is left to the limits of read().
    if (dir.size > kCbzMaxPageBytes) {
      plan.skipped.push_back(name);
      continue;
    }
    // One byte more than the budget has left lets read() notice the overrun. Capped at the
    // remainder itself, a longer page would look like one that ends there.
    const std::uint64_t probe = std::min(kCbzProbeBytes, a.remaining + 1);
    auto head = a.read(name, probe, false);
    if (auto* f = std::get_if<ReadFault>(&head)) {
      if (*f == ReadFault::Budget) throw Error(read_fault_message(*f));
      plan.skipped.push_back(name);
      continue;
    }
    const std::string& bytes = std::get<std::string>(head);
    auto size = size_of(name, bytes);
    // A head of the full probe length may be cut off, so the whole page is tried. A shorter head
    // was already the entire entry, and a second read would show nothing new.
    if (!size && bytes.size() == kCbzProbeBytes) {
      auto whole = a.read(name, kCbzMaxPageBytes, true);
      if (auto* f = std::get_if<ReadFault>(&whole); f && *f == ReadFault::Budget)
        throw Error(read_fault_message(*f));
      if (auto* all = std::get_if<std::string>(&whole)) size = size_of(name, *all);
    }
    if (!size) {
      plan.skipped.push_back(name);
      continue;
    }
    const StripPlan strips = image_strip_plan(size->first, size->second);
    if (const auto* count = std::get_if<std::uint64_t>(&strips)) {
      plan.pages.push_back({name, dir.found, dir.crc32, dir.size, *count});
    } else {
      plan.skipped.push_back(name);
    }
  }
  if (plan.pages.empty()) throw Error("这个 CBZ 包里的图片都无法读取，可能已经损坏");

  std::string fed;
  auto u64 = [&](std::uint64_t v) {
    for (int k = 0; k < 8; ++k) fed += char((v >> (8 * k)) & 0xFF);
  };
  for (const auto& p : plan.pages) {
    fed += p.name;
    fed += '\xFF';
    u64(p.strips);
    // This flag goes in ahead of the optional fields, so an entry with checksum and size 0 differs
    // from one that was not found.
    u64(p.found ? 1 : 0);
    if (p.found) {
      for (int k = 0; k < 4; ++k) fed += char((p.crc32 >> (8 * k)) & 0xFF);
      u64(p.size);
    }
  }
  // The count marks where the pages end and the skipped names begin, so a page that moves from one
  // list to the other changes the fingerprint.
  u64(plan.skipped.size());
  for (const auto& s : plan.skipped) {
    fed += s;
    fed += '\xFF';
  }
  plan.fingerprint = siphash13(fed);
  return plan;
}

std::string cbz_page_recheck(CbzArchive& archive, const CbzPage& page) {
  auto& a = archive.impl();
  const auto now = a.lookup(page.name);
  // Compares directory data only, so a changed page is noticed before any of it is unpacked or
  // charged to the budget.
  if (now.found != page.found || (now.found && (now.crc32 != page.crc32 || now.size != page.size)))
    throw Error::of(QuoteChanged{});
  auto got = a.read(page.name, kCbzMaxPageBytes, true);
  if (auto* f = std::get_if<ReadFault>(&got)) throw Error(read_fault_message(*f));
  return std::move(std::get<std::string>(got));
}

std::vector<RasterImage> cbz_split_page(std::string_view bytes, std::string_view name,
                                        std::uint64_t expected) {
  const auto dims = image_dimensions(bytes);
  if (!dims) throw Error(fmt::format("CBZ 包里的图片 {} 解不开", name));
  const std::uint64_t decoded = std::uint64_t(dims->first) * dims->second * 4;
  // The size is taken from the undecoded bytes first, so a picture over the limit is turned away
  // before image_decode() runs.
  if (decoded > kImageMaxDecodedBytes)
    throw Error(fmt::format("CBZ 包里的图片 {} 太大：{}", name, decoded_size_limit(decoded).message));
  auto img = image_decode(bytes);
  if (!img) throw Error(fmt::format("CBZ 包里的图片 {} 解不开", name));
  if (orientable(name))
    if (auto o = image_exif_orientation(bytes)) *img = oriented(std::move(*img), *o);
  const StripPlan plan = image_strip_plan(img->width, img->height);
  const auto* count = std::get_if<std::uint64_t>(&plan);
  // The plan promised `expected` strips; any other count, or a limit now exceeded, makes that
  // promise void.
  if (!count || *count != expected) throw Error::of(QuoteChanged{});
  std::vector<RasterImage> strips;
  for (std::uint64_t k = 0; k < expected; ++k) {
    // Both edges come from the same formula, so strips meet without gap or overlap and the
    // rounding is spread out: 10 rows in 3 strips start at 0, 3 and 6 and have 3, 3 and 4 rows.
    const std::uint64_t top = k * img->height / expected;
    const std::uint64_t rows = std::max<std::uint64_t>((k + 1) * img->height / expected - top, 1);
    strips.push_back(image_band(*img, top, rows));
  }
  return strips;
}

}  // namespace varo
