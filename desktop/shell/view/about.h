// The About section of the Settings page without the UI toolkit: the
// product's public pages (settings of the build), the links row with the
// licence page taken from the licence summary, and the notices of the
// version copy and the diagnostic-log actions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo_desktop::shell::view {

struct PublicPages {
  std::string site, docs, team, feedback, licenses, kestrel_download;
};
// The addresses this build was made with.
const PublicPages& public_pages();

struct AboutLink {
  std::string id, label, url;
};
// 官网 · 文档 · 开发团队 · 反馈问题 · 许可与致谢; the last opens the summary's
// `url`, or the website when the summary does not parse or has no text there.
std::vector<AboutLink> about_links(const PublicPages& pages, std::string_view licence_summary);

// "v" and the version.
std::string version_text(const std::string& version);
// "已复制 v1.2.3", or "没能复制，版本号是 v1.2.3".
std::string version_copy_notice(const std::string& version, bool copied);

inline constexpr const char* kLogsOpenFailed = "日志文件夹没打开，请重试";
inline constexpr const char* kLogsExportFailed = "日志没导出成，请重试";
struct LogExport {
  std::string notice;
  std::optional<std::string> file;  // handed to the system when named
};
// The notice of a finished `log export --json`: "已导出「name」" with the
// file it names, else "日志已导出"; none of the answer is trusted blindly.
LogExport log_export_done(std::string_view answer);

}  // namespace varo_desktop::shell::view
