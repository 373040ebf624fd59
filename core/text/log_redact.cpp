/*
 * Rewrites log text so that secrets, mail addresses, user names and private path parts become
 * markers, and counts the secrets, addresses and path parts it replaced. log_redact runs a fixed
 * series of passes, each on the result of the one before: values after key words, token shapes,
 * mail addresses, home folders and finally paths and links. The order matters because the path
 * pass recognises markers left by earlier passes and keeps them. The compiled patterns are shared
 * between calls, while the counts belong to one result.
 */
#include "core/text/log_redact.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>

namespace varo {

// Links to this host and its subdomains keep their path in the redacted text.
const char* const kMakerDomain = "varo.app";

namespace {

// The engine's \s and \S are ASCII only; log text is not, so white space is
// spelled out with the Unicode spaces.
#define WS R"([\t\n\v\f\r \x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000}])"
#define NWS R"([^\t\n\v\f\r \x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000}])"
// The same set without brackets, for use inside larger character classes. A change to one of the
// three lists has to be made in the others too.
#define WSC R"(\t\n\v\f\r \x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000})"

// These markers begin with "‹", the sign by which log_redact_path knows a component that is
// already masked.
const char* const kSecret = "‹已打码›";
const char* const kToken = "‹令牌›";
const char* const kEmail = "‹邮箱›";
const char* const kUser = "‹用户›";

// Where the toolchain's own library sources show up in diagnostics.
const char* const kToolchainPrefix = "/usr/include/";

// The callbacks in log_redact use the capture groups by number, so adding or moving a group means
// changing them too.
struct Patterns {
  // Group 1 is the key word, group 2 the separator with its blanks, group 3 the value. The
  // optional "bearer" lets "Authorization: Bearer abc" lose both words instead of only the first.
  RE2 key_value{R"((?i)\b(token|secret|password|passwd|api[_-]?key|access[_-]?key|authorization|cookie)()" WS
                R"(*[=:])" WS R"(*)("[^"]*"|'[^']*'|(?:bearer)" WS R"(+)?)" NWS "+)"};
  RE2 bearer{R"((?i)\bbearer)" WS R"(+[A-Za-z0-9._~+/=-]+)"};
  RE2 jwt{R"(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,})"};
  RE2 key_prefix{R"(\b(?:sk|pk|ak|rk)[-_][A-Za-z0-9_-]{16,})"};
  RE2 long_token{R"(\b[A-Za-z0-9_]{32,}\b)"};
  RE2 email{R"([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})"};
  RE2 unix_home{R"(/(Users|home)/([^/)" WSC R"(]+))"};
  RE2 windows_home{R"((?i)\b([a-z]:[\\/]+users[\\/]+)([^\\/)" WSC R"("'<>|]+))"};
  // Matches either text with at least one slash or a bare file name with a known extension. The
  // part before the first slash excludes ":", so in a link the match starts at "//", after the
  // scheme. Later parts allow ":", which keeps a line number attached to its file.
  RE2 path_like{
      R"(~?[^)" WSC R"(/\\"'`()<>\[\]{},;|:=（）：，。「」《》]*(?:[/\\]+[^)" WSC
      R"(/\\"'`()<>\[\]{},;|（）：，。「」《》]+)+|[^)" WSC
      R"(/"'`()<>\[\]{},;|:（）：，。「」《》]+\.(?:md|markdown|mdx|txt|typ|docx|pdf|epub|png|jpe?g|gif|webp|svg|yaml|yml|json|csv|html?)\b)"};
  // A relative source location of this program: file, extension, then
  // line and column.
  RE2 source_path{R"([^/~\\])" NWS R"(*\.(?:cpp|cc|hpp|h|ipp|tcc)(?::[0-9]+)*)"};
};

// Compiled on the first call and reused, since building the expressions for each log would be
// costly. Initialisation of a local static is thread-safe.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Replaces every non-overlapping match, left to right, with what `fn` makes
// of it (given the match and its groups); `fn` may keep the match.
std::string replace_each(const std::string& text, const RE2& re,
                         const std::function<std::string(const std::string_view* groups, size_t start)>& fn) {
  // One more than the groups, because slot 0 holds the whole match.
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> sub(n);
  std::vector<std::string_view> groups(n);
  std::string out;
  size_t pos = 0, copied = 0;
  bool any = false;
  while (pos <= text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, sub.data(), n)) {
    const size_t start = sub[0].data() - text.data();
    const size_t end = start + sub[0].size();
    for (int i = 0; i < n; ++i)
      groups[i] = sub[i].data() ? std::string_view(sub[i].data(), sub[i].size()) : std::string_view();
    out.append(text, copied, start - copied);
    out += fn(groups.data(), start);
    copied = end;
    any = true;
    // An empty match moves the search one byte on so the loop ends. `copied` stays at the match,
    // so the skipped byte still reaches the output.
    pos = end > start ? end : end + 1;
  }
  if (!any) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

// Counts UTF-8 characters by ignoring continuation bytes: "项目" is 6 bytes but counts as 2.
size_t char_count(std::string_view s) {
  return std::count_if(s.begin(), s.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

bool all_of(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_or_dash(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

// Tells whether a component is a common folder name that can stay readable. The comparison is
// exact, including case. Numbered vaults pass as well: "vault12" is kept, "vaultx" is not.
bool keep_name(std::string_view c) {
  static const std::array<std::string_view, 62> names = {
      "Users", "home", "Library", "Mobile", "com~apple~CloudDocs", "CloudStorage", "Application", "Caches",
      "Containers", "Desktop", "Documents", "Downloads", "Applications", "Contents", "MacOS", "Resources",
      "Volumes", "private", "var", "tmp", "folders", "T", "opt", "usr", "bin", "lib", "etc", "AppData",
      "Local", "LocalLow", "Roaming", "Temp", "Program", "Files", "ProgramData", "Windows", "System32",
      ".varo", "varo", "varo.app", "logs", "cache", "profiles", "vault", "recipes", "thumbs", "docs", "cards",
      "topics", "originals", "source", "md2pdf", "md2html", "csl", "images", "fonts", "updates", "index",
      "src",
      // The toolchain's header folder, "registry", and its compiler folder.
      "include", "registry", "gcc"};
  if (std::find(names.begin(), names.end(), c) != names.end()) return true;
  return c.size() > 5 && c.substr(0, 5) == "vault" && all_of(c.substr(5), is_digit);
}

// Replaces the name by its length but keeps a short extension and anything from the first colon:
// "report.md:12" becomes "‹6›.md:12". A leading dot does not start an extension, so ".bashrc"
// becomes "‹7›". An ending of more than five characters is counted as part of the name.
std::string mask_component(std::string_view c) {
  std::string_view suffix;
  if (auto colon = c.find(':'); colon != std::string_view::npos) {
    suffix = c.substr(colon);
    c = c.substr(0, colon);
  }
  std::string_view ext;
  if (auto dot = c.rfind('.'); dot != std::string_view::npos && dot != 0) {
    std::string_view e = c.substr(dot);
    if (e.size() <= 6 && all_of(e.substr(1), is_alnum)) {
      ext = e;
      c = c.substr(0, dot);
    }
  }
  return "‹" + std::to_string(char_count(c)) + "›" + std::string(ext) + std::string(suffix);
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - suffix.size(), [](char a, char b) {
    return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
  });
}

// Requires the exact domain or a dot before it, so a longer name that merely ends in the same
// letters does not pass. A host written with a port does not match either.
bool maker_host(std::string_view host) {
  const std::string_view d = kMakerDomain;
  if (host.size() == d.size()) return ends_with_ci(host, d);
  return host.size() > d.size() && ends_with_ci(host, d) && host[host.size() - d.size() - 1] == '.';
}

std::string replace_all(const std::string& text, std::string_view from, std::string_view to) {
  // An empty search text would match at the same position forever.
  if (from.empty()) return text;
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = text.find(from, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    out += to;
    pos = at + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::string replace_home(const std::string& text, std::string_view home_in) {
  std::string_view home = home_in;
  while (!home.empty() && (home.back() == '/' || home.back() == '\\')) home.remove_suffix(1);
  // A home of "/" is empty after trimming and must not turn each slash into "~/".
  if (home.empty()) return text;
  const bool drive = home.size() >= 2 &&
                     ((home[0] >= 'a' && home[0] <= 'z') || (home[0] >= 'A' && home[0] <= 'Z')) &&
                     home[1] == ':';
  const bool unc = home.size() >= 2 && home[0] == '\\' && home[1] == '\\';
  // Other homes are compared literally and need a following slash, so /home/me does not match
  // inside /home/me2.
  if (!drive && !unc) return replace_all(text, std::string(home) + "/", "~/");
  std::string pattern = "(?i)";
  if (unc) pattern += R"([\\/]{2,})";
  bool first = true;
  size_t i = 0;
  // Builds a pattern from the quoted components with any run of slashes or backslashes between
  // them. C:\Users\me therefore also matches c:/users/me/ and paths with doubled backslashes. For
  // a network path the leading separators are already in the pattern, so none is added before the
  // first component.
  while (i < home.size()) {
    size_t j = home.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = home.size();
    if (j > i) {
      if (!first) pattern += R"([\\/]+)";
      pattern += RE2::QuoteMeta(re2::StringPiece(home.data() + i, j - i));
      first = false;
    }
    i = j + 1;
  }
  pattern += R"(([\\/]+))";
  RE2 re(pattern);
  // Falls back to a literal replacement when the pattern does not compile, for example because the
  // home path is not valid UTF-8.
  if (!re.ok()) return replace_all(text, std::string(home) + "\\", "~\\");
  std::string out = text;
  // The captured separators are put back, so the text keeps its own slash style.
  RE2::GlobalReplace(&out, re, R"(~\1)");
  return out;
}

}  // namespace

// Goes through the components from left to right and adds one to `counter` for each it masks.
// After the first masked one, familiar names are masked too, because below a private folder they
// may be the user's own. "~/Documents/Taxes/docs/a.pdf" becomes "~/Documents/‹5›/‹4›/‹1›.pdf" and
// adds 3.
std::string log_redact_path(std::string_view path, size_t& counter) {
  std::string out;
  bool masked = false;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view c = path.substr(i, j - i);
    bool keep;
    // Kept even below a masked folder: empty parts from leading or doubled slashes, "~", existing
    // markers, plain numbers and, in the next test, hex or dashed ids of at least 8 characters.
    if (c.empty() || c == "~" || c.find("‹") != std::string_view::npos || all_of(c, is_digit))
      keep = true;
    else if (c.size() > 7 && all_of(c, is_hex_or_dash))
      keep = true;
    else if (masked)
      keep = false;
    else
      keep = keep_name(c);
    if (keep) {
      out += c;
    } else {
      out += mask_component(c);
      ++counter;
      masked = true;
    }
    // The original separator is copied, so mixed slashes survive.
    if (j < path.size()) out += path[j];
    i = j + 1;
  }
  return out;
}

LogRedaction log_redact(std::string_view input, std::string_view home) {
  const Patterns& p = patterns();
  LogRedaction r;
  std::string text(input);

  // Runs first so that a quoted value containing blanks goes as a whole, before the shape patterns
  // can replace just a piece of it. The key word and separator stay readable.
  text = replace_each(text, p.key_value, [&](const std::string_view* g, size_t) {
    ++r.secrets;
    return std::string(g[1]) + std::string(g[2]) + kSecret;
  });
  for (const RE2* re : {&p.bearer, &p.jwt, &p.key_prefix})
    text = replace_each(text, *re, [&](const std::string_view*, size_t) {
      ++r.secrets;
      return std::string(kToken);
    });
  text = replace_each(text, p.long_token, [&](const std::string_view* g, size_t) {
    std::string_view m = g[0];
    // Prefixes of mangled and reserved symbol names, which are long enough to look like tokens but
    // are needed to read a stack trace.
    if (m.substr(0, 2) == "_R" || m.substr(0, 3) == "_ZN" || m.substr(0, 2) == "__") return std::string(m);
    const bool digit = std::any_of(m.begin(), m.end(), is_digit);
    const bool letter = std::any_of(m.begin(), m.end(), [](char c) { return is_alnum(c) && !is_digit(c); });
    // Long runs of only digits or only letters are kept; a token must mix both.
    if (!digit || !letter) return std::string(m);
    ++r.secrets;
    return std::string(kToken);
  });
  text = replace_each(text, p.email, [&](const std::string_view*, size_t) {
    ++r.emails;
    return std::string(kEmail);
  });
  // Comes before the general home patterns, so the given home turns into "~" while other users'
  // folders keep their place and lose only the name.
  text = replace_home(text, home);
  text = replace_each(text, p.unix_home, [&](const std::string_view* g, size_t) {
    return "/" + std::string(g[1]) + "/" + kUser;
  });
  text = replace_each(text, p.windows_home,
                      [&](const std::string_view* g, size_t) { return std::string(g[1]) + kUser; });
  // `start` is an offset into this text, and the callback looks at the character before the match.
  const std::string before = text;
  text = replace_each(before, p.path_like, [&](const std::string_view* g, size_t start) {
    std::string_view m = g[0];
    if (start > 0 && before[start - 1] == ':' && m.substr(0, 2) == "//") {
      std::string_view rest = m.substr(2);
      size_t host_end = rest.find_first_of("/?#");
      if (host_end == std::string_view::npos) host_end = rest.size();
      std::string_view host = rest.substr(0, host_end);
      rest = rest.substr(host_end);
      size_t q = rest.find_first_of("?#");
      std::string_view path = rest.substr(0, q == std::string_view::npos ? rest.size() : q);
      std::string query;
      if (q != std::string_view::npos) {
        // The "?" or "#" stays to show that something followed. The whole rest counts as one
        // secret, whatever the host.
        query = std::string(1, rest[q]) + kSecret;
        ++r.secrets;
      }
      std::string shown_path = maker_host(host) ? std::string(path) : log_redact_path(path, r.paths);
      return "//" + std::string(host) + shown_path + query;
    }
    // Source locations such as src/a.cpp:12:3 stay whole so that diagnostics remain useful. The
    // whole match has to fit, not just its end.
    if (RE2::FullMatch(re2::StringPiece(m.data(), m.size()), p.source_path)) return std::string(m);
    if (m.substr(0, std::string_view(kToolchainPrefix).size()) == kToolchainPrefix) return std::string(m);
    return log_redact_path(m, r.paths);
  });
  r.text = std::move(text);
  return r;
}

}  // namespace varo
