// Bounded access to the parts of a ZIP package, and its relationship parts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/parchy/error.h"
#include "libs/parchy/package/xml.h"

struct zip;

namespace parchy {

using PartBytes = std::shared_ptr<const std::string>;

struct Relationship {
  std::string target;
  std::string rel_type;
  bool external = false;
};

class Relationships {
 public:
  // The internal relationship of that type with the smallest Id (byte order), or none.
  const Relationship* by_type(std::string_view rel_type) const;
  const Relationship* get(const std::string& id) const;
  const std::map<std::string, Relationship>& all() const { return map_; }
  void insert(std::string id, Relationship r) { map_[std::move(id)] = std::move(r); }
  bool empty() const { return map_.empty(); }

 private:
  std::map<std::string, Relationship> map_;
};

inline constexpr std::uint64_t kMaxEntryCount = 100000;
inline constexpr std::uint64_t kMaxEntryBytes = 134217728;
inline constexpr std::uint64_t kMaxTotalBytes = 536870912;

class PackageArchive {
 public:
  // Borrows `bytes` for the archive's lifetime. Throws Malformed / ResourceLimit.
  static PackageArchive open(std::string_view bytes);
  PackageArchive(PackageArchive&&) noexcept;
  PackageArchive& operator=(PackageArchive&&) noexcept;
  ~PackageArchive();

  std::optional<PartBytes> read_entry(std::string_view name);
  std::optional<PartBytes> read_part(std::string_view name);
  std::optional<XmlElement> read_xml_part(std::string_view name);
  // The same, handing elements to `on_close` as they close (see parse_xml).
  std::optional<XmlElement> read_xml_part(std::string_view name, const XmlCloseHook& on_close);
  bool has_part(std::string_view name) const;
  Relationships read_relationships(std::string_view rels_part);
  std::uint64_t total_read() const { return total_read_; }
  std::uint64_t entry_count() const;
  std::string entry_name(std::uint64_t index) const;

  // Test seam: pretend that many bytes were already decompressed.
  void set_total_read_for_test(std::uint64_t v) { total_read_ = v; }

 private:
  PackageArchive() = default;
  ::zip* zip_ = nullptr;
  std::map<std::string, PartBytes, std::less<>> cache_;
  std::uint64_t total_read_ = 0;
};

// The relationships part that belongs to a part ("word/_rels/document.xml.rels").
std::string rels_part_for(std::string_view part);
std::optional<DocumentFormat> format_from_mimetype(std::string_view media_type);

}  // namespace parchy
