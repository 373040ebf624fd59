#include "core/pdf/engine.h"

#include <nlohmann/json.hpp>
// The current (non-deprecated) qpdf pointer API.
#define POINTERHOLDER_TRANSITION 4
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unicode/uchar.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QUtil.hh>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/convert/document_dispatch.h"
#include "core/error/error.h"
#include "core/pdf/page_range.h"
#include "core/text/utf8.h"
#include "core/work/cancel.h"
#include "core/work/console.h"
#include "libs/platform/files.h"
#include "libs/platform/isolate.h"
#include "libs/strata/layout/pdf_markdown.h"
#include "libs/strata/parser.h"
#include "libs/strata/pdfium/library.h"
#include "libs/strata/utf8.h"
#include "libs/textkit/utf8.h"

namespace varo {
namespace {

constexpr const char* kEncryptedText =
    "这份 PDF 设了打开口令，或用了还不支持的加密方式，没能打开。去掉口令另存一份再转";
constexpr const char* kCorruptText = "这份 PDF 已损坏，没能打开。用别的阅读器打开、另存一份再转";
constexpr const char* kUnreadText = "没能读出这份 PDF。用别的阅读器打开、另存一份再转";
constexpr const char* kTimedOutText = "这份 PDF 处理超时，已停止。用别的阅读器打开、另存一份再转";
constexpr const char* kInstallHint = "重新安装 varo";
constexpr uint64_t kEngineMaxPages = 50000;
constexpr uintmax_t kTitleReadLimit = uintmax_t(256) << 20;

// The file itself could not be read ("读 PDF 失败: …"): unlike a file that
// cannot be counted, this ends a conversion.
struct PdfFileUnreadable {
  std::string detail;
  std::string message() const { return "读 PDF 失败: " + detail; }
};

// A failed parse as the user sees it: the engine library's refusals to open
// by their kind, everything else as one plain message over the parser's text.
[[noreturn]] void throw_parse_failure(const std::string& text, std::optional<strata::PdfiumError> kind,
                                      const char* plain = kUnreadText) {
  spdlog::warn("本地 PDF 引擎没读出这份 PDF：{}", text);
  Error cause(text);
  if (kind == strata::PdfiumError::InvalidFormat)
    throw Error::of(PdfUnreadable{PdfUnreadable::Reason::Corrupt, kCorruptText}, cause);
  if (kind == strata::PdfiumError::PasswordRequired ||
      kind == strata::PdfiumError::UnsupportedSecurityHandler)
    throw Error::of(PdfUnreadable{PdfUnreadable::Reason::Encrypted, kEncryptedText}, cause);
  throw cause.with(plain);
}

// A file named as a PDF is parsed from its path; any other is read and
// parsed by its content, so a PDF under another name is still a PDF.
strata::ParseInput parse_input(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (auto& c : ext) c = char(std::tolower((unsigned char)c));
  if (ext == ".pdf" && is_valid_utf8(path.string())) return strata::ParseInput::path(path);
  try {
    return strata::ParseInput::bytes(platform::read_file(path));
  } catch (const std::exception& e) {
    throw Error::of(PdfFileUnreadable{e.what()});
  }
}

// The child's answer: the facts as one line of JSON, then the Markdown body
// as it is (a long body is neither escaped nor parsed, and never copied
// more than once).
std::string child_answer(const nlohmann::json& facts, std::string body) {
  std::string line = facts.dump();
  body.insert(0, line.size() + 1, '\n');
  body.replace(0, line.size(), line);
  return body;
}

// The body a parse child sends ahead of its answer, set aside in a
// temporary file as it comes and then read back once at its exact size, or
// (streamed) handed on piece by piece from the file: grown in memory it was
// copied at every doubling and stood twice in memory at its end. Pieces that
// the file does not take (no usable temporary folder, a full disk) are held
// in memory after the ones it took. The census and the first bytes of the
// body are gathered on the way.
class BodyParts {
 public:
  BodyParts() {
    try {
      dir_.emplace(std::filesystem::path(), "varo-body-");
      file_ = std::fopen((dir_->path() / "body").c_str(), "w+b");
    } catch (const std::exception&) {
      file_ = nullptr;  // held in memory instead
    }
  }
  ~BodyParts() {
    if (file_) std::fclose(file_);
  }
  BodyParts(const BodyParts&) = delete;
  BodyParts& operator=(const BodyParts&) = delete;

