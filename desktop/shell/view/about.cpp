/*
 * Builds the texts and links of the About section from plain strings, with no UI calls. Page
 * addresses are fixed at compile time, and a build may define any of the macros to replace its
 * default. JSON from outside is parsed without exceptions, and a missing or odd field leads to a
 * fallback instead of an error.
 */
#include "desktop/shell/view/about.h"

#include <filesystem>

#include <nlohmann/json.hpp>

// The public pages are settings of the build; these are the defaults.
#ifndef VARO_SITE_URL
#define VARO_SITE_URL "https://varo.app/"
#endif
#ifndef VARO_DOCS_URL
#define VARO_DOCS_URL "https://varo.app/docs"
#endif
#ifndef VARO_TEAM_URL
#define VARO_TEAM_URL "https://varo.app/team"
#endif
#ifndef VARO_FEEDBACK_URL
#define VARO_FEEDBACK_URL "https://varo.app/feedback"
#endif
#ifndef VARO_LICENSES_URL
#define VARO_LICENSES_URL "https://varo.app/licenses"
#endif
#ifndef VARO_KESTREL_DOWNLOAD_URL
#define VARO_KESTREL_DOWNLOAD_URL "https://varo.app/kestrel#download"
#endif

namespace varo_desktop::shell::view {

const PublicPages& public_pages() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const PublicPages k{VARO_SITE_URL,     VARO_DOCS_URL,     VARO_TEAM_URL,
                             VARO_FEEDBACK_URL, VARO_LICENSES_URL, VARO_KESTREL_DOWNLOAD_URL};
  return k;
}

std::vector<AboutLink> about_links(const PublicPages& pages, std::string_view licence_summary) {
  std::string licences = pages.site;
  // With exceptions off, bad input gives a discarded value, which is not an object. Empty text,
  // broken JSON and arrays thus all keep the website address.
  auto doc = nlohmann::json::parse(licence_summary, nullptr, false);
  if (doc.is_object())
    if (auto u = doc.find("url"); u != doc.end() && u->is_string() && !u->get<std::string>().empty())
      licences = u->get<std::string>();
  // The order is the order shown, and the licence link must stay last, as callers can find it by
  // position.
  return {{"about-site", "官网", pages.site},
          {"about-docs", "文档", pages.docs},
          {"about-team", "开发团队", pages.team},
          {"about-feedback", "反馈问题", pages.feedback},
          {"about-licenses", "许可与致谢", licences}};
}

std::string version_text(const std::string& version) { return "v" + version; }

std::string version_copy_notice(const std::string& version, bool copied) {
  return (copied ? "已复制 " : "没能复制，版本号是 ") + version_text(version);
}

LogExport log_export_done(std::string_view answer) {
  LogExport out{"日志已导出", std::nullopt};
  auto doc = nlohmann::json::parse(answer, nullptr, false);
  if (!doc.is_object()) return out;
  // The first key holding a non-empty string wins. With {"path":"","file":"/a/b.zip"} the empty
  // path is passed over, the notice names b.zip and file holds the full path.
  for (const char* key : {"path", "file", "output"}) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string() || it->get<std::string>().empty()) continue;
    std::string path = it->get<std::string>();
    out.notice = "已导出「" + std::filesystem::path(path).filename().string() + "」";
    out.file = path;
    break;
  }
  return out;
}

}  // namespace varo_desktop::shell::view
