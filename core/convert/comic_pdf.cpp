/*
 * Turns the planned pages of a comic archive into a PDF, one JPEG image per page. Each strip loses
 * its alpha, is narrowed if too wide, is encoded, and goes straight to a buffered writer, so the
 * PDF is not held in memory. The writer's running byte count supplies the object offsets for the
 * cross-reference table, so all output must pass through it in file order. The page tree is object
 * 2 but is written last, once the page numbers are known.
 */
#include "core/convert/comic_pdf.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/assets/image_jpeg.h"
#include "core/error/error.h"

namespace varo {

namespace fs = std::filesystem;

namespace {

std::string too_large_text() {
  return fmt::format("这本漫画合成后超过 {}MB 的上传上限。请拆成几本再转，或改用本机识别。",
                     kComicPdfMaxBytes / 1048576);
}

// One axis of a triangle-filter resampling: for each output position, its source taps and weights.
struct Taps {
  std::size_t first = 0;
  std::vector<float> weights;
};
// Maps output centres back to source coordinates and weights samples by distance. When shrinking,
// the triangle widens with the scale so that no source sample is skipped. For 3000 to 2000, the
// scale and support are 1.5; output 0 has centre 0.75 and taps 0 to 2, with final weights 0.625,
// 0.375 and 0.
std::vector<Taps> triangle_taps(std::uint32_t src, std::uint32_t dst) {
  const double scale = double(src) / dst;
  const double support = std::max(1.0, scale);
  std::vector<Taps> out(dst);
  for (std::uint32_t i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) * scale;
    const auto lo = std::size_t(std::max(0.0, std::floor(centre - support)));
    const auto hi = std::size_t(std::min<double>(src, std::ceil(centre + support)));
    double sum = 0;
    std::vector<float> w;
    for (std::size_t s = lo; s < hi; ++s) {
      const double x = std::abs((s + 0.5 - centre) / support);
      const double k = std::max(0.0, 1.0 - x);
      w.push_back(float(k));
      sum += k;
    }
    if (sum <= 0) {
      w.assign(hi - lo, 0.0f);
      w[std::min<std::size_t>(std::size_t(centre) - lo, w.size() - 1)] = 1.0f;
      sum = 1;
    }
    // Dividing by the sum makes the weights add up to 1, so flat areas keep their brightness at
    // the borders, where part of the triangle is cut off.
    for (float& v : w) v = float(v / sum);
    out[i] = {lo, std::move(w)};
  }
  return out;
}

// RGB pixels of the strip (alpha dropped), scaled to `w` x `h` when that differs.
std::vector<std::uint8_t> rgb_scaled(const RasterImage& img, std::uint32_t w, std::uint32_t h) {
  const std::size_t ch = img.alpha ? 4 : 3;
  std::vector<std::uint8_t> rgb(std::size_t(img.width) * img.height * 3);
  for (std::size_t p = 0, n = std::size_t(img.width) * img.height; p < n; ++p)
    std::memcpy(&rgb[p * 3], &img.pixels[p * ch], 3);
  if (w == img.width && h == img.height) return rgb;
  const auto xs = triangle_taps(img.width, w), ys = triangle_taps(img.height, h);
  // Kept as float so that rounding to 8 bits happens once, after both passes.
  std::vector<float> rows(std::size_t(w) * img.height * 3);
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < 3; ++c) {
        float v = 0;
        for (std::size_t k = 0; k < xs[x].weights.size(); ++k)
          v += xs[x].weights[k] * rgb[(std::size_t(y) * img.width + xs[x].first + k) * 3 + c];
        rows[(std::size_t(y) * w + x) * 3 + c] = v;
      }
  std::vector<std::uint8_t> out(std::size_t(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < 3; ++c) {
        float v = 0;
        for (std::size_t k = 0; k < ys[y].weights.size(); ++k)
          v += ys[y].weights[k] * rows[((ys[y].first + k) * w + x) * 3 + c];
        out[(std::size_t(y) * w + x) * 3 + c] = std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
      }
  return out;
}

std::string comic_jpeg(const std::vector<std::uint8_t>& rgb, std::uint32_t w, std::uint32_t h) {
  auto out = jpeg_encode(rgb.data(), w, h, 3, 88);
  if (!out) throw Error("漫画页编码 JPEG 失败");
  return std::move(*out);
}

// The PDF written front to back through a small buffer, counting bytes so offsets need no seeking.
class PdfWriter {
 public:
  explicit PdfWriter(const fs::path& path) : f_(std::fopen(path.c_str(), "wb")) {
    if (!f_) fail(errno);
    buf_.reserve(kBuffer);
  }
  ~PdfWriter() {
    if (f_) std::fclose(f_);
  }
  void write(std::string_view s) {
    // Counts bytes when accepted, even if still buffered; the offsets depend on this.
    count_ += s.size();
    if (buf_.size() + s.size() > kBuffer) {
      flush();
      // The flush above has already put earlier bytes in the file, so writing a large block
      // directly keeps the order.
      if (s.size() >= kBuffer) return raw(s);
    }
    buf_.append(s);
  }
  void start(std::uint64_t number) {
    // Numbers may arrive out of order: starting 3 right after 1 leaves slot 2 at zero until object
    // 2 is started.
    if (offsets_.size() <= number) offsets_.resize(number + 1, 0);
    offsets_[number] = count_;
    write(fmt::format("{} 0 obj\n", number));
  }
  std::uint64_t count() const { return count_; }
  const std::vector<std::uint64_t>& offsets() const { return offsets_; }
  void close() {
    flush();
    FILE* f = f_;
    // Cleared before fclose, because the destructor would otherwise close the same handle again
    // when fail throws.
    f_ = nullptr;
    if (std::fclose(f) != 0) fail(errno);
  }

