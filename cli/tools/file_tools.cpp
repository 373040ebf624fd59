/*
 * Implements three commands on local files: listing a folder, reporting what makes up a file's
 * size, and writing a smaller copy. The scan prints entries from scan_folder in one of several
 * formats. Inspection fills an InspectReport, which is then printed as text or JSON, except for
 * Markdown, which is counted and printed directly. Compression turns the paths that return
 * normally into an Outcome, from which both the output and the exit code are derived. For a new
 * product it claims an output name with an empty file, which must later be filled or removed.
 * Inspect and compress hand plain folders to tools_folder_run.
 */
#include "cli/tools/file_tools.h"

// The current (non-deprecated) qpdf pointer API.
#define POINTERHOLDER_TRANSITION 4
#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "cli/convert/paint.h"
#include "cli/dispatch/pdf_downsize.h"
#include "cli/dispatch/pdf_image_filters.h"
#include "cli/tools/tool_batch.h"
#include "core/assets/image_webp.h"
#include "core/error/error.h"
#include "core/export/cli_text.h"
#include "core/fs/folder_scan.h"
#include "core/fs/markdown_output.h"
#include "core/fs/safe_files.h"
#include "core/input/input_kind.h"
#include "core/library/index/search.h"
#include "core/pdf/qpdf_open.h"
#include "core/text/utf8.h"
#include "libs/platform/files.h"
#include "libs/platform/random.h"
#include "libs/platform/terminal.h"
#include "libs/textkit/utf8.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
namespace ex = varo::exporting;
using json = nlohmann::json;

constexpr double kMiB = 1024.0 * 1024.0;

// Gives compact one-line JSON with non-ASCII text left as it is. The replace handler matters
// because paths can hold bytes that are not UTF-8: they become U+FFFD, where the default handler
// would throw and lose the whole output.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Keeps one colour switch per stream, since stdout may be piped to a file while stderr still goes
// to a terminal.
struct Painter {
  bool out_colors, err_colors;
  std::string out(std::string_view code, std::string_view t) const { return paint(code, t, out_colors); }
  std::string err(std::string_view code, std::string_view t) const { return paint(code, t, err_colors); }
};

// Colour on stdout needs both a real process and a stream that accepts it, so output captured
// through env stays plain.
Painter painter(const DispatchEnv& env) {
  return {env.real_process && platform::colors_enabled(platform::Stream::Out), stderr_colors(env)};
}

// Reads errno, so call it straight after the failing operation; another library call in between
// may change the value.
std::string system_error_text() { return std::error_code(errno, std::generic_category()).message(); }

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Error(system_error_text());
  std::string s((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) throw Error("读取中断");
  return s;
}

// Formats bytes as binary megabytes with one decimal: 1,572,864 / 1,048,576 gives "1.5". Small
// files therefore show as "0.0".
std::string mib1(std::uint64_t b) { return fmt::format("{:.1f}", static_cast<double>(b) / kMiB); }

// Quotes a field only when it holds a comma, quote or line break, and doubles inner quotes so that
// the row keeps its columns: a"b,c becomes "a""b,c".
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Tells a document that is stored as a directory from an ordinary folder. The error_code overload
// makes a missing or unreachable path count as false instead of throwing.
bool is_package_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && is_package_ext(p);
}

// ---- scan ----

int scan_text(const std::vector<ScanEntry>& entries, std::ostream& out, const Painter& p) {
  if (entries.empty()) {
    out << "未发现匹配的文件。\n";
    return 0;
  }
  std::uint64_t total = 0;
  size_t invalid = 0;
  for (const auto& e : entries) {
    total += e.size;
    invalid += e.readable ? 0 : 1;
  }
  out << p.out("1", fmt::format("共 {} 个文件，合计 {}", entries.size(), ex::format_size(total))) << "\n";
  if (invalid > 0) out << "  其中 " << invalid << " 个非法/损坏（-0 输出会自动跳过）\n";
  // The heading and the closing line share the limit of 16, so they appear together. With 15
  // entries all are listed without either; with 16, fifteen are listed and the tail reports 1
  // more.
  if (entries.size() >= 16) out << "  最大的 15 个：\n";
  // Takes the first 15 entries as they come. Nothing is sorted here, so calling them the largest
  // relies on the order in which scan_folder returns them.
  for (size_t i = 0; i < entries.size() && i < 15; ++i) {
    const auto& e = entries[i];
    out << fmt::format("  {:>9}  {:<9} {}", ex::format_size(e.size), scan_kind_name(e.group), e.path.string())
        << (e.readable ? "" : "  " + p.out("31", "✗损坏")) << "\n";
  }
  if (entries.size() >= 16)
    out << "\n  …还有 " << entries.size() - 15 << " 个未显示。完整清单：" << p.out("1", "--format md")
        << "（表格）/ csv / json\n";
  return 0;
}

}  // namespace