  void put(std::string_view piece) {
    census_.add(piece);
    if (head_.size() < kPdfBodyHeadBytes) head_.append(piece.substr(0, kPdfBodyHeadBytes - head_.size()));
    if (file_ && memory_.empty() && std::fwrite(piece.data(), 1, piece.size(), file_) == piece.size()) {
      in_file_ += piece.size();
      return;
    }
    memory_ += piece;
  }
  GarbledCensus& census() { return census_; }
  const std::string& head() const { return head_; }
  // Every piece, in order.
  std::string take() {
    // Room for the front matter later put before the body, so that it goes
    // in without the body being copied to a larger string.
    constexpr size_t kRoom = size_t(64) << 10;
    std::string out;
    out.reserve(in_file_ + memory_.size() + kRoom);
    out.resize(in_file_);
    if (in_file_ > 0 && (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0 ||
                         std::fread(out.data(), 1, in_file_, file_) != in_file_))
      throw Error("读回 PDF 正文失败（临时目录）").with(kUnreadText);
    out += memory_;
    std::string().swap(memory_);
    return out;
  }
  // Every piece, in order, read back from the file a block at a time, the
  // line feeds at the body's end left out. Can be read more than once.
  void write_to(const std::function<void(std::string_view)>& sink) {
    std::lock_guard<std::mutex> lock(mu_);
    size_t end = in_file_ + memory_.size();
    std::string block(std::min<size_t>(in_file_, size_t(256) << 10), '\0');
    // The body's length without its closing line feeds.
    while (end > in_file_ && memory_[end - in_file_ - 1] == '\n') --end;
    if (end == in_file_ && in_file_ > 0) {
      while (end > 0) {
        const size_t at = end > block.size() ? end - block.size() : 0;
        read_at(at, block.data(), end - at);
        size_t k = end - at;
        while (k > 0 && block[k - 1] == '\n') --k;
        end = at + k;
        if (k > 0) break;
      }
    }
    for (size_t at = 0; at < std::min(end, in_file_);) {
      const size_t n = std::min(block.size(), std::min(end, in_file_) - at);
      read_at(at, block.data(), n);
      sink(std::string_view(block.data(), n));
      at += n;
    }
    if (end > in_file_) sink(std::string_view(memory_).substr(0, end - in_file_));
  }

 private:
  void read_at(size_t at, char* to, size_t n) {
    if (std::fflush(file_) != 0 || std::fseek(file_, long(at), SEEK_SET) != 0 ||
        std::fread(to, 1, n, file_) != n)
      throw Error("读回 PDF 正文失败（临时目录）").with(kUnreadText);
    // Later writes go on at the end.
    std::fseek(file_, 0, SEEK_END);
  }

  std::optional<platform::TempDir> dir_;
  std::FILE* file_ = nullptr;
  size_t in_file_ = 0;
  std::string memory_;
  GarbledCensus census_;
  std::string head_;
  std::mutex mu_;
};

}  // namespace

// Each thread costs memory of its own (its allocator arena, the pages it
// holds, its stack): past four, a parse on an idle machine grows by about
// 0.75 MB a thread at 300 pages and 1.5 MB a thread at 3,000, for little
// time, since only the layout runs on them. A busy machine gains nothing
// from more threads than stand idle.
size_t pdf_parse_thread_share(size_t cores, size_t running, std::optional<int> runnable) {
  cores = std::max<size_t>(1, cores);
  size_t share = std::max<size_t>(1, cores / std::max<size_t>(1, running));
  if (runnable) {
    size_t busy = size_t(std::max(0, *runnable));
    size_t idle = busy >= cores ? 0 : cores - busy;
    share = std::min(share, idle + 1);
  }
  return std::min(share, kPdfParseThreadsMost);
}

namespace {

// In an isolated child: the threads this parse may lay its pages out on.
size_t parse_threads() {
  return pdf_parse_thread_share(std::thread::hardware_concurrency(),
                                size_t(std::max(1, platform::isolated_running())),
                                platform::machine_runnable());
}

// What a parse has read before its pictures are written and its Markdown is
// put together: the facts so far (or the failure), the laid-out pages, the
// outline and the pictures.
struct ReadPages {
  nlohmann::json facts;
  bool failed = false;
  strata::PdfMarkdownStream stream;
  std::vector<strata::OutlineEntry> outline;
  std::vector<strata::PageImage> images;
  std::optional<std::string> title;
  size_t parsed = 0;
  uint64_t total_pages = 0;
  uint64_t unmapped_glyphs = 0;
  uint64_t unreadable_images = 0;
};

void read_pages(const std::filesystem::path& path, const PdfTextOptions& o, bool isolated, ReadPages& r) {
  nlohmann::json& out = r.facts;
  try {
    strata::ParseOptions po;
    po.max_pages = kEngineMaxPages;
    po.quiet = true;
    po.output_format = 2;
    po.image_mode = 0;
    if (o.pages) {
      // An unreadable file ends the run; a file that neither reader can count
      // leaves the selection unclamped (the parse reports what is wrong).
      std::optional<uint64_t> count;
      try {
        count = pdf_page_count_checked(path);
      } catch (const Error& e) {
        if (e.is<PdfFileUnreadable>()) throw;
      }
      if (count) {
        auto applied = pdf_page_range_apply(*o.pages, *count);
        po.target_pages = applied.selection;
        out["source_page_count"] = *count;
      } else {
        pdf_page_range_parse(*o.pages, false, 0);
        po.target_pages = *o.pages;
      }
      out["page_selection"] = *po.target_pages;
    }
    po.assemble_text = false;
    if (o.images_dir) po.image_mode = 2;
    if (o.progress) po.on_page = o.progress;
    // The information title first, read from the file in pieces.
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) <= kTitleReadLimit && !ec) {
      try {
        r.title = pdf_info_title_file(path);
      } catch (const std::exception&) {
      }
    }
    // Pages are laid out as they come, none held in memory.
    // A child has the cores left idle by other parses to itself; in this
    // process they belong to its pool.
    if (isolated) r.stream.set_threads(parse_threads);
    po.on_pages_to_read = [&r](uint64_t pages, uint64_t in_document) {
      r.stream.expect_pages(size_t(pages), size_t(in_document));
    };
    po.on_page_text = [&r](strata::PageText page) {
      r.unmapped_glyphs += page.unmapped_glyphs;
      r.unreadable_images += page.unreadable_images;
      r.stream.add_page(std::move(page));
      ++r.parsed;
    };
    auto doc = strata::strata_parse(parse_input(path), po);
    for (auto& page : doc.pages) {
      r.unmapped_glyphs += page.unmapped_glyphs;
      r.unreadable_images += page.unreadable_images;
      r.stream.add_page(std::move(page));
      ++r.parsed;
    }
    std::vector<strata::PageText>().swap(doc.pages);
    r.outline = std::move(doc.outline);
    r.images = std::move(doc.images);
    r.total_pages = doc.total_pages;
  } catch (const strata::StrataError& e) {
    out["strata_kind"] = int(e.kind());
    out["pdfium"] = int(e.pdfium());
    out["error"] = e.what();
    r.failed = true;
  } catch (const Error& e) {
    out["message"] = e.message();
    r.failed = true;
  }
}

