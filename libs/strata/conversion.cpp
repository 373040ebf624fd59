/*
 * Turns a document into a PDF by running ImageMagick for images or LibreOffice for office files,
 * chosen by the file's extension. convert_to_pdf_external makes a work folder; the branch has the
 * PDF written there and moves the folder's handle into the result, which has to be kept while the
 * PDF is in use. A PDF passes through as it is, without a folder. Outside programs run through
 * run_command_timed, which turns a failed start, a time-out or a nonzero exit into a StrataError.
 */
#include "libs/strata/conversion.h"

#include <algorithm>
#include <cctype>

#include "libs/platform/process.h"
#include "libs/platform/run.h"
#include "libs/strata/text_helpers.h"

namespace strata {
namespace {

using namespace std::chrono_literals;

const char* kWord[] = {"doc", "docx", "docm", "dot", "dotm", "dotx", "odt", "ott", "rtf", "pages"};
const char* kPresentation[] = {"ppt", "pptx", "pptm", "pot", "potm", "potx", "odp", "otp", "key"};
const char* kSpreadsheet[] = {"xls", "xlsx", "xlsm", "xlsb", "ods", "ots", "csv", "tsv", "numbers"};
const char* kImage[] = {"jpg", "jpeg", "png", "gif", "bmp", "tiff", "tif", "webp", "svg"};

// The comparison is exact, so ext must come in lower case and without its dot.
template <size_t N>
bool in(const char* (&table)[N], const std::string& ext) {
  return std::any_of(std::begin(table), std::end(table), [&](const char* e) { return ext == e; });
}

std::string lower(std::string s) {
  // The cast is needed because tolower is undefined for negative values, which a plain char above
  // 127 can be.
  for (auto& c : s) c = char(std::tolower((unsigned char)c));
  return s;
}
std::string upper(std::string s) {
  for (auto& c : s) c = char(std::toupper((unsigned char)c));
  return s;
}

ConvertedInput image_branch(const std::filesystem::path& input, const std::string& ext,
                            std::shared_ptr<platform::TempDir> work) {
  auto magick = find_imagemagick("magick");
  // Other programs are called convert too, which is why find_imagemagick reads the version text
  // before accepting one.
  if (!magick) magick = find_imagemagick("convert");
  if (!magick)
    throw StrataError::conversion(
        "ImageMagick is not installed. Please install ImageMagick to convert images. On macOS: "
        "brew install imagemagick, On Ubuntu: apt-get install imagemagick, On Windows: choco "
        "install imagemagick.app");
  std::string gs_needed = "Ghostscript is required to convert " + upper(ext) +
                          " files but is not installed. On macOS: brew install ghostscript, On "
                          "Ubuntu: apt-get install ghostscript, On Windows: choco install "
                          "ghostscript";
  // Ghostscript is looked for up front for svg alone; for other formats its absence is recognised
  // from the failed run below.
  if (ext == "svg" && !platform::find_program("gs")) throw StrataError::conversion(gs_needed);
  std::string stem = input.stem().string();
  if (stem.empty()) throw StrataError::conversion("invalid file path: " + input.string());
  auto out = work->path() / (stem + ".pdf");
  try {
    run_command_timed({*magick, input.string(), "-density", "150", "-units", "PixelsPerInch", out.string()},
                      60000ms);
  } catch (const StrataError& e) {
    // run_command_timed puts the program's standard error into its message, so the text can be
    // searched for a Ghostscript cause. Anything else, a time-out included, is rethrown unchanged.
    std::string text = e.what();
    if (text.find("gs") != std::string::npos && text.find("command not found") != std::string::npos)
      throw StrataError::conversion(gs_needed);
    if (text.find("FailedToExecuteCommand") != std::string::npos && text.find("gs") != std::string::npos)
      throw StrataError::conversion("Ghostscript failed during " + upper(ext) +
                                    " conversion. Ensure Ghostscript is properly installed: brew "
                                    "install ghostscript");
    throw;
  }
  return {out, ext, std::move(work)};
}

ConvertedInput office_branch(const std::filesystem::path& input, const std::string& ext,
                             std::shared_ptr<platform::TempDir> work,
                             const std::optional<std::string>& password) {
  std::optional<std::string> office;
  for (const char* name : {"libreoffice", "soffice"})
    if (platform::find_program(name)) {
      // The bare name is enough, since run_program looks it up on PATH.
      office = name;
      break;
    }
  if (!office)
    for (const char* p : {"/Applications/LibreOffice.app/Contents/MacOS/soffice",
                          "/Applications/LibreOffice.app/Contents/MacOS/libreoffice"}) {
      std::error_code ec;
      // The error_code form makes a path that cannot be examined count as absent instead of
      // throwing.
      if (std::filesystem::is_regular_file(p, ec)) {
        office = p;
        break;
      }
    }
  if (!office)
    throw StrataError::conversion(
        "LibreOffice is not installed. Please install LibreOffice to convert office documents. On "
        "macOS: brew install --cask libreoffice, On Ubuntu: apt-get install libreoffice, On "
        "Windows: choco install libreoffice-fresh");
  // A password on a command line is readable by every user of the machine.
  if (password)
    throw StrataError::conversion(
        "a document password is not passed to LibreOffice on its command line; remove the "
        "password and save a copy first");
  // LibreOffice locks its user profile, so runs sharing one would get in each other's way; a fresh
  // profile keeps this run apart from a LibreOffice that is already open. The pointer holds the
  // folder until the function returns, after the program has ended.
  std::unique_ptr<platform::TempDir> profile;
  try {
    profile = std::make_unique<platform::TempDir>(std::filesystem::path(), "strata-lo-profile-");
  } catch (const std::exception& e) {
    throw StrataError::io(e.what());
  }
  std::string url = file_url(std::filesystem::absolute(profile->path()));
  run_command_timed({*office, "-env:UserInstallation=" + url, "--headless", "--invisible", "--convert-to",
                     "pdf", "--outdir", work->path().string(), input.string()},
                    120000ms);
  std::error_code ec;
  // LibreOffice chooses the output's name itself, so the PDF is found by its extension. The folder
  // was made for this conversion, so a PDF in it comes from this run.
  std::filesystem::directory_iterator it(work->path(), ec);
  if (ec) throw StrataError::conversion("cannot read output dir: " + ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) throw StrataError::conversion("error reading output dir: " + ec.message());
    if (lower(it->path().extension().string()) == ".pdf") return {it->path(), ext, std::move(work)};
  }
  // A failed increment turns the iterator into the end one and leaves the loop with ec set.
  // Testing it here tells a read error from a folder without a PDF.
  if (ec) throw StrataError::conversion("error reading output dir: " + ec.message());
  throw StrataError::conversion("LibreOffice conversion succeeded but output PDF not found");
}

}  // namespace

