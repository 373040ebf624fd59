/*
 * Turns the state of one material into what its menus show: labels, default choices, refusal texts
 * and command arguments. Facts are first reduced from the library row, and the refusal and default
 * functions then read only those facts and their arguments, so they can be tested without a
 * library. Formats and profiles travel as small codes that index the tables below, and a code
 * outside a table yields an empty string. Nothing here keeps state between calls or starts a run;
 * the caller passes in remembered choices and busy flags.
 */
#include "desktop/shell/doc_actions/doc_actions.h"

#include <algorithm>
#include <array>

#include "desktop/cli/library_list.h"
#include "desktop/shell/view/library.h"
#include "desktop/shell/view/lint_profile.h"

namespace varo_desktop::shell::doc_actions {

namespace {

// Indexed by format code in step with kLabels. export_styled and the extra code in export_label
// also rely on these positions, so reordering the table changes them too.
constexpr std::array<const char*, 6> kTargets{"md2pdf",  "md2docx",   "md2epub",
                                              "md2html", "md2wechat", "md2zip"};
constexpr std::array<const char*, 6> kLabels{"PDF", "Word", "EPUB", "HTML", "公众号", "Markdown + 图片"};
// Shares its index with kWords, and default_profile returns 4, 5 and 0 as positions in it. A lint
// preset is matched against these labels, so rewording one stops that preset from matching.
constexpr std::array<const char*, 6> kProfiles{"通用", "博客", "公众号", "书籍", "字幕转录", "PDF 论文"};
constexpr std::array<const char*, 6> kWords{"default", "blog", "wechat", "book", "talk", "paper"};

// A body that is being converted again counts as not ready too.
bool not_ready(const DocFacts& d) { return !d.has_body || d.converting; }

}  // namespace

DocFacts doc_facts_of(const records::Doc& d) {
  DocFacts f;
  f.has_body = d.has_body;
  f.converting = d.converting;
  switch (d.source) {
    case records::SourceKind::Web:
      f.source = "web";
      break;
    case records::SourceKind::Clip:
      f.source = "clip";
      break;
    case records::SourceKind::Audio:
      f.source = "audio";
      break;
    default:
      break;
  }
  f.type = d.type;
  // Engages the outer optional, which reconvert_offered tests first to tell a failure from none;
  // the reason is the inner value.
  if (d.convert_failed) f.convert_failed = d.convert_failed->reason;
  // Stored order is kept, and it matters: default_profile looks at the first path only.
  for (const auto& s : d.sidecars)
    if (s.kind == records::SidecarKind::Lint) f.lint_sidecars.push_back(s.path);
  return f;
}

std::string not_ready_text(const std::string& action, const DocFacts& d) {
  // For 导出, a first conversion gives 转完才能导出; a body being converted again gives 有了正文才能导出, since
  // the first wording needs the body to be absent.
  return (!d.has_body && d.converting ? "转完才能" : "有了正文才能") + action;
}

// An unknown code gives "" and not null, because export_menu_model compares the result with a
// std::string and builds one from it.
const char* export_target(uint8_t f) { return f < kTargets.size() ? kTargets[f] : ""; }
const char* export_label(uint8_t f) {
  // Code 6 has a label but no target: export_target(6) is "", export_code cannot return it, and
  // its menu entry has no style groups.
  if (f == 6) return "原件（网页）";
  return f < kLabels.size() ? kLabels[f] : "";
}
std::optional<uint8_t> export_code(const std::string& t) {
  for (size_t i = 0; i < kTargets.size(); ++i)
    if (t == kTargets[i]) return static_cast<uint8_t>(i);
  return std::nullopt;
}
bool export_styled(uint8_t f) { return f == 0 || f == 2 || f == 3 || f == 4; }

// Settles the shortcut first, then builds one entry per code in `formats`, in the caller's order.
ExportMenu export_menu_model(const std::vector<ExportStyle>& styles,
                             const std::optional<std::string>& export_last,
                             const std::map<std::string, std::string>& export_styles,
                             const std::vector<uint8_t>& formats) {
  ExportMenu m;
  if (auto code = export_last ? export_code(*export_last) : std::nullopt) {
    auto kept = export_styles.find(*export_last);
    // Without a remembered style, or for a format that takes none, the shortcut stands on the
    // format alone. With md2docx mapped to "x", the "x" is ignored.
    if (kept == export_styles.end() || !export_styled(*code)) {
      m.last = ExportShortcut{*code, std::nullopt, std::nullopt};
    } else {
      // A remembered style that is gone takes the shortcut with it.
      for (const auto& s : styles)
        if (s.target == *export_last && s.key == kept->second) {
          m.last = ExportShortcut{*code, s.name, s.key};
          break;
        }
    }
    // Checked after both ways of setting the shortcut: md2zip is dropped when `formats` is 0, 2,
    // 1, 3, as 5 is not among them.
    if (m.last && std::find(formats.begin(), formats.end(), m.last->format) == formats.end()) m.last.reset();
  }
  for (uint8_t f : formats) {
    ExportEntry e;
    e.format = f;
    if (export_styled(f)) {
      // Two passes' worth of order in one loop: styles keep their given order inside each group,
      // and the apart group is pushed second.
      std::vector<ExportStyle> first, apart;
      for (const auto& s : styles)
        if (s.target == export_target(f)) (s.apart ? apart : first).push_back(s);
      if (!first.empty()) e.groups.push_back(std::move(first));
      if (!apart.empty()) e.groups.push_back(std::move(apart));
      // Keeps a styled format from having no groups, so empty groups mean a format without styles.
      if (e.groups.empty()) e.groups.push_back({ExportStyle{"默认样式", "", export_target(f), false}});
      // The stored key is passed on as it is; unlike the shortcut, it needs no matching style in
      // the list.
      if (auto c = export_styles.find(export_target(f)); c != export_styles.end()) e.chosen = c->second;
    }
    m.entries.push_back(std::move(e));
  }
  return m;
}

std::string shortcut_label(const ExportShortcut& s) {
  std::string t = std::string("按上次：") + export_label(s.format);
  if (s.style_name) t += " · " + *s.style_name;
  return t;
}

std::optional<std::string> export_refusal(const DocFacts& d, bool exporting) {
  // Readiness is tested before the running export, so a material without a body gets that reason
  // even while an export runs.
  if (not_ready(d)) return not_ready_text("导出", d);
  if (exporting) return kBusyText;
  return std::nullopt;
}

const char* profile_label(uint8_t p) { return p < kProfiles.size() ? kProfiles[p] : ""; }
const char* profile_word(uint8_t p) { return p < kWords.size() ? kWords[p] : ""; }

// First match wins: the remembered code, the profile in an existing version's file name, the
// preset, the audio source, the paper types, then 0. Moving a step changes which hint outranks
// another.
uint8_t default_profile(const std::optional<uint8_t>& remembered, const DocFacts& d,
                        const std::optional<std::string>& lint_preset) {
  // A stored code past the table, such as 255, is passed over rather than returned.
  if (remembered && *remembered < kProfiles.size()) return *remembered;
  // A file name that carries no profile falls through to the preset.
  if (!d.lint_sidecars.empty())
    if (auto p = view::lint_profile_of(d.lint_sidecars.front())) return *p;
  if (lint_preset)
    for (uint8_t i = 0; i < kProfiles.size(); ++i)
      if (*lint_preset == kProfiles[i]) return i;
  if (d.source == "audio") return 4;
  static const char* kPapers[] = {"thesis", "preprint", "journalArticle", "conferencePaper"};
  for (const char* t : kPapers)
    if (d.type == t) return 5;
  return 0;
}

// Expects a code from 0 to 5: 1 gives 1, 0, 2, 3, 4, 5, while a larger code would be added in
// front of all six.
std::vector<uint8_t> profile_list(uint8_t first) {
  std::vector<uint8_t> out{first};
  for (uint8_t i = 0; i < kProfiles.size(); ++i)
    if (i != first) out.push_back(i);
  return out;
}

bool reconvert_offered(const DocFacts& d) {
  if (d.source == "web" || d.source == "clip") return false;
  // With no failure recorded, only a first conversion still running withholds the item.
  if (!d.convert_failed) return !(d.converting && !d.has_body);
  if (!*d.convert_failed) return d.has_body;
  // The inner value is known to exist after the test above. Without a body, an idle material that
  // failed with "timeout" is offered another try, one with "stopped" is not.
  return d.has_body || (!d.converting && **d.convert_failed != "stopped");
}

std::optional<std::string> layout_refusal(const DocFacts& d) {
  if (d.has_body) return std::nullopt;
  return not_ready_text("版式优化、转成简体", d);
}

// Without a body the menu opens just for the sake of reconverting, and that path returns before
// `busy` is looked at.
std::optional<std::string> process_refusal(const DocFacts& d, bool busy) {
  if (d.has_body && d.converting) return not_ready_text("加工", d);
  if (!d.has_body) {
    if (d.converting || !reconvert_offered(d)) return not_ready_text("加工", d);
    return std::nullopt;
  }
  if (busy) return kBusyText;
  return std::nullopt;
}

std::vector<std::string> process_args(uint8_t profile, const std::string& path) {
  // 255 lies outside the profile table, where profile_word would give an empty style, so it is
  // handled first.
  if (profile == 255) return {"tools", "t2s", path, "--keep-existing"};
  return {"tools", "lint", path, "--style", profile_word(profile), "--keep-existing"};
}

std::vector<VersionChip> version_chips(const std::vector<records::Sidecar>& sidecars,
                                       const std::optional<std::filesystem::path>& shown) {
  std::optional<size_t> current;
  // Stops at the first match, so at most one version is current even if two entries name the same
  // path.
  if (shown)
    for (size_t i = 0; i < sidecars.size() && !current; ++i)
      if (cli::same_path(sidecars[i].path, *shown)) current = i;
  std::vector<VersionChip> out;
  // 原稿 takes number 0, so sidecars[i] becomes "sidecar-" plus i + 1. It is also current when the
  // shown path matches no entry.
  out.push_back({"sidecar-0", "原稿", current ? "" : "当前", {}, !current, false});
  for (size_t i = 0; i < sidecars.size(); ++i) {
    const auto& s = sidecars[i];
    std::string ext = s.path.extension().string();
    // Folds ASCII capitals only, so ".MD" counts as Markdown; the range test leaves the bytes of
    // other characters alone.
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    // An empty `current` equals no index.
    bool here = current == i;
    out.push_back({"sidecar-" + std::to_string(i + 1), view::sidecar_label_of(s),
                   here ? "当前" : s.path.filename().string(), s.path, here, ext != ".md"});
  }
  return out;
}

std::optional<std::string> shown_version_label(const std::vector<records::Sidecar>& sidecars,
                                               const std::optional<std::filesystem::path>& shown) {
  if (!shown) return std::nullopt;
  // Same comparison and same first match as version_chips, so the header names the version whose
  // chip is current.
  for (const auto& s : sidecars)
    if (cli::same_path(s.path, *shown)) return view::sidecar_label_of(s);
  return std::nullopt;
}

}  // namespace varo_desktop::shell::doc_actions
