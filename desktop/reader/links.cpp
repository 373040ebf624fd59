/*
 * Decides what a clicked link stands for and passes the result to the shell's hooks. A destination
 * is trimmed and tested for a scheme first; what remains is cut at its query or fragment,
 * percent-decoded, joined to the shown file's folder and checked against the library's folders on
 * disk. Resolution returns a kind with a text and opens nothing itself, so reader_link_open is
 * where the effects happen.
 */
#include "desktop/reader/links.h"
#include "libs/textkit/utf8.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace varo_desktop::reader {
namespace {

std::string_view trim(std::string_view s) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Each side is stripped by itself, because cutting at "#" may already have removed the closing
// bracket: "<a.md#x>" arrives as "<a.md".
std::string_view strip_angles(std::string_view s) {
  if (!s.empty() && s.front() == '<') s.remove_prefix(1);
  if (!s.empty() && s.back() == '>') s.remove_suffix(1);
  return s;
}

// The scheme before the first ':', when the text is a URL (a single letter
// is a drive).
std::optional<std::string> url_scheme(std::string_view s) {
  size_t colon = s.find(':');
  // A colon at index 1 follows a single letter, as in "C:/x.md", and is left to the path handling.
  if (colon == std::string_view::npos || colon < 2) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string scheme(s.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return scheme;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the valid UTF-8 sequence at `i`, or 0.
size_t utf8_length(const std::string& s, size_t i) {
  return textkit::utf8_char_at(s, i, textkit::kUtf8WellFormed).len;
}

// Joins and normalises `rel` against `dir`; none when a ".." would climb
// above the root.
std::optional<fs::path> join_normal(const fs::path& dir, const fs::path& rel) {
  // An absolute `rel` replaces `dir` altogether. The work is purely lexical, so the result need
  // not exist and no link is followed.
  fs::path joined = rel.is_absolute() ? rel : dir / rel;
  std::vector<fs::path> parts;
  for (const auto& c : joined) {
    if (c == ".") continue;
    if (c == "..") {
      // At the root, or with nothing left to drop, ".." fails instead of being ignored, so the
      // caller can report the path as written.
      if (parts.empty() || parts.back() == "/" || parts.back().has_root_name()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    // A trailing slash gives an empty last component, which would otherwise put the slash back.
    if (c.empty()) continue;
    parts.push_back(c);
  }
  fs::path out;
  for (const auto& p : parts) out /= p;
  return out;
}

}  // namespace

// Works in two passes, since a character may be spread over several escapes: "%e4%b8%ad" must
// become three bytes before it can be recognised as one character.
std::string percent_decode_text(std::string_view s) {
  std::string bytes;
  for (size_t i = 0; i < s.size(); ++i) {
    // An incomplete or non-hex escape is copied as it stands: "%zz" and a final "%" survive.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      bytes += s[i];
    }
  }
  std::string out;
  static const char* kHex = "0123456789ABCDEF";
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_length(bytes, i);
    if (n) {
      out.append(bytes, i, n);
      i += n;
    } else {
      // A byte outside any valid sequence is written back as an escape and the scan resumes at the
      // next one, so "%C3%28" gives "%C3(".
      unsigned char b = bytes[i++];
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

bool md_file_under(const fs::path& folder, const fs::path& path) {
  auto rel = path.lexically_relative(folder);
  // An empty result means the two paths have no lexical relation; a leading ".." means the path
  // lies outside the folder.
  if (rel.empty() || *rel.begin() == "..") return false;
  fs::path at = folder;
  size_t count = std::distance(rel.begin(), rel.end());
  size_t i = 0;
  for (const auto& c : rel) {
    std::string name = c.string();
    // The leading-dot test also refuses the folder itself, whose relative path is ".".
    if (name.empty() || name[0] == '.' || name == "images") return false;
    at /= c;
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link is seen as a link and not as its target.
    // A missing entry fails the type checks below.
    auto st = fs::symlink_status(at, ec);
    if (ec || fs::is_symlink(st)) return false;
    if (++i < count) {
      if (!fs::is_directory(st)) return false;
    } else {
      if (!fs::is_regular_file(st)) return false;
      std::string ext = c.extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char x) { return std::tolower(x); });
      return ext == ".md";
    }
  }
  return false;
}

std::string open_failed_text(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  return "没能打开「" + (name.empty() ? path : name) + "」";
}

LinkTarget resolve_reader_link(std::string_view destination, const std::optional<fs::path>& shown,
                               const std::optional<LibraryLocation>& library) {
  using K = LinkTarget::Kind;
  std::string_view trimmed = trim(destination);
  std::string_view bare = strip_angles(trimmed);
  if (auto scheme = url_scheme(bare)) {
    if (*scheme == "http" || *scheme == "https" || *scheme == "mailto")
      return {K::External, std::string(bare)};
    return {K::Failed, std::string(bare)};
  }
  // Cutting comes before decoding, so an escaped "%23" stays part of the file name instead of
  // starting a fragment.
  std::string_view path_text = trimmed.substr(0, trimmed.find_first_of("?#"));
  if (path_text.empty()) return {};
  path_text = strip_angles(path_text);
  if (path_text.empty()) return {};
  std::string decoded = percent_decode_text(path_text);
  // Without a shown file there is no folder to resolve against, and the decoded text is all there
  // is to report.
  if (!shown || !shown->has_parent_path() || shown->parent_path().empty()) return {K::Failed, decoded};
  fs::path dir = shown->parent_path();
  fs::path rel(decoded);
  auto resolved = join_normal(dir, rel);
  if (!resolved) return {K::Failed, (rel.is_absolute() ? rel : dir / rel).string()};
  if (!library) return {K::Failed, resolved->string()};
  if (md_file_under(library->vault / "cards", *resolved)) return {K::Card, resolved->string()};
  if (md_file_under(library->docs, *resolved)) return {K::Document, resolved->string()};
  return {K::Failed, resolved->string()};
}

size_t original_page_for_place(double place, size_t pages) {
  if (pages == 0) return 0;
  // Written as a negation because every comparison with NaN is false.
  if (!(place >= 0)) place = 0;  // NaN too
  place = std::min(place, 1.0);
  auto page = static_cast<size_t>(std::floor(static_cast<double>(pages) * place));
  // The end of the document would land one past the last page: 10 pages at 1.0 give 10, limited to
  // 9; 0.55 gives 5.
  return std::min(page, pages - 1);
}

void reader_link_open(std::string_view destination, const std::optional<std::filesystem::path>& shown,
                      const std::optional<LibraryLocation>& library, bool view_open,
                      const LinkOpenHooks& hooks) {
  const LinkTarget t = resolve_reader_link(destination, shown, library);
  switch (t.kind) {
    case LinkTarget::Kind::Nothing:
      return;
    case LinkTarget::Kind::External:
      hooks.open_url(t.text);
      return;
    case LinkTarget::Kind::Card: {
      // Read before the switch, as go_to may change it and topic_open is told the page the reader
      // came from.
      const int before = hooks.shown_page();
      const CardOpen how = card_link_open(before, view_open);
      if (how.switch_page) {
        hooks.go_to(5);
        // Asking again is how a refusal is noticed, since go_to returns nothing; the card is then
        // not opened.
        if (hooks.shown_page() != 5) return;  // refused, e.g. by unsaved edits
      }
      hooks.topic_open(t.text, how.keep_view, before);
      return;
    }
    case LinkTarget::Kind::Document:
      hooks.open_doc(t.text);
      return;
    case LinkTarget::Kind::Failed:
      hooks.open_failed(t.text);
      return;
  }
}

}  // namespace varo_desktop::reader
