/*
 * Builds a note as text and puts it on disk in one of two ways. note_file_write truncates and
 * rewrites the given path in place. note_write first fills a temporary file in the target folder
 * and then hard-links it to the first free name, so a note appears under its name only when
 * complete.
 */
#include "core/knowledge/note_write.h"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

#include "core/error/error.h"
#include "core/library/identity.h"
#include "core/text/yaml_quote.h"

namespace varo::knowledge {

std::string quote_yaml_value(std::string_view text) { return "\"" + front_matter_quote(text) + "\""; }

// Each item starts with its own line feed because note_text has already written "key: " on the
// current line.
std::string yaml_list_value(const std::vector<std::string>& items) {
  if (items.empty()) return "[]";
  std::string out;
  for (const auto& item : items) out += "\n  - " + quote_yaml_value(item);
  return out;
}

std::string note_body_normalize(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the CR of a CRLF pair is dropped; a lone CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

std::string note_text(const std::vector<FrontPair>& pairs, std::string_view body) {
  std::string out = "---\n";
  for (const auto& [k, v] : pairs) out += k + ": " + v + "\n";
  out += "---\n\n";
  out += note_body_normalize(body);
  return out;
}

namespace {

void write_all(const fs::path& path, const std::string& text) {
  // Binary mode keeps line feeds as they are on platforms that would translate them.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (f) f.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (f) f.flush();
  if (!f) {
    std::error_code ec(errno ? errno : EIO, std::generic_category());
    throw Error(ec.message()).wrap(fmt::format("写入 {} 失败", path.string()));
  }
}

}  // namespace

void note_file_write(const fs::path& path, const std::vector<FrontPair>& pairs, std::string_view body) {
  write_all(path, note_text(pairs, body));
}

fs::path note_write(const fs::path& folder, std::string stem, const std::vector<FrontPair>& pairs,
                    std::string_view body) {
  if (stem.empty()) stem = "untitled";
  const fs::path tmp = folder / ("." + stem + "." + library::uuid_v4() + ".tmp");
  // Set up before the write so that a failed write is cleaned up too. After a successful link,
  // removing this name leaves the note's content in place.
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code ec;
      fs::remove(p, ec);  // best effort: the note itself is already linked or the call failed
    }
  } remove{tmp};
  write_all(tmp, note_text(pairs, body));
  for (int n = 1; n <= 100; ++n) {
    const fs::path candidate = folder / (n == 1 ? stem + ".md" : fmt::format("{} {}.md", stem, n));
    std::error_code ec;
    // Linking fails when the name exists, so testing and claiming a name are one step and two
    // writers cannot both get it.
    fs::create_hard_link(tmp, candidate, ec);
    if (!ec) return candidate;
    if (ec == std::errc::file_exists) continue;
    throw Error(ec.message()).wrap(fmt::format("写入 {} 失败", candidate.string()));
  }
  throw Error(fmt::format("{} 里「{}」重名太多，没写进去", folder.string(), stem));
}

}  // namespace varo::knowledge
