/*
 * Turns a --pages text into a sorted list of distinct pages, and such a list back into short text.
 * The text is split at commas, and each piece is trimmed, read as a number or range, and checked
 * against the page count and the limit before a page is expanded. Blank pieces are skipped, but
 * one malformed piece refuses the whole text. Applying a selection to a document parses with
 * clamping on and then writes the result in normal form.
 */
#include "core/pdf/page_range.h"

#include <set>
#include <string_view>

#include "core/error/error.h"

namespace varo {
namespace {

// Trims Unicode white space (the ASCII set plus the common wide spaces).
std::string trim_ws(const std::string& s) {
  // Wide spaces take two or three bytes, so the length found goes back through len and the caller
  // moves by whole characters.
  auto ws_at_end = [&](size_t end, size_t& len) {
    static const char* seqs[] = {"\xE3\x80\x80", "\xC2\xA0", "\xE2\x80\x83", "\xE2\x80\x82"};
    for (const char* q : seqs) {
      std::string seq = q;
      if (end >= seq.size() && s.compare(end - seq.size(), seq.size(), seq) == 0)
        return len = seq.size(), true;
    }
    char c = end ? s[end - 1] : 0;
    if (c == ' ' || (c >= '\t' && c <= '\r')) return len = 1, true;
    return false;
  };
  auto ws_at_start = [&](size_t at, size_t& len) {
    static const char* seqs[] = {"\xE3\x80\x80", "\xC2\xA0", "\xE2\x80\x83", "\xE2\x80\x82"};
    for (const char* q : seqs) {
      std::string seq = q;
      if (s.compare(at, seq.size(), seq) == 0) return len = seq.size(), true;
    }
    char c = at < s.size() ? s[at] : 0;
    if (c == ' ' || (c >= '\t' && c <= '\r')) return len = 1, true;
    return false;
  };
  size_t b = 0, e = s.size(), len = 0;
  while (b < e && ws_at_start(b, len)) b += len;
  while (e > b && ws_at_end(e, len)) e -= len;
  return s.substr(b, e - b);
}

// Accepts one leading "+" and then up to 10 digits, a length that cannot overflow 64 bits; the
// result must still fit in 32 bits. "+2" gives 2, while "+", "++2" and an empty text give none.
std::optional<uint64_t> read_number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return v;
}

// Keeps empty pieces: "2,,4" gives "2", "" and "4", and an empty text gives one empty piece.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t c = text.find(',', start);
    out.push_back(text.substr(start, c == std::string::npos ? std::string::npos : c - start));
    if (c == std::string::npos) break;
    start = c + 1;
  }
  return out;
}

}  // namespace

PageSelection pdf_page_range_parse(const std::string& text, bool clamp, uint64_t page_count) {
  PageSelection sel;
  std::vector<std::pair<uint64_t, uint64_t>> kept;
  uint64_t total = 0;
  uint64_t max_page = clamp ? std::min(page_count, kPageSelectionLimit) : kPageSelectionLimit;
  for (const auto& raw : split_commas(text)) {
    std::string piece = trim_ws(raw);
    if (piece.empty()) continue;
    std::optional<uint64_t> start, end;
    // Splits at the first dash only. "1-2-3" leaves "2-3" as the end, and "-4" an empty start;
    // neither reads as a number, so both are refused.
    auto dash = piece.find('-');
    if (dash != std::string::npos) {
      start = read_number(trim_ws(piece.substr(0, dash)));
      end = read_number(trim_ws(piece.substr(dash + 1)));
    } else {
      start = end = read_number(piece);
    }
    if (!start || !end || *start == 0 || *start > *end) throw Error("--pages 区间无效：'" + piece + "'");
    uint64_t s = *start, e = *end;
    // With 10 pages, "8-20" becomes 8-10 and "12-20" is dropped; both set clamped.
    if (clamp && e > page_count) {
      sel.clamped = true;
      if (s > page_count) continue;
      e = page_count;
    }
    // After clamping, this can still fail when the document itself has more than 50000 pages.
    if (e > max_page)
      throw Error("--pages '" + text + "' 页码 " + std::to_string(e) + " 超出可选上限 " +
                  std::to_string(kPageSelectionLimit));
    // Overlaps count twice: "1-30000,20000-40000" sums to 30000 + 20001 = 50001 and is refused,
    // though it names 40000 distinct pages. The sum bounds the expansion below.
    total += e - s + 1;
    if (total > kPageSelectionLimit)
      throw Error("--pages '" + text + "' 累计选页区间过大（上限 " + std::to_string(kPageSelectionLimit) +
                  "）");
    kept.push_back({s, e});
  }
  // Malformed pieces have already thrown, so with clamping a piece that is not blank can only have
  // been dropped for lying past the end. That gets its own message.
  if (kept.empty()) {
    if (clamp)
      for (const auto& raw : split_commas(text))
        if (!trim_ws(raw).empty())
          throw Error("--pages '" + text + "' 超出文档范围（共 " + std::to_string(page_count) + " 页）");
    throw Error("--pages '" + text + "' 未解析出任何页");
  }
  // The set sorts the pages and removes duplicates: "3,1-2,2" gives 1, 2, 3.
  std::set<uint64_t> pages;
  for (auto [s, e] : kept)
    for (uint64_t p = s; p <= e; ++p) pages.insert(p);
  sel.pages.assign(pages.begin(), pages.end());
  return sel;
}

std::vector<uint64_t> pdf_page_range_pages(const std::string& text, bool clamp, uint64_t page_count) {
  return pdf_page_range_parse(text, clamp, page_count).pages;
}

// Expects ascending pages without duplicates, as the parser returns them; a repeated page would
// start a new run.
std::string page_runs_text(const std::vector<uint64_t>& pages) {
  std::string out;
  for (size_t i = 0; i < pages.size();) {
    // j moves to the last page of the run that starts at i. {1,2,3,5} gives "1-3", then "5".
    size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(pages[i]);
    if (j > i) {
      out += '-';
      out += std::to_string(pages[j]);
    }
    i = j + 1;
  }
  return out;
}

AppliedRange pdf_page_range_apply(const std::string& text, uint64_t page_count) {
  PageSelection sel = pdf_page_range_parse(text, true, page_count);
  AppliedRange r;
  // Written from the pages that remain, so "12-20,3" on 10 pages gives "3", and the notice names
  // just that.
  r.selection = page_runs_text(sel.pages);
  if (sel.clamped)
    r.notice = "超出了文档页数，只转了第 " + r.selection + " 页（共 " + std::to_string(page_count) + " 页）";
  return r;
}

}  // namespace varo