// Returns 1 only when the folder is not a directory; an empty listing is still a success. The
// null-separated form is handled first and ignores the format option.
int tools_scan(Cli& cli, const DispatchEnv& env) {
  auto& a = cli.command->args;
  Painter p = painter(env);
  fs::path folder = ex::expand_tilde(a.get("folder").value_or("."));
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    *env.err << p.err("31", "✗") << " 目录不存在: " << folder.string() << "\n";
    return 1;
  }
  ScanOptions o;
  o.groups = ex::parse_kinds(a.all("type"));
  // A missing or unparsable size falls back to 0, which means no lower limit rather than an error.
  o.min_size = ex::parse_size(a.get("min_size").value_or("")).value_or(0);
  // An explicit depth wins over the recursive flags. Without either, depth 0 is set; with a
  // recursive flag alone, the default of ScanOptions stays in force.
  if (auto d = a.get("max_depth"))
    o.max_depth = std::stoull(*d);
  else if (!(a.flag("recursive") || cli.recursive))
    o.max_depth = 0;
  o.deep_check = a.flag("strict");
  o.include_unknown = true;  // the listing shows files of no known kind as "other"
  auto entries = scan_folder(folder, o);
  std::ostream& out = *env.out;
  if (a.flag("null")) {
    // Paths end in a NUL byte because a file name may contain spaces or newlines but never NUL.
    // Unreadable entries are left out, so a consumer receives just the files that passed the
    // check.
    for (const auto& e : entries)
      if (e.readable) out << e.path.string() << '\0';
    out.flush();
    // The check comes after the flush because buffered writes may fail only then. Without it, a
    // consumer could take a truncated list for the full one.
    if (!out) throw Error("写出路径清单失败");
    return 0;
  }
  // An explicit format beats the JSON flags, which merely change the default. A value that matches
  // no branch below ends up as text.
  std::string format = a.get("format").value_or(cli.json_anywhere || a.flag("json") ? "json" : "text");
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  if (format == "md") {
    out << "| 文件 | 类型 | 大小(MB) | 校验 |\n|---|---|---:|---|\n";
    for (const auto& e : entries)
      out << "| " << ex::md_cell_escape(e.path.string()) << " | " << scan_kind_name(e.group) << " | "
          << mib1(e.size) << " | " << (e.readable ? "✓" : "✗损坏") << " |\n";
    out << "\n共 " << entries.size() << " 个，合计 " << ex::format_size(total) << "。\n";
  } else if (format == "csv") {
    out << "path,kind,size_bytes,valid\n";
    for (const auto& e : entries)
      out << csv_field(e.path.string()) << "," << scan_kind_name(e.group) << "," << e.size << ","
          << (e.readable ? "true" : "false") << "\n";
  } else if (format == "json") {
    json arr = json::array();
    for (const auto& e : entries)
      arr.push_back({{"kind", scan_kind_name(e.group)},
                     {"path", e.path.string()},
                     {"size", e.size},
                     {"valid", e.readable}});
    out << dump({{"count", entries.size()}, {"entries", arr}, {"total_bytes", total}}) << "\n";
  } else {
    scan_text(entries, out, p);
  }
  out.flush();
  return 0;
}

// ---- inspect ----

