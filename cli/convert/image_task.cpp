/*
 * Turns a single picture or a comic archive into one Markdown document with its pictures and front
 * matter, using either cloud recognition or a local engine. Control enters at
 * image_recognition_convert, which puts the input in a temporary work folder and makes the engine,
 * credential, policy and quote checks before any recognition. A ZIP comic bound for the cloud is
 * then composed into one PDF and sent whole. Other inputs go through image_document_build, which
 * drives a recognizer callback per picture, band, page or strip and joins the texts in reading
 * order. The engine-check functions answer beforehand whether a batch would use the cloud.
 */
#include "cli/convert/image_task.h"

#include <zip.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "cli/convert/recognition_task.h"
#include "cli/dispatch/media_facts.h"
#include "cli/dispatch/quotes.h"
#include "core/assets/image_webp.h"
#include "core/cloud/quotes.h"
#include "core/convert/cbz.h"
#include "core/convert/comic_archive.h"
#include "core/convert/comic_pdf.h"
#include "core/convert/front_matter.h"
#include "core/convert/image_quote.h"
#include "core/convert/long_image.h"
#include "core/engine/abilities.h"
#include "core/engine/choice.h"
#include "core/engine/policy.h"
#include "core/error/error.h"
#include "core/error/work_kinds.h"
#include "core/media/heif.h"
#include "core/media/image_input.h"
#include "core/media/tiff_pages.h"
#include "core/pdf/cloud_to_file.h"
#include "core/pdf/kestrel_client.h"
#include "core/pdf/recognize_run.h"
#include "core/work/events.h"
#include "libs/parchy/package/archive.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/strata/png.h"

