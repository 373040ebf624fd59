/*
 * Finds the web images in a Markdown text, downloads them and points the text at local copies.
 * image_refs runs md4c over the text and notes each image's address and, where it can be pinned
 * down, its bytes in the source. asset_closure hands the distinct addresses to a few threads,
 * which share a counter for the next address, a byte budget and, under a mutex, the map of
 * finished images. Once they are done, the calling thread names the files by content and edits the
 * text; an image missing from the map keeps its link.
 */
#include "core/web/asset_closure.h"

#include <md4c.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>

#include "core/error/error.h"
#include "core/items/url_parts.h"
#include "core/landing/folders.h"
#include "core/listpage/site.h"
#include "core/web/page_html.h"
#include "core/web/redirect_loop.h"

namespace varo {

namespace {

// Without a span the image is still downloaded, but its place in the text is not edited.
struct ImageRef {
  std::string url;
  std::size_t order = 0;
  std::optional<std::pair<std::size_t, std::size_t>> span;  // the address's bytes in the source
};

struct Collect {
  const char* doc = nullptr;
  std::size_t size = 0;
  std::vector<ImageRef> refs;
};

int on_enter_span(MD_SPANTYPE type, void* detail, void* user) {
  if (type != MD_SPAN_IMG) return 0;
  auto* c = static_cast<Collect*>(user);
  const auto* img = static_cast<const MD_SPAN_IMG_DETAIL*>(detail);
  const std::string url(img->src.text, img->src.size);
  const auto parts = items::url_parse(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return 0;
  ImageRef ref{url, c->refs.size(), std::nullopt};
  // The destination stands in the source as written (no escapes or
  // entities) when the parser hands out a piece of the source itself.
  const bool plain = img->src.size > 0 && img->src.substr_types &&
                     img->src.substr_types[0] == MD_TEXT_NORMAL &&
                     img->src.substr_offsets[1] == img->src.size;
  // With escapes or entities md4c builds the address in a buffer of its own; only a pointer into
  // the source can be turned into an offset.
  if (plain && img->src.text >= c->doc && img->src.text + img->src.size <= c->doc + c->size) {
    const auto at = static_cast<std::size_t>(img->src.text - c->doc);
    // An inline image: the destination follows "](" (perhaps in brackets).
    const auto open = std::string_view(c->doc, at).rfind("](");
    // Only blanks and one angle bracket may stand between the last "](" and the address. The
    // address in a definition such as "[r]: http..." lies in the source too, but there k stops
    // short of at and no span is set.
    if (open != std::string_view::npos) {
      std::size_t k = open + 2;
      while (k < at && (c->doc[k] == ' ' || c->doc[k] == '\t' || c->doc[k] == '\n')) ++k;
      if (k < at && c->doc[k] == '<') ++k;
      if (k == at) ref.span = std::pair(at, at + img->src.size);
    }
  }
  c->refs.push_back(std::move(ref));
  return 0;
}
// md4c calls these slots without a null check, so each needs a function; returning 0 lets the
// parse go on.
int on_other_block(MD_BLOCKTYPE, void*, void*) { return 0; }
int on_other_span(MD_SPANTYPE, void*, void*) { return 0; }
int on_text(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }

std::vector<ImageRef> image_refs(const std::string& markdown) {
  Collect c{markdown.data(), markdown.size(), {}};
  MD_PARSER parser{};
  parser.flags = MD_DIALECT_GITHUB | MD_FLAG_LATEXMATHSPANS;
  parser.enter_block = on_other_block;
  parser.leave_block = on_other_block;
  parser.enter_span = on_enter_span;
  parser.leave_span = on_other_span;
  parser.text = on_text;
  // A front-matter block is no Markdown: its images are not taken.
  std::size_t start = 0;
  // end + 5 steps over the closing line: in "---\nt: 1\n---\nx" the match is at 8 and parsing
  // starts at 13. An unclosed block leaves start at 0.
  if (markdown.rfind("---\n", 0) == 0)
    if (auto end = markdown.find("\n---\n", 4); end != std::string::npos) start = end + 5;
  c.doc = markdown.data();
  // The parser sees only the tail, while c.doc holds the start of the whole text, so spans count
  // from there.
  md_parse(markdown.data() + start, static_cast<MD_SIZE>(markdown.size() - start), &parser, &c);
  return c.refs;
}

std::string hex16(std::string_view bytes) { return library::sha256_hex(bytes).substr(0, 16); }

}  // namespace

// Goes by the bytes, since neither an address nor a declared type proves a format. PNG needs the
// start of the header chunk as well as the signature, hence 16 bytes; its literals carry explicit
// lengths because they hold NULs.
std::optional<std::string> image_kind(std::string_view b) {
  if (b.size() >= 16 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) &&
      b.substr(8, 8) == std::string_view("\0\0\0\x0DIHDR", 8))
    return "png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "jpg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "gif";
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "webp";
  if (b.size() >= 16 && b.substr(4, 4) == "ftyp") {
    const std::uint32_t box = (std::uint32_t(static_cast<unsigned char>(b[0])) << 24) |
                              (std::uint32_t(static_cast<unsigned char>(b[1])) << 16) |
                              (std::uint32_t(static_cast<unsigned char>(b[2])) << 8) |
                              std::uint32_t(static_cast<unsigned char>(b[3]));
    if (box % 4 == 0 && box >= 16 && box <= b.size()) {
      auto avif = [](std::string_view brand) { return brand == "avif" || brand == "avis"; };
      if (avif(b.substr(8, 4))) return "avif";
      // The compatible brands follow the major brand at 8 and the version at 12. In a box of 24
      // bytes the loop looks at 16 and 20.
      for (std::size_t at = 16; at + 4 <= box; at += 4)
        if (avif(b.substr(at, 4))) return "avif";
    }
  }
  return std::nullopt;
}

AssetClosureResult asset_closure(const std::string& markdown, const AssetClosureOptions& o) {
  AssetClosureResult result;
  result.markdown = markdown;
  const auto refs = image_refs(markdown);
  std::vector<std::string> distinct;
  for (const auto& r : refs)
    if (std::find(distinct.begin(), distinct.end(), r.url) == distinct.end()) distinct.push_back(r.url);
  auto run_deadline = std::chrono::steady_clock::now() + o.total_timeout;
  if (o.deadline && *o.deadline < run_deadline) run_deadline = *o.deadline;
  // The first max_images addresses in order of appearance; the rest are not requested and count as
  // not localized.
  std::vector<std::string> taken(
      distinct.begin(),
      distinct.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(distinct.size(), o.max_images)));
  std::atomic<std::uint64_t> budget{0};
  std::mutex mu;
  std::map<std::string, std::pair<std::string, std::string>> got;  // address -> (content, extension)
  std::atomic<std::size_t> next{0};
  std::atomic<bool> late{false};
  auto fail = [](const std::string& url, const std::string& why) {
    spdlog::debug("补图没下成，保留网上链接（{}）：{}", url_redact_for_log(url), why);
  };
  // Takes addresses until none is left or time is up. The end of the list is tested before the
  // clock, so late is set only when an address was left over.
  auto worker = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= taken.size()) return;
      if (std::chrono::steady_clock::now() >= run_deadline) {
        late = true;
        return;
      }
      const std::string& url = taken[i];
      if (budget.load() >= o.max_total_bytes) {
        fail(url, "整页合计到了上限");
        continue;
      }
      std::string body, why;
      HopOptions h;
      h.redirect_limit = static_cast<int>(o.hop_limit);
      h.first_hop_index = 2;
      h.allow_loopback = o.allow_loopback;
      h.direct = true;
      h.lookup = o.lookup;
      h.deadline = std::min(std::chrono::steady_clock::now() + o.image_timeout, run_deadline);
      h.body_start = [&](std::int64_t declared, const std::string& type) {
        for (char c : type)
          if (c != '\t' && (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)) {
            why = "不是收的图";
            return false;
          }
        const std::string media(html_trim(std::string_view(type).substr(0, type.find(';'))));
        if (media.rfind("image/", 0) != 0 || media.find("svg") != std::string::npos) {
          why = "不是收的图";
          return false;
        }
        // A body without a declared length passes here and is measured by the sink as it arrives.
        if (declared > 0 && static_cast<std::uint64_t>(declared) > o.max_image_bytes) {
          why = "超过单张上限";
          return false;
        }
        return true;
      };
      h.body_sink = [&](const char* data, std::size_t n) {
        if (body.size() + n > o.max_image_bytes) {
          why = "超过单张上限";
          return false;
        }
        // Reserves bytes before keeping them. With a limit of 100, 90 used and a chunk of 30, take
        // is 10, the budget ends at exactly 100 and the image is given up. The sum cannot pass the
        // limit, so the subtraction does not wrap; a lost race reloads used and tries again.
        std::uint64_t used = budget.load();
        for (;;) {
          const std::uint64_t take = std::min<std::uint64_t>(n, o.max_total_bytes - used);
          if (budget.compare_exchange_weak(used, used + take)) {
            if (take < n) {
              why = "整页合计到了上限";
              return false;
            }
            break;
          }
        }
        body.append(data, n);
        return true;
      };
      try {
        const HopResponse r = redirect_loop(
            {"GET", url, {{"Accept", "image/*"}, {"User-Agent", listpage::crawler_user_agent()}}}, h);
        // The status is tested before why, so an error page refused for its type is logged by its
        // status.
        if (r.status < 200 || r.status > 299) {
          fail(url, "对方回了 " + std::to_string(r.status));
          continue;
        }
        if (!why.empty()) {
          fail(url, why);
          continue;
        }
        if (r.content_type.empty() && body.empty()) {
          fail(url, "不是收的图");
          continue;
        }
        const auto kind = image_kind(body);
        if (!kind) {
          fail(url, "不是收的图");
          continue;
        }
        std::lock_guard lk(mu);
        got[url] = {std::move(body), *kind};
      } catch (const Error& e) {
        // A why set by a callback wins here too, as it is more exact than the error that ended the
        // transfer.
        const HopError* he = e.find<HopError>();
        if (!why.empty())
          fail(url, why);
        else if (he && he->timed_out)
          fail(url, "超过单张时限");
        else if (he && he->variant == HopError::ClientFailed)
          fail(url, "读正文出错：" + he->client_error);
        else
          fail(url, e.message());
      }
    }
  };
  // At least one, even with a concurrency of 0; the loop's second condition starts none when there
  // is nothing to fetch.
  const std::size_t workers =
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(o.concurrency, taken.size()));
  std::vector<std::future<void>> running;
  for (std::size_t i = 0; i < workers && !taken.empty(); ++i)
    running.push_back(std::async(std::launch::async, worker));
  // The threads work on the locals above by reference. After these calls none is running, so got
  // is read without the lock.
  for (auto& f : running) f.get();
  if (late)
    spdlog::debug("补图到了总时限（{} 秒），余下的保留网上链接",
                  std::chrono::duration_cast<std::chrono::seconds>(o.total_timeout).count());

  std::map<std::string, std::string> path_of;
  for (const std::string& url : taken) {
    auto it = got.find(url);
    if (it == got.end()) continue;
    // The extension follows the bytes, not the address. Equal content gives an equal path, so two
    // addresses can share one file, and walking taken keeps the files in document order however
    // the downloads finished.
    const std::string path = "images/" + hex16(it->second.first) + "." + it->second.second;
    if (std::none_of(result.files.begin(), result.files.end(),
                     [&](const AssetFile& f) { return f.path == path; }))
      result.files.push_back({path, it->second.first});
    path_of[url] = path;
  }
  // Rewrite from the end so that earlier offsets stay valid.
  std::vector<const ImageRef*> located;
  for (const auto& r : refs)
    if (r.span && path_of.count(r.url)) located.push_back(&r);
  std::sort(located.begin(), located.end(), [](auto* a, auto* b) { return a->span->first > b->span->first; });
  for (const ImageRef* r : located)
    result.markdown.replace(r->span->first, r->span->second - r->span->first, path_of[r->url]);
  result.not_localized = distinct.size() - path_of.size();
  // Includes bytes of images that were refused after they had begun to arrive.
  result.bytes = budget.load();
  return result;
}

}  // namespace varo
