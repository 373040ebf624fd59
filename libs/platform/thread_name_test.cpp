/*
 * Names a thread of its own twice and reads each name back, so the test runner keeps its name.
 */
#include "libs/platform/thread_name.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

TEST(ThreadName, NamedAndCutToWhatTheSystemKeeps) {
  std::string short_name, long_name;
  std::thread t([&] {
    name_this_thread("varo-pending");
    short_name = this_thread_name();
    name_this_thread("a-name-longer-than-fifteen");
    long_name = this_thread_name();
  });
  t.join();
  EXPECT_EQ(short_name, "varo-pending");
  // The 26-byte name comes back as its first 15 bytes.
  EXPECT_EQ(long_name, "a-name-longer-t");
}

}  // namespace
}  // namespace platform