// The pictures written where `o` says and the Markdown put together; the
// body goes to `body`, or in an isolated child (`send_parts`) to the parent
// piece by piece as it is written, so that the child never holds it whole.
nlohmann::json finish_pages(ReadPages& r, const PdfTextOptions& o, std::string& body, bool send_parts) {
  nlohmann::json out = std::move(r.facts);
  if (r.failed) return out;
  try {
    strata::PdfMarkdownOptions mo;
    mo.images_folder = o.images_dir;
    mo.image_link_prefix = o.image_link_prefix;
    // Large pictures are written as WebP, like every other converter's.
    mo.picture_recode = [](std::string name, std::string bytes) {
      DocAsset a = asset_webp_name(std::move(name), std::move(bytes));
      return std::pair(std::move(a.name), std::move(a.data));
    };
    if (send_parts && platform::isolated_answer_parts_sent())
      mo.body_sink = [](std::string_view part) { platform::isolated_answer_part(part); };
    if (o.images_dir && !r.images.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(*o.images_dir, ec);
      if (ec) throw Error("建图片目录失败: " + ec.message());
    }
    auto md = r.stream.finish(r.outline, r.images, mo);
    body = std::move(md.body);
    out["aside"] = md.aside_text;
    out["images"] = md.image_count;
    out["chars"] = md.char_count;
    std::optional<std::string> title = r.title;
    if (!title) title = md.first_heading;
    if (title) out["title"] = *title;
    out["parsed_pages"] = r.parsed;
    out["total_pages"] = r.total_pages;
    out["unmapped_glyphs"] = r.unmapped_glyphs;
    if (r.unreadable_images) out["unreadable_images"] = r.unreadable_images;
  } catch (const strata::StrataError& e) {
    out["strata_kind"] = int(e.kind());
    out["pdfium"] = int(e.pdfium());
    out["error"] = e.what();
  } catch (const Error& e) {
    out["message"] = e.message();
  }
  return out;
}

// The work done in the child: everything that touches the file; the body
// goes to `body`.
nlohmann::json extract_in_child(const std::filesystem::path& path, const PdfTextOptions& o, std::string& body,
                                bool isolated) {
  ReadPages r;
  read_pages(path, o, isolated, r);
  return finish_pages(r, o, body, isolated);
}

// A parse as sent to a kept child: the file, then the options the child
// reads, each field its length as 8 bytes and its bytes (a missing one as
// the largest length, nothing after it).
constexpr uint64_t kAbsent = ~uint64_t(0);

void put_field(std::string& out, const std::optional<std::string>& v) {
  const uint64_t n = v ? v->size() : kAbsent;
  out.append(reinterpret_cast<const char*>(&n), 8);
  if (v) out += *v;
}