namespace {

// One row of the size breakdown: how many images share a label and the bytes they occupy as stored
// in the file.
struct Group {
  std::string label;
  std::uint64_t count = 0, bytes = 0;
  bool compressible = false;
};

// Common result of the PDF and image inspections, read by report_json and report_text. The
// optional fields stay empty when they don't apply or couldn't be read, which gives null in JSON
// and no page line in text. The win field is an estimated saving in bytes, with 0 for none.
struct InspectReport {
  std::string kind;
  std::uint64_t total = 0;
  std::optional<std::uint64_t> pages;
  std::optional<double> width_mm, height_mm;
  std::vector<Group> groups;
  std::uint64_t win = 0;
  std::vector<std::string> notes;
};

using ObjId = std::pair<int, int>;

// Names the format from leading bytes, not the extension. The result is used as a label;
// inspect_image has already decided whether the data is valid. Short input is harmless to the
// prefix test, since substr clamps the length and the comparison then fails.
std::string image_format_name(std::string_view b) {
  auto starts = [&](std::string_view s) { return b.substr(0, s.size()) == s; };
  if (starts("\x89PNG\r\n\x1a\n")) return "Png";
  if (starts("\xFF\xD8\xFF")) return "Jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "Gif";
  // The length test must come first: substr throws when its start lies beyond the end of the data.
  if (starts("RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP") return "WebP";
  if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return "Pnm";
  // These signatures contain NUL bytes, so their length is given explicitly. A plain literal would
  // be cut at the first NUL and match far more files.
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "Tiff";
  if (starts("DDS ")) return "Dds";
  if (starts("BM")) return "Bmp";
  if (starts(std::string_view("\0\0\1\0", 4))) return "Ico";
  if (starts("#?RADIANCE") || starts("#?RGBE")) return "Hdr";
  if (starts("\x76\x2F\x31\x01")) return "OpenExr";
  if (starts("farbfeld")) return "Farbfeld";
  if (b.size() >= 12 && b.substr(4, 8) == "ftypavif") return "Avif";
  if (starts("qoif")) return "Qoi";
  // A single byte is weak evidence, so this test stays last, after the longer signatures have had
  // their chance.
  if (!b.empty() && b[0] == '\x0A') return "Pcx";
  return "未知";
}

// Builds a report with a single group for the whole file. Failures are thrown as Error and turned
// into a message and exit code 1 by tools_inspect.
InspectReport inspect_image(const fs::path& path) {
  std::string bytes = read_bytes(path);
  if (!is_valid_image(bytes)) throw Error("不是有效图片或已损坏");
  auto dims = image_dimensions(bytes);
  if (!dims) throw Error("读取图片尺寸失败: 无法从文件头读出尺寸");
  InspectReport r;
  r.kind = "image";
  r.total = bytes.size();
  std::uint64_t win = 0;
  // The saving comes from a real encode with the same call that compress_image makes, not from a
  // ratio. A failed encode or a result that isn't smaller leaves the win at 0: 500,000 bytes
  // encoded to 420,000 gives 80,000, while 510,000 gives 0.
  if (auto webp = asset_webp_encode(bytes); webp && webp->size() < bytes.size())
    win = bytes.size() - webp->size();
  r.groups.push_back({fmt::format("{} {}×{}", image_format_name(bytes), dims->first, dims->second), 1,
                      bytes.size(), win > 0});
  r.win = win;
  r.notes.push_back(win > 0 ? "compress 会转为 WebP（长边 >2048px 时降采样）。"
                            : "已是高效编码，转 WebP 无收益。");
  return r;
}

// Returns the samples stored per pixel, or 0 for a colour space it doesn't recognise, which
// image_compressible treats as a refusal. Handles plain names as well as arrays whose first item
// is the family name.
int components(QPDFObjectHandle cs) {
  if (cs.isName()) {
    std::string n = cs.getName();
    if (n == "/DeviceGray" || n == "/CalGray" || n == "/G") return 1;
    if (n == "/DeviceRGB" || n == "/CalRGB" || n == "/RGB" || n == "/Lab") return 3;
    if (n == "/DeviceCMYK" || n == "/CMYK") return 4;
    return 0;
  }
  if (cs.isArray() && cs.getArrayNItems() >= 1 && cs.getArrayItem(0).isName()) {
    std::string n = cs.getArrayItem(0).getName();
    // An indexed image stores one palette index per pixel, so it counts as 1 whatever the
    // palette's base colour space is.
    if (n == "/CalGray" || n == "/Indexed" || n == "/I" || n == "/Separation") return 1;
    if (n == "/CalRGB" || n == "/Lab") return 3;
    // An ICC profile's colour space gives its component count in /N of the profile stream; the
    // name alone can't tell grey from RGB or CMYK.
    if (n == "/ICCBased" && cs.getArrayNItems() >= 2) {
      auto s = cs.getArrayItem(1);
      if (s.isStream() && s.getDict().getKey("/N").isInteger())
        return static_cast<int>(s.getDict().getKey("/N").getIntValue());
    }
    // DeviceN lists its colorants in the second item, so the length of that list is the number of
    // components.
    if (n == "/DeviceN" && cs.getArrayNItems() >= 2 && cs.getArrayItem(1).isArray())
      return cs.getArrayItem(1).getArrayNItems();
  }
  return 0;
}

// Decides whether an image counts towards the PDF estimate. Cheap dictionary tests run first, and
// the stream is decoded only once they pass, because decoding may need a lot of memory.
bool image_compressible(QPDFObjectHandle img, std::uint64_t stored) {
  auto d = img.getDict();
  if (!pdf_image_filters_decodable(d)) return false;
  auto bpc = d.getKey("/BitsPerComponent"), wv = d.getKey("/Width"), hv = d.getKey("/Height");
  if (!bpc.isInteger() || !wv.isInteger() || !hv.isInteger()) return false;
  long long bits = bpc.getIntValue(), w = wv.getIntValue(), h = hv.getIntValue();
  if (bits != 8 && bits != 16) return false;
  // Limits the image to 100 million pixels before anything is decoded. It also keeps the size
  // calculation below far from overflow for ordinary component counts.
  if (w <= 0 || h <= 0 ||
      static_cast<unsigned long long>(w) * static_cast<unsigned long long>(h) > 100'000'000ull)
    return false;
  int c = components(d.getKey("/ColorSpace"));
  if (c <= 0) return false;
  // Expected raw size: 1000×1000 pixels at 8 bits in RGB gives 1 × 1000 × 1000 × 3 = 3,000,000
  // bytes.
  std::uint64_t decoded = static_cast<std::uint64_t>(bits / 8) * w * h * c;
  std::shared_ptr<Buffer> data;
  try {
    // Generalized decoding undoes general-purpose filters such as Flate and LZW but not JPEG. qpdf
    // throws if the stream can't be decoded at this level, and the image then counts as not
    // compressible.
    data = img.getStreamData(qpdf_dl_generalized);
  } catch (const std::exception&) {
    return false;
  }
  // A different size means the samples aren't laid out as the dictionary says, so the image is
  // rejected.
  if (data->getSize() != decoded) return false;
  // Images already packed tighter than 12:1 are left out. For 3,000,000 decoded bytes, 250,000
  // stored still qualifies and 249,999 does not.
  return stored * 12 >= decoded;
}

// Names the filter without its leading slash. In an array the last one is used, since filters are
// undone in order and the last is nearest to the image data: ASCII85Decode followed by DCTDecode
// gives "DCTDecode". No filter at all gives "raw".
std::string filter_text(QPDFObjectHandle f) {
  if (f.isName()) return f.getName().substr(1);
  if (f.isArray()) {
    int n = f.getArrayNItems();
    if (n > 0 && f.getArrayItem(n - 1).isName()) return f.getArrayItem(n - 1).getName().substr(1);
    return "array";
  }
  return "raw";
}

// Groups the image streams by filter and status, estimates the saving from the compressible ones,
// then reads page count and size. File size and opening errors propagate, while trouble with a
// single image or with the pages only reduces the detail.
InspectReport inspect_pdf(const fs::path& path) {
  InspectReport r;
  r.kind = "pdf";
  std::error_code ec;
  r.total = fs::file_size(path, ec);
  if (ec) throw Error(ec.message());
  auto q = qpdf_open(path);
  auto objects = q->getAllObjects();
  // Mask ids need a pass of their own: a mask may come before the image that refers to it in the
  // object list, and would otherwise be classed as an ordinary image.
  std::set<ObjId> masks;
  for (auto& o : objects) {
    QPDFObjectHandle d = o.isStream() ? o.getDict() : o;
    if (!d.isDictionary()) continue;
    for (const char* k : {"/SMask", "/Mask"})
      if (d.hasKey(k) && d.getKey(k).isIndirect())
        masks.insert({d.getKey(k).getObjectID(), d.getKey(k).getGeneration()});
  }
  std::map<std::string, Group> groups;
  std::uint64_t compressible_bytes = 0;
  for (auto& o : objects) {
    if (!o.isStream()) continue;
    auto d = o.getDict();
    auto st = d.getKey("/Subtype");
    if (!st.isName() || st.getName() != "/Image") continue;
    std::uint64_t stored = 0;
    try {
      // Counts the bytes as stored, before decoding. If they can't be read, the declared /Length
      // stands in, or 0 if that isn't an integer.
      stored = o.getRawStreamData()->getSize();
    } catch (const std::exception&) {
      stored =
          d.getKey("/Length").isInteger() ? static_cast<std::uint64_t>(d.getKey("/Length").getIntValue()) : 0;
    }
    std::string status;
    bool can = false;
    // Masks are never tested for compressibility, so their bytes show in the breakdown but add
    // nothing to the estimate.
    if (masks.count({o.getObjectID(), o.getGeneration()})) {
      status = " 蒙版(保留无损)";
    } else {
      try {
        can = image_compressible(o, stored);
      } catch (const std::exception&) {
        can = false;
      }
      status = can ? " 可压" : " 已是高效编码/不支持";
    }
    // The status is part of the key, so images with the same filter but different outcomes get
    // separate rows, and assigning the flag again for each image doesn't mix them.
    std::string label = filter_text(d.getKey("/Filter")) + status;
    auto& g = groups[label];
    g.label = label;
    g.count += 1;
    g.bytes += stored;
    g.compressible = can;
    if (can) compressible_bytes += stored;
  }
  for (auto& [k, g] : groups) r.groups.push_back(g);
  // Largest group first. The map delivers labels in sorted order and the stable sort keeps it for
  // equal sizes, so the output is repeatable.
  std::stable_sort(r.groups.begin(), r.groups.end(),
                   [](const Group& a, const Group& b) { return a.bytes > b.bytes; });
  // Assumes that 85% of the compressible bytes can be saved: 1,000,000 bytes give an estimate of
  // 850,000. Nothing is recompressed here.
  double win = std::round(static_cast<double>(compressible_bytes) * 0.85);
  // The limits are tested before the cast because converting a double outside the range of the
  // integer type is undefined behaviour.
  r.win = win <= 0 ? 0
          : win >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())
              ? std::numeric_limits<std::uint64_t>::max()
              : static_cast<std::uint64_t>(win);
  if (compressible_bytes == 0) r.notes.push_back("未发现可压缩的无损图（已是高效编码或扫描件）。");
  try {
    r.pages = q->getAllPages().size();
    auto pages = q->getAllPages();
    if (!pages.empty()) {
      QPDFObjectHandle node = pages[0];
      // A page may inherit /MediaBox from an ancestor, so the search climbs through /Parent. The
      // level limit ends it after 33 nodes even if a damaged file has a loop of parents.
      for (int level = 0; level <= 32 && node.isDictionary(); ++level) {
        auto box = node.getKey("/MediaBox");
        if (box.isArray() && box.getArrayNItems() == 4) {
          double v[4];
          bool ok = true;
          for (int i = 0; i < 4; ++i) {
            auto x = box.getArrayItem(i);
            if (!x.isNumber())
              ok = false;
            else
              v[i] = x.getNumericValue();
          }
          if (ok) {
            // Converts points to millimetres (25.4 / 72) and takes the absolute difference, as the
            // corners may come in either order. A box of 0 0 595 842 gives about 210 × 297 mm.
            double w = std::fabs(v[2] - v[0]) * 0.35277777777777775,
                   h = std::fabs(v[3] - v[1]) * 0.35277777777777775;
            if (w > 0 && h > 0) {
              r.width_mm = w;
              r.height_mm = h;
            }
          }
          // The nearest four-item box ends the search even when its values are unusable, because
          // it overrides those further up.
          break;
        }
        node = node.getKey("/Parent");
      }
    }
  } catch (const std::exception&) {
    // A broken page tree drops the page count but keeps the image breakdown gathered above.
    r.pages.reset();
  }
  return r;
}

json report_json(const InspectReport& r) {
  json groups = json::array();
  for (const auto& g : r.groups)
    groups.push_back(
        {{"bytes", g.bytes}, {"compressible", g.compressible}, {"count", g.count}, {"label", g.label}});
  // Writes an absent value as null, so the set of keys is the same for every report.
  auto opt = [](const auto& v) { return v ? json(*v) : json(nullptr); };
  return {{"composition", groups},
          {"estimated_win_bytes", r.win},
          {"kind", r.kind},
          {"notes", r.notes},
          {"page_height_mm", opt(r.height_mm)},
          {"page_or_slide_count", opt(r.pages)},
          {"page_width_mm", opt(r.width_mm)},
          {"total_bytes", r.total}};
}

void report_text(const fs::path& path, const InspectReport& r, std::ostream& out, const Painter& p) {
  out << p.out("1", path.filename().string()) << "  [" << r.kind << "]  " << mib1(r.total) << " MB\n";
  if (r.pages) {
    // The size is printed only when both sides are known, and only along with a page count.
    if (r.width_mm && r.height_mm)
      out << fmt::format("  {} 页 · 开本 {:.0f}×{:.0f} mm\n", *r.pages, *r.width_mm, *r.height_mm);
    else
      out << fmt::format("  {} 页\n", *r.pages);
  }
  if (!r.groups.empty()) {
    out << "  体积构成：\n";
    for (const auto& g : r.groups)
      out << fmt::format("    {:>7} MB  ×{:<3} {:<22} {}\n", mib1(g.bytes), g.count, g.label,
                         g.compressible ? "✓可压" : "·保留");
  }
  // The saving is capped at the total, since the unsigned subtraction would otherwise wrap round
  // to a huge number.
  if (r.win != 0)
    out << "  "
        << p.out("32", fmt::format("预估可瘦身约 {} MB → ~{} MB", mib1(r.win),
                                   mib1(r.total - std::min(r.win, r.total))))
        << "（compress 实际为准）\n";
  for (const auto& n : r.notes) out << "  " << p.out("2", "· " + n) << "\n";
}

// Counts characters, not bytes, and prints the result itself without an InspectReport. Its errors
// are thrown past tools_inspect, which calls it outside the try block.
int inspect_markdown(const fs::path& path, bool as_json, std::ostream& out, const Painter& p) {
  std::string text;
  try {
    text = read_bytes(path);
  } catch (const Error& e) {
    throw Error(fmt::format("读取 {} 失败: {}", path.string(), e.what()));
  }
  // Must stay ahead of the loop, which steps through the text one UTF-8 character at a time.
  if (!is_valid_utf8(text)) throw Error(fmt::format("读取 {} 失败: 不是 UTF-8 文本", path.string()));
  std::uint64_t chars = 0, visible = 0, words = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = textkit::utf8_step(text, i);
    std::string_view ch(text.data() + i, len);
    bool space =
        (len == 1 && std::isspace(c)) || ch == "\u3000" || ch == "\u00a0" || ch == "\u2028" || ch == "\u2029";
    ++chars;
    if (!space) ++visible;
    // A word is a run of non-space characters, counted at its first one. "ab 中文" gives 5
    // characters, 4 visible and 2 words; Chinese text without spaces counts as one word.
    if (!space && !in_word) ++words;
    in_word = !space;
    i += len;
  }
  size_t headings = library::markdown_headings(text).size();
  std::uint64_t total = text.size();
  if (as_json) {
    out << dump({{"chars", chars},
                 {"chars_no_whitespace", visible},
                 {"heading_count", headings},
                 {"kind", "markdown"},
                 {"total_bytes", total},
                 {"words", words}})
        << "\n";
  } else {
    out << p.out("1", path.filename().string()) << "  [markdown]  " << mib1(total) << " MB\n";
    out << "  " << chars << " 字符（" << visible << " 非空白）· " << words << " 空白词 · " << headings
        << " 标题\n";
  }
  return 0;
}

}  // namespace

