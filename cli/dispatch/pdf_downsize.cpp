/*
 * Shrinks a PDF by swapping its raster images for smaller JPEGs inside one parsed QPDF document,
 * then writing that document out anew. pdf_recompress_images checks the file size, parses,
 * collects the mask objects, offers the image streams to reencode and serialises to memory,
 * reporting the outcome as a kind. reencode edits the shared document in place, but only after its
 * JPEG has proved smaller. pdf_downsize turns the other kinds into thrown errors and puts the
 * bytes of a Compressed result into a temporary folder that lives as long as the result.
 */
#include "cli/dispatch/pdf_downsize.h"

// The qpdf 11 smart-pointer interface, without the transition warning.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <fstream>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "cli/dispatch/pdf_image_filters.h"
#include "core/assets/image_jpeg.h"
#include "core/assets/image_webp.h"
#include "core/error/error.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace fs = std::filesystem;

namespace {

// 512 MiB; a file of exactly this size is still accepted.
constexpr uint64_t kLargestInput = 536870912;
constexpr int kLongestSide = 2400;

using ObjId = std::pair<int, int>;

ObjId id_of(QPDFObjectHandle h) { return {h.getObjectID(), h.getGeneration()}; }

// Objects some stream names as its soft mask or mask.
std::set<ObjId> mask_ids(QPDF& pdf) {
  // Keyed by object and generation number, so a mask is recognised when the image loop reaches it
  // as an object of its own.
  std::set<ObjId> ids;
  for (auto& obj : pdf.getAllObjects()) {
    if (!obj.isStream()) continue;
    auto dict = obj.getDict();
    for (const char* key : {"/SMask", "/Mask"})
      if (dict.hasKey(key) && dict.getKey(key).isIndirect()) ids.insert(id_of(dict.getKey(key)));
  }
  return ids;
}

// Samples per pixel, 1 or 3, or 0 for a colour space that is not handled, such as an indexed one
// or an ICC profile with four components. The 0 makes reencode leave the image alone.
int components_of(QPDFObjectHandle cs) {
  if (cs.isName()) {
    const std::string n = cs.getName();
    if (n == "/DeviceGray" || n == "/CalGray") return 1;
    if (n == "/DeviceRGB" || n == "/CalRGB") return 3;
    return 0;
  }
  if (cs.isArray() && cs.getArrayNItems() >= 2 && cs.getArrayItem(0).isName()) {
    const std::string n = cs.getArrayItem(0).getName();
    if (n == "/CalGray") return 1;
    if (n == "/CalRGB") return 3;
    if (n == "/ICCBased") {
      auto stream = cs.getArrayItem(1);
      if (stream.isStream() && stream.getDict().getKey("/N").isInteger()) {
        const long long c = stream.getDict().getKey("/N").getIntValue();
        return c == 1 || c == 3 ? static_cast<int>(c) : 0;
      }
    }
  }
  return 0;
}

// sinc(x) · sinc(x/3): 1 at the centre, 0 at the other whole numbers, about 0.608 at 0.5 and
// negative between 1 and 2. Near zero the quotient would be 0/0, hence the early return.
double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-9) return 1;
  if (x >= 3) return 0;
  const double px = M_PI * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// One pass of a separable three-lobe Lanczos resize along one axis.