std::optional<std::string> take_field(const std::string& in, size_t& at) {
  if (in.size() - at < 8) throw Error("PDF 解析请求不完整");
  uint64_t n = 0;
  std::memcpy(&n, in.data() + at, 8);
  at += 8;
  if (n == kAbsent) return std::nullopt;
  if (in.size() - at < n) throw Error("PDF 解析请求不完整");
  std::string v = in.substr(at, n);
  at += n;
  return v;
}

std::string parse_request(const std::filesystem::path& path, const PdfTextOptions& o) {
  // Absolute, so that the child reads the same files wherever this process
  // has moved since it was forked.
  auto absolute = [](const std::filesystem::path& p) {
    std::error_code ec;
    auto a = std::filesystem::absolute(p, ec);
    return (ec ? p : a).string();
  };
  std::string out;
  put_field(out, absolute(path));
  put_field(out, o.pages);
  put_field(out, o.images_dir ? std::optional(absolute(*o.images_dir)) : std::nullopt);
  put_field(out, o.image_link_prefix);
  put_field(out, o.progress ? std::optional<std::string>("1") : std::nullopt);
  return out;
}

// A parse request read back: the file and the options the child uses.
std::pair<std::filesystem::path, PdfTextOptions> parse_request_read(const std::string& request) {
  size_t at = 0;
  std::filesystem::path path = take_field(request, at).value_or("");
  PdfTextOptions o;
  o.pages = take_field(request, at);
  if (auto dir = take_field(request, at)) o.images_dir = std::filesystem::path(*dir);
  o.image_link_prefix = take_field(request, at);
  if (take_field(request, at)) o.progress = platform::isolated_progress_report;
  return {std::move(path), std::move(o)};
}

// In the kept child: one parse request answered.
std::string parse_request_run(const std::string& request) {
  auto [path, o] = parse_request_read(request);
  std::string body;
  auto facts = extract_in_child(path, o, body, true);
  return child_answer(facts, std::move(body));
}

// This thread's kept parse child; forked while no other thread is inside
// the engine, as for a child of one parse.
platform::IsolatedWorker& parse_worker() {
  thread_local platform::IsolatedWorker worker(
      parse_request_run,
      {[] { return strata::pdfium_load(); }, [] { strata::pdfium_lock_reset_in_child(); }});
  return worker;
}

// The parse child of a run that converts one PDF, forked as the program
// starts: it loads the engine and reads the pages while the program sets the
// run up (settings, the output's name), and writes nothing until the run's
// request says where the pictures go. A request for another file or another
// selection is parsed anew, as any child's would be.
struct HeadStart {
  std::mutex mu;
  std::filesystem::path path;  // absolute, as a request names it
  std::unique_ptr<platform::IsolatedWorker> worker;
};

HeadStart& head_start() {
  static HeadStart h;
  return h;
}

// In the head start's child: the pages read ahead for the usual request (the
// whole file, its pictures kept), and the progress they reported.
struct ReadAhead {
  std::filesystem::path path;
  ReadPages pages;
  std::vector<std::pair<uint64_t, uint64_t>> progress;
};
std::unique_ptr<ReadAhead> g_read_ahead;
// Set in this process only while the head start's child is forked: a child
// forked again later for the same worker (the first one gone) reads nothing
// ahead.
bool g_read_ahead_wanted = false;

void read_ahead_start() {
  strata::pdfium_lock_reset_in_child();
  if (!g_read_ahead_wanted) return;
  // An engine that does not load is answered at the request.
  if (strata::pdfium_path_resolve()) return;
  auto ahead = std::make_unique<ReadAhead>();
  ahead->path = head_start().path;
  ReadAhead* a = ahead.get();
  PdfTextOptions o;
  o.images_dir = std::filesystem::path();  // pictures kept; written once the request names the folder
  o.progress = [a](uint64_t done, uint64_t total) { a->progress.emplace_back(done, total); };
  try {
    read_pages(a->path, o, true, a->pages);
  } catch (const std::exception&) {
    return;  // the request parses anew
  }
  g_read_ahead = std::move(ahead);
}

std::string read_ahead_answer(const std::string& request) {
  std::unique_ptr<ReadAhead> ahead = std::move(g_read_ahead);
  if (auto err = strata::pdfium_path_resolve()) return child_answer({{"engine_unavailable", *err}}, "");
  auto [path, o] = parse_request_read(request);
  std::string body;
  if (!ahead || path != ahead->path || o.pages || !o.images_dir) {
    ahead.reset();
    auto facts = extract_in_child(path, o, body, true);
    return child_answer(facts, std::move(body));
  }
  if (o.progress)
    for (auto [done, total] : ahead->progress) o.progress(done, total);
  auto facts = finish_pages(ahead->pages, o, body, true);
  return child_answer(facts, std::move(body));
}

