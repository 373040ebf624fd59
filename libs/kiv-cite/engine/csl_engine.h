// The CSL 1.0.2 processor: citeproc-js running inside an embedded
// JavaScriptCore context. One context per object; loading costs some tens of
// milliseconds, so callers keep one per thread (see `shared_engine`).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace kiv::cite::engine {

// Where the CSL locale files ("locales-xx-XX.xml") are read from.
std::filesystem::path default_locales_dir();

class CslEngine {
 public:
  explicit CslEngine(std::filesystem::path locales_dir = default_locales_dir());
  ~CslEngine();
  CslEngine(const CslEngine&) = delete;
  CslEngine& operator=(const CslEngine&) = delete;

  // Calls the global JavaScript function `fn` with one string argument and
  // returns its string result; a JavaScript error throws `CiteFailure`.
  std::string call(const std::string& fn, const std::string& arg);

 private:
  struct Heap;
  std::unique_ptr<Heap> heap_;
};

// This thread's engine, created on first use.
CslEngine& shared_engine();
bool engine_available();

}  // namespace kiv::cite::engine
