/*
 * Chooses the path of each result. The mode is fixed once when the run is prepared; planning then
 * hands out one path per input, and releasing gives a reservation back. The reserved set and its
 * mutex are held by shared pointers, so copies of a Placement see the same reservations and may
 * plan from several threads. Image folder names are derived separately, from the document's stem
 * alone.
 */
#include "cli/convert/placement.h"

#include <cstdio>
#include <ctime>

#include "cli/convert/batch_ledger.h"

namespace varo::cli::convert {

namespace fs = std::filesystem;

namespace {

bool ends_with_md(const std::string& s) {
  // The name must be longer than the extension, so a bare ".md" is not taken as a file; nor is
  // mixed case such as ".Md".
  return s.size() > 3 && (s.compare(s.size() - 3, 3, ".md") == 0 || s.compare(s.size() - 3, 3, ".MD") == 0);
}

// A file name stem that names no folder: separators and control characters out.
std::string safe_stem(std::string s) {
  for (auto& c : s)
    if (c == '/' || c == '\\' || (static_cast<unsigned char>(c) < 0x20)) c = '_';
  if (s.empty() || s == "." || s == "..") s = "output";
  return s;
}

}  // namespace

Placement Placement::prepare(const std::optional<std::string>& output, bool beside, size_t input_count,
                             std::chrono::system_clock::time_point now) {
  Placement p;
  if (output && !beside) {
    if (input_count == 1 && ends_with_md(*output)) {
      p.mode_ = Mode::OutputFile;
    } else {
      p.mode_ = Mode::OutputDir;
    }
    p.target_ = fs::path(*output);
    return p;
  }
  p.mode_ = Mode::Beside;
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  // One stamp serves the whole run, so inputs from the same folder share one result folder, such
  // as varo-20260102-030405.
  p.stamp_ = std::string("varo-") + buf;
  return p;
}

std::optional<fs::path> Placement::output_dir() const {
  if (mode_ == Mode::OutputDir) return target_;
  return std::nullopt;
}

fs::path Placement::plan(const fs::path& input, const std::optional<std::string>& title,
                         const std::string& suffix) {
  std::lock_guard lk(*mu_);
  if (mode_ == Mode::OutputFile) {
    reserved_->insert(target_);
    return target_;
  }
  fs::path dir = mode_ == Mode::OutputDir ? target_ : input.parent_path() / stamp_;
  std::string stem = safe_stem(title ? *title : input.stem().string()) + suffix;
  std::error_code ec;
  for (int n = 0;; ++n) {
    // If report.md is on disk and report-1.md is reserved, the result is report-2.md.
    fs::path candidate = dir / (stem + (n == 0 ? "" : "-" + std::to_string(n)) + ".md");
    // symlink_status looks at the link itself, so a dangling link also counts as a taken name.
    if (reserved_->count(candidate) || fs::exists(fs::symlink_status(candidate, ec))) continue;
    reserved_->insert(candidate);
    return candidate;
  }
}

void Placement::release(const fs::path& planned) {
  std::lock_guard lk(*mu_);
  reserved_->erase(planned);
}

std::string doc_image_folder_name(const fs::path& document) {
  const std::string stem = document.stem().string();
  if (stem.empty()) return "doc";
  std::string clean;
  bool changed = false;
  for (size_t i = 0; i < stem.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(stem[i]);
    const bool ascii_space = c == ' ' || (c >= 0x09 && c <= 0x0d);
    const std::string_view bad = "\"()[]<>#%?'\\";
    // U+3000 (ideographic space) is white space too.
    if (c == 0xe3 && i + 2 < stem.size() && static_cast<unsigned char>(stem[i + 1]) == 0x80 &&
        static_cast<unsigned char>(stem[i + 2]) == 0x80) {
      clean += '_';
      changed = true;
      // The character takes three bytes: two are skipped here and one by the loop, leaving a
      // single '_'.
      i += 2;
      continue;
    }
    if (ascii_space || bad.find(static_cast<char>(c)) != std::string_view::npos) {
      clean += '_';
      changed = true;
    } else {
      clean += static_cast<char>(c);
    }
  }
  if (!changed) return clean;
  char hash[9];
  // "a b" and "a#b" both become "a_b"; the hash of the original stem keeps their folders apart.
  // Its low 32 bits fill eight hex digits, and the ninth byte of the buffer ends the string.
  std::snprintf(hash, sizeof hash, "%08llx",
                static_cast<unsigned long long>(fnv1a_update(0xcbf29ce484222325ULL, stem) & 0xffffffffULL));
  return clean + "-" + hash;
}

}  // namespace varo::cli::convert
