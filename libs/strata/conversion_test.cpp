#include "libs/strata/conversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "libs/platform/files.h"

namespace strata {
namespace {

// Fake outside programs in a folder that becomes the whole PATH.
class Conversion : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* p = std::getenv("PATH");
    old_path_ = p ? p : "";
    // Only the fakes: a LibreOffice installed on this machine must not answer.
    ::setenv("PATH", bin_.path().string().c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
  void program(const std::string& name, const std::string& body) {
    auto path = bin_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::filesystem::path input(const std::string& name) {
    auto path = files_.path() / name;
    std::ofstream(path) << "content";
    return path;
  }
  std::string error_of(const std::optional<std::string>& pw, const std::filesystem::path& in) {
    try {
      convert_to_pdf_external(pw, in);
    } catch (const StrataError& e) {
      return e.what();
    }
    return "";
  }
  platform::TempDir bin_, files_;
  std::string old_path_;
};

TEST_F(Conversion, PdfPassesAndUnknownFormatsFail) {
  auto r = convert_to_pdf_external(std::nullopt, "/x/Report.PDF");
  EXPECT_EQ(r.pdf_path, "/x/Report.PDF");
  EXPECT_EQ(r.source_extension, "pdf");
  EXPECT_FALSE(r.work_dir);
  EXPECT_EQ(error_of(std::nullopt, "/x/data.tar.gz"), "conversion error: unsupported file format: .gz");
  EXPECT_EQ(error_of(std::nullopt, "/x/README"), "conversion error: unsupported file format: .");
}

TEST_F(Conversion, OfficeThroughLibreOffice) {
  EXPECT_NE(error_of(std::nullopt, input("a.docx")).find("LibreOffice is not installed"), std::string::npos);
  // Writes an upper-case PDF name into --outdir, records its arguments.
  program("libreoffice",
          "echo \"$@\" > \"" + (files_.path() / "args").string() +
              "\"\nwhile [ \"$1\" != --outdir ]; do shift; done\nprintf '%%PDF-1.4' > \"$2/A.PDF\"");
  auto r = convert_to_pdf_external(std::nullopt, input("a.docx"));
  EXPECT_EQ(r.pdf_path.filename(), "A.PDF");
  EXPECT_EQ(r.source_extension, "docx");
  ASSERT_TRUE(r.work_dir);
  std::ifstream args(files_.path() / "args");
  std::string line;
  std::getline(args, line);
  EXPECT_NE(line.find("-env:UserInstallation=file:///"), std::string::npos);
  EXPECT_NE(line.find("--headless --invisible --convert-to pdf --outdir"), std::string::npos);
  auto work = r.work_dir->path();
  r = {};
  EXPECT_FALSE(std::filesystem::exists(work)) << "the work folder goes with the record";

  EXPECT_EQ(error_of("secret", input("b.docx")).find("secret"), std::string::npos);
  EXPECT_NE(error_of("secret", input("b.docx")).find("password"), std::string::npos);

  program("libreoffice", "exit 0");
  EXPECT_EQ(error_of(std::nullopt, input("c.odt")),
            "conversion error: LibreOffice conversion succeeded but output PDF not found");
  program("libreoffice", "echo broken >&2; exit 3");
  EXPECT_EQ(error_of(std::nullopt, input("c.odt")), "conversion error: Command failed: broken\n");
}

TEST_F(Conversion, ImagesThroughImageMagick) {
  program("magick",
          "if [ \"$1\" = -version ]; then echo 'Version: ImageMagick 7'; exit 0; fi\n"
          "for a; do last=$a; done\nprintf '%%PDF-1.4' > \"$last\"");
  auto r = convert_to_pdf_external(std::nullopt, input("photo.JPG"));
  EXPECT_EQ(r.pdf_path.filename(), "photo.pdf");
  EXPECT_TRUE(std::filesystem::exists(r.pdf_path));
  EXPECT_NE(error_of(std::nullopt, input("v.svg")).find("Ghostscript is required to convert SVG files"),
            std::string::npos);
  program("magick",
          "if [ \"$1\" = -version ]; then echo 'ImageMagick'; exit 0; fi\n"
          "echo 'sh: gs: command not found' >&2; exit 1");
  EXPECT_NE(error_of(std::nullopt, input("p.png")).find("Ghostscript is required to convert PNG"),
            std::string::npos);
  program("magick", "echo 'not it'");
  EXPECT_NE(error_of(std::nullopt, input("p.png")).find("ImageMagick is not installed"), std::string::npos);
}

TEST_F(Conversion, TimedRuns) {
  program("slow", "exec /bin/sleep 30");
  try {
    run_command_timed({"slow"}, std::chrono::milliseconds(100));
    ADD_FAILURE();
  } catch (const StrataError& e) {
    EXPECT_STREQ(e.what(), "conversion error: Command timed out after 100ms");
  }
  try {
    run_command_timed({"no-such-program-here"}, std::chrono::milliseconds(1000));
    ADD_FAILURE();
  } catch (const StrataError& e) {
    EXPECT_EQ(e.kind(), StrataError::Kind::Io);
  }
  program("hello", "echo hi");
  EXPECT_EQ(run_command_timed({"hello"}, std::chrono::milliseconds(5000)), "hi\n");
  EXPECT_EQ(file_url("/tmp/a b/ü"), "file:///tmp/a%20b/%C3%BC");
}

}  // namespace
}  // namespace strata
