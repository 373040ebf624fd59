/*
 * Decides what the Document page says and offers, given the window width and a document record.
 * The functions keep no changing state and only return values, so the caller does the drawing and
 * acts on the choices. The notice, the empty-body text and the offered action read the same record
 * fields, so a change to how one treats a conversion state usually concerns the others.
 */
#include "desktop/document/doc_page.h"

#include "desktop/cli/run_error.h"
#include "desktop/records/recipe_summary.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace varo_desktop::document {

DocLayout doc_layout(double window_width) {
  // 128 is taken off the width before the thresholds apply, so Wide starts at a window width of
  // 988 and Medium at 788. The 1200 cap does not affect the choice.
  double available = std::min(window_width - 56 - 72, 1200.0);
  if (available >= 860) return DocLayout::Wide;
  if (available >= 660) return DocLayout::Medium;
  return DocLayout::Narrow;
}

// Unfolding matters only in Narrow, where a folded aside takes no width.
int doc_aside_width(DocLayout l, bool unfolded) {
  if (l == DocLayout::Wide) return 280;
  if (l == DocLayout::Medium || unfolded) return 240;
  return 0;
}

const char* doc_back_label(std::optional<Page> from) {
  // The Document page's own rail label is not the back link's word.
  if (!from || *from == Page::Document) return "素材";
  return page_title(*from);
}

namespace {
// A failure without a reason still counts as failed; only "stopped" is set apart as an
// interruption.
bool failed_not_stopped(const records::Doc& d) {
  return d.convert_failed && (!d.convert_failed->reason || *d.convert_failed->reason != "stopped");
}
}  // namespace

std::string doc_meta_line(const records::Doc& d, DocLayout l) {
  std::vector<std::string> items;
  // Length is shown only in Wide, and pages win over duration. Minutes are rounded but never below
  // 1: 95 seconds gives 2, and 20 seconds gives 1 rather than 0.
  if (l == DocLayout::Wide && d.has_body) {
    if (d.pages)
      items.push_back(std::to_string(*d.pages) + " 页");
    else if (d.duration_secs)
      items.push_back(std::to_string(std::max<uint64_t>(
                          1, static_cast<uint64_t>(std::llround(*d.duration_secs / 60.0)))) +
                      " 分钟");
  }
  if (d.has_body && failed_not_stopped(d)) items.push_back("没转全");
  if (d.has_body && d.full_text_missing) items.push_back("只有摘要");
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : " \u00B7 ") + i;
  return out;
}

std::optional<DocNotice> doc_notice(const records::Doc& d, bool cut) {
  using T = DocNotice::Tone;
  // Order sets priority: a running conversion hides an earlier failure, and further down a cut
  // body hides the abstract-only notice.
  if (!d.has_body) {
    if (d.converting) return DocNotice{"转换中", T::Muted};
    if (!d.convert_failed) return DocNotice{"无正文", T::Muted};
    if (failed_not_stopped(d)) return DocNotice{"没转成", T::Warning};
    return DocNotice{"被打断", T::Muted};
  }
  if (cut) return DocNotice{"只显示了开头一部分", T::Warning};
  if (d.full_text_missing) {
    if (*d.full_text_missing == "scanned")
      return DocNotice{"这篇论文的 PDF 读不出文字（可能是扫描版），只存到了摘要。", T::Muted};
    return DocNotice{"这一篇只存到了摘要。在浏览器里再收藏一次可以补上全文。", T::Muted};
  }
  return std::nullopt;
}

namespace {
bool web_like(const records::Doc& d) {
  return d.source == records::SourceKind::Web || d.source == records::SourceKind::Clip;
}
}  // namespace

EmptyAction doc_empty_action(const records::Doc& d) {
  using A = EmptyAction;
  if (d.has_body || d.converting) return A::None;
  // No recorded failure means conversion was never tried or left no trace. Web and clip sources
  // get no import offer here or in the branches below.
  if (!d.convert_failed) return web_like(d) ? A::None : A::ImportNeverConverted;
  const auto& reason = d.convert_failed->reason;
  if (!reason) return A::None;
  if (*reason == "stopped") return web_like(d) ? A::None : A::ImportAfterFailure;
  // Retry is tested before the import list, so a reason that qualifies for both leads to
  // Reconvert.
  auto known = cli::cli_error_message(*reason, 2);
  // A failure that a second try can mend offers the reconversion.
  if (known && known->retry) return web_like(d) ? A::None : A::Reconvert;
  static const char* kImport[] = {"empty",       "corrupt",      "encoding",      "bad_name",
                                  "encrypted",   "not_found",    "too_large",     "unsupported",
                                  "no_original", "unrecognized", "type_mismatch", "page_unsupported"};
  for (const char* r : kImport)
    if (*reason == r) return web_like(d) ? A::None : A::ImportAfterFailure;
  // Reasons that are neither retryable nor listed offer nothing.
  return A::None;
}

std::string doc_empty_message(const records::Doc& d) {
  // Asking doc_empty_action keeps the text in step with the button: choosing an original is
  // mentioned only when that import is offered.
  if (d.has_body || (!d.convert_failed && !d.converting))
    return doc_empty_action(d) == EmptyAction::ImportNeverConverted
               ? "这份还没有正文。选原件导入，转完正文会出现在这里。"
               : "这份还没有正文。";
  if (d.converting) return "正在转换，转完正文会出现在这里。";
  // Dereferencing is valid here because the two returns above have handled every record without
  // convert_failed.
  const auto& reason = d.convert_failed->reason;
  if (reason && *reason == "stopped") return "上次转换被打断了，没有转完。";
  auto known = reason ? cli::cli_error_message(*reason, 2) : std::nullopt;
  if (!known) return "没有转换成功";
  std::string m = known->text;
  static const std::string kStop = "。";
  // Closing full stops are stripped so that the one appended below is not doubled.
  while (m.size() >= kStop.size() && m.compare(m.size() - kStop.size(), kStop.size(), kStop) == 0)
    m.erase(m.size() - kStop.size());
  return "没转成：" + m + "。";
}

const char* doc_copy_notice(bool cut) {
  return cut ? "已复制正文开头（这份太大，只读了开头）" : "已复制正文";
}

std::optional<std::string> reader_copy_text(const std::string& selection) {
  // U+200B goes because cjk_emphasis inserts it for display, and copied text should not carry it.
  // Line and paragraph separators become ordinary newlines.
  static const std::pair<std::string, std::string> kSwaps[] = {
      {"\u200B", ""}, {"\u2029", "\n"}, {"\u2028", "\n"}, {"\uFFFC", ""}};
  std::string t = selection;
  for (const auto& [from, to] : kSwaps)
    for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size()))
      t.replace(at, from.size(), to);
  // Trimming follows the swaps so that newlines they create at the ends are seen too. A selection
  // holding only U+FFFC ends up empty and returns nothing.
  t = records::unicode_trim(t);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace varo_desktop::document
