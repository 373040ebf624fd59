/*
 * Converts a Markdown file to PDF by way of typst source, and holds the style, font listing and
 * DOCX citation helpers that go with it. md2pdf_write downloads remote pictures first, then
 * prepares the bibliography, builds a Job, lowers the body and joins it with the preamble before
 * the compile. Two fallbacks keep one bad element from spoiling the export: a picture typst can't
 * decode is swapped for a placeholder, and a compile that still fails is repeated with formulas as
 * plain text. Job and Bib carry the state between the steps, and the citation labels in both must
 * match the key order they were built for.
 */
#include "core/export/typst/md2pdf.h"

#include "core/export/html_export.h"

#include <png.h>
#include <spdlog/spdlog.h>

#include <cstring>

#include <re2/re2.h>
#include <algorithm>
#include <atomic>
#include <mutex>

#include <regex>
#include <set>
#include <thread>

#include "core/assets/image_webp.h"
#include "core/error/error.h"
#include "core/export/typst/engine.h"
#include "core/export/typst/lower.h"
#include "core/fs/safe_files.h"
#include "core/items/front_matter.h"
#include "core/library/cite/cite.h"
#include "core/library/cite/kiv_formatter.h"
#include "core/library/front_matter.h"
#include "core/web/asset_closure.h"
#include "core/web/redirect_loop.h"
#include "libs/kiv-cite/cite.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"