std::string file_url(const std::filesystem::path& absolute) {
  std::string out = "file://";
  for (const auto& part : absolute.relative_path()) {
    out += '/';
    for (unsigned char c : part.string()) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
        out += char(c);
      else {
        // Room for the percent sign, two hex digits and the closing zero.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
  }
  // The root folder has no parts, so the loop adds nothing and its slash is added here.
  if (absolute.relative_path().empty()) out += '/';
  return out;
}

std::string run_command_timed(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  auto r = platform::run_program(argv, timeout);
  if (!r.started) throw StrataError::io(r.start_error);
  // A killed child has an exit code of 128 + signal, so the time-out is tested first; otherwise it
  // would be reported as a plain command failure.
  if (r.timed_out)
    throw StrataError::conversion("Command timed out after " + std::to_string(timeout.count()) + "ms");
  if (r.exit_code != 0) throw StrataError::conversion("Command failed: " + r.err);
  return r.out;
}

std::optional<std::string> find_imagemagick(const std::string& name) {
  auto path = platform::find_program(name);
  if (!path) return std::nullopt;
  // A program that cannot start, fails or takes longer than five seconds counts as not found, so
  // the caller can try another name.
  try {
    std::string version = lower(run_command_timed({*path, "-version"}, 5000ms));
    if (version.find("imagemagick") != std::string::npos) return path;
  } catch (const StrataError&) {
  }
  return std::nullopt;
}

ConvertedInput convert_to_pdf_external(const std::optional<std::string>& password,
                                       const std::filesystem::path& input) {
  std::string ext = input.extension().string();
  // The extension comes with its dot: "A.PDF" gives ".PDF" and then "pdf". A file without one
  // keeps an empty ext, which is in no table and is refused below.
  if (!ext.empty()) ext = lower(ext.substr(1));
  if (ext == "pdf") return {input, "pdf", nullptr};
  bool office = in(kWord, ext) || in(kPresentation, ext) || in(kSpreadsheet, ext);
  // Unsupported files are refused before a work folder is made.
  if (!office && !in(kImage, ext)) throw StrataError::conversion("unsupported file format: ." + ext);
  std::shared_ptr<platform::TempDir> work;
  try {
    work = std::make_shared<platform::TempDir>(std::filesystem::path(), "strata-");
  } catch (const std::exception& e) {
    throw StrataError::io(e.what());
  }
  // On failure the work folder goes with `work`.
  return office ? office_branch(input, ext, std::move(work), password)
                : image_branch(input, ext, std::move(work));
}

}  // namespace strata
