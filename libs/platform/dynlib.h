// Loading shared libraries at run time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// An open shared library; closed when the object dies unless released.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  SharedLibrary(SharedLibrary&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
  SharedLibrary& operator=(SharedLibrary&& o) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // Loads the library at exactly this path (no search of system folders).
  // On failure answers nothing and sets `error` to the loader's text.
  static std::optional<SharedLibrary> open(const std::filesystem::path& path, std::string& error);

  // The address of an exported name, or nullptr.
  void* symbol(const char* name) const;
  // Keeps the library loaded for the rest of the process.
  void release() { handle_ = nullptr; }

 private:
  void* handle_ = nullptr;
};

// The folder of the running program; none when it cannot be read.
std::optional<std::filesystem::path> executable_dir();

}  // namespace platform