namespace varo::typst {

namespace fs = std::filesystem;

namespace {

// Gives an empty string for text made of white space only, which callers use as their test for a
// blank value.
std::string md2pdf_trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Changes A to Z only, so the bytes of UTF-8 characters pass through untouched and the locale has
// no influence.
std::string md2pdf_ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void progress(const Md2pdfInput& in, const std::string& text) {
  if (in.progress) in.progress(text);
}

// ---- remote pictures ----

using ImageMap = std::map<std::string, std::string>;

}  // namespace

std::vector<std::string> remote_image_urls(const std::string& body) {
  std::vector<std::string> urls;
  // The same prepass as in lowering runs first, so the addresses found are the ones lowering will
  // ask for. Each address is listed once, in order of appearance, and a picture used ten times is
  // downloaded once.
  for (const auto& e : md_events(markdown_prepass(body), false))
    if (e.kind == Ev::ImageStart && (e.text.starts_with("http://") || e.text.starts_with("https://")) &&
        std::find(urls.begin(), urls.end(), e.text) == urls.end())
      urls.push_back(e.text);
  return urls;
}

namespace {

// Returns the bytes, or nothing with the cause in reason. A failure here is not an error for the
// export; the caller logs it and goes on.
std::optional<std::string> remote_image_fetch(const std::string& url, bool allow_lan, std::string& reason) {
  constexpr std::size_t kCap = 20u * 1024 * 1024;
  HopOptions o;
  // No redirect is followed: the first one ends the request, and the user is asked for the final
  // address instead.
  o.redirect_limit = 0;
  o.first_hop_index = 0;
  o.body_cap = kCap;
  o.allow_loopback = allow_lan;
  // One limit for the whole request, so a slow server can hold a download thread for two minutes
  // at most.
  o.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  HopRequest r;
  r.url = url;
  HopResponse resp;
  try {
    resp = redirect_loop(r, o);
  } catch (const Error& e) {
    if (const auto* h = e.find<HopError>()) {
      if (h->variant == HopError::TooManyRedirects || h->variant == HopError::BadLocation) {
        reason = "拒绝跟随重定向（3xx → ?），请用最终 URL";
        return std::nullopt;
      }
      // The size limit reached inside the client shows only in its message text, so this depends
      // on that wording. If the wording changed, the failure would still be reported, but with the
      // general message.
      if (h->variant == HopError::ClientFailed && h->client_error.find("上限") != std::string::npos) {
        reason = "图片超过 20 MB cap";
        return std::nullopt;
      }
    }
    reason = e.what();
    return std::nullopt;
  }
  if (resp.status < 200 || resp.status > 299) {
    reason = "HTTP " + std::to_string(resp.status);
    return std::nullopt;
  }
  // A missing type is accepted. A given one is cut at the first ";" and lowercased, so "image/PNG;
  // charset=x" is checked as "image/png".
  if (!resp.content_type.empty()) {
    std::string t = md2pdf_ascii_lower(md2pdf_trim(resp.content_type.substr(0, resp.content_type.find(';'))));
    static const char* const ok[] = {"image/png", "image/jpeg", "image/jpg",
                                     "image/gif", "image/webp", "image/svg+xml"};
    if (std::find(std::begin(ok), std::end(ok), t) == std::end(ok)) {
      reason = "非图片 MIME: " + t;
      return std::nullopt;
    }
  }
  if (resp.body.size() > kCap) {
    reason = "图片超过 20 MB cap";
    return std::nullopt;
  }
  if (resp.body.empty()) {
    reason = "0 字节";
    return std::nullopt;
  }
  return std::move(resp.body);
}

// ---- bibliography ----

struct Bib {
  // The mode decides which of the fields below are filled. Typst mode carries the file itself into
  // the compile; formatted mode carries finished markup and labels, and typst never sees the file.
  CitationMode mode = CitationMode::None;
  // typst mode
  std::string virtual_name, bytes, style_name;
  bool full = false;
  // formatted mode
  std::optional<kiv::cite::BibStyleConfig> config;
  fs::path file;
  std::string markup;
  std::shared_ptr<const std::map<std::string, std::string>> labels;
  std::vector<std::string> built_for;
};

// A style for kiv-cite when the name is one the citation layer knows (the
// GB/T names, built-ins, a .csl file, the profile's own styles, the full
// catalogue); none means the name goes to typst as its own style name.
std::optional<kiv::cite::BibStyleConfig> cite_style_config(const std::string& name) {
  // Names are tested before they are resolved, because an unknown one is no error here: the empty
  // result sends md2pdf to typst's own styles, while docx_citations refuses it. The name check
  // runs before the name is joined to the styles folder, and the error_code keeps a missing folder
  // from throwing.
  auto& f = library::kiv_formatter();
  fs::path own = library::custom_styles_dir();
  std::error_code ec;
  bool known = library::gbt_alias_test(name) != 2 || f.catalog_builtin(name).has_value() ||
               md2pdf_ascii_lower(fs::path(name).extension().string()) == ".csl" ||
               (library::custom_style_name_ok(name) && fs::is_regular_file(own / (name + ".csl"), ec)) ||
               f.catalog_has(name);
  if (!known) return std::nullopt;
  library::ResolvedStyle r = library::style_by_name_in(f, own, name);
  kiv::cite::BibStyleConfig c{library::kiv_loaded_style(*r.style), r.fixed_locale, r.fixed_locale.has_value(),
                              false, library::cite_parallel()};
  return c;
}

// Needs bib.config and bib.file to be set. The order of keys matters, since a numbered style
// numbers by it; built_for remembers that order so that lower_with_renumber can tell when the
// labels are out of date.
void formatted_build(Bib& bib, const std::vector<std::string>& keys) {
  auto b = kiv::cite::kiv_cite_bibliography(bib.file, *bib.config, keys, bib.full);
  auto t = kiv::cite::typst_bibliography(b, keys);
  bib.markup = t.markup;
  bib.labels = std::make_shared<const std::map<std::string, std::string>>(t.citations);
  bib.built_for = keys;
}

// Citations arrive as links whose target starts with "varo-cite:", which is 10 characters long, so
// "varo-cite:lee" gives "lee". Keys are kept in the order of first appearance.
std::vector<std::string> cited_keys(const std::string& body) {
  std::vector<std::string> keys;
  for (const auto& e : md_events(markdown_prepass(body), true))
    if (e.kind == Ev::LinkStart && e.text.starts_with("varo-cite:")) {
      std::string k = e.text.substr(10);
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    }
  return keys;
}

// Without a bibliography file the mode stays None and brackets in the text remain text. A style
// name made only of white space is an error, not a request for the default.
Bib bibliography_prepare(const Md2pdfInput& in, const std::string& body) {
  Bib bib;
  if (!in.bib) return bib;
  bib.full = in.bib_full;
  std::string style = "gbt7714-2025";
  if (in.bib_style) {
    if (md2pdf_trim(*in.bib_style).empty())
      throw Error("--bib-style 不能为空（省略该项即用默认的 GB/T 7714—2025）");
    style = md2pdf_trim(*in.bib_style);
  }
  bib.config = cite_style_config(style);
  if (bib.config) {
    bib.mode = CitationMode::Formatted;
    bib.file = *in.bib;
    // Labels must exist before the body is lowered, so the keys come from a scan of the Markdown.
    // lower_with_renumber corrects them if lowering meets the keys in another order.
    formatted_build(bib, cited_keys(body));
    return bib;
  }
  // Only this branch limits the extension, as typst reads the file itself here. The case is
  // ignored, so "refs.BIB" passes as "bib".
  bib.mode = CitationMode::Typst;
  std::string ext = md2pdf_ascii_lower(in.bib->extension().string());
  if (!ext.empty()) ext.erase(0, 1);
  if (ext != "bib" && ext != "yml" && ext != "yaml")
    throw Error("--bib 只接受 .bib（BibTeX）或 .yml/.yaml（hayagriva），实际：" + in.bib->string());
  // A fixed name keeps the user's own path, with whatever characters it holds, out of the typst
  // source. The same name must label the bytes handed to the engine.
  bib.virtual_name = "varo-bib." + ext;
  try {
    bib.bytes = platform::read_file(*in.bib);
  } catch (const std::exception& e) {
    throw Error(e.what()).with("读取参考文献文件失败：" + in.bib->string());
  }
  bib.style_name = style;
  return bib;
}

// ---- the job ----

struct Job {
  // Everything needed to lower the body again. md2pdf_write copies the whole Job for its second
  // try and changes a single option.
  std::optional<std::string> title, author, date;
  std::optional<fs::path> base;
  std::optional<std::string> bleed;
  std::optional<std::string> style;
  std::shared_ptr<const ImageMap> remote;
  std::string body;
  LowerOptions opt;
  std::optional<int> toc_depth;
  TocMode toc = TocMode::Auto;
};

// Puts the lowered body and the settings into one typst document.
std::string assemble(const Job& job, const Bib& bib, const LowerResult& r) {
  PreambleInput p;
  p.title = job.title;
  p.author = job.author;
  p.date = job.date;
  // A user's style replaces the built-in one completely; the two are not mixed.
  p.style = job.style ? *job.style : palette_typst_style("mohei");
  p.bleed = job.bleed;
  // A [[toc]] marker in the text has already placed an outline, so none is added. Otherwise On
  // adds one, while Auto needs at least 6 headings and no custom style: 5 headings give none, and
  // 40 headings under a custom style give none either.
  p.toc = !r.toc_placed &&
          (job.toc == TocMode::On || (job.toc == TocMode::Auto && !job.style && r.heading_count >= 6));
  p.toc_depth = job.toc_depth;
  p.lowered = r.out;
  if (bib.mode == CitationMode::Formatted)
    p.bibliography = bib.markup;
  else if (bib.mode == CitationMode::Typst)
    p.bibliography = typst_bibliography_call(bib.virtual_name, bib.style_name, bib.full);
  return md2pdf_preamble(p);
}

// Collects front matter and options into a Job and checks those the user can get wrong. Call it
// after bibliography_prepare, because it copies the citation mode and labels.
Job job_build(const Md2pdfInput& in, const std::string& markdown, const std::optional<fs::path>& base,
              Bib& bib, std::shared_ptr<const ImageMap> remote) {
  auto fm = items::front_matter_data(markdown);
  Job job;
  job.title = library::fm_text(*fm.data, "title");
  job.author = library::fm_text(*fm.data, "author");
  job.date = library::fm_text(*fm.data, "date");
  job.body = std::move(fm.body);
  job.base = base;
  job.style = in.style;
  job.remote = std::move(remote);
  // A depth outside 1 to 6 is dropped without an error. A valid one turns Auto into On, since
  // asking for a depth means wanting an outline, but an explicit Off still wins: Off with depth 2
  // gives no outline.
  bool depth_valid = in.toc_depth && *in.toc_depth >= 1 && *in.toc_depth <= 6;
  job.toc_depth = depth_valid ? in.toc_depth : std::nullopt;
  job.toc = in.toc == TocMode::Auto && depth_valid ? TocMode::On : in.toc;
  job.opt.cite_mode = bib.mode;
  job.opt.cite_labels = bib.labels;
  if (in.toc_exclude) {
    // Quiet stops RE2 from logging a bad pattern itself; the error is reported to the user
    // together with the pattern.
    auto re = std::make_shared<re2::RE2>(*in.toc_exclude, re2::RE2::Quiet);
    if (!re->ok()) throw Error(re->error()).with("--toc-exclude 正则非法：" + *in.toc_exclude);
    job.opt.toc_exclude = std::move(re);
  }

  job.opt.toc_depth = job.toc_depth;
  if (in.notes_group && *in.notes_group >= 1 && *in.notes_group <= 2) job.opt.notes_group = in.notes_group;
  job.opt.no_toc = job.toc == TocMode::Off;
  job.opt.endnotes = in.endnotes;
  job.opt.no_figure_caption = in.no_figure_caption;
  if (in.bleed) {
    // The value must be one number followed directly by a unit: "3mm" and "0.5cm" pass, while "3
    // mm", ".5cm" and "-3mm" are refused.
    static const std::regex bleed(R"(^\d+(\.\d+)?(mm|cm|pt|in|em)$)");
    std::string b = md2pdf_trim(*in.bleed);
    if (!std::regex_match(b, bleed)) throw Error("--bleed 需为长度（如 3mm / 0.5cm / 10pt），非法值：" + b);
    job.bleed = b;
  }
  return job;
}

// Lowers the body with labels that match the order in which lowering really meets the citations.
// If the scan found a, b but lowering reports b, a, the labels are rebuilt for b, a and the body
// is lowered once more. There is no third pass. The new labels also go into job.opt, where the
// later try with plain formulas picks them up.
LowerResult lower_with_renumber(Job& job, Bib& bib) {
  LowerResult r = md2pdf_body_lower(job.opt, job.body, job.base, job.remote);
  if (bib.mode == CitationMode::Formatted && r.cited_keys != bib.built_for) {
    formatted_build(bib, r.cited_keys);
    job.opt.cite_labels = bib.labels;
    r = md2pdf_body_lower(job.opt, job.body, job.base, job.remote);
  }
  return r;
}

// The picture a decoding failure of typst names: the image call at the
// position the diagnostic gives.
std::optional<std::string> failed_picture(const std::string& message, const std::string& source) {
  static const std::regex diag(
      R"(failed to (?:decode image|parse SVG|load image)[^;]*? at main\.typ:(\d+):(\d+))");
  std::smatch m;
  if (!std::regex_search(message, m, diag)) return std::nullopt;
  std::size_t line = std::stoul(m[1].str()), col = std::stoul(m[2].str());
  std::size_t at = 0;
  for (std::size_t l = 1; l < line && at != std::string::npos; ++l) {
    at = source.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return std::nullopt;
  std::size_t from = at + (col > 1 ? col - 1 : 0);
  // Starts one character early, then looks forward for the image call. A call found past the end
  // of that line belongs to another picture and is refused, so that a good one isn't removed.
  std::size_t call = source.find("image(\"", from > 0 ? from - 1 : 0);
  std::size_t eol = source.find('\n', at);
  if (call == std::string::npos || (eol != std::string::npos && call > eol)) return std::nullopt;
  // The opening text image(" has 7 characters, so the path starts there and runs to the next
  // quote.
  std::size_t start = call + 7, end = source.find('"', start);
  if (end == std::string::npos) return std::nullopt;
  return source.substr(start, end - start);
}

// Has no leading "#", because it takes the place of an image call that already stands in code,
// after a "#" or inside a figure.
std::string placeholder_markup() {
  return "block(width: 100%, height: 4em, fill: rgb(\"#f5f5f5\"), stroke: 0.5pt + rgb(\"#cccccc\"), inset: "
         "0pt, "
         "radius: 2pt)[#align(center + horizon)[#text(fill: rgb(\"#999999\"), size: 0.9em)[图片]]]";
}

// Changes every use of one picture in the source, whether the call is plain or stands in the
// layout frame that keeps a picture at its own size. Both spellings must match what lowering
// writes, or the picture stays in the source.
void replace_call(std::string& source, const std::string& path, const std::string& with) {
  const std::string call = "image(\"" + path + "\")";
  // Steps over the inserted text, so a replacement is never searched again.
  for (std::size_t p = 0; (p = source.find(call, p)) != std::string::npos; p += with.size())
    source.replace(p, call.size(), with);
  // A picture drawn at its own size: a new path goes into the same frame; anything else takes the frame's
  // place.
  const std::string sized = "layout(size => image(\"" + path + "\", width: ";
  const std::string sized_end = "size.width)))";
  // True when the replacement is itself an image call with a name. image("") has 9 characters, so
  // anything longer holds at least one character of path.
  const bool renamed =
      with.rfind("image(\"", 0) == 0 && with.size() > 9 && with.compare(with.size() - 2, 2, "\")") == 0;
  for (std::size_t p = 0; (p = source.find(sized, p)) != std::string::npos;) {
    const std::size_t end = source.find(sized_end, p);
    if (end == std::string::npos) break;
    std::string replacement = with;
    if (renamed) {
      replacement = source.substr(p, end + sized_end.size() - p);
      const std::string old_lit = "\"" + path + "\"";
      // Swaps only the quoted path inside the frame and keeps the measured width. Dropping the 6
      // characters of "image(" in front and the closing bracket behind leaves the new path with
      // its quotes.
      replacement.replace(replacement.find(old_lit), old_lit.size(), with.substr(6, with.size() - 7));
    }
    source.replace(p, end + sized_end.size() - p, replacement);
    p += replacement.size();
  }
}

// Returns nothing if the picture can't be decoded or written. Three or four bytes per pixel are
// expected, without padding between rows, since the stride is passed as 0.
std::optional<std::string> png_from(const std::string& bytes) {
  auto img = image_decode(bytes);
  if (!img) return std::nullopt;
  png_image out;
  std::memset(&out, 0, sizeof out);
  out.version = PNG_IMAGE_VERSION;
  out.width = img->width;
  out.height = img->height;
  out.format = img->alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With no buffer given, libpng only works out the size needed; the second call writes the data
  // and sets size to the bytes really used.
  if (!png_image_write_to_memory(&out, nullptr, &size, 0, img->pixels.data(), 0, nullptr))
    return std::nullopt;
  std::string buf(size, '\0');
  if (!png_image_write_to_memory(&out, buf.data(), &size, 0, img->pixels.data(), 0, nullptr))
    return std::nullopt;
  buf.resize(size);
  return buf;
}

// typst 0.10 reads PNG, JPEG, GIF and SVG only, and takes the format from
// the name's extension: WebP pictures go in as PNG, a name whose extension
// does not fit the content is renamed, and an SVG without its root element
// becomes the placeholder.
void pictures_for_typst(std::string& source, LowerResult& r) {
  // Filled beside r.images, because names change during the loop. The bytes are moved out of the
  // old map, so from here on only the new one is usable. A picture that became a placeholder isn't
  // added.
  std::map<std::string, std::string> fixed;
  for (auto& [path, bytes] : r.images) {
    std::string low = md2pdf_ascii_lower(path);
    std::string ext = low.substr(low.rfind('.') == std::string::npos ? low.size() : low.rfind('.') + 1);
    std::string stem = path.substr(0, path.size() - (ext.empty() ? 0 : ext.size() + 1));
    // SVG is text and is found by its root tag, not by a signature. Bytes with a recognised
    // signature never count as SVG unless the name says so.
    if (ext == "svg" || (!image_kind(bytes) && bytes.find("<svg") != std::string::npos)) {
      if (bytes.find("<svg") == std::string::npos) {
        replace_call(source, path, placeholder_markup());
        r.warnings.push_back("typst 读不了这张图片，已用占位符代替: " + path);
        continue;
      }
      std::string name = ext == "svg" ? path : stem + ".svg";
      if (name != path) replace_call(source, path, "image(\"" + name + "\")");
      fixed[name] = std::move(bytes);
      continue;
    }
    auto kind = image_kind(bytes);
    // Stays empty for an unknown signature. Such a picture keeps its name and is left for the
    // compile to judge; if typst refuses it, compile_keeping_pictures_out takes it out.
    std::string content = kind ? *kind : "";
    if (content == "webp" || content == "avif") {
      auto png = png_from(bytes);
      if (!png) {
        replace_call(source, path, placeholder_markup());
        r.warnings.push_back("typst 读不了这张图片，已用占位符代替: " + path);
        continue;
      }
      replace_call(source, path, "image(\"" + stem + ".png\")");
      fixed[stem + ".png"] = std::move(*png);
      continue;
    }
    // "jpeg" and "jpg" name the same format, so that pair is no mismatch. PNG data under "x.jpg"
    // is renamed to "x.png", both in the source and in the map, which must always agree.
    if (!content.empty() && content != ext && !(content == "jpg" && ext == "jpeg")) {
      replace_call(source, path, "image(\"" + stem + "." + content + "\")");
      fixed[stem + "." + content] = std::move(bytes);
      continue;
    }
    fixed[path] = std::move(bytes);
  }
  r.images = std::move(fixed);
}

// A picture typst cannot decode (a broken SVG, a GIF without colours) fails
// the whole compile: it is replaced by the placeholder and the compile runs
// again, a few times at most.
EngineOutput compile_keeping_pictures_out(
    const EngineSettings& settings, std::string& source, LowerResult& r,
    const std::optional<std::pair<std::string, std::string>>& bib_file) {
  pictures_for_typst(source, r);
  // Each round either returns, throws or removes one picture, so the loop must end. The limit
  // allows 100 removals.
  for (std::size_t attempt = 0;; ++attempt) {
    try {
      return md2pdf_engine(settings, source, r.images, bib_file);
    } catch (const Error& e) {
      auto path = attempt < 100 ? failed_picture(e.what(), source) : std::nullopt;
      // Rethrows when the failure isn't about a picture, or names one that is no longer in the
      // map; another round would then fail in the same way.
      if (!path || !r.images.count(*path)) throw;
      replace_call(source, *path, placeholder_markup());
      r.images.erase(*path);
      r.warnings.push_back("typst 读不了这张图片，已用占位符代替: " + *path);
    }
  }
}

}  // namespace

// Downloads the pictures and returns those that worked, keyed by address. A failed download is
// logged and left out. The budget is for all of them together, and UINT64_MAX means no limit, as
// the total can never exceed it.
RemoteImages remote_images_prefetch(const std::vector<std::string>& urls, std::uint64_t budget) {
  RemoteImages out;
  if (urls.empty()) return out;
  auto lan = platform::get_env("ORAV_ALLOW_LAN");
  bool allow_lan = lan && *lan == "1";
  std::mutex mu;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::uint64_t total = 0;
  // At most four downloads at a time; once the budget is passed no further
  // download starts and the one that passed it is not kept.
  auto worker = [&] {
    // fetch_add hands each index to one thread only, so no address is fetched twice. The order in
    // which downloads finish doesn't matter, because results are stored by address.
    for (std::size_t i; !stop && (i = next.fetch_add(1)) < urls.size();) {
      std::string reason;
      auto bytes = remote_image_fetch(urls[i], allow_lan, reason);
      // Guards the total and the result map, and is taken only after the download, so the
      // transfers themselves run side by side.
      std::lock_guard<std::mutex> lock(mu);
      // Another thread may have passed the budget while this one was downloading; its picture is
      // then dropped.
      if (stop) return;
      if (!bytes) {
        spdlog::warn("远程图片下载失败 {}：{}", url_redact_for_log(urls[i]), reason);
        continue;
      }
      // Stops at the largest value instead of wrapping round, which would make a huge total look
      // small.
      total = bytes->size() > UINT64_MAX - total ? UINT64_MAX : total + bytes->size();
      if (total > budget) {
        out.budget_exhausted = true;
        stop = true;
        return;
      }
      out.downloaded[urls[i]] = std::move(*bytes);
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t k = 0; k < std::min<std::size_t>(4, urls.size()); ++k) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  return out;
}

// "notes/a.md" gives "notes/a.pdf" as the starting point; only the last extension is replaced.
fs::path md2pdf_default_output(const fs::path& input) {
  fs::path p = input;
  p.replace_extension("pdf");
  return unique_output_path(p);
}

// Gives the typst source without compiling it or downloading anything, since the map of remote
// pictures is empty. The files are the pictures as lowered, before the renaming and conversion
// that the compile step does.
std::string md2pdf_source(const Md2pdfInput& in, const std::string& markdown,
                          const std::optional<fs::path>& base_folder,
                          std::map<std::string, std::string>* files) {
  Bib bib = bibliography_prepare(in, items::front_matter_data(markdown).body);
  Job job = job_build(in, markdown, base_folder, bib, std::make_shared<const ImageMap>());
  LowerResult r = lower_with_renumber(job, bib);
  if (files) *files = r.images;
  return assemble(job, bib, r);
}

// Reads the input, compiles and writes the PDF. The output path isn't touched until a compile has
// succeeded, so a failed run leaves an older PDF as it was.
Md2pdfResult md2pdf_write(const Md2pdfInput& in, const fs::path& out) {
  std::string markdown;
  try {
    markdown = platform::read_file(in.input);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).with("读取输入文件失败：" + in.input.string());
  }
  // Tests the whole file, so a document holding only front matter gets past this check.
  if (md2pdf_trim(markdown).empty()) throw Error("输入文件为空：" + in.input.string());
  std::string body = items::front_matter_data(markdown).body;
  auto remote = std::make_shared<ImageMap>();
  if (!in.no_remote_images) {
    auto urls = remote_image_urls(body);
    if (!urls.empty()) {
      progress(in, "预下载 " + std::to_string(urls.size()) + " 张远程图片");
      *remote = remote_images_prefetch(urls, UINT64_MAX).downloaded;
    }
  }
  std::optional<fs::path> base;
  // Relative picture paths start from the folder of the Markdown file. A bare file name has no
  // parent path, and base then stays empty.
  if (in.input.has_parent_path()) base = in.input.parent_path();
  Bib bib = bibliography_prepare(in, body);
  Job job = job_build(in, markdown, base, bib, remote);

  EngineSettings settings;
  settings.asset_dirs = in.asset_dir;
  settings.pdf_standard = in.pdf_standard;
  settings.font_dirs = in.font_path;
  std::optional<std::pair<std::string, std::string>> bib_file;
  // Formatted mode needs no file, as its finished list is already part of the source.
  if (bib.mode == CitationMode::Typst) bib_file.emplace(bib.virtual_name, bib.bytes);

  Md2pdfResult res;
  LowerResult r = lower_with_renumber(job, bib);
  std::string source = assemble(job, bib, r);
  EngineOutput compiled;
  try {
    compiled = compile_keeping_pictures_out(settings, source, r, bib_file);
  } catch (const Error& first) {
    // Formulas are the usual cause: once more with every formula as text.
    Job retry = job;
    retry.opt.math_as_text = true;
    // Starts again from the Markdown, because the first try has already moved pictures out of r
    // and changed its source. The labels in the copied Job are already in their final order, so no
    // renumbering is needed.
    LowerResult r2 = md2pdf_body_lower(retry.opt, retry.body, retry.base, retry.remote);
    std::string source2 = assemble(retry, bib, r2);
    try {
      compiled = compile_keeping_pictures_out(settings, source2, r2, bib_file);
    } catch (const Error&) {
      // If plain formulas don't help either, the first error is reported, since it describes the
      // document as the user wrote it.
      throw first;
    }
    spdlog::warn("md2pdf: typst 编译失败（{}），已降级公式为字面文本重试成功", first.what());
    res.retried_math_as_text = true;
    // Warnings, picture count and source size must describe the try that produced the PDF, so the
    // first set is thrown away.
    r = std::move(r2);
    source = std::move(source2);
  }
  for (const auto& w : compiled.font_warnings) spdlog::warn("{}", w);
  // By now the list holds both pictures lowering couldn't load and those the compile refused. Only
  // the first is named here; the whole list goes back in the result.
  if (!r.warnings.empty())
    spdlog::warn(
        "md2pdf: {} 张图片未找到，已用占位符代替（如 {}）。本地转换请确保图片与 Markdown 在同一目录；从 varo "
        "下载请选「下载 ZIP（含图片）」",
        r.warnings.size(), r.warnings.front());
  progress(in, "lowered " + std::to_string(source.size()) + " bytes typst source (" +
                   std::to_string(r.images.size()) + " image(s))");
  try {
    platform::write_replace(out, compiled.pdf);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).with("写入 PDF 失败：" + out.string());
  }
  progress(in, "写入 " + out.string() + " (" + std::to_string(compiled.pdf.size()) + " bytes)");
  res.output = out;
  res.size = compiled.pdf.size();
  res.image_warnings = std::move(r.warnings);
  res.font_warnings = std::move(compiled.font_warnings);
  res.source_size = source.size();
  // Counts pictures that are in the PDF; those replaced by a placeholder have already been taken
  // out.
  res.image_count = r.images.size();
  return res;
}

// ---- styles ----

std::string palette_typst_style(const std::string& name_or_slug) {
  // Accepts a name or a slug. An unknown one falls back to the default palette without a warning,
  // so a caller that wants to report it must check beforehand.
  const exporting::Palette* p = exporting::palette_find(name_or_slug);
  if (!p) p = &exporting::palette_default();
  // Headings and links take the palette's text colour, rules its accent.
  std::string main = p->text, second = p->accent;
  std::string s;
  s += "// varo 内置排版样式「" + std::string(p->name) + "」（" + p->slug + "）\n";
  s += "#set page(paper: \"a4\", margin: (x: 2.2cm, y: 2.5cm), numbering: \"1\")\n";
  s +=
      "#set text(font: (\"Noto Serif CJK SC\", \"Noto Serif\", \"New Computer Modern\"), size: 10.5pt, lang: "
      "\"zh\", region: \"cn\")\n";
  s += "#set par(justify: true, leading: 0.85em)\n";
  s += "#show heading: set text(font: (\"Noto Sans CJK SC\", \"Noto Sans\", \"DejaVu Sans\"), fill: rgb(\"" +
       main + "\"))\n";
  s += "#show heading: it => block(above: 1.4em, below: 0.8em, it)\n";
  s += "#show link: set text(fill: rgb(\"" + main + "\"))\n";
  // A link is marked even where the palette's colour is the text's own.
  s += "#show link: underline\n";
  // The CJK faces have no italic and typst does not slant: Latin emphasis takes a face that has one.
  s += "#show emph: set text(font: (\"Noto Serif\", \"Noto Serif CJK SC\", \"New Computer Modern\"))\n";
  s += "#show raw: set text(font: (\"DejaVu Sans Mono\", \"Noto Sans Mono CJK SC\"), size: 0.92em)\n";
  s += "#show raw.where(block: true): it => block(width: 100%, fill: rgb(\"#f6f6f6\"), inset: 8pt, radius: "
       "3pt, "
       "it)\n";
  s += "#show quote.where(block: true): it => block(stroke: (left: 2pt + rgb(\"" + second +
       "\")), inset: (left: 10pt, y: 4pt), it.body)\n";
  s += "#set table(stroke: 0.5pt + rgb(\"#cccccc\"), inset: 6pt)\n";
  // Comes after the default divider in the preamble and so replaces it for the body.
  s += "#let divider() = line(length: 100%, stroke: 0.5pt + rgb(\"" + second + "\"))\n";
  // md2pdf_style_new_text searches for this exact line in order to take it out; change both
  // together.
  s += "#set document(title: \"varo 导出文档\")\n";
  return s;
}

std::string md2pdf_style_list_text() {
  std::string s =
      "\n内置色系（离线可用，与公众号 / HTML / EPUB 同名同色，给标题 + 链接套主色，`--style "
      "<色系名或 slug>`；不写 --style 用「墨黑」）：\n\n";
  for (const auto& p : exporting::palettes()) {
    std::string slug = p.slug;
    // Pads short slugs to 10 columns so that the names line up. The max is needed because resize
    // would cut a longer slug.
    slug.resize(std::max<std::size_t>(slug.size(), 10), ' ');
    s += "  " + slug + " " + p.name + " \x1b[2m— 标题/链接主色 " + p.text + "\x1b[0m\n";
  }
  return s;
}

// Builds a starter file for a custom style: an explanation in comments, then the default style as
// working rules to edit.
std::string md2pdf_style_new_text() {
  std::string header =
      "// varo md2pdf 自定义样式（typst）\n"
      "//\n"
      "// 这个文件是一段纯 typst 前言，varo 把它放在自己生成的所有内容之前：\n"
      "// 只写 #set 和 #show 规则即可（把整篇文档包进一个模板函数也可以）。\n"
      "//\n"
      "// 注入顺序：\n"
      "//   1. 本样式文件\n"
      "//   2. 文档标题（document 的 title）：取自 Markdown frontmatter 的 "
      "title，放在样式之后，样式里设的标题会被覆盖\n"
      "//   3. 标题块：frontmatter 有 title 时，居中标题，下面一行「作者 · 日期」\n"
      "//   4. #outline()：目录\n"
      "//   5. 由 Markdown 转换来的正文\n"
      "//\n"
      "// 用自定义样式时默认不插目录：加 --toc 强制插入，或在样式里自己写 #outline()；\n"
      "// --toc / --no-toc 只影响 varo 注入的那一份目录。\n"
      "// 分隔线调用 #divider()：样式可以用 #let divider() = ... 重新定义它。\n"
      "//\n"
      "// 常改的设置：页面（#set page）、正文字体（#set text(font: ...)）、段落（#set par）、\n"
      "// 标题（#show heading）、链接颜色（#show link）、代码块（#show raw）。\n";
  std::string style = palette_typst_style("mohei");
  const std::string line = "#set document(title: \"varo 导出文档\")";
  // The title line is swapped for a note, because the preamble sets the title after the style and
  // a value given here would be overridden.
  auto p = style.find(line);
  if (p != std::string::npos)
    style.replace(
        p, line.size(),
        "// （文档标题由 varo 从 Markdown frontmatter 自动注入，样式无需、也不应设置 #set document(title)）");
  return header + "\n" + style;
}

// Recognises a removed style by its slug or its Chinese name, ignoring white space around it but
// not case. Either spelling returns the Chinese name, ready for the message.
std::optional<std::string> retired_style_name(const std::string& value) {
  static const std::pair<const char*, const char*> retired[] = {{"clean", "现代简洁"},
                                                                {"note", "彩色笔记"},
                                                                {"academic", "学术论文"},
                                                                {"report", "商务报告"},
                                                                {"book", "书籍随笔"}};
  std::string t = md2pdf_trim(value);
  for (const auto& [slug, name] : retired)
    if (t == slug || t == name) return std::string(name);
  return std::nullopt;
}

std::optional<std::string> retired_style_warning(const std::string& value) {
  auto name = retired_style_name(value);
  if (!name) return std::nullopt;
  return "⚠ 「" + *name + "」样式已下线，这次按默认「墨黑」排版。\n";
}

// Adjusts the options in place and returns the warnings as text, empty if there are none. Nothing
// here stops the export.
std::string md2pdf_options_prepare(Md2pdfInput& in, const std::optional<std::string>& style_value,
                                   bool no_style_assets) {
  std::string warnings;
  if (in.notes_group && !in.endnotes) {
    warnings += "⚠ --notes-group 仅在 --notes endnote 下生效，已忽略\n";
    in.notes_group.reset();
  }
  // Returns before the style's folder is added below; otherwise that folder would come back in
  // spite of the option.
  if (no_style_assets) {
    in.asset_dir.clear();
    return warnings;
  }
  // "-" and values starting with "@" are not plain paths, so no folder is derived from them.
  if (style_value && *style_value != "-" && !style_value->starts_with("@")) {
    fs::path p(*style_value);
    std::string ext = p.extension().string();
    static const char* const kinds[] = {".typ",  ".css",  ".scss", ".txt", ".md",
                                        ".json", ".yaml", ".yml",  ".html"};
    // Separates a file from a style name. "themes/a.typ" counts by its slash and "a.typ" by its
    // known extension, while "mohei" has no extension and "v1.2" has one that isn't in the list.
    bool file_like = !ext.empty() && (style_value->find('/') != std::string::npos ||
                                      style_value->find('\\') != std::string::npos ||
                                      std::find(std::begin(kinds), std::end(kinds), ext) != std::end(kinds));
    // Lets a style file refer to pictures or other files next to it. Made absolute first, since a
    // bare "a.typ" has no parent path of its own.
    if (file_like) in.asset_dir.push_back(fs::absolute(p).parent_path());
  }
  return warnings;
}

// ---- tools fonts ----

FontListing tools_fonts_listing(const std::vector<fs::path>& font_dirs,
                                const std::optional<std::string>& keyword) {
  auto families = font_families_discover(font_dirs);
  std::sort(families.begin(), families.end());
  FontListing r;
  std::size_t listed = 0;
  // Case is ignored for Latin letters only; Chinese names must match as written. An empty keyword
  // matches every family.
  std::string key = keyword ? md2pdf_ascii_lower(*keyword) : "";
  for (const auto& f : families) {
    if (keyword && md2pdf_ascii_lower(f).find(key) == std::string::npos) continue;
    r.out += f + "\n";
    ++listed;
  }
  if (!font_dirs.empty()) {
    // Names go to out and remarks to err, so the plain list can be piped on without the counts
    // mixed in.
    std::string joined;
    for (std::size_t i = 0; i < font_dirs.size(); ++i) joined += (i ? "、" : "") + font_dirs[i].string();
    r.err += "（额外字体目录：" + joined + "）\n";
  }
  if (keyword)
    r.err += "共 " + std::to_string(listed) + " 个字体族含「" + *keyword + "」（总计 " +
             std::to_string(families.size()) + "）\n";
  else
    r.err += "共 " + std::to_string(listed) + " 个字体族\n";
  if (listed == 0) r.err += "没找到匹配的字体。字体装在别处时用 --font-path <目录> 指过去（可重复）。\n";
  return r;
}

// ---- PDF slimming ----

std::string PdfSlimError::message() const {
  // The kind decides which field is read: detail for Parse and Io, bytes for TooLarge, neither for
  // NoGain.
  switch (kind) {
    case Parse:
      return "PDF 解析失败: " + detail;
    case TooLarge:
      return "输入超过瘦身上限 (" + std::to_string(bytes) + " bytes)";
    case NoGain:
      return "未能瘦身（无可重压的无损图或结果不更小）";
    case Io:
      return "瘦身 IO 错误: " + detail;
  }
  return {};
}

// Prepares citations for DOCX export. It shares the style lookup and the key scan with the PDF
// path, but has no typst to fall back on, so a style name unknown to the citation layer is an
// error here.
exporting::DocxCitations docx_citations(const fs::path& bib, const std::optional<std::string>& style,
                                        bool full, const std::string& body) {
  std::string name = "gbt7714-2025";
  if (style) {
    if (md2pdf_trim(*style).empty()) throw Error("--bib-style 不能为空（省略该项即用默认的 GB/T 7714—2025）");
    name = md2pdf_trim(*style);
  }
  const std::string refused =
      "md2docx 的 --bib-style 只认内置短名（gbt7714-2025 / gbt7714-2025-en，或 `varo config "
      "csl list` 列出的引用样式）或 .csl 文件路径，实际：" +
      name + "（typst 内置样式名只在 md2pdf 可用）";
  std::optional<kiv::cite::BibStyleConfig> config;
  try {
    config = cite_style_config(name);
  } catch (const Error& e) {
    // The explanation about --bib-style is added only if the user gave that option; a failure of
    // the default style is passed on as it is.
    if (!style) throw;
    throw e.with(refused);
  }
  if (!config) throw Error(refused);
  exporting::DocxCitations out;
  std::vector<std::string> keys = cited_keys(body);
  // Holds all cited keys, also those missing from the library.
  out.keys.insert(keys.begin(), keys.end());
  // A key the library does not hold stays in the text as "[key]"; only the
  // others are formatted. A file that cannot be read is reported below, in
  // the citation library's words.
  std::vector<std::string> known = keys;
  try {
    std::string ext = kiv::cite::bib_path_check(bib);
    std::string text = platform::read_file(bib);
    auto lib = ext == "bib" ? kiv::cite::bibtex_read(text) : kiv::cite::yaml_bib_read(text);
    std::set<std::string> ids;
    for (const auto& item : lib.items) ids.insert(item.id);
    // Cleared only once the file has been read and parsed. If that throws, known still holds all
    // keys, and the formatting call below meets the same file and reports the problem.
    known.clear();
    for (const auto& k : keys)
      if (ids.count(k)) known.push_back(k);
  } catch (const std::exception&) {
  }
  try {
    out.bibliography = kiv::cite::kiv_cite_bibliography(bib, *config, known, full);
  } catch (const kiv::cite::CiteFailure& f) {
    // When the failure has a cause, the cause becomes the inner error and the general message is
    // wrapped round it, so the user sees both.
    if (f.cause().empty()) throw Error(f.what());
    throw Error(f.cause()).wrap(f.what());
  }
  return out;
}

}  // namespace varo::typst
