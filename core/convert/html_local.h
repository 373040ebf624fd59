// HTML files saved on disk: decoded, reduced to their readable content and
// converted to Markdown with the page title on top.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varo {

// The base address relative references are resolved against while the page
// is processed. Its host never resolves to a real site, and it never
// reaches the output.
inline constexpr std::string_view kLocalPageBase = "https://orav-local.invalid/__local__/static";

// Page bytes to text; fails (CoreError Document) when no encoding decodes the
// bytes cleanly. `declared` is an encoding named from outside the page (a
// web archive's or a MIME part's charset).
std::string html_bytes_decode(std::string_view bytes,
                              std::optional<std::string_view> declared = std::nullopt);

// Page text to Markdown; fails with "HTML 文件为空" for a blank page.
std::string html_local_to_markdown(std::string_view text);

}  // namespace varo
