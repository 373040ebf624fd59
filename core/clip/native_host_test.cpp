/*
 * Drives the native-messaging host through string streams and temporary clip folders, checking
 * both the JSON answer and what is left in the pairing store. Input is framed by frame() or
 * length_prefix(), and answer_for() feeds it to native_host_answer with a fixed time and version,
 * then parses the reply. Where a pairing is expected, the store is read back with paired_load and
 * compared with the answer; where a claim is refused, the store must be absent or keep its bytes.
 * The port lookup and the manifests are tested directly, without a message.
 */
#include "core/clip/native_host.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/clip/extension_ids.h"
#include "core/clip/pairing.h"
#include "libs/platform/files.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace varo::clip {
namespace {

// Frames with the writer under test, so the announced length matches the body; frames that lie
// about their length are built from length_prefix instead.
std::string frame(std::string_view body) {
  std::ostringstream out;
  EXPECT_TRUE(native_message_write(out, body));
  return out.str();
}

// Builds the four length bytes by hand, low byte first, so a test can announce a length its body
// does not have: 40 gives 28 00 00 00 in hexadecimal.
std::string length_prefix(uint32_t n) {
  return std::string{static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                     static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 24) & 0xff)};
}

const NativeCaller kChrome{NativeCaller::Kind::Chromium, allowed_extension_origins().front()};
const NativeCaller kFirefox{NativeCaller::Kind::Firefox, firefox_addon_id()};