std::vector<uint8_t> resample(const std::vector<uint8_t>& src, int w, int h, int c, int nw, int nh,
                              bool horizontal) {
  const int n_in = horizontal ? w : h, n_out = horizontal ? nw : nh;
  const double scale = static_cast<double>(n_out) / n_in;
  // When shrinking, the kernel is stretched so that the source pixels in between still contribute.
  // For 3000 to 2400 the scale is 0.8 and the reach 3.75 source pixels. The axis not being resized
  // must have the same size in source and target, since both index formulas share `line`.
  const double support = scale < 1 ? 3 / scale : 3;
  std::vector<uint8_t> out(static_cast<size_t>(nw) * nh * c);
  for (int o = 0; o < n_out; ++o) {
    // Maps pixel centre to pixel centre: at scale 0.8, output 0 lies at 0.5 / 0.8 - 0.5 = 0.125 in
    // the source.
    const double center = (o + 0.5) / scale - 0.5;
    const int lo = std::max(0, static_cast<int>(std::floor(center - support)));
    const int hi = std::min(n_in - 1, static_cast<int>(std::ceil(center + support)));
    std::vector<double> weights;
    double total = 0;
    for (int i = lo; i <= hi; ++i) {
      const double wgt = lanczos3((i - center) * std::min(scale, 1.0));
      weights.push_back(wgt);
      total += wgt;
    }
    const int lines = horizontal ? nh : nw;
    for (int line = 0; line < lines; ++line)
      for (int ch = 0; ch < c; ++ch) {
        double acc = 0;
        for (int i = lo; i <= hi; ++i) {
          const size_t at = horizontal ? (static_cast<size_t>(line) * w + i) * c + ch
                                       : (static_cast<size_t>(i) * w + line) * c + ch;
          acc += weights[i - lo] * src[at];
        }
        // Dividing by the sum of the weights keeps the brightness even at the borders, where the
        // window is cut off.
        const double v = total != 0 ? acc / total : 0;
        const size_t to = horizontal ? (static_cast<size_t>(line) * nw + o) * c + ch
                                     : (static_cast<size_t>(o) * nw + line) * c + ch;
        // The negative lobes can push a value below 0 or above 255, which would wrap around in the
        // cast.
        out[to] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
  }
  return out;
}

std::vector<uint8_t> resize(const std::vector<uint8_t>& px, int w, int h, int c, int nw, int nh) {
  // The first pass keeps the height h, so the second has to read an nw × h picture.
  auto wide = resample(px, w, h, c, nw, h, true);
  return resample(wide, nw, h, c, nw, nh, false);
}

// Re-encodes one image when it qualifies and the JPEG is smaller; true when replaced.
bool reencode(QPDFObjectHandle img, const std::set<ObjId>& masks, int quality) {
  // A mask's samples steer what shows of another image, so it is kept exactly.
  if (masks.count(id_of(img))) return false;
  auto dict = img.getDict();
  if (!pdf_image_filters_decodable(dict)) return false;
  auto bpc = dict.getKey("/BitsPerComponent"), wv = dict.getKey("/Width"), hv = dict.getKey("/Height");
  if (!bpc.isInteger() || !wv.isInteger() || !hv.isInteger()) return false;
  const long long bits = bpc.getIntValue(), w = wv.getIntValue(), h = hv.getIntValue();
  if ((bits != 8 && bits != 16) || w <= 0 || h <= 0 ||
      static_cast<unsigned long long>(w * h) > kMaxDecodePixels)
    return false;
  const int c = components_of(dict.getKey("/ColorSpace"));
  if (c == 0) return false;
  std::shared_ptr<Buffer> data;
  try {
    data = img.getStreamData(qpdf_dl_generalized);
  } catch (const std::exception&) {
    return false;
  }
  const size_t bytes = bits / 8;
  // The copy loop below relies on this exact size; a shorter buffer would be read past its end.
  // 300 × 200 RGB needs 180000 bytes at 8 bits and 360000 at 16.
  if (data->getSize() != static_cast<size_t>(w) * h * c * bytes) return false;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * c);
  const unsigned char* raw = data->getBuffer();
  for (size_t i = 0; i < px.size(); ++i) px[i] = raw[i * bytes];  // 16-bit keeps its high byte
  int nw = static_cast<int>(w), nh = static_cast<int>(h);
  const bool masked = dict.hasKey("/SMask") || dict.hasKey("/Mask");
  // An image with a mask keeps its dimensions and is at most re-encoded.
  if (!masked && std::max(w, h) > kLongestSide) {
    // 3000 × 600 gives min(0.8, 4) = 0.8 and so 2400 × 480. A 10000 × 1 strip would round to
    // height 0, which the max raises to 1.
    const double s = std::min(static_cast<double>(kLongestSide) / w, static_cast<double>(kLongestSide) / h);
    nw = std::max(1, static_cast<int>(std::lround(w * s)));
    nh = std::max(1, static_cast<int>(std::lround(h * s)));
    px = resize(px, static_cast<int>(w), static_cast<int>(h), c, nw, nh);
  }
  const auto jpeg =
      jpeg_encode(px.data(), static_cast<std::uint32_t>(nw), static_cast<std::uint32_t>(nh), c, quality);
  // Compared with the stored, still compressed stream. Up to here the document is unchanged, so
  // returning false leaves the image as it was.
  if (!jpeg || jpeg->size() >= img.getRawStreamData()->getSize()) return false;
  img.replaceStreamData(*jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  dict = img.getDict();
  // Predictor settings of the old filter must not stay beside a JPEG, and the keys below have to
  // describe the new data: reduced size, 8 bits, and a device colour space in place of a
  // calibrated or ICC one.
  dict.removeKey("/DecodeParms");
  dict.removeKey("/DecodeParams");
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(nw));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(nh));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(c == 3 ? "/DeviceRGB" : "/DeviceGray"));
  return true;
}

}  // namespace

