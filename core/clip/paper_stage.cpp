/*
 * Turns an arXiv page address into the paper's full text under one deadline. The stage extracts
 * the identifier, fetches and judges the HTML version, then downloads the PDF, whose text is read
 * only when the HTML was not usable. HTML conversion swaps each formula for a numbered token and
 * restores it in the finished Markdown. Network, PDF reader and clock come in through the
 * environment, so the stage keeps no state between runs. Separate helpers word the notices, join
 * the text to a page's front matter and update the marker in an item record.
 */
#include "core/clip/paper_stage.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/convert/front_matter.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/items/ident.h"
#include "core/items/url_parts.h"
#include "core/listpage/site.h"
#include "core/pdf/local.h"
#include "core/text/utf8.h"
#include "core/web/fetch_send.h"
#include "core/web/page_text.h"
#include "core/web/pre_block.h"
#include "core/web/site_adapter.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"

namespace varo::clip {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// 20 MiB for the HTML page and, below, 100 MiB for the PDF; both are handed to `get` as the body
// limit.
constexpr uint64_t kHtmlBodyLimit = 20971520;
constexpr uint64_t kPdfBodyLimit = 104857600;
// Upper bound for the HTML attempt alone, so that a slow answer leaves the rest of a longer budget
// to the PDF.
constexpr auto kHtmlTimeout = 15s;

// Non-space characters of a text (UTF-8, every lead byte one character).
uint64_t visible_chars(std::string_view text) {
  uint64_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are skipped: "é a" is four bytes and
  // counts 2. Only ASCII white space is left out, so a no-break space counts.
  for (unsigned char c : text)
    if ((c & 0xc0) != 0x80 && c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '\f' && c != '\v') ++n;
  return n;
}

// Decodes in a single pass and never looks at its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<". An entity outside the table keeps its "&" and is copied as it stands.
std::string html_unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    static const std::pair<std::string_view, std::string_view> kNamed[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}};
    bool done = false;
    for (const auto& [name, text] : kNamed)
      if (s.substr(i, name.size()) == name) {
        out += text;
        // One less than the entity's length, because the loop's own ++i takes the last step.
        i += name.size() - 1;
        done = true;
        break;
      }
    if (!done) out += '&';
  }
  return out;
}