// Works out the input, then picks the inspector by detected kind. Failures in the PDF and image
// branches, including an unsupported kind, become a line on stderr and exit code 1.
int tools_inspect(Cli& cli, const DispatchEnv& env) {
  auto& a = cli.command->args;
  Painter p = painter(env);
  std::string raw = a.get("input").value_or("");
  // The input may arrive as a leftover argument instead of the named one; the first leftover is
  // taken.
  if (raw.empty() && !a.all("__extra").empty()) raw = a.all("__extra").front();
  if (raw.empty()) throw Error("用法: varo tools inspect <文件 | 目录> [--json]");
  fs::path input = ex::expand_tilde(raw);
  std::error_code ec;
  // An ordinary folder runs as a batch, while a directory with a package extension continues below
  // as a single document.
  if (fs::is_directory(input, ec) && !is_package_folder(input))
    return tools_folder_run(cli, env, "inspect", input);
  if (!fs::exists(input, ec)) {
    *env.err << p.err("31", "✗") << " 文件不存在: " << input.string() << "\n";
    return 1;
  }
  bool as_json = cli.json_anywhere || a.flag("json");
  InputKind k = detect_input_kind(input.string());
  if (k.code == InputKindCode::Markdown) return inspect_markdown(input, as_json, *env.out, p);
  InspectReport r;
  try {
    if (k.code == InputKindCode::Pdf)
      r = inspect_pdf(input);
    else if (k.code == InputKindCode::Image)
      r = inspect_image(input);
    else
      throw Error(fmt::format("inspect 暂支持 PDF / 图片（收到 {}）", input_kind_name(k)));
  } catch (const std::exception& e) {
    *env.err << p.err("31", "✗") << " " << e.what() << "\n";
    return 1;
  }
  if (as_json)
    *env.out << dump(report_json(r)) << "\n";
  else
    report_text(input, r, *env.out, p);
  env.out->flush();
  return 0;
}

