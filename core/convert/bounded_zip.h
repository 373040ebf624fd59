// ZIP-packaged inputs opened without trusting the archive's own size claims:
// the end records are checked before the directory is parsed, every read is
// capped at 64 MiB per buffer and at a byte budget per archive. Names are
// found exactly, then ignoring ASCII case, then as interleaved pieces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct zip;

namespace varo {

struct BoundedZipError {
  enum class Kind { NotFound, EntryTooLarge, TotalTooLarge, Other };
  Kind kind = Kind::Other;
  std::uint64_t limit = 0;
  std::string message;
};

inline constexpr std::uint64_t kBoundedZipBufferLimit = 67108864;
inline constexpr std::uint64_t kBoundedZipEntryLimit = 100000;

class BoundedZip {
 public:
  // The archive, or a plain failure text.
  static std::variant<BoundedZip, std::string> open(const std::filesystem::path& path, std::uint64_t budget);
  BoundedZip(BoundedZip&&) noexcept;
  BoundedZip& operator=(BoundedZip&&) noexcept;
  ~BoundedZip();

  // Decoded entry names in index order.
  std::vector<std::string> names() const;
  std::optional<std::uint64_t> find(std::string_view name) const;
  // Appends the entry's bytes to `buffer`.
  std::optional<BoundedZipError> read(std::uint64_t index, std::string& buffer);
  std::variant<std::string, BoundedZipError> read_part(std::string_view name);
  std::uint64_t used() const { return used_; }
  // Test seam: pretend that many bytes were already delivered.
  void set_used_for_test(std::uint64_t v) { used_ = v; }

 private:
  BoundedZip() = default;
  ::zip* zip_ = nullptr;
  std::uint64_t count_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> exact_;
  std::map<std::string, std::uint64_t, std::less<>> lower_;
  std::vector<std::pair<std::uint64_t, std::string>> names_;
  std::uint64_t budget_ = 0;
  std::uint64_t used_ = 0;
};

}  // namespace varo