PdfRecompress pdf_recompress_images(const fs::path& input, int quality) {
  PdfRecompress r;
  std::error_code ec;
  const uint64_t before = fs::file_size(input, ec);
  if (ec) {
    r.kind = PdfRecompress::Io;
    r.message = ec.message();
    return r;
  }
  r.before = before;
  if (before > kLargestInput) {
    r.kind = PdfRecompress::TooLarge;
    return r;
  }
  QPDF pdf;
  try {
    pdf.setSuppressWarnings(true);
    pdf.processFile(input.string().c_str());
  } catch (const std::exception& e) {
    r.kind = PdfRecompress::Failed;
    r.message = e.what();
    return r;
  }
  // Gathered before the loop because a mask may come earlier in the object list than the image
  // naming it.
  const std::set<ObjId> masks = mask_ids(pdf);
  uint64_t images = 0;
  for (auto& obj : pdf.getAllObjects()) {
    if (!obj.isStream()) continue;
    auto subtype = obj.getDict().getKey("/Subtype");
    if (!subtype.isName() || subtype.getName() != "/Image") continue;
    try {
      if (reencode(obj, masks, quality)) ++images;
    } catch (const std::exception&) {
      // An image the reader cannot take apart stays as it was.
    }
  }
  if (images == 0) {
    r.kind = PdfRecompress::NoGain;
    return r;
  }
  try {
    QPDFWriter w(pdf);
    w.setOutputMemory();
    w.setObjectStreamMode(qpdf_o_disable);
    // Streams go out as they are held, so the new JPEGs and the untouched streams are not encoded
    // again.
    w.setStreamDataMode(qpdf_s_preserve);
    w.setLinearization(false);
    w.write();
    auto buf = w.getBufferSharedPointer();
    r.bytes.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  } catch (const std::exception& e) {
    r.kind = PdfRecompress::Failed;
    r.message = e.what();
    return r;
  }
  // Smaller images do not guarantee a smaller file: objects once packed in object streams are now
  // written singly. An equal size counts as no gain too.
  if (r.bytes.size() >= before) {
    r.bytes.clear();
    r.kind = PdfRecompress::NoGain;
    return r;
  }
  r.kind = PdfRecompress::Compressed;
  r.images = images;
  return r;
}

DownsizedPdf pdf_downsize(const fs::path& input, int quality) {
  PdfRecompress r = pdf_recompress_images(input, quality);
  switch (r.kind) {
    case PdfRecompress::Io:
      throw Error("读不了文件大小：" + r.message);
    case PdfRecompress::TooLarge:
      throw Error("PDF 超过 512MB，没法瘦身");
    case PdfRecompress::Failed:
      throw Error("读不了这份 PDF：" + r.message);
    case PdfRecompress::NoGain:
      throw Error("里面没有能压小的图片");
    case PdfRecompress::Compressed:
      break;
  }
  // Shared with the result on purpose: if the folder's owner ended here, the returned path would
  // point at nothing.
  auto dir = std::make_shared<platform::TempDir>(fs::temp_directory_path(), "orav-downsize-");
  const fs::path out = dir->path() / "downsized.pdf";
  {
    // The inner scope closes the stream, so buffered bytes are on disk before the path is handed
    // out.
    std::ofstream o(out, std::ios::binary);
    o.write(r.bytes.data(), static_cast<std::streamsize>(r.bytes.size()));
    if (!o) throw Error("写不出瘦身后的 PDF：" + out.string());
  }
  return DownsizedPdf{out, r.before, r.bytes.size(), r.images, dir};
}

}  // namespace varo::cli