namespace varo::cli::convert {

namespace fs = std::filesystem;

namespace {

// Digit runs compare by value, so "p2" comes before "p10".
bool natural_less(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      std::string x = a.substr(i, ie - i), y = b.substr(j, je - j);
      // Leading zeros are dropped so that a longer run means a larger number, without converting
      // and risking overflow. A run made of zeros has no non-zero digit, so find_first_not_of
      // gives npos and min turns that into erasing the whole run: "0" and "00" both become empty
      // and compare equal.
      x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
      y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
      // For "p2" and "p10" the runs are "2" and "10"; one digit against two settles it, and text
      // comparison is needed only at equal length.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  // At least one name is used up here, so the one with nothing left sorts first: "p1" comes before
  // "p1a". Names that differ only in zero padding, such as "p01" and "p1", rank as equal.
  return a.size() - i < b.size() - j;
}

std::string zip_failure_text(int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  // The text belongs to the zip_error_t, so it is copied into the string before zip_error_fini
  // releases it.
  std::string text = zip_error_strerror(&ze);
  zip_error_fini(&ze);
  return text;
}

// The bytes of a ZIP's "ComicInfo.xml" entry, when it is within its size cap and reads whole.
std::optional<std::string> zip_comic_info(zip_t* z, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  // The size cap is tested before the buffer is allocated, so a huge declared size costs no
  // memory. Without the ZIP_STAT_SIZE flag st.size carries no meaning.
  if (zip_stat_index(z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > kComicInfoMaxBytes)
    return std::nullopt;
  zip_file_t* f = zip_fopen_index(z, index, 0);
  if (!f) return std::nullopt;
  std::string bytes(st.size, '\0');
  const zip_int64_t got = zip_fread(f, bytes.data(), bytes.size());
  zip_fclose(f);
  if (got != static_cast<zip_int64_t>(st.size)) return std::nullopt;
  return bytes;
}

// What the ZIP comic's "ComicInfo.xml" says, when it has a readable one.
std::optional<ComicInfo> zip_comic_info_read(const fs::path& archive) {
  int err = 0;
  zip_t* z = zip_open(archive.string().c_str(), ZIP_RDONLY, &err);
  if (!z) return std::nullopt;
  std::optional<std::string> xml;
  // A matching entry that fails to read leaves xml empty, so the search goes on to a later match.
  // A negative entry count simply skips the loop.
  for (zip_int64_t i = 0, n = zip_get_num_entries(z, 0); i < n && !xml; ++i)
    if (const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0); name && comic_info_name(name))
      xml = zip_comic_info(z, static_cast<zip_uint64_t>(i));
  // The archive was opened for reading, so it is released with zip_discard, which never writes
  // anything back.
  zip_discard(z);
  if (!xml) return std::nullopt;
  return comic_info_parse(*xml);
}

// A picture name that stays one Markdown link target.
std::string link_safe_name(std::string name) {
  // Replacement is byte for byte, so "a (1).png" becomes "a__1_.png". Different names can end up
  // the same, which is why image_document_build makes names unique after this step.
  for (char& c : name)
    if (std::string_view(" ()<>[]#%?\\").find(c) != std::string_view::npos) c = '_';
  return name;
}

uint64_t char_count(const std::string& s) {
  uint64_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "中a" is four bytes but
  // two characters.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Every picture goes through the upload preparation: kinds the cloud does
// not take become PNG, a photograph's EXIF turn is applied, and a large
// single-segment picture is shrunk; otherwise the file goes as it is.
fs::path upload_prepared(const fs::path& file, const std::string& bytes) {
  std::string ext = file.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  const NormalisedImage n = image_input_normalise(bytes, ext, ImageMode::Upload, platform::system_clock());
  // Returning the same path tells the caller that no extra file was made; it compares the two
  // paths to decide whether there is something to delete.
  if (n.outcome == NormalisedImage::Outcome::Unchanged) return file;
  if (n.outcome == NormalisedImage::Outcome::Refused)
    throw Error(fmt::format("上传前处理图片失败，没有上传（{}）：{}", file.filename().string(), n.message));
  // "p1-a.jpg" gives "p1-a.upload.png" in the same folder, so the picture being prepared is not
  // overwritten.
  const fs::path out = fs::path(file).replace_extension(".upload.png");
  try {
    platform::write_replace(out, n.png);
  } catch (const std::exception& e) {
    throw Error(e.what()).with("上传前处理图片失败，没有上传");
  }
  return out;
}

// How many strips a comic page is read in: the strip plan of its upright size; none when that size
// cannot be read or breaks a limit (the page is then sent whole).
// A comic's front matter: ComicInfo's title, writers and year where it has
// them, else the file's name.
DocFrontMatter comic_front_matter(const std::optional<ComicInfo>& info, const ConvertContext& ctx) {
  DocFrontMatter fm;
  // Without ComicInfo, which includes every single picture, the title falls back to the stem of
  // the input's file name.
  fm.title = info && info->title ? *info->title : ctx.input.stem().string();
  if (info) {
    fm.authors = info->writers;
    fm.year = info->year;
  }
  fm.source = ctx.label.empty() ? ctx.input.string() : ctx.label;
  return fm;
}

std::optional<uint64_t> comic_page_strips(const ComicPicture& page) {
  auto dims = image_dimensions(page.bytes);
  if (!dims) return std::nullopt;
  auto [w, h] = *dims;
  // EXIF orientations 5 to 8 include a quarter turn, so the stored width is the displayed height.
  // A page stored as 4000x3000 with orientation 6 is planned as 3000x4000.
  if (const auto o = image_exif_orientation(page.bytes); o && *o >= 5 && *o <= 8) std::swap(w, h);
  const StripPlan plan = image_strip_plan(w, h);
  // The plan holds either a strip count or some other result; anything but a count is reported as
  // no value, and the page then goes out in one piece.
  const auto* n = std::get_if<std::uint64_t>(&plan);
  if (!n) return std::nullopt;
  return *n;
}

// Whether the local engine takes a comic page as it is: one strip, within its size limit and of a
// kind it reads.
bool comic_page_as_is(const ComicPicture& page, std::optional<uint64_t> strips) {
  // An unknown strip count counts as "as it is". The caller relies on this: it dereferences the
  // count without another test once this function has returned false.
  if (!strips) return true;
  if (*strips > 1 || page.bytes.size() > kLocalImageLimit) return false;
  // The extension is lowercased first, so "001.JPG" is accepted like "001.jpg". A page of another
  // kind is re-encoded through the strip path even when it is a single strip.
  std::string ext = fs::path(page.name).extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".webp";
}

// Refuses with QuoteChanged when the input is not what the confirmed price was for: its identity
// now differs from the one recorded, or none was recorded while this run expects quotes.
void quote_guard(const std::string& key, const std::optional<std::string>& now) {
  // A recorded quote must match exactly, and an identity that could not be computed counts as a
  // mismatch. With nothing recorded and no quotes given for the run, the function lets the input
  // through.
  if (const auto recorded = lookup_expected_quote(key)) {
    if (!now || *now != *recorded) quote_changed_throw();
    return;
  }
  if (expected_quotes_given()) quote_changed_throw();
}

// A file made for this run beside the input: created new (never over an existing file) and
// removed again when the run is done with it.
class ReservedFiles {
 public:
  // Cleanup also runs when an exception unwinds the conversion. The error_code overloads keep a
  // failed removal from throwing out of the destructor.
  ~ReservedFiles() {
    std::error_code ec;
    for (const auto& p : files_) fs::remove(p, ec);
    for (const auto& d : folders_) fs::remove_all(d, ec);
  }
  void create(const fs::path& p) {
    try {
      platform::write_create_new(p, "");
    } catch (const std::system_error&) {
      throw Error(fmt::format("建不出识别用的中间文件 {}（已有同名文件就不覆盖），没有上传。", p.string()));
    }
    // The path is recorded only after creation succeeded, so a file that was already there, and
    // made the creation fail, is not deleted by the destructor.
    files_.push_back(p);
  }
  // Only records the path; nothing is created. The whole tree is removed later, so the caller must
  // first make sure that nothing exists there.
  void folder(const fs::path& d) { folders_.push_back(d); }

 private:
  std::vector<fs::path> files_, folders_;
};

// Counted in composed PDF pages, not pictures: a tall page cut into three strips uses three of
// them.
constexpr uint64_t kComicCloudMaxPages = 1000;

// A ZIP comic recognised by the cloud as one PDF composed of its planned pages, after the page
// total, the confirmed price and the intermediate file names were checked.
ConvertedDocument comic_cloud_convert(const ConvertContext& ctx, const fs::path& copy, const std::string& key,
                                      const CloudRecognitionSettings& settings) {
  // This one plan supplies the page total, the quote identity and the PDF layout, so what is
  // priced is also what gets composed.
  const CbzPlan plan = cbz_scan(copy);
  uint64_t total = 0;
  for (const auto& page : plan.pages) total += page.strips;
  if (total > kComicCloudMaxPages)
    throw Error(
        fmt::format("这本漫画折合 {} 页，超出云端一次识别 {} 页的上限。请拆成几本再转，或改用本机识别。",
                    total, kComicCloudMaxPages));
  // The identity joins the total and a zero-padded hexadecimal fingerprint: 12 pages with
  // fingerprint 0xab give "v1:12:00000000000000ab". It is compared as text, so any change to this
  // format makes quotes recorded in the old form mismatch.
  quote_guard(key, fmt::format("v1:{}:{:016x}", total, plan.fingerprint));

  const fs::path source = ctx.source_file.value_or(ctx.input);
  const fs::path parent = source.parent_path();
  std::string stem = source.stem().string();
  if (stem.empty()) stem = "cbz";
  const fs::path pdf = parent / (stem + ".pdf"), md = parent / (stem + ".md"), images = parent / "images";
  std::error_code ec;
  // exists() follows links and reports false for a dangling one, so is_symlink is asked as well.
  // This test has to come before the folder is handed to ReservedFiles, whose destructor removes
  // it with its contents.
  if (fs::exists(images, ec) || fs::is_symlink(images, ec))
    throw Error(
        fmt::format("{} 已经在了，识别回来的图会写进去、可能覆盖同名的图，没有上传。", images.string()));
  ReservedFiles reserved;
  reserved.create(pdf);
  reserved.create(md);
  reserved.folder(images);

  const uint64_t pages = cbz_to_pdf(copy, pdf, plan);
  // Checked between composing and uploading: the confirmed price rests on the estimated total, so
  // a PDF with another page count is not sent.
  if (pages != total)
    throw Error(fmt::format("合成的 PDF 有 {} 页，与估算的 {} 页对不上，没有上传。", pages, total));
  CloudToFileOptions o;
  o.postprocess = {};
  cloud_recognize_to_file(pdf, md, settings, o);

  ConvertedDocument out;
  std::string body = platform::read_file(md);
  while (!body.empty() && (body.back() == '\n' || body.back() == ' ' || body.back() == '\r')) body.pop_back();
  // The pictures must be taken before this function returns, because the ReservedFiles destructor
  // then deletes the folder.
  out.images = workdir_images_take(images);
  if (auto w = images_skipped_warning(plan.skipped)) out.warnings.emplace_back(w->code, w->message);
  // Reports comic pages, not PDF pages. Two pictures, one of them cut into three strips, make a
  // four-page PDF but count as two here.
  out.outcome.pages = plan.pages.size();
  const std::optional<ComicInfo> info = zip_comic_info_read(copy);
  DocFrontMatter fm = comic_front_matter(info, ctx);
  fm.engine = "cloud";
  fm.pages = out.outcome.pages;
  out.markdown = front_matter_join(body + "\n", fm);
  out.engine = *fm.engine;
  out.outcome.char_count = char_count(out.markdown);
  return out;
}

}  // namespace

// Anything not detected as a comic is treated as a picture, so this never reports a third kind.
uint8_t image_input_kind(const fs::path& path) {
  return detect_input_kind(path.string()).code == InputKindCode::Cbz ? kComicInputKind : kImageInputKind;
}

// The engine route is part of the signature, so a cloud run and a local run with the same options
// get different signatures.
std::string image_ocr_signature(const Cli& cli, bool cloud) {
  return run_params_signature(cli, "image-ocr") + "|cloud=" + (cloud ? "true" : "false");
}

std::optional<ResultWarning> images_skipped_warning(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  std::string listed;
  // At most ten names are listed. With twelve skipped pictures the text shows the first ten and
  // then gives the total of 12; the count in the message is the full one in either case.
  for (size_t i = 0; i < names.size() && i < 10; ++i) listed += (i ? "、" : "") + names[i];
  if (names.size() > 10) listed += " 等 " + std::to_string(names.size()) + " 张";
  return ResultWarning{"images_skipped", "包里有 " + std::to_string(names.size()) +
                                             " 张图读不出，已跳过，没算页：" + listed + "。"};
}

// The result separates two ways to the cloud: chosen is set when the engine decision itself was
// cloud, while cloud alone means a local decision was overturned by an input. A failed decision is
// returned as data instead of being thrown.
ImageEngineCheck image_ocr_engine_check(const std::vector<PreparedInput>& inputs,
                                        const std::function<EngineDecision()>& choose, bool local_explicit) {
  ImageEngineCheck r;
  EngineDecision d;
  try {
    d = choose();
  } catch (const Error& e) {
    r.failed = true;
    r.error = e;
    return r;
  }
  if (d == EngineDecision::Cloud) {
    r.cloud = r.chosen = true;
    return r;
  }
  // An explicit local choice is not overturned by size; image_recognition_convert refuses the
  // oversized picture later instead of sending it to the cloud.
  if (local_explicit) return r;
  for (const auto& in : inputs) {
    std::error_code ec;
    const uint64_t size = fs::file_size(in.path, ec);
    // One such input switches the answer for the whole batch, and a size that cannot be read
    // counts as too large. Comics are exempt because their limit applies to each page, not to the
    // archive. A picture exactly at the limit stays local.
    if (ec || (image_input_kind(in.path) == kImageInputKind && size > kLocalImageLimit)) {
      r.cloud = true;
      break;
    }
  }
  return r;
}

ImageEngineCheck image_ocr_engine_check(const std::vector<PreparedInput>& inputs, const Cli& cli) {
  const engine::Choice explicit_choice = cli.engine == EngineChoice::Local   ? engine::Choice::Local
                                         : cli.engine == EngineChoice::Cloud ? engine::Choice::Cloud
                                                                             : engine::Choice::None;
  const bool local_explicit =
      engine::engine_choice_for(engine::Target::Scans, explicit_choice) == engine::Choice::Local ||
      engine_override_of(BillingGroup::Scans) == EngineDecision::Local;
  // The decision is made once, from the first input, so inputs must not be empty.
  return image_ocr_engine_check(
      inputs, [&] { return engine_broker().decide("convert.image", inputs.front().path, cli); },
      local_explicit);
}

RecognitionWorkFolder cloud_ocr_workdir(const fs::path& source) {
  if (!source.has_filename()) throw Error("source 无文件名: " + source.string());
  std::optional<platform::TempDir> dir;
  try {
    dir.emplace(fs::path{}, "varo-ocr-");
  } catch (const std::exception& e) {
    throw Error(e.what()).with("创建云端 OCR 工作目录失败");
  }
  const fs::path copy = dir->path() / source.filename();
  std::error_code ec;
  // A hard link avoids copying the data but cannot cross file systems, hence the copy as fallback.
  // The linked file shares its content with the source, so anything derived from it must be
  // written under another name.
  fs::create_hard_link(source, copy, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(source, copy, ec);
    if (ec) throw Error(ec.message()).with("拷贝 " + source.string() + " → " + copy.string() + " 失败");
  }
  // The TempDir is moved into the result, so the work folder lives as long as the caller keeps
  // that object.
  return {std::move(*dir), copy};
}

// Returns the pages in natural name order with their bytes, plus the names of pictures that could
// not be read. A bad picture is set aside instead of failing the book; an archive that cannot be
// opened or breaks a ZIP-wide limit throws.
ComicPictures comic_pictures_read(const fs::path& archive) {
  if (comic_archive_non_zip(archive)) {
    // RAR, 7z and tar packings: the same pages, caps and order through the general archive reader.
    ComicArchiveLimits limits;
    limits.max_entries = parchy::kMaxEntryCount;
    limits.max_entry_bytes = parchy::kMaxEntryBytes;
    limits.max_total_bytes = parchy::kMaxTotalBytes;
    auto entries = comic_archive_read(
        archive,
        [](std::string_view name) { return comic_picture_name(std::string(name)) || comic_info_name(name); },
        limits);
    ComicPictures out;
    std::vector<ComicArchiveEntry> pages;
    for (auto& e : entries) {
      // ComicInfo entries never count as pages. The first one that has bytes and fits the cap is
      // kept, and further ones are ignored.
      if (comic_info_name(e.name)) {
        if (e.bytes && e.bytes->size() <= kComicInfoMaxBytes && !out.comic_info)
          out.comic_info = std::move(*e.bytes);
        continue;
      }
      pages.push_back(std::move(e));
    }
    std::stable_sort(pages.begin(), pages.end(),
                     [](const auto& a, const auto& b) { return natural_less(a.name, b.name); });
    for (auto& e : pages) {
      if (!e.bytes || e.bytes->empty() || !image_decode(*e.bytes)) {
        out.unreadable.push_back(e.name);
        continue;
      }
      out.pages.push_back({e.name, std::move(*e.bytes)});
    }
    return out;
  }
  int err = 0;
  zip_t* z = zip_open(archive.string().c_str(), ZIP_RDONLY, &err);
  if (!z) throw Error("读取 CBZ 失败: " + zip_failure_text(err));
  // Releases the archive on every way out, including the exceptions thrown below.
  struct Close {
    zip_t* z;
    ~Close() { zip_discard(z); }
  } close{z};
  const zip_int64_t n = zip_get_num_entries(z, 0);
  if (n < 0 || static_cast<uint64_t>(n) > parchy::kMaxEntryCount)
    throw Error("读取 CBZ 失败: 条目超过 " + std::to_string(parchy::kMaxEntryCount) + " 个");
  std::vector<std::pair<std::string, zip_uint64_t>> entries;
  zip_int64_t info = -1;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (name && comic_picture_name(name)) entries.emplace_back(name, static_cast<zip_uint64_t>(i));
    if (name && info < 0 && comic_info_name(name)) info = i;
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return natural_less(a.first, b.first); });

