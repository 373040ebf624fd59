/*
 * Reads compound files, the sector-based container with storages and streams inside one file. open
 * loads the header, the sector table, the directory and the mini stream in that order, because
 * each step follows chains through tables loaded before it. Lookups then walk the directory nodes
 * by path, and contents are gathered by read_chain. Broken structure raises std::runtime_error,
 * while a name that isn't found gives an empty optional.
 */
#include "libs/parchy/package/cfb.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

#include "libs/parchy/shared/text.h"

namespace parchy {

namespace {
// Table values that end a chain: end of chain and unallocated sector. read_chain stops at either.
constexpr std::uint32_t kEnd = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;

// Assembles little-endian bytes one by one, so host byte order and alignment don't matter. The
// casts to unsigned char keep bytes from 0x80 up from being sign-extended.
std::uint32_t u32(std::string_view b, std::size_t off) {
  if (off + 4 > b.size()) throw std::runtime_error("truncated compound file");
  return std::uint32_t((unsigned char)b[off]) | std::uint32_t((unsigned char)b[off + 1]) << 8 |
         std::uint32_t((unsigned char)b[off + 2]) << 16 | std::uint32_t((unsigned char)b[off + 3]) << 24;
}
std::uint16_t u16(std::string_view b, std::size_t off) {
  if (off + 2 > b.size()) throw std::runtime_error("truncated compound file");
  return std::uint16_t((unsigned char)b[off] | (unsigned char)b[off + 1] << 8);
}
}  // namespace

bool has_cfb_signature(std::string_view bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kCfbSignature, 8) == 0;
}

std::string_view CompoundFile::sector(std::uint32_t n) const {
  // The header fills the place of one sector, hence the + 1: with 512-byte sectors, sector 0
  // starts at 512. The 64-bit arithmetic keeps large sector numbers from wrapping.
  std::uint64_t off = (std::uint64_t(n) + 1) * sector_size_;
  if (off + sector_size_ > bytes_.size()) {
    if (off < bytes_.size()) return bytes_.substr(off);  // a short last sector is common
    throw std::runtime_error("sector beyond end of file");
  }
  return bytes_.substr(off, sector_size_);
}

std::uint32_t CompoundFile::next(std::uint32_t s) const {
  if (s >= fat_.size()) throw std::runtime_error("sector chain leaves the allocation table");
  return fat_[s];
}

std::string CompoundFile::read_chain(std::uint32_t start, std::uint64_t size, std::uint64_t limit,
                                     bool mini) const {
  std::string out;
  // The limit truncates and raises no error, and a chain that ends early also gives less than
  // size, so callers may receive a shorter string than the entry declares.
  std::uint64_t want = std::min(size, limit);
  std::uint32_t s = start;
  // A chain that comes back to a sector loops: without this mark a loop
  // would be read over and over up to the limit.
  std::vector<bool> visited(mini ? minifat_.size() : fat_.size(), false);
  while (out.size() < want && s != kEnd && s != kFree) {
    // A number past the table can't be marked here, but the table lookup further down throws for
    // it.
    if (s < visited.size()) {
      if (visited[s]) throw std::runtime_error("sector chain loops");
      visited[s] = true;
    }
    if (mini) {
      // Mini sectors count from the start of the mini stream, with no header to skip: at 64 bytes
      // each, number 3 starts at 192.
      std::uint64_t off = std::uint64_t(s) * mini_size_;
      if (off >= ministream_.size()) throw std::runtime_error("mini sector beyond the mini stream");
      out.append(ministream_, off, std::min<std::uint64_t>(mini_size_, ministream_.size() - off));
      if (s >= minifat_.size()) throw std::runtime_error("mini sector chain leaves the table");
      s = minifat_[s];
    } else {
      auto sec = sector(s);
      out.append(sec.data(), sec.size());
      s = next(s);
    }
  }
  // Whole sectors are appended, so the tail is cut: a 700-byte stream in 512-byte sectors is
  // gathered as 1024 bytes first.
  if (out.size() > want) out.resize(want);
  return out;
}

