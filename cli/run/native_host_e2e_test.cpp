// The browser starts varo as its native-messaging host: one framed claim in,
// one framed pairing out, stored in the data root's clip folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/grammar/cli.h"
#include "cli/run/native_launch.h"
#include "core/clip/native_host.h"
#include "core/clip/pairing.h"
#include "libs/platform/file_sync.h"
#include "testing/run_varo.h"

using json = nlohmann::json;

namespace varo::cli {
namespace {

// Uses the host's own writer, so the tests need not spell out the frame format; `answer_of` reads
// with the matching reader.
std::string framed(const std::string& body) {
  std::ostringstream out;
  EXPECT_TRUE(clip::native_message_write(out, body));
  return out.str();
}

// The one framed answer on standard output, nothing else.
json answer_of(const std::string& out) {
  std::istringstream in(out);
  auto body = clip::native_message_read(in);
  EXPECT_TRUE(body) << out.size();
  // Any byte after the frame fails the test: the browser reads this stream as frames, so a stray
  // text line would break the exchange.
  EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
  // A missing body gives a null JSON value, so the caller's checks fail instead of dereferencing
  // an empty optional.
  return body ? json::parse(*body) : json();
}

TEST(NativeHostLaunch, BrowserLaunchClaimsAPairing) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // filled below for Firefox (needs the manifest path)
    std::string hint;
    std::string origin;  // as stored
    std::string source;
  };
  const std::string origin = allowed_extension_origins().front();
  testing::VaroEnv env;
  // The file is not created: `native_launch_detect` compares the file and folder names and never
  // opens the path.
  const std::string ff_manifest =
      (env.dir() / "mozilla" / "native-messaging-hosts" / (native_host_name() + ".json")).string();
  // The Chromium case passes the origin with a slash and expects it stored without one, as both
  // origin and source. Firefox has no origin to store; its add-on id goes into the source behind
  // `firefox:`.
  const Case cases[] = {
      {"chromium with trailing slash", {origin + "/", "--parent-window=0"}, "edge", origin, origin},
      {"firefox", {ff_manifest, firefox_addon_id()}, "firefox", "", "firefox:" + firefox_addon_id()},
  };
  for (const auto& c : cases) {
    // The `browser` hint comes from the message, not from the launch, and is expected back
    // unchanged in the stored entry.
    auto r = env.run(c.args, framed(json{{"type", "claim"}, {"browser", c.hint}, {"protocol", 1}}.dump()));
    ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    json answer = answer_of(r.out);
    ASSERT_TRUE(answer.contains("key")) << c.name << ": " << answer.dump();
    EXPECT_EQ(answer["extension_version"], std::string(program_version()));
    EXPECT_EQ(answer["port"], clip::kDefaultClipPort);

    const auto clip_dir = env.root() / "clip";
    // The file holds the pairing key, so only its owner may read or write it. The mask keeps just
    // the permission bits.
    EXPECT_EQ(platform::file_mode(clip::paired_path(clip_dir)) & 0777, 0600);
    std::optional<clip::Browser> stored;
    // Both cases share one data root, so the list can also hold the pairing of the earlier case;
    // the id picks the right one.
    for (const auto& b : clip::paired_load(clip_dir).browsers)
      if (b.id == answer["pairing_id"]) stored = b;
    ASSERT_TRUE(stored) << c.name;
    EXPECT_EQ(stored->key, answer["key"]);
    EXPECT_EQ(stored->origin, c.origin);
    EXPECT_EQ(stored->source, c.source);
    EXPECT_EQ(stored->browser, c.hint);
  }
}

TEST(NativeHostLaunch, EmptyInputGetsOneFramedError) {
  testing::VaroEnv env;
  // Covers the one-argument launch, here without a slash. The failure is told inside the frame, so
  // the exit code stays 0.
  auto r = env.run({allowed_extension_origins().back()}, std::string());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(answer_of(r.out), json({{"error", "bad_message"}}));
}

}  // namespace
}  // namespace varo::cli
