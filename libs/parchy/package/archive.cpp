/*
 * Reads parts of a ZIP package held in memory, with limits on the number of entries, the size of
 * one part and the total decompressed size. Reads go through read_entry, which caches results and
 * adds to the running total. read_part and the XML readers above it turn damage into an absent
 * result with a warning, but let limit errors through, so one bad part doesn't stop a document
 * while an exceeded budget does.
 */
#include "libs/parchy/package/archive.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <zip.h>
#include <utility>

#include <algorithm>

namespace parchy {

namespace {
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// Strips leading slashes so that "/word/document.xml" and "word/document.xml" find the same entry
// and share one cache key.
std::string_view normalise(std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return name;
}
}  // namespace

const Relationship* Relationships::by_type(std::string_view rel_type) const {
  for (const auto& [id, r] : map_)
    if (!r.external && r.rel_type == rel_type) return &r;
  return nullptr;
}

// The returned pointer refers into map_, so it must not outlive this object or the entry.
const Relationship* Relationships::get(const std::string& id) const {
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : &it->second;
}

// The source gives up its handle, so its destructor doesn't close the archive a second time.
PackageArchive::PackageArchive(PackageArchive&& o) noexcept
    : zip_(std::exchange(o.zip_, nullptr)), cache_(std::move(o.cache_)), total_read_(o.total_read_) {}
PackageArchive& PackageArchive::operator=(PackageArchive&& o) noexcept {
  // Without this test, a self-move would close the handle and then keep the dead pointer.
  if (this != &o) {
    if (zip_) zip_discard(zip_);
    zip_ = std::exchange(o.zip_, nullptr);
    cache_ = std::move(o.cache_);
    total_read_ = o.total_read_;
  }
  return *this;
}
PackageArchive::~PackageArchive() {
  if (zip_) zip_discard(zip_);
}

PackageArchive PackageArchive::open(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer. It reads the caller's bytes in place, so they must
  // stay alive as long as the archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    throw DocumentError::malformed(fmt::format("not a readable zip archive: {}", msg));
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    // The message is copied first because zip_error_fini may release the text it points to.
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    // libzip takes over the source only when opening succeeds, so on failure it has to be freed
    // here.
    zip_source_free(src);
    throw DocumentError::malformed(fmt::format("not a readable zip archive: {}", msg));
  }
  zip_error_fini(&err);
  PackageArchive a;
  // Handing over the handle before the count check means the destructor closes it if the check
  // throws.
  a.zip_ = z;
  zip_int64_t n = zip_get_num_entries(z, 0);
  if (n > zip_int64_t(kMaxEntryCount))
    throw DocumentError::resource_limit("max_entry_count", fmt::format("archive contains {} entries", n));
  return a;
}

std::uint64_t PackageArchive::entry_count() const { return std::uint64_t(zip_get_num_entries(zip_, 0)); }
std::string PackageArchive::entry_name(std::uint64_t index) const {
  const char* n = zip_get_name(zip_, index, 0);
  return n ? n : "";
}

bool PackageArchive::has_part(std::string_view name) const {
  std::string n(normalise(name));
  return zip_name_locate(zip_, n.c_str(), 0) >= 0;
}

std::optional<PartBytes> PackageArchive::read_entry(std::string_view requested) {
  std::string name(normalise(requested));
  // A cached part is returned without touching the budget, so repeated reads are charged once.
  if (auto it = cache_.find(name); it != cache_.end()) return it->second;
  zip_int64_t idx = zip_name_locate(zip_, name.c_str(), 0);
  if (idx < 0) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_, zip_uint64_t(idx), 0, &st) != 0)
    throw DocumentError::malformed(fmt::format("unreadable archive entry: {}", zip_strerror(zip_)), name);
  // A declared size over the limit is refused before anything is decompressed. The size can be
  // absent or wrong, so the read loop enforces the cap itself.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxEntryBytes)
    throw DocumentError::resource_limit("max_entry_bytes",
                                        fmt::format("{} declares {} decompressed bytes", name, st.size));
  // Clamping to 0 keeps the unsigned subtraction from wrapping once the total is at or past the
  // limit.
  std::uint64_t remaining = total_read_ >= kMaxTotalBytes ? 0 : kMaxTotalBytes - total_read_;
  std::uint64_t cap = std::min(remaining, kMaxEntryBytes);
  zip_file_t* f = zip_fopen_index(zip_, zip_uint64_t(idx), 0);
  if (!f)
    throw DocumentError::malformed(fmt::format("unreadable archive entry: {}", zip_strerror(zip_)), name);
  std::string data;
  if ((st.valid & ZIP_STAT_SIZE)) data.reserve(std::min<std::uint64_t>(st.size, cap) + 1);
  char buf[65536];
  // Reads up to one byte more than the cap to tell a part that fits exactly from one that is too
  // long. With a cap of 10, an eleventh byte proves the excess, while a 10-byte part reaches its
  // end and gets its checksum verified.
  while (data.size() <= cap) {
    std::uint64_t want = std::min<std::uint64_t>(sizeof buf, cap + 1 - data.size());
    zip_int64_t got = zip_fread(f, buf, want);
    if (got < 0) {
      std::string msg = zip_file_strerror(f);
      zip_fclose(f);
      throw DocumentError::malformed(fmt::format("corrupt archive entry: {}", msg), name);
    }
    if (got == 0) break;
    data.append(buf, std::size_t(got));
  }
  // Closing checks the CRC of a fully read entry; a mismatch is corruption.
  int close_err = zip_fclose(f);
  // Tested before close_err, so an oversized part that was not read to its end is reported as a
  // limit error.
  if (data.size() > cap) {
    // Tells which limit set the cap. After 500,000,000 bytes, 36,870,912 remain, less than one
    // part may use, so the total is blamed.
    if (remaining >= kMaxEntryBytes)
      throw DocumentError::resource_limit("max_entry_bytes",
                                          fmt::format("{} exceeds the decompression cap", name));
    throw DocumentError::resource_limit(
        "max_total_bytes", fmt::format("{} exceeds the archive's remaining decompression budget", name));
  }
  if (close_err != 0) {
    zip_error_t e;
    zip_error_init_with_code(&e, close_err);
    std::string msg = zip_error_strerror(&e);
    zip_error_fini(&e);
    throw DocumentError::malformed(fmt::format("corrupt archive entry: {}", msg), name);
  }
  total_read_ += data.size();
  // The cache and the callers share one immutable string, so a hit costs no copy of the data.
  auto bytes = std::make_shared<const std::string>(std::move(data));
  cache_.emplace(name, bytes);
  return bytes;
}

