/*
 * Exercises the lock, the owner record, the wake format and the hand-off over real sockets in
 * temporary directories, plus the rules of the open-files inbox. The test process plays both
 * launches at once, so its own id goes into the owner record and the server's executable check
 * sees the same program on both ends. The inbox behind open_files() is shared by the whole
 * process, so the server test empties it before and after use.
 */
#include "desktop/instance.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "desktop/open_files.h"
#include "libs/platform/child_group.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"
#include "libs/platform/local_socket.h"
#include "libs/platform/process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace varo_desktop {
namespace {

void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST(Instance, LockOutcomes) {
  platform::TempDir tmp;
  auto first = instance_lock(tmp.path(), 10);
  ASSERT_EQ(first.kind, LockOutcome::Kind::Held);
  // Another holder (a second descriptor counts as another instance).
  auto second = instance_lock(tmp.path(), 10);
  EXPECT_EQ(second.kind, LockOutcome::Kind::HeldElsewhere);
  // Dropping the lock object frees the file, so the next attempt gets it at once.
  first.lock.reset();
  EXPECT_EQ(instance_lock(tmp.path(), 10).kind, LockOutcome::Kind::Held);

  platform::TempDir linked;
  // The target exists, so only the refusal to follow the link can make this fail.
  put(linked.path() / "target", "");
  fs::create_symlink(linked.path() / "target", linked.path() / "desktop.lock");
  auto refused = instance_lock(linked.path(), 10);
  EXPECT_EQ(refused.kind, LockOutcome::Kind::Failed);
  EXPECT_EQ(refused.error, (linked.path() / "desktop.lock").string() + " 是一条软链，不跟");
}

TEST(Instance, OwnerRecord) {
  platform::TempDir tmp;
  owner_record_write(tmp.path());
  EXPECT_EQ(owner_record_read(tmp.path()), platform::current_pid());
  struct Case {
    const char* text;
    std::optional<int> pid;
  };
  // The time after the id is optional, as "17" shows. "99999999999" fits long long but not int,
  // and "12x" has trailing text.
  const Case cases[] = {{"4242 1700000000\n", 4242},
                        {"0 1\n", std::nullopt},
                        {"-5 1\n", std::nullopt},
                        {"abc 1\n", std::nullopt},
                        {"", std::nullopt},
                        {"99999999999 1", std::nullopt},
                        {"17", 17},
                        {"12x 1", std::nullopt}};
  for (const auto& c : cases) {
    put(tmp.path() / "desktop.owner", c.text);
    EXPECT_EQ(owner_record_read(tmp.path()), c.pid) << c.text;
  }
}

TEST(Instance, WakeMessages) {
  EXPECT_EQ(wake_message({}), std::string(1, '\x01'));
  std::string two = wake_message({"/a/b.pdf", "/c d.md"});
  EXPECT_EQ(two[0], '\x02');
  // 8 bytes, one NUL and 7 bytes make 16, or 0x10, with the low byte first.
  EXPECT_EQ(two.substr(1, 4), std::string("\x10\x00\x00\x00", 4));
  EXPECT_EQ(two.substr(5), std::string("/a/b.pdf\0/c d.md", 16));
  auto back = wake_payload_paths(two.substr(5));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<fs::path>{"/a/b.pdf", "/c d.md"}));
  // A path that would pass the limit and all after it are left out.
  std::string big(kWakePayloadMax, 'x');
  // A payload of exactly the limit still fits; the 5 extra bytes are the kind and the length.
  EXPECT_EQ(wake_message({big}).size(), 5 + kWakePayloadMax);
  EXPECT_EQ(wake_message({big, "/more"}).size(), 5 + kWakePayloadMax);
  // One byte over the limit in the first path leaves no payload, so a show request is sent
  // instead.
  EXPECT_EQ(wake_message({big + "y"}), std::string(1, '\x01'));
  // In order: empty, leading NUL, trailing NUL, doubled NUL, and one byte over the limit.
  for (const std::string& bad : {std::string(), std::string("\0a", 2), std::string("a\0", 2),
                                 std::string("a\0\0b", 4), std::string(kWakePayloadMax + 1, 'x')})
    EXPECT_FALSE(wake_payload_paths(bad));
}

// Sends raw bytes to a server and closes.
void send_raw(const fs::path& sock, const std::string& bytes, std::chrono::milliseconds hold = 0ms) {
  int fd = platform::local_connect(sock);
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_GE(fd, 0);
  platform::local_send_all(fd, bytes);
  std::this_thread::sleep_for(hold);
  platform::fd_close(fd);
}

