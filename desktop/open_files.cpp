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

std::string open_files_overflow_text() {
  return "一次最多收 " + std::to_string(kOpenFilesLimit) + " 项，多出的没收";
}

DrainOutcome open_files_deliver(const LibraryWork& work, const std::vector<fs::path>& existing, bool announce,
                                bool overflowed, const DeliverHooks& hooks) {
  const char* busy = work.relocating ? kDeliverRelocating : work.tidying ? kDeliverTidying : nullptr;
  if (busy) {
    if (announce) {
      hooks.show_main_window();
      hooks.notice(busy);
    }
    return DrainOutcome::MustWait;
  }
  hooks.show_main_window();
  if (!work.library)
    hooks.notice(kDeliverNoLibrary);
  else
    hooks.import_paths(existing);
  if (overflowed) hooks.notice(open_files_overflow_text());
  return DrainOutcome::Taken;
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

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// File names are bytes here: every %XX becomes its byte.
std::string percent_bytes(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

}  // namespace

std::vector<fs::path> clipboard_paths(std::string_view text) {
  std::vector<fs::path> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    std::string_view line =
        trim(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    at = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front())
      line = trim(line.substr(1, line.size() - 2));
    std::string path;
    if (line.rfind("file://", 0) == 0) {
      std::string_view rest = line.substr(7);
      size_t slash = rest.find('/');
      if (slash == std::string_view::npos) continue;
      std::string_view host = rest.substr(0, slash);
      if (!host.empty() && host != "localhost") continue;  // another machine's file
      rest = rest.substr(slash);
      rest = rest.substr(0, rest.find_first_of("?#"));
      path = percent_bytes(rest);
    } else if (!line.empty() && line.front() == '/') {
      path = std::string(line);
    } else {
      continue;
    }
    fs::path p(path);
    if (std::none_of(out.begin(), out.end(), [&](const fs::path& q) { return same_path(p, q); }))
      out.push_back(p);
  }
  return out;
}

}  // namespace varo_desktop
