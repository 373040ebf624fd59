// The office front door: one document file in, Markdown and its images out.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/parchy/error.h"
#include "libs/parchy/model/document.h"

namespace parchy {

struct ExtractedImage {
  std::string path;  // "images/" + file name
  std::string bytes;
};

struct ConvertedOffice {
  std::string markdown;
  std::vector<ExtractedImage> images;
  std::optional<std::string> title;  // the document's own title, when its package names one
};

// Failure of the front door. `message` is the user text without the converter's common prefix.
class ConvertError : public std::exception {
 public:
  enum class Defect { None, Encrypted, Corrupt };
  ConvertError(std::string message, Defect defect) : message_(std::move(message)), defect_(defect) {}
  const std::string& message() const { return message_; }
  Defect defect() const { return defect_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  Defect defect_;
};

// Input files above this size are refused before they are read into memory.
inline constexpr std::uintmax_t kMaxInputBytes = 536870912;

DocumentFormat detect_format(std::string_view bytes);
DocumentFormat format_from_extension(const std::filesystem::path& path);

// Re-encodes one picture (as WebP); nothing when it cannot. The caller of the front door supplies it, so
// this library carries no image codecs of its own.
using ImageReencoder = std::function<std::optional<std::string>(std::string_view bytes)>;

// Pictures of at least this many bytes are offered to the re-encoder.
inline constexpr std::size_t kReencodeMinBytes = 10240;

// Lowers a document read by any parchy reader to Markdown with its image files. Never fails.
ConvertedOffice render_document(Document doc, const ImageReencoder& reencode = {});

// Throws ConvertError.
ConvertedOffice parchy_convert(const std::filesystem::path& path, const ImageReencoder& reencode = {});
// The same for bytes already in memory; `name` only lends its extension when the bytes are not recognised.
ConvertedOffice parchy_convert_bytes(std::string_view bytes, const std::filesystem::path& name,
                                     const ImageReencoder& reencode = {});

}  // namespace parchy