 private:
  static constexpr std::size_t kBuffer = 8192;
  [[noreturn]] static void fail(int err) {
    throw Error(fmt::format("写临时 PDF 失败: {}", std::strerror(err)));
  }
  void raw(std::string_view s) {
    if (!s.empty() && std::fwrite(s.data(), 1, s.size(), f_) != s.size()) fail(errno);
  }
  void flush() {
    raw(buf_);
    buf_.clear();
  }
  FILE* f_;
  std::string buf_;
  std::uint64_t count_ = 0;
  std::vector<std::uint64_t> offsets_;
};

}  // namespace

StripJpeg strip_jpeg_encode(const RasterImage& strip) {
  std::uint32_t w = strip.width, h = strip.height;
  if (w > kStripMaxWidth) {
    // The product needs 64 bits, since a height above 2,147,483 times 2000 overflows 32. Division
    // rounds down: 3000 x 1000 becomes 2000 x 666. The minimum of 1 keeps a very flat strip from
    // vanishing.
    h = std::uint32_t(std::max<std::uint64_t>(1, std::uint64_t(h) * kStripMaxWidth / w));
    w = kStripMaxWidth;
  }
  return {w, h, comic_jpeg(rgb_scaled(strip, w, h), w, h)};
}

std::uint64_t cbz_to_pdf(const fs::path& archive_path, const fs::path& pdf, const CbzPlan& plan) {
  // Opened before the writer, so if this throws, an existing target has not yet been truncated.
  CbzArchive archive = cbz_open(archive_path);
  PdfWriter out(pdf);
  // The explicit length of 15 is what places object 1 at offset 15.
  out.write(std::string_view("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", 15));
  out.start(1);
  out.write("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  std::vector<std::uint32_t> kids;
  for (const CbzPage& page : plan.pages) {
    const std::string bytes = cbz_page_recheck(archive, page);
    for (const RasterImage& strip : cbz_split_page(bytes, page.name, page.strips)) {
      const StripJpeg jpeg = strip_jpeg_encode(strip);
      // Objects 1 and 2 are reserved, so strip 0 takes 3, 4 and 5 and strip 1 takes 6, 7 and 8.
      const std::uint64_t k = kids.size(), image = 3 * k + 3, content = 3 * k + 4, node = 3 * k + 5;
      out.start(image);
      out.write(fmt::format(
          "<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB /BitsPerComponent 8 "
          "/Filter /DCTDecode /Length {} >>\nstream\n",
          jpeg.width, jpeg.height, jpeg.bytes.size()));
      out.write(jpeg.bytes);
      out.write("\nendstream\nendobj\n");
      // A PDF image fills a unit square; this matrix stretches it to the page, one point per
      // pixel.
      const std::string draw = fmt::format("q {} 0 0 {} 0 0 cm /Im0 Do Q", jpeg.width, jpeg.height);
      out.start(content);
      out.write(fmt::format("<< /Length {} >>\nstream\n{}\nendstream\nendobj\n", draw.size(), draw));
      out.start(node);
      out.write(fmt::format(
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /XObject << /Im0 {} 0 R >> >> "
          "/Contents {} 0 R >>\nendobj\n",
          jpeg.width, jpeg.height, image, content));
      kids.push_back(std::uint32_t(node));
      // Checked after each strip, so an oversized book stops early; the partial file stays on
      // disk.
      if (out.count() > kComicPdfMaxBytes) throw Error(too_large_text());
    }
  }
  std::string list;
  for (const std::uint32_t kid : kids) list += fmt::format("{}{} 0 R", list.empty() ? "" : " ", kid);
  out.start(2);
  out.write(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>\nendobj\n", list, kids.size()));
  const std::uint64_t xref = out.count();
  const std::size_t n = out.offsets().size();
  out.write(fmt::format("xref\n0 {}\n0000000000 65535 f \n", n));
  // Each entry must be exactly 20 bytes, including the space before the newline, because readers
  // index into the table.
  for (std::size_t i = 1; i < n; ++i) out.write(fmt::format("{:010} 00000 n \n", out.offsets()[i]));
  out.write(fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", n, xref));
  out.close();
  // Repeated because the page tree, table and trailer add bytes after the last strip's check.
  if (out.count() > kComicPdfMaxBytes) throw Error(too_large_text());
  return kids.size();
}

}  // namespace varo