  ComicPictures out;
  uint64_t total = 0;
  if (info >= 0) out.comic_info = zip_comic_info(z, static_cast<zip_uint64_t>(info));
  for (const auto& [name, index] : entries) {
    zip_stat_t st;
    zip_stat_init(&st);
    // An entry with no known size, or one above the per-entry cap, is listed as unreadable before
    // any buffer is allocated for it.
    if (zip_stat_index(z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        st.size > parchy::kMaxEntryBytes) {
      out.unreadable.push_back(name);
      continue;
    }
    // Declared sizes can lie: the budget is charged with what was inflated.
    if (total + st.size > parchy::kMaxTotalBytes)
      throw Error("读取 CBZ 失败: 解压总量超过 " + std::to_string(parchy::kMaxTotalBytes >> 20) + "MB 上限");
    std::string bytes;
    if (zip_file_t* f = zip_fopen_index(z, index, 0)) {
      bytes.resize(st.size);
      zip_int64_t got = zip_fread(f, bytes.data(), bytes.size());
      char extra;
      // The buffer holds exactly the declared size, so one more byte is requested to notice an
      // entry that inflates to more than it declared.
      const bool longer = zip_fread(f, &extra, 1) > 0;
      zip_fclose(f);
      // A short, failed or overlong read is turned into empty bytes, which the test below files
      // under unreadable.
      if (got < 0 || static_cast<uint64_t>(got) != st.size || longer) bytes.clear();
    }
    total += bytes.size();
    if (bytes.empty() || !image_decode(bytes)) {
      out.unreadable.push_back(name);
      continue;
    }
    out.pages.push_back({name, std::move(bytes)});
  }
  return out;
}

// The recognizer receives a file, its bytes and a name prefix, and returns Markdown. Calls happen
// one after another in reading order, and each entry of parts is one picture link followed by its
// text.
ConvertedDocument image_document_build(const ConvertContext& ctx, const fs::path& copy,
                                       const PictureRecognizer& recognize,
                                       const std::function<std::optional<std::string>()>& model) {
  ConvertedDocument out;
  std::set<std::string> used;
  // Stores a picture under a unique name and returns its Markdown link. Pages from different
  // folders can share a file name: a second "a.png" becomes "2-a.png" and a third "3-a.png".
  auto keep = [&](const std::string& name, const std::string& bytes) {
    std::string n = link_safe_name(fs::path(name).filename().string());
    for (int k = 2; used.count(n); ++k)
      n = std::to_string(k) + "-" + link_safe_name(fs::path(name).filename().string());
    used.insert(n);
    out.images.push_back({"images/" + n, bytes});
    return "![" + n + "](images/" + n + ")\n\n";
  };
  std::vector<std::string> parts;
  std::optional<ComicInfo> info;
  if (image_input_kind(ctx.input) == kImageInputKind) {
    std::string bytes;
    try {
      bytes = platform::read_file(copy);
    } catch (const std::exception& e) {
      throw Error(e.what()).with("读取图片失败: " + ctx.input.string());
    }
    // HEIC, HEIF and AVIF photographs are read as the PNG the outside converter makes of them.
    std::string shown = ctx.input.filename().string();
    std::string ext = ctx.input.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (heif_extension(ext)) {
      // The converter is an outside program: its limit is real time.
      HeifOutcome png = heif_to_png(bytes, ext, platform::system_clock());
      if (!png.png) throw Error(png.refusal);
      bytes = std::move(*png.png);
      // The bytes are now PNG, so the stored name must change with them: "IMG.heic" is linked as
      // "IMG.png".
      shown = ctx.input.stem().string() + ".png";
    } else if ((ext == "tif" || ext == "tiff") && tiff_page_count(bytes) > 1) {
      // A scanner's multi-page TIFF is read as its pages stacked into one picture.
      TiffStack stack = tiff_pages_stack(bytes);
      if (!stack.image) throw Error(stack.refusal);
      bytes = strata::encode_png(stack.image->pixels.data(), stack.image->width, stack.image->height, 3);
      shown = ctx.input.stem().string() + ".png";
    }
    const std::string link = keep(shown, bytes);
    // A long screenshot goes to the local engine band by band, top to bottom; the bands are cut
    // between lines of text, so their texts simply follow one another. A band over the engine's
    // limit sends the whole picture instead.
    std::optional<std::vector<std::string>> bands;
    // Bands are for the local engine only; for the cloud the picture stays in one piece.
    if (!ctx.cloud) bands = long_image_split(bytes);
    if (bands && std::any_of(bands->begin(), bands->end(),
                             [](const std::string& b) { return b.size() > kLocalImageLimit; }))
      bands.reset();
    if (!bands) {
      parts.push_back(link + recognize(copy, bytes, ""));
    } else {
      std::string text;
      for (size_t k = 0; k < bands->size(); ++k) {
        if (ctx.progress) ctx.progress(k, bands->size());
        // For "shot.png" the bands are written as "shot.band1.png", "shot.band2.png" and so on,
        // next to the copy.
        const fs::path band_file = fs::path(copy).replace_extension(".band" + std::to_string(k + 1) + ".png");
        platform::write_replace(band_file, (*bands)[k]);
        std::string read = recognize(band_file, (*bands)[k], "");
        // Trailing blanks are trimmed so that exactly one blank line separates this band's text
        // from the next.
        while (!read.empty() && (read.back() == '\n' || read.back() == ' ' || read.back() == '\r'))
          read.pop_back();
        text += (text.empty() ? "" : "\n\n") + read;
      }
      if (ctx.progress) ctx.progress(bands->size(), bands->size());
      parts.push_back(link + text);
    }
  } else {
    ComicPictures pics = comic_pictures_read(copy);
    if (pics.comic_info) info = comic_info_parse(*pics.comic_info);
    if (pics.pages.empty())
      throw Error("包里没有读得出的图：" + ctx.input.filename().string() + "（" +
                  std::to_string(pics.unreadable.size()) + " 张读不出）");
    for (size_t i = 0; i < pics.pages.size(); ++i) {
      const auto& page = pics.pages[i];
      // The number is the position after sorting, counting readable pages only. It keeps work
      // files of pages with equal names apart, and it is passed on so that the recognizer can do
      // the same with its own output.
      const std::string prefix = "p" + std::to_string(i + 1) + "-";
      const fs::path file =
          copy.parent_path() / (prefix + link_safe_name(fs::path(page.name).filename().string()));
      platform::write_replace(file, page.bytes);
      const std::string link = keep(page.name, page.bytes);
      const std::optional<uint64_t> strips = comic_page_strips(page);
      if (ctx.cloud || comic_page_as_is(page, strips)) {
        parts.push_back(link + recognize(file, page.bytes, prefix));
        continue;
      }
      // A tall page is read strip by strip, top to bottom: the engine reads a page of about A4
      // proportion far better than a long scroll. Strips go as JPEG, at most 2,000 pixels wide.
      std::string text;
      // The strip count is present here, since a page without one was already sent whole above.
      const auto cut = cbz_split_page(page.bytes, page.name, *strips);
      for (size_t k = 0; k < cut.size(); ++k) {
        const StripJpeg strip = strip_jpeg_encode(cut[k]);
        const fs::path strip_file =
            fs::path(file).replace_extension(".strip" + std::to_string(k + 1) + ".jpg");
        platform::write_replace(strip_file, strip.bytes);
        std::string read = recognize(strip_file, strip.bytes, prefix);
        while (!read.empty() && (read.back() == '\n' || read.back() == ' ')) read.pop_back();
        text += (text.empty() ? "" : "\n\n") + read;
      }
      parts.push_back(link + text);
    }
    if (auto w = images_skipped_warning(pics.unreadable)) out.warnings.emplace_back(w->code, w->message);
    out.outcome.pages = pics.pages.size();
  }
  // The picture branch sets no page count, so a single picture is reported as one page, even when
  // it was read in bands or stacked from several TIFF pages.
  if (!out.outcome.pages) out.outcome.pages = 1;

  // Images the recognition left in the work folder go with the document.
  for (auto& im : workdir_images_take(copy.parent_path() / "images")) out.images.push_back(std::move(im));

  std::string body;
  for (auto& part : parts) {
    while (!part.empty() && (part.back() == '\n' || part.back() == ' ' || part.back() == '\r'))
      part.pop_back();
    body += (body.empty() ? "" : "\n\n") + part;
  }
  DocFrontMatter fm = comic_front_matter(info, ctx);
  fm.engine = ctx.cloud ? "cloud" : "local";
  // Asked only after all recognition is done, because the local recognizer collects the model
  // names while it runs.
  if (model) fm.model = model();
  fm.pages = out.outcome.pages;
  out.markdown = front_matter_join(body + "\n", fm);
  out.engine = *fm.engine;
  out.outcome.char_count = char_count(out.markdown);
  return out;
}

ConvertedDocument image_recognition_convert(const ConvertContext& ctx) {
  // Must stay alive until the function returns: the recognizers read and write files in this
  // folder.
  RecognitionWorkFolder work = cloud_ocr_workdir(ctx.input);
  // The policy and engine checks see both the file being converted and, when it differs, the
  // source file it came from.
  std::vector<fs::path> paths = {ctx.input};
  if (ctx.source_file && *ctx.source_file != ctx.input) paths.push_back(*ctx.source_file);
  const std::string label = ctx.label.empty() ? ctx.input.string() : ctx.label;
  CurrentInputScope scope(label);

  if (ctx.cloud && ctx.ocr_model)
    throw Error(
        "这次识别实际会走云端。`--ocr-model` 只有本地引擎支持。\n"
        "  可能原因：没连上本地引擎，或图片超过 25MB 上限。\n"
        "  用 `varo engine status` 看当前走哪条路。确认走本地后再重试，或去掉 `--ocr-model`。");
  if (!ctx.cloud && image_input_kind(ctx.input) == kImageInputKind) {
    // Only a forced local choice keeps a picture over the engine's limit here; it is not sent to
    // the metered cloud behind the user's back.
    std::error_code ec;
    const uint64_t size = fs::file_size(ctx.input, ec);
    // A size that cannot be read does not stop the run here; only a known size above the limit is
    // refused.
    if (!ec && size > kLocalImageLimit)
      throw Error(
          fmt::format("图片体积 {:.1f}MB 超出本地引擎识别上限（25MB）。已用 --engine local "
                      "强制本地，所以不回落计费云端。请压缩图片后重试，或改用云端识别。",
                      double(size) / 1048576.0));
  }
  if (ctx.cloud) {
    auto account = signed_in_account();
    if (!account) throw Error::of(AiCredentialsMissing{"图片识别"});
    // Sign-in and policy are checked before any upload, and the quote checks below follow in the
    // same way.
    if (auto refusal = engine::cloud_allowed_check(engine::Purpose::CloudRecognition, paths)) throw *refusal;
    CloudRecognitionSettings settings;
    settings.base_url = account->base_url;
    settings.api_key = account->api_key;
    settings.mode = "quality";
    if (image_input_kind(ctx.input) == kComicInputKind) {
      // A ZIP comic leaves here and is sent as one composed PDF. Comics in other packings continue
      // below and are uploaded page by page.
      if (!comic_archive_non_zip(work.copy)) return comic_cloud_convert(ctx, work.copy, label, settings);
      cloud_quote_check(label, ctx.input);
    } else {
      quote_guard(label, image_quote_identity(ctx.source_file.value_or(ctx.input), false));
    }
    return image_document_build(
        ctx, work.copy, [&](const fs::path& file, const std::string& bytes, const std::string& prefix) {
          const fs::path upload = upload_prepared(file, bytes);
          // Deletes the prepared upload once its recognition ends, also on an exception. When
          // preparation changed nothing, the upload is the work file itself and is left in place.
          struct Drop {
            fs::path p;
            bool on;
            ~Drop() {
              std::error_code ec;
              if (on) fs::remove(p, ec);
            }
          } drop{upload, upload != file};
          CloudToFileOptions o;
          o.postprocess = {};
          o.image_prefix = prefix;
          // With the prefix "p3-" the result goes to "p3-body.md", so pages sharing the work
          // folder do not overwrite each other's text. A single picture has an empty prefix and
          // uses "body.md".
          const fs::path md =
              cloud_recognize_to_file(upload, file.parent_path() / (prefix + "body.md"), settings, o);
          return platform::read_file(md);
        });
  }

  const engine::EngineDecision d = engine::engine_for_ability("ocr", engine::Choice::Local, false, paths);
  // Filled by the first callback and read by the second. Being a set, it holds one name when every
  // call reported the same model.
  std::set<std::string> models;
  return image_document_build(
      ctx, work.copy,
      [&](const fs::path&, const std::string& bytes, const std::string&) {
        OcrLocalResult r = ocr_local_image(d.url, bytes, ctx.ocr_model, std::nullopt);
        if (r.model) models.insert(*r.model);
        return r.markdown;
      },
      [&]() -> std::optional<std::string> {
        // A model is recorded only when exactly one was seen; if the engine named none, the field
        // stays empty without a warning.
        if (models.size() == 1) return *models.begin();
        if (models.size() > 1) {
          // Bands or pages read by different models: no single model can be named for the result.
          std::string joined;
          for (const auto& m : models) joined += (joined.empty() ? "" : " / ") + m;
          std::fprintf(stderr,
                       "\x1b[33m⚠\x1b[0m 本次识别中途换过模型（%s），产物不记录单一 model —— 横评请加 "
                       "`--ocr-model <id>` 固定模型\n",
                       joined.c_str());
        }
        return std::nullopt;
      });
}

}  // namespace varo::cli::convert
