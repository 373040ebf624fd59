// The library's cloud-task record before a cloud transcript lands: a task
// fetched once does not land twice; a held or broken record only warns and
// leaves the task pending.
#include "cli/convert/cloud_ledger.h"

#include <gtest/gtest.h>

#include "core/tasks/task_ledger.h"
#include "libs/platform/files.h"

namespace varo::cli::convert {
namespace {

namespace fs = std::filesystem;

struct Lib {
  platform::TempDir tmp;
  std::vector<std::string> warnings;
  fs::path root() const { return tmp.path() / "lib"; }
  Lib() { fs::create_directories(root() / "docs"); }
  fs::path doc(const std::string& rel) const {
    platform::write_replace(root() / rel, "x");
    return root() / rel;
  }
  std::optional<fs::path> check(const std::string& id, const fs::path& planned) {
    return cloud_task_landing_check(root(), id, planned, 1000,
                                    [this](const std::string& l) { warnings.push_back(l); });
  }
  size_t pending_files() const {
    const fs::path dir = root() / ".varo/cloud-tasks.pending";
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
};

TEST(CloudTaskLanding, AFetchedTaskDoesNotLandTwice) {
  Lib lib;
  const fs::path first = lib.root() / "docs/讲座.md";
  EXPECT_EQ(lib.check("t1", first), std::nullopt);  // recorded before the file exists
  lib.doc("docs/讲座.md");
  // The same task again, planned under another name: the earlier document answers.
  EXPECT_EQ(lib.check("t1", lib.root() / "docs/讲座_1.md"), first);
  // Planned at the recorded path itself: written over it.
  EXPECT_EQ(lib.check("t1", first), std::nullopt);
  // A new task id lands as usual.
  EXPECT_EQ(lib.check("t2", lib.root() / "docs/讲座_1.md"), std::nullopt);
  // A recorded document that was deleted counts as none.
  fs::remove(first);
  EXPECT_EQ(lib.check("t1", lib.root() / "docs/again.md"), std::nullopt);
  EXPECT_TRUE(lib.warnings.empty());
  EXPECT_EQ(lib.pending_files(), 0u);
}

TEST(CloudTaskLanding, AHeldRecordWarnsAndLeavesThePendingEntry) {
  Lib lib;
  {
    auto held = cloud_tasks_open(lib.root());
    EXPECT_EQ(lib.check("t9", lib.root() / "docs/a.md"), std::nullopt);
  }
  ASSERT_EQ(lib.warnings.size(), 1u);
  EXPECT_EQ(lib.warnings[0],
            "⚠️  库的云端任务账一直被别的 varo 占着，这份先存下、稍后补记");
  EXPECT_EQ(lib.pending_files(), 1u);
  // The next holder merges it: the task is known from then on.
  lib.doc("docs/a.md");
  EXPECT_EQ(lib.check("t9", lib.root() / "docs/b.md"), lib.root() / "docs/a.md");
}

TEST(CloudTaskLanding, UnreadableRecordsWarnAndTheTranscriptStillLands) {
  Lib lib;
  fs::create_directories(lib.root() / ".varo/cloud-tasks.pending");
  platform::write_replace(lib.root() / ".varo/cloud-tasks.pending/x.json", "{broken");
  EXPECT_EQ(lib.check("t1", lib.root() / "docs/a.md"), std::nullopt);
  ASSERT_EQ(lib.warnings.size(), 1u);
  EXPECT_EQ(
      lib.warnings[0].rfind(
          "⚠️  库的云端任务有一条待记账读不懂，已挪到一边没有并进账（", 0),
      0u)
      << lib.warnings[0];
  lib.warnings.clear();
  platform::write_replace(cloud_tasks_path(lib.root()), "not json");
  EXPECT_EQ(lib.check("t1", lib.root() / "docs/a.md"), std::nullopt);
  ASSERT_FALSE(lib.warnings.empty());
  EXPECT_NE(lib.warnings.back().find("这份先记成待记账，账能读了再补记"), std::string::npos)
      << lib.warnings.back();
  EXPECT_EQ(already_imported_line("/lib/docs/a.md"), "  这一份已经取回进库了，没有再存一份 → /lib/docs/a.md");
}

}  // namespace
}  // namespace varo::cli::convert