CompoundFile CompoundFile::open(std::string_view b) {
  if (!has_cfb_signature(b)) throw std::runtime_error("missing compound file signature");
  // With 512 bytes present, all fixed header fields can be read, including the 109 table slots,
  // which end at 0x4C + 436 = 512.
  if (b.size() < 512) throw std::runtime_error("truncated compound file header");
  CompoundFile cf;
  cf.bytes_ = b;
  std::uint16_t shift = u16(b, 0x1E);
  if (shift != 9 && shift != 12) throw std::runtime_error("unsupported sector size");
  cf.sector_size_ = 1u << shift;
  std::uint16_t mshift = u16(b, 0x20);
  // Bounds the shift below, which would be undefined from 32 up.
  if (mshift > 12) throw std::runtime_error("unsupported mini sector size");
  cf.mini_size_ = 1u << mshift;
  std::uint32_t nfat = u32(b, 0x2C);
  std::uint32_t first_dir = u32(b, 0x30);
  cf.mini_cutoff_ = u32(b, 0x38);
  std::uint32_t first_minifat = u32(b, 0x3C);
  std::uint32_t nminifat = u32(b, 0x40);
  std::uint32_t difat_sector = u32(b, 0x44);
  std::uint32_t ndifat = u32(b, 0x48);
  // Every table sector takes up a sector of the file, so larger counts are impossible. Rejecting
  // them bounds the loops below; the + 1 allows for a partial last sector.
  std::uint64_t max_sectors = b.size() / cf.sector_size_ + 1;
  if (nfat > max_sectors || ndifat > max_sectors || nminifat > max_sectors)
    throw std::runtime_error("allocation table larger than the file");

  std::vector<std::uint32_t> fat_sectors;
  // The header lists the first 109 table sectors; any others come from the linked sectors read
  // next.
  for (int i = 0; i < 109 && fat_sectors.size() < nfat; ++i) fat_sectors.push_back(u32(b, 0x4C + 4 * i));
  std::uint32_t per = cf.sector_size_ / 4;
  std::set<std::uint32_t> difat_seen;
  for (std::uint32_t k = 0; k < ndifat && fat_sectors.size() < nfat && difat_sector != kEnd; ++k) {
    if (!difat_seen.insert(difat_sector).second) throw std::runtime_error("sector chain loops");
    auto sec = cf.sector(difat_sector);
    // The last slot of each such sector is the link to the next one: a 512-byte sector has 127
    // entries, with the link at byte 508.
    for (std::uint32_t i = 0; i + 1 < per && fat_sectors.size() < nfat; ++i)
      fat_sectors.push_back(u32(sec, 4 * i));
    difat_sector = u32(sec, 4 * (per - 1));
  }
  // Sectors are joined in listed order, so an index into fat_ is the sector number itself.
  for (auto fs : fat_sectors) {
    auto sec = cf.sector(fs);
    for (std::size_t i = 0; i + 4 <= sec.size(); i += 4) cf.fat_.push_back(u32(sec, i));
  }
  // The directory's length isn't known here, so the chain's end or the 64 MiB limit decides.
  std::string dir = cf.read_chain(first_dir, UINT64_MAX, 64ull << 20, false);
  // Guarantees that nodes_[0], the root entry, exists for the mini stream below.
  if (dir.size() < 128) throw std::runtime_error("no directory");
  for (std::size_t off = 0; off + 128 <= dir.size(); off += 128) {
    std::string_view d(dir.data() + off, 128);
    std::uint16_t nlen = u16(d, 0x40);
    std::string name;
    // The name length counts bytes and is capped at the 64-byte field, so a bad value can't run
    // into the fields after it.
    for (std::size_t i = 0; i + 1 < std::min<std::size_t>(nlen, 64); i += 2) {
      char16_t c = u16(d, i);
      if (c == 0) break;
      // Units are converted one at a time, so each surrogate becomes U+FFFD.
      append_utf8(name, (c >= 0xD800 && c <= 0xDFFF) ? char32_t(0xFFFD) : char32_t(c));
    }
    Node n;
    n.entry.name = name;
    n.type = (unsigned char)d[0x42];
    n.entry.is_stream = n.type == 2;
    n.entry.start = u32(d, 0x74);
    n.entry.size = u32(d, 0x78);
    n.entry.id = std::uint32_t(cf.nodes_.size());
    // The upper half of the size is used only with 4096-byte sectors, since files with 512-byte
    // sectors may hold leftover data there.
    if (cf.sector_size_ == 4096) n.entry.size |= std::uint64_t(u32(d, 0x7C)) << 32;
    n.left = u32(d, 0x44);
    n.right = u32(d, 0x48);
    n.child = u32(d, 0x4C);
    cf.nodes_.push_back(std::move(n));
  }
  // Mini stream and its table.
  cf.minifat_.clear();
  if (nminifat > 0 && first_minifat != kEnd) {
    std::string mf =
        cf.read_chain(first_minifat, std::uint64_t(nminifat) * cf.sector_size_, 64ull << 20, false);
    for (std::size_t i = 0; i + 4 <= mf.size(); i += 4) cf.minifat_.push_back(u32(mf, i));
  }
  // The root entry's own chain holds the mini stream in ordinary sectors, so this read must not
  // use the mini table.
  cf.ministream_ = cf.read_chain(cf.nodes_[0].entry.start, cf.nodes_[0].entry.size, 256ull << 20, false);
  for (std::uint32_t n : cf.children_of(0, {0})) cf.root_.push_back(cf.nodes_[n].entry);
  return cf;
}