// json::parse throws on text that is not JSON, so a malformed answer fails the test here and not
// in a later comparison.
json answer_for(const std::string& input, const fs::path& dir, const NativeCaller& caller = kChrome) {
  std::istringstream in(input);
  return json::parse(native_host_answer(in, caller, dir, 1'700'000'000, "9.8.7"));
}

TEST(NativeHost, FramingIsLittleEndianAndRoundTrips) {
  const std::string body(300, 'x');
  const std::string framed = frame(body);
  // 300 is 0x012c, so the low byte 2c comes first and 01 second. The explicit length 4 keeps the
  // two zero bytes, at which a plain literal would be cut.
  EXPECT_EQ(framed.substr(0, 4), std::string("\x2c\x01\x00\x00", 4));
  std::istringstream in(framed);
  EXPECT_EQ(native_message_read(in), body);
}

TEST(NativeHost, AnswersEachKindOfMessage) {
  const std::string claim = R"({"type":"claim","browser":"chrome","protocol":1})";
  std::string padded = claim;
  padded.resize(kNativeMessageMax, ' ');  // white space after the value is allowed
  struct Case {
    std::string name;
    std::string input;
    std::string error;  // empty: a pairing is issued
  };
  // Rows with an edge: the over-limit body really has 4097 bytes, so only its size is at fault;
  // the row with "type" twice writes three members yet lacks "browser"; 4294967296 is one past the
  // largest uint32_t. Protocols 0 and 2 are well formed and lie on either side of 1, so they get
  // codes of their own.
  const Case cases[] = {
      {"empty input", "", "bad_message"},
      {"short prefix", std::string("\x05\x00", 2), "bad_message"},
      {"short body", length_prefix(40) + "{}", "bad_message"},
      {"zero length", length_prefix(0), "bad_message"},
      {"over the limit", length_prefix(kNativeMessageMax + 1) + padded + " ", "bad_message"},
      {"at the limit", frame(padded), ""},
      {"array form", frame(R"(["claim","edge",1])"), ""},
      {"array of four", frame(R"(["claim","edge",1,1])"), "bad_message"},
      {"extra member", frame(R"({"type":"claim","browser":"chrome","protocol":1,"x":1})"), "bad_message"},
      {"missing member", frame(R"({"type":"claim","browser":"chrome"})"), "bad_message"},
      {"member named twice", frame(R"({"type":"claim","type":"claim","protocol":1})"), "bad_message"},
      {"wrong type", frame(R"({"type":"hello","browser":"chrome","protocol":1})"), "bad_message"},
      {"protocol as text", frame(R"({"type":"claim","browser":"chrome","protocol":"1"})"), "bad_message"},
      {"protocol negative", frame(R"({"type":"claim","browser":"chrome","protocol":-1})"), "bad_message"},
      {"protocol fraction", frame(R"({"type":"claim","browser":"chrome","protocol":1.5})"), "bad_message"},
      {"protocol over 32 bits", frame(R"({"type":"claim","browser":"chrome","protocol":4294967296})"),
       "bad_message"},
      {"trailing text", frame(claim + " x"), "bad_message"},
      {"not utf-8", frame("{\"type\":\"claim\",\"browser\":\"\xff\",\"protocol\":1}"), "bad_message"},
      {"protocol 0", frame(R"({"type":"claim","browser":"chrome","protocol":0})"), "plugin_outdated"},
      {"protocol 2", frame(R"({"type":"claim","browser":"chrome","protocol":2})"), "service_outdated"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each row: a paired.json found after a refusal can only come from that
    // row, and an issued pairing is the sole record.
    platform::TempDir dir;
    json got = answer_for(c.input, dir.path());
    if (!c.error.empty()) {
      EXPECT_EQ(got, json({{"error", c.error}})) << c.name;
      EXPECT_FALSE(fs::exists(paired_path(dir.path()))) << c.name;
      continue;
    }
    ASSERT_TRUE(got.contains("key")) << c.name << ": " << got.dump();
    EXPECT_EQ(got["extension_version"], "9.8.7");
    // The folder holds no service.json, so the answer carries the fallback port.
    EXPECT_EQ(got["port"], kDefaultClipPort);
    auto store = paired_load(dir.path());
    ASSERT_EQ(store.browsers.size(), 1u) << c.name;
    EXPECT_EQ(store.browsers[0].id, got["pairing_id"]);
    EXPECT_EQ(store.browsers[0].key, got["key"]);
    // The stored origin comes from the caller, as the message has no member for it.
    EXPECT_EQ(store.browsers[0].origin, kChrome.identity);
    EXPECT_EQ(store.browsers[0].via, "native-host");
  }
}

TEST(NativeHost, OverLongMessageBodyIsNotRead) {
  platform::TempDir dir;
  std::istringstream in(length_prefix(kNativeMessageMax + 1) + "rest");
  native_host_answer(in, kChrome, dir.path(), 1, "v");
  // Four bytes are the prefix alone. The stream is shorter than the 4097 bytes announced, so
  // trying to read the body would hit the end of input and tellg would give -1.
  EXPECT_EQ(in.tellg(), 4);
}

TEST(NativeHost, ServicePortFallsBackUnlessUsable) {
  struct Case {
    std::optional<std::string> content;
    uint16_t port;
  };
  // No content means that no service.json is written. 70000 cut to 16 bits would be 4464, so that
  // row also shows that the range is checked before the value is narrowed.
  const Case cases[] = {
      {std::nullopt, 42042},
      {R"({"port":0})", 42042},
      {R"({"port":70000})", 42042},
      {R"({"port":-5})", 42042},
      {R"({"port":"8080"})", 42042},
      {R"({"port":8080.5})", 42042},
      {R"({"instance":"x"})", 42042},
      {"{broken", 42042},
      {R"({"instance":"x","pid":7,"port":8080,"protocol":1})", 8080},
      {R"({"port":65535})", 65535},
  };
  for (const auto& c : cases) {
    platform::TempDir dir;
    if (c.content) platform::write_replace(dir.path() / "service.json", *c.content);
    EXPECT_EQ(service_port(dir.path()), c.port) << c.content.value_or("(missing)");
  }
  platform::TempDir dir;
  platform::write_replace(dir.path() / "service.json", R"({"port":43210})");
  // The port read from service.json also has to reach the answer to a claim, not just the direct
  // call above.
  EXPECT_EQ(answer_for(frame(R"({"type":"claim","browser":"chrome","protocol":1})"), dir.path())["port"],
            43210);
}

TEST(NativeHost, FirefoxPairsWithoutOriginAndRevocationIsFinal) {
  platform::TempDir dir;
  const std::string claim = frame(R"({"type":"claim","browser":"Firefox","protocol":1})");
  json first = answer_for(claim, dir.path(), kFirefox);
  ASSERT_TRUE(first.contains("pairing_id")) << first.dump();
  auto store = paired_load(dir.path());
  ASSERT_EQ(store.browsers.size(), 1u);
  // Firefox's caller identity is an add-on id and not an origin, so the record starts with an
  // empty origin and is tied to the extension by its source.
  EXPECT_EQ(store.browsers[0].origin, "");
  EXPECT_EQ(store.browsers[0].browser, "firefox");
  EXPECT_EQ(store.browsers[0].source, "firefox:" + firefox_addon_id());

  pairing_revoke(dir.path(), first["pairing_id"], 1'700'000'100);
  // Taken after the revocation, so the comparison below shows that the refused claim itself wrote
  // nothing.
  const std::string before = platform::read_file(paired_path(dir.path()));
  EXPECT_EQ(answer_for(claim, dir.path(), kFirefox), json({{"error", "revoked"}}));
  EXPECT_EQ(platform::read_file(paired_path(dir.path())), before);
}

TEST(NativeHost, UnreadableStoreAnswersInternal) {
  platform::TempDir dir;
  platform::write_replace(paired_path(dir.path()), "{not json");
  EXPECT_EQ(answer_for(frame(R"({"type":"claim","browser":"chrome","protocol":1})"), dir.path()),
            json({{"error", "internal"}}));
  // The claim must not replace a store it could not read, or the records in it would be lost.
  EXPECT_EQ(platform::read_file(paired_path(dir.path())), "{not json");
}

TEST(NativeHost, Manifests) {
  const fs::path exe = "/opt/varo/bin/varo";
  auto chrome = json::parse(native_host_manifest("chrome", exe).value());
  ASSERT_EQ(chrome["allowed_origins"].size(), allowed_extension_origins().size());
  // The allowed origins are kept without the final "/", while the manifest needs it on each entry.
  for (size_t i = 0; i < allowed_extension_origins().size(); ++i)
    EXPECT_EQ(chrome["allowed_origins"][i], allowed_extension_origins()[i] + "/");
  EXPECT_FALSE(chrome.contains("allowed_extensions"));
  EXPECT_EQ(chrome["path"], exe.string());
  EXPECT_EQ(chrome["type"], "stdio");
  EXPECT_EQ(chrome["name"], native_host_name());
  EXPECT_EQ(native_host_manifest("edge", exe), native_host_manifest("chrome", exe));

  // The raw text is kept for the order check: nlohmann::json sorts members when it parses, which
  // would hide the order they were written in.
  const std::string firefox = native_host_manifest("firefox", exe).value();
  EXPECT_EQ(json::parse(firefox)["allowed_extensions"], json::array({firefox_addon_id()}));
  EXPECT_LT(firefox.find("\"allowed_extensions\""), firefox.find("\"description\""));  // sorted members
  EXPECT_EQ(native_host_manifest("safari", exe), std::nullopt);
}

}  // namespace
}  // namespace varo::clip