std::filesystem::path absolute_or_same(const std::filesystem::path& p) {
  std::error_code ec;
  auto a = std::filesystem::absolute(p, ec);
  return ec ? p : a;
}

// The head start's worker when it was started for this file and not yet
// used; taken once.
std::unique_ptr<platform::IsolatedWorker> head_start_take(const std::filesystem::path& path) {
  HeadStart& h = head_start();
  std::lock_guard<std::mutex> lock(h.mu);
  if (!h.worker || absolute_or_same(path) != h.path) return nullptr;
  return std::move(h.worker);
}

// Script groups of the census, as code-point ranges with a group number.
struct Range {
  uint32_t lo, hi;
  int group;
};
const std::vector<Range>& script_ranges() {
  static const std::vector<Range> r = [] {
    std::vector<Range> v = {
        {0x0530, 0x058F, 0},  {0x0590, 0x05FF, 1},  {0xFB1D, 0xFB4F, 1},  {0x0600, 0x06FF, 2},
        {0x0750, 0x077F, 2},  {0x08A0, 0x08FF, 2},  {0xFB50, 0xFDFF, 2},  {0xFE70, 0xFEFF, 2},
        {0x0700, 0x074F, 3},  {0x0780, 0x07BF, 4},  {0x07C0, 0x07FF, 5},  {0x0800, 0x083F, 6},
        {0x0900, 0x097F, 7},  {0xA8E0, 0xA8FF, 7},  {0x0F00, 0x0FFF, 19}, {0x1000, 0x109F, 20},
        {0x10A0, 0x10FF, 21}, {0xAC00, 0xD7A3, 22}, {0x3130, 0x318F, 22}, {0x1100, 0x11FF, 22},
        {0xA960, 0xA97F, 22}, {0x1200, 0x139F, 23}, {0x13A0, 0x13FF, 24}, {0x1400, 0x167F, 25},
        {0x1680, 0x169F, 26}, {0x16A0, 0x16FF, 27}, {0x1780, 0x17FF, 28}, {0x1800, 0x18AF, 29},
        {0x1900, 0x194F, 30}, {0x1950, 0x197F, 31}, {0x1980, 0x19DF, 32}, {0x1A00, 0x1A1F, 33},
        {0x1A20, 0x1AAF, 34}, {0x1B00, 0x1B7F, 35}, {0x1B80, 0x1BBF, 36}, {0x1BC0, 0x1BFF, 37},
        {0x1C00, 0x1C4F, 38}, {0x1C50, 0x1C7F, 39}, {0xA000, 0xA4CF, 40}, {0xA500, 0xA63F, 41},
        {0xA6A0, 0xA6FF, 42}, {0xA980, 0xA9DF, 43}, {0xAA00, 0xAA5F, 44}, {0xABC0, 0xABFF, 45},
        {0xE000, 0xF8FF, 46},
    };
    // Bengali to Lao: one group per 128-code-point block from U+0980.
    for (int k = 0; k < 11; ++k) v.push_back({0x0980u + 128u * k, 0x0980u + 128u * k + 127u, 8 + k});
    return v;
  }();
  return r;
}

}  // namespace

std::string PdfUnreadable::code() const {
  switch (reason) {
    case Reason::Encrypted:
      return "encrypted";
    case Reason::Corrupt:
      return "corrupt";
    case Reason::Undecodable:
      return "undecodable";
  }
  return "corrupt";
}

std::string PdfEngineUnavailable::message() const {
  return "本地 PDF 引擎不可用：" + detail + "。请重装 varo（`" + kInstallHint +
         "`）修复，或改用云端识别（--engine cloud）。";
}

bool pdf_parse_head_start(const std::filesystem::path& path) {
  HeadStart& h = head_start();
  std::lock_guard<std::mutex> lock(h.mu);
  if (h.worker || strata::pdfium_loaded()) return false;
  h.path = absolute_or_same(path);
  auto worker = std::make_unique<platform::IsolatedWorker>(
      read_ahead_answer, platform::IsolatedWorker::Hooks{strata::pdfium_load_guard, read_ahead_start});
  g_read_ahead_wanted = true;
  const bool started = worker->start_early(platform::IsolationLimits{});
  g_read_ahead_wanted = false;
  if (started) h.worker = std::move(worker);
  return started;
}

bool pdf_parse_head_start_waiting() {
  HeadStart& h = head_start();
  std::lock_guard<std::mutex> lock(h.mu);
  return h.worker != nullptr;
}

void pdf_engine_require() {
  if (auto err = strata::pdfium_path_resolve()) throw Error::of(PdfEngineUnavailable{*err});
}

