#include "desktop/open_files.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace varo_desktop {
namespace {

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  const std::string& s = p.native();
  if (!s.empty() && s[0] == '/') out.push_back("/");
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    i = j + 1;
  }
  return out;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

void OpenFilesInbox::push(const std::vector<fs::path>& paths) {
  std::lock_guard lk(mu_);
  for (const auto& p : paths) {
    bool waiting =
        std::any_of(rec_.paths.begin(), rec_.paths.end(), [&](const fs::path& q) { return same_path(p, q); });
    if (waiting) continue;
    if (rec_.paths.size() >= kOpenFilesLimit) {
      rec_.overflowed = true;
      continue;
    }
    rec_.paths.push_back(p);
  }
}

std::vector<fs::path> OpenFilesInbox::copy() const {
  std::lock_guard lk(mu_);
  return rec_.paths;
}

PendingOpens OpenFilesInbox::snapshot() const {
  std::lock_guard lk(mu_);
  return rec_;
}

bool OpenFilesInbox::apply(DrainOutcome outcome, const std::vector<fs::path>& copied) {
  std::lock_guard lk(mu_);
  switch (outcome) {
    case DrainOutcome::Taken:
    case DrainOutcome::NoneExist: {
      auto& v = rec_.paths;
      v.erase(std::remove_if(v.begin(), v.end(),
                             [&](const fs::path& p) {
                               return std::any_of(copied.begin(), copied.end(),
                                                  [&](const fs::path& c) { return same_path(p, c); });
                             }),
              v.end());
      if (v.empty()) rec_.overflowed = rec_.window_requested = rec_.notice_shown = false;
      return false;
    }
    case DrainOutcome::MustWait:
      rec_.notice_shown = true;
      return false;
    case DrainOutcome::Unreachable:
      return false;
    case DrainOutcome::NoShell:
      if (rec_.window_requested) return false;
      rec_.window_requested = true;
      return true;
  }
  return false;
}

OpenFilesInbox& open_files() {
  static OpenFilesInbox* inbox = new OpenFilesInbox;  // lives until the process ends
  return *inbox;
}

std::vector<fs::path> open_files_check(std::vector<fs::path> paths) {
  std::vector<fs::path> out;
  for (auto& p : paths) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    if (!ec && fs::exists(st)) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace varo_desktop