// ---- compress ----

namespace {

// Result of one compression; the kind decides which fields mean anything. Compressed fills the
// path, both sizes and the image count, Skipped only the path, Failed only category and message.
// NoGain is the default, so an empty Outcome means the file is left as it was.
struct Outcome {
  enum Kind { Compressed, NoGain, Skipped, Failed } kind = NoGain;
  fs::path out;
  std::uint64_t orig = 0, now = 0, recoded = 0;
  std::string message, category;
};

Outcome failed(std::string category, std::string message) {
  Outcome o;
  o.kind = Outcome::Failed;
  o.category = std::move(category);
  o.message = std::move(message);
  return o;
}

// Turns a category into the text shown to people; JSON output carries the raw category instead. An
// unlisted one gets a general failure text.
std::string category_label(const std::string& c) {
  static const std::map<std::string, std::string> labels = {{"corrupt", "源文件损坏，已跳过"},
                                                            {"encrypted", "文件已加密，暂不支持"},
                                                            {"too_large", "超过大小上限，已跳过"},
                                                            {"unsupported", "暂不支持的类型"},
                                                            {"io", "读写失败"},
                                                            {"read", "文件不存在"}};
  auto it = labels.find(c);
  return it == labels.end() ? "处理失败" : it->second;
}

// Takes the first free name (never an existing file) by creating it empty
// and exclusively, so parallel runs into one folder get different names.
std::optional<fs::path> reserve(const fs::path& target, std::string& why) {
  // The name found may be taken before it is created, so the search starts again after a clash.
  // The bound keeps this from running for ever.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fs::path p = unique_output_path(target);
    try {
      platform::write_create_new(p, "");
      return p;
    } catch (const std::system_error& e) {
      // Taken meanwhile: the next free name; anything else is the reason.
      if (e.code().value() != EEXIST) {
        why = std::error_code(e.code().value(), std::generic_category()).message();
        return std::nullopt;
      }
    }
  }
  why = "找不到可用的文件名";
  return std::nullopt;
}