std::optional<PartBytes> PackageArchive::read_part(std::string_view name) {
  try {
    return read_entry(name);
  } catch (const DocumentError& e) {
    if (e.kind() == DocumentError::Kind::ResourceLimit) throw;
    spdlog::warn("[parchy::package::archive] skipping unreadable part {}: {}", name, e.message());
    return std::nullopt;
  }
}

std::optional<XmlElement> PackageArchive::read_xml_part(std::string_view name) {
  return read_xml_part(name, XmlCloseHook());
}

std::optional<XmlElement> PackageArchive::read_xml_part(std::string_view name, const XmlCloseHook& on_close) {
  auto bytes = read_part(name);
  if (!bytes) return std::nullopt;
  try {
    return parse_xml(**bytes, on_close);
  } catch (const DocumentError& e) {
    if (e.kind() == DocumentError::Kind::ResourceLimit) throw;
    spdlog::warn("[parchy::package::archive] skipping corrupt part {}: {}", name, e.message());
    return std::nullopt;
  }
}

// A missing or damaged part gives an empty set, so callers can't tell it from a part without
// relationships.
Relationships PackageArchive::read_relationships(std::string_view rels_part) {
  Relationships rels;
  auto tree = read_xml_part(rels_part);
  if (!tree) return rels;
  tree->for_each_descendant([&](const XmlElement& e) {
    if (!e.is(kRelNs, "Relationship")) return true;
    auto id = e.attr("Id");
    auto target = e.attr("Target");
    if (!id || !target) return true;
    Relationship r;
    r.target = *target;
    if (auto mode = e.attr("TargetMode")) {
      std::string m = *mode;
      // Lowercases ASCII only, independent of the locale, so "External" and "EXTERNAL" both match.
      // Without the attribute the relationship stays internal.
      std::transform(m.begin(), m.end(), m.begin(),
                     [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
      r.external = m == "external";
    }
    r.rel_type = map_strict_namespace(e.attr("Type").value_or(""));
    // When an Id occurs twice, the later element replaces the earlier one.
    rels.insert(*id, std::move(r));
    return true;
  });
  return rels;
}

// A part at the root, such as "mimetype", gives "_rels/mimetype.rels", and an empty name gives
// "_rels/.rels", the package's own relationships.
std::string rels_part_for(std::string_view part) {
  auto slash = part.rfind('/');
  if (slash == std::string_view::npos) return fmt::format("_rels/{}.rels", part);
  return fmt::format("{}/_rels/{}.rels", part.substr(0, slash), part.substr(slash + 1));
}

// Template types map to the same format as their documents:
// "application/vnd.oasis.opendocument.text-template" loses its suffix and gives Odt.
std::optional<DocumentFormat> format_from_mimetype(std::string_view t) {
  constexpr std::string_view suffix = "-template";
  if (t.size() >= suffix.size() && t.substr(t.size() - suffix.size()) == suffix)
    t.remove_suffix(suffix.size());
  if (t == "application/epub+zip") return DocumentFormat::Epub;
  if (t == "application/vnd.oasis.opendocument.text") return DocumentFormat::Odt;
  if (t == "application/vnd.oasis.opendocument.spreadsheet") return DocumentFormat::Ods;
  if (t == "application/vnd.oasis.opendocument.presentation") return DocumentFormat::Odp;
  return std::nullopt;
}

}  // namespace parchy
