/*
 * Packs small archives in several formats and checks that they are recognised by content, read in
 * archive order and held to the caps, then parses ComicInfo texts. The fixture gives each test its
 * own folder, which is made before the test and removed after it. Caps are lowered to a few
 * thousand bytes or two entries, so that small files reach them.
 */
#include "core/convert/comic_archive.h"

#include <gtest/gtest.h>

#include "core/error/error.h"
#include "libs/platform/files.h"
#include "testing/archive_builder.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using testing::make_archive;
using testing::Packing;

class ComicArchive : public ::testing::Test {
 protected:
  // The process id and the test's name keep tests that run at the same time out of each other's
  // folders.
  fs::path dir_ =
      fs::temp_directory_path() / ("varo-comic-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file(const std::string& name, const std::string& bytes) {
    platform::write_replace(dir_ / name, bytes);
    return dir_ / name;
  }
};

bool any(std::string_view) { return true; }

TEST_F(ComicArchive, PackingsReadByContent) {
  // "p2.png" stands before "sub/p1.png", so a result sorted by name would fail.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"p2.png", "two"}, {"sub/p1.png", "one"}, {"ComicInfo.xml", "<ComicInfo/>"}};
  struct Case {
    const char* name;
    Packing packing;
    ComicPacking want;
  };
  const Case cases[] = {{"book.cb7", Packing::SevenZip, ComicPacking::SevenZip},
                        {"book.cbt", Packing::Tar, ComicPacking::Tar},
                        // A ".cbr" holding a ZIP is told apart by its bytes, not its name.
                        {"zip.cbr", Packing::Zip, ComicPacking::Zip}};
  for (const auto& c : cases) {
    const fs::path p = file(c.name, make_archive(c.packing, entries));
    EXPECT_EQ(comic_archive_packing(p), c.want) << c.name;
    // Listing applies no filter, so ComicInfo.xml appears here but not in the reading below.
    EXPECT_EQ(comic_archive_names(p), (std::vector<std::string>{"p2.png", "sub/p1.png", "ComicInfo.xml"}))
        << c.name;
    const auto read = comic_archive_read(p, [](std::string_view n) { return n.ends_with(".png"); });
    ASSERT_EQ(read.size(), 2u) << c.name;
    EXPECT_EQ(read[0].name, "p2.png");
    EXPECT_EQ(read[0].bytes, std::optional<std::string>("two"));
    EXPECT_EQ(read[1].bytes, std::optional<std::string>("one"));
  }
  // The signature alone is enough to name the packing; no entry is read. The length of 8 keeps the
  // final NUL byte.
  EXPECT_EQ(comic_archive_packing(file("rar.cbr", std::string("Rar!\x1a\x07\x01\x00", 8))),
            ComicPacking::Rar);
  EXPECT_EQ(comic_archive_packing(file("text.cbr", "just text")), ComicPacking::Unknown);
}

TEST_F(ComicArchive, CapsHold) {
  // The small entry lies between two large ones, to show that reading goes on after an entry is
  // dropped.
  const fs::path p = file("caps.cb7", make_archive(Packing::SevenZip, {{"a.png", std::string(3000, 'a')},
                                                                       {"b.png", std::string(100, 'b')},
                                                                       {"c.png", std::string(3000, 'c')}}));
  ComicArchiveLimits one_entry;
  one_entry.max_entry_bytes = 1000;
  const auto read = comic_archive_read(p, any, one_entry);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_FALSE(read[0].bytes);  // over the one-entry cap: skipped, not fatal
  EXPECT_EQ(read[1].bytes, std::optional<std::string>(std::string(100, 'b')));
  EXPECT_FALSE(read[2].bytes);

  struct Case {
    const char* name;
    ComicArchiveLimits limits;
    const char* message;
  };
  ComicArchiveLimits total;
  // The running total is 3000 after a.png and 3100 after b.png, and passes 4000 within c.png. No
  // single entry is over the cap.
  total.max_total_bytes = 4000;
  ComicArchiveLimits count;
  // The third header raises the error, and the two entries already read are lost with it.
  count.max_entries = 2;
  // The message gives whole megabytes, so a cap of 4000 bytes shows as 0.
  const Case cases[] = {{"whole archive", total, "读取漫画包失败: 解压总量超过 0MB 上限"},
                        {"entry count", count, "读取漫画包失败: 条目超过 2 个"}};
  for (const auto& c : cases) {
    try {
      comic_archive_read(p, any, c.limits);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message) << c.name;
    }
  }
  // Listing throws as well when the content is no archive, even though the name and the first two
  // bytes suggest 7z.
  EXPECT_THROW(comic_archive_names(file("junk.cb7", "7z but not really")), Error);
}

TEST(ComicInfoXml, Fields) {
  struct Case {
    const char* name;
    const char* xml;
    std::optional<std::string> title;
    std::vector<std::string> writers;
    std::optional<std::int32_t> year;
  };
  // The first case has both Title and Series, and Title wins. Its writers are split at an ASCII
  // comma and at "、", with the spaces trimmed. In the last case the full-width "；" is not a
  // separator and stays part of the name.
  const Case cases[] = {
      {"title, writers, year",
       "<?xml version=\"1.0\"?><ComicInfo><Title> 海边 </Title><Series>S</Series><Writer>张三, "
       "李四、王五</Writer>"
       "<Year>2021</Year></ComicInfo>",
       "海边",
       {"张三", "李四", "王五"},
       2021},
      {"series and number",
       "<ComicInfo><Series>Long Road</Series><Number>3</Number></ComicInfo>",
       "Long Road #3",
       {},
       std::nullopt},
      {"writers only, bad year",
       "<ComicInfo><Writer>Ann；</Writer><Year>abc</Year></ComicInfo>",
       std::nullopt,
       {"Ann；"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto info = comic_info_parse(c.xml);
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->title, c.title) << c.name;
    EXPECT_EQ(info->writers, c.writers) << c.name;
    EXPECT_EQ(info->year, c.year) << c.name;
  }
  // Well-formed, but with no title, writer or year there is nothing to return.
  EXPECT_FALSE(comic_info_parse("<ComicInfo><PageCount>3</PageCount></ComicInfo>"));
  EXPECT_FALSE(comic_info_parse("not xml"));
  // The root element's name decides, even when a Title is present.
  EXPECT_FALSE(comic_info_parse("<Other><Title>x</Title></Other>"));
  EXPECT_TRUE(comic_info_name("ComicInfo.xml"));
  EXPECT_TRUE(comic_info_name("book/COMICINFO.XML"));
  // The last path part must match whole, not just begin with the name.
  EXPECT_FALSE(comic_info_name("ComicInfo.xml.bak"));
}

}  // namespace
}  // namespace varo