std::vector<std::uint32_t> CompoundFile::children_of(std::uint32_t storage,
                                                     const std::vector<std::uint32_t>& barred) const {
  // In-order walk of the sibling tree below the storage's child. Each entry is
  // taken at most once, so links that point back into the tree (a cycle)
  // cannot make the walk grow past the directory's own size.
  std::vector<std::uint32_t> out, stack;
  std::vector<bool> taken(nodes_.size(), false);
  // Callers bar the storages already on their path, so a link back to an ancestor can't list it as
  // its own descendant.
  for (std::uint32_t b : barred)
    if (b < taken.size()) taken[b] = true;
  auto descend = [&](std::uint32_t n) {
    // The "no sibling" value 0xFFFFFFFF lies beyond the node count, so the range test also ends a
    // normal branch.
    while (n < nodes_.size() && !taken[n]) {
      taken[n] = true;
      stack.push_back(n);
      n = nodes_[n].left;
    }
  };
  descend(nodes_[storage].child);
  while (!stack.empty()) {
    std::uint32_t n = stack.back();
    stack.pop_back();
    // Entries of no known kind (unused slots) are skipped but their links still count.
    if (nodes_[n].type == 1 || nodes_[n].type == 2) out.push_back(n);
    descend(nodes_[n].right);
  }
  return out;
}

namespace {
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    // Empty segments are skipped: "/a//b/" gives "a" and "b", and an empty path gives no parts,
    // which makes find return the root.
    if (slash > i) parts.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return parts;
}
}  // namespace

std::optional<CompoundFile::Entry> CompoundFile::find(std::string_view path) const {
  if (nodes_.empty()) return std::nullopt;
  // Holds the nodes from the root to the current one. Its last element is searched next, and the
  // whole of it is barred from the results.
  std::vector<std::uint32_t> chain = {0};
  for (std::string_view part : split_path(path)) {
    const Node& at = nodes_[chain.back()];
    if (chain.size() > 1 && at.type != 1) return std::nullopt;  // a stream has no children
    std::optional<std::uint32_t> hit;
    for (std::uint32_t n : children_of(chain.back(), chain))
      if (nodes_[n].entry.name == part) {
        hit = n;
        break;
      }
    if (!hit) return std::nullopt;
    chain.push_back(*hit);
  }
  return nodes_[chain.back()].entry;
}

// Only storages match at each level, so a stream with the same name is passed over and a path
// ending in a stream gives nothing.
std::optional<std::vector<CompoundFile::Entry>> CompoundFile::list_storage(std::string_view path) const {
  if (nodes_.empty()) return std::nullopt;
  std::vector<std::uint32_t> chain = {0};
  for (std::string_view part : split_path(path)) {
    std::optional<std::uint32_t> hit;
    for (std::uint32_t n : children_of(chain.back(), chain))
      if (nodes_[n].type == 1 && nodes_[n].entry.name == part) {
        hit = n;
        break;
      }
    if (!hit) return std::nullopt;
    chain.push_back(*hit);
  }
  std::vector<Entry> out;
  for (std::uint32_t n : children_of(chain.back(), chain)) out.push_back(nodes_[n].entry);
  return out;
}

std::string CompoundFile::read_entry(const Entry& e, std::uint64_t limit) const {
  // Streams below the cutoff live in the mini stream. With a cutoff of 4096, a 4095-byte stream is
  // read from there and a 4096-byte one from ordinary sectors.
  return read_chain(e.start, e.size, limit, e.size < mini_cutoff_);
}

std::optional<std::string> CompoundFile::read_stream_at(std::string_view path, std::uint64_t limit) const {
  auto e = find(path);
  if (!e || !e->is_stream) return std::nullopt;
  return read_entry(*e, limit);
}

bool CompoundFile::has_stream(std::string_view name) const {
  return std::any_of(root_.begin(), root_.end(),
                     [&](const Entry& e) { return e.is_stream && e.name == name; });
}

// Searches only the root's direct children and takes the name literally, without splitting at
// slashes; nested streams need read_stream_at.
std::optional<std::string> CompoundFile::read_stream(std::string_view name, std::uint64_t limit) const {
  for (const auto& e : root_)
    if (e.is_stream && e.name == name) return read_entry(e, limit);
  return std::nullopt;
}

}  // namespace parchy
