#include "core/media/image_input.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <variant>

#include "core/convert/cbz.h"
#include "core/media/heif.h"
#include "core/media/tiff_pages.h"
#include "libs/strata/png.h"

extern "C" {
#include <openjpeg.h>
}

namespace varo {

namespace {

constexpr uint32_t kSide = 2000;

NormalisedImage image_input_refused(int kind, std::string message) {
  NormalisedImage r;
  r.outcome = NormalisedImage::Outcome::Refused;
  r.refusal_kind = kind;
  r.message = std::move(message);
  return r;
}

std::string decoded_limit_text(uint64_t bytes) {
  return fmt::format(
      "图片解码字节数超限（{}MB，最大 {}MB）。高 bit-depth 或 float 像素的图片，请先转换为 8-bit PNG/JPG",
      bytes / 1000000, kPictureDecodedLimit / 1000000);
}

// The segment count, or the refusal of the plan.
std::variant<uint64_t, NormalisedImage> plan_of(uint64_t w, uint64_t h) {
  const StripPlan plan = image_strip_plan(w, h);
  if (const auto* n = std::get_if<uint64_t>(&plan)) return *n;
  return image_input_refused(3, std::get<StripLimit>(plan).message);
}

bool one_segment(uint64_t w, uint64_t h) {
  const StripPlan plan = image_strip_plan(w, h);
  const auto* n = std::get_if<uint64_t>(&plan);
  return n && *n == 1;
}

// Landscape, portrait or square: a square counts as both.
bool same_orientation(uint64_t w1, uint64_t h1, uint64_t w2, uint64_t h2) {
  if (w1 == h1 || w2 == h2) return true;
  return (w1 > h1) == (w2 > h2);
}

// Bytes a decoder would hold for the picture: PNG's header says its
// depth; other formats are taken as four 8-bit channels at most.
uint64_t decoded_bytes(std::string_view b, uint64_t w, uint64_t h) {
  uint64_t per_pixel = 4;
  if (b.size() >= 26 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n" && b.substr(12, 4) == "IHDR") {
    const int depth = static_cast<unsigned char>(b[24]);
    const int type = static_cast<unsigned char>(b[25]);
    const int channels = type == 0 ? 1 : type == 2 ? 3 : type == 3 ? 1 : type == 4 ? 2 : 4;
    per_pixel = std::max<uint64_t>(1, static_cast<uint64_t>(channels) * std::max(depth, 8) / 8);
  }
  return w * h * per_pixel;
}

RasterImage resized(RasterImage img, ImageMode mode) {
  if (mode == ImageMode::RenderPages) return img;
  auto fit = image_fit_size(img.width, img.height);
  if (!fit) return img;
  if (mode == ImageMode::Preprocess) return image_resize(img, fit->first, fit->second);
  if (!image_upload_shrinks(img.width, img.height)) return img;
  RasterImage small = image_resize(img, fit->first, fit->second);
  // Kept only when the scaled picture still reads as one segment of the same shape.
  if (one_segment(small.width, small.height) &&
      same_orientation(img.width, img.height, small.width, small.height))
    return small;
  return img;
}

NormalisedImage png_of(const RasterImage& img, uint64_t segments) {
  NormalisedImage r;
  try {
    r.png = strata::encode_png(img.pixels.data(), img.width, img.height, img.alpha ? 4 : 3);
  } catch (const std::exception& e) {
    return image_input_refused(5, fmt::format("PNG 编码失败: {}", e.what()));
  }
  r.outcome = NormalisedImage::Outcome::Reencoded;
  r.segments = segments;
  return r;
}

// Step for pictures without a turn of their own (BMP, a converted HEIF):
// decode, check, resize, PNG; never unchanged.
NormalisedImage decoded_path(std::string_view bytes, ImageMode mode) {
  const auto dims = image_dimensions(bytes);
  if (!dims) return image_input_refused(1, "格式探测失败: 认不出图片格式");
  auto plan = plan_of(dims->first, dims->second);
  if (auto* r = std::get_if<NormalisedImage>(&plan)) return *r;
  const uint64_t decoded = decoded_bytes(bytes, dims->first, dims->second);
  if (decoded > kPictureDecodedLimit) return image_input_refused(4, decoded_limit_text(decoded));
  auto img = image_decode(bytes);
  if (!img) return image_input_refused(1, "解码失败: 像素读不出");
  return png_of(resized(std::move(*img), mode), std::get<uint64_t>(plan));
}

NormalisedImage upload_ready_path(std::string_view bytes, const std::string& ext, ImageMode mode) {
  const auto dims = image_dimensions(bytes);
  if (!dims) return image_input_refused(1, "图片格式探测失败: 认不出图片格式");
  if (dims->first == 0 || dims->second == 0) return image_input_refused(1, "图片头解析失败: 宽或高为 0");
  const auto o = image_exif_orientation(bytes);
  const bool turn = o && *o >= 2 && *o <= 8;
  uint32_t w = dims->first, h = dims->second;
  if (turn && *o >= 5) std::swap(w, h);
  auto plan = plan_of(w, h);
  if (auto* r = std::get_if<NormalisedImage>(&plan)) return *r;
  const uint64_t segments = std::get<uint64_t>(plan);
  const uint64_t decoded = decoded_bytes(bytes, w, h);
  if (decoded > kPictureDecodedLimit) return image_input_refused(4, decoded_limit_text(decoded));

  bool keep = false;
  switch (mode) {
    case ImageMode::RenderPages:
      keep = !turn;
      break;
    case ImageMode::Preprocess:
      keep = !turn && std::max(w, h) <= kSide;
      break;
    case ImageMode::Upload:
      keep = !turn && !image_upload_shrinks(w, h) && ext != "gif";
      break;
  }
  if (keep) {
    NormalisedImage r;
    r.outcome = NormalisedImage::Outcome::Unchanged;
    r.ext = ext;
    r.segments = segments;
    return r;
  }
  auto img = image_decode(bytes);
  if (!img) return image_input_refused(1, "图片解码失败（数据可能损坏）: 像素读不出");
  RasterImage upright = turn ? image_orient(*img, *o) : std::move(*img);
  return png_of(resized(std::move(upright), mode), segments);
}

NormalisedImage tiff_path(std::string_view bytes, ImageMode mode) {
  TiffStack stack = tiff_pages_stack(bytes);
  if (!stack.image) return image_input_refused(stack.refusal_kind, stack.refusal);
  auto plan = plan_of(stack.width, stack.height);
  if (auto* r = std::get_if<NormalisedImage>(&plan)) return *r;
  const uint64_t segments = std::get<uint64_t>(plan);
  // A stack of several segments keeps its size: shrinking it would shrink its text.
  if (stack.pages > 1 && segments != 1) return png_of(*stack.image, segments);
  return png_of(resized(std::move(*stack.image), mode), segments);
}

std::string image_input_ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// ---- JPEG 2000 through OpenJPEG, reading from memory ----

struct MemoryStream {
  std::string_view bytes;
  uint64_t at = 0;
};

OPJ_SIZE_T mem_read(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (m->at >= m->bytes.size()) return static_cast<OPJ_SIZE_T>(-1);
  const size_t got = std::min<uint64_t>(n, m->bytes.size() - m->at);
  std::memcpy(buffer, m->bytes.data() + m->at, got);
  m->at += got;
  return got;
}

OPJ_OFF_T mem_skip(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (n < 0) {
    const uint64_t back = std::min<uint64_t>(static_cast<uint64_t>(-n), m->at);
    m->at -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  const uint64_t fwd = std::min<uint64_t>(static_cast<uint64_t>(n),
                                          m->bytes.size() - std::min<uint64_t>(m->at, m->bytes.size()));
  m->at += fwd;
  return static_cast<OPJ_OFF_T>(fwd);
}

OPJ_BOOL mem_seek(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (n < 0 || static_cast<uint64_t>(n) > m->bytes.size()) return OPJ_FALSE;
  m->at = static_cast<uint64_t>(n);
  return OPJ_TRUE;
}

void opj_message(const char* msg, void* user) {
  auto* last = static_cast<std::string*>(user);
  *last = msg ? msg : "";
  while (!last->empty() && (last->back() == '\n' || last->back() == ' ')) last->pop_back();
}

struct Jp2Handles {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  ~Jp2Handles() {
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
  }
};

}  // namespace

Jp2Picture jp2_decode(std::string_view bytes) {
  Jp2Picture out;
  auto fail = [&](int kind, std::string text) {
    out.refusal_kind = kind;
    out.refusal = std::move(text);
    return out;
  };
  // A JP2 file starts with its signature box; anything else is read as a bare code stream.
  static constexpr unsigned char kJp2Sig[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  const bool boxed = bytes.size() >= 12 && std::memcmp(bytes.data(), kJp2Sig, 12) == 0;
  const bool stream = bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                      static_cast<unsigned char>(bytes[1]) == 0x4F;
  if (!boxed && !stream) return fail(1, "JP2 header 解析失败: 不是 JPEG 2000 数据");
  MemoryStream mem{bytes, 0};
  std::string last_error;
  Jp2Handles h;
  h.codec = opj_create_decompress(boxed ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  if (!h.codec) return fail(1, "JP2 header 解析失败: 解码器建不起来");
  opj_set_error_handler(h.codec, opj_message, &last_error);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(h.codec, &params)) return fail(1, "JP2 header 解析失败: " + last_error);
  h.stream = opj_stream_default_create(OPJ_TRUE);
  opj_stream_set_user_data(h.stream, &mem, nullptr);
  opj_stream_set_user_data_length(h.stream, bytes.size());
  opj_stream_set_read_function(h.stream, mem_read);
  opj_stream_set_skip_function(h.stream, mem_skip);
  opj_stream_set_seek_function(h.stream, mem_seek);
  if (!opj_read_header(h.stream, h.codec, &h.image) || !h.image)
    return fail(1, "JP2 header 解析失败: " + (last_error.empty() ? std::string("头读不出") : last_error));
  const uint64_t w = h.image->x1 - h.image->x0, ht = h.image->y1 - h.image->y0;
  const uint32_t channels = std::min<uint32_t>(h.image->numcomps, 4);
  if (channels == 0 || w == 0 || ht == 0) return fail(1, "JP2 header 解析失败: 没有像素");
  const StripPlan plan = image_strip_plan(w, ht);
  if (const auto* limit = std::get_if<StripLimit>(&plan)) return fail(3, limit->message);
  if (w * ht * channels > kPictureDecodedLimit) return fail(4, decoded_limit_text(w * ht * channels));
  if (!opj_decode(h.codec, h.stream, h.image))
    return fail(1, "JP2 解码失败: " + (last_error.empty() ? std::string("数据读不出") : last_error));
  for (uint32_t c = 0; c < channels; ++c) {
    const opj_image_comp_t& comp = h.image->comps[c];
    if (!comp.data || comp.w != w || comp.h != ht)
      return fail(1, "JP2 解码失败: 分量大小不一（带下采样的分量暂不支持）");
  }
  // Grey and grey-with-alpha spread to RGB(A); every sample scaled to 8 bits.
  const bool alpha = channels == 2 || channels == 4;
  RasterImage img;
  img.width = static_cast<uint32_t>(w);
  img.height = static_cast<uint32_t>(ht);
  img.alpha = alpha;
  const int out_ch = alpha ? 4 : 3;
  img.pixels.resize(w * ht * out_ch);
  auto sample = [&](uint32_t c, uint64_t i) -> uint8_t {
    const opj_image_comp_t& comp = h.image->comps[c];
    int64_t v = comp.data[i];
    if (comp.sgnd) v += int64_t{1} << (comp.prec - 1);
    const int64_t top = (int64_t{1} << comp.prec) - 1;
    v = std::clamp<int64_t>(v, 0, top);
    return static_cast<uint8_t>(top == 255 ? v : (v * 255 + top / 2) / top);
  };
  for (uint64_t i = 0; i < w * ht; ++i) {
    uint8_t* px = &img.pixels[i * out_ch];
    if (channels <= 2) {
      px[0] = px[1] = px[2] = sample(0, i);
      if (alpha) px[3] = sample(1, i);
    } else {
      px[0] = sample(0, i);
      px[1] = sample(1, i);
      px[2] = sample(2, i);
      if (alpha) px[3] = sample(3, i);
    }
  }
  out.image = std::move(img);
  return out;
}

RasterImage image_orient(const RasterImage& img, uint16_t o) {
  if (o < 2 || o > 8) return img;
  const uint32_t W = img.width, H = img.height;
  const int ch = img.alpha ? 4 : 3;
  RasterImage out;
  out.alpha = img.alpha;
  const bool quarter = o >= 5;
  out.width = quarter ? H : W;
  out.height = quarter ? W : H;
  out.pixels.resize(img.pixels.size());
  for (uint32_t y = 0; y < out.height; ++y)
    for (uint32_t x = 0; x < out.width; ++x) {
      uint32_t sx = x, sy = y;
      switch (o) {
        case 2:
          sx = W - 1 - x;
          break;
        case 3:
          sx = W - 1 - x;
          sy = H - 1 - y;
          break;
        case 4:
          sy = H - 1 - y;
          break;
        case 5:
          sx = y;
          sy = x;
          break;
        case 6:
          sx = y;
          sy = H - 1 - x;
          break;
        case 7:
          sx = W - 1 - y;
          sy = H - 1 - x;
          break;
        case 8:
          sx = W - 1 - y;
          sy = x;
          break;
      }
      std::memcpy(&out.pixels[(size_t(y) * out.width + x) * ch], &img.pixels[(size_t(sy) * W + sx) * ch], ch);
    }
  return out;
}

std::optional<std::pair<uint32_t, uint32_t>> image_fit_size(uint32_t w, uint32_t h) {
  if (std::max(w, h) <= kSide || w == 0 || h == 0) return std::nullopt;
  const double scale = std::min(double(kSide) / w, double(kSide) / h);
  const auto side = [&](uint32_t v) {
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(v * scale)));
  };
  return std::make_pair(side(w), side(h));
}

bool image_upload_shrinks(uint32_t w, uint32_t h) {
  if (std::max(w, h) <= kSide || !one_segment(w, h)) return false;
  const auto fit = image_fit_size(w, h);
  return fit && one_segment(fit->first, fit->second) && same_orientation(w, h, fit->first, fit->second);
}

NormalisedImage image_input_normalise(std::string_view bytes, std::string_view ext_in, ImageMode mode,
                                      platform::Clock& clock) {
  const std::string ext = image_input_ascii_lower(ext_in);
  try {
    if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp")
      return upload_ready_path(bytes, ext, mode);
    if (ext == "tif" || ext == "tiff") return tiff_path(bytes, mode);
    if (ext == "jp2" || ext == "j2k" || ext == "jpf" || ext == "jpm") {
      Jp2Picture p = jp2_decode(bytes);
      if (!p.image) return image_input_refused(p.refusal_kind, p.refusal);
      auto plan = plan_of(p.image->width, p.image->height);
      if (auto* r = std::get_if<NormalisedImage>(&plan)) return *r;
      return png_of(resized(std::move(*p.image), mode), std::get<uint64_t>(plan));
    }
    if (ext == "bmp") return decoded_path(bytes, mode);
    if (heif_extension(ext)) {
      HeifOutcome converted = heif_to_png(bytes, ext, clock);
      if (!converted.png) return image_input_refused(1, converted.refusal);
      return decoded_path(*converted.png, mode);
    }
    return image_input_refused(1, fmt::format("不支持的图片格式: {}", ext));
  } catch (const std::bad_alloc&) {
    return image_input_refused(4, decoded_limit_text(kPictureDecodedLimit + 1));
  } catch (const std::exception& e) {
    // A decoder that throws answers as a damaged picture.
    return image_input_refused(1, fmt::format("图片解码失败（数据可能损坏）: {}", e.what()));
  }
}

}  // namespace varo