std::string random_tag() {
  static const char* chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char b[10];
  platform::random_bytes(b, sizeof b);
  std::string s;
  for (unsigned char c : b) s += chars[c % 36];
  return s;
}

// Writes to a random temporary file in the target's folder and renames it
// over the reserved name.
std::optional<std::string> land(const fs::path& target, const std::string& bytes) {
  // The temporary file shares the target's folder because a rename can't cross file systems. A
  // bare name such as "a.pdf" has an empty parent and uses the current directory.
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::path tmp = dir / (".orav-compress-" + random_tag() + ".tmp");
  return replace_through_temp(tmp, target, bytes);
}

// Reserves the output name before the costly recompression, so an unwritable folder is reported
// early. The returned outcomes after that point either fill the reserved file or remove it.
Outcome compress_pdf(const fs::path& input, const std::optional<fs::path>& out_opt, bool force, int quality) {
  fs::path product = suffixed_product_path(input, "_compressed", "pdf");
  // An existing current product is reused only with the default name and without force. Force
  // lifts this check but not the rule in reserve, so an older product is kept and the new one gets
  // another name.
  if (!out_opt && !force && product_is_current(input, false, product, false)) {
    Outcome o;
    o.kind = Outcome::Skipped;
    o.out = product;
    return o;
  }
  fs::path target = out_opt.value_or(product);
  // The folder has to exist first, as reserve creates a file in it.
  ensure_output_dir(target);
  std::string why;
  auto reserved = reserve(target, why);
  if (!reserved) return failed("io", why);
  PdfRecompress r = pdf_recompress_images(input, quality);
  std::error_code ec;
  Outcome o;
  switch (r.kind) {
    case PdfRecompress::Compressed:
      if (auto bad = land(*reserved, r.bytes)) {
        fs::remove(*reserved, ec);
        return failed("io", *bad);
      }
      o.kind = Outcome::Compressed;
      o.out = *reserved;
      o.orig = r.before;
      o.now = r.bytes.size();
      o.recoded = r.images;
      return o;
    case PdfRecompress::NoGain:
      o.kind = Outcome::NoGain;
      break;
    case PdfRecompress::TooLarge:
      o = failed("too_large", "超过大小上限");
      break;
    case PdfRecompress::Failed: {
      std::string low = r.message;
      std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
      // qpdf says "invalid password" for a file it cannot open unlocked.
      bool enc = low.find("encrypt") != std::string::npos || low.find("加密") != std::string::npos ||
                 low.find("password") != std::string::npos;
      o = failed(enc ? "encrypted" : "corrupt", r.message);
      break;
    }
    case PdfRecompress::Io:
      o = failed("io", r.message);
      break;
  }
  // Reached by each result except a successful or failed landing; without it an empty file would
  // remain beside the input.
  fs::remove(*reserved, ec);
  return o;
}