// Clears the flag as it reads it, so each success uses up one wake. Gives up after 300 rounds of
// 10 ms, about 3 seconds.
bool wait_flag(const WakeFlag& f) {
  for (int i = 0; i < 300; ++i) {
    if (f->exchange(false)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Instance, WakeServerAndHandOff) {
  platform::TempDir tmp;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Has to use the same root and process id that the owner record will hold, or the hand-off would
  // look for another socket.
  WakeServer server(wake_socket_path(tmp.path(), platform::current_pid()), flag);
  server.start();
  EXPECT_EQ(platform::file_mode(server.path()) & 0777, 0600);
  owner_record_write(tmp.path());
  open_files().apply(DrainOutcome::Taken, open_files().copy());

  // A later launch with two files.
  auto err = wake_hand_off(tmp.path(), {"/x/one.pdf", "/x/two.pdf"}, {"one.pdf", "two.pdf"});
  EXPECT_FALSE(err) << *err;
  ASSERT_TRUE(wait_flag(flag));
  EXPECT_EQ(open_files().copy(), (std::vector<fs::path>{"/x/one.pdf", "/x/two.pdf"}));

  // No arguments: show only.
  EXPECT_FALSE(wake_hand_off(tmp.path(), {}, {}));
  ASSERT_TRUE(wait_flag(flag));

  // Only unrecognised links: nothing is sent.
  EXPECT_TRUE(wake_hand_off(tmp.path(), {"/cwd/varo://x"}, {"VARO://x"}));
  // An open link goes with the launch paths.
  EXPECT_FALSE(wake_hand_off(tmp.path(), {"/cwd/orav://open"}, {"orav://open"}));
  ASSERT_TRUE(wait_flag(flag));

  // Malformed messages are dropped whole; silent clients do not block the
  // next one.
  send_raw(server.path(), std::string("\x02\x00\x00\x00\x00", 5));
  // The length bytes 01 00 04 00 mean 1 + 4 * 65536 = 262145, one over the limit, so it is refused
  // before any payload is read.
  send_raw(server.path(), std::string("\x02\x01\x00\x04\x00", 5));
  // The length of 3 is right, but the two NULs leave empty pieces.
  send_raw(server.path(), std::string("\x02\x03\x00\x00\x00"
                                      "a\0\0",
                                      8));
  send_raw(server.path(), std::string("\x07", 1));
  // Held for 600 ms, longer than the server's 500 ms deadline, so the server has to give up on it
  // by itself.
  send_raw(server.path(), "", 600ms);
  send_raw(server.path(), std::string("\x01", 1));
  ASSERT_TRUE(wait_flag(flag));
  EXPECT_FALSE(flag->load());
  // Two paths from the first hand-off and one from the open link; the malformed messages added
  // none.
  EXPECT_EQ(open_files().copy().size(), 3u);

  // An owner that does not serve its socket: the hand-off gives up.
  put(tmp.path() / "desktop.owner", "1 0\n");
  EXPECT_EQ(wake_hand_off(tmp.path(), {}, {}), "连不上开着的那个");
  open_files().apply(DrainOutcome::Taken, open_files().copy());
}

// A first instance that takes no message: the hand-off gives up after its
// time, says so, and leaves nothing running behind.
TEST(Instance, HandOffToAPeerThatDoesNotReadGivesUp) {
  // Counts the threads of this process through Linux's /proc, to show that the hand-off leaves
  // none behind.
  auto tasks = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  // 64 paths of 4001 bytes and 63 separators make 256127 bytes, just under the payload limit, so
  // none is left out.
  std::vector<fs::path> paths(64, fs::path("/" + std::string(4000, 'p')));
  size_t message = wake_message(std::vector<std::string>(64, paths[0].string())).size();
  if (std::ifstream f("/proc/sys/net/core/wmem_default"); f) {
    size_t buffer = 0;
    // With a buffer this large the send would finish without a reader and there would be nothing
    // to time out.
    if (f >> buffer && buffer >= message) GTEST_SKIP() << "the socket buffer takes the whole message";
  }
  platform::TempDir tmp;
  owner_record_write(tmp.path());
  // Listens but never accepts: the connection waits in the queue, and the send stalls once the
  // buffers are full.
  int server = platform::local_listen(wake_socket_path(tmp.path(), platform::current_pid()));
  size_t before = tasks();
  auto err = wake_hand_off(tmp.path(), paths, {});
  ASSERT_TRUE(err);
  // Checks only the start, since the system's error text follows it.
  EXPECT_EQ(err->rfind("没能交给开着的那个：", 0), 0u) << *err;
  EXPECT_EQ(tasks(), before);
  platform::fd_close(server);
}

TEST(OpenFiles, InboxRules) {
  // Doubled slashes, "." and a trailing slash make no difference, but letter case does.
  EXPECT_TRUE(same_path("/a/b.pdf", "/a//b.pdf"));
  EXPECT_TRUE(same_path("/a/./b", "/a/b/"));
  EXPECT_FALSE(same_path("/A/b.pdf", "/a/b.pdf"));

  OpenFilesInbox inbox;
  std::vector<fs::path> many;
  for (int i = 0; i < 1200; ++i) many.push_back("/f/" + std::to_string(i));
  // Two spellings of one path, which `many` brings again. The 1200 distinct paths are then cut to
  // 1000 and the overflow is marked.
  inbox.push({"/f/0", "/f//0"});
  inbox.push(many);
  auto snap = inbox.snapshot();
  EXPECT_EQ(snap.paths.size(), 1000u);
  EXPECT_TRUE(snap.overflowed);

  inbox.apply(DrainOutcome::Taken, inbox.copy());
  EXPECT_FALSE(inbox.snapshot().overflowed);
  inbox.push({"/a"});
  auto copy = inbox.copy();
  EXPECT_TRUE(inbox.apply(DrainOutcome::NoShell, copy)) << "the window is asked for once per batch";
  EXPECT_FALSE(inbox.apply(DrainOutcome::NoShell, copy));
  inbox.push({"/late"});
  // Only the paths in `copy` are settled; "/late" came after the copy was taken and must survive.
  inbox.apply(DrainOutcome::NoneExist, copy);
  EXPECT_EQ(inbox.copy(), (std::vector<fs::path>{"/late"}));
  EXPECT_TRUE(inbox.snapshot().window_requested) << "flags stay while paths are left";
  // Emptying the inbox resets both flags.
  inbox.apply(DrainOutcome::Taken, inbox.copy());
  EXPECT_FALSE(inbox.snapshot().window_requested);
  EXPECT_FALSE(inbox.snapshot().overflowed);

  platform::TempDir tmp;
  put(tmp.path() / "here.md", "x");
  EXPECT_EQ(open_files_check({tmp.path() / "gone.md", tmp.path() / "here.md"}),
            (std::vector<fs::path>{tmp.path() / "here.md"}));
}

}  // namespace
}  // namespace varo_desktop
