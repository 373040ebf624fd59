/*
 * Runs downloads against a local HTTP stub with a cap of a few bytes, so that the exact limit, one
 * byte over it, a failed request and a missing loopback grant are all covered. The cases share one
 * temporary directory and one fake clock.
 */
#include "core/web/download.h"

#include <gtest/gtest.h>

#include "core/error/error.h"
#include "core/web/host_pace.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"

namespace varo {
namespace {

using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

TEST(Download, StreamsUnderTheCap) {
  host_slots_reset_for_tests();
  HttpStub stub([](const StubRequest& r) {
    if (r.target == "/ten")
      return StubResponse{200, {{"Content-Type", "application/pdf"}}, std::string(10, 'x')};
    // The redirect has a body of its own: had its 5 bytes been counted with the 10 that follow,
    // the cap of 10 would have been exceeded.
    if (r.target == "/redirect") return StubResponse{302, {{"Location", "/ten"}}, "moved"};
    return StubResponse::text("", 404);
  });
  platform::TempDir dir;
  platform::FakeClock clock;
  const auto path = dir.path() / "doc.pdf";
  platform::write_replace(path, std::string(50, 'o'));  // replaced, not appended to
  // The loopback stand-in is reached with the test's grant only.
  EXPECT_EQ(download_to_file(stub.base_url() + "/redirect", path, 10, 0, true, &clock), 10u);
  EXPECT_EQ(platform::read_file(path), std::string(10, 'x'));
  // Declared over the cap: refused before the file is touched.
  const auto other = dir.path() / "other.pdf";
  try {
    download_to_file(stub.base_url() + "/ten", other, 9, 0, true, &clock);
    ADD_FAILURE();
  } catch (const Error& e) {
    // Both sizes read 0MB because 10 and 9 bytes round down to zero megabytes.
    EXPECT_NE(e.message().find("文件过大（0MB > 0MB 上限）: " + stub.base_url() + "/ten"), std::string::npos)
        << e.message();
  }
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_TRUE(clock.sleeps().size() <= 2u);  // pacing only, no retries
  EXPECT_THROW(download_to_file(stub.base_url() + "/missing", other, 10, 0, true, &clock), Error);
  // The size fits the cap here; the call fails because the loopback grant is withheld.
  EXPECT_THROW(download_to_file(stub.base_url() + "/ten", other, 10, 0, false, &clock), Error);
}

}  // namespace
}  // namespace varo