// Encodes before reserving a name, unlike the PDF path, so an image that is invalid or doesn't
// shrink leaves nothing to clean up.
Outcome compress_image(const fs::path& input, const std::optional<fs::path>& out_opt, bool force) {
  // A WebP input gets a name of its own, or its product would be itself.
  std::string ext = input.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  fs::path product = suffixed_product_path(input, ext == ".webp" ? "_compressed" : "", "webp");
  if (!out_opt && !force && product_is_current(input, false, product, false)) {
    Outcome o;
    o.kind = Outcome::Skipped;
    o.out = product;
    return o;
  }
  std::string bytes;
  try {
    bytes = read_bytes(input);
  } catch (const Error& e) {
    return failed("io", e.what());
  }
  if (!is_valid_image(bytes)) return failed("corrupt", "不是有效图片或已损坏");
  auto webp = asset_webp_encode(bytes);
  // A product of equal size counts as no gain too, and so does a failed encode.
  if (!webp || webp->size() >= bytes.size()) return Outcome{};
  fs::path target = out_opt.value_or(product);
  ensure_output_dir(target);
  std::string why;
  auto reserved = reserve(target, why);
  if (!reserved) return failed("io", why);
  std::ofstream o(*reserved, std::ios::binary | std::ios::trunc);
  if (o) o.write(webp->data(), static_cast<std::streamsize>(webp->size()));
  o.flush();
  // One test covers opening, writing and flushing, since a stream stays failed after the first
  // error. The error text is taken before the removal, which could change errno.
  if (!o) {
    std::string bad = system_error_text();
    std::error_code ec;
    fs::remove(*reserved, ec);
    return failed("io", bad);
  }
  Outcome r;
  r.kind = Outcome::Compressed;
  r.out = *reserved;
  r.orig = bytes.size();
  r.now = webp->size();
  r.recoded = 1;
  return r;
}

}  // namespace

