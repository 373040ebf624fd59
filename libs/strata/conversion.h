// Conversion of office documents and images to PDF with outside programs
// (LibreOffice; ImageMagick with Ghostscript for vector images).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/files.h"
#include "libs/strata/error.h"

namespace strata {

struct ConvertedInput {
  std::filesystem::path pdf_path;
  std::string source_extension;
  std::shared_ptr<platform::TempDir> work_dir;  // owns the converted PDF; none for a PDF
};

// Throws StrataError (Io or Conversion).
ConvertedInput convert_to_pdf_external(const std::optional<std::string>& password,
                                       const std::filesystem::path& input);

// Standard output of a program run, or StrataError: "Command timed out after
// {}ms", "Command failed: {stderr}", or the Io kind when it cannot start.
std::string run_command_timed(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// The ImageMagick program answering to `name`, when it is ImageMagick.
std::optional<std::string> find_imagemagick(const std::string& name);

// file:// URL of an absolute path, each component percent-encoded.
std::string file_url(const std::filesystem::path& absolute);

}  // namespace strata
