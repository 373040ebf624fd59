/*
 * Wraps dlopen, dlsym and dlclose in an owner whose null handle means nothing is held, and finds
 * the program's folder through /proc.
 */
#include "libs/platform/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <system_error>

namespace platform {

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& o) noexcept {
  if (this != &o) {
    // The library held so far is closed first, so symbols taken from it must no longer be used.
    if (handle_) dlclose(handle_);
    handle_ = o.handle_;
    o.handle_ = nullptr;
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_) dlclose(handle_);
}

std::optional<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path, std::string& error) {
  // A path with a slash never triggers the loader's own search.
  std::string p = path.is_absolute() ? path.string() : (std::filesystem::path(".") / path).string();
  // Clears any older error, so the text read below belongs to this dlopen.
  dlerror();
  // RTLD_NOW makes unresolved functions fail here, not at their first call.
  void* h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    error = e ? e : "unknown loader error";
    return std::nullopt;
  }
  SharedLibrary lib;
  lib.handle_ = h;
  return lib;
}

void* SharedLibrary::symbol(const char* name) const {
  if (!handle_) return nullptr;
  return dlsym(handle_, name);
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

}  // namespace platform
