#include "core/cloud/http_client.h"

#include <gtest/gtest.h>

#include "core/ai/http_post.h"

#include "libs/platform/env.h"
#include "testing/http_stub.h"

namespace varo {
namespace {
using testing::HttpStub;
using testing::StubRequest;
using testing::StubResponse;

TEST(CloudHttpClient, OwnMachineAddresses) {
  struct Case {
    const char* url;
    bool own;
  } cases[] = {
      {"http://LOCALHOST.:3002", true},
      {"127.0.0.1:11520", true},
      {"http://127.8.9.1", true},
      {"http://[::1]:8080", true},
      {"http://0.0.0.0", true},
      {"http://[::]", true},
      {"http://[::ffff:127.0.0.1]", true},
      {"http://[0:0:0:0:0:0:0:1]/x", true},
      {"localhost:8080", true},
      {"http://localhost.localdomain", false},
      {"http://192.168.1.2", false},
      {"https://api.example.com", false},
      {"http://[::ffff:10.0.0.1]", false},
      {"http://[2001:db8::1]", false},
      {"not a url at all", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(base_url_is_own_machine(c.url), c.own) << c.url;
}

TEST(CloudHttpClient, KeyOnlyOverHttpsOrToThisComputer) {
  EXPECT_TRUE(key_transport_allowed("https://api.example.com"));
  EXPECT_TRUE(key_transport_allowed("HTTPS://api.example.com"));
  EXPECT_TRUE(key_transport_allowed("http://127.0.0.1:3000"));
  EXPECT_FALSE(key_transport_allowed("http://api.example.com"));
  EXPECT_FALSE(key_transport_allowed("http://192.168.1.2"));
}

TEST(CloudHttpClient, BuilderSetsAgentAndProxyRule) {
  auto local = cloud_http_client_builder("http://127.0.0.1:1").build();
  EXPECT_TRUE(local.proxy_off());
  EXPECT_EQ(local.user_agent().rfind("varo-cli/", 0), 0u);
  auto remote = cloud_http_client_builder("https://api.example.com").timeout(std::chrono::seconds(7)).build();
  EXPECT_FALSE(remote.proxy_off());
  EXPECT_EQ(remote.timeout(), std::chrono::seconds(7));
  EXPECT_FALSE(cloud_http_client_builder("::: nonsense").build().proxy_off());
}

TEST(CloudHttpClient, LoopbackRequestsBypassAConfiguredProxy) {
  HttpStub stub([](const StubRequest& r) { return StubResponse::text(r.method + " " + r.target); });
  // A proxy that does not exist: going through it would fail.
  platform::set_env("http_proxy", "http://127.0.0.1:9");
  platform::set_env("HTTP_PROXY", "http://127.0.0.1:9");
  auto client = cloud_http_client_builder(stub.base_url()).build();
  HttpResult r = client.send("GET", stub.base_url() + "/x?y=1", {{"x-a", "b"}});
  platform::unset_env("http_proxy");
  platform::unset_env("HTTP_PROXY");
  ASSERT_TRUE(r.reply) << r.failure.text;
  EXPECT_EQ(r.reply->body, "GET /x?y=1");
  EXPECT_EQ(stub.requests().at(0).headers.at("x-a"), "b");
  EXPECT_EQ(stub.requests().at(0).headers.at("user-agent"), cloud_user_agent());
}

TEST(CloudHttpClient, AddressesOtherThanHttpAreNeverSent) {
  auto client = cloud_http_client_builder("https://api.example.com").build();
  const std::string data = "x";
  const HttpResult results[] = {
      client.send("GET", "ftp://api.example.com/x", {}),
      client.send_multipart("file:///etc/passwd", {}, {"file", "a.pdf", "application/pdf", &data}),
      http_send("POST", "gopher://api.example.com", {}, "{}", std::chrono::seconds(1)),
  };
  for (const auto& r : results) {
    EXPECT_FALSE(r.reply);
    EXPECT_EQ(r.failure.text, "只能访问 http 或 https 地址");
    EXPECT_TRUE(r.failure.connect);  // nothing reached a server, so a retry is safe
    EXPECT_FALSE(r.failure.timed_out);
  }
}

TEST(CloudHttpClient, MultipartUploadAndBodyLimit) {
  HttpStub stub([](const StubRequest& r) { return StubResponse::text(std::string(r.body.size(), 'z')); });
  std::string data("\x00\x01 binary \xff", 12);
  auto client = cloud_http_client_builder(stub.base_url()).build();
  HttpResult r = client.send_multipart(stub.base_url() + "/up", {{"x-api-key", "k"}},
                                       {"file", "a b.pdf", "application/pdf", &data});
  ASSERT_TRUE(r.reply);
  const auto req = stub.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_NE(req.headers.at("content-type").find("multipart/form-data; boundary="), std::string::npos);
  EXPECT_NE(req.body.find("Content-Disposition: form-data; name=\"file\"; filename=\"a b.pdf\""),
            std::string::npos);
  EXPECT_NE(req.body.find("Content-Type: application/pdf"), std::string::npos);
  EXPECT_NE(req.body.find(data), std::string::npos);

  auto small = cloud_http_client_builder(stub.base_url()).max_body(10).build();
  HttpResult big = small.send("POST", stub.base_url() + "/x", {}, std::string(100, 'a'));
  EXPECT_FALSE(big.reply);
  EXPECT_EQ(big.failure.text, "回复体超出上限");
  EXPECT_FALSE(client.send("GET", "file:///etc/hostname", {}).reply);
}

}  // namespace
}  // namespace varo