// Counts pages with the object reader, which reads the file piecewise; when
// it cannot make sense of the file, the engine library tries.
uint64_t pdf_page_count_checked(const std::filesystem::path& path) {
  std::string reader_error;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str(), QUtil::safe_fopen(path.c_str(), "rb"), true);
    return pdf.getAllPages().size();
  } catch (const QPDFSystemError& e) {
    throw Error::of(PdfFileUnreadable{e.what()});
  } catch (const std::exception& e) {
    reader_error = e.what();
  }
  pdf_engine_require();
  try {
    auto lock = strata::pdfium_load();
    auto doc = strata::load_document(path, std::nullopt);
    return uint64_t(std::max(strata::page_count(doc), 0));
  } catch (const strata::StrataError& e) {
    throw Error(fmt::format("PDF 解析失败: {}（pdfium 兜底亦失败: {}）", reader_error, e.detail()));
  }
}

std::optional<uint64_t> pdf_page_count(const std::filesystem::path& path) {
  try {
    return pdf_page_count_checked(path);
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool info_title_acceptable(const std::string& t) {
  if (t.empty() || count_chars(t) > 200) return false;
  bool alpha = false;
  for (size_t i = 0; i < t.size();) {
    uint32_t c = strata::next_code_point(t, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFD) return false;
    alpha = alpha || u_isalpha(UChar32(c));
  }
  if (!alpha) return false;
  std::string l = t;
  for (auto& c : l) c = char(std::tolower((unsigned char)c));
  auto starts = [&](const char* p) { return l.rfind(p, 0) == 0; };
  auto ends = [&](const std::string& e) {
    return l.size() >= e.size() && l.compare(l.size() - e.size(), e.size(), e) == 0;
  };
  for (const char* p : {"microsoft word", "microsoft powerpoint", "microsoft excel", "doi:"})
    if (starts(p)) return false;
  for (const char* e : {".pdf", ".doc", ".docx", ".ppt", ".pptx", ".xls", ".xlsx", ".rtf", ".txt", ".odt",
                        ".tex", ".dvi", ".ps", ".indd", ".pages", ".key", ".wps", ".md"})
    if (ends(e)) return false;
  for (const char* e : {"untitled", "untitled document", "document", "title", "powerpoint presentation",
                        "无标题", "未命名", "powerpoint 演示文稿", "varo 导出文档"})
    if (l == e) return false;
  if (starts("10.") && l.find('/') != std::string::npos) return false;
  return l.find("://") == std::string::npos && l.find("www.") == std::string::npos;
}

namespace {

// The information title as the file stores it; none when there is none or
// the reader fails. `open` loads the object reader.
std::optional<std::string> info_title_raw(const std::function<void(QPDF&)>& open) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    open(pdf);
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    if (!info.isDictionary() || !info.hasKey("/Title")) return std::nullopt;
    QPDFObjectHandle t = info.getKey("/Title");
    if (!t.isString()) return std::nullopt;
    return t.getUTF8Value();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What the bytes say before the object reader is started: an encrypted file
// gives no title, and a file that never names a title (not plainly, not in a
// name written with escapes, not inside an object stream) has none.
struct TitleScan {
  bool encrypted = false, may_name = false;
  void add(std::string_view bytes) {
    encrypted = encrypted || bytes.find("/Encrypt") != std::string_view::npos;
    may_name = may_name || bytes.find("/Title") != std::string_view::npos ||
               bytes.find('#') != std::string_view::npos || bytes.find("ObjStm") != std::string_view::npos;
  }
};

std::optional<std::string> info_title_clean(const std::string& raw);

}  // namespace

std::optional<std::string> pdf_info_title(const std::string& bytes) {
  TitleScan scan;
  scan.add(bytes);
  if (scan.encrypted || !scan.may_name) return std::nullopt;
  auto raw =
      info_title_raw([&](QPDF& pdf) { pdf.processMemoryFile("input.pdf", bytes.data(), bytes.size()); });
  if (!raw) return std::nullopt;
  return info_title_clean(*raw);
}

std::optional<std::string> pdf_info_title_file(const std::filesystem::path& path) {
  // Read in pieces that overlap by a token's length, never the whole file at
  // once: a long PDF's bytes would stay in the parse's peak memory.
  TitleScan scan;
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    constexpr size_t kPiece = size_t(1) << 20, kOverlap = 8;
    std::string piece(kPiece + kOverlap, '\0');
    size_t kept = 0;
    while (true) {
      const size_t n = std::fread(piece.data() + kept, 1, kPiece, f);
      if (n == 0) break;
      const size_t have = kept + n;
      scan.add(std::string_view(piece.data(), have));
      kept = std::min(kOverlap, have);
      std::memmove(piece.data(), piece.data() + have - kept, kept);
    }
    std::fclose(f);
  }
  if (scan.encrypted || !scan.may_name) return std::nullopt;
  auto raw = info_title_raw(
      [&](QPDF& pdf) { pdf.processFile(path.c_str(), QUtil::safe_fopen(path.c_str(), "rb"), true); });
  if (!raw) return std::nullopt;
  return info_title_clean(*raw);
}

namespace {

std::optional<std::string> info_title_clean(const std::string& raw) {
  std::string cleaned;
  bool space = false;
  for (size_t i = 0; i < raw.size();) {
    uint32_t c = strata::next_code_point(raw, i);
    if (c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF) continue;
    if (u_isUWhiteSpace(UChar32(c))) {
      space = !cleaned.empty();
      continue;
    }
    if (space) cleaned += ' ';
    space = false;
    strata::append_utf8(cleaned, c);
  }
  if (!info_title_acceptable(cleaned)) return std::nullopt;
  return cleaned;
}

}  // namespace

uint64_t count_chars(const std::string& text) {
  uint64_t n = 0;
  for (size_t i = 0; i < text.size();) {
    strata::next_code_point(text, i);
    ++n;
  }
  return n;
}

bool text_looks_garbled(const std::string& text, uint64_t minimum) {
  return text_looks_garbled({std::string_view(text)}, minimum);
}

bool text_looks_garbled(std::initializer_list<std::string_view> pieces, uint64_t minimum) {
  GarbledCensus census;
  for (std::string_view text : pieces) census.add(text);
  return census.garbled(minimum);
}

namespace {

// Bytes of the character a lead byte starts (1 for a byte that starts none).
size_t utf8_length(unsigned char c) { return std::max<size_t>(textkit::utf8_seq_len(c), 1); }

}  // namespace

void GarbledCensus::add(std::string_view piece) {
  if (!carry_.empty()) {
    const size_t want = utf8_length(static_cast<unsigned char>(carry_[0]));
    const size_t take = std::min(want - carry_.size(), piece.size());
    carry_.append(piece.substr(0, take));
    piece.remove_prefix(take);
    if (carry_.size() < want) return;
    count(carry_);
    carry_.clear();
  }
  // A character cut off at the end waits for the rest of it.
  size_t whole = piece.size();
  for (size_t back = 1; back <= std::min<size_t>(3, piece.size()); ++back) {
    const unsigned char c = static_cast<unsigned char>(piece[piece.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    if (utf8_length(c) > back) whole = piece.size() - back;
    break;
  }
  count(piece.substr(0, whole));
  carry_.assign(piece.substr(whole));
}

void GarbledCensus::count(std::string_view text) {
  const auto& ranges = script_ranges();
  for (size_t i = 0; i < text.size();) {
    // ASCII, the bulk of most texts, is answered without the property tables.
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      if (b != ' ' && (b < 0x09 || b > 0x0D)) ++counted_;
      continue;
    }
    uint32_t cp = strata::next_code_point(text, i);
    if (u_isUWhiteSpace(UChar32(cp))) continue;
    ++counted_;
    for (const auto& r : ranges)
      if (cp >= r.lo && cp <= r.hi) {
        tally_[size_t(r.group)]++;
        break;
      }
  }
}

bool GarbledCensus::garbled(uint64_t minimum) const {
  // A character still cut off at the end is read as the whole text reads it.
  GarbledCensus rest = *this;
  rest.carry_.clear();
  rest.count(carry_);
  if (rest.counted_ < minimum) return false;
  uint64_t threshold = std::max<uint64_t>(1, uint64_t(std::ceil(rest.counted_ * 0.005)));
  int groups = 0;
  for (uint64_t n : rest.tally_)
    if (n >= threshold) ++groups;
  return groups > 5;
}

PdfTextOutput pdf_text_extract(const std::filesystem::path& path, const PdfTextOptions& options) {
  // A parse in a child of its own, from a process that has not loaded the
  // engine yet, loads it in the child: the library is mapped, relocated and
  // set up once, where the pages are read, instead of in this process and
  // then again page by page in the child's copy of it.
  const bool child_loads = options.isolate && !options.keep_child && !strata::pdfium_loaded();
  if (!child_loads) pdf_engine_require();
  std::string payload;
  std::string parts;  // the body, when the child sent it ahead of its answer
  auto body_parts = std::make_shared<BodyParts>();
  if (options.isolate) {
    // A cancelled attempt kills its child rather than wait for the parse.
    platform::IsolationLimits limits = options.limits;
    if (auto token = cancel_token_current()) limits.abandon = [token] { return token->cancelled(); };
    limits.on_part = [parts = body_parts.get()](std::string_view piece) { parts->put(piece); };
    // The child reads the pages; its progress comes back through the pipe.
    PdfTextOptions in_child = options;
    if (options.progress) {
      limits.progress = options.progress;
      in_child.progress = platform::isolated_progress_report;
    }
    platform::IsolatedOutcome outcome;
    std::unique_ptr<platform::IsolatedWorker> early;
    if (child_loads) early = head_start_take(path);
    if (options.keep_child) {
      outcome = parse_worker().run(parse_request(path, in_child), limits);
    } else if (early) {
      outcome = early->run(parse_request(path, in_child), limits);
      early->release();
    } else {
      // No other thread is loading the engine or inside it while the child
      // is made; the child gets its own locks and the parent lets go at once.
      strata::PdfiumForkGuard guard;
      strata::PdfiumLock lock;
      if (child_loads)
        guard = strata::pdfium_fork_guard();
      else
        lock = strata::pdfium_load();
      outcome = platform::run_isolated(
          [&] {
            strata::pdfium_lock_reset_in_child();
            if (child_loads)
              if (auto err = strata::pdfium_path_resolve())
                return child_answer({{"engine_unavailable", *err}}, "");
            std::string body;
            auto facts = extract_in_child(path, in_child, body, true);
            return child_answer(facts, std::move(body));
          },
          limits,
          [&] {
            guard.unlock();
            if (lock.owns_lock()) lock.unlock();
          });
    }
    using S = platform::IsolatedOutcome::Status;
    switch (outcome.status) {
      case S::Ok:
        payload = std::move(outcome.payload);
        if (!options.stream_body) parts = body_parts->take();
        break;
      case S::TimedOut:
        // Our own limit, not a property of the file: a plain message.
        throw_parse_failure(
            fmt::format("PDF 解析超过 {} 秒未完成", (options.limits.wall.count() + 999) / 1000), std::nullopt,
            kTimedOutText);
      case S::Crashed:
        throw_parse_failure("PDF 解析进程异常退出（信号 " + std::to_string(outcome.signal) + "）",
                            std::nullopt);
      case S::Failed:
        throw_parse_failure(outcome.payload, std::nullopt);
      case S::StartFailed:
        throw Error("无法启动 PDF 解析进程").with(kUnreadText);
      case S::Abandoned:
        throw Error::of(AttemptCancelled{});
    }
  } else {
    std::string body;
    auto facts = extract_in_child(path, options, body, false);
    payload = child_answer(facts, std::move(body));
  }
  size_t facts_end = payload.find('\n');
  auto j = nlohmann::json::parse(payload.substr(0, facts_end));
  if (facts_end == std::string::npos)
    payload.clear();
  else
    payload.erase(0, facts_end + 1);
  if (j.contains("engine_unavailable"))
    throw Error::of(PdfEngineUnavailable{j["engine_unavailable"].get<std::string>()});
  if (j.contains("message")) throw Error(j["message"].get<std::string>());
  if (j.contains("strata_kind")) {
    std::optional<strata::PdfiumError> kind;
    if (j["strata_kind"].get<int>() == int(strata::StrataError::Kind::Pdf))
      kind = strata::PdfiumError(j["pdfium"].get<int>());
    throw_parse_failure(j["error"].get<std::string>(), kind);
  }
  PdfTextOutput out;
  std::string aside = j["aside"].get<std::string>();
  if (options.stream_body) {
    // What came after the facts is the body's last piece.
    body_parts->put(payload);
    std::string().swap(payload);
    body_parts->census().add(aside);
    out.garbled = body_parts->census().garbled();
    out.body_head = body_parts->head();
    out.body_pieces = [body_parts](const std::function<void(std::string_view)>& sink) {
      body_parts->write_to(sink);
    };
  } else {
    if (parts.empty()) {
      out.body = std::move(payload);
    } else {
      out.body = std::move(parts);
      out.body += payload;
    }
    while (!out.body.empty() && out.body.back() == '\n') out.body.pop_back();
    out.garbled = text_looks_garbled({out.body, aside});
  }
  out.parsed_pages = j["parsed_pages"].get<uint64_t>();
  if (j.contains("source_page_count")) out.source_page_count = j["source_page_count"].get<uint64_t>();
  if (j.contains("page_selection")) out.page_selection = j["page_selection"].get<std::string>();
  out.char_count = j["chars"].get<uint64_t>();
  out.image_count = j["images"].get<uint64_t>();
  if (j.contains("title")) out.title = j["title"].get<std::string>();
  if (j.contains("unmapped_glyphs")) out.unmapped_glyphs = j["unmapped_glyphs"].get<uint64_t>();
  if (j.contains("unreadable_images")) out.unreadable_images = j["unreadable_images"].get<uint64_t>();
  if (out.unmapped_glyphs > 0)
    spdlog::info("PDF 中有 {} 个字形没有 Unicode 对应，已略去", out.unmapped_glyphs);
  if (!options.pages && out.parsed_pages > kEngineMaxPages - 1)
    console_write(
        fmt::format("\r  ⚠ 已达 {} 页提取上限；若源文档超过此页数，超出部分已被截断，可用 --pages "
                    "分段提取完整内容。\n",
                    static_cast<unsigned long long>(kEngineMaxPages)));
  return out;
}

}  // namespace varo