// The article of a LaTeXML page: from its opening tag to the end of the
// last closing one (articles do not nest in its output).
std::optional<std::string_view> ltx_article(std::string_view html) {
  static const RE2 open(R"re((?i)(<article\b[^>]*\bclass="[^"]*\bltx_document\b))re");
  re2::StringPiece in(html.data(), html.size()), m;
  if (!RE2::PartialMatch(in, open, &m)) return std::nullopt;
  // The captured piece points into `html` itself, so the pointer difference is the offset of the
  // opening tag.
  const size_t start = static_cast<size_t>(m.data() - html.data());
  const size_t end = html.rfind("</article>");
  // Without a closing tag after the opening one, the rest of the page is taken. The 10 below is
  // the length of "</article>", which keeps the closing tag in the result.
  if (end == std::string_view::npos || end < start) return html.substr(start);
  return html.substr(start, end + 10 - start);
}

// Works on a view that each match shortens from the front. The pattern must consume at least one
// character: an empty match would leave the view where it is and the loop would not end.
size_t count_matches(std::string_view text, const RE2& re) {
  re2::StringPiece in(text.data(), text.size());
  size_t n = 0;
  while (RE2::FindAndConsume(&in, re)) ++n;
  return n;
}

std::string without(std::string text, const RE2& re) {
  RE2::GlobalReplace(&text, re, "");
  return text;
}

// The alttext of one math element, and whether it is displayed.
struct MathText {
  // The unescaped alttext; when it is empty, `text` is filled instead and the formula is restored
  // without dollar signs.
  std::string tex;
  std::string text;  // the characters of the element, for one without TeX
  bool display = false;
};
MathText math_of(std::string_view element) {
  static const RE2 alt(R"re(\balttext="([^"]*)")re");
  // The anchor ties the test to the element's own opening tag, so the element must be passed
  // starting at "<math".
  static const RE2 block(R"re(^<math\b[^>]*\bdisplay="block")re");
  MathText m;
  std::string tex;
  if (RE2::PartialMatch(re2::StringPiece(element.data(), element.size()), alt, &tex))
    m.tex = html_unescape(tex);
  m.display = RE2::PartialMatch(re2::StringPiece(element.data(), element.size()), block);
  if (m.tex.empty()) {
    static const RE2 tag(R"re(<[^>]*>)re");
    std::string text(element);
    RE2::GlobalReplace(&text, tag, "");
    m.text = html_unescape(text);
  }
  return m;
}

// A marker the Markdown writer leaves alone: letters and digits only.
std::string marker_for(std::string_view text) {
  // Lengthened until the text does not contain it: a document that mentions "OravMath" gets
  // "OravMathX". This keeps the document's own words from being taken for tokens.
  std::string base = "OravMath";
  while (text.find(base) != std::string_view::npos) base += "X";
  return base;
}

std::string rtrim(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\n' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(0, e));
}

std::string_view ltrim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\n' || s[b] == '\t' || s[b] == '\r')) ++b;
  return s.substr(b);
}

// Tells whether a fetch ended where it was sent: same normalised host as the base, and a path that
// starts with the prefix. An address that cannot be parsed counts as elsewhere.
bool on_host_with_prefix(const std::string& url, const std::string& base, std::string_view prefix) {
  const auto u = items::url_parse(url);
  const auto b = items::url_parse(base);
  if (!u || !b) return false;
  return items::host_norm(u->host) == items::host_norm(b->host) && u->path.rfind(prefix, 0) == 0;
}

}  // namespace

// The flag is read differently per kind: a yes or no for `Html` and `Pdf`, a reason code for
// `AbstractOnly`. Since kReasonScanned is 0, a zero flag there selects the scanned wording.
std::optional<std::string> full_text_notice_text(FullTextKind kind, uint8_t flag) {
  switch (kind) {
    case FullTextKind::Html:
      return flag ? "论文全文与 PDF 都存好了" : "论文全文存好了";
    case FullTextKind::Pdf:
      return flag ? "论文全文与 PDF 一起存好了" : "论文全文存好了";
    case FullTextKind::AbstractOnly:
      return flag == kReasonScanned ? "这篇论文的 PDF 读不出文字（可能是扫描版），只存到了摘要"
                                    : "只存到了摘要，全文可以稍后再取";
    case FullTextKind::KeptOld:
      return "这次没取到全文，库里原来那份没有改动";
    case FullTextKind::NotPaper:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> images_notice_text(uint64_t count) {
  if (count == 0) return std::nullopt;
  return fmt::format("有 {} 张图没存下来，保留了网上链接", count);
}

std::string full_text_missing_reason(uint8_t reason) {
  if (reason == kReasonScanned) return "scanned";
  if (reason == kReasonNotFetched) return "not_fetched";
  return "other";
}

std::string full_text_merge(std::string_view page_markdown, std::string_view full_text) {
  const std::string_view page_body = front_matter_body(page_markdown);
  const std::string_view text = ltrim(front_matter_body(full_text));
  // Equal sizes mean that no front matter was split off. Otherwise the body is taken to be the
  // tail of the page: with a 100-byte page and an 80-byte body, the first 20 bytes are the head.
  if (page_body.size() == page_markdown.size()) return std::string(text);
  const std::string head = rtrim(page_markdown.substr(0, page_markdown.size() - page_body.size()));
  return head + "\n\n" + std::string(text);
}

std::optional<ArxivHtmlReading> arxiv_html_read(std::string_view html) {
  if (!body_looks_like_html(html)) return std::nullopt;
  // The optional groups demand a whole class name, so "ltx_para" among other classes counts but a
  // longer name that merely begins with it does not.
  static const RE2 para(R"re(\bclass="(?:[^"]*\s)?ltx_para(?:\s[^"]*)?")re");
  static const RE2 error(R"re(\bclass="(?:[^"]*\s)?ltx_ERROR(?:\s[^"]*)?")re");
  static const RE2 tag(R"re(<[^>]*>)re");
  static const RE2 furniture(R"re((?is)<(script|style|math)\b.*?</(script|style|math)>)re");
  ArxivHtmlReading r;
  const auto article = ltx_article(html);
  r.no_document = !article;
  // Without an article the counts run over empty text, so `no_paragraphs` is then set along with
  // `no_document`.
  const std::string_view doc = article.value_or(std::string_view());
  // These two counts decide acceptance at ten paragraphs per error mark: 25 paragraphs pass with 2
  // marks (20 needed) and fail with 3 (30 needed).
  r.paragraphs = count_matches(doc, para);
  r.error_marks = count_matches(doc, error);
  r.no_paragraphs = r.paragraphs == 0;
  // Scripts, styles and math go first, with their contents; stripping tags first would leave their
  // inner text to be counted as prose.
  std::string text = without(without(std::string(doc), furniture), tag);
  // Entities are decoded after the tags are gone, otherwise an escaped "<" in the prose could be
  // taken for the start of a tag.
  r.text_chars = visible_chars(html_unescape(text));
  return r;
}

std::string arxiv_html_markdown(std::string_view html, const std::string& page_url) {
  // An owned copy, because the replacements below edit it; a page without an article is converted
  // whole.
  std::string doc(ltx_article(html).value_or(html));
  // Page furniture and what LaTeXML could not convert.
  static const RE2 drop(
      R"re((?is)<(script|style|button|nav|header|footer)\b.*?</(script|style|button|nav|header|footer)>)re");
  RE2::GlobalReplace(&doc, drop, "");
  static const RE2 errors(R"re((?is)<span\b[^>]*\bclass="[^"]*\bltx_ERROR\b[^"]*"[^>]*>[^<]*</span>)re");
  RE2::GlobalReplace(&doc, errors, "");
  // Equation numbers stand beside display math in LaTeXML's tables.
  static const RE2 eqno(R"re((?is)<td\b[^>]*\bclass="[^"]*\bltx_eqn_eqno\b[^"]*"[^>]*>.*?</td>)re");
  RE2::GlobalReplace(&doc, eqno, "");

  // Math becomes markers, so that the Markdown writer escapes nothing in
  // the TeX; each is put back after the conversion.
  const std::string marker = marker_for(doc);
  // A token's number is its index here, and both passes below append to the same list, so numbers
  // stay unique. The closing "Q" ends the number: without it, formula 1 followed by the digit 2
  // would read as formula 12.
  std::vector<MathText> maths;
  std::string out;
  {
    static const RE2 math(R"re((?is)(<math\b.*?</math>))re");
    static const RE2 eq_table(
        R"re((?is)(<table\b[^>]*\bclass="[^"]*\bltx_equation(?:group)?\b[^"]*"[^>]*>.*?</table>))re");
    // A table of display equations keeps only its equations, one paragraph each.
    std::string flat;
    re2::StringPiece in(doc);
    re2::StringPiece m;
    // First byte not yet copied. The pieces and this pointer refer to `doc`, which must stay
    // unchanged until the loop and the final append are done.
    const char* copied = doc.data();
    while (RE2::FindAndConsume(&in, eq_table, &m)) {
      flat.append(copied, static_cast<size_t>(m.data() - copied));
      re2::StringPiece inner = m, one;
      while (RE2::FindAndConsume(&inner, math, &one)) {
        MathText t = math_of(std::string_view(one.data(), one.size()));
        // Math in an equation table is display math whatever its own attribute says.
        t.display = true;
        flat += "<p>" + marker + std::to_string(maths.size()) + "Q</p>";
        maths.push_back(std::move(t));
      }
      // Continues after the whole table, which drops its cells and anything in them besides the
      // math.
      copied = m.data() + m.size();
    }
    flat.append(copied, static_cast<size_t>(doc.data() + doc.size() - copied));
    in = re2::StringPiece(flat);
    // The second pass reads the finished `flat`, where table formulas are already tokens, so it
    // meets only the math outside those tables.
    copied = flat.data();
    while (RE2::FindAndConsume(&in, math, &m)) {
      out.append(copied, static_cast<size_t>(m.data() - copied));
      MathText t = math_of(std::string_view(m.data(), m.size()));
      const std::string token = marker + std::to_string(maths.size()) + "Q";
      out += t.display ? "<p>" + token + "</p>" : "<span>" + token + "</span>";
      maths.push_back(std::move(t));
      copied = m.data() + m.size();
    }
    out.append(copied, static_cast<size_t>(flat.data() + flat.size() - copied));
  }
  // Figures live beside the HTML version (in the folder its <base> names,
  // else the one of its address): their links are made absolute.
  static const RE2 img_src(R"re((?i)(<img\b[^>]*\bsrc=")([^"]+)("))re");
  {
    std::string linked;
    re2::StringPiece in(out), pre, src, post;
    const char* copied = out.data();
    std::string folder = page_url;
    if (const auto q = folder.find_first_of("?#"); q != std::string::npos) folder.resize(q);
    // The slash makes the last segment a folder: against "/html/ID/" a figure "x1.png" resolves to
    // "/html/ID/x1.png", while against "/html/ID" it would replace "ID".
    if (folder.empty() || folder.back() != '/') folder += '/';
    auto base = items::url_parse(folder);
    static const RE2 base_href(R"re((?i)<base\b[^>]*\bhref="([^"]+)")re");
    std::string href;
    // Searched in the full page, since `out` may hold only the article and a <base> stands in the
    // head. Its href is joined to the folder, so a relative one works too.
    if (base && RE2::PartialMatch(re2::StringPiece(html.data(), html.size()), base_href, &href))
      if (auto joined = items::url_join(*base, html_unescape(href))) base = std::move(joined);
    while (RE2::FindAndConsume(&in, img_src, &pre, &src, &post)) {
      linked.append(copied, static_cast<size_t>(src.data() - copied));
      std::string target(src.data(), src.size());
      // A link that cannot be joined stays as it was written.
      if (base)
        if (auto joined = items::url_join(*base, html_unescape(target))) target = joined->text();
      linked += target;
      copied = src.data() + src.size();
    }
    linked.append(copied, static_cast<size_t>(out.data() + out.size() - copied));
    // Assigned only after the loop, because the matched pieces point into the old `out`.
    out = std::move(linked);
  }

  std::string md = pre_block_protect(out);
  // Built apart from `md`, so restored TeX is never searched for tokens itself.
  std::string result;
  result.reserve(md.size());
  for (size_t i = 0; i < md.size();) {
    const size_t at = md.find(marker, i);
    if (at == std::string::npos) {
      result.append(md, i, std::string::npos);
      break;
    }
    result.append(md, i, at - i);
    // For "OravMath12Q" found at `at`, `k` is `at` + 8, `e` is `k` + 2, and the scan resumes at
    // `e` + 1, past the "Q".
    size_t k = at + marker.size(), e = k;
    while (e < md.size() && md[e] >= '0' && md[e] <= '9') ++e;
    // The empty-digits test comes first so that std::stoul never gets an empty string. Anything
    // that is not a complete token with a known index is copied as text, and stepping past the
    // marker keeps the loop moving.
    if (e == k || e >= md.size() || md[e] != 'Q' || std::stoul(md.substr(k, e - k)) >= maths.size()) {
      result += md.substr(at, marker.size());
      i = at + marker.size();
      continue;
    }
    const MathText& t = maths[std::stoul(md.substr(k, e - k))];
    if (t.tex.empty())
      result += t.text;  // no TeX to keep: the formula's own characters
    else
      result += t.display ? "$$" + t.tex + "$$" : "$" + t.tex + "$";
    i = e + 1;
  }
  return result;
}

std::optional<std::string> clip_arxiv_id(const std::string& page_url) {
  return items::arxiv_id_from_url(page_url);
}

PaperOutcome paper_stage_run(const std::string& page_url, const PaperEnv& env,
                             std::chrono::steady_clock::time_point deadline) {
  PaperOutcome out;
  const auto id = clip_arxiv_id(page_url);
  // The default outcome is `NotPaper`, and nothing has been fetched.
  if (!id) return out;
  platform::Clock& clock = env.clock ? *env.clock : platform::system_clock();
  // Computed anew at each call and possibly negative. The cast drops fractions, so less than one
  // millisecond counts as no time left.
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.steady_now());
  };
  std::string base = env.arxiv_base;
  while (!base.empty() && base.back() == '/') base.pop_back();

  // 1. The HTML version, judged into one reason when it is not used.
  std::optional<std::string> html_text;
  const std::string html_url = base + "/html/" + *id;
  std::string reason;
  if (left() <= 0ms) {
    reason = "timeout";
  } else {
    // With 40 s left the attempt gets 15 s, with 6 s left it gets 6 s.
    const auto timeout = std::min<std::chrono::milliseconds>(kHtmlTimeout, left());
    FetchAnswer a;
    try {
      a = env.get(html_url, kAcceptHtml, timeout, kHtmlBodyLimit);
    } catch (const std::exception& e) {
      // A thrown error becomes a failed answer, so the chain below names the reason in one place.
      a.kind = FetchAnswer::Kind::Failed;
      a.error = e.what();
    }
    // A failure noticed after the deadline is reported as a timeout, whatever its kind; a good
    // answer that arrives late is still judged and used.
    if (a.kind == FetchAnswer::Kind::TimedOut || (a.kind != FetchAnswer::Kind::Ok && left() <= 0ms)) {
      reason = "timeout";
    } else if (a.kind == FetchAnswer::Kind::Status && (a.status == 404 || a.status == 410)) {
      reason = "not_found";
    } else if (a.kind != FetchAnswer::Kind::Ok) {
      reason = "unreachable";
    } else if (!on_host_with_prefix(a.final_url.empty() ? html_url : a.final_url, base, "/html/")) {
      // Sent elsewhere (to the abstract page): the paper has no HTML version.
      reason = "not_found";
    } else if (auto reading = arxiv_html_read(a.body); !reading) {
      reason = "not_found";
    } else if (!reading->accepted()) {
      // Tested before the length, so a page that fails both is "unusable" and "too_short" means a
      // sound but brief one, under 3000 characters.
      reason = "unusable";
    } else if (reading->too_short()) {
      reason = "too_short";
    } else {
      // The final address is passed because relative figure links belong to where the page was
      // actually served.
      std::string md = arxiv_html_markdown(a.body, a.final_url.empty() ? html_url : a.final_url);
      if (visible_chars(md) == 0)
        reason = "unusable";
      else
        html_text = std::move(md);
    }
  }
  if (html_text) {
    out.kind = FullTextKind::Html;
    out.full_text = std::move(html_text);
  } else {
    out.html_reason = reason;
    if (env.info) env.info(fmt::format("arXiv HTML 版没用上（{}），改读 PDF：{}", reason, page_url));
  }

  // 2. The PDF: kept after a usable HTML version, read otherwise.
  std::optional<std::string> pdf;
  // Runs after a usable HTML version too, with all the time that remains; a failure here leaves
  // that version's result untouched.
  if (left() > 0ms) {
    try {
      FetchAnswer a = env.get(base + "/pdf/" + *id, "application/pdf,*/*", left(), kPdfBodyLimit);
      // The signature is checked as well as the address, so that a web page answered with success
      // is not kept as the paper's PDF.
      if (a.kind == FetchAnswer::Kind::Ok && a.body.rfind("%PDF-", 0) == 0 &&
          on_host_with_prefix(a.final_url.empty() ? base + "/pdf/" : a.final_url, base, "/pdf/"))
        pdf = std::move(a.body);
      else if (a.kind == FetchAnswer::Kind::Ok && env.info)
        env.info(fmt::format("arXiv 给的不是 PDF：{}", page_url));
    } catch (const std::exception& e) {
      if (env.info) env.info(fmt::format("论文 PDF 没下载成（{}）：{}", e.what(), page_url));
    }
  }
  // Copied, not moved, because the reader below still needs the bytes.
  out.pdf = pdf;
  if (out.kind == FullTextKind::Html) return out;
  // Set before the PDF is read, so that an early return or an exception leaves a valid outcome;
  // the steps below only improve on it.
  out.kind = FullTextKind::AbstractOnly;
  out.reason = kReasonNotFetched;
  if (!pdf || left() <= 0ms) return out;
  try {
    PdfReading r = env.read_pdf(*pdf, left());
    if (!r.has_text) {
      // Recorded even when the time has run out meanwhile, whereas text that arrives too late is
      // dropped and the reason stays kReasonNotFetched.
      out.reason = kReasonScanned;
    } else if (left() > 0ms) {
      out.kind = FullTextKind::Pdf;
      out.full_text = std::move(r.markdown);
      out.images = std::move(r.images);
    }
  } catch (const std::exception& e) {
    if (env.info) env.info(fmt::format("论文 PDF 没读成（{}）：{}", e.what(), page_url));
  }
  return out;
}

// Leaves `info` and `clock` unset, so the stage logs nothing and uses the system clock unless the
// caller fills them in.
PaperEnv paper_env_real(std::string arxiv_base, bool allow_loopback) {
  PaperEnv env;
  env.arxiv_base = std::move(arxiv_base);
  env.get = [allow_loopback](const std::string& url, const std::string& accept,
                             std::chrono::milliseconds timeout, uint64_t body_limit) {
    FetchAnswer a;
    platform::Clock& clock = platform::system_clock();
    FetchContext context = fetch_context_new(0, allow_loopback);
    // One limit serves both the single attempt and the whole fetch, and the body cap below is set
    // on the fallback as well, so either route stays bounded.
    context.attempt_timeout = timeout;
    context.total_timeout = timeout;
    context.primary.body_cap = body_limit;
    if (context.fallback) context.fallback->body_cap = body_limit;
    // Taken before sending, since the handler below compares the clock with it to tell a timeout
    // from another failure.
    const auto deadline = clock.steady_now() + timeout;
    try {
      const HopResponse r = fetch_send(deadline, context, url, accept, listpage::crawler_user_agent());
      a.kind = FetchAnswer::Kind::Ok;
      a.status = r.status;
      a.final_url = r.url;
      a.body = r.body;
    } catch (const Error& e) {
      // An HTTP error status arrives as an exception; it is turned into a `Status` answer so that
      // the stage can recognise 404 and 410.
      if (const auto* c = e.find<CoreError>(); c && c->variant == CoreError::Variant::HttpStatus) {
        a.kind = FetchAnswer::Kind::Status;
        a.status = c->status;
      } else {
        a.kind = clock.steady_now() >= deadline ? FetchAnswer::Kind::TimedOut : FetchAnswer::Kind::Failed;
      }
      a.error = e.message();
    }
    return a;
  };
  env.read_pdf = [](const std::string& bytes, std::chrono::milliseconds time_left) {
    platform::TempDir dir(std::filesystem::temp_directory_path(), "orav-paper-");
    const auto path = dir.path() / "paper.pdf";
    // Mode 0600 lets only the owner read and write the file.
    platform::write_create_new(path, bytes, 0600);
    PdfLocalRequest request;
    request.enrich = {};
    request.engine.limits.wall = time_left;
    request.images_dir = dir.path() / "images";
    // Must agree with the names collected below: a link "images/a.png" in the Markdown belongs to
    // the pair named "a.png".
    request.image_link_prefix = "images/";
    const PdfLocalOutcome o = pdf_local_extract(path, request);
    PdfReading r;
    r.has_text = !o.quality.empty && o.char_count > 0;
    r.markdown = o.markdown;
    std::error_code ec;
    // With the error code, a missing images folder yields an empty loop instead of an exception.
    // The order of the pictures is unspecified.
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "images", ec))
      if (e.is_regular_file(ec))
        r.images.emplace_back(e.path().filename().string(), platform::read_file(e.path()));
    return r;
  };
  return env;
}

// Parses the record, changes the one key and returns the whole text again. Text that is not valid
// JSON, or not an object, throws.
std::optional<std::string> full_text_marker_apply(const std::string& record_json, FullTextKind kind,
                                                  uint8_t reason, bool pdf_kept,
                                                  const std::string& now_rfc3339) {
  json record = json::parse(record_json);
  if (!record.is_object()) throw Error("条目信息不是一个 JSON 对象");
  const auto it = record.find("full_text_missing");
  if (kind == FullTextKind::AbstractOnly) {
    const std::string why = full_text_missing_reason(reason);
    // "at" is not compared, so repeating the same result does not rewrite the record just for a
    // new time. is_object() must come first, because value() throws on other types.
    if (it != record.end() && it->is_object() && it->value("reason", "") == why && it->contains("pdf_kept") &&
        (*it)["pdf_kept"] == pdf_kept)
      return std::nullopt;
    json marker;
    marker["reason"] = why;
    marker["pdf_kept"] = pdf_kept;
    marker["at"] = now_rfc3339;
    record["full_text_missing"] = std::move(marker);
  } else if (kind == FullTextKind::Html || kind == FullTextKind::Pdf) {
    // No marker to remove means nothing to write.
    if (it == record.end()) return std::nullopt;
    record.erase(it);
  } else {
    // `KeptOld` and `NotPaper` leave an existing marker as it is.
    return std::nullopt;
  }
  return record.dump(2) + "\n";
}

}  // namespace varo::clip
