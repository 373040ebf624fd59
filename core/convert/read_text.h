// Reading an input document whole, with the failure worded by its reader.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varo {

// The file's bytes. A read failure throws a document error "{failure}:
// {system text}", e.g. failure "读取 .org 失败".
std::string document_bytes(const std::filesystem::path& path, std::string_view failure);

// The file as UTF-8 text: invalid sequences replaced by U+FFFD, leading
// byte-order marks removed.
std::string document_text(const std::filesystem::path& path, std::string_view failure);

}  // namespace varo
