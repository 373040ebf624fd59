// Forwarding functions for a C library loaded on first use (see lazy_curl.cpp).
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstdio>

namespace platform::lazy {

// The library by its run-time name, opened once; null (with the loader's reason on standard error)
// when it cannot be loaded.
inline void* open_library(const char* soname) {
  // Local binding: the library's names must not stand in for the forwarders.
  void* h = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!h) std::fprintf(stderr, "%s: %s\n", soname, dlerror());
  return h;
}

template <class Fn>
Fn resolve(std::atomic<Fn>& slot, void* library, const char* name) {
  Fn f = slot.load(std::memory_order_acquire);
  if (f) return f;
  f = library ? reinterpret_cast<Fn>(dlsym(library, name)) : nullptr;
  slot.store(f, std::memory_order_release);
  return f;
}

}  // namespace platform::lazy

// One forwarder: `library` is an expression giving the opened library.
#define PLATFORM_LAZY(library, name, ret, params, args, fallback)   \
  extern "C" ret name params {                                      \
    static std::atomic<ret(*) params> slot{nullptr};                \
    auto lazy_fn = ::platform::lazy::resolve(slot, library, #name); \
    if (!lazy_fn) return fallback;                                  \
    return lazy_fn args;                                            \
  }
#define PLATFORM_LAZY_VOID(library, name, params, args)                               \
  extern "C" void name params {                                                       \
    static std::atomic<void(*) params> slot{nullptr};                                 \
    if (auto lazy_fn = ::platform::lazy::resolve(slot, library, #name)) lazy_fn args; \
  }