// Missing files and unsupported kinds become a failed Outcome instead of an early return, so JSON
// callers get an error object for them as well.
int tools_compress(Cli& cli, const DispatchEnv& env) {
  auto& a = cli.command->args;
  Painter p = painter(env);
  std::string raw = a.get("input").value_or("");
  if (raw.empty() && !a.all("__extra").empty()) raw = a.all("__extra").front();
  if (raw.empty()) throw Error("用法: varo tools compress <文件 | 目录> [-o 输出] [--quality N]");
  fs::path input = ex::expand_tilde(raw);
  std::error_code ec;
  if (fs::is_directory(input, ec) && !is_package_folder(input))
    return tools_folder_run(cli, env, "compress", input);
  bool as_json = cli.json_anywhere || a.flag("json");
  bool force = a.flag("force");
  // Defaults to 50 and affects PDF input only; compress_image takes no quality.
  int quality = a.get("quality") ? std::stoi(*a.get("quality")) : 50;
  std::optional<fs::path> out_opt;
  if (auto o = a.get("output")) out_opt = ex::expand_tilde(*o);
  Outcome o;
  if (!fs::exists(input, ec)) {
    o = failed("read", "文件不存在: " + input.string());
  } else {
    InputKind k = detect_input_kind(input.string());
    if (k.code == InputKindCode::Keynote)
      o = failed(
          "unsupported",
          "Keynote(.key) 压缩已移除：其私有打包格式随 Keynote 版本变化，重打包后可能无法打开。请改用 Keynote "
          "内置「文件 → 缩小文件大小」。");
    else if (k.code == InputKindCode::Pdf)
      o = compress_pdf(input, out_opt, force, quality);
    else if (k.code == InputKindCode::Image)
      o = compress_image(input, out_opt, force);
    else
      o = failed("unsupported", fmt::format("compress 支持 PDF / 图片（收到 {}）", input_kind_name(k)));
  }
  // JSON goes to stdout, including errors, while the messages for people go to stderr and leave
  // stdout empty.
  if (as_json) {
    json j;
    switch (o.kind) {
      case Outcome::Compressed:
        j = {{"new", o.now},
             {"orig", o.orig},
             {"out", o.out.string()},
             {"recoded", o.recoded},
             {"saved", o.orig > o.now ? o.orig - o.now : 0},
             {"status", "ok"}};
        break;
      case Outcome::NoGain:
        j = {{"status", "nogain"}};
        break;
      case Outcome::Skipped:
        j = {{"out", o.out.string()}, {"status", "skipped"}};
        break;
      case Outcome::Failed:
        j = {{"category", o.category}, {"detail", o.message}, {"status", "error"}};
        break;
    }
    *env.out << dump(j) << "\n";
    env.out->flush();
  } else {
    std::ostream& err = *env.err;
    switch (o.kind) {
      case Outcome::Compressed:
        err << p.err("32", "✓") << " 已瘦身 " << mib1(o.orig) << " MB → " << mib1(o.now) << " MB（重编码 "
            << o.recoded << " 张图）：" << o.out.string() << "\n";
        break;
      case Outcome::NoGain:
        err << "已是高效编码，无可压缩空间（原文件未改动）。\n";
        break;
      case Outcome::Skipped:
        err << "已存在较新产物，跳过（加 --force 强制重跑）：" << o.out.string() << "\n";
        break;
      case Outcome::Failed:
        err << p.err("31", "✗") << " " << category_label(o.category) << "：" << o.message << "\n";
        break;
    }
  }
  // Having nothing to gain or skipping a current product counts as success, so scripts can repeat
  // the command without seeing an error.
  return o.kind == Outcome::Failed ? 1 : 0;
}

}  // namespace varo::cli
